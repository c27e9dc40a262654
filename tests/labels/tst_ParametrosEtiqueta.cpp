// The parameters a label layout's query receives, from the one catalogue both print runs use:
// which names each run knows, and the company and workstation lookups with each run's rule for
// a line without a company. Real database (the plant of the label tests).

#include "ParametrosEtiqueta.h"
#include "PlantaTeste.h"
#include "TextoValor.h"

#include <QLocale>
#include <QTest>

namespace {

// "nulo", or the value's type and text: the export run binds what it converted, so the type
// is part of what it gives.
QString descrever(const QVariant &v)
{
    // An empty string is not null here: it comes out as "QString:", which is what the export run
    // gives for a workstation without a row.
    if (v.isNull() || !v.isValid())
        return QStringLiteral("nulo");
    return QString::fromLatin1(v.metaType().name()) + QLatin1Char(':') + v.toString();
}

QString valorDe(const QList<TParametrosEtiqueta> &lista, const QString &nome)
{
    // Names are compared with their case. "ausente" (no such parameter) stays apart from "nulo"
    // (there, but without a value).
    for (const TParametrosEtiqueta &p : lista)
        if (p.nome == nome)
            return descrever(p.valor);
    return QStringLiteral("ausente");
}

// The ZPL run's value as text, without its type.
QString textoDe(const QList<TParametrosEtiqueta> &lista, const QString &nome)
{
    for (const TParametrosEtiqueta &p : lista)
        if (p.nome == nome)
            return p.valor.isNull() || !p.valor.isValid() ? QStringLiteral("nulo")
                                                          : TextoCampo(p.valor);
    return QStringLiteral("ausente");
}

} // namespace

class tst_ParametrosEtiqueta : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void empresaEMaquina_regraDeCadaExecucao_data();
    void empresaEMaquina_regraDeCadaExecucao();
    void catalogo_nomesDeCadaExecucao_data();
    void catalogo_nomesDeCadaExecucao();
    void exportacao_nomesComoDeclaradosEValoresConvertidos();
};

void tst_ParametrosEtiqueta::initTestCase()
{
    // Makes the comma the default decimal sign, as in the "12,5" of the export test.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
}

void tst_ParametrosEtiqueta::empresaEMaquina_regraDeCadaExecucao_data()
{
    // 0 stands for no line, and 99 for a line the database has no row for. Each pair of Zpl and
    // Exportacao columns holds the expected results of the same input in the two runs.
    QTest::addColumn<double>("linha");
    QTest::addColumn<QVariant>("empresaEtiqueta");
    QTest::addColumn<bool>("balancaDaEstacao");
    QTest::addColumn<QString>("empresaZpl");
    QTest::addColumn<QString>("empresaExportacao");
    QTest::addColumn<QString>("maquinaZpl");
    QTest::addColumn<QString>("maquinaExportacao");
    QTest::addColumn<bool>("chamadorLeu"); // the caller read the line's company with the box
    QTest::addColumn<QVariant>("empresaLinha");

    // The plant's line 10 belongs to company 1. The ZPL run hands values on as found (the
    // template filler types them); the export run binds them converted.
    QTest::newRow("linha com empresa: a da linha nas duas")
        << 10.0 << QVariant(5) << true << "1" << "double:1" << "77" << "QString:77" << false << QVariant();
    // What the caller read with the box is the line's company: not asked again.
    QTest::newRow("empresa da linha lida pelo chamador")
        << 10.0 << QVariant(5) << true << "3" << "double:3" << "77" << "QString:77" << true << QVariant(3);
    // A null that the caller read counts as read: the ZPL run passes it on, while the export run
    // falls back to the label's company 5.
    QTest::newRow("empresa da linha nula lida pelo chamador: a da etiqueta na exportação")
        << 10.0 << QVariant(5) << true << "nulo" << "double:5" << "77" << "QString:77" << true << QVariant();
    QTest::newRow("sem linha: a da etiqueta nas duas")
        << 0.0 << QVariant(5) << true << "5" << "double:5" << "77" << "QString:77" << false << QVariant();
    QTest::newRow("linha sem registro: nula no ZPL, a da etiqueta na exportação")
        << 99.0 << QVariant(5) << false << "nulo" << "double:5" << "nulo" << "QString:" << false << QVariant();
    // With the label's company missing as well, the export fallback has nothing to give and binds
    // null.
    QTest::newRow("linha sem registro e etiqueta sem empresa")
        << 99.0 << QVariant() << false << "nulo" << "nulo" << "nulo" << "QString:" << false << QVariant();
}

