/*
 * Runs two printers for the tests and hands back the bytes they received. The TCP printer's server
 * and sockets live in their own thread; their handlers store finished jobs in a state guarded by a
 * mutex, and test threads copy the lists out under the same mutex or sleep on its condition. The
 * IPP printer is a pair of child processes, the bus first and then the print server, and its jobs
 * are read back by polling a spool directory.
 */
#include "ImpressorasTeste.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>

// Held through a shared_ptr by the printer and by the socket handlers, so it lives as long as its
// last user. The mutex covers all the other data.
struct ImpressoraTcp::Estado
{
    mutable QMutex mutex;
    mutable QWaitCondition condicao;
    QList<QByteArray> trabalhos;
    int conexoes = 0;
    QMap<int, int> cortes; // connection number -> bytes read before closing it
    QList<QByteArray> cortados;
};

ImpressoraTcp::ImpressoraTcp() : m_estado(std::make_shared<Estado>())
{
    // No parent, because moveToThread() refuses an object that has one. Listening before the move
    // means the port is known when the constructor returns.
    auto *servidor = new QTcpServer;
    if (!servidor->listen(QHostAddress::LocalHost, 0))
        qFatal("ImpressoraTcp: listen failed");
    m_porta = servidor->serverPort();
    servidor->moveToThread(&m_thread);
    auto estado = m_estado;
    // The server is also the context object, so the lambda runs in the server's thread, where the
    // sockets belong.
    QObject::connect(servidor, &QTcpServer::newConnection, servidor, [servidor, estado] {
        while (QTcpSocket *s = servidor->nextPendingConnection()) {
            int corte = 0;
            {
                QMutexLocker l(&estado->mutex);
                // Numbers start at 1 because of the pre-increment, and value() gives 0 for a
                // number without a cut. After cortarConexao(2, 100), connection 1 gets 0 and is
                // read whole, while connection 2 gets 100.
                corte = estado->cortes.value(++estado->conexoes);
            }
            if (corte > 0) {
                // Qt reads no more than this from the kernel: closing leaves the rest unread,
                // so the sender's side sees the connection reset.
                s->setReadBufferSize(corte);
                auto ler = [s, corte, estado] {
                    // With fewer bytes than the cut it waits for the next readyRead. The state
                    // check stops a second run after abort(). A sender that closes before reaching
                    // the cut leaves nothing in either list.
                    if (s->state() != QAbstractSocket::ConnectedState ||
                        s->bytesAvailable() < corte)
                        return;
                    const QByteArray parte = s->read(corte);
                    {
                        QMutexLocker l(&estado->mutex);
                        estado->cortados << parte;
                        estado->condicao.wakeAll();
                    }
                    s->abort();
                    s->deleteLater();
                };
                QObject::connect(s, &QTcpSocket::readyRead, s, ler);
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                // Called once by hand for bytes that arrived before readyRead was connected.
                ler();
                continue;
            }
            // Shared by the two handlers below, which build up one job between them.
            auto dados = std::make_shared<QByteArray>();
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, dados] { dados->append(s->readAll()); });
            QObject::connect(s, &QTcpSocket::disconnected, s, [s, dados, estado] {
                // Takes what is still buffered before the job is published. Jobs are therefore
                // listed in the order connections closed, and one closed without data counts as an
                // empty job.
                dados->append(s->readAll());
                QMutexLocker l(&estado->mutex);
                estado->trabalhos << *dados;
                estado->condicao.wakeAll();
                s->deleteLater();
            });
        }
    });
    // Deferred deletions still run as the thread finishes, so the server and its sockets are
    // destroyed in the thread that owns them.
    QObject::connect(&m_thread, &QThread::finished, servidor, &QObject::deleteLater);
    m_thread.start();
}

ImpressoraTcp::~ImpressoraTcp()
{
    // A QThread must not be destroyed while it runs, hence the wait after quit().
    m_thread.quit();
    m_thread.wait();
}

QString ImpressoraTcp::endereco() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_porta);
}

QList<QByteArray> ImpressoraTcp::trabalhos() const
{
    QMutexLocker l(&m_estado->mutex);
    return m_estado->trabalhos;
}

int ImpressoraTcp::conexoes() const
{
    QMutexLocker l(&m_estado->mutex);
    return m_estado->conexoes;
}

void ImpressoraTcp::cortarConexao(int conexao, int bytes)
{
    // Looked up once, when the connection is accepted, so it has to be set before then. A second
    // call for the same number replaces the first.
    QMutexLocker l(&m_estado->mutex);
    m_estado->cortes.insert(conexao, bytes);
}

QList<QByteArray> ImpressoraTcp::cortados() const
{
    QMutexLocker l(&m_estado->mutex);
    return m_estado->cortados;
}

bool ImpressoraTcp::aguardarTrabalhos(int quantidade, int ms) const
{
    QMutexLocker l(&m_estado->mutex);
    QDeadlineTimer prazo(ms);
    // wait() releases the mutex while asleep, letting the handlers add jobs. A cut connection
    // wakes it too, so the count is tested again; the fixed deadline keeps such wake-ups from
    // extending the wait.
    while (m_estado->trabalhos.size() < quantidade)
        if (!m_estado->condicao.wait(&m_estado->mutex, prazo))
            break;
    return m_estado->trabalhos.size() >= quantidade;
}

