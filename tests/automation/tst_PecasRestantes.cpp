// The remaining pieces of traced raw material of an order item (Q_ValidarEtiqueta's routine),
// on the demo plant's export order: item 10031 of order 1003, product 106 of group 1, two
// pieces per head, three heads deboned on line 30.

#include "BancoTeste.h"

#include <QTest>

namespace {

// A slaughter on the order's day, weighed on a carcass line, three carcasses.
const QStringList ABATE{
    "INSERT INTO kalda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, tipo_processo) VALUES (50, 1, 'Balança de carcaças', 'M')",
    "INSERT INTO kalda_pec.ordem_compra_gado (id_ordem_compra_gado, codigo_empresa, data_abate) VALUES (1, 1, CURRENT_DATE + time '04:30')",
    "INSERT INTO kalda_pec.lote_abate (id_lote_abate, id_ordem_compra_gado) VALUES (1, 1)",
    "INSERT INTO kalda_pec.registro_abate (id_registro_abate, id_lote_abate) VALUES (1, 1), (2, 1), (3, 1)",
    "INSERT INTO kalda_pec.carcaca_pesagem (id_carcaca_pesagem, id_registro_abate, id_linha_producao, peso) VALUES (1, 1, 50, 250), (2, 2, 50, 260), (3, 3, 50, 255)",
};

// Builds the insert of one produced box. The counter is static and rises with each call, so a row
// that needs several boxes gets distinct ids from 900001 up. The item goes into the SQL as bare
// text, which lets the default write a real NULL.
QString produzido(int produto, double quantidade, const char *item = "NULL", int ordem = 1003)
{
    static int id = 0;
    return QStringLiteral("INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, id_tabela_pcp, sequencial_produto, "
                          "id_item_tabela_pcp, quantidade) VALUES (%1, %2, %3, %4, %5)")
        .arg(++id + 900000).arg(ordem).arg(produto).arg(QString::fromLatin1(item)).arg(quantidade);
}

} // namespace

class tst_PecasRestantes : public QObject
{
    Q_OBJECT

private slots:
    void restante_data();
    void restante();
};

