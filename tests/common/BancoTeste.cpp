#include "BancoTeste.h"

#include "BancoDados.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <libpq-fe.h>
#include <stdexcept>

namespace {

QString lerSocket()
{
    QFile f(QStringLiteral(PA_PGTEST_DIR "/host"));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("test database server not running (pg_start fixture)");
    return QString::fromUtf8(f.readAll()).trimmed();
}

// The name is registered before the connection opens and stays so if opening throws. Callers let
// go of the returned handle before they remove the name.
QSqlDatabase abrir(const QString &servidor, const QString &conexao, const QString &banco)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), conexao);
    db.setHostName(servidor);
    db.setUserName(QStringLiteral("postgres"));
    db.setDatabaseName(banco);
    if (!db.open())
        throw std::runtime_error(("cannot open " + banco + ": " + db.lastError().text()).toStdString());
    return db;
}

// Keys in binds carry no colon; it is added here. With saida the executed query is moved out, so
// the caller can read its rows.
void executar(QSqlDatabase &db, const QString &sql, const QVariantMap &binds, QSqlQuery *saida = nullptr)
{
    QSqlQuery q(db);
    bool ok;
    if (binds.isEmpty()) {
        // unprepared: DDL and utility statements cannot be prepared
        ok = q.exec(sql);
    } else {
        if (!q.prepare(sql))
            throw std::runtime_error(("prepare: " + q.lastError().text() + "\n" + sql).toStdString());
        for (auto it = binds.cbegin(); it != binds.cend(); ++it)
            q.bindValue(QLatin1Char(':') + it.key(), it.value());
        ok = q.exec();
    }
    if (!ok)
        throw std::runtime_error(("exec: " + q.lastError().text() + "\n" + sql).toStdString());
    if (saida)
        *saida = std::move(q);
}

} // namespace

QString BancoTeste::socket()
{
    // Read once per process. If lerSocket() throws, the static stays uninitialised and the next
    // call tries again.
    static const QString s = lerSocket();
    return s;
}

BancoTeste::BancoTeste(const QString &modelo, const QString &servidor)
    : m_servidor(servidor.isEmpty() ? socket() : servidor)
{
    static QAtomicInteger<int> contador;
    const int n = ++contador;
    // The process id keeps test programs running side by side apart, and the counter separates
    // databases within one: process 1234 gets t_1234_1, then t_1234_2.
    m_nome = QStringLiteral("t_%1_%2").arg(QCoreApplication::applicationPid()).arg(n);
    {
        const QString admin = QStringLiteral("admin_%1").arg(m_nome);
        {
            QSqlDatabase a = abrir(m_servidor, admin, QStringLiteral("postgres"));
            // Runs from the postgres database, since PostgreSQL refuses to copy a template that
            // has other sessions. Names cannot be bound as parameters, so they are pasted in.
            executar(a, QStringLiteral("CREATE DATABASE %1 TEMPLATE %2 STRATEGY FILE_COPY").arg(m_nome, modelo), {});
            a.close();
        }
        // The inner block has already destroyed the handle; Qt complains when a connection is
        // removed while a handle to it is alive.
        QSqlDatabase::removeDatabase(admin);
    }
    m_conexao = QStringLiteral("host_%1").arg(m_nome);
    m_host = abrir(m_servidor, m_conexao, m_nome);
    ConfigurarSessao(m_host, 1);
    // Each database gets its own station journal: a box one test left pending must never
    // become a row in another test's database.
    m_pastaDiario = QDir(QDir::tempPath()).filePath(QStringLiteral("diario-%1").arg(m_nome));
    // Process ids are reused, so a folder left by an earlier run may carry the same name.
    QDir(m_pastaDiario).removeRecursively();
    qputenv("KALDA_DIARIO_PASTA", m_pastaDiario.toUtf8());
}

BancoTeste::~BancoTeste()
{
    // Connections label jobs kept open on this database go with it.
    FecharConexoesOciosas();
    QDir(m_pastaDiario).removeRecursively();
    if (ConexaoPrincipalAnexada())
        DesanexarConexaoPrincipal();
    m_host.close();
    // m_host is itself a handle to the connection, so it is emptied before the name is removed.
    m_host = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_conexao);
    const QString admin = QStringLiteral("drop_%1").arg(m_nome);
    // An exception leaving a destructor would end the program, so a failed drop just leaves the
    // database behind.
    try {
        QSqlDatabase a = abrir(m_servidor, admin, QStringLiteral("postgres"));
        // FORCE ends sessions still connected to the database, which would otherwise make the drop
        // fail.
        executar(a, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_nome), {});
        a.close();
    } catch (...) {
    }
    QSqlDatabase::removeDatabase(admin);
}

// anexar() replaces the company by position, so DEFAULT COMPANY must stay the fourth entry.
QStringList BancoTeste::parametrosHost() const
{
    return {QStringLiteral("SERVER NAME=") + m_servidor, QStringLiteral("DATABASE NAME=") + m_nome,
            QStringLiteral("USER NAME=postgres"), QStringLiteral("DEFAULT COMPANY=1"),
            QStringLiteral("LANGUAGE=1")};
}

