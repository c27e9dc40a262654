#include "BancoDados.h"

#include "Configuracao.h"
#include "ConversaoPq.h"
#include "EnderecoBanco.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlError>
#include <QThread>
#include <QThreadStorage>
#include <QTimeZone>
#include <QHash>
#include <QSet>
#include <QCoreApplication>
#include <QSqlDriver>
#include <QSqlField>
#include <QLocale>
#include <QDate>
#include <QTime>
#include <exception>
#include <vector>
#include <algorithm>
#include <QElapsedTimer>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

void entregarAntecipada(Consulta &q, pg_result *r);
void descartarAntecipadas(const void *conexao);

ErroBanco::ErroBanco(const QString &consulta, const QString &mensagem)
    : std::runtime_error(
          (consulta.isEmpty() ? mensagem : consulta + QStringLiteral(": ") + mensagem)
              .toStdString()),
      m_consulta(consulta), m_mensagem(mensagem)
{
}

Erro::Erro(const QString &mensagem) : std::runtime_error(mensagem.toStdString()) {}

QString TextoExcecao(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

namespace {

struct Principal
{
    QMutex mutex;
    QSqlDatabase db;
    QThread *thread = nullptr;
    QStringList parametros;
};

Principal &principal()
{
    static Principal p;
    return p;
}

// alias (lower case) -> connection name, for the calling thread
QThreadStorage<QHash<QString, QString>> conexoesDaThread;

QString chaveAlias(const QString &alias)
{
    return alias.trimmed().toLower();
}

QString mensagemServidor(const QSqlError &e)
{
    QString t = e.databaseText().trimmed();
    if (t.isEmpty())
        t = e.text().trimmed();
    return t;
}

PGconn *conexaoLibpq(const QSqlDatabase &db);

// TCP keepalives of every session: silence is probed after 10 s, every 5 s, 3 times, and data
// the server does not acknowledge for 30 s ends the link. A local socket has none of them.
constexpr int KEEPALIVE_OCIOSO_S = 10;
constexpr int KEEPALIVE_INTERVALO_S = 5;
constexpr int KEEPALIVE_TENTATIVAS = 3;
constexpr int TCP_SEM_RESPOSTA_MS = 30000;
// Longest wait for a server to accept a new session.
constexpr int CONECTAR_LIMITE_S = 10;

// The same keepalives for a session opened by someone else (the host's): set on its socket.
void ativarKeepalive(PGconn *c)
{
    const int fd = c ? PQsocket(c) : -1;
    sockaddr_storage endereco{};
    socklen_t tamanho = sizeof endereco;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&endereco), &tamanho) != 0 ||
        (endereco.ss_family != AF_INET && endereco.ss_family != AF_INET6))
        return;
    const int sim = 1;
    const int ocioso = KEEPALIVE_OCIOSO_S;
    const int intervalo = KEEPALIVE_INTERVALO_S;
    const int tentativas = KEEPALIVE_TENTATIVAS;
    const unsigned semResposta = TCP_SEM_RESPOSTA_MS;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &sim, sizeof sim);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &ocioso, sizeof ocioso);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalo, sizeof intervalo);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &tentativas, sizeof tentativas);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &semResposta, sizeof semResposta);
}

// A statement that gave up waiting for a lock, as the operator reads it.
const QString TEXTO_ESPERA_BLOQUEIO = QStringLiteral(
    "Tempo de espera esgotado: um registro necessário está bloqueado por outra sessão do banco de dados");

// The company of the module's sessions: "DEFAULT COMPANY", 1 when missing or not a number.
double empresaDosParametros()
{
    bool ok = false;
    const double empresa = ParametroConexao(QStringLiteral("DEFAULT COMPANY")).trimmed().toDouble(&ok);
    return ok ? empresa : 1;
}

// libpq's options for the sessions the module opens itself.
QString opcoesConexao()
{
    // Every session of the station writes: of a primary and its standbys, only the server that
    // takes writes may accept it (a standby in recovery is passed over, the next host tried).
    QStringList o{QStringLiteral("connect_timeout=%1").arg(CONECTAR_LIMITE_S),
                  QStringLiteral("target_session_attrs=read-write"),
                  QStringLiteral("keepalives=1"),
                  QStringLiteral("keepalives_idle=%1").arg(KEEPALIVE_OCIOSO_S),
                  QStringLiteral("keepalives_interval=%1").arg(KEEPALIVE_INTERVALO_S),
                  QStringLiteral("keepalives_count=%1").arg(KEEPALIVE_TENTATIVAS),
                  QStringLiteral("tcp_user_timeout=%1").arg(TCP_SEM_RESPOSTA_MS)};
    const int espera = Configuracao(QStringLiteral("Banco/TempoEsperaBloqueio"), 5000).toInt();
    if (espera > 0)
        o << QStringLiteral("options='-c lock_timeout=%1'").arg(espera);
    return o.join(QLatin1Char(';'));
}

} // namespace

void AnexarConexaoPrincipal(const QSqlDatabase &db)
{
    ativarKeepalive(conexaoLibpq(db));
    auto &p = principal();
    QMutexLocker l(&p.mutex);
    p.db = db;
    p.thread = QThread::currentThread();
}

void DesanexarConexaoPrincipal()
{
    auto &p = principal();
    QMutexLocker l(&p.mutex);
    p.db = QSqlDatabase();
}

bool ConexaoPrincipalAnexada()
{
    auto &p = principal();
    QMutexLocker l(&p.mutex);
    return p.db.isValid();
}

void DefinirParametrosConexao(const QStringList &linhas)
{
    {
        auto &p = principal();
        QMutexLocker l(&p.mutex);
        if (p.parametros == linhas)
            return;
        p.parametros = linhas;
    }
    // Connections kept for the old session's jobs must not serve the new one's.
    FecharConexoesOciosas();
}

QStringList ParametrosConexao()
{
    auto &p = principal();
    QMutexLocker l(&p.mutex);
    return p.parametros;
}

QString ParametroConexao(const QString &nome)
{
    const QString procurado = nome.trimmed().toUpper();
    for (const QString &linha : ParametrosConexao()) {
        const int igual = linha.indexOf(QLatin1Char('='));
        if (igual < 0)
            continue;
        if (linha.left(igual).trimmed().toUpper() == procurado)
            return linha.mid(igual + 1);
    }
    return {};
}

