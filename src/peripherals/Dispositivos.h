#pragma once
// The station's serial and socket components: a serial port with its settings and their INI
// store, the packet framer that cuts reader/scale packets out of the serial stream, and the TCP
// client of a network scale. Thin layers over QSerialPort and QTcpSocket.

#include "BancoDados.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

// A scale streams without pause: without a bound, data nobody reads would pile up in memory.
inline constexpr qint64 TAMANHO_BUFFER_LEITURA = 64 * 1024;

class QTcpSocket;
class QTimer;
class TComDataPacket;

// A failure of a serial port component (cannot open, cannot store settings, ...).
class EComPort : public Erro
{
public:
    using Erro::Erro;
};

// A failure of the client socket component when asked to open.
class ESocketError : public Erro
{
public:
    using Erro::Erro;
};

// The device path behind a stored port name. Paths are kept; "\\.\" prefixes are dropped;
// a name with a setting "Serial/<NAME>" (KALDA_SERIAL_<NAME>) takes that path; "COMn" is
// /dev/ttyS(n-1); any other bare name is looked for in /dev.
QString CaminhoPortaSerial(const QString &nome);

// Serial devices that detection probes, in a stable order, at most 20. By default the machine's
// serial devices; tests offer their own pseudo-terminals.
using FontePortasSeriais = std::function<QStringList()>;
void DefinirPortasSeriaisCandidatas(FontePortasSeriais fonte); // nullptr: the machine's devices
QStringList PortasSeriaisCandidatas();
inline constexpr int MAXIMO_PORTAS_DETECCAO = 20;

class TComPort : public QObject
{
    Q_OBJECT
public:
    explicit TComPort(QObject *parent = nullptr);
    ~TComPort() override;

    // The port as configured ("COM3", "/dev/ttyUSB0"); the device opened is CaminhoPortaSerial().
    QString Port() const { return m_porta; }
    void setPort(const QString &porta);
    // The values asked for; a device that refuses one (a pseudo-terminal refuses even parity)
    // keeps its own, and UltimoErro() says so.
    qint32 BaudRate() const { return m_baudRate; }
    void setBaudRate(qint32 baud);
    QSerialPort::DataBits DataBits() const { return m_dataBits; }
    void setDataBits(QSerialPort::DataBits bits);
    QSerialPort::StopBits StopBits() const { return m_stopBits; }
    void setStopBits(QSerialPort::StopBits bits);
    QSerialPort::Parity Parity() const { return m_parity; }
    void setParity(QSerialPort::Parity paridade);
    QSerialPort::FlowControl FlowControl() const { return m_flowControl; }
    void setFlowControl(QSerialPort::FlowControl fluxo);

    // Settings in INI form, section "ComPort". Loading keeps what the file lacks or holds
    // unreadable; storing raises EComPort when the file cannot be written.
    void LoadSettings(const QString &arquivoIni);
    void StoreSettings(const QString &arquivoIni);

    void Open(); // raises EComPort
    void Close();
    bool Connected() const { return m_conectado.load(); } // any thread
    // Clears the device's and our pending data. From another thread it is queued to ours.
    void ClearBuffer(bool entrada, bool saida);
    // Reads what is waiting, up to `quantidade` characters (one per byte). Never blocks.
    int ReadStr(QString &texto, int quantidade);
    int WriteStr(const QString &texto);
    // Waits up to `ms` for data without handing it to the packet components (probing).
    bool AguardarDados(int ms);
    // Hands what the device holds right now to the packet components.
    void LerPendente();

    QString UltimoErro() const { return m_ultimoErro; }
    QSerialPort *serial() const { return m_serial; }

signals:
    void RxChar(int quantidade);      // data waiting and no packet component attached
    void RxBuf(const QString &texto); // data handed to the packet components
    void AfterClose();
    void ErroPorta(const QString &mensagem);

private:
    friend class TComDataPacket;
    void anexar(TComDataPacket *pacote);
    void desanexar(TComDataPacket *pacote);
    void dadosDisponiveis();
    void erroSerial(QSerialPort::SerialPortError erro);
    void aplicarConfiguracao();
    void fecharInterno();

