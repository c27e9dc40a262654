/*
 * Turns a stored port name into a device path, lists the serial devices worth probing and runs one
 * serial port on top of QSerialPort. Incoming bytes become Latin-1 text in dadosDisponiveis and go
 * to the attached packet components; with none attached they stay in the port for ReadStr.
 * Settings live in the object's own fields and are pushed to the device while it is open, so they
 * can be set, loaded or stored with the port closed. A read or resource error marks the port with
 * m_fechamentoPendente, and a queued call or the next read or wait does the closing.
 */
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

namespace {

// INI group shared by LoadSettings and StoreSettings; renaming it would make settings already
// stored go unread.
const QString SECAO_INI = QStringLiteral("ComPort");

// Guards fonteCandidatas, so the source can be replaced on one thread while another reads it.
QMutex mutexCandidatas;
FontePortasSeriais fonteCandidatas;

// Natural order, so /dev/ttyS2 comes before /dev/ttyS10.
bool digitoAscii(QChar c)
{
    // QChar::isDigit would also accept digits of other scripts, which the comparison of digit runs
    // by length and code unit could not order.
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// Strict ordering for std::sort. Text is compared character by character and digit runs as whole
// numbers: in "ttyS2" and "ttyS10" the runs "2" and "10" have one and two digits, so "ttyS2" comes
// first.
bool ordemNatural(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digitoAscii(a.at(i)) && digitoAscii(b.at(j))) {
            qsizetype fa = i, fb = j;
            while (fa < a.size() && digitoAscii(a.at(fa)))
                ++fa;
            while (fb < b.size() && digitoAscii(b.at(fb)))
                ++fb;
            // Leading zeros carry no value, but the last digit stays, so "007" becomes "7" and "0"
            // remains "0" instead of an empty run.
            while (i + 1 < fa && a.at(i) == QLatin1Char('0'))
                ++i;
            while (j + 1 < fb && b.at(j) == QLatin1Char('0'))
                ++j;
            // Without leading zeros the longer run is the larger number. Nothing is converted to
            // an integer, so a long run cannot overflow.
            if (fa - i != fb - j)
                return fa - i < fb - j;
            const int c =
                QStringView(a).sliced(i, fa - i).compare(QStringView(b).sliced(j, fb - j));
            if (c != 0)
                return c < 0;
            i = fa;
            j = fb;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j);
        ++i;
        ++j;
    }
    // One name is used up: the one with less left comes first, as "ttyS" before "ttyS1". Equal
    // remainders give false, which std::sort requires for equivalent items.
    return (a.size() - i) < (b.size() - j);
}

QStringList portasDaMaquina()
{
    QStringList r;
    const auto portas = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &p : portas)
        r << p.systemLocation();
    // Sorting comes before PortasSeriaisCandidatas cuts the list, so the ports kept do not depend
    // on the order the system reported them in.
    std::sort(r.begin(), r.end(), ordemNatural);
    r.removeDuplicates();
    return r;
}

// This text is both what the INI file holds and what LoadSettings compares against, besides
// appearing in refusal messages. Changing it here would make stored files stop matching.
QString textoStopBits(QSerialPort::StopBits s)
{
    switch (s) {
    case QSerialPort::OneAndHalfStop:
        return QStringLiteral("1.5");
    case QSerialPort::TwoStop:
        return QStringLiteral("2");
    default:
        return QStringLiteral("1");
    }
}

QString textoParidade(QSerialPort::Parity p)
{
    switch (p) {
    case QSerialPort::EvenParity:
        return QStringLiteral("Even");
    case QSerialPort::OddParity:
        return QStringLiteral("Odd");
    case QSerialPort::MarkParity:
        return QStringLiteral("Mark");
    case QSerialPort::SpaceParity:
        return QStringLiteral("Space");
    default:
        return QStringLiteral("None");
    }
}

QString textoFluxo(QSerialPort::FlowControl f)
{
    switch (f) {
    case QSerialPort::HardwareControl:
        return QStringLiteral("Hardware");
    case QSerialPort::SoftwareControl:
        return QStringLiteral("Software");
    default:
        return QStringLiteral("None");
    }
}

} // namespace

