#pragma once
// Database access for the whole module: alias resolution per thread, a query wrapper that
// turns every failure into an exception, the per-thread connection and a transaction guard.

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <stdexcept>
#include <vector>

class QThread;

// A failed statement: which one (its constant's name) and what the server said.
class ErroBanco : public std::runtime_error
{
public:
    ErroBanco(const QString &consulta, const QString &mensagem);
    const QString &consulta() const { return m_consulta; }
    const QString &mensagem() const { return m_mensagem; }

private:
    QString m_consulta;
    QString m_mensagem;
};

// Any other unexpected failure with a Portuguese message (std::exception::what() is UTF-8).
class Erro : public std::runtime_error
{
public:
    explicit Erro(const QString &mensagem);
    QString mensagem() const { return QString::fromUtf8(what()); }
};

// Text of any exception, for logs and dialogs.
QString TextoExcecao(const std::exception &e);

inline const QString ALIAS_BANCO = QStringLiteral("Data_Base");

// The connection behind an alias ("Data_Base", any case) for the calling thread: the host's
// session in the thread that attached it, the thread's own ConexaoThread elsewhere.
// Throws ErroBanco when the calling thread has none.
QSqlDatabase BancoDados(const QString &alias = ALIAS_BANCO);

// Attach / detach the host's session (DBSync). The attaching thread becomes the interface thread.
// Over TCP the session gets the module's keepalives (see ConexaoThread).
void AnexarConexaoPrincipal(const QSqlDatabase &db);
void DesanexarConexaoPrincipal();
bool ConexaoPrincipalAnexada();
// Interface thread: the host's session, when its server ended it (restart, failover, idle
// timeout), opened again with the host's own parameters and set up as every session of the
// module (company: the parameter "DEFAULT COMPANY", 1 when missing). True when it is usable
// now; false while the server cannot be reached (the caller tries again later).
bool ReabrirConexaoPrincipal();

// Connection parameters received from the host ("NAME=value" lines, no password ever).
void DefinirParametrosConexao(const QStringList &linhas);
QStringList ParametrosConexao();
QString ParametroConexao(const QString &nome);

// Session set-up every connection of the module runs: time zone of this process, ERP role
// (a setting; none when empty), ERP date and number settings, and the company.
void ConfigurarSessao(QSqlDatabase &db, double empresa);

// Opens, for the calling thread, its own connection from the parameters DBSync received,
// configured like the host's session. Registered under the alias for this thread only;
// closed and removed when the object is destroyed (in the same thread).
//
// Over TCP it has keepalives, so that a server or link that vanished without a word is noticed
// while the session idles, and a limit for connecting; on every link a statement waiting for
// a lock another session holds fails after Banco/TempoEsperaBloqueio ms (0: waits forever)
// instead of freezing the line. Another thread can cancel the statement it runs
// (CancelarComandoDaThread).
//
// Threads that live for one short job (a label) ask for a Reaproveitavel connection: when the
// job ends, a healthy connection outside any transaction is kept open for the next job with
// the same parameters instead of being closed, since a new server process and its cold
// caches cost more than the job itself. A kept connection is checked before it is handed out
// again (with a round trip when it waited more than a few seconds or its server said
// something meanwhile); one the server dropped is closed and replaced.
class ConexaoThread
{
public:
    enum Uso { Propria, Reaproveitavel };
    explicit ConexaoThread(const QString &alias = ALIAS_BANCO, Uso uso = Propria);
    ~ConexaoThread();
    ConexaoThread(const ConexaoThread &) = delete;
    ConexaoThread &operator=(const ConexaoThread &) = delete;
    QSqlDatabase banco() const;

private:
    bool retomarOciosa();
    void abrirNova();
    void registrarCancelamento();
    void esquecerCancelamento();

    QString m_alias;
    QString m_nomeConexao;
    QString m_chave; // parameters of a Reaproveitavel connection ("" for Propria)
    struct pg_cancel *m_cancelamento = nullptr; // while registered for CancelarComandoDaThread
};

// Cancels what the connections of `thread` (ConexaoThread) are running now: a stop that must
// not wait for a lock or a long statement. The statement fails with its own error in that
// thread; a connection running nothing is not affected. Any thread; it opens a short link to
// the server, so it is asked only when a stop really needs it.
void CancelarComandoDaThread(const QThread *thread);
// The same for every thread's connections (the module is going away).
void CancelarTodosOsComandos();
// True when `mensagem` tells that a statement gave up waiting for a row or table another session
// keeps locked (Banco/TempoEsperaBloqueio).
bool EsperaDeBloqueioEsgotada(const QString &mensagem);

// True when `db` can run a statement now. A session that ran nothing for less than a few
// seconds (`ociosaMs`) and heard nothing from its server meanwhile is taken as it is; any other
// is asked with a round trip. An idle session hears nothing from its server unless the server
// is ending it, and libpq reports a session whose server restarted (or failed over, or ended
// it for idling) as open until it is used.
bool ConexaoViva(const QSqlDatabase &db, qint64 ociosaMs);

// True when the connection behind `db` is gone (the server ended it, restarted or cannot be
// reached): its statements fail because of the link, not because of what they asked.
bool ConexaoInterrompida(const QSqlDatabase &db);
// True when `e` says the database could not be reached or the link broke mid-statement, on
// the calling thread's connection for `alias` (or when the thread has none at all).
bool FalhaDeConexao(const std::exception &e, const QString &alias = ALIAS_BANCO);

// Closes the connections kept open between jobs (the module is leaving, or the session
// changed). Any thread; connections in use are not touched.
void FecharConexoesOciosas();
// How many connections are kept open between jobs now.
int ConexoesOciosas();

