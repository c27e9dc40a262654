#pragma once
// One explicit transaction of a Conexao, rolled back unless committed. Its BEGIN travels with
// its first statement, in the same round trip; the statements it deferred go out with its
// COMMIT; a transaction that ran no statement sends nothing.

#include "Consulta.h"

#include <QString>
#include <functional>
#include <memory>

class Conexao;

class Transacao
{
public:
    explicit Transacao(const QString &alias = ALIAS_BANCO);
    explicit Transacao(Conexao &conexao);
    ~Transacao();
    Transacao(const Transacao &) = delete;
    Transacao &operator=(const Transacao &) = delete;
    void commit();
    // Ends it now without keeping anything (the destructor then does nothing).
    void rollback();

private:
    void iniciar();
    void desfazer();
    void comando(const char *sql);
    // Sends `sql` (COMMIT, ROLLBACK) unless the BEGIN never went out: nothing to end then.
    void encerrar(const char *sql);
    std::shared_ptr<Conexao> m_conexao;
    bool m_aberta = false;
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
