// The checks a box passes before it gets its records and its label: traceability of the pieces,
// the line's factory code, order, lot, product, pieces, tare and weight, the order item's state,
// the closing of generic orders, the label language, the weight range, the stock horizon, the
// expiry date, yield control and the balance of tracked raw material. The first failed check
// shows its message and the later ones are skipped, so the operator sees one reason only.

#include "ValidacaoEtiqueta.h"

#include "NomeConsulta.h"
#include "TextoValor.h"
#include "U_GeraEtiquetaProducao.h"
#include "U_KALDA.h"

#include <QLocale>

namespace {

// clang-format off
const QString Q_PecasRestantes = QStringLiteral(
    "SELECT kalda_pcp.quantidade_pc_restante(:ID_ITEM_TABELA_PCP::numeric, :CODIGO_PRODUTO::varchar)\n"
    "       AS QUANTIDADE_PC_RESTANTE");
// Used only to learn whether the order exists; the selected id is the one that was passed in.
const QString Q_OrdemProducao = QStringLiteral(
    "SELECT ID_TABELA_PCP FROM KALDA_PCP.TABELA_PCP WHERE ID_TABELA_PCP = :ID_TABELA_PCP::numeric");
const QString Q_Lote = QStringLiteral(
    "SELECT NUMERO_LOTE FROM KALDA_PCP.PARAMETRO_LOTE WHERE NUMERO_LOTE = :NUMERO_LOTE::varchar LIMIT 1");
// The join on the product code makes the item and the product match: an item that belongs to
// another product gives no row.
const QString Q_SituacaoItem = QStringLiteral(
    "SELECT i.situacao, COALESCE(i.quantidade_produzida, 0) quantidade_produzida\n"
    "  FROM KALDA_PCP.ITEM_TABELA_PCP i\n"
    "  JOIN KALDA_VEN.PRODUTO p ON p.sequencial_produto = i.sequencial_produto\n"
    " WHERE i.id_item_tabela_pcp = :ID_ITEM_TABELA_PCP::numeric\n"
    "   AND p.codigo_produto = :CODIGO_PRODUTO::varchar");
// Driven by the item, so that an item without boxes yet is also checked (its first box may
// already reach the quantity). The item's boxes come from the kept figures, not counted.
const QString Q_OrdemGenerica = QStringLiteral(
    "SELECT COALESCE(SUM(r.caixas), 0) quantidade, COALESCE(SUM(r.peso), 0) peso, i.situacao,\n"
    "       i.quantidade_produzir + i.quantidade_produzir * COALESCE(i.tolerancia, 0) / 100 quantidade_produzir\n"
    "  FROM KALDA_PCP.ITEM_TABELA_PCP i\n"
    "  JOIN KALDA_VEN.PRODUTO p ON p.sequencial_produto = i.sequencial_produto\n"
    "  LEFT JOIN KALDA_PCP.RESUMO_LOTE_ENTRADA r\n"
    "    ON r.id_item_tabela_pcp = i.id_item_tabela_pcp\n"
    "   AND r.id_tabela_pcp = i.id_tabela_pcp\n"
    "   AND r.sequencial_produto = i.sequencial_produto\n"
    " WHERE i.id_tabela_pcp = :ID_TABELA_PCP::numeric\n"
    "   AND i.id_item_tabela_pcp = :ID_ITEM_TABELA_PCP::numeric\n"
    "   AND p.codigo_produto = :CODIGO_PRODUTO::varchar\n"
    " GROUP BY i.situacao, i.quantidade_produzir, i.tolerancia");
// The statement does not look at the current state. ValidarEtiqueta runs it only after reading
// state 'A', so a paused item is not closed by it.
const QString Q_ConcluiItem = QStringLiteral(
    "UPDATE KALDA_PCP.ITEM_TABELA_PCP SET situacao = 'C'\n"
    " WHERE id_item_tabela_pcp = :ID_ITEM_TABELA_PCP::numeric\n"
    "   AND sequencial_produto = :SEQUENCIAL_PRODUTO::numeric");
const QString Q_IdiomaProduto = QStringLiteral(
    "SELECT DESCRICAO FROM KALDA_VEN.PRODUTO_PCP\n"
    " WHERE SEQUENCIAL_PRODUTO = :SEQUENCIAL_PRODUTO::numeric\n"
    "   AND ID_IDIOMA = :ID_IDIOMA::numeric");
// The horizon belongs to a company, and the product reaches it through its warehouse. Without a
// warehouse or parameter row there is no result and ValidarEtiqueta applies no horizon.
const QString Q_DiasFuturosEstoque = QStringLiteral(
    "SELECT COALESCE(p.dias_futuros_estoque, 0) dias_futuros_estoque\n"
    "  FROM KALDA_VEN.PRODUTO pr\n"
    "  JOIN KALDA_MAT.ALMOXARIFADO a ON a.codigo_almoxarifado = pr.codigo_almoxarifado\n"
    "  JOIN KALDA_MAT.PARAMETRO_MATERIAIS p ON p.codigo_empresa = a.codigo_empresa\n"
    " WHERE pr.codigo_produto = :CODIGO_PRODUTO::varchar");
const QString Q_SituacaoOrdem = QStringLiteral(
    "SELECT SUBSTR(kalda_pcp.pkg_historico_horas_tabela_pcp_situacao_tabela_pcp(:ID_TABELA_PCP::numeric), 1, 30)\n"
    "       SITUACAO");
// Only the existence of a row counts. Every inner join must match: the product's group, its
// family, a raw material of that family, and a product registered for that material.
const QString Q_ParametroRendimento = QStringLiteral(
    "SELECT 1\n"
    "  FROM KALDA_VEN.PRODUTO pr\n"
    "  JOIN KALDA_PCP.GRUPO g ON g.id_grupo = pr.id_grupo_produto\n"
    "  JOIN KALDA_PCP.FAMILIA f ON f.id_familia = g.id_familia\n"
    "  JOIN KALDA_PCP.FAMILIA_MATERIA_PRIMA fm ON fm.id_familia = f.id_familia\n"
    "  JOIN KALDA_MAT.MATERIAL m ON m.codigo_material = fm.codigo_material\n"
    "  JOIN KALDA_VEN.PRODUTO mp ON mp.codigo_material = m.codigo_material\n"
    " WHERE pr.codigo_produto = :CODIGO_PRODUTO::varchar\n"
    " LIMIT 1");
// The LEFT JOIN keeps an item that has no summary rows yet, with both sums at 0. Without it, such
// an item would look like one that does not exist.
const QString Q_RastreioOrigem = QStringLiteral(
    "SELECT r.id_recepcao_produto id_ordemRecebimento, i.id_recepcao_item_rastreado, r.data_recepcao,\n"
    "       COALESCE(SUM(s.recepcionado), 0) recepcionado, COALESCE(SUM(s.produzido), 0) produzido,\n"
    "       pr.codigo_unidade_medida\n"
    "  FROM KALDA_PCP.RECEPCAO_ITEM_RASTREADO i\n"
    "  JOIN KALDA_VEN.RECEPCAO_PRODUTO r ON r.id_recepcao_produto = i.id_recepcao_produto\n"
    "  JOIN KALDA_VEN.PRODUTO pr ON pr.sequencial_produto = i.sequencial_produto\n"
    "  LEFT JOIN KALDA_PCP.RESUMO_RASTREIO_ORIGEM s ON s.id_rastreio_origem = i.id_recepcao_item_rastreado\n"
    " WHERE i.id_recepcao_item_rastreado = :ID_RECEPCAO_ITEM_RASTREADO::numeric\n"
    "   AND COALESCE(i.ignorar_recepcao, 0) = 0\n"
    " GROUP BY r.id_recepcao_produto, i.id_recepcao_item_rastreado, r.data_recepcao, pr.codigo_unidade_medida");

// The operator's messages; %n are the values of the box.
const QString MSG_RASTREABILIDADE = QStringLiteral("Rastreabilidade Ativada para esta OP!\r\rQuantidade de Peças informada (%1) ultrapassou a quantidade restante possível(%2) em Relação a Matéria Prima que Entrou na Produção!");
// The %n marks are filled by position in ValidarEtiqueta, so a reworded message must keep each
// number on the same value. Messages with several values pass them in one arg() call, which keeps
// a percent sign inside a product code from being taken for a later mark.
const QString MSG_CODIGO_FABRICA = QStringLiteral("É necessário parametrizar o Código de Fábrica no Cadastro de Linhas de Produção! Linha código => %1");
const QString MSG_ORDEM = QStringLiteral("Ordem de Produção não informada!\rÉ necessário Informar!");
const QString MSG_LOTE = QStringLiteral("Informe o Lote!");
const QString MSG_PRODUTO = QStringLiteral("Informe o Produto!");
const QString MSG_PECAS = QStringLiteral("Informe a Quantidade de Peças!");
const QString MSG_TARA = QStringLiteral("Tara inválida, não pode ser negativa!");
const QString MSG_PESO_ZERO = QStringLiteral("Peso inválido!\rPeso 0(zerado)!");
const QString MSG_PECAS_MINIMO = QStringLiteral("Quantidade inferior à quantidade mínima exigida para cada caixa!\r( Mínimo: %1 )");
const QString MSG_PECAS_MAXIMO = QStringLiteral("Quantidade superior à quantidade máxima permitida para cada caixa! ( Máximo: %1 )");
const QString MSG_ITEM_PAUSA = QStringLiteral("Item em Pausa!");
const QString MSG_ITEM_CONCLUIDO = QStringLiteral("Item já concluído!");
const QString MSG_PRODUCAO_MANUAL = QStringLiteral("Operação não permitida! Já existe lançamento de produção manual para este produto %1 e OP %2 !");
const QString MSG_IDIOMA = QStringLiteral("Idioma não cadastrado para o produto selecionado!");
const QString MSG_FAIXA_PESO = QStringLiteral("Peso inválido!\rDeve estar entre %1 e %2");
const QString MSG_HORIZONTE = QStringLiteral("Data de Produção(%1) inválida!!\rA maior data possível setada nos parâmetros de Materiais (parâmetro \"Dias Futuro Estoque\") é %2.\rAltere o parâmetro ou modifique a data de produção na Ordem de Produção.");
const QString MSG_VALIDADE = QStringLiteral("Data de Validade(%1) inválida!!");
const QString MSG_ORDEM_NAO_INICIADA = QStringLiteral("Ordem de Produção não Iniciada pelo Controle de Produção!");
const QString MSG_RENDIMENTO = QStringLiteral("Rendimento ativado!!!\rProduto %1 não possui \"parâmetro de rendimento\" cadastrado.\rProcesso abortado!");
const QString MSG_SALDO = QStringLiteral("Atenção! Saldo a produzir insuficiente! Quantidade recepcionada: %1 Kg, Quantidade Produzida %2 Kg. Ordem de Recebimento %3 de %4 ID. Rastreio: %5");
// clang-format on

// A fixed number of decimals with the workstation's decimal separator and no grouping, as the
// masks "0.000" and "#####0.00" print it.
QString Decimais(double valor, int casas)
{
    // The default locale is copied and only the copy loses its grouping. Under the Brazilian
    // locale set by InicializarModulo, 1234.5 with 2 decimals gives "1234,50", not "1.234,50".
    QLocale local;
    local.setNumberOptions(QLocale::OmitGroupSeparator);
    return local.toString(valor, 'f', casas);
}

QString Data(const QDateTime &d)
{
    // A null date gives an empty text, so the message for a missing expiry date shows empty
    // parentheses.
    return d.date().toString(FORMATO_DATA_CURTA);
}

bool Nulo(const QVariant &v)
{
    // Treats a variant that was never assigned like an SQL NULL. The language check relies on
    // this: its description stays unassigned when no row was read.
    return v.isNull() || !v.isValid();
}

} // namespace

