// The generator's records: box numbers, the box's lote_entrada row and log row, reprocessed
// boxes, internal labels, slaughter lots, the undo with its reason, second copies, the
// slaughter register and shelf positions (also with two stations at the same moment).

#include "PlantaTeste.h"

#include "BancoDados.h"

#include <QLocale>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

namespace {

// Joins the undo reasons in the order they were recorded, and gives an empty text when there is
// none. The cut at 42 characters keeps "05-Problemas ao gerar Etiqueta Testeira! \r" exactly and
// drops whatever error text follows it.
QString motivos(BancoTeste &db)
{
    return db.valor(QStringLiteral("select string_agg(left(motivo, 42), '|' order by data_criacao)\n"
                                   "  from kalda_pcp.lote_entrada_nao_impresso")).toString();
}

// The table name goes into the SQL as it stands, so pass a fixed name, with its schema.
int contar(BancoTeste &db, const QString &tabela)
{
    return db.contar(QStringLiteral("select count(*) from ") + tabela);
}

// An old box, as an earlier day left it.
void caixaAntiga(BancoTeste &db, int id, int numero)
{
    // The number is padded to eight digits: 9 is stored as 00000009. Tests find the box again by
    // this text or by `id`.
    db.exec(QStringLiteral("INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao,\n"
                           "  sequencial_produto, peso, tipo_movimento, especie_movimento, quantidade)\n"
                           "VALUES (:id, :n, '2025-03-01', 100, 10.5, 1, 'PRD', 4)"),
            {{QStringLiteral("id"), id}, {QStringLiteral("n"), QStringLiteral("%1").arg(numero, 8, 10, QLatin1Char('0'))}});
}

} // namespace

class tst_RegistrosEtiqueta : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void numeroCaixa_data();
    void numeroCaixa();
    void loteEntrada_colunasDaCaixa_data();
    void loteEntrada_colunasDaCaixa();
    void loteEntrada_semLogPedido_semLinhaDeLog();
    void loteEntrada_falhaNoLog_estornaComMotivo05();
    void loteEntrada_tipoEmbalagemNulo_nadaGravado();
    void loteEntrada_sequenciaEsgotaNaSegunda_primeiraCaixaFica();
    void reprocessamento_caixaAnteriorCanceladaELancada();
    void reprocessamento_falha_caixaAnteriorRestaurada();
    void reprocessamento_caixaAnteriorInexistente_novaCaixaGravada();
    void etiquetasInternas_soAsDoConjuntoAberto_data();
    void etiquetasInternas_soAsDoConjuntoAberto();
    void loteAbate_mesmoLoteDuasVezes_umaLinhaComASoma();
    void loteAbate_quantidadeNula_estornaComMotivo06();
    void estorno_casos();
    void segundaVia_data();
    void segundaVia();
    void registroAbate_data();
    void registroAbate();
    void prateleira_regras_data();
    void prateleira_regras();
    void prateleira_duasEstacoes_ultimaPosicaoLivre();
    void prateleira_trabalho_posicionaACaixa();
    void prateleira_falha_estornaComMotivo01_semEtiqueta();
};

void tst_RegistrosEtiqueta::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
}

void tst_RegistrosEtiqueta::numeroCaixa_data()
{
    QTest::addColumn<QVariant>("formato"); // null: no parameter row for the company
    QTest::addColumn<int>("imprimeEmpresa");
    QTest::addColumn<QVariant>("codigoFabrica");
    QTest::addColumn<int>("sequencia");
    QTest::addColumn<QString>("numero");
    QTest::newRow("formato padrão") << QVariant(QString()) << 0 << QVariant(7) << 4521 << "00004521";
    // The factory is added after the number as three digits: 7 becomes 007.
    QTest::newRow("com a fábrica") << QVariant(QString()) << 1 << QVariant(7) << 4521 << "00004521007";
    // The mask sets a least width and does not cut: seven digits pass whole through six zeros.
    QTest::newRow("mais dígitos que a máscara") << QVariant(QStringLiteral("000000")) << 0 << QVariant(7) << 1234567
                                                << "1234567";
    // The mask is filled from the right: 21 goes behind the dash, 45 before it, and the two # left
    // over print nothing.
    QTest::newRow("máscara com # e literal") << QVariant(QStringLiteral("###0-00")) << 0 << QVariant(7) << 4521
                                             << "45-21";
    // When the factory is to be printed but the line has none, the whole number is empty, not just
    // its factory part.
    QTest::newRow("fábrica vazia") << QVariant(QString()) << 1 << QVariant() << 4521 << "";
    QTest::newRow("sem parâmetros da empresa") << QVariant() << 0 << QVariant(7) << 4521 << "00004521";
}

