// Packets of a serial port (start and stop texts, or a silence) and the TCP client socket.
#include "Dispositivos.h"

#include "Configuracao.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSettings>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>

// Text that is no number gives the default of 50; a number is held between 40 and 60000, so 10
// becomes 40.
int SilencioPacoteConfiguradoMs()
{
    bool ok = false;
    const int ms = Configuracao(QStringLiteral("PacoteSerial/SilencioMs"), SILENCIO_PACOTE_PADRAO_MS)
                       .toInt(&ok);
    if (!ok)
        return SILENCIO_PACOTE_PADRAO_MS;
    return qBound(SILENCIO_PACOTE_MINIMO_MS, ms, 60000);
}

// Values that are not numbers, not positive or above 1000 become 0, which turns the character rule
// off.
double SilencioPacoteCaracteres()
{
    bool ok = false;
    const double n = Configuracao(QStringLiteral("PacoteSerial/SilencioCaracteres"), 0).toDouble(&ok);
    return ok && n > 0 && n <= 1000 ? n : 0.0;
}

int SilencioPacoteMs(const TComPort *porta)
{
    return SilencioPacoteMs(porta, SilencioPacoteConfiguradoMs(), SilencioPacoteCaracteres());
}

// Returns the longer of the two silences. With 100 characters at 9600 8N1, a character is 1 + 8 +
// 0 + 1 = 10 bits and the time 104.2, rounded up to 105 ms, which beats 50. With 10 characters it
// is 11 ms, and 50 stands.
int SilencioPacoteMs(const TComPort *porta, int ms, double caracteres)
{
    ms = qBound(SILENCIO_PACOTE_MINIMO_MS, ms, 60000);
    if (caracteres <= 0)
        return ms;
    // start bit + data bits + parity + stop bits
    double bits = 10;
    double baud = 9600;
    if (porta) {
        bits = 1 + int(porta->DataBits()) + (porta->Parity() == QSerialPort::NoParity ? 0 : 1) +
               (porta->StopBits() == QSerialPort::OneStop          ? 1
                : porta->StopBits() == QSerialPort::OneAndHalfStop ? 1.5
                                                                   : 2);
        if (porta->BaudRate() > 0)
            baud = porta->BaudRate();
    }
    const double caracteresMs = std::ceil(caracteres * bits * 1000.0 / baud);
    // Capped while still a double, since a direct caller's caracteres has no upper limit and might
    // not fit an int.
    return caracteresMs > ms ? int(qMin(caracteresMs, 60000.0)) : ms;
}

TComDataPacket::TComDataPacket(QObject *parent) : QObject(parent), m_silencio(new QTimer(this))
{
    m_silencio->setSingleShot(true);
    connect(m_silencio, &QTimer::timeout, this, &TComDataPacket::silencio);
    // Both settings are read once, at construction; a later change reaches only components created
    // after it.
    m_silencioMs = SilencioPacoteConfiguradoMs();
    m_caracteresSilencio = SilencioPacoteCaracteres();
}

TComDataPacket::~TComDataPacket()
{
    if (m_porta)
        m_porta->desanexar(this);
}

// Leaves the old port before joining the new one, so one buffer is not fed by two ports, and drops
// the part of a packet that came from the old port.
void TComDataPacket::setComPort(TComPort *porta)
{
    if (m_porta == porta)
        return;
    if (m_porta)
        m_porta->desanexar(this);
    m_porta = porta;
    if (m_porta)
        m_porta->anexar(this);
    ResetBuffer();
}

void TComDataPacket::setStartString(const QString &texto)
{
    m_inicio = texto;
    ResetBuffer();
}

void TComDataPacket::setStopString(const QString &texto)
{
    m_fim = texto;
    ResetBuffer();
}

void TComDataPacket::ResetBuffer()
{
    m_silencio->stop();
    m_buffer.clear();
    m_dentro = false;
}

void TComDataPacket::aguardarSilencio()
{
    // Restarting the timer moves the deadline with each piece received. The port's speed and
    // format are read each time, so a change there counts from the next piece.
    m_silencio->start(SilencioPacoteMs(m_porta, m_silencioMs, m_caracteresSilencio));
}