// Runs both parameter lists over one label and one SQL text, so that a difference between them
// comes from each run's own rule.
void tst_ParametrosEtiqueta::empresaEMaquina_regraDeCadaExecucao()
{
    QFETCH(double, linha);
    QFETCH(QVariant, empresaEtiqueta);
    QFETCH(bool, balancaDaEstacao);
    QFETCH(QString, empresaZpl);
    QFETCH(QString, empresaExportacao);
    QFETCH(QString, maquinaZpl);
    QFETCH(QString, maquinaExportacao);
    QFETCH(bool, chamadorLeu);
    QFETCH(QVariant, empresaLinha);
    PlantaTeste p;
    // The workstation's row is found whatever the case its name was written in.
    if (balancaDaEstacao)
        p.db.exec(QStringLiteral("INSERT INTO kalda_pcp.parametro_balanca (id_parametro_balanca, "
                                 "estacao, codigo_empresa) VALUES (77, 'Estacao01', 1)"));
    TEtiqueta e = p.etiqueta();
    e.idLinhaProducao = linha;
    e.codigoEmpresa = empresaEtiqueta;
    // Set just in the rows where the caller read it; assigning even a null QVariant tells the two
    // runs not to look the line up again.
    if (chamadorLeu)
        e.empresaLinha = empresaLinha;
    // The ZPL list is searched below with upper-case names whatever the case here, the export list
    // with the spelling used in this text.
    const QString sql = QStringLiteral("select :codigo_empresa, :EMPRESA, :Maquina");

    const QList<TParametrosEtiqueta> zpl = ParametrosEtiquetaZpl(e, sql, 0);
    QCOMPARE(textoDe(zpl, QStringLiteral("CODIGO_EMPRESA")), empresaZpl);
    QCOMPARE(textoDe(zpl, QStringLiteral("EMPRESA")), empresaZpl);
    QCOMPARE(textoDe(zpl, QStringLiteral("MAQUINA")), maquinaZpl);
    const QList<TParametrosEtiqueta> exportacao =
        ParametrosEtiquetaExportacao(e, sql, QStringLiteral("950"));
    QCOMPARE(valorDe(exportacao, QStringLiteral("codigo_empresa")), empresaExportacao);
    QCOMPARE(valorDe(exportacao, QStringLiteral("EMPRESA")), empresaExportacao);
    QCOMPARE(valorDe(exportacao, QStringLiteral("Maquina")), maquinaExportacao);
}

void tst_ParametrosEtiqueta::catalogo_nomesDeCadaExecucao_data()
{
    QTest::addColumn<QString>("parametro");
    QTest::addColumn<bool>("interna");
    QTest::addColumn<bool>("noZpl");
    QTest::addColumn<bool>("naExportacao");

    QTest::newRow("peso: as duas") << "PESO" << false << true << true;
    QTest::newRow("peso bruto da balança: as duas") << "PESO_BRUTO_BALANCA" << false << true << true;
    QTest::newRow("data: só ZPL") << "DATA" << false << true << false;
    QTest::newRow("rastreabilidade: só ZPL") << "RASTREABILIDADE" << false << true << false;
    QTest::newRow("item da tabela: só ZPL") << "ID_ITEM_TABELA_PCP" << false << true << false;
    // This name is known to the ZPL run for an internal label alone; the same name on a box label
    // gives no parameter there.
    QTest::newRow("quantidade de etiquetas, caixa: nenhuma")
        << "QUANTIDADE_ETIQUETAS" << false << false << false;
    QTest::newRow("quantidade de etiquetas, etiqueta interna: só ZPL")
        << "QUANTIDADE_ETIQUETAS" << true << true << false;
    QTest::newRow("código de barras, etiqueta interna: só ZPL")
        << "CODIGO_BARRA" << true << true << false;
    QTest::newRow("nome que não existe: nenhuma") << "COR_DA_CAIXA" << false << false << false;
}