void ConsultarRastreioOrigem(TRastreioOrigem &rastreio, double idRastreioOrigem,
                             const QString &alias)
{
    // Cleared before the query, so a struct used again does not keep the figures of the previous
    // item when this one is not found or the query fails.
    rastreio = TRastreioOrigem();
    Consulta q(CONSULTA(Q_RastreioOrigem), alias, Consulta::Preparada);
    q.bind(QStringLiteral("ID_RECEPCAO_ITEM_RASTREADO"), idRastreioOrigem).exec();
    if (!q.next())
        return;
    rastreio.idOrdemRecebimento = q.value(QStringLiteral("id_ordemRecebimento")).toDouble();
    rastreio.dataRecebimento = q.value(QStringLiteral("data_recepcao")).toDateTime();
    rastreio.idRastreioOrigem = q.value(QStringLiteral("id_recepcao_item_rastreado")).toDouble();
    rastreio.pesoRecepcionado = q.value(QStringLiteral("recepcionado")).toDouble();
    rastreio.pesoProduzido = q.value(QStringLiteral("produzido")).toDouble();
    // Goes negative when more was produced than received: 1000 received and 1020 produced give
    // -20, and a box of any positive weight then exceeds the balance.
    rastreio.saldoProduzir = rastreio.pesoRecepcionado - rastreio.pesoProduzido;
    rastreio.unidadeMedida = q.value(QStringLiteral("codigo_unidade_medida")).toString();
}

