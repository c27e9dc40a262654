// One transaction of a station's session: its BEGIN travels with its first statement, the
// deferred statements go out with its COMMIT, and it rolls back unless committed.
#include "Transacao.h"

#include "BancoDados.h"
#include "BancoDadosInterno.h"
#include "Conexao.h"

#include <libpq-fe.h>

Transacao::Transacao(const QString &alias) : Transacao(BancoDados(alias)) {}

Transacao::Transacao(Conexao &conexao) : m_conexao(conexao.shared_from_this())
{
    iniciar();
}

void Transacao::iniciar()
{
    if (m_conexao->reaproveitavel())
        m_conexao->iniciarDepois();
    else
        comando("BEGIN"); // already inside one, or the link is gone: as the server sees it
    m_aberta = true;
}

void Transacao::comando(const char *sql)
{
    PGconn *c = m_conexao->pg();
    PGresult *r = c ? PQexec(c, sql) : nullptr;
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    QString erro = ok ? QString() : ErroLibpq(c, r);
    // The COMMIT of a transaction that had failed is answered with its rollback.
    if (ok && qstrcmp(sql, "COMMIT") == 0 && qstrcmp(PQcmdStatus(r), "ROLLBACK") == 0) {
        ok = false;
        erro = QStringLiteral("A transação tinha falhado e foi desfeita pelo servidor.");
    }
    PQclear(r);
    if (!ok)
        m_conexao->levantar(QStringLiteral("Transacao"), erro);
}

void Transacao::encerrar(const char *sql)
{
    if (!m_conexao->tomarInicioPendente())
        comando(sql);
}

void Transacao::desfazer()
{
    m_conexao->descartarAdiados();
    try {
        encerrar("ROLLBACK");
    } catch (const std::exception &) {
        // A rollback the link took away happened on the server anyway.
    }
}

Transacao::~Transacao()
{
    if (m_aberta)
        desfazer();
}

void Transacao::commit()
{
    banco_interno::observar(QStringLiteral("COMMIT"));
    // Whatever the answer, the transaction is over: a failed COMMIT rolled it back.
    m_aberta = false;
    try {
        m_conexao->enviarAdiados();
    } catch (...) {
        desfazer();
        throw;
    }
    encerrar("COMMIT");
}

void Transacao::rollback()
{
    if (!m_aberta)
        return;
    m_aberta = false;
    desfazer();
}

bool EmTransacao(const QString &alias)
{
    return BancoDados(alias).emTransacao();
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