void tst_RegistrosEtiqueta::numeroCaixa()
{
    QFETCH(QVariant, formato);
    QFETCH(int, imprimeEmpresa);
    QFETCH(QVariant, codigoFabrica);
    QFETCH(int, sequencia);
    QFETCH(QString, numero);
    PlantaTeste p;
    if (formato.isNull())
        p.db.exec(QStringLiteral("DELETE FROM kalda_pcp.parametro_numero_etiqueta"));
    else
        p.db.exec(QStringLiteral("UPDATE kalda_pcp.parametro_numero_etiqueta SET formato_numero_caixa = :f,\n"
                                 "  imprime_empresa = :i"),
                  {{QStringLiteral("f"), formato.toString()}, {QStringLiteral("i"), imprimeEmpresa}});
    p.db.exec(QStringLiteral("UPDATE kalda_pcp.linha_producao SET codigo_fabrica = :c"),
              {{QStringLiteral("c"), codigoFabrica.isNull() ? QVariant(QMetaType(QMetaType::Int)) : codigoFabrica}});
    // The `false` makes the next value `sequencia` itself, not the one after it.
    p.db.exec(QStringLiteral("SELECT setval('kalda_pcp.sq_numero_caixa', :s, false)"), {{QStringLiteral("s"), sequencia}});
    TEtiqueta e = p.etiqueta();
    // An old value that GerarNumeroCaixa must replace, also when the line has no factory: then it
    // ends empty.
    e.codigoFabricaCodBar = QStringLiteral("antigo");
    TGeraEtiquetaTesteira g(e, false);
    QCOMPARE(g.GerarNumeroCaixa(), numero);
    QCOMPARE(g.etiqueta.codigoFabricaCodBar, codigoFabrica.isNull() ? QString() : codigoFabrica.toString());
}

void tst_RegistrosEtiqueta::loteEntrada_colunasDaCaixa_data()
{
    QTest::addColumn<double>("pesoPadraoReal");
    QTest::addColumn<double>("idProcesso");
    QTest::addColumn<QVariant>("idRecepcaoOrigem");
    QTest::addColumn<QVariant>("idRastreioOrigem");
    QTest::addColumn<QString>("esperado");
    // A 0 in the first three fields means not informed and is stored as null, like the empty
    // fourth one.
    QTest::newRow("zeros e vazios são nulos") << 0.0 << 0.0 << QVariant(0) << QVariant() << "<null>|<null>|<null>|<null>";
    QTest::newRow("valores informados") << 11.9 << 5.0 << QVariant(77) << QVariant(88) << "11.9|5|77|88";
}

// Runs one whole job, then reads back the box's row and its log row. The four columns that vary
// between the data rows are read apart from those that stay the same.
void tst_RegistrosEtiqueta::loteEntrada_colunasDaCaixa()
{
    QFETCH(double, pesoPadraoReal);
    QFETCH(double, idProcesso);
    QFETCH(QVariant, idRecepcaoOrigem);
    QFETCH(QVariant, idRastreioOrigem);
    QFETCH(QString, esperado);
    PlantaTeste p;
    TEtiqueta e = p.etiqueta();
    e.numeroCaixa = QStringLiteral("00004521");
    e.geraLoteEntrada = true;
    e.pesoPadraoReal = pesoPadraoReal;
    e.idProcesso = idProcesso;
    e.idRecepcaoOrigem = idRecepcaoOrigem;
    e.idRastreioOrigem = idRastreioOrigem;
    e.dataAbate = QDate(2025, 3, 1);
    e.sexo = QStringLiteral("M");
    e.utilizaProcessoProducao = true;
    e.codigoSif = QStringLiteral("2146");
    e.geraProducaoAutomatica = true;
    QVERIFY(p.executar(e));
    // concat_ws skips nulls, so each column gets a "<null>" text; otherwise a missing value would
    // shift the ones after it and could not be seen.
    QCOMPARE(p.db.valor(QStringLiteral(
                 "select concat_ws('|', coalesce(peso_padrao_real::text, '<null>'), coalesce(id_processo::text, '<null>'),\n"
                 "       coalesce(id_recepcao_origem::text, '<null>'), coalesce(id_rastreio_origem::text, '<null>'))\n"
                 "  from kalda_pcp.lote_entrada")).toString(),
             esperado);
    // Here nulls are left out: sixteen columns are read and fifteen values expected, because
    // id_recipiente_industrial, the last one, must be null.
    QCOMPARE(p.db.valor(QStringLiteral(
                 "select concat_ws('|', numero_caixa, data_producao, peso, quantidade, tipo_embalagem, producao,\n"
                 "       data_abate, sexo, codigo_sif, utiliza_processo_producao, nome_terminal, id_linha_producao,\n"
                 "       id_tabela_pcp, id_item_tabela_pcp, data_validade, id_recipiente_industrial)\n"
                 "  from kalda_pcp.lote_entrada")).toString(),
             QStringLiteral("00004521|2025-03-04 00:00:00|12.345|3|1|1|2025-03-01 00:00:00|M|2146|1|ESTACAO01|10|3001|4001|"
                            "2025-04-03 00:00:00"));
    // The tables are joined without a condition, which works because each holds one row. The
    // leading "t" says that the log row carries the box's own id.
    QCOMPARE(p.db.valor(QStringLiteral("select concat_ws('|', l.id_lote_entrada = a.id_lote_entrada, a.id_pre_etiqueta,\n"
                                       "       a.data_producao, a.usuario_criacao, a.string_plc, a.id_tabela_pcp)\n"
                                       "  from kalda_pcp.lote_entrada l, kalda_pcp.producao_automatica a")).toString(),
             QStringLiteral("t|123456|2025-03-04 06:30:00|postgres|10500001234503%03%12345g|3001"));
}

void tst_RegistrosEtiqueta::loteEntrada_semLogPedido_semLinhaDeLog()
{
    PlantaTeste p;
    TEtiqueta e = p.etiqueta();
    e.geraLoteEntrada = true;
    e.geraProducaoAutomatica = false;
    QVERIFY(p.executar(e));
    QCOMPARE(contar(p.db, QStringLiteral("kalda_pcp.lote_entrada")), 1);
    QCOMPARE(contar(p.db, QStringLiteral("kalda_pcp.producao_automatica")), 0);
}