// Without a libpq session the result is registered but not open. A failed open() is not reported
// either, so the caller checks the handle.
QSqlDatabase AbrirComoQt(Conexao &conexao, const QString &nomeConexao)
{
    PGconn *c = conexao.pg();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), nomeConexao);
    if (!c)
        return db;
    // the server that answered (of a list, the one the session is on)
    db.setHostName(QString::fromUtf8(PQhost(c)));
    db.setPort(QByteArray(PQport(c)).toInt());
    db.setDatabaseName(QString::fromUtf8(PQdb(c)));
    db.setUserName(QString::fromUtf8(PQuser(c)));
    db.open();
    return db;
}

int ProcessoDaSessao(Conexao &conexao)
{
    return conexao.pg() ? PQbackendPID(conexao.pg()) : 0;
}

QString ExecutarNaSessao(Conexao &conexao, const QString &sql)
{
    // libpq accepts a null result here: its status reads as a fatal error and PQclear ignores it,
    // so a lost connection also ends up as an error text.
    PGresult *r = PQexec(conexao.pg(), sql.toUtf8().constData());
    const ExecStatusType e = PQresultStatus(r);
    const QString erro = e == PGRES_COMMAND_OK || e == PGRES_TUPLES_OK
                             ? QString()
                             : QString::fromUtf8(PQerrorMessage(conexao.pg())).trimmed();
    PQclear(r);
    return erro;
}

void BancoTeste::anexar(int empresa)
{
    AnexarConexaoPrincipal(m_host);
    QStringList p = parametrosHost();
    p.replace(3, QStringLiteral("DEFAULT COMPANY=%1").arg(empresa));
    DefinirParametrosConexao(p);
    // The constructor set the session up for company 1; this moves the session itself to empresa,
    // to match the parameters.
    exec(QStringLiteral("SELECT kalda.pkg_kalda_set_empresa(:e::numeric)"), {{QStringLiteral("e"), empresa}});
}

void BancoTeste::gravarParametrosHost(const QStringList &extras)
{
    QStringList linhas = parametrosHost();
    // LANGUAGE is written only when extras brings it.
    linhas.removeIf([](const QString &l) { return l.startsWith(QLatin1String("LANGUAGE=")); });
    linhas += extras;
    int n = 0;
    for (const QString &l : linhas) {
        const int igual = l.indexOf(QLatin1Char('='));
        // Splits at the first "=", so a value may contain more of them. "DEFAULT COMPANY=1", the
        // fourth line, becomes *BDE*DEFAULT COMPANY with c_value 1 and n_value 4.
        exec(QStringLiteral("INSERT INTO kalda.kalda_session (name, c_value, n_value) VALUES (:n, :v, :i)"),
             {{QStringLiteral("n"), QStringLiteral("*BDE*") + l.left(igual)},
              {QStringLiteral("v"), l.mid(igual + 1)},
              {QStringLiteral("i"), ++n}});
    }
}

void BancoTeste::exec(const QString &sql, const QVariantMap &binds)
{
    executar(m_host, sql, binds);
}

// First column of the first row, or an invalid QVariant when there is no row; contar() turns that,
// and NULL, into 0.
QVariant BancoTeste::valor(const QString &sql, const QVariantMap &binds)
{
    QSqlQuery q(m_host);
    executar(m_host, sql, binds, &q);
    return q.next() ? q.value(0) : QVariant();
}

int BancoTeste::contar(const QString &sql, const QVariantMap &binds)
{
    return valor(sql, binds).toInt();
}

DialogosGravados::DialogosGravados()
{
    setDialogos(this);
}

DialogosGravados::~DialogosGravados()
{
    setDialogos(nullptr);
}

int DialogosGravados::exibir(const PedidoDialogo &pedido)
{
    {
        // The lock covers the recording alone, so resposta may call pedidos() or limpar() without
        // blocking on the same mutex.
        QMutexLocker l(&m_mutex);
        m_pedidos << pedido;
    }
    if (resposta)
        return resposta(pedido);
    return pedido.padrao != QMessageBox::NoButton ? int(pedido.padrao) : int(QMessageBox::Ok);
}

QList<PedidoDialogo> DialogosGravados::pedidos() const
{
    QMutexLocker l(&m_mutex);
    return m_pedidos;
}

void DialogosGravados::limpar()
{
    QMutexLocker l(&m_mutex);
    m_pedidos.clear();
}

RelogioTeste::RelogioTeste() : m_agora(QDateTime::currentDateTime())
{
    setRelogio(this);
}

RelogioTeste::~RelogioTeste()
{
    setRelogio(nullptr);
}

QDateTime RelogioTeste::agora() const
{
    // While fonte is set, m_agora is not consulted, so definir() and avancar() do not change what
    // agora() returns.
    if (fonte)
        return fonte();
    QMutexLocker l(&m_mutex);
    return m_agora;
}

qint64 RelogioTeste::milissegundos() const
{
    QMutexLocker l(&m_mutex);
    // Elapsed time is kept apart from the date: definir() moves the date without touching it,
    // avancar() moves both.
    return m_ms;
}

void RelogioTeste::dormir(int ms)
{
    // No real waiting: dormir(500) puts both clocks 500 ms ahead at once, and the yield gives
    // other threads a chance to run when a loop sleeps repeatedly.
    avancar(ms);
    QThread::yieldCurrentThread();
}

void RelogioTeste::definir(const QDateTime &agora)
{
    QMutexLocker l(&m_mutex);
    m_agora = agora;
}

void RelogioTeste::avancar(qint64 ms)
{
    QMutexLocker l(&m_mutex);
    m_agora = m_agora.addMSecs(ms);
    m_ms += ms;
}
