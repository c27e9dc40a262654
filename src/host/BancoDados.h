#pragma once
// Database access for the whole module: alias resolution per thread, a query wrapper that
// turns every failure into an exception, the per-thread connection and a transaction guard.

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <stdexcept>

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
void AnexarConexaoPrincipal(const QSqlDatabase &db);
void DesanexarConexaoPrincipal();
bool ConexaoPrincipalAnexada();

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
// Threads that live for one short job (a label) ask for a Reaproveitavel connection: when the
// job ends, a healthy connection outside any transaction is kept open for the next job with
// the same parameters instead of being closed, since a new server process and its cold
// caches cost more than the job itself. A kept connection is checked with a round trip before
// it is handed out again; one the server dropped meanwhile is closed and replaced.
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

    QString m_alias;
    QString m_nomeConexao;
    QString m_chave; // parameters of a Reaproveitavel connection ("" for Propria)
};

// Closes the connections kept open between jobs (the module is leaving, or the session
// changed). Any thread; connections in use are not touched.
void FecharConexoesOciosas();
// How many connections are kept open between jobs now.
int ConexoesOciosas();

// A prepared statement bound by name. Every failure raises ErroBanco carrying `nome`.
class Consulta
{
public:
    Consulta(const QString &nome, const QString &sql, const QString &alias = ALIAS_BANCO);
    explicit Consulta(const QString &nome, const QString &sql, const QSqlDatabase &db);

    // `parametro` without the colon. A null QVariant binds SQL NULL.
    Consulta &bind(const QString &parametro, const QVariant &valor);
    Consulta &exec();
    bool next();
    QVariant value(const QString &coluna) const;
    QVariant value(int indice) const;
    QSqlRecord record() const;
    int numRowsAffected() const;
    QSqlQuery &query() { return m_query; }
    const QString &nome() const { return m_nome; }

private:
    void preparar(const QString &sql);
    QString m_nome;
    QSqlQuery m_query;
};

// One explicit transaction on the alias of the calling thread; rolled back unless committed.
class Transacao
{
public:
    explicit Transacao(const QString &alias = ALIAS_BANCO);
    ~Transacao();
    Transacao(const Transacao &) = delete;
    Transacao &operator=(const Transacao &) = delete;
    void commit();

private:
    QSqlDatabase m_db;
    bool m_aberta = false;
};