// A failing log row takes the box with it: no lote_entrada row is left, and the reason is kept
// under 05.
void tst_RegistrosEtiqueta::loteEntrada_falhaNoLog_estornaComMotivo05()
{
    PlantaTeste p;
    PainelTeste painel;
    TEtiqueta e = p.etiqueta();
    e.qtdEtiquetas = 2;
    e.geraLoteEntrada = true;
    e.geraProducaoAutomatica = true;
    e.PreEtiquetasLeitura = QString(450, QLatin1Char('9')); // longer than string_plc holds
    e.pnlConfirmaPesagem = &painel;
    // executar gives true for a failed job too; the failure shows in the messages and in the
    // database.
    QVERIFY(p.executar(e));
    QCOMPARE(p.mensagens().size(), 1);
    QVERIFY(p.mensagens().at(0).startsWith(QStringLiteral("Problemas ao gerar Etiqueta Testeira! \r")));
    QCOMPARE(p.fontes(), QList<int>{12});
    QCOMPARE(contar(p.db, QStringLiteral("kalda_pcp.lote_entrada")), 0);
    QCOMPARE(motivos(p.db), QStringLiteral("05-Problemas ao gerar Etiqueta Testeira! \r"));
    QCOMPARE(painel.mostrado, 0);
    QCOMPARE(p.impressora.conexoes(), 0); // the job ended at its first label
}

// A label without a packaging type leaves no box and no print, and the message names the missing
// field.
void tst_RegistrosEtiqueta::loteEntrada_tipoEmbalagemNulo_nadaGravado()
{
    PlantaTeste p;
    TEtiqueta e = p.etiqueta();
    e.geraLoteEntrada = true;
    e.tipoEmbalagem = QVariant();
    QVERIFY(p.executar(e));
    QCOMPARE(p.mensagens().size(), 1);
    QVERIFY2(p.mensagens().at(0).contains(QStringLiteral("tipoEmbalagem")), qPrintable(p.mensagens().at(0)));
    QCOMPARE(contar(p.db, QStringLiteral("kalda_pcp.lote_entrada")), 0);
    QCOMPARE(p.impressora.conexoes(), 0);
}

void tst_RegistrosEtiqueta::loteEntrada_sequenciaEsgotaNaSegunda_primeiraCaixaFica()
{
    PlantaTeste p;
    p.db.exec(QStringLiteral("RESET ROLE")); // the sequence's owner
    p.db.exec(QStringLiteral("ALTER SEQUENCE kalda_pcp.sq_lote_entrada MAXVALUE 51"));
    p.db.exec(QStringLiteral("SET ROLE kalda_user"));
    // Without a third argument 50 counts as used: the first label takes 51, the maximum, and the
    // second label's request fails.
    p.db.exec(QStringLiteral("SELECT setval('kalda_pcp.sq_lote_entrada', 50)"));
    TEtiqueta e = p.etiqueta();
    e.qtdEtiquetas = 2;
    e.geraLoteEntrada = true;
    QVERIFY(p.executar(e));
    QCOMPARE(p.mensagens(), QStringList{"Problemas ao gerar Etiqueta Testeira! \rSequence kalda_pcp.sq_lote_entrada não existe!"});
    // the first label's box was printed and must stay
    QCOMPARE(p.db.valor(QStringLiteral("select string_agg(id_lote_entrada::text, ',') from kalda_pcp.lote_entrada")).toString(),
             QStringLiteral("51"));
    QCOMPARE(p.impressos(1).size(), 1);
}

// Reprocessing replaces an old box by a new one: the old row stays, marked as reprocessed and
// cancelled, an outgoing ledger entry is written for it, and the new row points back to it.
void tst_RegistrosEtiqueta::reprocessamento_caixaAnteriorCanceladaELancada()
{
    PlantaTeste p;
    caixaAntiga(p.db, 50, 9);
    TEtiqueta e = p.etiqueta();
    e.geraLoteEntrada = true;
    e.reprocessamento = 1;
    e.idLoteAnteriorRep = 50;
    QVERIFY(p.executar(e));
    QCOMPARE(p.db.valor(QStringLiteral("select concat_ws('|', reprocessamento, cancelado) from kalda_pcp.lote_entrada\n"
                                       " where id_lote_entrada = 50")).toString(),
             QStringLiteral("1|1"));
    // The entry takes product, number and weight from the old box (100, 00000009, 10.5), names it
    // as its own origin, and records a quantity of 0 although the box held 4.
    QCOMPARE(p.db.valor(QStringLiteral("select concat_ws('|', id_lote_entrada, sequencial_produto, codigo_almoxarifado,\n"
                                       "       numero_caixa, peso, id_lote_origem, especie_movimento, entrada_saida, quantidade)\n"
                                       "  from kalda_pcp.conta_corrente_lote")).toString(),
             QStringLiteral("50|100|20|00000009|10.5|50|PRD|S|0"));
    QCOMPARE(p.db.valor(QStringLiteral("select id_lote_anterior from kalda_pcp.lote_entrada where id_lote_entrada <> 50")).toInt(), 50);
}

