// Tare of a box, its net weight and the piece and weight limits of its order item.

#include "CicloInterno.h"
#include "CicloProducao.h"
#include "Q_CicloProducao.h"
#include "NomeConsulta.h"

using namespace ciclo;

namespace {

// Throws on text that is not an integer instead of returning 0, so a misread count cannot pass as
// a box without pieces.
double pecasDaLeitura(const QString &pecas)
{
    const auto n = ciclo::inteiro(pecas);
    if (!n)
        throw Erro(QStringLiteral("Quantidade de peças inválida na leitura da caixa: \"%1\".").arg(pecas));
    return double(*n);
}

} // namespace

// Must run before ValidaPesoPecas, which subtracts p_tara from the weight.
void CicloProducao::CalculaTara()
{
    // Cleared before the early return, so a box without product details has zero tare rather than
    // that of the box before.
    m_tara = Tara{};
    double deducaoPlastica = 0;
    const QSqlRecord &d = m_detalhesProduto;
    if (nulo(d, QStringLiteral("sequencial_produto")))
        return;

    // An empty or "0" reading leaves p_qtd_pc as it was; if it is null, the query receives null.
    if (!m_caixa.FPecas.isEmpty() && m_caixa.FPecas != QLatin1String("0"))
        p_qtd_pc = pecasDaLeitura(m_caixa.FPecas);
    m_qTara->bind(QStringLiteral("p_qtd_pc"), p_qtd_pc.isNull() ? QVariant() : QVariant(p_qtd_pc.toDouble()))
        .bind(QStringLiteral("codigo_produto"), texto(d, QStringLiteral("codigo_produto")))
        .bind(QStringLiteral("ID_ITEM_TABELA_PCP"), campo(m_ordemProducao, QStringLiteral("id_item_tabela_pcp")).toDouble());
    const QSqlRecord t = primeiraLinha(*m_qTara);

    m_tara.vUtilizaEmbalagemPlastica = numero(t, QStringLiteral("utiliza_embalagem_plastica"));
    m_tara.peso_embalagem_externa = numero(t, QStringLiteral("peso_embalagem"));
    m_tara.tara_embalagem = numero(t, QStringLiteral("tara_embalagem"));
    if (m_tara.vUtilizaEmbalagemPlastica == 1) {
        // The plastic bag is weighed inside the outer packaging: only the bag is tare here.
        m_tara.peso_embalagem_agregado = numero(t, QStringLiteral("peso_embalagem_plastica"));
        m_tara.taraAgregada = m_tara.peso_embalagem_externa;
        // An outer packaging of 1.2 and a bag of 0.3 give a deduction of 0.9, so a total tare of
        // 2.0 ends as 1.1. The deduction also applies when the programme's tare is used.
        deducaoPlastica = m_tara.peso_embalagem_externa - m_tara.peso_embalagem_agregado;
    }
    const double taraPrograma = numero(t, QStringLiteral("tara_embalagem_prg"));
    // A programme tare above zero replaces the total tare; zero counts as not set.
    m_tara.p_tara = (taraPrograma > 0 ? taraPrograma : numero(t, QStringLiteral("tara_total"))) - deducaoPlastica;

    if (texto(d, QStringLiteral("tipo_classificacao")) == QLatin1String("CCO")) {
        const double carretilha = numero(d, QStringLiteral("tara_carretilha"));
        // The item's own value wins when above zero, otherwise the general parameter is used. The
        // gancheira follows the same rule, but only where the item uses one.
        m_tara.p_pesoCarretilha = carretilha > 0 ? carretilha : numero(m_parametros, QStringLiteral("tara_carretilha"));
        if (numero(d, QStringLiteral("utiliza_gancheira")) == 1) {
            const double gancheira = numero(d, QStringLiteral("tara_gancheira"));
            m_tara.p_pesoGancheira = gancheira > 0 ? gancheira : numero(m_parametros, QStringLiteral("tara_gancheira"));
        }
    }
    m_tara.p_tara = arredondaPeso(m_tara.p_tara + m_tara.p_pesoCarretilha + m_tara.p_pesoGancheira);
}

// Peso_Gravar arrives gross and is changed in place, so a second call for the same box would
// subtract the tare twice. If the piece count fails, the method returns with the weight still
// gross.
void CicloProducao::ValidaPesoPecas()
{
    const QSqlRecord &d = m_detalhesProduto;
    const double pecas = pecasDaLeitura(m_caixa.FPecas);
    // Both piece limits are inclusive: a count equal to the minimum or maximum passes.
    if (pecas < m_limites.peca_minima) {
        Reportar(QStringLiteral("ERROR_0011"));
        return;
    }
    if (pecas > m_limites.peca_maxima) {
        Reportar(QStringLiteral("ERROR_0012"));
        return;
    }

    // From here on the weight is net, and the weight limits below are compared with it.
    m_caixa.Peso_Gravar = arredondaPeso(m_caixa.Peso_Gravar - m_tara.p_tara);

    // For type "V" the standard-weight window replaces the ordinary limits. With a standard of 20
    // and a window of 19.5 to 20.6, a measured 20.3 is recorded as 20.
    if (numero(d, QStringLiteral("permite_peso_padrao")) == 1 &&
        texto(d, QStringLiteral("tipo_peso_padrao")) == QLatin1String("V")) {
        m_caixa.vPesoPadraoReal = m_caixa.Peso_Gravar;
        const double padrao = numero(d, QStringLiteral("peso_liquido"));
        if (m_caixa.Peso_Gravar < m_limites.pesopadraoMinimo || m_caixa.Peso_Gravar > m_limites.pesopadraoMaximo) {
            Reportar(QStringLiteral("ERROR_0015"));
            return;
        }
        // Recorded with the standard weight; the measured net stays in peso_padrao_real.
        m_caixa.Peso_Gravar = padrao;
    } else if (m_caixa.Peso_Gravar < m_limites.peso_minimo) {
        Reportar(QStringLiteral("ERROR_0008"));
        return;
    } else if (m_caixa.Peso_Gravar > m_limites.peso_maximo) {
        Reportar(QStringLiteral("ERROR_0009"));
        return;
    }

    const QString codigo = m_caixa.FCodigoProduto.trimmed();
    // Checked last, when Peso_Gravar already has its final value: 12 pieces with 10 remaining
    // report ERROR_0017, while exactly 10 pass.
    if (!codigo.isEmpty() && m_caixa.utilizaControlePC) {
        m_qValidarEtiqueta->bind(QStringLiteral("ID_ITEM_TABELA_PCP"), numero(d, QStringLiteral("id_item_tabela_pcp")))
            .bind(QStringLiteral("CODIGO_PRODUTO"), codigo);
        const QSqlRecord r = primeiraLinha(*m_qValidarEtiqueta);
        if (pecas > numero(r, QStringLiteral("quantidade_pc_restante")))
            Reportar(QStringLiteral("ERROR_0017"));
    }
}

// Returns 0 for an unknown product, a null weight and a failed query alike, so the caller cannot
// tell them apart and must take 0 as no suggestion.
double SugerePesoPadrao(const QVariant &codigo_produto)
{
    try {
        Consulta q(CONSULTA(Q_PesoPadrao));
        q.bind(QStringLiteral("codigo_produto"), codigo_produto.toString().trimmed()).exec();
        if (!q.next())
            return 0;
        return q.value(0).toDouble();
    } catch (const std::exception &) {
        return 0;
    }
}