QSqlDatabase BancoDados(const QString &alias)
{
    const QString chave = chaveAlias(alias);
    if (conexoesDaThread.hasLocalData()) {
        const auto &mapa = conexoesDaThread.localData();
        const auto it = mapa.constFind(chave);
        if (it != mapa.constEnd())
            return QSqlDatabase::database(it.value(), false);
    }
    {
        auto &p = principal();
        QMutexLocker l(&p.mutex);
        if (chave == chaveAlias(ALIAS_BANCO) && p.db.isValid() &&
            p.thread == QThread::currentThread())
            return p.db;
    }
    throw ErroBanco(QString(), QStringLiteral("Conexão \"%1\" não disponível nesta thread.").arg(alias));
}

void ConfigurarSessao(QSqlDatabase &db, double empresa)
{
    // Bound date-times reach the server as UTC instants; the session must read them in the
    // same zone as this process or LOCALTIMESTAMP and stored times drift apart.
    QString zona = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    {
        Consulta tz(QStringLiteral("Q_TimeZone"), QStringLiteral("SELECT set_config('TimeZone', :zona, false)"), db);
        try {
            tz.bind(QStringLiteral("zona"), zona).exec();
        } catch (const ErroBanco &) {
            const int s = QDateTime::currentDateTime().offsetFromUtc();
            // POSIX offsets in PostgreSQL are west-positive
            zona = QStringLiteral("<LOC>%1%2:%3")
                       .arg(s > 0 ? QStringLiteral("-") : QStringLiteral("+"))
                       .arg(qAbs(s) / 3600, 2, 10, QLatin1Char('0'))
                       .arg((qAbs(s) % 3600) / 60, 2, 10, QLatin1Char('0'));
            Consulta tz2(QStringLiteral("Q_TimeZone"), QStringLiteral("SELECT set_config('TimeZone', :zona, false)"), db);
            tz2.bind(QStringLiteral("zona"), zona).exec();
        }
    }
    const QString papel = Configuracao(QStringLiteral("Banco/Papel"), QStringLiteral("KALDA_USER")).toString().trimmed();
    if (!papel.isEmpty()) {
        // SET ROLE cannot be prepared; set_config('role') is the same and takes the name bound.
        Consulta role(QStringLiteral("Q_SetRole"), QStringLiteral("SELECT set_config('role', :papel, false)"), db);
        role.bind(QStringLiteral("papel"), papel.toLower());
        role.exec();
    }
    Consulta(QStringLiteral("Q_SetNls"), QStringLiteral("SELECT KALDA.SET_NLS_PARAMETERS()"), db).exec();
    Consulta(QStringLiteral("Q_SetEmpresa"), QStringLiteral("SELECT KALDA.PKG_KALDA_SET_EMPRESA(:empresa::numeric)"), db)
        .bind(QStringLiteral("empresa"), empresa)
        .exec();
}

namespace {

// Connections of ended jobs, open and outside any transaction, waiting for the next job with
// the same parameters. Their drivers belong to no thread while they wait.
struct ConexaoOciosa
{
    QString chave;
    QString nome;
    QSqlDatabase db;
    QElapsedTimer desde; // when it was put aside
};

// A connection put aside this recently is checked without a round trip: an idle session hears
// nothing from its server unless the server is ending it (that says so and closes the socket).
constexpr qint64 OCIOSA_SEM_VERIFICAR_MS = 5000;

struct Reserva
{
    QMutex mutex;
    QList<ConexaoOciosa> ociosas;
};

Reserva &reserva()
{
    static Reserva r;
    return r;
}

// A station has one label job at a time (the port lock); two leave room for a host that
// runs another job beside it.
constexpr int OCIOSAS_POR_CHAVE = 2;

QString chaveReserva(const QString &alias)
{
    return alias + QLatin1Char('\n') + ParametrosConexao().join(QLatin1Char('\n')) + QLatin1Char('\n') +
           Configuracao(QStringLiteral("Banco/Papel"), QStringLiteral("KALDA_USER")).toString().trimmed() +
           QLatin1Char('\n') + QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

PGconn *conexaoLibpq(const QSqlDatabase &db)
{
    if (!db.isValid() || !db.driver())
        return nullptr;
    const QVariant v = db.driver()->handle();
    // The driver names the handle's type after libpq's struct (pg_conn*); older ones PGconn*.
    if (!v.isValid() || (qstrcmp(v.typeName(), "pg_conn*") != 0 && qstrcmp(v.typeName(), "PGconn*") != 0))
        return nullptr;
    return *static_cast<PGconn *const *>(v.constData());
}

// Statements kept prepared for the life of a server session the module opened itself: a
// statement text run a second time on such a session is prepared there and stays so until the
// session is closed, whichever Consulta object runs it, so short jobs that come back on a kept
// connection (labels) find their statements ready. The host's own session is not one of them:
// it is not ours to fill with prepared statements.
struct SessaoPreparados
{
    QHash<QByteArray, QByteArray> nomes;  // statement text -> prepared name
    QHash<QByteArray, int> execucoes;     // statement texts run unprepared so far
};

// Distinct texts counted before the count starts over (texts built per call never repeat).
constexpr int TEXTOS_CONTADOS = 1000;

QMutex mutexSessoes;
QHash<const PGconn *, SessaoPreparados> &sessoesProprias()
{
    static QHash<const PGconn *, SessaoPreparados> s;
    return s;
}

void registrarSessaoPropria(const PGconn *c)
{
    if (!c)
        return;
    QMutexLocker l(&mutexSessoes);
    sessoesProprias().insert(c, SessaoPreparados());
}

void esquecerSessaoPropria(const PGconn *c)
{
    if (!c)
        return;
    QMutexLocker l(&mutexSessoes);
    sessoesProprias().remove(c);
}

// Connections of this thread whose transaction's BEGIN waits for the transaction's first
// statement (Transacao).
QSet<const void *> &iniciosPendentes()
{
    static thread_local QSet<const void *> pendentes;
    return pendentes;
}

// A statement whose answer nobody waits for (Consulta::execAdiado): it goes out with the
// next statement or the commit of its connection's transaction, in the same round trip.
struct ComandoAdiado
{
    QString nome;
    QByteArray nomePreparado; // "" to send the text
    QByteArray sql;
    QList<QByteArray> textos;
    std::vector<bool> nulos;
    Consulta *destino = nullptr; // keeps the rows (Consulta::antecipar)
    bool leitura = false;        // read ahead (Consulta::antecipar): needless once unused
};

// Statements of this thread's connections that keep rows read ahead (Consulta::antecipar),
// until the end of the transaction.
QHash<const void *, QList<Consulta *>> &consultasAntecipadas()
{
    static thread_local QHash<const void *, QList<Consulta *>> antecipadas;
    return antecipadas;
}

// Deferred statements of this thread's connections, in the order they were asked for.
QHash<const void *, QList<ComandoAdiado>> &comandosAdiados()
{
    static thread_local QHash<const void *, QList<ComandoAdiado>> adiados;
    return adiados;
}

// Open, healthy and with no transaction left behind: the next job may start on it.
bool reaproveitavel(const QSqlDatabase &db)
{
    PGconn *c = conexaoLibpq(db);
    return db.isOpen() && c && PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) == PQTRANS_IDLE;
}

// Closes a connection whose driver this thread owns and drops its name.
void fechar(QSqlDatabase &db, const QString &nome)
{
    PGconn *c = conexaoLibpq(db);
    esquecerSessaoPropria(c);
    // Nothing queued for it may go out on a later connection at the same address.
    comandosAdiados().remove(c);
    descartarAntecipadas(c);
    iniciosPendentes().remove(c);
    db.close();
    db = QSqlDatabase(); // the last handle goes with the name
    QSqlDatabase::removeDatabase(nome);
}

// Makes the calling thread the owner of a waiting connection's driver.
bool puxar(const QSqlDatabase &db)
{
    QSqlDriver *driver = db.driver();
    driver->moveToThread(QThread::currentThread());
    return driver->thread() == QThread::currentThread();
}

} // namespace

