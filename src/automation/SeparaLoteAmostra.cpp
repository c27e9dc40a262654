// Lot separation and sampling for sales orders whose slaughter destination groups boxes into
// weight-limited lots with inspection samples.

#include "CatalogoErros.h"
#include "CicloInterno.h"
#include "CicloProducao.h"
#include "LoteSeparacao.h"
#include "Q_LoteSeparacao.h"
#include "NomeConsulta.h"
#include "U_KALDA.h"

#include <QDateTime>
#include <QLocale>

using namespace ciclo;

// The step's own statements, prepared on the worker's connection the first time a box needs
// them and kept for the rest of the run.
struct ConsultasLoteSeparacao
{
    Consulta destinoOP{CONSULTA(Q_DestinoOP), ALIAS_BANCO, Consulta::Preparada};
    // Serves two lookups in one run: with lot id 0 it finds the lot by day and product, and after
    // an insert it reads the new lot back by its own id.
    Consulta loteSeparacao{CONSULTA(Q_LoteSeparacao), ALIAS_BANCO, Consulta::Preparada};
    Consulta preEtiquetaQtdAmostra{CONSULTA(Q_PreEtiquetaQtdAmostra), ALIAS_BANCO, Consulta::Preparada};
    // Also bound in two ways: product and order with id 0 for the latest box and its totals, then
    // the box's own serial with product and order 0.
    Consulta preEtiqueta{CONSULTA(Q_PreEtiqueta), ALIAS_BANCO, Consulta::Preparada};
    Consulta buscaOPAtiva{CONSULTA(Q_BuscaOPAtiva), ALIAS_BANCO, Consulta::Preparada};
    Consulta insereLoteSeparacao{CONSULTA(Q_InsereLoteSeparacao), ALIAS_BANCO, Consulta::Preparada};
    Consulta alteraPreEtiqueta{CONSULTA(Q_AlteraPreEtiqueta), ALIAS_BANCO, Consulta::Preparada};
    Consulta alteraLoteSeparacao{CONSULTA(Q_AlteraLoteSeparacao), ALIAS_BANCO, Consulta::Preparada};
    Consulta fechaLoteSeparacao{CONSULTA(Q_FechaLoteSeparacao), ALIAS_BANCO, Consulta::Preparada};
    Consulta sequenciaLoteDia{CONSULTA(Q_SequenciaLoteDia), ALIAS_BANCO, Consulta::Preparada};
    Consulta bloqueiaLoteProduto{CONSULTA(Q_BloqueiaLoteProduto), ALIAS_BANCO, Consulta::Preparada};
    Consulta bloqueiaLoteDia{CONSULTA(Q_BloqueiaLoteDia), ALIAS_BANCO, Consulta::Preparada};
    Consulta dataHoraLote{CONSULTA(Q_DataHoraLote), ALIAS_BANCO, Consulta::Preparada};
};

namespace lote {

// Works in whole units: 2.5 gives 2 and 3.5 gives 4.
double arredondaMeioParaPar(double v)
{
    // The default floating-point rounding mode rounds halves to the even neighbour.
    return std::nearbyint(v);
}

// Tells whether the lot has grown enough for its next spread sample. With a limit of 1000, one
// first, one last and three spread samples, n is 4 and the step 250. One automatic sample so far
// puts the threshold at 250, two at 500 and three at 750. Nothing is stored here, so the caller
// must pass a current sample count, or a threshold already passed would select again.
bool amostraDistribuida(double pesoLimiteLote, double coletaPrimeira, double coletaUltima,
                        double qtdeCaixaColeta, double amostrasAutomaticas, double pesoProduzido)
{
    // Five samples with one at each end leave four intervals, hence the minus one. The guard below
    // also keeps the division away from zero.
    const double n = coletaPrimeira + coletaUltima + qtdeCaixaColeta - 1;
    // No spread samples asked for: nothing to divide the lot into.
    if (n <= 0)
        return false;
    // The step is rounded before it is multiplied: a limit of 1000 over 3 intervals gives
    // thresholds of 333, 666 and 999.
    double passo = arredondaMeioParaPar(pesoLimiteLote / n);
    // The first-box sample is taken out of the count, so k is the number of the interval to be
    // reached next. For k of 1 or less the threshold stays at a single step.
    const double k = amostrasAutomaticas - coletaPrimeira + 1;
    if (k > 1)
        passo = k * passo;
    // At or above, not equal: box weights seldom land exactly on a step, and the first box past it
    // must still match.
    return arredondaMeioParaPar(arredondaPeso(pesoProduzido)) >= passo;
}

QString mensagemConcluirOrdem(double idTabelaPcp, double restante)
{
    // "#,##0.00" in the station's number format.
    return QStringLiteral("ERROR_0022: Operação não permitida! A O.P ( ") + textoId(idTabelaPcp) +
           QStringLiteral(" ), falta pesar ") + QLocale().toString(restante, 'f', 2) +
           QStringLiteral(" Kg, é necessário concluir a mesma!");
}

} // namespace lote

