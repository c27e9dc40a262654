#include "BancoDados.h"
#include "BancoDadosInterno.h"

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

using namespace banco_interno;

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

namespace banco_interno {

QString mensagemServidor(const QSqlError &e)
{
    QString t = e.databaseText().trimmed();
    if (t.isEmpty())
        t = e.text().trimmed();
    return t;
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

bool reaproveitavel(const QSqlDatabase &db)
{
    PGconn *c = conexaoLibpq(db);
    return db.isOpen() && c && PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) == PQTRANS_IDLE;
}

} // namespace banco_interno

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
