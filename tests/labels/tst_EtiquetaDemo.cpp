// Label jobs against the demo plant: the box label (GS1-128) at each printer resolution and
// the error label of a rejected box, on a real TCP label printer. The box label job prints
// what it sent and the rows it wrote, for the record of the demo.

#include "PlantaTeste.h"

#include <QLocale>
#include <QTest>

namespace {

void resolucaoDaEstacao(BancoTeste &db, const QString &resolucao)
{
    db.exec(QStringLiteral("INSERT INTO kalda_pcp.parametro_balanca (id_parametro_balanca, estacao, codigo_empresa)\n"
                           "SELECT coalesce(max(id_parametro_balanca), 0) + 1, 'ESTACAO01', 1 FROM kalda_pcp.parametro_balanca\n"
                           "HAVING NOT EXISTS (SELECT 1 FROM kalda_pcp.parametro_balanca\n"
                           "                    WHERE estacao = 'ESTACAO01' AND codigo_empresa = 1)"));
    db.exec(QStringLiteral("UPDATE kalda_pcp.parametro_balanca SET resolucao_impressora_zebra = :r\n"
                           " WHERE estacao = 'ESTACAO01' AND codigo_empresa = 1"),
            {{QStringLiteral("r"), resolucao}});
}

TEtiqueta caixaDemo(const PlantaTeste &p)
{
    TEtiqueta e = p.etiqueta();
    e.idLinhaProducao = 10;
    e.sequencialProduto = 5001;
    e.codigoProduto = QStringLiteral("10501");
    e.idLayoutImpressao = 101;
    e.numeroCaixa.clear();
    e.geraLoteEntrada = true;
    e.geraProducaoAutomatica = true;
    e.idTabelaPcp = QVariant();
    e.idItemTabelaPcp = QVariant();
    return e;
}

} // namespace

class tst_EtiquetaDemo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void etiquetaDeCaixa_zplNaImpressoraTcpERegistros();
    void etiquetaDeCaixa_porResolucao_data();
    void etiquetaDeCaixa_porResolucao();
    void etiquetaDeErro_caixaRejeitada();
};

void tst_EtiquetaDemo::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
}

void tst_EtiquetaDemo::etiquetaDeCaixa_zplNaImpressoraTcpERegistros()
{
    PlantaTeste p(QStringLiteral("erp_demo"));
    QVERIFY(p.executar(caixaDemo(p)));
    QVERIFY2(p.mensagens().isEmpty(), qPrintable(p.mensagens().join(QLatin1Char('\n'))));
    const QStringList impressos = p.impressos(1);
    QCOMPARE(impressos.size(), 1);
    const QString zpl = impressos.at(0);
    qInfo().noquote() << "ZPL recebido pela impressora TCP" << p.impressora.endereco() << ":\n" << zpl;
    QVERIFY(zpl.startsWith(QStringLiteral("^XA\n^CI28\n^PW812\n")));
    QVERIFY(zpl.endsWith(QStringLiteral("^XZ\r\n")));
    QVERIFY(zpl.contains(QStringLiteral("^FDFrigorífico Vale Verde Ltda^FS")));
    QVERIFY(zpl.contains(QStringLiteral("^FDPICANHA BOVINA RESFRIADA^FS")));
    QVERIFY(zpl.contains(QStringLiteral("^FD12,345 kg^FS")));
    QVERIFY(zpl.contains(QStringLiteral("^FD13,100 kg^FS")));
    QVERIFY(zpl.contains(QStringLiteral("^FDPRODUÇÃO: 04/03/2025^FS")));
    QVERIFY(zpl.contains(QStringLiteral("^FDVALIDADE: 03/04/2025^FS")));
    QVERIFY(zpl.contains(QStringLiteral("^FDCAIXA: 00000001^FS")));
    QVERIFY(zpl.contains(QStringLiteral("^BCN,150,Y,N,N,D^FD(01)17891234500011(3103)012345(11)250304(17)250403(21)00000001^FS")));
    QVERIFY(!zpl.contains(QStringLiteral("<<")));

    const QString lote = p.db.valor(QStringLiteral(
        "select concat_ws(' | ', id_lote_entrada, numero_caixa, data_producao, sequencial_produto, peso, quantidade,\n"
        "       tara_total, id_linha_producao, nome_terminal, producao) from kalda_pcp.lote_entrada")).toString();
    const QString log = p.db.valor(QStringLiteral(
        "select concat_ws(' | ', id_producao_automatica, id_linha_producao, id_pre_etiqueta, id_lote_entrada,\n"
        "       data_producao, usuario_criacao, string_plc, mensagem_erro, origem_automatica)\n"
        "  from kalda_pcp.producao_automatica")).toString();
    qInfo().noquote() << "lote_entrada:" << lote;
    qInfo().noquote() << "producao_automatica:" << log;
    // The demo plant's sequences start after its own rows, so the new lot's id is read back, not assumed.
    const QString idLote = p.db.valor(QStringLiteral("select id_lote_entrada from kalda_pcp.lote_entrada")).toString();
    QVERIFY(!idLote.isEmpty());
    QCOMPARE(lote, idLote + QStringLiteral(" | 00000001 | 2025-03-04 00:00:00 | 5001 | 12.345 | 3 | 0.755 | 10 | ESTACAO01 | 1"));
    QVERIFY(log.endsWith(QStringLiteral(" | 10 | 123456 | ") + idLote
                         + QStringLiteral(" | 2025-03-04 06:30:00 | postgres | 10500001234503%03%12345g | "
                                          "Gerado Lote Entrada (Saída de Produção) | 0")));
}