quint16 PortaLivre()
{
    // The destructor frees the port on return, so the number is a hint and not a reservation.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// ---------------------------------------------------------------------------------------------

ImpressoraIpp::ImpressoraIpp()
{
    const QString d = m_dir.path();
    QDir().mkpath(d + QStringLiteral("/spool"));
    const QString bus = QStringLiteral("unix:path=") + d + QStringLiteral("/bus");
    m_dbus.setStandardOutputFile(QProcess::nullDevice());
    m_dbus.setStandardErrorFile(QProcess::nullDevice());
    m_dbus.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--address=") + bus, QStringLiteral("--nofork")});
    if (!m_dbus.waitForStarted(3000)) {
        m_erro = QStringLiteral("dbus-daemon não iniciou");
        return;
    }
    QElapsedTimer t;
    t.start();
    // The socket file shows that the bus is listening; after 3 seconds the start goes on without
    // it.
    while (!QFileInfo::exists(d + QStringLiteral("/bus")) && t.elapsed() < 3000)
        QThread::msleep(20);

    // ippeveprinter takes a fixed port: try a few free ones in case another test grabs it first.
    for (int tentativa = 0; tentativa < 5 && !m_iniciada; ++tentativa) {
        m_porta = PortaLivre();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the child sees this address, which points its system bus at the private daemon.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus);
        m_ipp.setProcessEnvironment(env);
        m_ipp.setStandardOutputFile(d + QStringLiteral("/ipp.log"));
        m_ipp.setStandardErrorFile(d + QStringLiteral("/ipp.log"), QIODevice::Append);
        // -k keeps the documents in the spool directory, where trabalhos() reads them.
        m_ipp.start(QStringLiteral("ippeveprinter"),
                    {QStringLiteral("-k"), QStringLiteral("-d"), d + QStringLiteral("/spool"), QStringLiteral("-f"),
                     QStringLiteral("application/vnd.cups-raw,application/octet-stream"), QStringLiteral("-p"),
                     QString::number(m_porta), QStringLiteral("-n"), QStringLiteral("localhost"),
                     QStringLiteral("-r"), QStringLiteral("off"), QStringLiteral("-c"), QStringLiteral("/bin/true"),
                     QStringLiteral("EstacaoRaw")});
        if (!m_ipp.waitForStarted(3000))
            continue;
        QElapsedTimer espera;
        espera.start();
        while (espera.elapsed() < 5000 && m_ipp.state() == QProcess::Running) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, m_porta);
            // An accepted connection is the sign of readiness.
            if (s.waitForConnected(200)) {
                m_iniciada = true;
                break;
            }
            QThread::msleep(50);
        }
        if (!m_iniciada) {
            // The same QProcess is started again on the next attempt, so the old process has to be
            // gone first.
            m_ipp.kill();
            m_ipp.waitForFinished(2000);
        }
    }
    if (!m_iniciada)
        m_erro = QStringLiteral("ippeveprinter não iniciou");
}

ImpressoraIpp::~ImpressoraIpp()
{
    // The print server goes before the bus it uses. Both are stopped here, before the members are
    // destroyed and the temporary directory is removed.
    for (QProcess *p : {&m_ipp, &m_dbus}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(2000);
            }
        }
    }
}

QString ImpressoraIpp::uri() const
{
    return QStringLiteral("ipp://localhost:%1/ipp/print").arg(m_porta);
}

namespace {

QFileInfoList arquivosDoSpool(const QString &pasta)
{
    QDir spool(pasta + QStringLiteral("/spool"));
    QFileInfoList arquivos = spool.entryInfoList({QStringLiteral("*.*")}, QDir::Files);
    // Sorts by the number before the first dash, since text order would put 10-a.raw before
    // 2-a.raw. A name without a number counts as 0.
    std::sort(arquivos.begin(), arquivos.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.fileName().section(QLatin1Char('-'), 0, 0).toInt() < b.fileName().section(QLatin1Char('-'), 0, 0).toInt();
    });
    return arquivos;
}

} // namespace

QStringList ImpressoraIpp::arquivosTrabalhos() const
{
    QStringList r;
    for (const QFileInfo &f : arquivosDoSpool(m_dir.path()))
        r << f.fileName();
    return r;
}

QList<QByteArray> ImpressoraIpp::trabalhos() const
{
    QList<QByteArray> r;
    for (const QFileInfo &f : arquivosDoSpool(m_dir.path())) {
        QFile arq(f.filePath());
        // A file that cannot be opened is skipped, so positions here may not match
        // arquivosTrabalhos().
        if (arq.open(QIODevice::ReadOnly))
            r << arq.readAll();
    }
    return r;
}

bool ImpressoraIpp::aguardarTrabalhos(int quantidade, int ms) const
{
    // A job file appears before its last byte: wait until the jobs stop changing.
    QElapsedTimer t;
    t.start();
    QList<QByteArray> anterior;
    while (t.elapsed() < ms) {
        const QList<QByteArray> atual = trabalhos();
        // One job needs two equal readings about 100 ms apart: the first pass only stores it. With
        // quantidade 0 and an empty spool the first pass already succeeds.
        if (atual.size() >= quantidade && atual == anterior)
            return true;
        anterior = atual;
        QThread::msleep(100);
    }
    return false;
}
