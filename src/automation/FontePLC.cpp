#include "FontePLC.h"

#include "CatalogoErros.h"
#include "Configuracao.h"
#include "PausaDobrada.h"
#include "Relogio.h"

#include <QMutexLocker>

namespace {

int pausaMaximaConfigurada()
{
    const int ms = ConfiguracaoMs(QStringLiteral("PLC/PausaMaximaReconexao"), FontePLC::PAUSA_MAXIMA_PADRAO);
    return ms > 0 ? ms : FontePLC::PAUSA_MAXIMA_PADRAO;
}

} // namespace

FontePLC::FontePLC(std::unique_ptr<LigacaoPLC> ligacao, Eventos eventos)
    : m_ligacao(std::move(ligacao)), m_eventos(std::move(eventos)),
      m_pausaMaxima(pausaMaximaConfigurada()),
      m_intervaloOcioso(ConfiguracaoMs(QStringLiteral("PLC/IntervaloOcioso"), INTERVALO_OCIOSO_PADRAO)),
      m_tempoAteOcioso(ConfiguracaoMs(QStringLiteral("PLC/TempoAteOcioso"), TEMPO_ATE_OCIOSO_PADRAO)),
      m_tempoAteQueda(ConfiguracaoMs(QStringLiteral("PLC/TempoAteQueda"), TEMPO_ATE_QUEDA_PADRAO)),
      m_tempoMinimoOcupado(ConfiguracaoMs(QStringLiteral("PLC/TempoMinimoOcupado"), TEMPO_MINIMO_OCUPADO_PADRAO))
{}

QString FontePLC::MotivoFalha(int32_t falha, const QString &servidor)
{
    if (falha != WT_FALHA_UNIDADE)
        return {};
    QString endereco = servidor.trimmed();
    const int barra = endereco.lastIndexOf(QLatin1Char('/'));
    const QString unidade = barra >= 0 ? endereco.mid(barra + 1) : QStringLiteral("255");
    if (barra >= 0)
        endereco.truncate(barra);
    return QStringLiteral("O CLP em %1 aceita a conexão, mas não responde pela unidade %2 (ou o "
                          "gateway não alcança o CLP). Confira a unidade no servidor da tag "
                          "(endereço:porta/unidade). A estação continua tentando.")
        .arg(endereco, unidade);
}

void FontePLC::setOcioso(int intervalo, int tempoAte)
{
    m_intervaloOcioso = qMax(0, intervalo);
    m_tempoAteOcioso = qMax(0, tempoAte);
}

void FontePLC::setPausaMaxima(int ms)
{
    m_pausaMaxima = qMax(PAUSA_INICIAL, ms);
}

bool FontePLC::parar() const
{
    return m_eventos.parar && m_eventos.parar();
}

QString FontePLC::ObterLeituraCaixa(QString &vERRO)
{
    // A stopped link is not a lost one: the worker is about to end.
    if (!m_ligacao->Conectado() || parar())
        return {};
    // The PLC must have seen the last "0" before anything is read: until then it still
    // offers the box already taken.
    if (!ConfirmarEscritas()) {
        if (m_ligacao->Conectado())
            falhou();
        return {};
    }
    QString leitura;
    QString erro;
    switch (m_ligacao->LerCaixa(leitura, erro)) {
    case LigacaoPLC::Resultado::FalhaLigacao:
        // Also a data item that did not answer: the box stays on offer and is read whole
        // once the PLC answers again.
        if (m_ligacao->Conectado())
            falhou();
        return {};
    case LigacaoPLC::Resultado::SemCaixa:
        m_caixaFalhaEntregue = false;
        if (m_falhando) {
            respondeu();
            // A PLC that was restarted meanwhile no longer knows the station is ready.
            if (m_ultimoPronto)
                Escrever(true);
        }
        return {};
    case LigacaoPLC::Resultado::Caixa:
        respondeu();
        if (!erro.isEmpty()) {
            // The failed reading was handed over once; the same data on offer again is the
            // same box, not another failure.
            const QString dados = m_ligacao->DadosUltimaCaixa();
            if (m_caixaFalhaEntregue && dados == m_dadosCaixaFalha)
                return {};
            m_caixaFalhaEntregue = true;
            m_dadosCaixaFalha = dados;
        } else {
            m_caixaFalhaEntregue = false;
        }
        m_ultimaCaixa = RelogioAtual().milissegundos();
        vERRO = erro;
        m_ultimaLeitura = leitura;
        return leitura;
    }
    return {};
}

void FontePLC::Escrever(bool pronto)
{
    m_ultimoPronto = pronto;
    if (m_pendentes.isEmpty() || m_pendentes.constLast() != pronto)
        m_pendentes.append(pronto);
    ConfirmarEscritas();
}

