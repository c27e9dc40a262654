// The module's sessions: errors, the host's session, the parameters DBSync gave, the alias
// of each thread's session, the set-up every session runs and the thread's own session.
#include "BancoDados.h"
#include "BancoDadosInterno.h"

#include "Configuracao.h"
#include "EnderecoBanco.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDriver>
#include <QAtomicInteger>
#include <QThread>
#include <QThreadStorage>
#include <QTimeZone>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

bool FalhaDeConexao(const std::exception &e)
{
    return dynamic_cast<const ErroConexao *>(&e) != nullptr;
}

namespace {

struct Principal
{
    QMutex mutex;
    QSqlDatabase db;
    std::shared_ptr<Conexao> conexao; // wraps db's session
    QThread *thread = nullptr;
    QStringList parametros;
};

Principal &principal()
{
    static Principal p;
    return p;
}

// alias (lower case) -> the thread's session registered under it
QThreadStorage<QHash<QString, Conexao *>> conexoesDaThread;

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

// The parameters of a session the module opens itself, as libpq's keywords and values.
QList<QPair<QByteArray, QByteArray>> opcoesConexao(const QString &servidores, const QString &portas)
{
    QList<QPair<QByteArray, QByteArray>> o;
    auto definir = [&o](const char *chave, const QString &valor) {
        if (!valor.isEmpty())
            o.append({QByteArray(chave), valor.toUtf8()});
    };
    // The whole list of servers every time: a reconnect finds whichever is the primary now.
    definir("host", servidores);
    definir("port", portas);
    definir("dbname", ParametroConexao(QStringLiteral("DATABASE NAME")));
    // The password never travels in the parameters: libpq finds it (PGPASSFILE, PGPASSWORD).
    definir("user", ParametroConexao(QStringLiteral("USER NAME")));
    definir("connect_timeout", QString::number(CONECTAR_LIMITE_S));
    // Every session of the station writes: of a primary and its standbys, only the server that
    // takes writes may accept it (a standby in recovery is passed over, the next host tried).
    definir("target_session_attrs", QStringLiteral("read-write"));
    definir("keepalives", QStringLiteral("1"));
    definir("keepalives_idle", QString::number(KEEPALIVE_OCIOSO_S));
    definir("keepalives_interval", QString::number(KEEPALIVE_INTERVALO_S));
    definir("keepalives_count", QString::number(KEEPALIVE_TENTATIVAS));
    definir("tcp_user_timeout", QString::number(TCP_SEM_RESPOSTA_MS));
    definir("client_encoding", QStringLiteral("UTF8"));
    // Dates as the type conversion reads them, bytea as every session of the host has it.
    QString opcoes = QStringLiteral("-c DateStyle=ISO -c bytea_output=escape");
    const int espera = Configuracao(QStringLiteral("Banco/TempoEsperaBloqueio"), 5000).toInt();
    if (espera > 0)
        opcoes += QStringLiteral(" -c lock_timeout=%1").arg(espera);
    definir("options", opcoes);
    return o;
}

// The parameters a kept session of a job must have been opened with to serve the next one.
QString chaveReserva(const QString &alias)
{
    return alias + QLatin1Char('\n') + ParametrosConexao().join(QLatin1Char('\n')) + QLatin1Char('\n') +
           Configuracao(QStringLiteral("Banco/Papel"), QStringLiteral("KALDA_USER")).toString().trimmed() +
           QLatin1Char('\n') + QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

ObservadorComandos &observadorComandos()
{
    static ObservadorComandos o;
    return o;
}
QAtomicInteger<int> observadorAtivo;

} // namespace

void banco_interno::observar(const QString &nome)
{
    if (observadorAtivo.loadRelaxed())
        observadorComandos()(nome);
}

void setObservadorComandos(ObservadorComandos observador)
{
    observadorAtivo.storeRelease(0);
    observadorComandos() = std::move(observador);
    observadorAtivo.storeRelease(observadorComandos() ? 1 : 0);
}

void AnexarConexaoPrincipal(const QSqlDatabase &db)
{
    std::shared_ptr<Conexao> conexao = Conexao::emprestar(db);
    ativarKeepalive(conexao->pg());
    auto &p = principal();
    QMutexLocker l(&p.mutex);
    p.db = db;
    p.conexao = std::move(conexao);
    p.thread = QThread::currentThread();
}

void DesanexarConexaoPrincipal()
{
    auto &p = principal();
    QMutexLocker l(&p.mutex);
    if (p.conexao)
        p.conexao->fechar(); // statement objects still holding it fail from now on
    p.conexao.reset();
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
    // Sessions kept for the old session's jobs must not serve the new one's.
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

Conexao &BancoDados(const QString &alias)
{
    const QString chave = chaveAlias(alias);
    if (conexoesDaThread.hasLocalData()) {
        const auto &mapa = conexoesDaThread.localData();
        const auto it = mapa.constFind(chave);
        if (it != mapa.constEnd())
            return *it.value();
    }
    {
        auto &p = principal();
        QMutexLocker l(&p.mutex);
        if (chave == chaveAlias(ALIAS_BANCO) && p.conexao && p.thread == QThread::currentThread())
            return *p.conexao;
    }
    throw ErroConexao(QString(), QStringLiteral("Conexão \"%1\" não disponível nesta thread.").arg(alias));
}

void ConfigurarSessao(Conexao &db, double empresa)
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

void ConfigurarSessao(QSqlDatabase &db, double empresa)
{
    const std::shared_ptr<Conexao> conexao = Conexao::emprestar(db);
    ConfigurarSessao(*conexao, empresa);
}

ConexaoThread::ConexaoThread(const QString &alias, Uso uso) : m_alias(chaveAlias(alias))
{
    if (uso == Reaproveitavel) {
        m_chave = chaveReserva(m_alias);
        m_conexao = RetomarConexaoOciosa(m_chave);
    }
    if (!m_conexao)
        abrirNova();
    conexoesDaThread.localData().insert(m_alias, m_conexao.get());
    registrarCancelamento();
}

void ConexaoThread::abrirNova()
{
    const QString servidores = ParametroConexao(QStringLiteral("SERVER NAME"));
    const QString portas = PortasLibpq(ParametroConexao(QStringLiteral("PORT")));
    m_conexao = Conexao::abrir(opcoesConexao(servidores, portas), servidores, portas);
    try {
        ConfigurarSessao(*m_conexao, empresaDosParametros());
    } catch (const std::exception &e) {
        // A session the server ended while it was being set up (a restart, idle sessions
        // ended) is a server not reachable yet, as a refused connection is: tried again.
        const bool perdida = m_conexao->interrompida();
        const QString msg = TextoExcecao(e);
        m_conexao->fechar();
        m_conexao.reset();
        if (perdida)
            throw ErroConexao(QStringLiteral("ConexaoThread"), msg);
        throw;
    }
}

ConexaoThread::~ConexaoThread()
{
    esquecerCancelamento();
    if (conexoesDaThread.hasLocalData())
        conexoesDaThread.localData().remove(m_alias);
    // Kept only while its parameters are still the session's.
    if (!m_chave.isEmpty() && m_chave == chaveReserva(m_alias))
        GuardarConexaoOciosa(m_chave, std::move(m_conexao));
    else
        m_conexao->fechar();
}

bool EsperaDeBloqueioEsgotada(const QString &mensagem)
{
    return mensagem.contains(banco_interno::TEXTO_ESPERA_BLOQUEIO);
}

bool ReabrirConexaoPrincipal()
{
    QSqlDatabase db;
    std::shared_ptr<Conexao> conexao;
    {
        auto &p = principal();
        QMutexLocker l(&p.mutex);
        if (!p.db.isValid() || p.thread != QThread::currentThread())
            return false;
        db = p.db;
        conexao = p.conexao;
    }
    if (!conexao->interrompida())
        return true;
    // The host's session is the host's Qt connection: opened again as the host opened it.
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
    const bool aberta = db.open();
    conexao->reaberta();
    if (!aberta)
        return false;
    ativarKeepalive(conexao->pg());
    try {
        ConfigurarSessao(*conexao, empresaDosParametros());
    } catch (const std::exception &e) {
        qWarning("Sessão principal reaberta sem a sua configuração: %s", e.what());
        db.close();
        return false;
    }
    return true;
}