void tst_EtiquetaDemo::etiquetaDeCaixa_porResolucao_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<QString>("resolucao");
    QTest::addColumn<QString>("largura");
    QTest::addColumn<QString>("codigoDeBarras");
    // The label demo's box label, and the boxing lines' home-market and export box labels.
    for (const int layout : {101, 702, 703}) {
        const QByteArray n = QByteArray::number(layout);
        QTest::newRow(n + " 203 dpi") << layout << "1" << "^PW812" << "^BY2,3,150^BCN,150";
        QTest::newRow(n + " 300 dpi") << layout << "2" << "^PW1200" << "^BY3,3,222^BCN,222";
        QTest::newRow(n + " 600 dpi") << layout << "3" << "^PW2400" << "^BY6,3,443^BCN,443";
    }
}

void tst_EtiquetaDemo::etiquetaDeCaixa_porResolucao()
{
    QFETCH(int, layout);
    QFETCH(QString, resolucao);
    QFETCH(QString, largura);
    QFETCH(QString, codigoDeBarras);
    PlantaTeste p(QStringLiteral("erp_demo"));
    resolucaoDaEstacao(p.db, resolucao);
    TEtiqueta e = caixaDemo(p);
    e.geraLoteEntrada = false;
    e.geraProducaoAutomatica = false;
    e.numeroCaixa = QStringLiteral("00004521");
    // Recorded with its standard weight: 12,345 kg; the scale weighed 12,500 kg net and 0,755 kg
    // of tare. The design's gross (net plus plastic packaging) is another figure.
    e.pesoPadraoReal = 12.5;
    e.pesoBruto = 12.9;
    e.idLayoutImpressao = layout;
    if (layout != 101) {
        e.sequencialProduto = 101; // the cycle's picanha
        e.codigoProduto = QStringLiteral("1001");
    }
    QVERIFY(p.executar(e));
    const QStringList impressos = p.impressos(1);
    QCOMPARE(impressos.size(), 1);
    const QString zpl = impressos.at(0);
    QVERIFY2(zpl.contains(largura + QLatin1Char('\n')), qPrintable(zpl));
    QVERIFY(zpl.contains(codigoDeBarras + QStringLiteral(",Y,N,N,D^FD(01)")));
    QVERIFY2(zpl.contains(QStringLiteral("(21)00004521^FS")), qPrintable(zpl));
    QVERIFY(zpl.contains(QStringLiteral("S.I.F. 2146")));
    QVERIFY(zpl.contains(QStringLiteral("PESO LÍQUIDO")));
    QVERIFY(!zpl.contains(QStringLiteral("<<")));
    // The barcode's weight (kg, three decimals) is the net weight printed.
    QVERIFY(zpl.contains(QStringLiteral("^FD12,345 kg^FS")));
    QVERIFY(zpl.contains(QStringLiteral("(3103)012345(11)250304")));
    // The gross weight printed is what the scale weighed: 12,500 + 0,755.
    QVERIFY2(zpl.contains(QStringLiteral("^FD13,255 kg^FS")), qPrintable(zpl));
    QVERIFY(!zpl.contains(QStringLiteral("12,900")));
}

void tst_EtiquetaDemo::etiquetaDeErro_caixaRejeitada()
{
    PlantaTeste p(QStringLiteral("erp_demo"));
    p.db.exec(QStringLiteral(
        "INSERT INTO kalda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, data_criacao,\n"
        "  string_plc, mensagem_erro)\n"
        "VALUES (77, 10, '2025-03-04 10:15:00', '10500001234503%03%12345g',\n"
        "        'ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)')"));
    // as the station's error-label printing asks for it: the log row's id as the box number
    TEtiqueta e;
    e.imprimeTesteira = true;
    e.usaSpoolImpressora = true;
    e.qtdEtiquetas = 1;
    e.numeroCaixa = QStringLiteral("77");
    e.idLayoutImpressao = 102;
    e.idIdioma = 14;
    e.codigoEmpresa = 1;
    e.portaImpressora = p.impressora.endereco();
    e.dataBaseName = QStringLiteral("data_base");
    e.nomeTerminal = QStringLiteral("ESTACAO01");
    QVERIFY(p.executar(e));
    QVERIFY2(p.mensagens().isEmpty(), qPrintable(p.mensagens().join(QLatin1Char('\n'))));
    const QStringList impressos = p.impressos(1);
    QCOMPARE(impressos.size(), 1);
    const QString zpl = impressos.at(0);
    QVERIFY(zpl.contains(QStringLiteral("^FDCAIXA REJEITADA^FS")));
    QVERIFY(zpl.contains(QStringLiteral("^FDERROR_0005^FS")));
    QVERIFY(zpl.contains(QStringLiteral("^FDCódigo com etiqueta de caixa gerada (Caixa já utilizada)^FS")));
    QVERIFY(zpl.contains(QStringLiteral("^FDLINHA: Encaixotamento Cortes Nobres^FS")));
    QVERIFY(zpl.contains(QStringLiteral("^FDDATA/HORA: 04/03/2025 10:15:00^FS")));
    QVERIFY(zpl.contains(QStringLiteral("^BCN,140,Y,N,N^FD77^FS")));
    QCOMPARE(p.db.contar(QStringLiteral("select count(*) from kalda_pcp.lote_entrada")), 0);
}

QTEST_MAIN(tst_EtiquetaDemo)
#include "tst_EtiquetaDemo.moc"
