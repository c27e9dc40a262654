// One transaction of a station's session: its BEGIN travels with its first statement, the
// deferred statements go out with its COMMIT, and it rolls back unless committed.
#include "BancoDados.h"
#include "BancoDadosInterno.h"

#include <QThread>
#include <libpq-fe.h>

using namespace banco_interno;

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