// The failing log row must bring back everything the reprocessing did: the new box goes, the marks
// of the old one return to 0, and no ledger entry of today is left for it.
void tst_RegistrosEtiqueta::reprocessamento_falha_caixaAnteriorRestaurada()
{
    PlantaTeste p;
    caixaAntiga(p.db, 50, 9);
    // an entry of the old box made on an earlier day is not today's and stays
    p.db.exec(QStringLiteral("INSERT INTO kalda_pcp.conta_corrente_lote (id_conta_corrente_lote, id_lote_entrada, data_criacao)\n"
                             "VALUES (900, 50, LOCALTIMESTAMP(0) - interval '1 day')"));
    TEtiqueta e = p.etiqueta();
    e.geraLoteEntrada = true;
    e.geraProducaoAutomatica = true;
    e.reprocessamento = 1;
    e.idLoteAnteriorRep = 50;
    e.PreEtiquetasLeitura = QString(450, QLatin1Char('9'));
    QVERIFY(p.executar(e));
    QCOMPARE(p.db.valor(QStringLiteral("select concat_ws('|', reprocessamento, cancelado) from kalda_pcp.lote_entrada")).toString(),
             QStringLiteral("0|0"));
    QCOMPARE(contar(p.db, QStringLiteral("kalda_pcp.lote_entrada")), 1);
    QCOMPARE(p.db.valor(QStringLiteral("select string_agg(id_conta_corrente_lote::text, ',') from kalda_pcp.conta_corrente_lote")).toString(),
             QStringLiteral("900"));
}

// An old box that cannot be found is no error: the new box is stored, and no ledger entry is
// written, as there is nothing to write off.
void tst_RegistrosEtiqueta::reprocessamento_caixaAnteriorInexistente_novaCaixaGravada()
{
    PlantaTeste p;
    TEtiqueta e = p.etiqueta();
    e.geraLoteEntrada = true;
    e.reprocessamento = 1;
    e.idLoteAnteriorRep = 4242;
    QVERIFY(p.executar(e));
    QVERIFY(p.mensagens().isEmpty());
    QCOMPARE(contar(p.db, QStringLiteral("kalda_pcp.lote_entrada")), 1);
    QCOMPARE(contar(p.db, QStringLiteral("kalda_pcp.conta_corrente_lote")), 0);
}

void tst_RegistrosEtiqueta::etiquetasInternas_soAsDoConjuntoAberto_data()
{
    QTest::addColumn<bool>("aberto");
    QTest::addColumn<QString>("vinculadas");
    QTest::newRow("aberto") << true << "1,2";
    QTest::newRow("fechado") << false << "";
}

// The internal labels of an open dataset are linked to the new box; with a closed dataset the box
// is stored and no label is linked.
void tst_RegistrosEtiqueta::etiquetasInternas_soAsDoConjuntoAberto()
{
    QFETCH(bool, aberto);
    QFETCH(QString, vinculadas);
    PlantaTeste p;
    p.db.exec(QStringLiteral("INSERT INTO kalda_pcp.etiqueta_interna (id_etiqueta_interna) VALUES (1), (2), (3)"));
    // The condition leaves out label 3, so a link to it would show that the dataset was ignored.
    TConsultaConjuntoDados internas(QStringLiteral(
        "select id_etiqueta_interna as id from kalda_pcp.etiqueta_interna where id_etiqueta_interna < 3 order by 1"));
    if (aberto)
        internas.Open();
    TEtiqueta e = p.etiqueta();
    e.geraLoteEntrada = true;
    // The label holds a plain pointer, so the dataset has to live until executar returns.
    e.Q_EtiquetaInterna = &internas;
    QVERIFY(p.executar(e));
    QCOMPARE(p.db.valor(QStringLiteral("select coalesce(string_agg(i.id_etiqueta_interna::text, ',' order by 1), '')\n"
                                       "  from kalda_pcp.etiqueta_interna i\n"
                                       "  join kalda_pcp.lote_entrada l on l.id_lote_entrada = i.id_lote_entrada")).toString(),
             vinculadas);
    // The dataset belongs to the caller: the job neither opens nor closes it.
    QCOMPARE(internas.Active(), aberto);
}

void tst_RegistrosEtiqueta::loteAbate_mesmoLoteDuasVezes_umaLinhaComASoma()
{
    PlantaTeste p;
    TEtiqueta e = p.etiqueta();
    e.geraLoteEntrada = true;
    e.atualizaLoteAbate = 1;
    // Lot 3 comes twice: 4 and 2 pieces have to end in one row of 6.
    e.listaLoteAbate = {{3, 4}, {3, 2}, {8, 1}};
    QVERIFY(p.executar(e));
    QCOMPARE(p.db.valor(QStringLiteral("select string_agg(id_lote_abate || ':' || quantidade_peca, ',' order by id_lote_abate)\n"
                                       "  from kalda_pcp.lote_entrada_lote_abate a\n"
                                       "  join kalda_pcp.lote_entrada l using (id_lote_entrada)")).toString(),
             QStringLiteral("3:6,8:1"));
    // Three numbers are drawn for two rows, one for each entry of the list, so gaps in these ids
    // are normal.
    QCOMPARE(p.db.contar(QStringLiteral("select last_value from kalda_pcp.sq_lote_entrada_lote_abate")), 3);
}

// A lot without a quantity undoes the box even though the lot before it was complete. The number
// 06 tells this step from the log row's 05.
void tst_RegistrosEtiqueta::loteAbate_quantidadeNula_estornaComMotivo06()
{
    PlantaTeste p;
    TEtiqueta e = p.etiqueta();
    e.geraLoteEntrada = true;
    e.atualizaLoteAbate = 1;
    e.listaLoteAbate = {{3, 4}, {8, QVariant()}};
    QVERIFY(p.executar(e));
    QCOMPARE(p.fontes(), QList<int>{12});
    QCOMPARE(contar(p.db, QStringLiteral("kalda_pcp.lote_entrada")), 0);
    QCOMPARE(motivos(p.db), QStringLiteral("06-Problemas ao gerar Etiqueta Testeira! \r"));
    QCOMPARE(p.impressora.conexoes(), 0);
}