// The rows start from 3 heads x 2 pieces = 6 pieces. Pieces already produced are taken off,
// carcasses of the day add to the supply, and the result may go below zero.
void tst_PecasRestantes::restante_data()
{
    QTest::addColumn<QStringList>("preparo");
    QTest::addColumn<double>("esperado");

    // The factor stays open as %1. Calling arg returns a new string, so one template serves the
    // rows with factors 4, 0 and 3.
    const QString itemFator = "INSERT INTO kalda_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, "
                              "fator_rastreabilidade_desossa) VALUES (10032, 1003, 102, %1)";
    QTest::newRow("so a materia-prima") << QStringList{} << 6.0;
    QTest::newRow("pecas do proprio produto") << QStringList{produzido(106, 4, "10031")} << 2.0;
    QTest::newRow("pecas de outra ordem nao contam") << QStringList{produzido(106, 4, "10031", 1001)} << 6.0;
    // Pieces of another product of the group are converted to this product's by its 2 pieces per
    // head over the item's factor: 6 x 2 / 4 = 3, which leaves 6 - 3 = 3.
    QTest::newRow("outro produto do grupo no fator do item")
        << QStringList{itemFator.arg(4), produzido(102, 6, "10032")} << 3.0;
    // A zero factor must not divide: the 6 pieces count as 6 x 2 = 12, and 6 - 12 = -6.
    QTest::newRow("outro produto do grupo, fator zero conta inteiro")
        << QStringList{itemFator.arg(0), produzido(102, 6, "10032")} << -6.0;
    // With a NULL item there is no factor to read, so 1 is used: 5 x 2 = 10, and 6 - 10 = -4.
    QTest::newRow("outro produto do grupo sem item conta fator 1") << QStringList{produzido(102, 5)} << -4.0;
    // 1 x 2 / 3 = 0.67 after rounding, so 5.33 remain.
    QTest::newRow("arredonda em 2 casas") << QStringList{itemFator.arg(3), produzido(102, 1, "10032")} << 5.33;
    QTest::newRow("produto de outro grupo nao conta") << QStringList{produzido(201, 5)} << 6.0;
    // Boxes are summed per product before the largest is taken: 201 has 3 and 202 has 2 + 3 = 5,
    // so 6 - 5 = 1. Adding both products would give -2 instead.
    QTest::newRow("composicao: maior produto dos grupos do produto")
        << QStringList{"INSERT INTO kalda_pcp.familia_composicao_produto (id_familia_composicao_produto, sequencial_produto, id_grupo_produto_composicao) VALUES (1, 106, 2)",
                       produzido(201, 3), produzido(202, 2), produzido(202, 3)}
        << 1.0;
    // Here the composition names product 201 itself, so its 2 pieces count, 6 - 2 = 4, and the 9
    // of product 202 stay out.
    QTest::newRow("composicao: produtos do grupo do produto")
        << QStringList{"INSERT INTO kalda_pcp.familia_composicao_produto (id_familia_composicao_produto, id_grupo_produto, sequencial_produto_composicao) VALUES (1, 1, 201)",
                       produzido(201, 2), produzido(202, 9)}
        << 4.0;
    QTest::newRow("linha de desossa com o grupo do produto")
        << QStringList{"INSERT INTO kalda_pcp.grupo_materia_prima VALUES (30, 1), (30, 2)"} << 6.0;
    QTest::newRow("linha de desossa so de outro grupo")
        << QStringList{"INSERT INTO kalda_pcp.grupo_materia_prima VALUES (30, 2)"} << 0.0;
    QTest::newRow("linha que nao e de desossa")
        << QStringList{"UPDATE kalda_pcp.linha_producao SET tipo_processo = 'M' WHERE id_linha_producao = 30"} << 0.0;
    // Two of the three carcasses are EX, so they add 2 x 2 = 4 pieces to the 6 of the heads.
    QTest::newRow("carcacas, destino modelo S: so EX")
        << ABATE + QStringList{"INSERT INTO kalda_pec.carcaca_classificacao VALUES (1, 2, 'EX'), (2, 2, 'EX'), (3, 2, 'NR')"} << 10.0;
    QTest::newRow("carcacas, destino modelo N: EX e NR")
        << ABATE + QStringList{"UPDATE kalda_pec.destino_abate SET modelo_rastreabilidade = 'N' WHERE id_destino_abate = 2",
                               "INSERT INTO kalda_pec.carcaca_classificacao VALUES (1, 2, 'EX'), (2, 2, 'NR'), (3, 2, 'XX')"}
        << 10.0;
    QTest::newRow("carcacas de outro destino nao contam")
        << ABATE + QStringList{"INSERT INTO kalda_pec.carcaca_classificacao VALUES (1, 1, 'EX'), (2, 1, 'EX')"} << 6.0;
    // Only the NR and EX carcasses of destination 1 count, again 4 pieces; the EX one of
    // destination 2 is left out.
    QTest::newRow("carcacas sem ordem de venda: destinos do mercado interno")
        << ABATE + QStringList{"UPDATE kalda_pcp.item_tabela_pcp SET id_ordem_venda = NULL WHERE id_item_tabela_pcp = 10031",
                               "INSERT INTO kalda_pec.carcaca_classificacao VALUES (1, 1, 'NR'), (2, 1, 'EX'), (3, 2, 'EX')"}
        << 10.0;
    QTest::newRow("carcacas de outro dia nao contam")
        << ABATE + QStringList{"UPDATE kalda_pec.ordem_compra_gado SET data_abate = CURRENT_DATE - 1",
                               "INSERT INTO kalda_pec.carcaca_classificacao VALUES (1, 2, 'EX'), (2, 2, 'EX')"}
        << 6.0;
    QTest::newRow("carcacas de outra empresa nao contam")
        << ABATE + QStringList{"UPDATE kalda_pec.ordem_compra_gado SET codigo_empresa = 2",
                               "INSERT INTO kalda_pec.carcaca_classificacao VALUES (1, 2, 'EX'), (2, 2, 'EX')"}
        << 6.0;
}

void tst_PecasRestantes::restante()
{
    QFETCH(QStringList, preparo);
    QFETCH(double, esperado);
    // Built anew for each data row. Several rows insert item 10032 or the same carcass ids, so
    // they rely on not seeing what an earlier row wrote.
    BancoTeste db(QStringLiteral("erp_demo"));
    // The order matters: later statements update or refer to rows that earlier ones insert.
    for (const QString &sql : preparo)
        db.exec(sql);
    // The statement the cycle and the label validation run, with the code as read (blanks trimmed).
    const QVariant v = db.valor(QStringLiteral("SELECT kalda_pcp.quantidade_pc_restante(:i::numeric, :c::varchar)"),
                                {{QStringLiteral("i"), 10031}, {QStringLiteral("c"), QStringLiteral(" 1006 ")}});
    // QCOMPARE allows doubles a tiny relative difference, so 5.33 need not match to the last bit.
    QCOMPARE(v.toDouble(), esperado);
}

QTEST_GUILESS_MAIN(tst_PecasRestantes)
#include "tst_PecasRestantes.moc"