// Expects Peso_Gravar to be net already and m_tara to be filled, because both go into the
// pre-label as they stand; CalculaTara and ValidaPesoPecas therefore come first. A message in
// vERRO has two meanings. ERROR_0021 and the pending-order text refuse the box before its lot or
// label is changed, while ERROR_0018 and ERROR_0020 are set after both were written.
void CicloProducao::SeparaLoteAmostra()
{
    if (!m_qLoteSeparacao)
        m_qLoteSeparacao = std::make_shared<ConsultasLoteSeparacao>();
    ConsultasLoteSeparacao &q = *m_qLoteSeparacao;

    const double ordem = numero(m_detalhesProduto, QStringLiteral("id_tabela_pcp"));
    const double produto = numero(m_detalhesProduto, QStringLiteral("sequencial_produto"));
    q.destinoOP.bind(QStringLiteral("id_tabela_pcp"), ordem).bind(QStringLiteral("sequencial_produto"), produto);
    const QSqlRecord destino = primeiraLinha(q.destinoOP);
    // Orders without a slaughter destination, or whose destination does not separate lots, leave
    // here before any lock is taken, with vERRO untouched.
    if (nulo(destino, QStringLiteral("id_destino_abate")) ||
        numero(destino, QStringLiteral("utiliza_separacao_lote")) != 1)
        return;

    const double liquido = m_caixa.Peso_Gravar;
    const QDate dia = m_caixa.p_data;
    const double quantidadeProduzir = numero(destino, QStringLiteral("quantidade_produzir"));
    // Under control by order a new lot's limit is the order's quantity and the order checks below
    // apply; otherwise the limit is the destination's maximum per lot.
    const bool controlePorOrdem = numero(destino, QStringLiteral("controle_lote_por_op")) == 1;
    // The first and last values play two roles: they are added up as sample counts and compared
    // with 1 as switches.
    const double coletaPrimeira = numero(destino, QStringLiteral("coleta_primeira_caixa_lote"));
    const double coletaUltima = numero(destino, QStringLiteral("coleta_ultima_caixa_lote"));
    const double qtdeCaixaColeta = numero(destino, QStringLiteral("qtde_caixa_coleta_lote"));

    // Read, decide and write the lot as one unit, inside the box's transaction: another
    // station boxing this product today waits here until this box is committed, and none of
    // it stays half-written.
    q.bloqueiaLoteProduto.bind(QStringLiteral("DATA_PRODUCAO"), dia)
        .bind(QStringLiteral("SEQUENCIAL_PRODUTO"), produto)
        .exec();
    // One timestamp serves the stop-time test, the label's creation and the sample's separation,
    // so the three agree for a box.
    const QDateTime agora = campo(primeiraLinha(q.dataHoraLote), QStringLiteral("data_hora")).toDateTime();

    q.loteSeparacao.bind(QStringLiteral("DATA_PRODUCAO"), dia)
        .bind(QStringLiteral("SEQUENCIAL_PRODUTO"), produto)
        .bind(QStringLiteral("ID_LOTE_SEPARACAO"), 0.0);
    QSqlRecord lote = primeiraLinha(q.loteSeparacao);
    // Zero stands for no lot found, and the tests below rely on it to open a new one.
    const double idLoteAtual = numero(lote, QStringLiteral("id_lote_separacao"));
    // Counted before this box is written, so a sample chosen in this call is not included.
    q.preEtiquetaQtdAmostra.bind(QStringLiteral("ID_LOTE_SEPARACAO"), idLoteAtual);
    const double qtdAmostras = numero(primeiraLinha(q.preEtiquetaQtdAmostra), QStringLiteral("qtd_amostras"));
    q.preEtiqueta.bind(QStringLiteral("SEQUENCIAL_PRODUTO"), produto)
        .bind(QStringLiteral("ID_PRE_ETIQUETA"), 0.0)
        .bind(QStringLiteral("ID_TABELA_PCP"), ordem)
        .bind(QStringLiteral("DATA_PRODUCAO"), dia);
    const QSqlRecord ultimaPreEtiqueta = primeiraLinha(q.preEtiqueta);
    // The average serves as the estimate of one more box wherever the code asks whether another
    // would fit.
    const double media = numero(ultimaPreEtiqueta, QStringLiteral("media_peso_liquido"));
    const double totalLote = numero(ultimaPreEtiqueta, QStringLiteral("total_peso_liquido"));

    if (controlePorOrdem) {
        // An order of 1000 with 980 in the total refuses a box of 25, as 1005 is over; a box of
        // exactly 20 passes. Without a current lot this test is skipped.
        if (idLoteAtual != 0 && arredondaPeso(totalLote + liquido) > quantidadeProduzir) {
            m_caixa.vERRO = MensagemErro(QStringLiteral("ERROR_0021"));
            return;
        }
        q.buscaOPAtiva.bind(QStringLiteral("sequencial_produto"), produto)
            .bind(QStringLiteral("id_linha_producao"), vLinhaProducao)
            .bind(QStringLiteral("id_destino_abate"), numero(destino, QStringLiteral("id_destino_abate")))
            .bind(QStringLiteral("data_producao"), dia)
            .exec();
        struct Ordem
        {
            double id;
            double pesoLiquido;
            double restante;
        };
        // The rows are copied out because they are scanned twice and pendente points into the
        // list; the list must not change while that pointer is in use.
        QList<Ordem> ordens;
        while (q.buscaOPAtiva.next())
            ordens.append({q.buscaOPAtiva.value(QStringLiteral("id_tabela_pcp")).toDouble(),
                           q.buscaOPAtiva.value(QStringLiteral("peso_liquido")).toDouble(),
                           q.buscaOPAtiva.value(QStringLiteral("restante")).toDouble()});
        for (const Ordem &o : std::as_const(ordens)) {
            // The box may bring its own order to exactly zero but not below: 20 remaining and a
            // box of 25 is refused.
            if (o.id == ordem && arredondaPeso(o.restante - liquido) < 0) {
                m_caixa.vERRO = MensagemErro(QStringLiteral("ERROR_0021"));
                return;
            }
        }
        const Ordem *pendente = nullptr;
        for (const Ordem &o : std::as_const(ordens)) {
            // Another order blocks this one only if it was started and still lacks more than an
            // average box. With an average of 25, one lacking 30 blocks and one lacking 20 does
            // not. If several match, the last row read is the one named in the message.
            if (o.id != ordem && arredondaPeso(o.restante - media) > 0 && o.pesoLiquido > 0)
                pendente = &o;
        }
        if (pendente) {
            m_caixa.vERRO = lote::mensagemConcluirOrdem(pendente->id, pendente->restante);
            return;
        }
    }

    // Stay in the newest lot while it has room, or while it still misses samples, unless the
    // line stopped longer than the destination allows since the lot's latest box.
    const double total = arredondaPeso(totalLote + liquido);
    const double limiteAtual = numero(lote, QStringLiteral("peso_limite_lote"));
    // Stays false when there is no earlier box to measure from, which leads to a new lot.
    bool dentroDoTempo = false;
    if (!nulo(ultimaPreEtiqueta, QStringLiteral("data_criacao"))) {
        const QDateTime ultimaCaixa = campo(ultimaPreEtiqueta, QStringLiteral("data_criacao")).toDateTime();
        // The stop is a fraction of a day, since 86400000 ms make one day: two hours give about
        // 0.083. The destination's tempo_parada_lote is therefore compared in days.
        const double dias = double(ultimaCaixa.msecsTo(agora)) / 86400000.0;
        dentroDoTempo = dias <= numero(destino, QStringLiteral("tempo_parada_lote"));
    }
    const bool faltamAmostras = qtdAmostras != numero(lote, QStringLiteral("total_amostras"));
    // With a limit of 500 and a total of 510, the box stays if 2 of 3 samples are taken and opens
    // a new lot if all 3 are. Too long a stop ends the lot in either case.
    const bool permanece = idLoteAtual != 0 && (total <= limiteAtual || faltamAmostras) && dentroDoTempo;

    double idLote = 0;
    double sequencia = 0;
    double amostrasAutomaticas = 0;
    double pesoProduzido = 0;
    if (permanece) {
        idLote = idLoteAtual;
        sequencia = numero(ultimaPreEtiqueta, QStringLiteral("ultima_sequencia")) + 1;
        amostrasAutomaticas = numero(ultimaPreEtiqueta, QStringLiteral("total_amostra_automatica"));
        // This record was read before the update below, so the weight is the one stored before
        // this box.
        pesoProduzido = numero(lote, QStringLiteral("peso_produzido"));
        // Closed once the next average box would not fit.
        const QString situacao = arredondaPeso(total + media) > limiteAtual ? QStringLiteral("F") : QStringLiteral("A");
        // With a limit of 1000 and an average of 25, a total of 980 writes "F" and one of 975
        // still writes "A".
        q.alteraLoteSeparacao.bind(QStringLiteral("peso_liquido"), liquido)
            .bind(QStringLiteral("situacao"), situacao)
            .bind(QStringLiteral("id_lote_separacao"), idLote)
            .exec();
    } else {
        q.fechaLoteSeparacao.bind(QStringLiteral("id_lote_separacao"), idLoteAtual).exec();
        // The day's numbers are shared by every product.
        q.bloqueiaLoteDia.bind(QStringLiteral("DATA_PRODUCAO"), dia).exec();
        // Read only after the day lock is held: stations working on different products do not wait
        // for each other on the product lock and could otherwise take the same number. Keep the
        // product lock before the day lock, as two stations taking them in opposite orders could
        // block each other.
        q.sequenciaLoteDia.bind(QStringLiteral("DATA_PRODUCAO"), dia);
        const double sequenciaLote = numero(primeiraLinha(q.sequenciaLoteDia), QStringLiteral("sequencia_lote"));
        idLote = ProximoValorSequencia(QStringLiteral("KALDA_PCP.SQ_LOTE_SEPARACAO"));
        const double limite = controlePorOrdem ? quantidadeProduzir : numero(destino, QStringLiteral("qtde_maxima_kg_lote"));
        // The lot starts with this box's weight already in it, so the weight update of the other
        // branch must not run as well.
        q.insereLoteSeparacao.bind(QStringLiteral("id_lote_separacao"), idLote)
            .bind(QStringLiteral("codigo_empresa"), empresaLinhaPreEtiqueta.isNull() ? QVariant() : QVariant(empresaLinhaPreEtiqueta.toDouble()))
            .bind(QStringLiteral("data_lote"), dia)
            .bind(QStringLiteral("sequencial_produto"), produto)
            .bind(QStringLiteral("sequencia_lote"), sequenciaLote)
            .bind(QStringLiteral("peso_limite_lote"), limite)
            .bind(QStringLiteral("peso_produzido"), liquido)
            .bind(QStringLiteral("total_amostras"), coletaPrimeira + coletaUltima + qtdeCaixaColeta)
            .bind(QStringLiteral("situacao"), QStringLiteral("A"))
            .exec();
        sequencia = 1;
        amostrasAutomaticas = 0;
        // The new row is read back so that the limit and sample total used below come from the
        // stored lot in both branches.
        q.loteSeparacao.bind(QStringLiteral("DATA_PRODUCAO"), dia)
            .bind(QStringLiteral("SEQUENCIAL_PRODUTO"), produto)
            .bind(QStringLiteral("ID_LOTE_SEPARACAO"), idLote);
        lote = primeiraLinha(q.loteSeparacao);
        pesoProduzido = liquido;
    }
    const double limiteLote = numero(lote, QStringLiteral("peso_limite_lote"));

    // The pre-label keeps the sample marks it already has.
    const double serial = double(inteiro(m_caixa.FNumeroCaixa).value_or(0));
    // A box number that is not an integer becomes serial 0 here and in the final update.
    q.preEtiqueta.bind(QStringLiteral("SEQUENCIAL_PRODUTO"), 0.0)
        .bind(QStringLiteral("ID_PRE_ETIQUETA"), serial)
        .bind(QStringLiteral("ID_TABELA_PCP"), 0.0)
        .bind(QStringLiteral("DATA_PRODUCAO"), dia);
    const QSqlRecord propria = primeiraLinha(q.preEtiqueta);
    QString amostra = QStringLiteral("N");
    QVariant amostraAutomatica = campo(propria, QStringLiteral("amostra_automatica"));
    QVariant dataSeparacaoAmostra = campo(propria, QStringLiteral("data_separacao_amostra"));
    QVariant userSeparacaoAmostra = campo(propria, QStringLiteral("user_separacao_amostra"));

    QString erro;
    // Without sample collection the box still gets its lot and sequence, and no message is set.
    if (numero(destino, QStringLiteral("utiliza_coleta_lote")) == 1) {
        bool selecionada = false;
        // The order of the tests matters: the first box wins over the last, and the spread rule is
        // asked only when neither applies.
        if (coletaPrimeira == 1 && sequencia == 1) {
            selecionada = true;
        } else if (coletaUltima == 1 && (arredondaPeso(pesoProduzido + media) == arredondaPeso(limiteLote) ||
                                         arredondaPeso(pesoProduzido + media) >= quantidadeProduzir)) {
            // One average box is expected to fill the lot or reach the order's quantity: 975
            // produced and an average of 25 match a limit of 1000. Both sides are rounded because
            // raw doubles could miss the equality.
            selecionada = true;
        } else if (numero(destino, QStringLiteral("coleta_aleatoria_caixa_lote")) != 1) {
            // Not a refusal: the box stays in its lot, unmarked, and the message is set at the
            // end.
            erro = QStringLiteral("ERROR_0018");
        } else {
            selecionada = lote::amostraDistribuida(limiteLote, coletaPrimeira, coletaUltima, qtdeCaixaColeta,
                                                    amostrasAutomaticas, pesoProduzido);
        }
        if (selecionada) {
            amostra = QStringLiteral("S");
            amostraAutomatica = 1;
            dataSeparacaoAmostra = agora;
            userSeparacaoAmostra = UsuarioBanco();
            // Tells that this box was picked as a sample; its marks are written just below.
            erro = QStringLiteral("ERROR_0020");
        }
    }

    const bool ultimaEtiquetaLote = qtdAmostras == numero(lote, QStringLiteral("total_amostras")) ||
                                    arredondaPeso(pesoProduzido + media) >= quantidadeProduzir;

    // A null that keeps the text type, so the user column is bound as text even without a value.
    const QVariant textoNulo{QMetaType(QMetaType::QString)};
    q.alteraPreEtiqueta.bind(QStringLiteral("peso_liquido"), liquido)
        .bind(QStringLiteral("tara"), m_tara.p_tara)
        .bind(QStringLiteral("pecas"), double(inteiro(m_caixa.FPecas).value_or(0)))
        .bind(QStringLiteral("id_lote_separacao"), idLote)
        .bind(QStringLiteral("data_criacao"), agora)
        .bind(QStringLiteral("sequencia_etiqueta"), sequencia)
        .bind(QStringLiteral("amostra"), amostra)
        .bind(QStringLiteral("amostra_automatica"), amostraAutomatica.isNull() ? QVariant() : QVariant(amostraAutomatica.toDouble()))
        .bind(QStringLiteral("user_separacao_amostra"), userSeparacaoAmostra.isNull() ? textoNulo : QVariant(userSeparacaoAmostra.toString()))
        .bind(QStringLiteral("data_separacao_amostra"), dataSeparacaoAmostra.isNull() ? QVariant() : QVariant(dataSeparacaoAmostra.toDateTime()))
        .bind(QStringLiteral("ultima_etiqueta_lote"), ultimaEtiquetaLote ? 1 : 0)
        .bind(QStringLiteral("id_tabela_pcp"), ordem)
        .bind(QStringLiteral("id_pre_etiqueta"), serial)
        .exec();

    // Set last, and only if there is something to say, so an earlier vERRO is not overwritten with
    // an empty text.
    if (!erro.isEmpty())
        m_caixa.vERRO = MensagemErro(erro);
}
