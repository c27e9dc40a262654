// A box whose COMMIT went out as its session broke (a server restart, a failover): whether it
// stayed is only known once that session is gone for good; then the server's rows tell.

#include "CicloProducao.h"

#include <QThread>


namespace {

// The server process of a session, with the server's start: after a restart it is gone. (A
// session may not see the start of its own process when it runs under another role.)
const QString Q_SessaoCiclo = QStringLiteral("SELECT pg_backend_pid()::text || ' ' || pg_postmaster_start_time()::text");
// The session still there is ended (a session may end its own user's sessions); no row: gone.
const QString Q_EncerraSessaoAnterior = QStringLiteral(
    "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
    " WHERE pid = :pid::integer AND pid <> pg_backend_pid() AND pg_postmaster_start_time()::text = :inicio::text");

// How long a broken session may take to go before its box is given its row instead.
constexpr int ESPERA_SESSAO_MS = 5000;
constexpr int PASSO_ESPERA_MS = 50;

} // namespace

QString CicloProducao::IdentidadeSessao()
{
    Consulta q(QStringLiteral("Q_SessaoCiclo"), Q_SessaoCiclo);
    q.exec();
    return q.next() ? q.value(0).toString() : QString();
}

bool CicloProducao::SessaoEncerrada(const QString &sessao)
{
    bool pid = false;
    const int numero = sessao.section(QLatin1Char(' '), 0, 0).toInt(&pid);
    if (!pid) {
        qWarning("Sessão anterior da automação desconhecida (\"%s\")", qUtf8Printable(sessao));
        return false;
    }
    Consulta q(QStringLiteral("Q_EncerraSessaoAnterior"), Q_EncerraSessaoAnterior);
    for (int esperado = 0; esperado <= ESPERA_SESSAO_MS; esperado += PASSO_ESPERA_MS) {
        try {
            q.bind(QStringLiteral("pid"), numero)
                .bind(QStringLiteral("inicio"), sessao.section(QLatin1Char(' '), 1))
                .exec();
        } catch (const std::exception &e) {
            if (FalhaDeConexao(e))
                throw;
            qWarning("Sessão anterior da automação não verificada: %s", qUtf8Printable(TextoExcecao(e)));
            return false; // not allowed to ask: the server cannot tell
        }
        if (!q.next())
            return true;
        QThread::msleep(PASSO_ESPERA_MS);
    }
    return false;
}

bool CicloProducao::ResolverCommitIncerto(const CaixaRepetida &caixa)
{
    // Run again only when nothing of it can commit any more and nothing did.
    if (SessaoEncerrada(caixa.sessao)) {
        m_qDiarioLinhaGravada->bind(QStringLiteral("chave_diario"), m_diario->chave(caixa.entradaDiario)).exec();
        if (!m_qDiarioLinhaGravada->next())
            return false;
    }
    // Committed (its label never confirmed), or unknown yet: the journal's recovery gives its outcome.
    for (const DiarioCaixas::Entrada &e : m_diario->pendentes()) {
        if (e.id == caixa.entradaDiario)
            RecuperarEntrada(e);
    }
    m_entradaDiario = 0;
    m_ociosa.restart();
    m_ambiente.Aguardando();
    m_ambiente.ExecutaBotaoAtualizar();
    return true;
}
