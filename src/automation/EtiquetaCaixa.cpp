// The label of a good box: the record handed to the label generator and the layout it prints.

#include "CatalogoErros.h"
#include "CicloInterno.h"
#include "CicloProducao.h"
#include "U_GeraEtiquetaProducao.h"

using namespace ciclo;

namespace {

QDateTime comoDataHora(const QVariant &v)
{
    if (v.isNull())
        return QDateTime();
    if (v.typeId() == QMetaType::QDate)
        return QDateTime(v.toDate(), QTime(0, 0));
    return v.toDateTime();
}

} // namespace

double ArredondaTara(double valor)
{
    // std::round rounds halves away from zero; the small nudge keeps a decimal half
    // (0.0005 stored as 0.000499999...) on the side it was written.
    const double escalado = valor * 1000.0;
    return std::round(escalado + (escalado >= 0 ? 1e-9 : -1e-9)) / 1000.0;
}

TEtiqueta CicloProducao::EtiquetaCaixa(int copias, const QString &numero_caixa)
{
    TEtiqueta e = MontaEtiquetaCaixa(copias, numero_caixa);
    e.idLayoutImpressao = BuscaLayoutEtiqueta(ChaveLayoutCaixa());
    return e;
}

TEtiqueta CicloProducao::MontaEtiquetaCaixa(int copias, const QString &numero_caixa)
{
    const QSqlRecord &d = m_detalhesProduto;
    const ContextoEstacao &ctx = m_ambiente.contexto();
    TEtiqueta e;
    e.geraLoteEntrada = false; // the cycle wrote the box already
    e.validaTesteira = false;
    e.imprimeTesteira = true;
    e.qtdEtiquetas = copias;
    e.numeroCaixa = numero_caixa;
    e.usaSpoolImpressora = false;
    e.sqlFixaImpressao.clear();
    e.atualizaPrateleira = false;
    e.imprimeCodigoFabricaCodBar = numero(m_parametros, QStringLiteral("imprime_empresa")) == 1;
    e.codigoFabricaCodBar = m_caixa.codigoFabricaCodBar;
    e.dataProducao = comoDataHora(m_caixa.data_producao);
    e.dataImpressa = QDateTime(m_caixa.p_data, QTime(0, 0));
    e.OrdemProducaoGenerica = generica != 0;
    e.utilizaRendimento = utiliza_rendimento.toInt() == 1;
    e.origemProcessoLinha = m_caixa.v_origem;
    e.operacaoProcessoTela = m_caixa.Operacao;
    bool loteNumerico = false;
    const double lote = numero_lote.toString().trimmed().toDouble(&loteNumerico);
    e.numeroLote = loteNumerico ? lote : 0;
    e.validaPeso = false;
    e.pesoLiquido = m_caixa.Peso_Gravar;
    e.pesoPadraoReal = m_caixa.vPesoPadraoReal;
    // Net plus the outer packaging only when a plastic bag is inside it.
    e.pesoBruto = m_caixa.Peso_Gravar + m_tara.taraAgregada;
    e.qtdPcMinima = int(numero(d, QStringLiteral("qtd_minima_pecas")));
    e.qtdPcMaxima = int(numero(d, QStringLiteral("qtd_maxima_pecas")));
    e.unidadeMedidaProduto = texto(d, QStringLiteral("tipo_unidade_medida"));
    e.idIdioma = idioma_padrao;
    e.portaImpressora = texto(ctx.parametrosProducao, QStringLiteral("porta_impressora_1"));
    validaPesoMinimoMaximo = false;
    e.validaPesoMinimoMaximo = false;
    e.validaQtdMinima = false;
    e.validaQtdMaxima = false;
    e.validaTara = false;
    e.pesoMinimo = m_limites.peso_minimo;
    e.pesoMaximo = m_limites.peso_maximo;
    e.codigoSif = texto(m_parametros, QStringLiteral("sif"));
    e.idParametroLote = parametro_lote.toDouble();
    e.tipoEmbalagem = 1;
    e.tipoMovimento = m_caixa.tipo_movimento;
    // The tare without trolley, hook and plastic bag, plus the outer packaging with a bag.
    e.tara = ArredondaTara(ArredondaTara(ArredondaTara(ArredondaTara(m_tara.p_tara) - ArredondaTara(m_tara.p_pesoCarretilha)) -
                                         ArredondaTara(m_tara.p_pesoGancheira)) -
                           ArredondaTara(m_tara.peso_embalagem_agregado)) +
             ArredondaTara(m_tara.taraAgregada);
    e.taraTotal = ArredondaTara(m_tara.p_tara);
    e.taraEmbalagem = m_tara.tara_embalagem;
    e.taraCaixa = m_tara.peso_embalagem_externa;
    e.idLinhaProducao = vLinhaProducao;
    // read with the pre-label, inside the box's transaction
    e.empresaLinha = empresaLinhaPreEtiqueta;
    e.producao = m_caixa.producao ? 1 : 0;
    e.reimpressao = m_caixa.reimpressao ? 1 : 0;
    e.reprocessamento = m_caixa.reprocessa ? 1 : 0;
    e.reclassificacao = m_caixa.reclassifica ? 1 : 0;

    const QString operacaoLote = operacao_lote.toString();
    if (m_caixa.reprocessa || operacaoLote == QLatin1String("RP")) {
        e.especieMovimento = v_especieReprocessamento.isEmpty() ? QStringLiteral("REP") : v_especieReprocessamento;
        if (!nulo(m_parametros, QStringLiteral("reprocessamento")))
            e.tipoMovimento = numero(m_parametros, QStringLiteral("reprocessamento"));
    } else if (m_caixa.reclassifica || operacaoLote == QLatin1String("RC")) {
        e.especieMovimento = v_especieReclassificacao.isEmpty() ? QStringLiteral("RCL") : v_especieReclassificacao;
        if (!nulo(m_parametros, QStringLiteral("reclassificacao")))
            e.tipoMovimento = numero(m_parametros, QStringLiteral("reclassificacao"));
    } else {
        e.especieMovimento = m_caixa.v_especieMovimento;
    }

    e.dataValidade = comoDataHora(m_caixa.data_Validade);
    const bool doItem = m_caixa.Operacao != QLatin1String("RE") && Origem != QLatin1String("T");
    if (doItem && !nulo(d, QStringLiteral("data_abate")))
        e.dataAbate = campo(d, QStringLiteral("data_abate"));
    const double diasCongelamento = numero(d, QStringLiteral("dias_congelamento"));
    if (doItem && diasCongelamento > 0)
        e.dataCongelamento = QDateTime(m_caixa.p_data.addDays(qint64(diasCongelamento)), QTime(0, 0));
    if (doItem)
        e.sexo = campo(d, QStringLiteral("sexo"));
    e.idOrdemVenda = campo(d, QStringLiteral("id_ordem_venda"));
    e.idTabelaPcp = campo(d, QStringLiteral("id_tabela_pcp"));
    e.idItemTabelaPcp = campo(d, QStringLiteral("id_item_tabela_pcp"));
    e.sequencialProduto = numero(d, QStringLiteral("sequencial_produto"));
    e.codigoProduto = texto(d, QStringLiteral("codigo_produto"));
    e.qtdPC = 0;
    e.validaPcPrdRastreabilidade = m_caixa.utilizaControlePC;
    e.nomeTerminal = ctx.estacao;
    e.idProcesso = numero(ctx.processo, QStringLiteral("id_processo"));
    e.agruparProcesso = texto(ctx.processo, QStringLiteral("agrupar"));
    e.utilizaProcessoProducao = numero(ctx.processo, QStringLiteral("possui_processo_irmao")) > 1;
    e.dataBaseName.clear();
    // The box is committed: a label the database took away before it printed is run again.
    e.repeteSemBanco = true;
    // A box weighed during an outage left the line long ago: nobody is there to see it
    // confirmed, and the box now on the scale must not wait for that pause.
    e.pausaConfirmacao = !m_caixa.pesadaSemBanco;
    return e;
}