ConexaoThread::ConexaoThread(const QString &alias, Uso uso) : m_alias(chaveAlias(alias))
{
    if (uso == Reaproveitavel) {
        m_chave = chaveReserva(m_alias);
        if (retomarOciosa())
            return;
    }
    abrirNova();
}

bool ConexaoThread::retomarOciosa()
{
    for (;;) {
        ConexaoOciosa c;
        {
            Reserva &r = reserva();
            QMutexLocker l(&r.mutex);
            const auto it = std::find_if(r.ociosas.begin(), r.ociosas.end(),
                                         [this](const ConexaoOciosa &o) { return o.chave == m_chave; });
            if (it == r.ociosas.end())
                return false;
            c = *it;
            r.ociosas.erase(it);
        }
        if (!puxar(c.db))
            continue; // not ours to close; the reserve no longer knows it
        // The server may have dropped it while it waited (restart, idle timeout).
        const bool viva = ConexaoViva(c.db, c.desde.isValid() ? c.desde.elapsed() : OCIOSA_SEM_VERIFICAR_MS);
        if (!viva || !reaproveitavel(c.db)) {
            fechar(c.db, c.nome);
            continue;
        }
        m_nomeConexao = c.nome;
        conexoesDaThread.localData().insert(m_alias, m_nomeConexao);
        registrarCancelamento();
        return true;
    }
}

bool ConexaoViva(const QSqlDatabase &db, qint64 ociosaMs)
{
    PGconn *pc = conexaoLibpq(db);
    if (!db.isOpen() || !pc || PQstatus(pc) != CONNECTION_OK)
        return false;
    if (ociosaMs < OCIOSA_SEM_VERIFICAR_MS) {
        pollfd p{PQsocket(pc), POLLIN, 0};
        if (::poll(&p, 1, 0) == 0)
            return true;
    }
    QSqlQuery ping(db);
    return ping.exec(QStringLiteral("SELECT 1")) && ping.next();
}

namespace {
struct Cancelamentos
{
    QMutex mutex;
    QMultiHash<const QThread *, PGcancel *> porThread;
};
Cancelamentos &cancelamentos()
{
    static Cancelamentos c;
    return c;
}
} // namespace

void ConexaoThread::registrarCancelamento()
{
    PGconn *c = conexaoLibpq(banco());
    m_cancelamento = c ? PQgetCancel(c) : nullptr;
    if (!m_cancelamento)
        return;
    Cancelamentos &r = cancelamentos();
    QMutexLocker l(&r.mutex);
    r.porThread.insert(QThread::currentThread(), m_cancelamento);
}

void ConexaoThread::esquecerCancelamento()
{
    if (!m_cancelamento)
        return;
    {
        Cancelamentos &r = cancelamentos();
        QMutexLocker l(&r.mutex);
        r.porThread.remove(QThread::currentThread(), m_cancelamento);
    }
    PQfreeCancel(m_cancelamento);
    m_cancelamento = nullptr;
}

void CancelarTodosOsComandos()
{
    Cancelamentos &r = cancelamentos();
    QMutexLocker l(&r.mutex);
    for (PGcancel *c : std::as_const(r.porThread)) {
        char erro[256] = {};
        if (!PQcancel(c, erro, int(sizeof erro)))
            qWarning("Cancelamento do comando em curso recusado: %s", erro);
    }
}

void CancelarComandoDaThread(const QThread *thread)
{
    Cancelamentos &r = cancelamentos();
    QMutexLocker l(&r.mutex);
    for (auto it = r.porThread.constFind(thread); it != r.porThread.cend() && it.key() == thread; ++it) {
        char erro[256] = {};
        if (!PQcancel(it.value(), erro, int(sizeof erro)))
            qWarning("Cancelamento do comando em curso recusado: %s", erro);
    }
}

