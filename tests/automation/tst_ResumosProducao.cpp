// The kept figures a box reads instead of counting an order's boxes, heads and carcasses. After
// every way the station and the ERP change those rows (boxes recorded, undone by the export,
// reprocessed, moved, deleted, emptied; items whose factor changes; heads and carcasses added,
// moved, removed), the figures must be what counting the rows gives, and the remaining-pieces
// routine must answer what it answered when it counted them (pecas_restantes_contadas.sql), for
// every item of the demo plant.

#include "BancoTeste.h"
#include "Q_CicloProducao.h"

#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

namespace {

// Ids are offset by 900000, so caixa(1, ...) is the box that later steps name as 900001. Item and
// pieces are passed as text because either may be NULL; a box with producao 0 is recorded but is
// not among those counted as produced.
QString caixa(int id, int ordem, int produto, const char *item, const char *quantidade, double peso = 10,
              int producao = 1)
{
    return QStringLiteral("INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, id_tabela_pcp, sequencial_produto, "
                          "id_item_tabela_pcp, quantidade, peso, producao) VALUES (%1, %2, %3, %4, %5, %6, %7)")
        .arg(900000 + id).arg(ordem).arg(produto).arg(QString::fromLatin1(item), QString::fromLatin1(quantidade))
        .arg(peso).arg(producao);
}

// A slaughter on the order's day, weighed on a carcass line, three carcasses.
const QStringList ABATE{
    "INSERT INTO kalda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, tipo_processo) VALUES (50, 1, 'Balança de carcaças', 'M')",
    "INSERT INTO kalda_pec.ordem_compra_gado (id_ordem_compra_gado, codigo_empresa, data_abate) VALUES (1, 1, CURRENT_DATE + time '04:30'), (2, 1, CURRENT_DATE - 1)",
    "INSERT INTO kalda_pec.lote_abate (id_lote_abate, id_ordem_compra_gado) VALUES (1, 1), (2, 2)",
    "INSERT INTO kalda_pec.registro_abate (id_registro_abate, id_lote_abate) VALUES (1, 1), (2, 1), (3, 1)",
    "INSERT INTO kalda_pec.carcaca_pesagem (id_carcaca_pesagem, id_registro_abate, id_linha_producao, peso) VALUES (1, 1, 50, 250), (2, 2, 50, 260), (3, 3, 50, 255)",
    "INSERT INTO kalda_pec.carcaca_classificacao VALUES (1, 2, 'EX'), (2, 2, 'EX'), (3, 2, 'NR'), (1, 1, 'EX')",
};

// Emptying a table and switching triggers off are the owner's, not the station role's.
const QString RESET_ROLE = QStringLiteral("RESET ROLE");

// Each kept table with the condition that makes a row count. A row whose figures have gone back to
// zero means the same as no row at all, so both sides of the comparison are filtered by it. A new
// kept table has to be listed here to be compared.
const char *const FIGURAS[][2] = {
    {"kalda_pcp.resumo_lote_entrada", "caixas <> 0"},
    {"kalda_pcp.resumo_rastreio_origem", "recepcionado <> 0 OR produzido <> 0"},
    {"kalda_pcp.resumo_pesagem_desossa", "cabecas <> 0"},
    {"kalda_pec.resumo_carcaca_dia", "carcacas <> 0"},
};

// Turns the remaining rows of a query into one text, columns parted by | and rows by a semicolon.
// No rows give an empty string, which the callers read as agreement. A NULL column comes out as
// empty text between its bars.
QString linhas(QSqlQuery &q)
{
    QStringList l;
    while (q.next()) {
        QStringList c;
        for (int i = 0; i < q.record().count(); ++i)
            c << q.value(i).toString();
        l << c.join(QLatin1Char('|'));
    }
    return l.join(QLatin1String("; "));
}

// What differs between the kept figures and the rows counted again (empty when they agree).
QString diferencasFiguras(BancoTeste &db)
{
    // The recount overwrites the kept tables themselves, so it runs inside a transaction: copy the
    // kept rows, recount, compare, then roll back.
    QString d;
    db.exec(QStringLiteral("BEGIN"));
    // The copy is named after the part behind the schema, so kalda_pcp.resumo_lote_entrada becomes
    // k_resumo_lote_entrada. It must be taken before the recount, or the counted figures would be
    // compared with themselves.
    for (const auto &f : FIGURAS)
        db.exec(QStringLiteral("CREATE TEMP TABLE k_%1 AS SELECT * FROM %2 WHERE %3")
                    .arg(QString::fromLatin1(f[0]).section(QLatin1Char('.'), 1), QLatin1String(f[0]), QLatin1String(f[1])));
    db.exec(QStringLiteral("SELECT kalda_pcp.recontar_resumo_lote_entrada(), kalda_pcp.recontar_resumo_pesagem_desossa(), "
                           "kalda_pec.recontar_resumo_carcaca_dia()"));
    for (const auto &f : FIGURAS) {
        const QString k = QStringLiteral("k_") + QString::fromLatin1(f[0]).section(QLatin1Char('.'), 1);
        const QString contadas = QStringLiteral("(SELECT * FROM %1 WHERE %2) c").arg(QLatin1String(f[0]), QLatin1String(f[1]));
        // Has to use the connection that created the copies, since temporary tables are visible
        // only in their own session.
        QSqlQuery q(db.host());
        // EXCEPT looks one way only, so it is run both ways. A row kept as 3 and counted as 4
        // shows up twice, once as mantida and once as contada; a row missing on one side shows up
        // once.
        const bool ok = q.exec(QStringLiteral("SELECT 'mantida', * FROM (SELECT * FROM %1 EXCEPT SELECT * FROM %2) a "
                                              "UNION ALL SELECT 'contada', * FROM (SELECT * FROM %2 EXCEPT SELECT * FROM %1) b")
                                   .arg(k, contadas));
        // A failed query reports its error text as the difference, so a comparison that could not
        // run does not pass for agreement.
        const QString l = ok ? linhas(q) : q.lastError().text();
        if (!l.isEmpty())
            d += QStringLiteral("%1: %2\n").arg(QLatin1String(f[0]), l);
    }
    // Puts back the figures the triggers kept, so the next step of a test builds on them and not
    // on recounted ones. It also drops the temporary copies, freeing their names for the next
    // call.
    db.exec(QStringLiteral("ROLLBACK"));
    return d;
}

// Must run before diferencasRespostas, and on the same connection: the counting routine is called
// from pg_temp, which belongs to one session. It returns void because QVERIFY leaves the function
// with a bare return.
void criarRotinaContada(BancoTeste &db)
{
    QFile f(QStringLiteral(PA_SOURCE_DIR "/tests/automation/pecas_restantes_contadas.sql"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    db.exec(QString::fromUtf8(f.readAll()));
}

// Items (each with its own product, and item 10031 with every product code) whose remaining
// pieces differ between the routine and counting; and items whose boxes produced, as the
// cycle reads them to close the item, differ from counting.
QString diferencasRespostas(BancoTeste &db)
{
    QSqlQuery q(db.host());
    // IS DISTINCT FROM treats two NULL answers as equal and a NULL against a number as a
    // difference, where a plain <> would drop both cases. Item 10031 is joined to every product so
    // that codes other than its own are asked too.
    q.exec(QStringLiteral(
        "SELECT 'restante', x.id_item_tabela_pcp, x.codigo_produto, x.n, x.v FROM ("
        "  SELECT i.id_item_tabela_pcp, p.codigo_produto,"
        "         kalda_pcp.quantidade_pc_restante(i.id_item_tabela_pcp, p.codigo_produto) n,"
        "         pg_temp.pecas_restantes_contadas(i.id_item_tabela_pcp, p.codigo_produto) v"
        "    FROM kalda_pcp.item_tabela_pcp i JOIN kalda_ven.produto p"
        "      ON p.sequencial_produto = i.sequencial_produto OR i.id_item_tabela_pcp = 10031) x"
        " WHERE x.n IS DISTINCT FROM x.v"));
    QString d = linhas(q);
    for (QSqlQuery i(QStringLiteral("SELECT id_item_tabela_pcp FROM kalda_pcp.item_tabela_pcp"), db.host()); i.next();) {
        // The cycle's own statement, with the item's id in place of its parameter.
        QSqlQuery n(db.host());
        // The replacement works on a copy, so the cycle's statement itself stays as it is. Keep
        // the placeholder's name in step with that statement, or nothing is replaced.
        if (!n.exec(QString(Q_QuantidadeProduzida).replace(QLatin1String(":id_item_tabela_pcp"), i.value(0).toString())) ||
            !n.next())
            return n.lastError().text();
        QSqlQuery v(db.host());
        // Filters by item and producao only, not by order. Of the eight boxes in caixas, item
        // 10031 gets 1, 2, 3 and 5: 4 boxes weighing 10 + 12.5 + 10 + 10 = 42.5. COALESCE gives an
        // item without boxes a weight of 0 instead of NULL.
        v.exec(QStringLiteral("SELECT count(*), COALESCE(sum(peso), 0) FROM kalda_pcp.lote_entrada "
                              "WHERE id_item_tabela_pcp = %1 AND producao = 1").arg(i.value(0).toString()));
        v.next();
        if (n.value(0).toDouble() != v.value(0).toDouble() || n.value(1).toDouble() != v.value(1).toDouble())
            d += QStringLiteral(" produzido do item %1: %2 %3 contra %4 %5").arg(i.value(0).toString(), n.value(0).toString(),
                                                                            n.value(1).toString(), v.value(0).toString(),
                                                                            v.value(1).toString());
    }
    return d;
}

// Works in two ways. Without p it waits up to two minutes and is true only for a normal exit with
// code 0. With p it returns as soon as the process has started, and the caller must keep p alive,
// wait for it and check its exit code.
bool psql(BancoTeste &db, const QStringList &args, QProcess *p = nullptr)
{
    QProcess proprio;
    QProcess &processo = p ? *p : proprio;
    processo.setProcessChannelMode(QProcess::ForwardedChannels);
    // ON_ERROR_STOP makes a script end with a failing code at its first SQL error instead of
    // carrying on, and -X keeps the user's own psql settings out of the run. It logs in as
    // postgres, on a connection separate from the test's.
    processo.start(QStringLiteral("psql"), QStringList{"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", db.servidor(), "-U",
                                                       "postgres", "-d", db.nome()} + args);
    if (p)
        return processo.waitForStarted();
    return processo.waitForFinished(120000) && processo.exitStatus() == QProcess::NormalExit && processo.exitCode() == 0;
}

} // namespace

class tst_ResumosProducao : public QObject
{
    Q_OBJECT

private slots:
    void figuras_data();
    void figuras();
    void migracaoContaLinhasExistentes();
    void duasEstacoesNoMesmoItem();
};

// Each row is a list of statements run one by one, with the figures compared after each. The
// values matter less than the kind of change: a row adds, moves, alters or removes something the
// figures depend on.
void tst_ResumosProducao::figuras_data()
{
    QTest::addColumn<QStringList>("passos");

    // The boxes differ in what can go wrong when counting: 3 has NULL pieces, 4 has producao 0, 5
    // belongs to item 10031 but to order 1001, and 6 to 8 have no item and are of other products.
    const QStringList caixas{caixa(1, 1003, 106, "10031", "4"), caixa(2, 1003, 106, "10031", "2", 12.5),
                             caixa(3, 1003, 106, "10031", "NULL"), caixa(4, 1003, 106, "10031", "3", 9, 0),
                             caixa(5, 1001, 106, "10031", "5"), caixa(6, 1003, 102, "NULL", "6"),
                             caixa(7, 1003, 201, "NULL", "3"), caixa(8, 1003, 202, "NULL", "2")};
    const QString item10032 = "INSERT INTO kalda_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, "
                              "fator_rastreabilidade_desossa) VALUES (10032, 1003, 102, 4)";
    // The composition is given in both directions: product 106 draws on group 2, and group 1 draws
    // on product 201.
    const QStringList composicao{
        "INSERT INTO kalda_pcp.familia_composicao_produto (id_familia_composicao_produto, sequencial_produto, id_grupo_produto_composicao) VALUES (1, 106, 2)",
        "INSERT INTO kalda_pcp.familia_composicao_produto (id_familia_composicao_produto, id_grupo_produto, sequencial_produto_composicao) VALUES (2, 1, 201)"};

    QTest::newRow("item sem caixas") << QStringList{};
    QTest::newRow("caixas do item, de outra ordem, de outros produtos") << caixas + composicao;
    QTest::newRow("caixa estornada pela exportação")
        << caixas + QStringList{"SELECT kalda_pcp.etq_estornar_lote_entrada(900001, 'teste')"};
    QTest::newRow("caixas apagadas") << caixas + composicao +
                                            QStringList{"DELETE FROM kalda_pcp.lote_entrada WHERE id_lote_entrada IN (900002, 900003, 900007)"};
    QTest::newRow("produto de composição sem caixas restantes")
        << caixas + composicao + QStringList{"DELETE FROM kalda_pcp.lote_entrada WHERE id_lote_entrada IN (900007, 900008)"};
    // Both boxes are reprocessed but only the first is restored, so the end state holds one of
    // each.
    QTest::newRow("reprocessamento e sua volta")
        << caixas + QStringList{"SELECT kalda_pcp.etq_reprocessar_lote_anterior(900001)",
                                "SELECT kalda_pcp.etq_reprocessar_lote_anterior(900002)",
                                "SELECT kalda_pcp.etq_restaurar_lote_anterior(900001)"};
    // Each update changes a different column: box 900001 leaves its item and goes from 4 to 7
    // pieces, 900005 moves from order 1001 to 1003, 900004 becomes produced with NULL pieces. The
    // old values must leave the figures as the new ones enter.
    QTest::newRow("caixa mudada de item, ordem, peças, peso e produção")
        << caixas + QStringList{"UPDATE kalda_pcp.lote_entrada SET id_item_tabela_pcp = NULL, quantidade = 7 WHERE id_lote_entrada = 900001",
                                "UPDATE kalda_pcp.lote_entrada SET id_tabela_pcp = 1003, peso = 3 WHERE id_lote_entrada = 900005",
                                "UPDATE kalda_pcp.lote_entrada SET producao = 1, quantidade = NULL WHERE id_lote_entrada = 900004",
                                "UPDATE kalda_pcp.lote_entrada SET reprocessamento = 1 WHERE id_lote_entrada = 900002"};
    // No box is touched by the last step; only the factor goes from 4 to 3. Figures that depend on
    // it must follow a change in the item's table.
    QTest::newRow("fator do item mudado depois das caixas")
        << caixas + QStringList{item10032, caixa(9, 1003, 102, "10032", "6"), caixa(10, 1003, 102, "10032", "1"),
                                "UPDATE kalda_pcp.item_tabela_pcp SET fator_rastreabilidade_desossa = 3 WHERE id_item_tabela_pcp = 10032"};
    QTest::newRow("fator zerado") << caixas + QStringList{item10032, caixa(9, 1003, 102, "10032", "6"),
                                                          "UPDATE kalda_pcp.item_tabela_pcp SET fator_rastreabilidade_desossa = 0 WHERE id_item_tabela_pcp = 10032"};
    QTest::newRow("item apagado depois das caixas")
        << caixas + QStringList{item10032, caixa(9, 1003, 102, "10032", "6"),
                                "DELETE FROM kalda_pcp.item_tabela_pcp WHERE id_item_tabela_pcp = 10032"};
    // The box names item 10032 before that item exists, so inserting the item must also bring the
    // figures of boxes already recorded up to date.
    QTest::newRow("caixas chegadas antes do item") << QStringList{caixa(9, 1003, 102, "10032", "6"), item10032};
    // TRUNCATE does not fire row triggers, so emptying is a case apart from deleting. The box
    // recorded afterwards shows that counting starts again from nothing.
    QTest::newRow("todas as caixas esvaziadas") << caixas + QStringList{RESET_ROLE, "TRUNCATE kalda_pcp.lote_entrada", caixa(11, 1003, 106, "10031", "1")};
    // Weighing 93 starts without an order and later joins order 1, while 92 leaves it for order 2.
    // The change of weight on 91 must leave the number of heads alone.
    QTest::newRow("cabeças incluídas, movidas e apagadas")
        << QStringList{"INSERT INTO kalda_pcp.pesagem_desossa (id_pesagem_desossa, id_ordem_producao, peso) VALUES (91, 1, 100), (92, 1, 101), (93, NULL, 99)",
                       "UPDATE kalda_pcp.pesagem_desossa SET id_ordem_producao = 2 WHERE id_pesagem_desossa = 92",
                       "UPDATE kalda_pcp.pesagem_desossa SET id_ordem_producao = 1 WHERE id_pesagem_desossa = 93",
                       "UPDATE kalda_pcp.pesagem_desossa SET peso = 1 WHERE id_pesagem_desossa = 91",
                       "DELETE FROM kalda_pcp.pesagem_desossa WHERE id_pesagem_desossa = 1"};
    QTest::newRow("cabeças esvaziadas") << QStringList{RESET_ROLE, "TRUNCATE kalda_pcp.pesagem_desossa",
                                                       "INSERT INTO kalda_pcp.pesagem_desossa (id_pesagem_desossa, id_ordem_producao) VALUES (1, 1)"};
    QTest::newRow("carcaças classificadas") << ABATE;
    // The second step moves a classification to carcass 4, which has no weighing, so it must stop
    // counting under carcass 2 without counting anywhere else.
    QTest::newRow("classificação mudada e apagada")
        << ABATE + QStringList{"UPDATE kalda_pec.carcaca_classificacao SET resultado = 'NR' WHERE id_carcaca_pesagem = 1 AND id_destino_abate = 2",
                               "UPDATE kalda_pec.carcaca_classificacao SET id_carcaca_pesagem = 4 WHERE id_carcaca_pesagem = 2",
                               "DELETE FROM kalda_pec.carcaca_classificacao WHERE id_carcaca_pesagem = 3"};
    QTest::newRow("pesagem mudada de linha e de registro, e apagada")
        << ABATE + QStringList{"UPDATE kalda_pec.carcaca_pesagem SET id_linha_producao = 30 WHERE id_carcaca_pesagem = 1",
                               "UPDATE kalda_pec.carcaca_pesagem SET id_registro_abate = 9 WHERE id_carcaca_pesagem = 2",
                               "INSERT INTO kalda_pec.carcaca_pesagem (id_carcaca_pesagem, id_registro_abate, id_linha_producao) VALUES (4, 1, 50)",
                               "INSERT INTO kalda_pec.carcaca_classificacao VALUES (4, 2, 'EX')",
                               "DELETE FROM kalda_pec.carcaca_pesagem WHERE id_carcaca_pesagem = 3"};
    // Lot 2 belongs to yesterday's purchase order. Record 1 moves there alone, then lot 1 takes
    // its remaining records to the same order, so a change two levels above the carcass must shift
    // its day.
    QTest::newRow("registro e lote movidos de ordem de compra")
        << ABATE + QStringList{"UPDATE kalda_pec.registro_abate SET id_lote_abate = 2 WHERE id_registro_abate = 1",
                               "UPDATE kalda_pec.lote_abate SET id_ordem_compra_gado = 2 WHERE id_lote_abate = 1",
                               "DELETE FROM kalda_pec.registro_abate WHERE id_registro_abate = 2"};
    // All three carcasses hang on order 1, so its new date moves them to the day before. Order 2
    // has a lot but no records, so changing its day and company or deleting it must add and remove
    // nothing.
    QTest::newRow("ordem de compra de outro dia, de outra empresa, apagada")
        << ABATE + QStringList{"UPDATE kalda_pec.ordem_compra_gado SET data_abate = CURRENT_DATE - 1 WHERE id_ordem_compra_gado = 1",
                               "UPDATE kalda_pec.ordem_compra_gado SET data_abate = CURRENT_DATE + time '23:59', codigo_empresa = 2 WHERE id_ordem_compra_gado = 2",
                               "UPDATE kalda_pec.ordem_compra_gado SET codigo_empresa = 1 WHERE id_ordem_compra_gado = 2",
                               "DELETE FROM kalda_pec.ordem_compra_gado WHERE id_ordem_compra_gado = 2"};
    QTest::newRow("carcaças esvaziadas") << ABATE + QStringList{RESET_ROLE, "TRUNCATE kalda_pec.carcaca_classificacao",
                                                                "INSERT INTO kalda_pec.carcaca_classificacao VALUES (1, 2, 'EX')"};
    // Trace 8 loses its only box when 900024 moves to trace 7. Trace 7 ends with the 100 received
    // and boxes 900023 to 900025, one with NULL weight and one no longer a return.
    QTest::newRow("recepção rastreada: recebida, produzida, devolvida")
        << QStringList{"INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, id_rastreio_origem, id_item_recepcao_produto, peso) VALUES (900021, 7, 1, 100)",
                       "INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, id_rastreio_origem, id_tabela_pcp, peso) VALUES (900022, 7, 1003, 30), (900023, 7, 1003, NULL), (900024, 8, 1003, 5)",
                       "INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, id_rastreio_origem, id_tabela_pcp, id_item_lote_devolucao, peso) VALUES (900025, 7, 1003, 1, 20)",
                       "UPDATE kalda_pcp.lote_entrada SET id_rastreio_origem = 7 WHERE id_lote_entrada = 900024",
                       "UPDATE kalda_pcp.lote_entrada SET id_item_lote_devolucao = NULL WHERE id_lote_entrada = 900025",
                       "DELETE FROM kalda_pcp.lote_entrada WHERE id_lote_entrada = 900022"};
}

void tst_ResumosProducao::figuras()
{
    QFETCH(QStringList, passos);
    BancoTeste db(QStringLiteral("erp_demo"));
    criarRotinaContada(db);
    // Checked before the first step, so a later difference comes from a step and not from the
    // starting data.
    QCOMPARE(diferencasFiguras(db), QString());
    for (const QString &sql : passos) {
        db.exec(sql);
        // Comparing after each step names the first one that breaks the figures; a later step,
        // such as a deletion, could otherwise hide it. An empty and a null QString compare equal.
        QCOMPARE(diferencasFiguras(db), QString());
    }
    QCOMPARE(diferencasRespostas(db), QString());
}

// Rows written before the figures existed (or with the triggers off) are counted when the
// schema is applied.
void tst_ResumosProducao::migracaoContaLinhasExistentes()
{
    BancoTeste db(QStringLiteral("erp_demo"));
    criarRotinaContada(db);
    const QStringList tabelas{"kalda_pcp.lote_entrada", "kalda_pcp.pesagem_desossa", "kalda_pcp.item_tabela_pcp",
                              "kalda_pec.ordem_compra_gado", "kalda_pec.lote_abate", "kalda_pec.registro_abate",
                              "kalda_pec.carcaca_pesagem", "kalda_pec.carcaca_classificacao"};
    // The triggers are switched off by the tables' owner, so the station role is left first. The
    // role stays reset for the rest of the test.
    db.exec(RESET_ROLE);
    for (const QString &t : tabelas)
        db.exec(QStringLiteral("ALTER TABLE %1 DISABLE TRIGGER USER").arg(t));
    db.exec(caixa(1, 1003, 106, "10031", "4"));
    db.exec(caixa(2, 1003, 102, "NULL", "3"));
    // Adds 50 heads to order 1, with ids 1001 to 1050.
    db.exec("INSERT INTO kalda_pcp.pesagem_desossa (id_pesagem_desossa, id_ordem_producao) "
            "SELECT 1000 + i, 1 FROM generate_series(1, 50) i");
    for (const QString &sql : ABATE)
        db.exec(sql);
    db.exec("UPDATE kalda_pcp.item_tabela_pcp SET fator_rastreabilidade_desossa = 3 WHERE id_item_tabela_pcp = 10031");
    db.exec("DELETE FROM kalda_pcp.lote_entrada WHERE id_lote_entrada IN (SELECT min(id_lote_entrada) FROM kalda_pcp.lote_entrada)");
    for (const QString &t : tabelas)
        db.exec(QStringLiteral("ALTER TABLE %1 ENABLE TRIGGER USER").arg(t));
    // Proves that the figures really are wrong at this point. Without it, the comparison after the
    // schema is applied could pass with nothing having been recounted.
    QVERIFY(!diferencasFiguras(db).isEmpty());

    // Runs on another connection, so it sees only committed rows; the changes above must not sit
    // in an open transaction.
    QVERIFY(psql(db, {"-f", PA_SOURCE_DIR "/db/erp/056_resumos_producao.sql"}));
    QCOMPARE(diferencasFiguras(db), QString());
    QCOMPARE(diferencasRespostas(db), QString());
}

// Two stations recording boxes of one item at once, each in a process and a transaction per
// box; one of them also undoes half of its boxes and has some of its transactions rolled back.
void tst_ResumosProducao::duasEstacoesNoMesmoItem()
{
    BancoTeste db(QStringLiteral("erp_demo"));
    criarRotinaContada(db);
    const double antes = db.valor("SELECT count(*) FROM kalda_pcp.lote_entrada WHERE id_item_tabela_pcp = 10031").toDouble();
    // %1 is the station's first id and %2 says whether it undoes boxes. The space in i % 3
    // matters, since arg would take %3 for a placeholder. On even i the previous box is deleted,
    // and every fifth transaction is rolled back, taking its insert and any deletion with it.
    // COMMIT inside DO works only outside an enclosing transaction, so the block is sent alone.
    const QString estacao = QStringLiteral(
        "DO $$ BEGIN FOR i IN 1..300 LOOP "
        "INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, id_tabela_pcp, sequencial_produto, id_item_tabela_pcp, "
        "quantidade, peso, producao) VALUES (%1 + i, 1003, 106, 10031, 1 + i % 3, 10.5, 1); "
        "IF %2 AND i % 2 = 0 THEN DELETE FROM kalda_pcp.lote_entrada WHERE id_lote_entrada = %1 + i - 1; END IF; "
        "IF %2 AND i % 5 = 0 THEN ROLLBACK; ELSE COMMIT; END IF; "
        "END LOOP; END $$");
    QProcess a, b;
    // Returns once started, so the second station begins while this one may still be running. The
    // id ranges, from 1000001 and from 2000001, do not meet, and what the two share is the item's
    // figures.
    QVERIFY(psql(db, {"-c", estacao.arg(1000000).arg(QLatin1String("false"))}, &a));
    QVERIFY(psql(db, {"-c", estacao.arg(2000000).arg(QLatin1String("true"))}, &b));
    for (QProcess *p : {&a, &b}) {
        // Both must have ended before anything is counted. A station stopped by an error, such as
        // a deadlock, exits with a code other than 0.
        QVERIFY(p->waitForFinished(120000));
        QCOMPARE(p->exitCode(), 0);
    }
    const double depois = db.valor("SELECT count(*) FROM kalda_pcp.lote_entrada WHERE id_item_tabela_pcp = 10031").toDouble();
    // The first station leaves 300 boxes. In each ten of the second, boxes 2, 4, 6, 8 and 9
    // remain, 9 because its deletion is rolled back with box 10; that makes 150, and 450 together.
    // More than 300 shows that both stations added boxes.
    QVERIFY(depois - antes > 300);
    // An update lost between the two stations would leave this sum different from the number of
    // rows. It is a sum because an item's figures can lie in more than one row.
    QCOMPARE(db.valor("SELECT sum(caixas) FROM kalda_pcp.resumo_lote_entrada WHERE id_item_tabela_pcp = 10031").toDouble(),
             depois);
    QCOMPARE(diferencasFiguras(db), QString());
    QCOMPARE(diferencasRespostas(db), QString());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(tst_ResumosProducao)
#include "tst_ResumosProducao.moc"