void TComDataPacket::silencio()
{
    // The timer may have fired while data waited to be handed on: take it first; when it came,
    // the packet goes on and the wait starts again.
    if (m_porta)
        m_porta->LerPendente();
    // An active timer means LerPendente brought data and HandleData restarted the wait. With a
    // stop text, silence ends nothing.
    if (m_silencio->isActive() || !m_fim.isEmpty())
        return;
    // What is buffered came before a start text, so it is noise or the beginning of one, not a
    // packet.
    if (!m_inicio.isEmpty() && !m_dentro)
        return;
    // Taken out before the signal, so a slot that feeds or resets this component finds it ready
    // for the next packet.
    const QString pacote = m_buffer;
    m_buffer.clear();
    m_dentro = false;
    if (!pacote.isEmpty())
        emit Packet(pacote);
}

// Adds the text and cuts as many packets as it completes. With start "S" and stop "E", "xS12ES3"
// drops "x", emits "12" and keeps "3" as a packet under way. With neither text set, all that
// arrives until a silence is one packet.
void TComDataPacket::HandleData(const QString &texto)
{
    m_buffer += texto;
    for (;;) {
        if (!m_inicio.isEmpty() && !m_dentro) {
            const qsizetype p = m_buffer.indexOf(m_inicio);
            // With start "AB", a buffer "xxA" keeps "A", and a following "B" completes the start
            // text.
            if (p < 0) {
                // keep what may be the beginning of a start text split between two reads
                m_buffer = m_buffer.right(m_inicio.size() - 1);
                return;
            }
            m_buffer.remove(0, p + m_inicio.size());
            m_dentro = true;
        }
        if (!m_fim.isEmpty()) {
            const qsizetype q = m_buffer.indexOf(m_fim);
            if (q < 0) {
                // Dropping the buffer also clears m_dentro, so cutting resumes at the next start
                // text.
                if (m_buffer.size() > TAMANHO_MAXIMO)
                    ResetBuffer();
                return;
            }
            const QString pacote = m_buffer.left(q);
            m_buffer.remove(0, q + m_fim.size());
            m_dentro = false;
            // A stop text right after the start text gives an empty packet, which is emitted here,
            // unlike in the cases without a stop text.
            emit Packet(pacote);
            continue;
        }
        if (!m_inicio.isEmpty()) {
            // no stop text: the packet ends at the next start text, or with a silence
            const qsizetype q = m_buffer.indexOf(m_inicio);
            if (q >= 0) {
                const QString pacote = m_buffer.left(q);
                // The start text stays in the buffer and the next turn of the loop consumes it:
                // "S12S34" emits "12" and leaves "34" waiting for a silence.
                m_buffer.remove(0, q);
                m_dentro = false;
                if (!pacote.isEmpty())
                    emit Packet(pacote);
                continue;
            }
        }
        if (m_buffer.size() > TAMANHO_MAXIMO) {
            ResetBuffer();
            return;
        }
        // An empty text brings no data and must not prolong the silence.
        if (!texto.isEmpty())
            aguardarSilencio();
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// TClientSocket

TClientSocket::TClientSocket(QObject *parent) : QObject(parent), m_socket(new QTcpSocket(this))
{
    m_socket->setReadBufferSize(TAMANHO_BUFFER_LEITURA);
    // Copies the state into an atomic, so Active() can be read from other threads without touching
    // the socket.
    connect(m_socket, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState s) {
        m_ativo = s == QAbstractSocket::ConnectedState;
    });
    connect(m_socket, &QTcpSocket::connected, this, &TClientSocket::Connect);
    connect(m_socket, &QTcpSocket::disconnected, this, &TClientSocket::Disconnect);
    connect(m_socket, &QTcpSocket::readyRead, this, &TClientSocket::Read);
    connect(m_socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) { emit ErroSocket(m_socket->errorString()); });
}

TClientSocket::~TClientSocket()
{
    m_socket->abort();
}

void TClientSocket::setActive(bool ativo)
{
    if (ativo)
        Open();
    else
        Close();
}

void TClientSocket::Open()
{
    const QString host = m_host.trimmed();
    if (host.isEmpty())
        throw ESocketError(QStringLiteral("Endereço do servidor não informado."));
    // Also keeps the conversion to quint16 exact: 65536 would turn into 0.
    if (m_porta <= 0 || m_porta > 65535)
        throw ESocketError(QStringLiteral("Porta TCP inválida: %1.").arg(m_porta));
    // A socket still connecting or connected refuses connectToHost, so the earlier connection is
    // dropped first.
    m_socket->abort();
    m_socket->connectToHost(host, quint16(m_porta));
}

void TClientSocket::Close()
{
    m_socket->abort();
    m_ativo = false;
}

QString TClientSocket::ReceiveText()
{
    // TCP keeps no message boundaries: the text may hold part of a reading or several.
    return QString::fromLatin1(m_socket->readAll());
}