// validouEtq is both input and result: the method lowers it but never raises it, so the caller
// must set it to true beforehand. Nearly all checks test it first, which is what makes the first
// refusal the only one shown. A new check has to test it as well, or it would overwrite
// motivoRecusa and show a second message.
void TGeraEtiquetaTesteira::ValidarEtiqueta()
{
    const TEtiqueta &e = etiqueta;
    motivoRecusa.clear();
    // The one way to refuse a box: it lowers the flag, keeps the reason and shows the message
    // together, so the three cannot disagree. The second argument is the font size, smaller for
    // the longer texts so that they fit the window.
    auto recusar = [this](const QString &mensagem, int fonte) {
        validouEtq = false;
        motivoRecusa = mensagem;
        Mensagem(mensagem, fonte);
    };
    // A check whose own query failed cannot vouch for the box: it is refused with the error.
    auto recusarPorErro = [&recusar](const std::exception &ex) { recusar(TextoExcecao(ex), 12); };
    const QString banco = dataBaseNameThread;
    // The server's time is read once, so the stock horizon and the expiry date are judged against
    // the same moment, and a wrong clock on the workstation does not affect either.
    const QDateTime agora = DataHoraServidor();

    if (e.validaPcPrdRastreabilidade) {
        try {
            Consulta q(CONSULTA(Q_PecasRestantes), banco, Consulta::Preparada);
            q.bind(QStringLiteral("ID_ITEM_TABELA_PCP"), e.idItemTabelaPcp);
            q.bind(QStringLiteral("CODIGO_PRODUTO"), e.codigoProduto);
            q.exec();
            // No row counts as nothing remaining, so any positive number of pieces is then
            // refused. The limit itself is allowed: with 50 remaining, 50 pieces pass and 51 do
            // not.
            const double restante =
                q.next() ? q.value(QStringLiteral("QUANTIDADE_PC_RESTANTE")).toDouble() : 0;
            if (e.qtdPC > restante)
                recusar(
                    MSG_RASTREABILIDADE.arg(QString::number(e.qtdPC), TextoNumeroGeral(restante)),
                    18);
        } catch (const std::exception &ex) {
            recusarPorErro(ex);
        }
    }

    // Origin "T" is checked here for the factory code alone. Other origins get the long list
    // below, unless the operation is "RE" or "RP", which skip the whole block. The checks after
    // this block apply to all of them under their own conditions.
    if (e.origemProcessoLinha == QLatin1String("T")) {
        if (validouEtq && e.imprimeCodigoFabricaCodBar && e.codigoFabricaCodBar.trimmed().isEmpty())
            recusar(MSG_CODIGO_FABRICA.arg(TextoNumeroGeral(e.idLinhaProducao)), 20);
    } else if (e.operacaoProcessoTela != QLatin1String("RE") &&
               e.operacaoProcessoTela != QLatin1String("RP")) {
        // A lookup that fails counts as not found: the box is refused for the missing order or lot.
        bool ordemEncontrada = false;
        // Both lookups run before either result is tested, each with its own try, so a failure in
        // one does not hide the result of the other. When both are missing, the order is the one
        // reported.
        bool loteEncontrado = false;
        try {
            Consulta q(CONSULTA(Q_OrdemProducao), banco, Consulta::Preparada);
            q.bind(QStringLiteral("ID_TABELA_PCP"), e.idTabelaPcp).exec();
            ordemEncontrada = q.next() && !Nulo(q.value(0));
        } catch (const std::exception &) {
        }
        try {
            Consulta q(CONSULTA(Q_Lote), banco, Consulta::Preparada);
            // The lot is held as a number but compared with a text column, so it is turned into
            // text before it is bound.
            q.bind(QStringLiteral("NUMERO_LOTE"), TextoNumeroGeral(e.numeroLote)).exec();
            loteEncontrado = q.next() && !Nulo(q.value(0));
        } catch (const std::exception &) {
        }

        if (validouEtq && !ordemEncontrada)
            recusar(MSG_ORDEM, 24);
        if (validouEtq && !loteEncontrado)
            recusar(MSG_LOTE, 35);
        if (validouEtq && e.codigoProduto.trimmed().isEmpty())
            recusar(MSG_PRODUTO, 35);
        if (validouEtq && e.qtdPC == 0)
            recusar(MSG_PECAS, 35);
        if (validouEtq && e.validaTara && e.tara < 0)
            recusar(MSG_TARA, 30);
        if (validouEtq && e.validaPeso && e.pesoLiquido == 0)
            recusar(MSG_PESO_ZERO, 30);
        // Both limits are inclusive: with a minimum of 10 and a maximum of 20, boxes of 10 and 20
        // pieces pass, while 9 and 21 are refused.
        if (validouEtq && e.validaQtdMinima && e.qtdPC < e.qtdPcMinima)
            recusar(MSG_PECAS_MINIMO.arg(e.qtdPcMinima), 20);
        if (validouEtq && e.validaQtdMaxima && e.qtdPC > e.qtdPcMaxima)
            recusar(MSG_PECAS_MAXIMO.arg(e.qtdPcMaxima), 20);

        if (validouEtq) {
            try {
                Consulta q(CONSULTA(Q_SituacaoItem), banco, Consulta::Preparada);
                q.bind(QStringLiteral("ID_ITEM_TABELA_PCP"), e.idItemTabelaPcp);
                q.bind(QStringLiteral("CODIGO_PRODUTO"), e.codigoProduto);
                q.exec();
                // These defaults stand when the query gives no row; none of the three refusals
                // below applies then, and the box goes on to the next check.
                QString situacao;
                double produzida = 0;
                if (q.next()) {
                    situacao = q.value(QStringLiteral("situacao")).toString();
                    produzida = q.value(QStringLiteral("quantidade_produzida")).toDouble();
                }
                // The state is tested before the quantity, so a completed item that also has a
                // produced quantity is reported as completed, not as having manual production.
                if (situacao == QLatin1String("P"))
                    recusar(MSG_ITEM_PAUSA, 35);
                else if (situacao == QLatin1String("C"))
                    recusar(MSG_ITEM_CONCLUIDO, 35);
                else if (produzida > 0)
                    recusar(MSG_PRODUCAO_MANUAL.arg(e.codigoProduto, TextoCampo(e.idTabelaPcp)),
                            18);
            } catch (const std::exception &ex) {
                recusarPorErro(ex);
            }
        }

        if (validouEtq && e.OrdemProducaoGenerica) {
            // Closes the item once this box reaches its quantity (with tolerance); the box itself
            // is accepted. A failure here leaves the item open and the box untouched.
            try {
                Consulta q(CONSULTA(Q_OrdemGenerica), banco, Consulta::Preparada);
                q.bind(QStringLiteral("ID_TABELA_PCP"), e.idTabelaPcp);
                q.bind(QStringLiteral("ID_ITEM_TABELA_PCP"), e.idItemTabelaPcp);
                q.bind(QStringLiteral("CODIGO_PRODUTO"), e.codigoProduto);
                q.exec();
                if (q.next() &&
                    q.value(QStringLiteral("situacao")).toString() == QLatin1String("A")) {
                    // Already includes the tolerance: 1000 to produce with a tolerance of 5 gives
                    // 1000 + 1000 * 5 / 100 = 1050. It is null when the item has no quantity to
                    // produce, and the item is then left open.
                    const QVariant produzir = q.value(QStringLiteral("quantidade_produzir"));
                    // Progress is measured in weight unless the product's unit is "U", which
                    // counts boxes. The box being checked is not in the stored sums yet, so its
                    // own weight, or 1, is added here.
                    const double total =
                        e.unidadeMedidaProduto != QLatin1String("U")
                            ? q.value(QStringLiteral("peso")).toDouble() + e.pesoLiquido
                            : q.value(QStringLiteral("quantidade")).toDouble() + 1;
                    // The comparison is strict: with a limit of 1050, a total of 1050 leaves the
                    // item open and 1050.5 closes it. This box still passes, because the state was
                    // read before the update; the next one is refused as completed.
                    if (!Nulo(produzir) && produzir.toDouble() < total) {
                        Consulta u(CONSULTA(Q_ConcluiItem), banco, Consulta::Preparada);
                        u.bind(QStringLiteral("ID_ITEM_TABELA_PCP"), e.idItemTabelaPcp);
                        u.bind(QStringLiteral("SEQUENCIAL_PRODUTO"), e.sequencialProduto);
                        u.exec();
                    }
                }
            } catch (const std::exception &ex) {
                qWarning("Item da ordem genérica não concluído: %s",
                         qUtf8Printable(TextoExcecao(ex)));
            }
        }

        if (validouEtq && e.validaIdiomaProduto) {
            QVariant descricao;
            try {
                if (!Nulo(e.idIdioma)) {
                    Consulta q(CONSULTA(Q_IdiomaProduto), banco, Consulta::Preparada);
                    q.bind(QStringLiteral("SEQUENCIAL_PRODUTO"), e.sequencialProduto);
                    q.bind(QStringLiteral("ID_IDIOMA"), e.idIdioma);
                    q.exec();
                    if (q.next())
                        descricao = q.value(0);
                }
            } catch (const std::exception &) {
            }
            // Three cases arrive here with a null description and get the same message: no
            // language set on the box, no row with a description for that language, and a query
            // that failed.
            if (Nulo(descricao))
                recusar(MSG_IDIOMA, 20);
        }

        // Both ends of the range are accepted: for 10 to 12 kg, a box of exactly 10 or 12 passes
        // and one of 12.001 is refused.
        if (validouEtq && e.validaPesoMinimoMaximo &&
            (e.pesoLiquido > e.pesoMaximo || e.pesoLiquido < e.pesoMinimo))
            recusar(MSG_FAIXA_PESO.arg(Decimais(e.pesoMinimo, 3) + QStringLiteral(" Kg"),
                                       Decimais(e.pesoMaximo, 3) + QStringLiteral(" Kg")),
                    23);
    }

    if (validouEtq && e.validarDataValidade) {
        try {
            Consulta q(CONSULTA(Q_DiasFuturosEstoque), banco, Consulta::Preparada);
            q.bind(QStringLiteral("CODIGO_PRODUTO"), e.codigoProduto).exec();
            if (q.next()) {
                const double dias = q.value(QStringLiteral("dias_futuros_estoque")).toDouble();
                // Counted from today's midnight, not from the current time. With 2 days on the
                // 10th the limit is the 12th at 00:00: production dated the 12th passes at
                // whatever hour, and the 13th is refused. A fraction works too, as 0.5 gives today
                // at noon.
                const QDateTime limite =
                    agora.date().startOfDay().addMSecs(qint64(dias * 86400000.0));
                // An invalid production date is not refused here; the check applies only to a date
                // that is present.
                if (e.dataProducao.isValid() && e.dataProducao.date().startOfDay() > limite)
                    recusar(MSG_HORIZONTE.arg(Data(e.dataProducao), Data(limite)), 20);
            }
        } catch (const std::exception &ex) {
            recusarPorErro(ex);
        }
    }

    // An expiry date that is missing counts as past: such a box must not get a label.
    if (validouEtq && (!e.dataValidade.isValid() || e.dataValidade < agora))
        recusar(MSG_VALIDADE.arg(Data(e.dataValidade)), 20);

    // Yield control concerns only origin "D". The two checks below share this condition but differ
    // in the rest: the order's state is skipped for operation "RE", while the yield parameter is
    // looked up only when producao is 1.
    const bool rendimento = e.utilizaRendimento && e.origemProcessoLinha == QLatin1String("D");
    if (validouEtq && rendimento && e.operacaoProcessoTela != QLatin1String("RE")) {
        try {
            Consulta q(CONSULTA(Q_SituacaoOrdem), banco, Consulta::Preparada);
            q.bind(QStringLiteral("ID_TABELA_PCP"), e.idTabelaPcp).exec();
            // No row leaves an empty state, which differs from "Iniciada", so an order without a
            // known state is refused like one that was not started.
            const QString situacao =
                q.next() ? q.value(QStringLiteral("SITUACAO")).toString() : QString();
            if (situacao != QLatin1String("Iniciada"))
                recusar(MSG_ORDEM_NAO_INICIADA, 25);
        } catch (const std::exception &ex) {
            recusarPorErro(ex);
        }
    }

    if (validouEtq && rendimento && e.producao == 1) {
        try {
            Consulta q(CONSULTA(Q_ParametroRendimento), banco, Consulta::Preparada);
            q.bind(QStringLiteral("CODIGO_PRODUTO"), e.codigoProduto).exec();
            // Here the missing row is itself the refusal, while a query that fails is refused with
            // its own error text, so the operator can tell the two apart.
            if (!q.next())
                recusar(MSG_RENDIMENTO.arg(e.codigoProduto.trimmed()), 25);
        } catch (const std::exception &ex) {
            recusarPorErro(ex);
        }
    }

    // Not caught: a balance that cannot be read ends the job before the box is written.
    if (validouEtq && !Nulo(e.idRastreioOrigem)) {
        // Runs last, so the balance is read only for a box that passed everything else.
        TRastreioOrigem rastreio;
        ConsultarRastreioOrigem(
            rastreio, NumeroObrigatorio(e.idRastreioOrigem, QStringLiteral("idRastreioOrigem")),
            banco);
        // The weights can be compared only when the received product is registered in kilograms,
        // whatever the letter case or spaces around the unit. With 1000 received and 990 produced,
        // a box of 10 kg passes and one of 10.5 kg is refused. An item that is not found has an
        // empty unit, so this comparison does not refuse the box.
        if (e.pesoLiquido > rastreio.saldoProduzir &&
            rastreio.unidadeMedida.trimmed().toUpper() == QLatin1String("KG"))
            recusar(MSG_SALDO.arg(Decimais(rastreio.pesoRecepcionado, 2),
                                  Decimais(rastreio.pesoProduzido, 2),
                                  TextoNumeroGeral(rastreio.idOrdemRecebimento),
                                  Data(rastreio.dataRecebimento), TextoCampo(e.idRastreioOrigem)),
                    18);
    }
}
