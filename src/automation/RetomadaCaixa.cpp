// The journal's boxes whose outcome the cycle did not see: recovered when a run starts, and a
// box whose COMMIT went out as its session broke (a server restart, a failover), whose fate is
// only known once that session is gone for good; then the server's rows tell.

#include "CatalogoErros.h"
#include "CicloInterno.h"
#include "CicloProducao.h"
#include "NomeConsulta.h"

#include <QThread>


using namespace ciclo;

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
    Consulta q(CONSULTA(Q_SessaoCiclo));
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
    Consulta q(CONSULTA(Q_EncerraSessaoAnterior));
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

void CicloProducao::AvisosDiario()
{
    // A damaged journal set aside: one row and one message, once.
    for (const DiarioCaixas::Aviso &a : m_diario->avisos()) {
        gravarProducaoAutomatica(*m_qInsereProducaoAutomatica,
                                 RegistroProducaoAutomatica::SemCaixa(
                                     campo(m_ambiente.contexto().linha, QStringLiteral("id_linha_producao")).toDouble(),
                                     MensagemErro(QStringLiteral("ERROR_9999")) + QStringLiteral(" - ") + a.texto));
        m_diario->avisoDado(a.id);
        m_ambiente.AvisarOperador(a.texto);
    }
}

void CicloProducao::RecuperarDiario()
{
    for (const DiarioCaixas::Entrada &e : m_diario->pendentes()) {
        // The box the worker runs again on this session has its outcome there.
        if (!m_ambiente.EntradaRetomada(e.id))
            RecuperarEntrada(e);
    }
}

void CicloProducao::RecuperarEntrada(const DiarioCaixas::Entrada &e)
{
    // The box's transaction carried the entry's key: the server knows whether it
    // committed, whatever state the journal kept (its later writes may not have reached
    // the disk before a power cut).
    m_qDiarioLinhaGravada->bind(QStringLiteral("chave_diario"), e.chave).exec();
    const bool gravada = m_qDiarioLinhaGravada->next();
    if (gravada) {
        // A recorded box whose label was never confirmed: shown as a label failure, so it
        // can be reprinted. An error row needs nothing more.
        if (m_qDiarioLinhaGravada->value(1).toInt() == 1)
            m_qDiarioEtiquetaPendente->bind(QStringLiteral("chave_diario"), e.chave)
                .bind(QStringLiteral("id_producao_automatica"), m_qDiarioLinhaGravada->value(0).toDouble())
                .bind(QStringLiteral("mensagem_erro"), MensagemErro(QStringLiteral("ERROR_9992")))
                .exec();
    } else {
        const QString mensagem =
            !e.erroLeitura.isEmpty()
                ? e.erroLeitura
                : MensagemErro(QStringLiteral("ERROR_9999")) +
                      QStringLiteral(" - Caixa lida em %1 sem registro no banco de dados "
                                     "(conexão perdida ou estação interrompida).")
                          .arg(e.instante.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
        RegistroProducaoAutomatica r = RegistroProducaoAutomatica::SemCaixa(
            campo(m_ambiente.contexto().linha, QStringLiteral("id_linha_producao")).toDouble(), mensagem);
        // The reading's serial, as the cycle would have named it (the entry cannot tell whether
        // its pre-label exists).
        r.idPreEtiqueta = RegistroProducaoAutomatica::PreEtiqueta(copia(e.leitura, 10, 10));
        r.stringPlc = e.leitura;
        // Written once per entry, however often a crash comes before the entry goes.
        GravarLinhaEntrada(e.chave, r);
    }
    m_diario->concluir(e.id);
    qInfo("Diário de caixas: caixa lida em %s (%s) recuperada: %s", qUtf8Printable(e.instante.toString(Qt::ISODate)), qUtf8Printable(e.leitura), !gravada ? "sem registro no banco, gravada como erro" : e.sucesso ? "registrada, etiqueta marcada como não impressa" : "registrada");
}