QString CicloProducao::ImprimirEtiqueta(const std::shared_ptr<const EtiquetaPendente> &pendente)
{
    QString falha;
    bool semBanco = false;
    try {
        TEtiqueta e = pendente->etiqueta;
        e.idLayoutImpressao = BuscaLayoutEtiqueta(pendente->layout);
        const TRefGeraEtiqueta gerador = TGeraEtiquetaTesteira::CriarEtq(e, false);
        if (!gerador.valido()) {
            falha = QStringLiteral("gerador de etiquetas não iniciado");
        } else {
            // The generator reports the end of its job in every outcome. The box is committed:
            // a stop of the station does not cancel its label.
            while (!gerador.aguardarTermino(100, false)) {
            }
            semBanco = gerador.semBancoAntesDaImpressao();
            // A job that ended on an error nobody was shown is a label that did not happen.
            falha = gerador.erroFinal();
        }
    } catch (const std::exception &ex) {
        falha = TextoExcecao(ex);
        semBanco = FalhaDeConexao(ex);
    }
    if (semBanco) {
        // Nothing of it printed: the label waits for the database with the box's journal entry.
        m_etiquetaPendente = pendente;
        throw ErroConexao(QStringLiteral("Etiqueta"), falha);
    }
    if (!falha.isEmpty())
        qWarning("Etiqueta da caixa %s não impressa: %s", qUtf8Printable(pendente->etiqueta.numeroCaixa),
                 qUtf8Printable(falha));
    return falha;
}

