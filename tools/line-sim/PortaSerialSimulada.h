#pragma once
// The device's end of a pseudo-terminal pair: the station opens caminho() as its serial port,
// the simulator writes and reads on the other end.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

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
    // How the station's port hands the bytes over: all at once (bytes 0, the default), or
    // `bytes` at a time every `intervaloMs`, as a UART's FIFO does (8 bytes about 8.3 ms apart
    // at 9600 baud) or a USB adapter with its latency timer (every 16 ms). With bursts,
    // escrever() queues the data and returns; a sender thread writes it out in order.
    void setRajadas(int bytes, double intervaloMs);
    // Waits until everything queued went out; false after `ms`.
    bool aguardarEnvio(int ms) const;
    // Longest pause between two bursts of one write so far (ms): above the bursts' interval
    // when the machine held the sender back.
    double maiorPausaRajadas() const;
    void zerarMaiorPausaRajadas();
    // The adapter is unplugged: the station's side sees the line hang up.
    void desligar();
    // Blocks until a program opens caminho() (the station takes the port), checking
    // `continuar` every 200 ms; false when it says to give up or the wait cannot be set.
    bool aguardarAbertura(const std::function<bool()> &continuar) const;

private:
    void escreverAgora(const QByteArray &dados);
    void enviarRajadas();
    void pararEnvio();

    mutable std::mutex m_mutex;
    int m_mestre = -1;
    int m_escravo = -1; // kept open so the pair lives while nobody else has it open
    QString m_caminho;
    QString m_erro;

    // bursts
    mutable std::mutex m_mutexEnvio;
    mutable std::condition_variable m_cvEnvio;
    std::thread m_envio;
    QByteArray m_fila;
    bool m_enviando = false;
    bool m_encerrarEnvio = false;
    int m_rajadaBytes = 0;
    double m_rajadaMs = 0;
    double m_maiorPausa = 0;
};