bool FontePLC::ConfirmarEscritas()
{
    while (!m_pendentes.isEmpty()) {
        const bool pronto = m_pendentes.constFirst();
        const bool reenvio = !pronto && m_ocupadoRecusado;
        if (pronto && m_ocupadoReenviado >= 0) {
            // A "0" sent again may have reached the PLC only now: it must stay long enough
            // for the PLC to see it before the "1" replaces it.
            const qint64 falta = m_ocupadoReenviado + m_tempoMinimoOcupado - RelogioAtual().milissegundos();
            if (falta > 0)
                dormir(int(falta));
            m_ocupadoReenviado = -1;
        }
        if (!pronto && m_ocupadoRecusado) {
            // The first "0" may have reached the PLC with only its answer lost, or the PLC
            // may have been restarted and now offer another box: "0" again is right only
            // while the box taken is still the one on offer.
            QString leitura;
            QString erro;
            const LigacaoPLC::Resultado r = m_ligacao->LerCaixa(leitura, erro);
            if (r == LigacaoPLC::Resultado::FalhaLigacao || !m_ligacao->Conectado())
                return false;
            if (r != LigacaoPLC::Resultado::Caixa || leitura != m_ultimaLeitura) {
                m_pendentes.removeFirst();
                m_ocupadoRecusado = false;
                continue;
            }
        }
        if (!m_ligacao->EscreverTagPLC(m_ligacao->TagWrite(), LigacaoPLC::SLOT_ESCRITA,
                                       pronto ? QStringLiteral("1") : QStringLiteral("0"))) {
            if (!pronto)
                m_ocupadoRecusado = true;
            return false;
        }
        m_pendentes.removeFirst();
        if (!pronto)
            m_ocupadoRecusado = false;
        if (reenvio)
            m_ocupadoReenviado = RelogioAtual().milissegundos();
    }
    return true;
}

void FontePLC::falhou()
{
    const qint64 agora = RelogioAtual().milissegundos();
    if (!m_falhando) {
        // Tried again at once: a connection the PLC closed is open again at the next request.
        m_falhando = true;
        m_inicioFalha = agora;
        m_pausa = 0;
    }
    if (m_perdida || agora - m_inicioFalha < m_tempoAteQueda)
        return;
    m_perdida = true;
    if (m_eventos.ligacaoPerdida)
        m_eventos.ligacaoPerdida(MotivoFalha(m_ligacao->UltimaFalha(), m_ligacao->TagServer()));
}

void FontePLC::respondeu()
{
    if (!m_falhando)
        return;
    m_falhando = false;
    m_pausa = PAUSA_INICIAL;
    if (m_perdida) {
        retomou();
        return;
    }
    ++m_falhasMomentaneas;
    if (m_eventos.falhasMomentaneas)
        m_eventos.falhasMomentaneas(m_falhasMomentaneas);
}

void FontePLC::retomou()
{
    if (!m_perdida)
        return;
    m_perdida = false;
    m_pausa = PAUSA_INICIAL;
    m_ultimaCaixa = RelogioAtual().milissegundos(); // the line may have run meanwhile
    if (m_eventos.ligacaoRetomada)
        m_eventos.ligacaoRetomada();
}

void FontePLC::dormir(int ms)
{
    // In short steps, so a stop is not kept waiting by a long pause.
    while (ms > 0 && !parar()) {
        const int passo = qMin(ms, 50);
        RelogioAtual().dormir(passo);
        ms -= passo;
    }
}

void FontePLC::AguardarProximaLeitura()
{
    if (!m_falhando) {
        const qint64 agora = RelogioAtual().milissegundos();
        if (m_ultimaCaixa < 0)
            m_ultimaCaixa = agora;
        const int usual = m_ligacao->IntervaloLeitura();
        if (m_intervaloOcioso > usual && agora - m_ultimaCaixa >= m_tempoAteOcioso)
            dormir(m_intervaloOcioso);
        else
            m_ligacao->AguardarProximaLeitura();
        return;
    }
    dormir(m_pausa);
    m_pausa = PausaDobrada(m_pausa, PAUSA_INICIAL, m_pausaMaxima);
}

void FontePLC::Pronto(bool pronto)
{
    m_ligacao->EscreverTagPLC(m_ligacao->TagWrite(), LigacaoPLC::SLOT_ESCRITA,
                              pronto ? QStringLiteral("1") : QStringLiteral("0"));
}

void FontePLC::Desconectar()
{
    // The link waits for a reading in progress before it releases anything.
    m_ligacao->DesconectarThread();
}
