#pragma once
// A scale at the end of the line: it keeps sending the weight on its platform, on a serial
// port (a pseudo-terminal) and/or to every client of a TCP port, in one of the string formats
// the station's scale parameters describe.

#include "Despertador.h"

#include "PortaSerialSimulada.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct FormatoBalanca
{
    enum Protocolo {
        Posicional, // [start] stability character, weight digits [end]: STX "S0012345" ETX
        Repeticao,  // [start] weight digits [end]; stable is when the same weight repeats
        Colchetes   // "[12.345]" stable, "[U12.345]" still moving
    };
    Protocolo protocolo = Posicional;
    int inicio = 2; // character code before each string (0 = none)
    int fim = 3;    // character code after each string (0 = none)
    int digitos = 7;
    int decimais = 3; // implied decimals of the digits; the bracketed weight shows them
    char estavel = 'S';
    char oscilando = 'M';
};

// "posicional", "repeticao", "colchetes".
bool LerProtocoloBalanca(const QString &nome, FormatoBalanca::Protocolo &protocolo);

// One string as the scale sends it for `kg` (negative weights are sent as zero).
QByteArray StringPeso(const FormatoBalanca &formato, double kg, bool estavel);

class BalancaSimulada
{
public:
    explicit BalancaSimulada(const FormatoBalanca &formato = {});
    ~BalancaSimulada();
    BalancaSimulada(const BalancaSimulada &) = delete;
    BalancaSimulada &operator=(const BalancaSimulada &) = delete;

    // Outputs, set up before iniciar(). False with erro().
    bool abrirSerial();
    bool escutarTcp(const QString &host = QStringLiteral("127.0.0.1"), quint16 porta = 0);
    QString caminhoSerial() const { return m_serial.caminho(); }
    quint16 portaTcp() const { return m_portaTcp; }
    QString erro() const { return m_erro; }

    // Sends the current weight every `intervaloMs` until parar().
    void iniciar(int intervaloMs = 100);
    void parar();

    // A box put on the platform: `leiturasAssentamento` strings still moving, then stable.
    void colocar(double kg, int leiturasAssentamento = 3);
    // The platform empties (zero, stable).
    void retirar();
    double peso() const;

    // Each string goes out in two writes, as TCP may deliver it.
    void setFragmentar(bool fragmentar) { m_fragmentar = fragmentar; }
    // Stops the periodic strings (a scale that sends nothing); enviar() still works. When it
    // returns, no periodic string is on its way out any more.
    void setSilenciosa(bool silenciosa);
    // Sends `dados` once on every output, now.
    void enviar(const QByteArray &dados);
    // The serial port's bursts (PortaSerialSimulada::setRajadas); with them, the strings
    // written last may still be on their way when setSilenciosa() returns.
    void setRajadasSerial(int bytes, double intervaloMs) { m_serial.setRajadas(bytes, intervaloMs); }
    double maiorPausaRajadasSerial() const { return m_serial.maiorPausaRajadas(); }
    // The serial adapter is unplugged.
    void desligarSerial() { m_serial.desligar(); }
    int clientesTcp() const { return m_clientes.load(); }

    void setRegistro(std::function<void(const QString &)> registro);

private:
    void executar(int intervaloMs);
    QByteArray proximaString();
    void enviarTodos(const QByteArray &dados);
    void log(const QString &linha);

    const FormatoBalanca m_formato;
    PortaSerialSimulada m_serial;
    int m_escuta = -1;
    quint16 m_portaTcp = 0;
    Despertador m_despertar;
    std::thread m_thread;
    std::atomic<bool> m_parar{false};
    std::atomic<bool> m_fragmentar{false};
    std::atomic<bool> m_silenciosa{false};
    std::atomic<int> m_clientes{0};
    QString m_erro;

    std::mutex m_mutexEnvio;    // one periodic string at a time
    mutable std::mutex m_mutex; // weight, settling, clients, log
    double m_peso = 0;
    int m_assentamento = 0;
    int m_passo = 0;
    std::vector<int> m_socketsClientes;
    std::function<void(const QString &)> m_registro;
};