QString CicloProducao::TextoEtiquetaNaoImpressa(const QString &falha)
{
    // A row another session kept locked is not the printer's fault: the operator reads why.
    return MensagemErro(QStringLiteral("ERROR_9992")) +
           (EsperaDeBloqueioEsgotada(falha) ? QStringLiteral(" - ") + falha : QString());
}

void CicloProducao::EmiteEtiquetaCaixa(int copias, const QString &numero_caixa)
{
    if (m_caixa.FCodigoProduto.trimmed().isEmpty())
        return;
    auto pendente = std::make_shared<EtiquetaPendente>();
    pendente->etiqueta = MontaEtiquetaCaixa(copias, numero_caixa);
    pendente->layout = ChaveLayoutCaixa();
    pendente->idLinhaSucesso = m_idLinhaSucesso;
    const QString falha = ImprimirEtiqueta(pendente);
    if (falha.isEmpty())
        return;
    m_caixa.vERRO = MensagemErro(QStringLiteral("ERROR_9992"));
    gravarProducaoAutomatica(*m_qInsereProducaoAutomatica, RegistroCaixa(TextoEtiquetaNaoImpressa(falha)));
}

void CicloProducao::ReemitirEtiqueta(const CaixaRepetida &caixa)
{
    m_entradaDiario = caixa.entradaDiario;
    m_caixa.FRetorno = caixa.leitura;
    const QString falha = ImprimirEtiqueta(caixa.etiqueta);
    if (!falha.isEmpty()) {
        // The error row of the recorded box, once for its entry, as the journal's recovery writes it.
        m_qDiarioEtiquetaPendente->bind(QStringLiteral("chave_diario"), m_diario->chave(m_entradaDiario))
            .bind(QStringLiteral("id_producao_automatica"), caixa.etiqueta->idLinhaSucesso)
            .bind(QStringLiteral("mensagem_erro"), TextoEtiquetaNaoImpressa(falha))
            .exec();
    }
    m_diario->concluir(m_entradaDiario);
    m_entradaDiario = 0;
    m_ociosa.restart();
    m_ambiente.Aguardando();
    m_ambiente.ExecutaBotaoAtualizar();
}

EtiquetaPendente::ChaveLayout CicloProducao::ChaveLayoutCaixa() const
{
    const QSqlRecord &d = m_detalhesProduto;
    EtiquetaPendente::ChaveLayout c;
    c.reprocesso = numero(m_parametros, QStringLiteral("informar_layout_reprocesso")) == 1 &&
                   m_caixa.Operacao == QLatin1String("RP");
    c.codigoProduto = texto(d, QStringLiteral("codigo_produto"));
    c.idTabelaPcp = numero(d, QStringLiteral("id_tabela_pcp"));
    return c;
}

double CicloProducao::BuscaLayoutEtiqueta(const EtiquetaPendente::ChaveLayout &chave)
{
    m_qLayoutOrdem->bind(QStringLiteral("layout_reprocesso"), chave.reprocesso ? QStringLiteral("S") : QStringLiteral("N"))
        .bind(QStringLiteral("codigo_produto"), chave.codigoProduto)
        .bind(QStringLiteral("id_tabela_pcp"), chave.idTabelaPcp)
        .exec();
    // The item's own layout is used even when inactive; only the material's is checked.
    if (m_qLayoutOrdem->next())
        return m_qLayoutOrdem->value(QStringLiteral("id_layout_exp")).toDouble();
    m_qLayout->bind(QStringLiteral("CODIGO_PRODUTO"), chave.codigoProduto).exec();
    if (!m_qLayout->next())
        return 0;
    if (m_qLayout->value(QStringLiteral("ativo")).toDouble() == 0)
        return 0;
    return m_qLayout->value(QStringLiteral("id_layout_exp")).toDouble();
}