// Resolves in order: prefix dropped, absolute path or empty text returned as it is, configured
// path, COM number, bare name. "\\.\COM3" becomes "COM3" and, without a setting for it,
// "/dev/ttyS2"; "ttyUSB0" becomes "/dev/ttyUSB0". Open turns the empty result into an error.
QString CaminhoPortaSerial(const QString &nome)
{
    QString n = nome.trimmed();
    if (n.startsWith(QLatin1String("\\\\.\\")))
        n = n.mid(4);
    if (n.isEmpty() || n.startsWith(QLatin1Char('/')))
        return n;
    // Looked up before the COM rule, so a setting can send "COM3" to a USB adapter. The key is
    // upper case: "com3" and "COM3" share one setting.
    const QString configurado =
        Configuracao(QStringLiteral("Serial/") + n.toUpper()).toString().trimmed();
    if (!configurado.isEmpty())
        return configurado;
    static const QRegularExpression com(QStringLiteral("^COM([0-9]{1,3})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = com.match(n);
    if (m.hasMatch()) {
        const int numero = m.captured(1).toInt();
        // COM numbers start at 1 and ttyS numbers at 0. "COM0" has no counterpart and falls
        // through to the bare-name rule.
        if (numero >= 1)
            return QStringLiteral("/dev/ttyS%1").arg(numero - 1);
    }
    return QStringLiteral("/dev/") + n;
}

void DefinirPortasSeriaisCandidatas(FontePortasSeriais fonte)
{
    QMutexLocker l(&mutexCandidatas);
    fonteCandidatas = std::move(fonte);
}

QStringList PortasSeriaisCandidatas()
{
    // The source is copied under the lock and called outside it, so a slow source does not hold up
    // others and one that calls DefinirPortasSeriaisCandidatas does not deadlock.
    FontePortasSeriais fonte;
    {
        QMutexLocker l(&mutexCandidatas);
        fonte = fonteCandidatas;
    }
    QStringList r = fonte ? fonte() : portasDaMaquina();
    if (r.size() > MAXIMO_PORTAS_DETECCAO)
        r.resize(MAXIMO_PORTAS_DETECCAO);
    return r;
}

// ---------------------------------------------------------------------------------------------
// TComPort

TComPort::TComPort(QObject *parent) : QObject(parent), m_serial(new QSerialPort(this))
{
    m_serial->setReadBufferSize(TAMANHO_BUFFER_LEITURA);
    connect(m_serial, &QSerialPort::readyRead, this, &TComPort::dadosDisponiveis);
    connect(m_serial, &QSerialPort::errorOccurred, this, &TComPort::erroSerial);
}

// Closes the device directly, not through fecharInterno, so AfterClose is not emitted from an
// object being destroyed.
TComPort::~TComPort()
{
    // the packet components hold us through a QPointer: nothing to tell them
    if (m_serial->isOpen())
        m_serial->close();
}

// Only the name changes here: a port already open stays on its device until it is closed and
// opened again.
void TComPort::setPort(const QString &porta)
{
    m_porta = porta;
}

void TComPort::setBaudRate(qint32 baud)
{
    m_baudRate = baud;
    aplicarConfiguracao();
}

void TComPort::setDataBits(QSerialPort::DataBits bits)
{
    m_dataBits = bits;
    aplicarConfiguracao();
}

void TComPort::setStopBits(QSerialPort::StopBits bits)
{
    m_stopBits = bits;
    aplicarConfiguracao();
}

void TComPort::setParity(QSerialPort::Parity paridade)
{
    m_parity = paridade;
    aplicarConfiguracao();
}

void TComPort::setFlowControl(QSerialPort::FlowControl fluxo)
{
    m_flowControl = fluxo;
    aplicarConfiguracao();
}

// Pushes the wanted settings to an open device; with the port closed they wait in the fields for
// Open. Each is tried by itself, so one refusal does not stop the rest, and the refused ones are
// listed together in m_ultimoErro.
void TComPort::aplicarConfiguracao()
{
    if (!m_serial->isOpen())
        return;
    QStringList recusados;
    if (!m_serial->setBaudRate(m_baudRate))
        recusados << QStringLiteral("velocidade %1").arg(m_baudRate);
    if (!m_serial->setDataBits(m_dataBits))
        recusados << QStringLiteral("%1 bits de dados").arg(int(m_dataBits));
    if (!m_serial->setStopBits(m_stopBits))
        recusados << QStringLiteral("bits de parada %1").arg(textoStopBits(m_stopBits));
    if (!m_serial->setParity(m_parity))
        recusados << QStringLiteral("paridade %1").arg(textoParidade(m_parity));
    if (!m_serial->setFlowControl(m_flowControl))
        recusados << QStringLiteral("controle de fluxo %1").arg(textoFluxo(m_flowControl));
    // A refused setting leaves an error state on the port, which would otherwise be taken for a
    // later failure.
    m_serial->clearError();
    if (!recusados.isEmpty())
        m_ultimoErro =
            QStringLiteral("O dispositivo recusou: ") + recusados.join(QStringLiteral(", "));
}

// Each value replaces its field only if it is valid: a missing or non-numeric BaudRate leaves ok
// false, and a text that matches none of the known ones changes nothing. An open port takes the
// result at once.
void TComPort::LoadSettings(const QString &arquivoIni)
{
    QSettings ini(arquivoIni, QSettings::IniFormat);
    ini.beginGroup(SECAO_INI);
    // Tests for presence, not content: an empty Port in the file does replace the current name.
    if (ini.contains(QStringLiteral("Port")))
        m_porta = ini.value(QStringLiteral("Port")).toString();
    bool ok = false;
    const int baud = ini.value(QStringLiteral("BaudRate")).toInt(&ok);
    if (ok && baud > 0)
        m_baudRate = baud;
    const int dados = ini.value(QStringLiteral("DataBits")).toInt(&ok);
    if (ok && dados >= 5 && dados <= 8)
        m_dataBits = QSerialPort::DataBits(dados);
    const QString parada = ini.value(QStringLiteral("StopBits")).toString();
    for (auto s : {QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop}) {
        if (parada == textoStopBits(s))
            m_stopBits = s;
    }
    const QString paridade = ini.value(QStringLiteral("Parity")).toString();
    for (auto p : {QSerialPort::NoParity, QSerialPort::EvenParity, QSerialPort::OddParity,
                   QSerialPort::MarkParity, QSerialPort::SpaceParity}) {
        if (paridade.compare(textoParidade(p), Qt::CaseInsensitive) == 0)
            m_parity = p;
    }
    const QString fluxo = ini.value(QStringLiteral("FlowControl")).toString();
    for (auto f :
         {QSerialPort::NoFlowControl, QSerialPort::HardwareControl, QSerialPort::SoftwareControl}) {
        if (fluxo.compare(textoFluxo(f), Qt::CaseInsensitive) == 0)
            m_flowControl = f;
    }
    ini.endGroup();
    aplicarConfiguracao();
}

void TComPort::StoreSettings(const QString &arquivoIni)
{
    QSettings ini(arquivoIni, QSettings::IniFormat);
    ini.beginGroup(SECAO_INI);
    ini.setValue(QStringLiteral("Port"), m_porta);
    ini.setValue(QStringLiteral("BaudRate"), m_baudRate);
    ini.setValue(QStringLiteral("DataBits"), int(m_dataBits));
    ini.setValue(QStringLiteral("StopBits"), textoStopBits(m_stopBits));
    ini.setValue(QStringLiteral("Parity"), textoParidade(m_parity));
    ini.setValue(QStringLiteral("FlowControl"), textoFluxo(m_flowControl));
    ini.endGroup();
    // QSettings delays writing; without this sync a failure would not yet show in status().
    ini.sync();
    if (ini.status() != QSettings::NoError)
        throw EComPort(
            QStringLiteral("Não foi possível gravar as configurações da porta em \"%1\".")
                .arg(arquivoIni));
}

// Does nothing if the port is already open. On failure it raises with the configured name, the
// resolved path and the system's reason, leaving m_conectado as it was.
void TComPort::Open()
{
    if (m_serial->isOpen())
        return;
    const QString caminho = CaminhoPortaSerial(m_porta);
    if (caminho.isEmpty())
        throw EComPort(QStringLiteral("Porta serial não informada."));
    m_serial->setPortName(caminho);
    // Open with settings every terminal accepts; the configured ones follow, one by one, so a
    // device that refuses one of them still opens.
    m_serial->setBaudRate(QSerialPort::Baud9600);
    m_serial->setDataBits(QSerialPort::Data8);
    m_serial->setParity(QSerialPort::NoParity);
    m_serial->setStopBits(QSerialPort::OneStop);
    m_serial->setFlowControl(QSerialPort::NoFlowControl);
    // Cancels a closing still queued from an earlier error; the queued call checks this flag and
    // would otherwise close the port just opened.
    m_fechamentoPendente = false;
    m_ultimoErro.clear();
    if (!m_serial->open(QIODevice::ReadWrite)) {
        // Copied before clearError, which resets the text.
        m_ultimoErro = m_serial->errorString();
        m_serial->clearError();
        throw EComPort(QStringLiteral("Não foi possível abrir a porta serial \"%1\" (%2): %3")
                           .arg(m_porta, caminho, m_ultimoErro));
    }
    // Set before the settings are applied: a refused setting is reported through UltimoErro but
    // the port still counts as connected.
    m_conectado = true;
    aplicarConfiguracao();
    for (const QPointer<TComDataPacket> &p : std::as_const(m_pacotes)) {
        if (p)
            p->ResetBuffer();
    }
}

void TComPort::Close()
{
    fecharInterno();
}

// Shared end of Close and of a closing put off by erroSerial. Calling it again does no harm:
// AfterClose is emitted only when an open port was really closed, and after m_conectado is already
// false, so slots see the final state.
void TComPort::fecharInterno()
{
    m_fechamentoPendente = false;
    if (!m_serial->isOpen()) {
        m_conectado = false;
        return;
    }
    m_serial->close();
    m_serial->clearError();
    m_conectado = false;
    emit AfterClose();
}

void TComPort::ClearBuffer(bool entrada, bool saida)
{
    // The port and the packet timers belong to this object's thread. A caller on another thread
    // gets control back before the clearing has happened.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, entrada, saida] { ClearBuffer(entrada, saida); }, Qt::QueuedConnection);
        return;
    }
    if (!m_serial->isOpen())
        return;
    if (entrada && saida)
        m_serial->clear(QSerialPort::AllDirections);
    else if (entrada)
        m_serial->clear(QSerialPort::Input);
    else if (saida)
        m_serial->clear(QSerialPort::Output);
    // Bytes already handed on sit in the packet components; without this, half an old packet would
    // be joined to new data.
    if (entrada) {
        for (const QPointer<TComDataPacket> &p : std::as_const(m_pacotes)) {
            if (p)
                p->ResetBuffer();
        }
    }
}

// Returns 0 when nothing waits or quantidade is not positive, and raises if the port is closed or
// closes during the read.
int TComPort::ReadStr(QString &texto, int quantidade)
{
    texto.clear();
    if (m_fechamentoPendente)
        fecharInterno();
    if (!m_serial->isOpen())
        throw EComPort(QStringLiteral("A porta serial \"%1\" não está aberta.").arg(m_porta));
    if (quantidade <= 0)
        return 0;
    if (m_serial->bytesAvailable() == 0)
        AguardarDados(0);
    // AguardarDados may have met an error and closed the port, so the check is repeated.
    if (!m_serial->isOpen())
        throw EComPort(QStringLiteral("Erro de leitura na porta serial \"%1\": %2")
                           .arg(m_porta, m_ultimoErro));
    // Latin-1 maps each byte to one character, byte 0xE9 to U+00E9, so binary data survives and
    // the size equals the bytes read.
    texto = QString::fromLatin1(m_serial->read(quantidade));
    return int(texto.size());
}

int TComPort::WriteStr(const QString &texto)
{
    if (!m_serial->isOpen())
        throw EComPort(QStringLiteral("A porta serial \"%1\" não está aberta.").arg(m_porta));
    const qint64 n = m_serial->write(texto.toLatin1());
    if (n < 0)
        throw EComPort(QStringLiteral("Erro de escrita na porta serial \"%1\": %2")
                           .arg(m_porta, m_serial->errorString()));
    // Sends what the system takes now without waiting; the count returned is of bytes accepted,
    // not of bytes already on the line.
    m_serial->flush();
    return int(n);
}

bool TComPort::AguardarDados(int ms)
{
    if (m_fechamentoPendente)
        fecharInterno();
    if (!m_serial->isOpen())
        return false;
    if (m_serial->bytesAvailable() > 0)
        return true;
    // While the flag is set, dadosDisponiveis ignores the readyRead raised inside the wait and the
    // bytes stay for the caller. The earlier value is restored, not false, so a nested wait does
    // not end the outer one's protection.
    const bool antes = m_leituraDireta;
    m_leituraDireta = true;
    m_serial->waitForReadyRead(ms);
    m_leituraDireta = antes;
    // an error inside the wait left the port to be closed: we are outside its notifier now
    if (m_fechamentoPendente)
        fecharInterno();
    return m_serial->isOpen() && m_serial->bytesAvailable() > 0;
}

// Either announces the data and leaves it in the port, or takes it all and gives the same text to
// each attached component.
void TComPort::dadosDisponiveis()
{
    if (m_leituraDireta || !m_serial->isOpen())
        return;
    m_pacotes.removeAll(nullptr);
    if (m_pacotes.isEmpty()) {
        emit RxChar(int(m_serial->bytesAvailable()));
        return;
    }
    const QByteArray dados = m_serial->readAll();
    if (dados.isEmpty())
        return;
    const QString texto = QString::fromLatin1(dados);
    emit RxBuf(texto);
    // A copy, because a slot of Packet may attach or detach components during the loop; one
    // destroyed meanwhile shows up as a null QPointer.
    const auto pacotes = m_pacotes;
    for (const QPointer<TComDataPacket> &p : pacotes) {
        if (p)
            p->HandleData(texto);
    }
}

// Acts on read and resource errors. Others, such as a wait that timed out or a refused setting,
// leave the port open.
void TComPort::erroSerial(QSerialPort::SerialPortError erro)
{
    if (erro != QSerialPort::ReadError && erro != QSerialPort::ResourceError)
        return;
    if (m_fechamentoPendente)
        return;
    // An unplugged adapter floods the event loop with errors: the port goes. Not from inside
    // the port's own notification, though: at the next turn of the loop, or at the next call
    // that touches the port, whichever comes first.
    m_fechamentoPendente = true;
    m_ultimoErro = m_serial->errorString();
    // Connected() turns false at once, though the device is closed later.
    m_conectado = false;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_fechamentoPendente)
                fecharInterno();
        },
        Qt::QueuedConnection);
    emit ErroPorta(m_ultimoErro);
}

void TComPort::anexar(TComDataPacket *pacote)
{
    m_pacotes.removeAll(nullptr);
    // A component listed twice would receive the same text twice.
    if (!m_pacotes.contains(pacote))
        m_pacotes << pacote;
}

void TComPort::desanexar(TComDataPacket *pacote)
{
    m_pacotes.removeAll(pacote);
    m_pacotes.removeAll(nullptr);
}

// Used by TComDataPacket when its silence timer fires, to pick up bytes that arrived but were not
// yet delivered.
void TComPort::LerPendente()
{
    if (m_fechamentoPendente || m_leituraDireta || !m_serial->isOpen())
        return;
    // a zero wait reads what the device holds; its readyRead hands it on as usual
    if (m_serial->bytesAvailable() == 0) {
        m_serial->waitForReadyRead(0);
        // An empty line is the normal case here, so its timeout is not left behind as an error.
        if (m_serial->error() == QSerialPort::TimeoutError)
            m_serial->clearError();
    }
    if (m_serial->isOpen() && m_serial->bytesAvailable() > 0)
        dadosDisponiveis();
}

// ---------------------------------------------------------------------------------------------
// TComDataPacket