void ConexaoThread::abrirNova()
{
    static QAtomicInteger<quint64> contador;
    m_nomeConexao = QStringLiteral("%1#thread%2").arg(m_alias).arg(++contador);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_nomeConexao);
    const QString host = ParametroConexao(QStringLiteral("SERVER NAME"));
    const QString banco = ParametroConexao(QStringLiteral("DATABASE NAME"));
    const QString usuario = ParametroConexao(QStringLiteral("USER NAME"));
    const QString porta = ParametroConexao(QStringLiteral("PORT"));
    if (!banco.isEmpty())
        db.setDatabaseName(banco);
    if (!usuario.isEmpty())
        db.setUserName(usuario);
    // The whole list of servers every time: a reconnect finds whichever is the primary now.
    db.setConnectOptions((QStringList{opcoesConexao()} << DefinirEnderecoBanco(db, host, porta)).join(QLatin1Char(';')));
    // The password never travels in the parameters: libpq finds it (PGPASSFILE, PGPASSWORD).
    if (!db.open()) {
        const QString msg = mensagemServidor(db.lastError());
        fechar(db, m_nomeConexao);
        throw ErroBanco(QStringLiteral("ConexaoThread"), msg);
    }
    registrarSessaoPropria(conexaoLibpq(db));
    try {
        ConfigurarSessao(db, empresaDosParametros());
    } catch (const std::exception &e) {
        // A session the server ended while it was being set up (a restart, idle sessions
        // ended) is a server not reachable yet, as a refused connection is: tried again.
        const bool perdida = ConexaoInterrompida(db);
        const QString msg = TextoExcecao(e);
        fechar(db, m_nomeConexao);
        if (perdida)
            throw ErroBanco(QStringLiteral("ConexaoThread"), msg);
        throw;
    } catch (...) {
        fechar(db, m_nomeConexao);
        throw;
    }
    conexoesDaThread.localData().insert(m_alias, m_nomeConexao);
    registrarCancelamento();
}

ConexaoThread::~ConexaoThread()
{
    esquecerCancelamento();
    if (conexoesDaThread.hasLocalData())
        conexoesDaThread.localData().remove(m_alias);
    QSqlDatabase db = QSqlDatabase::database(m_nomeConexao, false);
    // Kept only while its parameters are still the session's and the reserve has room.
    if (!m_chave.isEmpty() && reaproveitavel(db) && m_chave == chaveReserva(m_alias)) {
        Reserva &r = reserva();
        QMutexLocker l(&r.mutex);
        const auto iguais = std::count_if(r.ociosas.cbegin(), r.ociosas.cend(),
                                          [this](const ConexaoOciosa &o) { return o.chave == m_chave; });
        if (iguais < OCIOSAS_POR_CHAVE) {
            db.driver()->moveToThread(nullptr);
            QElapsedTimer desde;
            desde.start();
            r.ociosas.append({m_chave, m_nomeConexao, db, desde});
            return;
        }
    }
    fechar(db, m_nomeConexao);
}

bool ConexaoInterrompida(const QSqlDatabase &db)
{
    if (!db.isValid() || !db.isOpen())
        return true;
    PGconn *c = conexaoLibpq(db);
    if (!c || PQstatus(c) != CONNECTION_OK)
        return true;
    // A server that crashed (or stopped in immediate mode) warns its idle sessions and goes:
    // the first statement sent afterwards fails and libpq still calls the link good until it
    // reads from it again.
    return !PQconsumeInput(c) && PQstatus(c) != CONNECTION_OK;
}

bool EsperaDeBloqueioEsgotada(const QString &mensagem)
{
    return mensagem.contains(TEXTO_ESPERA_BLOQUEIO);
}

bool ReabrirConexaoPrincipal()
{
    QSqlDatabase db;
    {
        auto &p = principal();
        QMutexLocker l(&p.mutex);
        if (!p.db.isValid() || p.thread != QThread::currentThread())
            return false;
        db = p.db;
    }
    if (!ConexaoInterrompida(db))
        return true;
    db.close();
    // An unreachable server must not hold the screen for long; of a primary and its standbys,
    // the session goes back to the one that takes writes.
    QStringList opcoes;
    if (!db.connectOptions().isEmpty())
        opcoes << db.connectOptions();
    if (!db.connectOptions().contains(QLatin1String("connect_timeout")))
        opcoes << QStringLiteral("connect_timeout=%1").arg(CONECTAR_LIMITE_S);
    if (VariosServidores(db.hostName()) && !db.connectOptions().contains(QLatin1String("target_session_attrs")))
        opcoes << QStringLiteral("target_session_attrs=read-write");
    db.setConnectOptions(opcoes.join(QLatin1Char(';')));
    if (!db.open())
        return false;
    ativarKeepalive(conexaoLibpq(db));
    try {
        ConfigurarSessao(db, empresaDosParametros());
    } catch (const std::exception &e) {
        qWarning("Sessão principal reaberta sem a sua configuração: %s", e.what());
        db.close();
        return false;
    }
    return true;
}

bool FalhaDeConexao(const std::exception &e, const QString &alias)
{
    if (const auto *b = dynamic_cast<const ErroBanco *>(&e)) {
        if (b->consulta() == QLatin1String("ConexaoThread"))
            return true;
    }
    try {
        return ConexaoInterrompida(BancoDados(alias));
    } catch (const ErroBanco &) {
        return true;
    }
}

bool EmTransacao(const QString &alias)
{
    PGconn *c = conexaoLibpq(BancoDados(alias));
    return c && (PQtransactionStatus(c) != PQTRANS_IDLE || iniciosPendentes().contains(c));
}

void FecharConexoesOciosas()
{
    QList<ConexaoOciosa> todas;
    {
        Reserva &r = reserva();
        QMutexLocker l(&r.mutex);
        todas.swap(r.ociosas);
    }
    for (ConexaoOciosa &c : todas) {
        if (!puxar(c.db))
            continue;
        fechar(c.db, c.nome);
    }
}

int ConexoesOciosas()
{
    Reserva &r = reserva();
    QMutexLocker l(&r.mutex);
    return int(r.ociosas.size());
}

QSqlDatabase ConexaoThread::banco() const
{
    return QSqlDatabase::database(m_nomeConexao, false);
}

namespace {
ObservadorComandos &observadorComandos()
{
    static ObservadorComandos o;
    return o;
}
QAtomicInteger<int> observadorAtivo;

void observar(const QString &nome)
{
    if (observadorAtivo.loadRelaxed())
        observadorComandos()(nome);
}
} // namespace

void setObservadorComandos(ObservadorComandos observador)
{
    observadorAtivo.storeRelease(0);
    observadorComandos() = std::move(observador);
    observadorAtivo.storeRelease(observadorComandos() ? 1 : 0);
}

using namespace conversao_pq;