// Calls the undo directly in three situations; what it undoes depends on the flags of the label
// each generator was built with.
void tst_RegistrosEtiqueta::estorno_casos()
{
    PlantaTeste p;
    caixaAntiga(p.db, 50, 9);
    p.db.exec(QStringLiteral("INSERT INTO kalda_pcp.item_prateleira (id_item_prateleira, id_prateleira, ordem, id_lote_entrada)\n"
                             "VALUES (1, 1, 1, 50)"));
    TEtiqueta e = p.etiqueta();
    e.idLoteEntradaGerado = 50;

    // nothing asked: nothing touched
    TGeraEtiquetaTesteira nada(e, false);
    // idLoteEntradaGerado is set, yet without the two flags it is not enough to undo anything.
    nada.EstornarLoteEntrada(QStringLiteral("01-x"));
    QCOMPARE(contar(p.db, QStringLiteral("kalda_pcp.lote_entrada")), 1);
    QCOMPARE(p.db.contar(QStringLiteral("select count(*) from kalda_pcp.item_prateleira where id_lote_entrada = 50")), 1);

    // shelf and box: both undone, the reason reaches the ERP
    e.atualizaPrateleira = true;
    e.geraLoteEntrada = true;
    TGeraEtiquetaTesteira tudo(e, false);
    tudo.EstornarLoteEntrada(QStringLiteral("01-sem posição"));
    QCOMPARE(contar(p.db, QStringLiteral("kalda_pcp.lote_entrada")), 0);
    QCOMPARE(p.db.contar(QStringLiteral("select count(*) from kalda_pcp.item_prateleira where id_lote_entrada is null")), 1);
    QCOMPARE(motivos(p.db), QStringLiteral("01-sem posição"));

    // the same box again: nothing left to delete, no error
    tudo.EstornarLoteEntrada(QStringLiteral("04-Falha na impressão"));
    // Still the first reason alone: an undo that deletes no box records none.
    QCOMPARE(motivos(p.db), QStringLiteral("01-sem posição"));
    QCOMPARE(p.db.valor(QStringLiteral("select current_setting('kalda_pcp.v_cancelando_impressao', true)")).toString(),
             QStringLiteral("0"));
}

void tst_RegistrosEtiqueta::segundaVia_data()
{
    QTest::addColumn<bool>("anterior"); // an earlier reprint printed and left its mark and record
    QTest::addColumn<bool>("impressoraLigada");
    QTest::addColumn<bool>("layoutExiste");
    QTest::addColumn<QVariant>("motivo");
    QTest::addColumn<int>("durante"); // segunda_via while the print's message is shown; -1 no message
    QTest::addColumn<int>("depois");
    QTest::addColumn<int>("registros"); // KALDA_PCP.SEGUNDA_VIA rows of the box
    QTest::newRow("impressa") << false << true << true << QVariant(3) << -1 << 1 << 1;
    // The mark is set before printing, so it reads 1 while the failure message is up, and it is
    // taken back to 0 afterwards.
    QTest::newRow("falha na impressão") << false << false << true << QVariant(3) << 1 << 0 << 0;
    QTest::newRow("layout inexistente encerra o trabalho")
        << false << true << false << QVariant(3) << 1 << 0 << 0;
    // Without a reason the job shows no message, leaves no mark and prints nothing.
    QTest::newRow("sem motivo") << false << true << true << QVariant() << -1 << 0 << 0;
    // A second successful reprint adds its own record, which makes 2, while the mark stays 1.
    QTest::newRow("impressa depois de outra") << true << true << true << QVariant(3) << -1 << 1 << 2;
    // The failed reprint takes back its own record alone: the mark of 1 and the single row left
    // are those of the earlier print.
    QTest::newRow("falha depois de uma impressa")
        << true << false << true << QVariant(3) << 1 << 1 << 1;
    QTest::newRow("layout inexistente depois de uma impressa")
        << true << true << false << QVariant(3) << 1 << 1 << 1;
}

