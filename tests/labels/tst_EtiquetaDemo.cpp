// Label jobs against the demo plant: the box label (GS1-128) at each printer resolution and
// the error label of a rejected box, on a real TCP label printer. The box label job prints
// what it sent and the rows it wrote, for the record of the demo. Box labels are also read as
// a scanner reads them printed: drawn by an independent ZPL renderer and decoded by an
// independent barcode reader (tests/labels/zpl), and what they carry is compared with the
// box's record.

#include "PlantaTeste.h"

#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Simbolo
{
    QString simbologia; // "]C1": GS1-128
    QString texto;      // application identifiers in parentheses
    QRect area;         // bars only, in the picture's dots
};

struct Leitura
{
    QSize tamanho; // the label's picture
    QList<Simbolo> simbolos;
    QString erro;
};

// The label as printed and scanned, by tools this project did not write.
Leitura lerComoImpressa(const QString &zpl)
{
    Leitura r;
    QTemporaryDir dir;
    const QString arquivo = dir.filePath(QStringLiteral("etiqueta.zpl"));
    QFile f(arquivo);
    if (!f.open(QIODevice::WriteOnly) || f.write(zpl.toUtf8()) < 0) {
        r.erro = QStringLiteral("não gravou %1").arg(arquivo);
        return r;
    }
    f.close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZPL_FERRAMENTAS"), QStringLiteral(PA_ZPL_FERRAMENTAS));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("node"), {QStringLiteral(PA_LER_ETIQUETA), arquivo});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        r.erro = QStringLiteral("leitura falhou: %1 %2").arg(p.errorString(), QString::fromUtf8(p.readAllStandardError()));
        return r;
    }
    for (const QString &linha : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList c = linha.split(QLatin1Char('\t'));
        if (c.size() != 4)
            continue;
        const QStringList n = c.at(3).split(QLatin1Char(','));
        if (c.at(1) == QLatin1String("-") && n.size() == 2)
            r.tamanho = QSize(n.at(0).toInt(), n.at(1).toInt());
        else if (n.size() == 4)
            r.simbolos << Simbolo{c.at(1), c.at(2),
                                  QRect(QPoint(n.at(0).toInt(), n.at(1).toInt()), QPoint(n.at(2).toInt(), n.at(3).toInt()))};
    }
    return r;
}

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
    QVERIFY2(p.mensagens().isEmpty(), qPrintable(p.mensagens().join(QLatin1Char('\n'))));
    const QStringList impressos = p.impressos(1);
    QCOMPARE(impressos.size(), 1);
    const QString zpl = impressos.at(0);
    QVERIFY2(zpl.contains(largura + QLatin1Char('\n')), qPrintable(zpl));
    QVERIFY(zpl.contains(codigoDeBarras + QStringLiteral(",Y,N,N,D^FD(01)")));
    QVERIFY(zpl.contains(QStringLiteral("S.I.F. 2146")));
    QVERIFY(zpl.contains(QStringLiteral("PESO LÍQUIDO")));
    QVERIFY(!zpl.contains(QStringLiteral("<<")));
    // The barcode's weight (kg, three decimals) is the net weight printed.
    QVERIFY(zpl.contains(QStringLiteral("^FD12,345 kg^FS")));
    QVERIFY(zpl.contains(QStringLiteral("(3103)012345(11)250304")));
    // The gross weight printed is what the scale weighed: 12,500 + 0,755.
    QVERIFY2(zpl.contains(QStringLiteral("^FD13,255 kg^FS")), qPrintable(zpl));
    QVERIFY(!zpl.contains(QStringLiteral("12,900")));

    // What a scanner reads from the printed label, against the box's record: the GS1-128
    // symbol of the box (GTIN, net weight, dates, box number) and the symbol of its lot (AI 10;
    // the lot does not fit in the first one), both whole on the 4-inch label.
    const QString caixa = p.db.valor(QStringLiteral(
        "SELECT concat('(01)', p.codigo_ean14, '(3103)', lpad(round(le.peso * 1000)::text, 6, '0'),\n"
        "              '(11)', to_char(le.data_producao, 'YYMMDD'), '(17)', to_char(le.data_validade, 'YYMMDD'),\n"
        "              '(21)', le.numero_caixa)\n"
        "  FROM kalda_pcp.lote_entrada le JOIN kalda_ven.produto p ON p.sequencial_produto = le.sequencial_produto")).toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\(01\\)[0-9]{14}\\(3103\\)012345\\(11\\)250304\\(17\\)250403\\(21\\)[0-9]{8}$"))
                 .match(caixa).hasMatch(), qPrintable(caixa));
    // The label demo's layout prints the job's lot number; the boxing lines' the production
    // date's lot (year and day of the year).
    const QString lote = layout == 101 ? QString::number(e.numeroLote)
                                       : p.db.valor(QStringLiteral("SELECT to_char(data_producao, 'YYDDD')\n"
                                                                   "  FROM kalda_pcp.lote_entrada")).toString();
    QCOMPARE(lote, layout == 101 ? QStringLiteral("42") : QStringLiteral("25063"));
    const Leitura lida = lerComoImpressa(zpl);
    QVERIFY2(lida.erro.isEmpty(), qPrintable(lida.erro));
    QStringList textos;
    for (const Simbolo &s : lida.simbolos) {
        textos << s.simbologia + QLatin1Char(' ') + s.texto;
        QVERIFY2(QRect(QPoint(0, 0), lida.tamanho).contains(s.area), qPrintable(s.texto));
        // Room under the bars for the symbol's interpretation line (a symbol pushed past the
        // label's edge still scans, cut short, but loses its text).
        QVERIFY2(s.area.bottom() < lida.tamanho.height() * 0.96, qPrintable(s.texto));
    }
    textos.sort();
    QCOMPARE(textos, QStringList({QStringLiteral("]C1 ") + caixa, QStringLiteral("]C1 (10)") + lote}));
    // The lot's symbol lies below the box's, apart from it.
    const Simbolo &primeiro = lida.simbolos.at(lida.simbolos.at(0).texto.startsWith(QStringLiteral("(01)")) ? 0 : 1);
    const Simbolo &segundo = lida.simbolos.at(lida.simbolos.at(0).texto.startsWith(QStringLiteral("(01)")) ? 1 : 0);
    QVERIFY2(segundo.area.top() > primeiro.area.bottom(), qPrintable(zpl));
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
