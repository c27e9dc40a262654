#pragma once
// A real pseudo-terminal pair for serial tests: the station opens caminho() as its serial port,
// the test plays the device on the other end.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <thread>

class PseudoTerminal
{
public:
    PseudoTerminal(); // throws std::runtime_error when the system has no pseudo-terminals left
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    QString caminho() const { return m_caminho; }

    // As the device: send once, or keep sending every `intervaloMs` like a scale does.
    void escrever(const QByteArray &dados);
    void transmitirContinuamente(const QByteArray &dados, int intervaloMs = 10);
    void pararTransmissao();
    // What the station sent, waiting up to `ms` for the first byte.
    QByteArray ler(int ms);
    // The device goes away (the adapter is unplugged).
    void desligar();

private:
    int m_mestre = -1;
    int m_escravo = -1;
    QString m_caminho;
    std::thread m_transmissor;
    std::atomic<bool> m_transmitindo{false};
};
