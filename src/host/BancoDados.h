#pragma once
// Database access for the whole module, over libpq. The pieces, each in its own file:
//   Conexao            one server session and everything that belongs to it (Conexao.h)
//   Consulta, Lote     statements, and statements sent together in one round trip
//   Transacao          a transaction guard, rolled back unless committed (Transacao.h)
//   ConexaoThread      a thread's own session, registered under an alias for that thread
//   ConexoesOciosas    sessions of ended label jobs kept for the next job
//   the host's session (AnexarConexaoPrincipal), the session set-up every session runs, the
//   errors, and the cancelling of a thread's statement from another thread.
// A statement finds its session by alias ("Data_Base") on the calling thread: the host's
// session in the thread that attached it, the thread's own ConexaoThread elsewhere.

#include "Conexao.h"
#include "ConexoesOciosas.h"
#include "Consulta.h"
#include "Lote.h"
#include "Transacao.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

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

// The database could not be reached, or the link broke under the statement: it failed because
// of the link, not because of what it asked. A session that cannot be opened is named
// "ConexaoThread".
class ErroConexao : public ErroBanco
{
public:
    using ErroBanco::ErroBanco;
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

// True when `e` says the database could not be reached or the link broke mid-statement.
bool FalhaDeConexao(const std::exception &e);

// The session behind an alias ("Data_Base", any case) for the calling thread. Raises
// ErroConexao when the calling thread has none.
Conexao &BancoDados(const QString &alias = ALIAS_BANCO);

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

// Session set-up every session of the module runs: time zone of this process, ERP role
// (a setting; none when empty), ERP date and number settings, and the company.
void ConfigurarSessao(Conexao &conexao, double empresa);
// The same on a session the caller opened with Qt (the host's).
void ConfigurarSessao(QSqlDatabase &db, double empresa);

// Opens, for the calling thread, its own session from the parameters DBSync received,
// configured like the host's session. Registered under the alias for this thread only;
// closed and removed when the object is destroyed (in the same thread).
//
// Over TCP it has keepalives, so that a server or link that vanished without a word is noticed
// while the session idles, and a limit for connecting; on every link a statement waiting for
// a lock another session holds fails after Banco/TempoEsperaBloqueio ms (0: waits forever)
// instead of freezing the line. Another thread can cancel the statement it runs
// (CancelarComandoDaThread). A server that cannot be reached raises ErroConexao.
//
// Threads that live for one short job (a label) ask for a Reaproveitavel session: when the
// job ends, a healthy session outside any transaction is kept open for the next job with the
// same parameters instead of being closed (ConexoesOciosas.h), since a new server process and
// its cold caches cost more than the job itself.
class ConexaoThread
{
public:
    enum Uso { Propria, Reaproveitavel };
    explicit ConexaoThread(const QString &alias = ALIAS_BANCO, Uso uso = Propria);
    ~ConexaoThread();
    ConexaoThread(const ConexaoThread &) = delete;
    ConexaoThread &operator=(const ConexaoThread &) = delete;
    Conexao &conexao() const { return *m_conexao; }

private:
    void abrirNova();
    void registrarCancelamento();
    void esquecerCancelamento();

    QString m_alias;
    QString m_chave; // parameters of a Reaproveitavel session ("" for Propria)
    std::shared_ptr<Conexao> m_conexao;
    struct pg_cancel *m_cancelamento = nullptr; // while registered for CancelarComandoDaThread
};

// Cancels what the sessions of `thread` (ConexaoThread) are running now: a stop that must
// not wait for a lock or a long statement. The statement fails with its own error in that
// thread; a session running nothing is not affected. Any thread; it opens a short link to
// the server, so it is asked only when a stop really needs it.
void CancelarComandoDaThread(const QThread *thread);
// The same for every thread's sessions (the module is going away).
void CancelarTodosOsComandos();
// True when `mensagem` tells that a statement gave up waiting for a row or table another session
// keeps locked (Banco/TempoEsperaBloqueio).
bool EsperaDeBloqueioEsgotada(const QString &mensagem);

// Conexao::viva and Conexao::interrompida.
inline bool ConexaoViva(Conexao &conexao, qint64 ociosaMs) { return conexao.viva(ociosaMs); }
inline bool ConexaoInterrompida(Conexao &conexao) { return conexao.interrompida(); }
// The hosts and ports a session is set to connect to, as configured (not the one that answered).
inline QString EnderecoConfigurado(const Conexao &conexao) { return conexao.enderecoConfigurado(); }

// Seam for fault tests: when set, called on the calling thread just before every statement a
// Consulta runs and before every commit of a Transacao ("COMMIT"), with the statement's name.
// It may raise to make that statement fail. Set it only while no other thread runs statements.
using ObservadorComandos = std::function<void(const QString &nome)>;
void setObservadorComandos(ObservadorComandos observador);