namespace {

QString erroResultado(PGconn *c, const PGresult *r)
{
    if (r) {
        const char *primaria = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        const char *estado = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        const QString servidor = primaria ? QString::fromUtf8(primaria).trimmed() : QString();
        // What the operator must understand, with the server's own words after it.
        if (estado && qstrcmp(estado, "55P03") == 0)
            return TEXTO_ESPERA_BLOQUEIO + QStringLiteral(" (%1).").arg(servidor);
        if (estado && qstrcmp(estado, "57014") == 0)
            return QStringLiteral("Comando cancelado antes de terminar (%1).").arg(servidor);
        if (!servidor.isEmpty())
            return servidor;
    }
    return QString::fromUtf8(c ? PQerrorMessage(c) : "sem conexão com o banco de dados").trimmed();
}

QAtomicInteger<quint64> contadorPreparados;

} // namespace

namespace {

// A statement the session no longer has (deallocated by someone else) or whose tables changed
// shape since it was prepared: the session forgets its name, so that its next run prepares it
// anew. The failure's SQLSTATE when that was it, "" otherwise.
QByteArray esquecerPreparadoPerdido(PGconn *c, const QByteArray &sql, const PGresult *r)
{
    const char *codigo = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const QByteArray sqlstate = codigo ? QByteArray(codigo) : QByteArray();
    if (sqlstate != "26000" && sqlstate != "0A000")
        return {};
    QMutexLocker l(&mutexSessoes);
    const auto it = sessoesProprias().find(c);
    if (it != sessoesProprias().end())
        it->nomes.remove(sql);
    return sqlstate;
}

// One statement of a pipeline: what to send and, after the round trip, its result.
struct ComandoPipeline
{
    QString nome;                 // raised with its error
    const QByteArray *nomePreparado = nullptr;
    const QByteArray *sql = nullptr;
    int n = 0;
    const char *const *valores = nullptr;
    PGresult *resultado = nullptr;
};

bool enviar(PGconn *c, const ComandoPipeline &k)
{
    return (k.nomePreparado->isEmpty()
                ? PQsendQueryParams(c, k.sql->constData(), k.n, nullptr, k.valores, nullptr, nullptr, 0)
                : PQsendQueryPrepared(c, k.nomePreparado->constData(), k.n, k.valores, nullptr, nullptr, 0)) == 1;
}

PGresult *executarUm(PGconn *c, const ComandoPipeline &k)
{
    return k.nomePreparado->isEmpty()
               ? PQexecParams(c, k.sql->constData(), k.n, nullptr, k.valores, nullptr, nullptr, 0)
               : PQexecPrepared(c, k.nomePreparado->constData(), k.n, k.valores, nullptr, nullptr, 0);
}

// The statements in order, in one round trip (pipeline); without pipeline support, one after
// the other, stopping at the first that fails. Each gets its result (null when the link broke
// before it came, or when an earlier one failed).
void executarJuntos(PGconn *c, QList<ComandoPipeline> &comandos)
{
    if (PQenterPipelineMode(c) != 1) {
        for (ComandoPipeline &k : comandos) {
            k.resultado = executarUm(c, k);
            const ExecStatusType e = PQresultStatus(k.resultado);
            if (e != PGRES_COMMAND_OK && e != PGRES_TUPLES_OK)
                break;
        }
        return;
    }
    bool enviado = true;
    for (const ComandoPipeline &k : std::as_const(comandos))
        enviado = enviado && enviar(c, k);
    enviado = enviado && PQpipelineSync(c) == 1;
    if (enviado) {
        // Each statement's result and the end of it (null), then the sync. A statement after
        // a failed one comes back as aborted.
        qsizetype atual = 0;
        for (int i = 0; i < 8 * (comandos.size() + 1); ++i) {
            PGresult *x = PQgetResult(c);
            if (!x) {
                if (++atual > comandos.size() || PQstatus(c) != CONNECTION_OK)
                    break;
                continue;
            }
            if (PQresultStatus(x) == PGRES_PIPELINE_SYNC) {
                PQclear(x);
                break;
            }
            if (atual < comandos.size() && !comandos[atual].resultado &&
                PQresultStatus(x) != PGRES_PIPELINE_ABORTED)
                comandos[atual].resultado = x;
            else
                PQclear(x);
        }
    }
    PQexitPipelineMode(c);
}

// The values' texts as libpq takes them (null for SQL NULL).
std::vector<const char *> ponteirosValores(const QList<QByteArray> &textos, const std::vector<bool> &nulos)
{
    std::vector<const char *> p(nulos.size());
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = nulos[i] ? nullptr : textos.at(qsizetype(i)).constData();
    return p;
}

// Runs the BEGIN still owed and the deferred statements of `c` ahead of `ultimo` in one round
// trip; raises the error of the first of them that failed. `ultimo`'s result is returned
// (null when none or when the link broke before it came).
PGresult *executarComPendentes(PGconn *c, ComandoPipeline *ultimo)
{
    const bool iniciar = iniciosPendentes().remove(c);
    const QList<ComandoAdiado> adiados = comandosAdiados().take(c);
    static const QByteArray inicio = QByteArrayLiteral("BEGIN");
    static const QByteArray semNome;
    QList<std::vector<const char *>> ponteiros;
    QList<ComandoPipeline> comandos;
    if (iniciar)
        comandos.append({QStringLiteral("Transacao"), &semNome, &inicio, 0, nullptr, nullptr});
    for (const ComandoAdiado &a : adiados)
        ponteiros.append(ponteirosValores(a.textos, a.nulos));
    for (qsizetype i = 0; i < adiados.size(); ++i) {
        const ComandoAdiado &a = adiados.at(i);
        comandos.append({a.nome, &a.nomePreparado, &a.sql, int(a.textos.size()), ponteiros.at(i).data(), nullptr});
    }
    if (ultimo)
        comandos.append(*ultimo);
    executarJuntos(c, comandos);

    auto liberar = [&] {
        for (ComandoPipeline &k : comandos)
            PQclear(k.resultado);
    };
    const qsizetype antesDoUltimo = comandos.size() - (ultimo ? 1 : 0);
    for (qsizetype i = 0; i < antesDoUltimo; ++i) {
        const ExecStatusType e = PQresultStatus(comandos[i].resultado);
        if (e != PGRES_COMMAND_OK && e != PGRES_TUPLES_OK) {
            if (!comandos[i].nomePreparado->isEmpty())
                esquecerPreparadoPerdido(c, *comandos[i].sql, comandos[i].resultado);
            const QString erro = erroResultado(c, comandos[i].resultado);
            const QString nome = comandos[i].nome;
            liberar();
            throw ErroBanco(nome, erro);
        }
    }
    // Rows read ahead go to the statements that keep them.
    for (qsizetype i = 0; i < adiados.size(); ++i) {
        if (Consulta *destino = adiados.at(i).destino) {
            ComandoPipeline &k = comandos[i + (iniciar ? 1 : 0)];
            entregarAntecipada(*destino, k.resultado);
            k.resultado = nullptr;
        }
    }
    PGresult *r = ultimo ? comandos.last().resultado : nullptr;
    if (ultimo)
        comandos.last().resultado = nullptr;
    liberar();
    return r;
}

} // namespace

