// The label of a good box: the record the cycle hands to the label generator, the layout it
// chooses, the bytes a real TCP printer receives, and what a failing label leaves behind.

#include "CatalogoErros.h"
#include "CicloTeste.h"

#include <QTest>

namespace {
const QString OK = QStringLiteral("Gerado Lote Entrada");

struct Campos
{
    double layout = 0;
    double pesoBruto = 0;
    double tara = 0;
    QString especie;
    double tipoMovimento = 0;
    double numeroLote = 0;
    bool generica = false;
    bool controlePecas = false;
    QVariant dataAbate;       // days from today; null: none on the label
    QVariant sexo;
    QVariant congelamento;    // days from today
    int validade = 0;         // days from today
};

} // namespace
Q_DECLARE_METATYPE(Campos)

class tst_EtiquetaCaixa : public QObject
{
    Q_OBJECT

private slots:
    void caixaBoa_etiquetaChegaAImpressora();
    void registro_data();
    void registro();
    void geradorEncerraSemAviso_error9992ComDuasLinhas();
    void impressoraFora_avisoDoGeradorEError9992();
};

void tst_EtiquetaCaixa::caixaBoa_etiquetaChegaAImpressora()
{
    CicloTeste t(10);
    QCOMPARE(t.caixa(leituraCaixa("1001", "1000001", "06", "15230")), OK);
    QVERIFY(t.impressora.aguardarTrabalhos(1));
    const QList<QByteArray> trabalhos = t.impressora.trabalhos();
    QCOMPARE(trabalhos.size(), 1);
    const QString zpl = QString::fromUtf8(trabalhos.first());
    const QString numero = t.ciclo()->CaixaAtual().numeroCaixaEtiqueta;
    QVERIFY2(zpl.startsWith("^XA") && zpl.contains("PICANHA BOVINA RESFRIADA"), qPrintable(zpl));
    QVERIFY2(zpl.contains("^FDCAIXA: " + numero + "^FS"), qPrintable(zpl));
    // Net weight 14,430 kg; the gross printed is what the scale weighed, 15,230 kg.
    QVERIFY2(zpl.contains("^FDPESO LÍQUIDO^FS") && zpl.count("^FD14,430 kg^FS") == 1, qPrintable(zpl));
    QVERIFY2(zpl.contains("^FDPESO BRUTO^FS") && zpl.count("^FD15,230 kg^FS") == 1, qPrintable(zpl));
    const QDate hoje = t.db.valor("SELECT CURRENT_DATE").toDate();
    QVERIFY2(zpl.contains("VALIDADE: " + hoje.addDays(45).toString("dd/MM/yyyy")), qPrintable(zpl));
    QVERIFY2(zpl.contains("S.I.F. 2146"), qPrintable(zpl));
    // The barcode's weight is the printed net weight, with its three decimals.
    QVERIFY2(zpl.contains("(3103)014430(11)" + hoje.toString("yyMMdd") + "(17)" + hoje.addDays(45).toString("yyMMdd") +
                          "(21)" + numero + "^FS"),
             qPrintable(zpl));
    QVERIFY(t.dialogos.pedidos().isEmpty());
    // The generator was asked for the label only: the box and its log row are the cycle's.
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), 1);
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica"), 1);
    QCOMPARE(t.ambiente.chamadas(), (QStringList{"Sincronizar", "Aguardando", "ExecutaBotaoAtualizar"}));
}

