// What a good box leaves in the database: its lote_entrada row with a box number, the
// completion of its order item, and the success row of the station's log.

#include "CicloInterno.h"
#include "CicloProducao.h"
#include "NumeroCaixa.h"
#include "TextoValor.h"
#include "Q_CicloProducao.h"

using namespace ciclo;

// Works in a fixed order. The species and the box number go into m_caixa first, because the insert
// binds them from there; the id the insert returns is kept, then the order item is checked, and
// the success row comes last. An exception in any step leaves the method at that point.
void CicloProducao::RegistraProducao()
{
    const QSqlRecord &d = m_detalhesProduto;
    const ContextoEstacao &ctx = m_ambiente.contexto();

    m_qEspecieMovimento->bind(QStringLiteral("tipo_movimento"), m_caixa.tipo_movimento);
    m_caixa.v_especieMovimento = texto(primeiraLinha(*m_qEspecieMovimento), QStringLiteral("codigo_especie"));

    // The line's factory code is set before the numbering because GerarNumeroCaixa may replace it
    // with the code of its own row, and formats the number with whichever of the two is then in
    // m_caixa.
    m_caixa.codigoFabricaCodBar = texto(m_linhaProducao, QStringLiteral("codigo_fabrica"));
    m_caixa.numeroCaixaEtiqueta = GerarNumeroCaixa();

    // A null that still carries the text type. textoOuNulo keeps an empty text that is not null as
    // it is, while the isEmpty() tests below turn an empty text into null.
    const QVariant textoNulo{QMetaType(QMetaType::QString)};
    const auto textoOuNulo = [&](const QVariant &v) { return v.isNull() ? textoNulo : QVariant(v.toString()); };
    Consulta &q = *m_qInsereLoteEntrada;
    // A box without a number is bound with a null one, so a numbering rule that could not be
    // applied does not stop the insert here. Pieces or a pre-label number that yield no integer
    // are bound as 0, not as null.
    q.bind(QStringLiteral("numero_caixa"), m_caixa.numeroCaixaEtiqueta.isEmpty() ? textoNulo : QVariant(m_caixa.numeroCaixaEtiqueta))
        .bind(QStringLiteral("data_producao"), m_caixa.data_producao)
        .bind(QStringLiteral("sequencial_produto"), numero(d, QStringLiteral("sequencial_produto")))
        .bind(QStringLiteral("peso"), m_caixa.Peso_Gravar)
        .bind(QStringLiteral("tipo_movimento"), m_caixa.tipo_movimento)
        .bind(QStringLiteral("especie_movimento"), m_caixa.v_especieMovimento.isEmpty() ? textoNulo : QVariant(m_caixa.v_especieMovimento))
        .bind(QStringLiteral("data_validade"), m_caixa.data_Validade)
        .bind(QStringLiteral("quantidade"), double(ciclo::inteiro(m_caixa.FPecas).value_or(0)))
        .bind(QStringLiteral("tara_total"), m_tara.p_tara)
        .bind(QStringLiteral("reprocessamento"), m_caixa.reprocessa ? 1 : 0)
        .bind(QStringLiteral("reimpressao"), m_caixa.reimpressao ? 1 : 0)
        .bind(QStringLiteral("codigo_almoxarifado"), m_caixa.codigo_almoxarifado)
        .bind(QStringLiteral("tara_embalagem"), m_tara.tara_embalagem)
        .bind(QStringLiteral("tara_caixa"), m_tara.peso_embalagem_externa)
        .bind(QStringLiteral("id_idioma"), nuloSeZero(idioma_padrao))
        .bind(QStringLiteral("data_impressa"), m_caixa.data_impressa)
        .bind(QStringLiteral("sexo"), textoOuNulo(m_caixa.sexo))
        .bind(QStringLiteral("origem"), Origem.isEmpty() ? textoNulo : QVariant(Origem))
        .bind(QStringLiteral("nome_terminal"), ctx.estacao.isEmpty() ? textoNulo : QVariant(ctx.estacao))
        .bind(QStringLiteral("id_tabela_pcp"), numero(d, QStringLiteral("id_tabela_pcp")))
        .bind(QStringLiteral("id_item_tabela_pcp"), numero(d, QStringLiteral("id_item_tabela_pcp")))
        .bind(QStringLiteral("id_parametro_lote"), parametro_lote.isNull() ? QVariant() : QVariant(parametro_lote.toDouble()))
        .bind(QStringLiteral("id_linha_producao"), vLinhaProducao)
        .bind(QStringLiteral("codigo_sif"), textoOuNulo(campo(m_parametros, QStringLiteral("sif"))))
        .bind(QStringLiteral("id_ordem_venda"), campo(d, QStringLiteral("id_ordem_venda")))
        .bind(QStringLiteral("data_abate"), m_caixa.data_abate)
        .bind(QStringLiteral("peso_padrao_real"), nuloSeZero(m_caixa.vPesoPadraoReal))
        .bind(QStringLiteral("id_processo"), nuloSeZero(m_caixa.vIdProcesso))
        .bind(QStringLiteral("id_pre_etiqueta"), double(ciclo::inteiro(m_caixa.FNumeroCaixa).value_or(0)))
        .exec();
    // The id comes from the insert itself: a row that was never written has no id to leak.
    if (!q.next())
        throw ErroBanco(q.nome(), QStringLiteral("caixa gravada sem identificador"));
    // Readable only after next() has moved to the returned row. A double holds whole ids exactly
    // up to 2^53.
    m_caixa.vIdLoteEntrada = q.value(0).toDouble();

    // The PLC line's own control closes its items; scale/reader lines close them here.
    if (m_ambiente.esteira() != QLatin1String("Velor"))
        VerificaQuantidadeProduzida();

    // Written after the insert and the item check, so a failure in either leaves no success row
    // behind. Its id stays in m_idLinhaSucesso.
    m_idLinhaSucesso =
        gravarProducaoAutomatica(*m_qInsereProducaoAutomatica, RegistroCaixa(QStringLiteral("Gerado Lote Entrada")));
}