// A reprint that did not print leaves no trace of a second copy: its mark is taken back and
// its record removed; a mark and a record of an earlier reprint that did print stay.
void tst_RegistrosEtiqueta::segundaVia()
{
    QFETCH(bool, anterior);
    QFETCH(bool, impressoraLigada);
    QFETCH(bool, layoutExiste);
    QFETCH(QVariant, motivo);
    QFETCH(int, durante);
    QFETCH(int, depois);
    QFETCH(int, registros);
    PlantaTeste p;
    caixaAntiga(p.db, 7000, 4521);
    if (anterior) {
        p.db.exec(QStringLiteral("UPDATE kalda_pcp.lote_entrada SET segunda_via = 1 WHERE id_lote_entrada = 7000"));
        p.db.exec(QStringLiteral("INSERT INTO kalda_pcp.segunda_via (id_lote_entrada, id_motivo_segunda_via, estacao)\n"
                                 "VALUES (7000, 3, 'ESTACAO01')"));
    }
    // -1 means that no dialog was asked for, -2 that the box's row was not found.
    int vistoDurante = -1;
    // Answers the job's message, but reads the mark first, while the job is stopped at it.
    p.dialogos.resposta = [&](const PedidoDialogo &) {
        // the generator's own session, in the generator's thread
        Consulta q(QStringLiteral("Q_SegundaVia"), QStringLiteral("select segunda_via from kalda_pcp.lote_entrada where id_lote_entrada = 7000"),
                   QStringLiteral("data_base"));
        q.exec();
        vistoDurante = q.next() ? q.value(0).toInt() : -2;
        return int(QMessageBox::Ok);
    };
    TEtiqueta e = p.etiqueta();
    e.numeroCaixa = QStringLiteral("00004521");
    e.seta2ViaImpressa = true;
    e.idLoteEntrada = 7000;
    e.idMotivoSegundaVia = motivo;
    if (!impressoraLigada)
        e.portaImpressora = QStringLiteral("127.0.0.1:%1").arg(PortaLivre());
    if (!layoutExiste)
        e.idLayoutImpressao = 4242;
    QVERIFY(p.executar(e));
    QCOMPARE(vistoDurante, durante);
    QCOMPARE(p.db.contar(QStringLiteral("select segunda_via from kalda_pcp.lote_entrada where id_lote_entrada = 7000")), depois);
    QCOMPARE(p.db.contar(QStringLiteral("select count(*) from kalda_pcp.segunda_via\n"
                                        " where id_lote_entrada = 7000 and id_motivo_segunda_via = 3 and estacao = 'ESTACAO01'")),
             registros);
    // The same count without conditions: no record with another box, reason or station may exist.
    QCOMPARE(p.db.contar(QStringLiteral("select count(*) from kalda_pcp.segunda_via")), registros);
    // Only a reprint that printed reached the printer.
    const int impressas = impressoraLigada && layoutExiste && motivo.isValid() ? 1 : 0;
    QCOMPARE(p.impressos(impressas).size(), impressas);
}

void tst_RegistrosEtiqueta::registroAbate_data()
{
    QTest::addColumn<bool>("segundaVia");
    QTest::addColumn<bool>("jaImpresso");
    QTest::addColumn<QString>("esperado"); // cracha:imprimiu:segunda_via:usuario
    // The badge B0412Z matches on "B041": both B0412 animals of that day are marked and C0001 is
    // not.
    QTest::newRow("impressão: o mesmo animal pelos 4 primeiros caracteres")
        << false << false << "B0412A:1::,B0412B:1::,C0001:::";
    // A second copy of something not printed before counts as the first print: imprimiu is set and
    // the two second-copy columns stay empty.
    QTest::newRow("segunda via sem impressão anterior") << true << false << "B0412A:1::,B0412B:1::,C0001:::";
    // Already printed, so the mark and the user go into the second-copy columns; C0001 keeps just
    // its earlier print.
    QTest::newRow("segunda via de impresso") << true << true << "B0412A:1:1:postgres,B0412B:1:1:postgres,C0001:1::";
}

void tst_RegistrosEtiqueta::registroAbate()
{
    QFETCH(bool, segundaVia);
    QFETCH(bool, jaImpresso);
    QFETCH(QString, esperado);
    PlantaTeste p;
    // One bound :i fills the first three rows. Animal 4 has the same prefix but another day and
    // starts unprinted, so it shows whether the date is respected.
    p.db.exec(QStringLiteral("INSERT INTO kalda_pec.registro_abate (id_registro_abate, cracha, data_abate, codigo_empresa, imprimiu)\n"
                             "VALUES (1, 'B0412A', '2025-03-01', 1, :i), (2, 'B0412B', '2025-03-01', 1, :i),\n"
                             "       (3, 'C0001', '2025-03-01', 1, :i), (4, 'B0412C', '2025-03-02', 1, NULL)"),
              {{QStringLiteral("i"), jaImpresso ? QVariant(1) : QVariant(QMetaType(QMetaType::Int))}});
    TEtiqueta e = p.etiqueta();
    e.cracha = QStringLiteral("B0412Z");
    e.dataAbate = QDate(2025, 3, 1);
    e.codigoEmpresa = 1;
    e.seta2ViaImpressa = segundaVia;
    TGeraEtiquetaTesteira g(e, false);
    g.AtualizarRegistroAbate(g.etiqueta);
    QCOMPARE(p.db.valor(QStringLiteral("select string_agg(concat_ws(':', cracha, coalesce(imprimiu::text, ''),\n"
                                       "       coalesce(segunda_via::text, ''), coalesce(usuario_segunda_via, '')), ','\n"
                                       "       order by id_registro_abate) from kalda_pec.registro_abate where id_registro_abate < 4"))
                 .toString(),
             esperado);
    QCOMPARE(p.db.contar(QStringLiteral("select count(*) from kalda_pec.registro_abate where id_registro_abate = 4\n"
                                        "   and imprimiu is null")),
             1);
    // A missing slaughter date is refused with an exception; it does not count as any day.
    e.dataAbate = QVariant();
    TGeraEtiquetaTesteira semData(e, false);
    QVERIFY_THROWS_EXCEPTION(std::exception, semData.AtualizarRegistroAbate(semData.etiqueta));
}