void tst_EtiquetaCaixa::registro_data()
{
    QTest::addColumn<int>("linha");
    QTest::addColumn<QStringList>("preparo");
    QTest::addColumn<QString>("leitura");
    QTest::addColumn<Campos>("esperado");

    Campos padrao;
    padrao.layout = 702;
    padrao.pesoBruto = 14.43;
    padrao.tara = 0.8;
    padrao.especie = "PRD";
    padrao.tipoMovimento = 1;
    padrao.validade = 45;
    padrao.generica = true; // the default order heads the candidates, even when another is chosen
    const QString picanha = leituraCaixa("1001", "1000001", "06", "15230");
    QTest::newRow("padrao") << 10 << QStringList{} << picanha << padrao;

    Campos plastico = padrao;
    plastico.pesoBruto = 10.8; // 10 kg net and the outer box around the bag
    plastico.tara = 0.8;       // the bag's 0.05 out, the outer box back in
    plastico.validade = 365;
    plastico.generica = false;
    plastico.layout = 710; // the item's own layout: the scale line's export label
    QTest::newRow("embalagem plastica") << 20 << QStringList{} << leituraCaixa("2001", "2000001", "10", "10050") << plastico;

    Campos cco = padrao;
    cco.pesoBruto = 40.9;
    cco.tara = 0.8; // 4.1 without trolley (2.5) and hook (0.8)
    cco.validade = 30;
    QTest::newRow("CCO sem carretilha e gancheira") << 10 << QStringList{} << leituraCaixa("1004", "1000004", "08", "45000") << cco;

    const QString lote = QStringLiteral("INSERT INTO kalda_pcp.parametro_lote (id_parametro_lote, numero_lote, operacao) VALUES (5, '77', '%1')");
    const QString itemLote = QStringLiteral("UPDATE kalda_pcp.item_tabela_pcp SET id_parametro_lote = 5 WHERE id_item_tabela_pcp = 10011");
    Campos rp = padrao;
    rp.especie = "REP";
    rp.tipoMovimento = 5;
    rp.numeroLote = 77;
    QTest::newRow("lote de reprocesso") << 10 << QStringList{lote.arg("RP"), itemLote} << picanha << rp;
    Campos rc = padrao;
    rc.especie = "RCL";
    rc.numeroLote = 77;
    QTest::newRow("lote de reclassificacao sem tipo na empresa")
        << 10 << QStringList{lote.arg("RC"), itemLote, "UPDATE kalda_pcp.parametros SET reclassificacao = NULL"} << picanha << rc;

    Campos proprio = padrao;
    proprio.layout = 703;
    QTest::newRow("layout do item, mesmo inativo")
        << 10
        << QStringList{"UPDATE kalda_pcp.item_tabela_pcp SET id_layout_exp = 703 WHERE id_item_tabela_pcp = 10011",
                       "UPDATE kalda_ven.layout_exp SET ativo = 0 WHERE id_layout_exp = 703"}
        << picanha << proprio;
    Campos semLayout = padrao;
    semLayout.layout = 0;
    QTest::newRow("layout do material inativo")
        << 10 << QStringList{"UPDATE kalda_ven.layout_exp SET ativo = 0 WHERE id_layout_exp = 702"} << picanha << semLayout;

    Campos datas = padrao;
    datas.dataAbate = -2;
    datas.sexo = "F";
    datas.congelamento = 30;
    QTest::newRow("datas e sexo do item")
        << 10
        << QStringList{"UPDATE kalda_pcp.item_tabela_pcp SET data_abate = CURRENT_DATE - 2, sexo = 'F', dias_congelamento = 30 "
                       "WHERE id_item_tabela_pcp = 10011"}
        << picanha << datas;
    Campos origemT = padrao;
    QTest::newRow("origem T: sem abate, sexo e congelamento")
        << 10
        << QStringList{"UPDATE kalda_pcp.item_tabela_pcp SET data_abate = CURRENT_DATE - 2, sexo = 'F', dias_congelamento = 30 "
                       "WHERE id_item_tabela_pcp = 10011",
                       "UPDATE kalda_pcp.linha_producao SET tipo_processo = 'T' WHERE id_linha_producao = 10",
                       "UPDATE kalda_pcp.tabela_pcp SET origem = 'T'"}
        << picanha << origemT;

    Campos exportacao = padrao;
    exportacao.layout = 703;
    exportacao.pesoBruto = 11.2;
    exportacao.controlePecas = true;
    exportacao.validade = 60;
    exportacao.generica = false;
    QTest::newRow("exportacao com controle de pecas") << 10 << QStringList{} << leituraCaixa("1006", "1000005", "04", "12000") << exportacao;
}

