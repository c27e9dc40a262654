// Tare of a box, its net weight and the piece and weight limits of its order item.

#include "CicloInterno.h"
#include "CicloProducao.h"
#include "Q_CicloProducao.h"

using namespace ciclo;

namespace {

double pecasDaLeitura(const QString &pecas)
{
    const auto n = ciclo::inteiro(pecas);
    if (!n)
        throw Erro(QStringLiteral("Quantidade de peças inválida na leitura da caixa: \"%1\".").arg(pecas));
    return double(*n);
}

} // namespace

void CicloProducao::CalculaTara()
{
    p_pesoCarretilha = 0;
    p_pesoGancheira = 0;
    peso_embalagem_externa = 0;
    tara_embalagem = 0;
    taraAgregada = 0;
    peso_embalagem_agregado = 0;
    p_tara = 0;
    double deducaoPlastica = 0;
    const QSqlRecord &d = m_detalhesProduto;
    if (nulo(d, QStringLiteral("sequencial_produto")))
        return;

    if (!FPecas.isEmpty() && FPecas != QLatin1String("0"))
        p_qtd_pc = pecasDaLeitura(FPecas);
    m_qTara->bind(QStringLiteral("p_qtd_pc"), p_qtd_pc.isNull() ? QVariant() : QVariant(p_qtd_pc.toDouble()))
        .bind(QStringLiteral("codigo_produto"), texto(d, QStringLiteral("codigo_produto")))
        .bind(QStringLiteral("ID_ITEM_TABELA_PCP"), campo(m_ordemProducao, QStringLiteral("id_item_tabela_pcp")).toDouble());
    const QSqlRecord t = primeiraLinha(*m_qTara);

    vUtilizaEmbalagemPlastica = numero(t, QStringLiteral("utiliza_embalagem_plastica"));
    peso_embalagem_externa = numero(t, QStringLiteral("peso_embalagem"));
    tara_embalagem = numero(t, QStringLiteral("tara_embalagem"));
    if (vUtilizaEmbalagemPlastica == 1) {
        // The plastic bag is weighed inside the outer packaging: only the bag is tare here.
        peso_embalagem_agregado = numero(t, QStringLiteral("peso_embalagem_plastica"));
        taraAgregada = peso_embalagem_externa;
        deducaoPlastica = peso_embalagem_externa - peso_embalagem_agregado;
    }
    const double taraPrograma = numero(t, QStringLiteral("tara_embalagem_prg"));
    p_tara = (taraPrograma > 0 ? taraPrograma : numero(t, QStringLiteral("tara_total"))) - deducaoPlastica;

    if (texto(d, QStringLiteral("tipo_classificacao")) == QLatin1String("CCO")) {
        const double carretilha = numero(d, QStringLiteral("tara_carretilha"));
        p_pesoCarretilha = carretilha > 0 ? carretilha : numero(m_parametros, QStringLiteral("tara_carretilha"));
        if (numero(d, QStringLiteral("utiliza_gancheira")) == 1) {
            const double gancheira = numero(d, QStringLiteral("tara_gancheira"));
            p_pesoGancheira = gancheira > 0 ? gancheira : numero(m_parametros, QStringLiteral("tara_gancheira"));
        }
    }
    p_tara = arredondaPeso(p_tara + p_pesoCarretilha + p_pesoGancheira);
}

void CicloProducao::ValidaPesoPecas()
{
    const QSqlRecord &d = m_detalhesProduto;
    const double pecas = pecasDaLeitura(FPecas);
    if (pecas < peca_minima) {
        Reportar(QStringLiteral("ERROR_0011"));
        return;
    }
    if (pecas > peca_maxima) {
        Reportar(QStringLiteral("ERROR_0012"));
        return;
    }

    Peso_Gravar = arredondaPeso(Peso_Gravar - p_tara);

    if (numero(d, QStringLiteral("permite_peso_padrao")) == 1 &&
        texto(d, QStringLiteral("tipo_peso_padrao")) == QLatin1String("V")) {
        vPesoPadraoReal = Peso_Gravar;
        const double padrao = numero(d, QStringLiteral("peso_liquido"));
        pesopadraoMinimo = arredondaPeso(padrao - numero(d, QStringLiteral("variacao_peso_padrao_minimo")));
        pesopadraoMaximo = arredondaPeso(padrao + numero(d, QStringLiteral("variacao_peso_padrao_maximo")));
        if (Peso_Gravar < pesopadraoMinimo || Peso_Gravar > pesopadraoMaximo) {
            Reportar(QStringLiteral("ERROR_0015"));
            return;
        }
        // Recorded with the standard weight; the measured net stays in peso_padrao_real.
        Peso_Gravar = padrao;
    } else if (Peso_Gravar < peso_minimo) {
        Reportar(QStringLiteral("ERROR_0008"));
        return;
    } else if (Peso_Gravar > peso_maximo) {
        Reportar(QStringLiteral("ERROR_0009"));
        return;
    }

    const QString codigo = FCodigoProduto.trimmed();
    if (!codigo.isEmpty() && utilizaControlePC) {
        m_qValidarEtiqueta->bind(QStringLiteral("ID_ITEM_TABELA_PCP"), numero(d, QStringLiteral("id_item_tabela_pcp")))
            .bind(QStringLiteral("CODIGO_PRODUTO"), codigo);
        const QSqlRecord r = primeiraLinha(*m_qValidarEtiqueta);
        if (pecas > numero(r, QStringLiteral("quantidade_pc_restante")))
            Reportar(QStringLiteral("ERROR_0017"));
    }
}

double SugerePesoPadrao(const QVariant &codigo_produto)
{
    try {
        Consulta q(QStringLiteral("Q_PesoPadrao"), Q_PesoPadrao);
        q.bind(QStringLiteral("codigo_produto"), codigo_produto.toString().trimmed()).exec();
        if (!q.next())
            return 0;
        return q.value(0).toDouble();
    } catch (const std::exception &) {
        return 0;
    }
}