namespace {

// Product 100 has shelf 1 in aisle 2 and shelf 2 in aisle 1, three positions each
// (items 11-13 and 21-23, in order 1-3); shelf 9 is loose (items 91, 92).
void prateleiras(BancoTeste &db)
{
    // Shelf number and aisle run in opposite order, so the expected items can tell which of them
    // decided.
    db.exec(QStringLiteral("INSERT INTO kalda_pcp.prateleira (id_prateleira, numero_prateleira, sequencial_produto, corredor)\n"
                           "VALUES (1, 1, 100, 2), (2, 2, 100, 1), (9, 9, NULL, 1)"));
    db.exec(QStringLiteral("INSERT INTO kalda_pcp.item_prateleira (id_item_prateleira, id_prateleira, ordem)\n"
                           "VALUES (11, 1, 1), (12, 1, 2), (13, 1, 3), (21, 2, 1), (22, 2, 2), (23, 2, 3), (91, 9, 1), (92, 9, 2)"));
}

} // namespace

void tst_RegistrosEtiqueta::prateleira_regras_data()
{
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<QList<int>>("ocupados");
    QTest::addColumn<int>("escolhido"); // 0: none
    // Both shelves offer order 1 (items 11 and 21); shelf 2 stands in aisle 1 and wins over shelf
    // 1 in aisle 2.
    QTest::newRow("vazias: ordem 1, corredor primeiro") << "P" << QList<int>{} << 21;
    QTest::newRow("depois da maior ocupada") << "P" << QList<int>{21} << 22;
    // Item 12 has order 2, so order 3 is next on both shelves (13 and 23), and aisle 1 decides for
    // 23.
    QTest::newRow("últimas livres: depois da maior ocupada") << "P" << QList<int>{12} << 23;
    // Order 3 is taken and nothing comes after it, so the search starts again at the lowest free
    // order; shelf 2 is full, which leaves 11.
    QTest::newRow("prateleira cheia: menor livre por número") << "P" << QList<int>{21, 22, 23} << 11;
    // The highest order is taken, so the lowest free one is looked for: 11 and 21 are both order
    // 1, and the aisle picks 21.
    QTest::newRow("última ocupada: menor livre, corredor primeiro") << "P" << QList<int>{23} << 21;
    QTest::newRow("tudo ocupado: sem posição") << "P" << QList<int>{11, 12, 13, 21, 22, 23} << 0;
    QTest::newRow("soltas") << "A" << QList<int>{} << 91;
    QTest::newRow("soltas, segunda") << "A" << QList<int>{91} << 92;
    QTest::newRow("outro tipo: nada") << "X" << QList<int>{} << 0;
}

void tst_RegistrosEtiqueta::prateleira_regras()
{
    QFETCH(QString, tipo);
    QFETCH(QList<int>, ocupados);
    QFETCH(int, escolhido);
    PlantaTeste p;
    prateleiras(p.db);
    // The box is found by its number, 00000123, and its id 500 is what the position receives.
    caixaAntiga(p.db, 500, 123);
    // Occupied positions get ids such as 9021, which belong to no box here and cannot be mistaken
    // for 500.
    for (int item : ocupados)
        p.db.exec(QStringLiteral("UPDATE kalda_pcp.item_prateleira SET id_lote_entrada = 9000 + id_item_prateleira\n"
                                 " WHERE id_item_prateleira = :i"),
                  {{QStringLiteral("i"), item}});
    TEtiqueta e = p.etiqueta();
    e.tipoPrateleira = tipo;
    e.numeroCaixa = QStringLiteral("00000123");
    e.atualizaPrateleira = true;
    TGeraEtiquetaTesteira g(e, false);
    g.AtualizarPrateleira();
    QCOMPARE(p.db.contar(QStringLiteral("select coalesce(max(id_item_prateleira), 0) from kalda_pcp.item_prateleira\n"
                                        " where id_lote_entrada = 500")),
             escolhido);
    // One position more than before when one was chosen, the same count when none was, so a
    // position emptied along the way would show.
    QCOMPARE(p.db.contar(QStringLiteral("select count(*) from kalda_pcp.item_prateleira where id_lote_entrada is not null")),
             ocupados.size() + (escolhido ? 1 : 0));
    QCOMPARE(contar(p.db, QStringLiteral("kalda_pcp.lote_entrada")), 1); // not an error: nothing undone
}