void tst_EtiquetaCaixa::registro()
{
    QFETCH(int, linha);
    QFETCH(QStringList, preparo);
    QFETCH(QString, leitura);
    QFETCH(Campos, esperado);
    CicloTeste t(linha, preparo);
    // Without a layout the box is recorded but gets no label, which the log shows.
    QCOMPARE(t.caixa(leitura), esperado.layout == 0 ? MensagemErro("ERROR_9992") : OK);
    TEtiqueta e;
    t.thread->executar([&](CicloProducao &c) { e = c.EtiquetaCaixa(1, c.CaixaAtual().numeroCaixaEtiqueta); });

    const QDate hoje = t.db.valor("SELECT CURRENT_DATE").toDate();
    const QSqlRecord caixa = t.ultimaCaixa();
    QCOMPARE(e.idLayoutImpressao, esperado.layout);
    QCOMPARE(e.pesoLiquido, caixa.value("peso").toDouble());
    QCOMPARE(e.pesoBruto, esperado.pesoBruto);
    QCOMPARE(e.tara, esperado.tara);
    QCOMPARE(e.taraCaixa, caixa.value("tara_caixa").toDouble());
    QCOMPARE(e.taraEmbalagem, caixa.value("tara_embalagem").toDouble());
    QCOMPARE(e.especieMovimento, esperado.especie);
    QCOMPARE(e.tipoMovimento, esperado.tipoMovimento);
    QCOMPARE(e.numeroLote, esperado.numeroLote);
    QCOMPARE(e.OrdemProducaoGenerica, esperado.generica);
    QCOMPARE(e.validaPcPrdRastreabilidade, esperado.controlePecas);
    QCOMPARE(e.dataAbate.isNull(), esperado.dataAbate.isNull());
    if (!esperado.dataAbate.isNull())
        QCOMPARE(e.dataAbate.toDate(), hoje.addDays(esperado.dataAbate.toInt()));
    QCOMPARE(e.sexo.isNull(), esperado.sexo.isNull());
    if (!esperado.sexo.isNull())
        QCOMPARE(e.sexo.toString(), esperado.sexo.toString());
    QCOMPARE(e.dataCongelamento.isNull(), esperado.congelamento.isNull());
    if (!esperado.congelamento.isNull())
        QCOMPARE(e.dataCongelamento.toDate(), hoje.addDays(esperado.congelamento.toInt()));
    QCOMPARE(e.dataValidade.date(), hoje.addDays(esperado.validade));
    // the same for every box
    QVERIFY(!e.geraLoteEntrada && !e.validaTesteira && e.imprimeTesteira && !e.usaSpoolImpressora);
    QVERIFY(e.pausaConfirmacao && e.repeteSemBanco);
    QVERIFY(!e.validaPeso && !e.validaPesoMinimoMaximo && !e.validaQtdMinima && !e.validaQtdMaxima && !e.validaTara);
    QCOMPARE(e.qtdEtiquetas, 1);
    QCOMPARE(e.qtdPC, 0);
    QCOMPARE(e.numeroCaixa, t.ciclo()->CaixaAtual().numeroCaixaEtiqueta);
    QCOMPARE(e.portaImpressora, t.impressora.endereco());
    QCOMPARE(e.codigoSif, QStringLiteral("2146"));
    QVERIFY(e.imprimeCodigoFabricaCodBar);
    QCOMPARE(e.codigoFabricaCodBar, QStringLiteral("7"));
    QCOMPARE(e.idLinhaProducao, caixa.value("id_linha_producao").toDouble());
    QCOMPARE(e.idTabelaPcp.toDouble(), caixa.value("id_tabela_pcp").toDouble());
    QCOMPARE(e.idItemTabelaPcp.toDouble(), caixa.value("id_item_tabela_pcp").toDouble());
    QCOMPARE(e.sequencialProduto, caixa.value("sequencial_produto").toDouble());
    QCOMPARE(e.codigoProduto, QString::number(leitura.left(9).toLongLong()));
    QCOMPARE(e.idIdioma.toDouble(), caixa.value("id_idioma").toDouble());
    QCOMPARE(e.dataProducao.date(), hoje);
    QCOMPARE(e.dataImpressa.date(), hoje);
    QCOMPARE(e.nomeTerminal, QStringLiteral("ESTACAO01"));
    QVERIFY(e.dataBaseName.isEmpty());
}

