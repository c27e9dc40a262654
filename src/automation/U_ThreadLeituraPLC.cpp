// The worker's side of a conveyor PLC line: the link's set-up, and what the worker records
// and shows when the set-up fails or the link is lost.
#include "U_ThreadLeitura.h"

#include "CatalogoErros.h"
#include "CicloProducao.h"
#include "FontePLC.h"

namespace {

const QString VELOR = QStringLiteral("Velor");
// While the PLC does not answer.
const QString TEXTO_SEM_PLC = QStringLiteral("Sem comunicação com o CLP - tentando reconectar...");

} // namespace

bool TThreadLeitura::ehLinhaPLC() const
{
    return m_esteira == VELOR;
}

LigacaoPLC *TThreadLeitura::ligacaoPLC() const
{
    return m_plc ? m_plc->ligacao() : nullptr;
}

void TThreadLeitura::prepararPLC()
{
    auto ligacao = std::make_unique<LigacaoPLC>();
    const double empresa = m_contexto.linha.value(QStringLiteral("CODIGO_EMPRESA")).toDouble();
    const QString erro = ligacao->Configurar(empresa, m_contexto.estacao);
    // The only warning box of the set-up is the unreachable server's, shown by the link.
    m_erroPreparacaoAvisado = erro == MensagemErro(QStringLiteral("ERROR_9995"));
    FontePLC::Eventos eventos;
    eventos.ligacaoPerdida = [this](const QString &motivo) { ligacaoPLCPerdida(motivo); };
    eventos.ligacaoRetomada = [this] {
        qInfo("Comunicação com o CLP restabelecida");
        statusNormal();
    };
    eventos.falhasMomentaneas = [this](int total) {
        const QString dica =
            QStringLiteral("Falhas momentâneas de comunicação com o CLP (recuperadas sem perda): %1").arg(total);
        naEstacao([dica](EstacaoAutomacao *e) { e->DicaStatusAutomacao(dica); });
    };
    eventos.parar = [this] { return terminoSolicitado(); };
    auto fonte = std::make_unique<FontePLC>(std::move(ligacao), std::move(eventos));
    m_plc = fonte.get();
    m_fonte = std::move(fonte);
    if (!erro.isEmpty())
        falhaPreparacao(erro);
}

void TThreadLeitura::falhaPreparacao(const QString &erro)
{
    qWarning("Preparação do CLP falhou: %s", qUtf8Printable(erro));
    m_erroPreparacao = erro;
    // The station reads the failure from ErroPreparacao() and stays stopped; this worker is
    // told to terminate, so started it ends at once.
    m_termino = 1;
    // Logged on the interface thread's session (the worker has no connection yet): the
    // selected line and the error, no box data. A database that is not there either must
    // not hide the PLC's failure from the operator.
    try {
        GravaProducaoAutomatica(RegistroProducaoAutomatica::SemCaixa(
            m_contexto.linha.value(QStringLiteral("ID_LINHA_PRODUCAO")).toDouble(), erro));
    } catch (const std::exception &e) {
        qWarning("Falha ao registrar o erro de preparação do CLP: %s", e.what());
    }
}

void TThreadLeitura::ligacaoPLCPerdida(const QString &motivo)
{
    // One row and one status line for the whole outage: no box is involved, so no error
    // label, no ready write and no reload per failed poll.
    qWarning("%s", qUtf8Printable(motivo.isEmpty() ? QStringLiteral("Comunicação com o CLP perdida; tentando reconectar")
                                                   : motivo));
    try {
        QString mensagem = MensagemErro(QStringLiteral("ERROR_9996"));
        if (!motivo.isEmpty())
            mensagem += QStringLiteral(" - ") + motivo;
        GravaProducaoAutomatica(RegistroProducaoAutomatica::SemCaixa(
            m_contexto.linha.value(QStringLiteral("ID_LINHA_PRODUCAO")).toDouble(), mensagem));
        ExecutaBotaoAtualizar();
    } catch (const std::exception &e) {
        qWarning("Falha ao registrar a perda de comunicação com o CLP: %s", e.what());
    }
    status(motivo.isEmpty() ? TEXTO_SEM_PLC : motivo);
}