// Two sessions compete for the one free position, item 11. The database function must make the
// second wait until the first has ended, and then find nothing free.
void tst_RegistrosEtiqueta::prateleira_duasEstacoes_ultimaPosicaoLivre()
{
    PlantaTeste p;
    prateleiras(p.db);
    caixaAntiga(p.db, 501, 601);
    caixaAntiga(p.db, 502, 602);
    p.db.exec(QStringLiteral("UPDATE kalda_pcp.item_prateleira SET id_lote_entrada = 9000 + id_item_prateleira\n"
                             " WHERE id_item_prateleira <> 11"));
    const QString colocar = QStringLiteral("select kalda_pcp.etq_atualizar_prateleira('P', 100, :n)");

    // Station A places its box and has not committed yet.
    QSqlDatabase a = p.db.host();
    // The transaction stays open until the commit below; ending it sooner would free the lock that
    // B has to wait for.
    QVERIFY(a.transaction());
    QSqlQuery qa(a);
    QVERIFY(qa.prepare(colocar));
    qa.bindValue(QStringLiteral(":n"), QStringLiteral("00000601"));
    QVERIFY2(qa.exec(), qPrintable(qa.lastError().text()));
    QVERIFY(qa.next());
    QCOMPARE(qa.value(0).toInt(), 11);
    qa.finish();

    // Station B places its box at the same moment, on its own session.
    QVariant resultadoB;
    QString erroB;
    // A Qt SQL connection may be used just in the thread that opened it, so B opens its session
    // inside the thread.
    QThread *b = QThread::create([&] {
        {
            // The inner block ends `qb` and `s` before removeDatabase, which must not find the
            // connection in use.
            QSqlDatabase s = AbrirOutraSessao(p.db, QStringLiteral("estacao_b"));
            QSqlQuery qb(s);
            qb.prepare(colocar);
            qb.bindValue(QStringLiteral(":n"), QStringLiteral("00000602"));
            // The outcome is kept in variables and checked by the test's thread after wait(): a
            // failing check here would end just the lambda.
            if (!qb.exec())
                erroB = qb.lastError().text();
            else if (qb.next())
                resultadoB = qb.value(0);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("estacao_b"));
    });
    b->start();
    // Rollback comes first, since B cannot finish while A holds the lock; after the commit it has
    // nothing left to undo.
    auto fim = qScopeGuard([&] {
        // also when a check fails: A's transaction ends and B is waited for
        a.rollback();
        b->wait(20000);
        delete b;
    });
    // B must be waiting for A, not choosing the same position behind A's back
    auto esperando = [&] {
        // A session waiting for an advisory lock has a row that is not granted; exactly one is
        // expected, B's.
        return p.db.contar(QStringLiteral("select count(*) from pg_locks where locktype = 'advisory' and not granted"));
    };
    QTRY_COMPARE_WITH_TIMEOUT(esperando(), 1, 10000);
    // Frees the lock. B must have been seen waiting before this, otherwise the test would prove
    // just that A came first.
    QVERIFY(a.commit());
    QVERIFY(b->wait(10000));
    QVERIFY2(erroB.isEmpty(), qPrintable(erroB));
    QVERIFY(resultadoB.isNull()); // no free position was left for B
    QCOMPARE(p.db.contar(QStringLiteral("select id_lote_entrada from kalda_pcp.item_prateleira where id_item_prateleira = 11")),
             501);
    QCOMPARE(p.db.contar(QStringLiteral("select count(*) from kalda_pcp.item_prateleira where id_lote_entrada = 502")), 0);
}

// The same choice within a whole job: on empty shelves the new box gets 21, as in the first row of
// prateleira_regras, and one label is printed.
void tst_RegistrosEtiqueta::prateleira_trabalho_posicionaACaixa()
{
    PlantaTeste p;
    prateleiras(p.db);
    TEtiqueta e = p.etiqueta();
    e.numeroCaixa = QStringLiteral("00000777");
    e.geraLoteEntrada = true;
    e.atualizaPrateleira = true;
    e.tipoPrateleira = QStringLiteral("P");
    QVERIFY(p.executar(e));
    QCOMPARE(p.db.contar(QStringLiteral("select i.id_item_prateleira from kalda_pcp.item_prateleira i\n"
                                        "  join kalda_pcp.lote_entrada l using (id_lote_entrada) where l.numero_caixa = '00000777'")),
             21);
    QCOMPARE(p.impressos(1).size(), 1);
}

void tst_RegistrosEtiqueta::prateleira_falha_estornaComMotivo01_semEtiqueta()
{
    PlantaTeste p;
    prateleiras(p.db);
    p.db.exec(QStringLiteral("RESET ROLE"));
    // The trigger refuses each row updated in item_prateleira, which makes the placing fail with a
    // text that can be found again in the reason.
    p.db.exec(QStringLiteral("CREATE FUNCTION kalda_pcp.tg_bloqueia() RETURNS trigger LANGUAGE plpgsql AS\n"
                             "$$ BEGIN RAISE EXCEPTION 'câmara em manutenção'; END $$"));
    p.db.exec(QStringLiteral("CREATE TRIGGER tg_bloqueia BEFORE UPDATE ON kalda_pcp.item_prateleira\n"
                             "FOR EACH ROW EXECUTE FUNCTION kalda_pcp.tg_bloqueia()"));
    p.db.exec(QStringLiteral("SET ROLE kalda_user"));
    PainelTeste painel;
    TEtiqueta e = p.etiqueta();
    e.qtdEtiquetas = 2;
    e.geraLoteEntrada = true;
    e.atualizaPrateleira = true;
    e.tipoPrateleira = QStringLiteral("P");
    e.pnlConfirmaPesagem = &painel;
    QVERIFY(p.executar(e));
    QCOMPARE(contar(p.db, QStringLiteral("kalda_pcp.lote_entrada")), 0);
    // motivos cuts each reason at 42 characters, so the database's text has to come soon after the
    // number.
    QVERIFY2(motivos(p.db).startsWith(QStringLiteral("01-")) && motivos(p.db).contains(QStringLiteral("câmara em manutenção")),
             qPrintable(motivos(p.db)));
    // the undone boxes get no label, and the operator is told; the job goes on with the next box
    QCOMPARE(p.mensagens().size(), 2);
    // One message for each of the two labels, unlike a failing log row, which ends the job at the
    // first one.
    QVERIFY(p.mensagens().at(0).startsWith(QStringLiteral("Problemas ao posicionar a caixa na prateleira!")));
    // Gives a late connection time to show up before the count of 0 is taken.
    QTest::qWait(100);
    QCOMPARE(p.impressora.conexoes(), 0);
    QCOMPARE(painel.mostrado, 0);
}

QTEST_MAIN(tst_RegistrosEtiqueta)
#include "tst_RegistrosEtiqueta.moc"
