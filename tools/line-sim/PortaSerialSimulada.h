#pragma once
// The device's end of a pseudo-terminal pair: the station opens caminho() as its serial port,
// the simulator writes and reads on the other end.

#include <QByteArray>
#include <QString>

#include <functional>
#include <mutex>

class PortaSerialSimulada
{
public:
    PortaSerialSimulada() = default;
    ~PortaSerialSimulada();
    PortaSerialSimulada(const PortaSerialSimulada &) = delete;
    PortaSerialSimulada &operator=(const PortaSerialSimulada &) = delete;

    // Creates the pair (raw, 9600 baud). False with erro().
    bool abrir();
    bool aberta() const;
    QString caminho() const { return m_caminho; }
    QString erro() const { return m_erro; }

    // What the station does not read in time is lost, like on a real line. Any thread.
    void escrever(const QByteArray &dados);
    // Hands the bytes over as a UART does: `bytes` at a time, `intervaloUs` apart (a 16550A
    // at 9 600 baud: 8 bytes every 8 300 us; a USB adapter: its latency timer). 0: at once.
    void setRajadas(int bytes, int intervaloUs);
    // The adapter is unplugged: the station's side sees the line hang up.
    void desligar();
    // Blocks until a program opens caminho() (the station takes the port), checking
    // `continuar` every 200 ms; false when it says to give up or the wait cannot be set.
    bool aguardarAbertura(const std::function<bool()> &continuar) const;

private:
    mutable std::mutex m_mutex;
    int m_mestre = -1;
    int m_escravo = -1;
    int m_bytesRajada = 0;
    int m_intervaloRajadaUs = 0; // kept open so the pair lives while nobody else has it open
    QString m_caminho;
    QString m_erro;
};