Consulta::Consulta(const QString &nome, const QString &sql, const QString &alias)
    : m_nome(nome), m_db(BancoDados(alias))
{
    traduzir(sql);
}

Consulta::Consulta(const QString &nome, const QString &sql, const QSqlDatabase &db) : m_nome(nome), m_db(db)
{
    traduzir(sql);
}

Consulta::~Consulta()
{
    descartarAntecipada();
    liberarResultado();
    if (m_nomePreparado.isEmpty())
        return;
    PGconn *c = conexaoLibpq(m_db);
    // A statement prepared on a connection that has gone (or that is in a failed transaction)
    // dies with its session.
    if (c && c == m_conexaoPreparada && PQstatus(c) == CONNECTION_OK &&
        PQtransactionStatus(c) != PQTRANS_INERROR) {
        PGresult *r = PQexec(c, "DEALLOCATE " + m_nomePreparado);
        PQclear(r);
    }
}

void Consulta::traduzir(const QString &sql)
{
    // ":name" becomes "$n" (the same name, the same n). Quoted texts, quoted names, comments
    // and "::" casts are left as they are.
    const QString &t = sql;
    QString saida;
    saida.reserve(t.size());
    const qsizetype n = t.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = t.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            qsizetype j = i + 1;
            while (j < n) {
                if (t.at(j) == c) {
                    if (j + 1 < n && t.at(j + 1) == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            j = qMin(j + 1, n);
            saida += t.mid(i, j - i);
            i = j;
        } else if (c == QLatin1Char('-') && i + 1 < n && t.at(i + 1) == QLatin1Char('-')) {
            qsizetype j = t.indexOf(QLatin1Char('\n'), i);
            if (j < 0)
                j = n;
            saida += t.mid(i, j - i);
            i = j;
        } else if (c == QLatin1Char('/') && i + 1 < n && t.at(i + 1) == QLatin1Char('*')) {
            qsizetype j = t.indexOf(QStringLiteral("*/"), i + 2);
            j = j < 0 ? n : j + 2;
            saida += t.mid(i, j - i);
            i = j;
        } else if (c == QLatin1Char(':') && i + 1 < n && t.at(i + 1) == QLatin1Char(':')) {
            saida += QStringLiteral("::");
            i += 2;
        } else if (c == QLatin1Char(':') && i + 1 < n && (t.at(i + 1).isLetterOrNumber() || t.at(i + 1) == QLatin1Char('_'))) {
            qsizetype j = i + 1;
            while (j < n && (t.at(j).isLetterOrNumber() || t.at(j) == QLatin1Char('_')))
                ++j;
            const QString nomeParametro = t.mid(i + 1, j - i - 1).toLower();
            qsizetype k = m_parametros.indexOf(nomeParametro);
            if (k < 0) {
                m_parametros << nomeParametro;
                k = m_parametros.size() - 1;
            }
            saida += QLatin1Char('$') + QString::number(k + 1);
            i = j;
        } else {
            saida += c;
            ++i;
        }
    }
    m_sql = saida.toUtf8();
    m_valores.resize(m_parametros.size());
}

void Consulta::liberarResultado()
{
    if (m_resultado)
        PQclear(m_resultado);
    m_resultado = nullptr;
    m_linha = -1;
    m_linhas = 0;
}

Consulta &Consulta::bind(const QString &parametro, const QVariant &valor)
{
    if (valor.typeId() == QMetaType::QString && valor.toString().contains(QChar(0)))
        throw ErroBanco(m_nome, QStringLiteral("O valor de \"%1\" contém um caractere nulo.").arg(parametro));
    const qsizetype k = m_parametros.indexOf(parametro.toLower());
    if (k < 0)
        throw ErroBanco(m_nome, QStringLiteral("Parâmetro \"%1\" não encontrado.").arg(parametro));
    m_valores[k] = valor;
    return *this;
}

// The statement's name on `c` when it runs prepared there ("" to send its text), preparing
// it when this run makes it worth it. `propria`: the session, not this object, keeps it.
QByteArray Consulta::nomeParaExecutar(PGconn *c, bool &propria)
{
    const int n = int(m_valores.size());
    auto preparar = [&]() -> QByteArray {
        const QByteArray nomePreparado = "kalda_" + QByteArray::number(++contadorPreparados);
        PGresult *p = PQprepare(c, nomePreparado.constData(), m_sql.constData(), n, nullptr);
        const bool ok = PQresultStatus(p) == PGRES_COMMAND_OK;
        const QString erro = ok ? QString() : erroResultado(c, p);
        PQclear(p);
        if (!ok)
            throw ErroBanco(m_nome, erro);
        return nomePreparado;
    };

    // On a session of the module's own, the session keeps the statement; elsewhere this object.
    propria = false;
    bool prepararNaSessao = false;
    QByteArray nomeSessao;
    {
        QMutexLocker l(&mutexSessoes);
        auto &sessoes = sessoesProprias();
        const auto it = sessoes.find(c);
        if (it != sessoes.end()) {
            propria = true;
            nomeSessao = it->nomes.value(m_sql);
            if (nomeSessao.isEmpty()) {
                if (it->execucoes.size() >= TEXTOS_CONTADOS)
                    it->execucoes.clear();
                prepararNaSessao = ++it->execucoes[m_sql] >= 2;
            }
        }
    }
    if (prepararNaSessao) {
        nomeSessao = preparar();
        QMutexLocker l(&mutexSessoes);
        const auto it = sessoesProprias().find(c);
        if (it != sessoesProprias().end()) {
            it->nomes.insert(m_sql, nomeSessao);
            it->execucoes.remove(m_sql);
        }
    }
    if (propria)
        return nomeSessao;
    if (c != m_conexaoPreparada)
        m_nomePreparado.clear();
    ++m_execucoes;
    // Run again: worth keeping prepared from now on.
    if (m_nomePreparado.isEmpty() && m_execucoes >= 2) {
        m_nomePreparado = preparar();
        m_conexaoPreparada = c;
    }
    return m_nomePreparado;
}

void Consulta::textosParametros(QList<QByteArray> &textos, std::vector<bool> &nulos) const
{
    // Values travel apart from the statement, as text the server converts to each
    // parameter's type.
    textos.resize(m_valores.size());
    nulos.assign(size_t(m_valores.size()), false);
    for (qsizetype i = 0; i < m_valores.size(); ++i) {
        bool nulo = false;
        textos[i] = textoParametro(m_valores.at(i), nulo);
        nulos[size_t(i)] = nulo;
    }
}

// Outside a transaction a statement kept for later would commit on its own.
static bool aceitaAdiado(const QSqlDatabase &db, PGconn *c)
{
    if (!c || !db.isOpen() || PQstatus(c) != CONNECTION_OK || PQpipelineStatus(c) != PQ_PIPELINE_OFF)
        return false;
    const PGTransactionStatusType t = PQtransactionStatus(c);
    return t == PQTRANS_INTRANS || t == PQTRANS_INERROR || iniciosPendentes().contains(c);
}

void *Consulta::paraDepois(bool leitura)
{
    PGconn *c = conexaoLibpq(m_db);
    if (!aceitaAdiado(m_db, c))
        return nullptr;
    ComandoAdiado a;
    a.nome = m_nome;
    bool propria = false;
    a.nomePreparado = nomeParaExecutar(c, propria);
    // This object's own prepared name dies with it, maybe before the queue goes out.
    if (!propria)
        a.nomePreparado.clear();
    a.sql = m_sql;
    textosParametros(a.textos, a.nulos);
    a.leitura = leitura;
    a.destino = leitura ? this : nullptr;
    comandosAdiados()[c].append(std::move(a));
    return c;
}

Consulta &Consulta::execAdiado()
{
    if (!aceitaAdiado(m_db, conexaoLibpq(m_db)))
        return exec();
    observar(m_nome);
    liberarResultado();
    paraDepois(false);
    return *this;
}

static void DescartarAdiados(const QSqlDatabase &db)
{
    PGconn *c = conexaoLibpq(db);
    comandosAdiados().remove(c);
    descartarAntecipadas(c);
}

// Before the commit: the deferred writes go out; reads ahead that nobody took are dropped.
static void ExecutarAdiados(const QSqlDatabase &db)
{
    PGconn *c = conexaoLibpq(db);
    descartarAntecipadas(c);
    const auto it = comandosAdiados().find(c);
    if (it == comandosAdiados().end())
        return;
    it->removeIf([](const ComandoAdiado &a) { return a.leitura; });
    if (it->isEmpty()) {
        comandosAdiados().erase(it);
        return;
    }
    executarComPendentes(c, nullptr);
}

Consulta &Consulta::exec()
{
    observar(m_nome);
    liberarResultado();
    PGconn *c = conexaoLibpq(m_db);
    if (!c || !m_db.isOpen())
        throw ErroBanco(m_nome, QStringLiteral("Conexão com o banco de dados não está aberta."));
    QList<QByteArray> textos;
    std::vector<bool> nulos;
    textosParametros(textos, nulos);
    // Rows read ahead with these very values (as sent): they are this run's.
    if (m_antecipada != Antecipada::Nao && m_conexaoAntecipada == c && m_textosAntecipados == textos &&
        m_nulosAntecipados == nulos) {
        if (m_antecipada == Antecipada::Pendente)
            executarComPendentes(c, nullptr);
        if (m_antecipada == Antecipada::Pronta) {
            pg_result *r = m_resultadoAntecipado;
            m_resultadoAntecipado = nullptr;
            descartarAntecipada();
            usarResultado(r);
            return *this;
        }
    }
    descartarAntecipada();
    const std::vector<const char *> ponteiros = ponteirosValores(textos, nulos);
    const int n = int(m_valores.size());
    bool propria = false;
    const QByteArray nomePreparado = nomeParaExecutar(c, propria);
    // The first statement of a transaction takes its BEGIN along, and deferred statements go
    // out ahead of it.
    const bool iniciar = iniciosPendentes().contains(c);
    const bool foraDeTransacao = !iniciar && PQtransactionStatus(c) == PQTRANS_IDLE;
    ComandoPipeline este{m_nome, &nomePreparado, &m_sql, n, ponteiros.data(), nullptr};
    PGresult *r = iniciar || comandosAdiados().contains(c) ? executarComPendentes(c, &este) : executarUm(c, este);
    ExecStatusType estado = PQresultStatus(r);
    if (propria && !nomePreparado.isEmpty() && estado != PGRES_TUPLES_OK && estado != PGRES_COMMAND_OK) {
        // A lost or outdated prepared statement is forgotten; outside a transaction nothing was
        // aborted, so it runs again as a new text.
        const QByteArray sqlstate = esquecerPreparadoPerdido(c, m_sql, r);
        if (!sqlstate.isEmpty() && foraDeTransacao) {
            PQclear(r);
            if (sqlstate == "0A000")
                PQclear(PQexec(c, "DEALLOCATE " + nomePreparado));
            r = PQexecParams(c, m_sql.constData(), n, nullptr, ponteiros.data(), nullptr, nullptr, 0);
            estado = PQresultStatus(r);
        }
    }
    if (estado != PGRES_TUPLES_OK && estado != PGRES_COMMAND_OK) {
        const QString erro = erroResultado(c, r);
        PQclear(r);
        throw ErroBanco(m_nome, erro);
    }
    usarResultado(r);
    return *this;
}

void Consulta::usarResultado(pg_result *r)
{
    m_resultado = r;
    m_linhas = PQntuples(r);
    m_colunas = QSqlRecord();
    const int colunas = PQnfields(r);
    for (int i = 0; i < colunas; ++i)
        m_colunas.append(QSqlField(QString::fromUtf8(PQfname(r, i)), tipoColuna(PQftype(r, i))));
}

Consulta &Consulta::antecipar()
{
    descartarAntecipada();
    void *c = paraDepois(true);
    if (!c)
        return *this; // exec() asks as usual
    m_antecipada = Antecipada::Pendente;
    textosParametros(m_textosAntecipados, m_nulosAntecipados);
    m_conexaoAntecipada = c;
    consultasAntecipadas()[c].append(this);
    return *this;
}

void Consulta::descartarAntecipada()
{
    if (m_antecipada == Antecipada::Nao)
        return;
    if (m_antecipada == Antecipada::Pendente) {
        // Still to go out: it goes, but nobody keeps its rows.
        const auto it = comandosAdiados().find(m_conexaoAntecipada);
        if (it != comandosAdiados().end()) {
            for (ComandoAdiado &a : *it) {
                if (a.destino == this)
                    a.destino = nullptr;
            }
        }
    }
    PQclear(m_resultadoAntecipado);
    m_resultadoAntecipado = nullptr;
    m_antecipada = Antecipada::Nao;
    m_textosAntecipados.clear();
    m_nulosAntecipados.clear();
    const auto it = consultasAntecipadas().find(m_conexaoAntecipada);
    if (it != consultasAntecipadas().end()) {
        it->removeAll(this);
        if (it->isEmpty())
            consultasAntecipadas().erase(it);
    }
    m_conexaoAntecipada = nullptr;
}

void entregarAntecipada(Consulta &q, pg_result *r)
{
    PQclear(q.m_resultadoAntecipado);
    q.m_resultadoAntecipado = r;
    q.m_antecipada = Consulta::Antecipada::Pronta;
}

void descartarAntecipadas(const void *conexao)
{
    const QList<Consulta *> antecipadas = consultasAntecipadas().take(conexao);
    for (Consulta *q : antecipadas)
        q->descartarAntecipada();
}

bool Consulta::next()
{
    if (!m_resultado || m_linha >= m_linhas)
        return false;
    ++m_linha;
    return m_linha < m_linhas;
}

QVariant Consulta::value(const QString &coluna) const
{
    const int i = m_colunas.indexOf(coluna);
    if (i < 0)
        throw ErroBanco(m_nome, QStringLiteral("Campo \"%1\" não encontrado.").arg(coluna));
    return value(i);
}

QVariant Consulta::value(int indice) const
{
    if (!m_resultado || m_linha < 0 || m_linha >= m_linhas || indice < 0 || indice >= m_colunas.count())
        return QVariant();
    return valorColuna(m_resultado, m_linha, indice, m_colunas.field(indice).metaType());
}

QSqlRecord Consulta::record() const
{
    QSqlRecord r = m_colunas;
    if (m_resultado && m_linha >= 0 && m_linha < m_linhas) {
        for (int i = 0; i < r.count(); ++i)
            r.setValue(i, valorColuna(m_resultado, m_linha, i, r.field(i).metaType()));
    }
    return r;
}

int Consulta::numRowsAffected() const
{
    return m_resultado ? QByteArray(PQcmdTuples(m_resultado)).toInt() : -1;
}

Transacao::Transacao(const QString &alias) : m_db(BancoDados(alias))
{
    iniciar();
}

Transacao::Transacao(const QSqlDatabase &db) : m_db(db)
{
    iniciar();
}

void Transacao::iniciar()
{
    PGconn *c = conexaoLibpq(m_db);
    if (reaproveitavel(m_db) && !iniciosPendentes().contains(c)) {
        iniciosPendentes().insert(c);
        m_conexao = c;
        m_aberta = true;
        return;
    }
    if (!m_db.transaction())
        throw ErroBanco(QStringLiteral("Transacao"), mensagemServidor(m_db.lastError()));
    m_aberta = true;
}

bool Transacao::inicioAindaPendente()
{
    return m_conexao && iniciosPendentes().remove(m_conexao);
}

Transacao::~Transacao()
{
    if (!m_aberta)
        return;
    DescartarAdiados(m_db);
    if (!inicioAindaPendente())
        m_db.rollback();
}

void Transacao::commit()
{
    observar(QStringLiteral("COMMIT"));
    // Whatever the answer, the transaction is over: a failed COMMIT rolled it back.
    m_aberta = false;
    try {
        ExecutarAdiados(m_db);
    } catch (...) {
        m_db.rollback();
        throw;
    }
    if (inicioAindaPendente())
        return; // nothing ran: nothing to commit
    if (!m_db.commit())
        throw ErroBanco(QStringLiteral("Transacao"), mensagemServidor(m_db.lastError()));
}

void Transacao::rollback()
{
    if (!m_aberta)
        return;
    m_aberta = false;
    DescartarAdiados(m_db);
    if (!inicioAindaPendente())
        m_db.rollback();
}

bool ExecutarIsolado(const std::function<void()> &passo, const QString &alias)
{
    if (!EmTransacao(alias)) {
        try {
            passo();
            return true;
        } catch (const std::exception &) {
            return false;
        }
    }
    // Set before the step's first statement, whatever that statement needs first (a statement
    // run again is prepared in a round trip of its own).
    Consulta(QStringLiteral("Q_PontoSalvamento"), QStringLiteral("SAVEPOINT passo_isolado"), alias).exec();
    const auto liberar = [&alias] {
        Consulta(QStringLiteral("Q_LiberaPontoSalvamento"), QStringLiteral("RELEASE SAVEPOINT passo_isolado"), alias)
            .execAdiado();
    };
    try {
        passo();
    } catch (const std::exception &) {
        const std::exception_ptr falha = std::current_exception();
        try {
            Consulta(QStringLiteral("Q_VoltaPontoSalvamento"), QStringLiteral("ROLLBACK TO SAVEPOINT passo_isolado"), alias)
                .exec();
        } catch (const std::exception &) {
            // The transaction is lost with the link: the step's failure says why.
            std::rethrow_exception(falha);
        }
        // Gone, so that a later step's failure goes back to its own savepoint, not this one.
        liberar();
        return false;
    }
    liberar();
    return true;
}