    QSerialPort *m_serial;
    QString m_porta;
    qint32 m_baudRate = 9600;
    QSerialPort::DataBits m_dataBits = QSerialPort::Data8;
    QSerialPort::StopBits m_stopBits = QSerialPort::OneStop;
    QSerialPort::Parity m_parity = QSerialPort::NoParity;
    QSerialPort::FlowControl m_flowControl = QSerialPort::NoFlowControl;
    std::atomic<bool> m_conectado{false};
    bool m_leituraDireta = false;
    bool m_fechamentoPendente = false;
    QString m_ultimoErro;
    QList<QPointer<TComDataPacket>> m_pacotes;
};

// The silence on the line that ends a packet without a stop text. A port does not hand bytes
// over as they arrive: a UART's FIFO gives them in bursts (8 bytes about 8 ms apart at 9600
// baud) and a USB adapter every 16 ms, so the silence is counted in milliseconds (setting
// PacoteSerial/SilencioMs, default SILENCIO_PACOTE_PADRAO_MS) and is never shorter than
// SILENCIO_PACOTE_MINIMO_MS, whatever the port's speed. The older setting
// PacoteSerial/SilencioCaracteres (character times at the port's speed and character format; a
// port without settings counts as 9600 8N1) still counts where it gives a longer silence.
constexpr int SILENCIO_PACOTE_PADRAO_MS = 50;
constexpr int SILENCIO_PACOTE_MINIMO_MS = 40;
int SilencioPacoteConfiguradoMs();  // PacoteSerial/SilencioMs, with the floor
double SilencioPacoteCaracteres();  // PacoteSerial/SilencioCaracteres; 0 when not set
int SilencioPacoteMs(const TComPort *porta);
int SilencioPacoteMs(const TComPort *porta, int ms, double caracteres);

// Cuts packets out of a serial port's data: a packet starts after StartString and ends before
// StopString (neither is part of it). Without a stop text a packet ends at the next start text
// or when the line falls silent for SilencioPacoteMs(): data arrives in pieces that follow the
// timing of the port's hardware and of the operating system, not the device's, so "what has
// arrived so far" is no packet.
class TComDataPacket : public QObject
{
    Q_OBJECT
public:
    explicit TComDataPacket(QObject *parent = nullptr);
    ~TComDataPacket() override;

    TComPort *ComPort() const { return m_porta; }
    void setComPort(TComPort *porta);
    QString StartString() const { return m_inicio; }
    void setStartString(const QString &texto);
    QString StopString() const { return m_fim; }
    void setStopString(const QString &texto);

    void ResetBuffer();
    // Data received from the port (also usable without one).
    void HandleData(const QString &texto);

    // A packet that never ends is dropped past this size.
    static constexpr int TAMANHO_MAXIMO = 4096;

signals:
    void Packet(const QString &Str);

private:
    void aguardarSilencio();
    void silencio();

    QTimer *m_silencio;
    int m_silencioMs = SILENCIO_PACOTE_PADRAO_MS;
    double m_caracteresSilencio = 0;
    QPointer<TComPort> m_porta;
    QString m_inicio;
    QString m_fim;
    QString m_buffer;
    bool m_dentro = false; // start text seen, packet under way
};

// TCP client of a network scale. Active means connected.
class TClientSocket : public QObject
{
    Q_OBJECT
public:
    explicit TClientSocket(QObject *parent = nullptr);
    ~TClientSocket() override;

    QString Host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    int Port() const { return m_porta; }
    void setPort(int porta) { m_porta = porta; }
    bool Active() const { return m_ativo.load(); } // any thread
    void setActive(bool ativo);

    // Starts connecting (the result arrives through the event loop). Raises ESocketError
    // when there is nothing to connect to.
    void Open();
    void Close();
    // Everything waiting on the socket (one character per byte).
    QString ReceiveText();
    QTcpSocket *Socket() const { return m_socket; }

signals:
    void Connect();
    void Disconnect();
    void Read();
    void ErroSocket(const QString &mensagem);

private:
    QTcpSocket *m_socket;
    QString m_host;
    int m_porta = 0;
    std::atomic<bool> m_ativo{false};
};