// Seam for fault tests: when set, called on the calling thread just before every statement a
// Consulta runs and before every commit of a Transacao ("COMMIT"), with the statement's name.
// It may raise to make that statement fail. Set it only while no other thread runs statements.
using ObservadorComandos = std::function<void(const QString &nome)>;
void setObservadorComandos(ObservadorComandos observador);

// A statement bound by name (":name"), run on the connection of an alias through libpq with
// its values as real parameters: they never become part of the statement's text. A statement
// run once travels in one round trip; from its second run on it stays prepared on the server:
// on a connection the module opened (ConexaoThread), for as long as that connection lives,
// whichever object runs the same text; elsewhere until the object goes. Rows come back with the types Qt's PostgreSQL driver gives (numeric
// as double, int8 as qlonglong/qulonglong, date, time, timestamp, bytea). Every failure
// raises ErroBanco carrying `nome`.
class Consulta
{
public:
    Consulta(const QString &nome, const QString &sql, const QString &alias = ALIAS_BANCO);
    explicit Consulta(const QString &nome, const QString &sql, const QSqlDatabase &db);
    ~Consulta();
    Consulta(const Consulta &) = delete;
    Consulta &operator=(const Consulta &) = delete;

    // `parametro` without the colon. A null QVariant binds SQL NULL. A text holding a NUL
    // character raises: the server's text types cannot hold it, and a cut value must never
    // be stored as if it were whole.
    Consulta &bind(const QString &parametro, const QVariant &valor);
    Consulta &exec();
    // Inside a transaction of its connection: the statement goes out with that connection's
    // next statement (or the commit), in the same round trip, for a statement whose answer
    // is not needed (its rows and count are not kept). Its failure raises there, carrying
    // this statement's name. Outside a transaction it runs at once, as exec().
    Consulta &execAdiado();
    // Inside a transaction: the statement, with its values as bound now, goes out with the
    // connection's next statement (in the same round trip) and its rows are kept for this
    // object's next exec(), which takes them without asking again when its values are still
    // the same (otherwise it asks as usual). For a read that the transaction's own writes do
    // not change before it is used. Kept rows go with the end of the transaction; a failure
    // raises with the statement that carried it, under this statement's name. Outside a
    // transaction it does nothing.
    Consulta &antecipar();
    bool next();
    QVariant value(const QString &coluna) const;
    QVariant value(int indice) const;
    // The columns of the last result, with the current row's values (empty values before the
    // first row and after the last).
    QSqlRecord record() const;
    int numRowsAffected() const;
    const QString &nome() const { return m_nome; }

private:
    friend void entregarAntecipada(Consulta &q, struct pg_result *r);
    friend void descartarAntecipadas(const void *conexao);
    void descartarAntecipada();
    void usarResultado(struct pg_result *r);
    // Queues the statement for the connection's next round trip (inside a transaction only);
    // the connection, or null when it runs as usual.
    void *paraDepois(bool leitura);
    void traduzir(const QString &sql);
    QByteArray nomeParaExecutar(struct pg_conn *c, bool &propria);
    void textosParametros(QList<QByteArray> &textos, std::vector<bool> &nulos) const;
    void liberarResultado();
    QString m_nome;
    QSqlDatabase m_db;
    QByteArray m_sql;              // with $n placeholders
    QStringList m_parametros;      // name of each $n (lower case)
    QList<QVariant> m_valores;     // bound value of each $n
    QByteArray m_nomePreparado;    // server-side name once prepared
    void *m_conexaoPreparada = nullptr; // the PGconn it was prepared on
    int m_execucoes = 0;
    struct pg_result *m_resultado = nullptr;
    int m_linha = -1;
    int m_linhas = 0;
    QSqlRecord m_colunas;
    enum class Antecipada { Nao, Pendente, Pronta };
    Antecipada m_antecipada = Antecipada::Nao;
    QList<QByteArray> m_textosAntecipados; // values it went out with, as sent
    std::vector<bool> m_nulosAntecipados;
    const void *m_conexaoAntecipada = nullptr;
    struct pg_result *m_resultadoAntecipado = nullptr;
};

// True when the calling thread's connection for `alias` is inside a transaction (its own
// commit decides what the next statement writes).
bool EmTransacao(const QString &alias = ALIAS_BANCO);

// Runs `passo`, statements of the calling thread on `alias` whose failure the caller answers
// with a default (a lookup that may fail without failing the rest). Returns false when the
// step failed: inside a transaction, the transaction is then back where it was before the step
// and goes on. The step runs under a savepoint set before its first statement (which also sends
// what the transaction still owed the server: a failure there is not the step's and is raised),
// released with the transaction's next statement. When going back to the savepoint fails too
// (the link is gone), the step's failure is raised. Statements the step defers (execAdiado)
// go out after it, outside that protection. Outside a transaction the step just runs.
bool ExecutarIsolado(const std::function<void()> &passo, const QString &alias = ALIAS_BANCO);

// One explicit transaction on the alias of the calling thread; rolled back unless committed.
// Its BEGIN travels with its first statement, in the same round trip; a transaction that ran
// no statement sends nothing.
class Transacao
{
public:
    explicit Transacao(const QString &alias = ALIAS_BANCO);
    explicit Transacao(const QSqlDatabase &db);
    ~Transacao();
    Transacao(const Transacao &) = delete;
    Transacao &operator=(const Transacao &) = delete;
    void commit();
    // Ends it now without keeping anything (the destructor then does nothing).
    void rollback();

private:
    void iniciar();
    bool inicioAindaPendente();
    QSqlDatabase m_db;
    bool m_aberta = false;
    const void *m_conexao = nullptr; // the PGconn whose BEGIN waits for the first statement
};