// The generator could not open its connection: nobody was shown anything, so the cycle logs
// the failed label; the box itself stays recorded.
void tst_EtiquetaCaixa::geradorEncerraSemAviso_error9992ComDuasLinhas()
{
    CicloTeste t(10);
    // The job's own session is refused its role: a job that fails on its own, not on a lost
    // link (that one waits for the database and runs again).
    qputenv("KALDA_BANCO_PAPEL", "papel_que_nao_existe");
    const QString mensagem = t.caixa(leituraCaixa("1001", "1000001", "06", "15230"));
    qunsetenv("KALDA_BANCO_PAPEL");

    QCOMPARE(mensagem, MensagemErro("ERROR_9992"));
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), 1);
    const double lote = t.ultimaCaixa().value("id_lote_entrada").toDouble();
    QSqlQuery q(t.db.host());
    QVERIFY(q.exec("SELECT mensagem_erro, id_lote_entrada, id_pre_etiqueta, id_tabela_pcp, id_producao_automatica "
                   "FROM kalda_pcp.producao_automatica ORDER BY id_producao_automatica"));
    QStringList mensagens;
    QString ultimo;
    while (q.next()) {
        mensagens << q.value(0).toString();
        QCOMPARE(q.value(1).toDouble(), lote);
        QCOMPARE(q.value(2).toDouble(), 1000001.0);
        QCOMPARE(q.value(3).toInt(), 1001);
        ultimo = q.value(4).toString();
    }
    QCOMPARE(mensagens, (QStringList{OK, MensagemErro("ERROR_9992"), MensagemErro("ERROR_9992")}));
    QCOMPARE(t.ambiente.chamadas(),
             (QStringList{"Sincronizar", QStringLiteral("ImpressaoErro(1,14,%1)").arg(ultimo), "Aguardando", "ExecutaBotaoAtualizar"}));
    QVERIFY(t.impressora.trabalhos().isEmpty());
}

// A printer that does not answer: the generator tells the operator, and the box, recorded
// before its label, still shows in the log as one that left without it.
void tst_EtiquetaCaixa::impressoraFora_avisoDoGeradorEError9992()
{
    CicloTeste t(10);
    t.ambiente.ctx.parametrosProducao = t.registro(QStringLiteral("SELECT '127.0.0.1:%1'::varchar porta_impressora_1").arg(PortaLivre()));
    QCOMPARE(t.caixa(leituraCaixa("1001", "1000001", "06", "15230")), MensagemErro("ERROR_9992"));
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), 1);
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica"), 3);
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE mensagem_erro "
                         "LIKE 'ERROR_9992%' "
                         "AND id_lote_entrada IS NOT NULL"),
             2);
    QVERIFY(!t.dialogos.pedidos().isEmpty());
    QCOMPARE(t.dialogos.pedidos().first().tipo, PedidoDialogo::JanelaMensagem);
    QVERIFY(t.ambiente.chamadas().join(' ').contains("ImpressaoErro"));
}

QTEST_MAIN(tst_EtiquetaCaixa)
#include "tst_EtiquetaCaixa.moc"
