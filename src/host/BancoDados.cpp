#include "BancoDados.h"

#include "Configuracao.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlError>
#include <QThread>
#include <QThreadStorage>
#include <QTimeZone>
#include <QHash>
#include <QCoreApplication>
#include <QSqlDriver>
#include <algorithm>
#include <libpq-fe.h>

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

} // namespace

void AnexarConexaoPrincipal(const QSqlDatabase &db)
{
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
};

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

// Open, healthy and with no transaction left behind: the next job may start on it.
bool reaproveitavel(const QSqlDatabase &db)
{
    PGconn *c = conexaoLibpq(db);
    return db.isOpen() && c && PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) == PQTRANS_IDLE;
}

// Closes a connection whose driver this thread owns and drops its name.
void fechar(QSqlDatabase &db, const QString &nome)
{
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
        bool viva = false;
        {
            QSqlQuery ping(c.db);
            viva = ping.exec(QStringLiteral("SELECT 1")) && ping.next();
        }
        if (!viva || !reaproveitavel(c.db)) {
            fechar(c.db, c.nome);
            continue;
        }
        m_nomeConexao = c.nome;
        conexoesDaThread.localData().insert(m_alias, m_nomeConexao);
        return true;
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
    if (!host.isEmpty())
        db.setHostName(host);
    if (!banco.isEmpty())
        db.setDatabaseName(banco);
    if (!usuario.isEmpty())
        db.setUserName(usuario);
    if (!porta.isEmpty())
        db.setPort(porta.toInt());
    // The password never travels in the parameters: libpq finds it (PGPASSFILE, PGPASSWORD).
    if (!db.open()) {
        const QString msg = mensagemServidor(db.lastError());
        fechar(db, m_nomeConexao);
        throw ErroBanco(QStringLiteral("ConexaoThread"), msg);
    }
    bool ok = false;
    double empresa = ParametroConexao(QStringLiteral("DEFAULT COMPANY")).trimmed().toDouble(&ok);
    if (!ok)
        empresa = 1;
    try {
        ConfigurarSessao(db, empresa);
    } catch (...) {
        fechar(db, m_nomeConexao);
        throw;
    }
    conexoesDaThread.localData().insert(m_alias, m_nomeConexao);
}

ConexaoThread::~ConexaoThread()
{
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
            r.ociosas.append({m_chave, m_nomeConexao, db});
            return;
        }
    }
    fechar(db, m_nomeConexao);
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

Consulta::Consulta(const QString &nome, const QString &sql, const QString &alias)
    : m_nome(nome), m_query(BancoDados(alias))
{
    preparar(sql);
}

Consulta::Consulta(const QString &nome, const QString &sql, const QSqlDatabase &db)
    : m_nome(nome), m_query(db)
{
    preparar(sql);
}

void Consulta::preparar(const QString &sql)
{
    m_query.setForwardOnly(true);
    if (!m_query.prepare(sql))
        throw ErroBanco(m_nome, mensagemServidor(m_query.lastError()));
}

Consulta &Consulta::bind(const QString &parametro, const QVariant &valor)
{
    m_query.bindValue(QLatin1Char(':') + parametro, valor);
    return *this;
}

Consulta &Consulta::exec()
{
    if (!m_query.exec())
        throw ErroBanco(m_nome, mensagemServidor(m_query.lastError()));
    return *this;
}

bool Consulta::next()
{
    return m_query.next();
}

QVariant Consulta::value(const QString &coluna) const
{
    const int i = m_query.record().indexOf(coluna);
    if (i < 0)
        throw ErroBanco(m_nome, QStringLiteral("Campo \"%1\" não encontrado.").arg(coluna));
    return m_query.value(i);
}

QVariant Consulta::value(int indice) const
{
    return m_query.value(indice);
}

QSqlRecord Consulta::record() const
{
    return m_query.record();
}

int Consulta::numRowsAffected() const
{
    return m_query.numRowsAffected();
}

Transacao::Transacao(const QString &alias) : m_db(BancoDados(alias))
{
    if (!m_db.transaction())
        throw ErroBanco(QStringLiteral("Transacao"), mensagemServidor(m_db.lastError()));
    m_aberta = true;
}

Transacao::~Transacao()
{
    if (m_aberta)
        m_db.rollback();
}

void Transacao::commit()
{
    if (!m_db.commit())
        throw ErroBanco(QStringLiteral("Transacao"), mensagemServidor(m_db.lastError()));
    m_aberta = false;
}