// Puts one name in the SQL and checks how each run answers: an unknown name is left out by the ZPL
// run without an error, while the export run throws.
void tst_ParametrosEtiqueta::catalogo_nomesDeCadaExecucao()
{
    QFETCH(QString, parametro);
    QFETCH(bool, interna);
    QFETCH(bool, noZpl);
    QFETCH(bool, naExportacao);
    PlantaTeste p;
    TEtiqueta e = p.etiqueta();
    e.etiquetaInterna = interna;
    // For "PESO" this gives "select :peso", so the ZPL run has to recognise its names without
    // regard to case.
    const QString sql = QStringLiteral("select :") + parametro.toLower();

    QCOMPARE(ParametrosEtiquetaZpl(e, sql, 2).size(), noZpl ? 1 : 0);
    QString erro;
    try {
        QCOMPARE(ParametrosEtiquetaExportacao(e, sql, QStringLiteral("950")).size(), 1);
    } catch (const Erro &ex) {
        erro = ex.mensagem();
    }
    // An empty text stands for no exception. The message repeats the name in the SQL's lower case
    // and the layout number passed in.
    QCOMPARE(erro, naExportacao ? QString()
                                : QStringLiteral("Parâmetro (") + parametro.toLower() +
                                      QStringLiteral(") informado no SQL do Layout de Etiqueta "
                                                     "(950) não previsto na Rotina de Impressão"));
}

// The export list follows the SQL: one entry for each name, in the order and spelling written
// there. The checks from l.at(0) to l.at(5) rely on that order.
void tst_ParametrosEtiqueta::exportacao_nomesComoDeclaradosEValoresConvertidos()
{
    PlantaTeste p;
    TEtiqueta e = p.etiqueta();
    e.idCarcacaPesagem = QStringLiteral("12,5");
    e.dataAbate = QDate(2025, 3, 3);
    e.dataValidade = QDateTime();
    const QString sql = QStringLiteral(
        "select :Quantidade, :data_validade, :DATA_ABATE, :id_carcaca_pesagem, :banda, :peso");
    const QList<TParametrosEtiqueta> l = ParametrosEtiquetaExportacao(e, sql, QStringLiteral("950"));
    QStringList nomes;
    for (const TParametrosEtiqueta &x : l)
        nomes << x.nome;
    QCOMPARE(nomes.join(QLatin1Char(',')),
             QStringLiteral("Quantidade,data_validade,DATA_ABATE,id_carcaca_pesagem,banda,peso"));
    QCOMPARE(descrever(l.at(0).valor), QStringLiteral("double:3"));
    // A missing date keeps its date type although it is null, so the type and the null are checked
    // apart.
    QCOMPARE(l.at(1).valor.metaType(), QMetaType(QMetaType::QDate));
    QVERIFY(l.at(1).valor.isNull());
    // A plain date is bound as a date with time, at midnight.
    QCOMPARE(l.at(2).valor, QVariant(QDateTime(QDate(2025, 3, 3), QTime(0, 0))));
    QCOMPARE(descrever(l.at(3).valor), QStringLiteral("double:12.5"));
    QCOMPARE(descrever(l.at(4).valor), QStringLiteral("int:0"));
    QCOMPARE(descrever(l.at(5).valor), QStringLiteral("double:12.345"));

    // A number the export run must have is an error of the run when it is missing.
    e.idCarcacaPesagem = QVariant();
    QVERIFY_THROWS_EXCEPTION(Erro, ParametrosEtiquetaExportacao(e, sql, QStringLiteral("950")));
}

QTEST_MAIN(tst_ParametrosEtiqueta)
#include "tst_ParametrosEtiqueta.moc"