// Returns the formatted number and, as a side effect, may replace m_caixa.codigoFabricaCodBar,
// which the caller must have filled beforehand.
QString CicloProducao::GerarNumeroCaixa()
{
    // The line's numbering rule (the label generator's, in one round trip). A rule that
    // cannot be applied gives an empty number; the box goes on with it.
    m_qNumeroCaixa->bind(QStringLiteral("id_linha_producao"), vLinhaProducao);
    const QSqlRecord r = primeiraLinha(*m_qNumeroCaixa);
    // Leaves before the factory code is touched, so a box without a number keeps the line's code.
    if (nulo(r, QStringLiteral("numero")))
        return QString();
    if (!nulo(r, QStringLiteral("codigo_fabrica")))
        m_caixa.codigoFabricaCodBar = TextoCampo(campo(r, QStringLiteral("codigo_fabrica")));
    // The company flag counts only when it is exactly 1. The factory code is the row's, or the
    // line's when the row has none.
    return FormatarNumeroCaixa(numero(r, QStringLiteral("numero")), texto(r, QStringLiteral("formato_numero_caixa")),
                               numero(r, QStringLiteral("imprime_empresa")) == 1, m_caixa.codigoFabricaCodBar);
}

// Compares the total produced for the box's order item with its plan and runs the completion
// statement once the plan is reached.
void CicloProducao::VerificaQuantidadeProduzida()
{
    const QSqlRecord &d = m_detalhesProduto;
    const double item = numero(d, QStringLiteral("id_item_tabela_pcp"));
    m_qQuantidadeProduzida->bind(QStringLiteral("id_item_tabela_pcp"), item);
    const QSqlRecord r = primeiraLinha(*m_qQuantidadeProduzida);
    // The total must be in the unit of the plan: pieces for type 'U', weight for every other type.
    // With a plan of 500 and type 'U', 500 pieces count as 500 whatever they weigh.
    const double produzido = texto(d, QStringLiteral("tipo_unidade_medida")) == QLatin1String("U")
                                 ? numero(r, QStringLiteral("quantidade"))
                                 : numero(r, QStringLiteral("peso"));
    const double planejado = numero(d, QStringLiteral("quantidade_produzir"));
    // Reaching the plan exactly is enough: with 500 planned, 499 returns here, while 500 and 512
    // go on. A plan of 0 is met by any total that is not negative. Nothing here remembers a
    // completion, so each further box of the item runs the statement again.
    if (planejado > produzido)
        return;
    m_qConcluiItem->bind(QStringLiteral("id_item_tabela_pcp"), item)
        .bind(QStringLiteral("sequencial_produto"), numero(d, QStringLiteral("sequencial_produto")))
        .exec();
}
