// The supervisor's view on the demo plant: the live counters and the shift report against days
// of known boxes, the report's PDF (read back with pdftotext, also from kalda-host without a
// display), and the second copy of a box label at line-sim's printer.

#include "BancoDados.h"
#include "BancoTeste.h"
#include "ConsultasEstacao.h"
#include "ContadoresLinha.h"
#include "GradeProducao.h"
#include "ImpressoraRaw.h"
#include "Modal.h"
#include "ReimpressaoEtiqueta.h"
#include "RelatorioTurno.h"
#include "U_Preview.h"
#include "U_ProducaoAutomatizada.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimeEdit>
#include <QToolButton>
#include <memory>

namespace {

// One log row of a known day; a box row (peso > 0) also gets its lote_entrada row unless the
// box was undone since.
struct Registro
{
    // Stored as id_linha_producao of the log row and, for a box row, of its lote_entrada row. It
    // is the line the row is filed under, which may differ from the line that read the box
    // (linhaLeitura).
    int linha;
    QString quando; // 'YYYY-MM-DD HH:MI:SS', or an SQL expression when it starts with '='
    QString mensagem;
    double peso = 0;
    int produto = 101;
    int pecas = 0;
    bool estornada = false;
    QVariant preEtiqueta = {};  // the row's pre-label (default: one of its own); -1 for none
    QVariant loteEntrada = {};  // an error row's box (a label failure names its recorded box)
    QVariant linhaLeitura = {}; // the line that read the box, when the cycle recorded it
    QVariant estacaoLeitura = {}; // the workstation that read it, likewise
};
using Registros = QList<Registro>;

// The message of an accepted box's log row. The rows the tests expect to be counted as accepted
// carry this text, and the other rows are told apart by what their message holds instead.
const QString SUCESSO = QStringLiteral("Gerado Lote Entrada");

// Builds a message as a code, a colon and some text, for example "ERROR_0009: texto do erro". The
// figures under test are grouped by the code alone, so the text after the colon is arbitrary.
QString erro(const char *codigo)
{
    return QString::fromLatin1(codigo) + QStringLiteral(": texto do erro");
}

// Writes the records in list order and gives the first one id 9001, the second 9002 and so on. The
// id advances for error rows too, so the number a test uses for a box is 9000 plus its position in
// the list. Inserting a record in the middle of a list shifts every id after it.
void gravar(BancoTeste &db, const Registros &registros)
{
    int id = 9000;
    for (const Registro &r : registros) {
        ++id;
        // The time is pasted into the SQL text instead of being bound, because it may be an
        // expression such as LOCALTIMESTAMP(0) - interval '1 minute', which a bound value could
        // not carry. The leading '=' is cut off and the rest is used as it stands.
        const QString quando = r.quando.startsWith(QLatin1Char('='))
                                   ? r.quando.mid(1)
                                   : QStringLiteral("TIMESTAMP '%1'").arg(r.quando);
        // The box shares its id with the log row, and its number is that id padded to eight
        // digits: id 9001 gives box 00009001. An undone box skips this insert, yet its log row
        // below still names the id, so the log then points to a box that does not exist. Each box
        // gets a tare of 0.8 kg.
        if (r.peso > 0 && !r.estornada)
            db.exec(QStringLiteral("INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, "
                                   "numero_caixa, data_producao,"
                                   " sequencial_produto, peso, quantidade, tara_total, "
                                   "id_linha_producao, data_validade)"
                                   " VALUES (:id, lpad(:id::text, 8, '0'), %1, :produto, :peso, "
                                   ":pecas, 0.8, :linha,"
                                   " %1 + interval '45 days')")
                        .arg(quando),
                    {{"id", id},
                     {"produto", r.produto},
                     {"peso", r.peso},
                     {"pecas", r.pecas},
                     {"linha", r.linha}});
        // A row without a pre-label of its own choosing gets id + 100000, so row 9002 has
        // pre-label 109002 and counts as a separate box. The optional columns are bound as typed
        // nulls when the record leaves them unset. A box row names its own id as lote_entrada, and
        // otherwise loteEntrada is used if it was given.
        db.exec(QStringLiteral(
                    "INSERT INTO kalda_pcp.producao_automatica (id_producao_automatica, "
                    "id_linha_producao,"
                    " id_pre_etiqueta, id_lote_entrada, data_producao, data_criacao, mensagem_erro,"
                    " origem_automatica, id_linha_leitura, estacao_leitura) VALUES (:id, :linha,"
                    " COALESCE(NULLIF(:pre::numeric, -1), :id + 100000), :lote, %1, %1, :mensagem, 1,"
                    " :leitura::numeric, :estacao::varchar)")
                    .arg(quando),
                {{"id", id},
                 {"linha", r.linha},
                 {"pre", r.preEtiqueta.isValid() ? r.preEtiqueta : QVariant(QMetaType(QMetaType::Int))},
                 {"lote", r.peso > 0                ? QVariant(id)
                          : r.loteEntrada.isValid() ? r.loteEntrada
                                                    : QVariant(QMetaType(QMetaType::Int))},
                 {"mensagem", r.mensagem},
                 {"leitura", r.linhaLeitura.isValid() ? r.linhaLeitura : QVariant(QMetaType(QMetaType::Int))},
                 {"estacao", r.estacaoLeitura.isValid() ? r.estacaoLeitura
                                                        : QVariant(QMetaType(QMetaType::QString))}});
        // The insert turned -1 into the default pre-label, so the null that -1 stands for is
        // written afterwards. An unset preEtiqueta converts to 0 and does not come through here.
        if (r.preEtiqueta.toInt() == -1)
            db.exec(QStringLiteral("UPDATE kalda_pcp.producao_automatica SET id_pre_etiqueta = NULL"
                                   " WHERE id_producao_automatica = :id"),
                    {{"id", id}});
    }
}

// A day of known boxes on both demo lines.
Registros diaDeDuasLinhas()
{
    return {
        {10, "2025-03-04 06:10:00", SUCESSO, 15.23, 101, 6},
        {10, "2025-03-04 06:40:00", SUCESSO, 21.0, 102, 4},
        {10, "2025-03-04 07:05:00", SUCESSO, 14.98, 101, 6},
        {10, "2025-03-04 07:06:00", erro("ERROR_0005")},
        {10, "2025-03-04 07:07:00", erro("ERROR_0009")},
        {10, "2025-03-04 07:08:00", erro("ERROR_0005")},
        {20, "2025-03-04 06:20:00", SUCESSO, 10.05, 201, 10},
        {20, "2025-03-04 08:20:00", erro("ERROR_0001")},
        // another day on the same line
        {10, "2025-03-05 06:10:00", SUCESSO, 99.0, 101, 1},
    };
}

// Line 10 read by two workstations: each accepts a box and rejects one (B's on the pre-label
// of the deactivated line 97); the worker's PLC outage names no workstation.
Registros diaDeDuasEstacoes()
{
    Registros r{{10, "2025-03-04 06:00:00", SUCESSO, 15.23, 101, 6},
                {10, "2025-03-04 06:01:00", erro("ERROR_0005")},
                {10, "2025-03-04 06:02:00", SUCESSO, 14.0, 101, 6},
                {97, "2025-03-04 06:03:00", erro("ERROR_0014")},
                {10, "2025-03-04 06:04:00", erro("ERROR_9996")}};
    for (int i = 0; i < 4; ++i) {
        r[i].linhaLeitura = 10;
        r[i].estacaoLeitura = i < 2 ? QStringLiteral("ESTACAO_A") : QStringLiteral("ESTACAO_B");
    }
    // An outage belongs to no box, so its row has no pre-label at all and not the default one,
    // which would make it look like a box of its own.
    r[4].preEtiqueta = -1;
    return r;
}

// A known day of the PLC line: a good box, a box taken as a sample, a good box whose label the
// printer dropped (its row, the label step's and the box's error rows), a PLC outage, and a
// box read on line 10 whose pre-label belongs to the deactivated line 97.
Registros diaConhecido()
{
    // This row shares pre-label 700003 with the good box and names box 9003, so both rows speak of
    // one box. The fixed 9003 holds only while the good box stays third in the list returned
    // below.
    Registro semEtiqueta{10, "2025-03-04 06:10:00", erro("ERROR_9992")};
    semEtiqueta.preEtiqueta = 700003;
    semEtiqueta.loteEntrada = 9003;
    Registro amostra{10, "2025-03-04 06:05:00", erro("ERROR_0020")};
    amostra.preEtiqueta = 700002;
    Registro boa{10, "2025-03-04 06:10:00", SUCESSO, 14.43, 101, 6};
    boa.preEtiqueta = 700003;
    Registro queda{10, "2025-03-04 06:20:00", erro("ERROR_9996")};
    queda.preEtiqueta = -1;
    Registro outraLinha{97, "2025-03-04 06:30:00", erro("ERROR_0014")};
    outraLinha.preEtiqueta = 700005;
    outraLinha.linhaLeitura = 10;
    // The order fixes the ids: 9001 the first box, 9002 the sample, 9003 the good box, 9004 and
    // 9005 the two rows about its lost label, 9006 the outage and 9007 the other line's pre-label.
    // The two accepted boxes weigh 15.23 + 14.43 = 29.66 kg.
    return {{10, "2025-03-04 06:00:00", SUCESSO, 15.23, 101, 6}, amostra, boa, semEtiqueta,
            semEtiqueta, queda, outraLinha};
}

// Line 10's boxes of 10 kg, 11 kg (undone since) and 12.5 kg, with `outras` boxes of line 20
// numbered between each two of them.
Registros intercaladas(int outras)
{
    Registros r;
    int segundo = 0;
    // Each call hands out the next second from 06:00:00, so the times rise in the same order as
    // the ids.
    const auto quando = [&segundo] {
        const QTime t = QTime(6, 0).addSecs(segundo++);
        return QStringLiteral("2025-03-04 ") + t.toString(QStringLiteral("HH:mm:ss"));
    };
    const Registros daLinha{{10, QString(), SUCESSO, 10.0, 101, 6},
                            {10, QString(), SUCESSO, 11.0, 101, 6, true},
                            {10, QString(), SUCESSO, 12.5, 102, 4}};
    for (int i = 0; i < daLinha.size(); ++i) {
        if (i > 0)
            for (int n = 0; n < outras; ++n)
                r.append({20, quando(), SUCESSO, 50.0, 201, 10});
        // The templates carry an empty time. It is filled in only after the copy is in the list,
        // so that this box takes the second following the foreign boxes just added.
        r.append(daLinha.at(i));
        r.last().quando = quando();
    }
    return r;
}

} // namespace

// Lets a Registro, and with it a QList of them, travel in a test-data column and come back through
// QFETCH. The macro specialises a Qt template, so it has to stand at global scope and not inside
// the unnamed namespace.
Q_DECLARE_METATYPE(Registro)

class TesteSupervisao : public QObject
{
    Q_OBJECT

    std::unique_ptr<BancoTeste> db;
    // Stands in for the user at the dialogs: it keeps each request in pedidos(), and a test may
    // set resposta to choose the answer. Because every test gets a new one, the number of requests
    // counts only that test's dialogs.
    std::unique_ptr<DialogosGravados> dialogos;
    // Created only by the tests that go through the printing path. setRelogio receives the bare
    // pointer, so the object must outlive its use there, which cleanup takes care of.
    std::unique_ptr<RelogioTeste> relogio;

    // Gives each test its own database made from erp_demo, attached before anything reads through
    // the application's connection. Nothing a test writes is seen by the next one.
    void preparar()
    {
        db = std::make_unique<BancoTeste>(QStringLiteral("erp_demo"));
        db->anexar();
        dialogos = std::make_unique<DialogosGravados>();
        // The demo station's own day is not these tests' day.
        db->exec(QStringLiteral("DELETE FROM kalda_pcp.producao_automatica"));
        // Some tests count rows over a whole table without naming an id, and they expect exact
        // numbers such as 1. Boxes left over from the demo data would break those counts.
        db->exec(QStringLiteral("DELETE FROM kalda_pcp.lote_entrada"));
    }

    // The station on the PLC line, its grid refreshed, the workstation printing on `porta`.
    std::unique_ptr<TF_ProducaoAutomatizada> estacao(const QString &porta)
    {
        // The printer address is stored before the window is built, so it is in place whenever the
        // window reads its parameters. The workstation named here has to be the one initTestCase
        // puts into ClientName, otherwise the row changed would belong to another station.
        db->exec(QStringLiteral("UPDATE kalda_pcp.parametro_balanca SET porta_impressora_1 = :p"
                                " WHERE estacao = 'ESTACAO01' AND codigo_empresa = 1"),
                 {{"p", porta}});
        auto f = std::make_unique<TF_ProducaoAutomatizada>();
        f->show();
        // QVERIFY cannot be used in this helper, because it leaves with a bare return and the
        // function has to return the window. A window that is not exposed is therefore only
        // reported, and the test goes on.
        if (!QTest::qWaitForWindowExposed(f.get()))
            qWarning("station window not exposed");
        const int i =
            f->DBLookupComboBox1->findText(QStringLiteral("Encaixotamento Cortes Nobres"));
        // Setting the index from code does not emit activated(), which Qt keeps for a choice made
        // by the user. The signal is emitted by hand so that the window reacts as it would to the
        // operator, and only then is the grid refreshed for that line.
        f->DBLookupComboBox1->setCurrentIndex(i);
        emit f->DBLookupComboBox1->activated(i);
        f->btnatualizar->click();
        return f;
    }

    // Finds the grid row by log id, because the position of a record in the grid is not its
    // position in the list given to gravar: a newer row appears above the older ones. Returns -1
    // when the grid does not hold the id.
    static int linhaDaGrade(const TF_ProducaoAutomatizada &f, int id)
    {
        const auto &registros = f.ModeloMainTable->registros();
        for (int i = 0; i < registros.size(); ++i)
            if (registros.at(i).value(QStringLiteral("ID_PRODUCAO_AUTOMATICA")).toInt() == id)
                return i;
        return -1;
    }

private slots:
    // Runs once before the tests. The workstation name has to be set before the first window is
    // made, and the Brazilian locale gives the decimal comma that expected texts such as "51,210
    // kg" contain.
    void initTestCase()
    {
        qputenv("ClientName", "ESTACAO01");
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    }
    void init() { preparar(); }
    // The global clock is cleared before the object it points to is destroyed, so nothing is left
    // holding a dead pointer. The database goes last, after the dialogs that were set up on top of
    // it. This also runs when a test has failed.
    void cleanup()
    {
        setRelogio(nullptr);
        relogio.reset();
        dialogos.reset();
        db.reset();
    }

    void contadoresEFigurasDoTurno_data()
    {
        QTest::addColumn<Registros>("registros");
        QTest::addColumn<int>("linha");
        QTest::addColumn<QDate>("dia");
        QTest::addColumn<int>("aceitas");
        QTest::addColumn<double>("pesoLiquido");
        QTest::addColumn<int>("rejeitadas");
        QTest::addColumn<QString>("principais");
        QTest::addColumn<double>("pecas");
        const QDate dia(2025, 3, 4);
        QTest::newRow("dia vazio") << Registros{} << 10 << dia << 0 << 0.0 << 0 << QString() << 0.0;
        // Seven rejects over four codes, of which only the three most frequent are listed: three
        // times 0009, twice 0005, then 0001 and 0004 with one each. The tie goes to the lower
        // code, so 0001 is shown and 0004 is cut, while the total of 7 still includes it.
        QTest::newRow("só rejeições")
            << Registros{{10, "2025-03-04 08:00:00", erro("ERROR_0009")},
                         {10, "2025-03-04 08:01:00", erro("ERROR_0005")},
                         {10, "2025-03-04 08:02:00", erro("ERROR_0001")},
                         {10, "2025-03-04 08:03:00", erro("ERROR_0009")},
                         {10, "2025-03-04 08:04:00", erro("ERROR_0004")},
                         {10, "2025-03-04 08:05:00", erro("ERROR_0005")},
                         {10, "2025-03-04 08:06:00", erro("ERROR_0009")}}
            << 10 << dia << 0 << 0.0 << 7
            << QStringLiteral("ERROR_0009=3 ERROR_0005=2 ERROR_0001=1") << 0.0;
        // The day includes its first second and ends before the next midnight. Of the four boxes,
        // 12.0 and 13.5 kg count, giving 25.5 kg and 3 + 4 = 7 pieces, and the ones a second
        // outside either edge do not.
        QTest::newRow("caixas na virada do dia")
            << Registros{{10, "2025-03-03 23:59:59", SUCESSO, 11.0, 101, 2},
                         {10, "2025-03-04 00:00:00", SUCESSO, 12.0, 101, 3},
                         {10, "2025-03-04 23:59:59", SUCESSO, 13.5, 102, 4},
                         {10, "2025-03-05 00:00:00", SUCESSO, 14.0, 101, 5}}
            << 10 << dia << 2 << 25.5 << 0 << QString() << 7.0;
        QTest::newRow("duas linhas: a do CLP")
            << diaDeDuasLinhas() << 10 << dia << 3 << 51.21 << 3
            << QStringLiteral("ERROR_0005=2 ERROR_0009=1") << 16.0;
        QTest::newRow("duas linhas: a da balança") << diaDeDuasLinhas() << 20 << dia << 1 << 10.05
                                                   << 1 << QStringLiteral("ERROR_0001=1") << 10.0;
        // All lines together: 51.21 + 10.05 = 61.26 kg and 16 + 10 = 26 pieces. The codes 0001 and
        // 0009 both have one box and come out in code order.
        QTest::newRow("duas linhas: TODAS")
            << diaDeDuasLinhas() << 0 << dia << 4 << 61.26 << 4
            << QStringLiteral("ERROR_0005=2 ERROR_0001=1 ERROR_0009=1") << 26.0;
        // The line's boxes read in one range of box numbers that holds another line's boxes too,
        // and, when the other line made most of the range, each looked up by its own number.
        QTest::newRow("linhas intercaladas")
            << intercaladas(1) << 10 << dia << 2 << 22.5 << 0 << QString() << 10.0;
        QTest::newRow("linha com poucas caixas entre as de outra")
            << intercaladas(8) << 10 << dia << 2 << 22.5 << 0 << QString() << 10.0;
        // A box undone after it was logged is no longer produced; a second copy is no new box.
        QTest::newRow("caixa estornada e segunda via")
            << Registros{{10, "2025-03-04 09:00:00", SUCESSO, 15.0, 101, 6},
                         {10, "2025-03-04 09:01:00", SUCESSO, 16.0, 101, 6, true},
                         {10, "2025-03-04 09:30:00",
                          TReimpressaoEtiqueta::TextoRegistro("00009001", true), 15.0, 101, 6}}
            << 10 << dia << 1 << 15.0 << 0 << QString() << 6.0;
    }

    // The counters' one statement and the report's figures agree on the same known days.
    void contadoresEFigurasDoTurno()
    {
        QFETCH(Registros, registros);
        QFETCH(int, linha);
        QFETCH(QDate, dia);
        QFETCH(int, aceitas);
        QFETCH(double, pesoLiquido);
        QFETCH(int, rejeitadas);
        QFETCH(QString, principais);
        QFETCH(double, pecas);
        // In the row with a second copy, gravar also stores a lote_entrada row for the copy's
        // record, since its weight is above zero. The box is then present in the table and only
        // the message says that it is a copy, which is what has to keep it out of the figures.
        gravar(*db, registros);

        const ContagemLinha c = LerContadoresLinha(linha, dia);
        QCOMPARE(c.aceitas, aceitas);
        // Weights are compared in whole grams. The sums are floating-point numbers, and adding
        // 15.23, 21.0 and 14.98 need not give exactly the literal 51.21.
        QCOMPARE(qRound(c.pesoLiquido * 1000), qRound(pesoLiquido * 1000));
        QCOMPARE(c.rejeitadas, rejeitadas);
        QStringList top;
        for (const auto &[codigo, n] : c.principaisErros)
            top << QStringLiteral("%1=%2").arg(codigo).arg(n);
        QCOMPARE(top.join(QLatin1Char(' ')), principais);
        QCOMPARE(c.aceitasUltimos10, 0); // a past day has no current rate

        // Without times the report covers the whole day, the same period as the counters, so both
        // readings can be held against one set of expected values.
        const DadosTurno d = LerDadosTurno(linha, QStringLiteral("Linha"), dia);
        QCOMPARE(d.totalCaixas(), aceitas);
        QCOMPARE(qRound(d.totalLiquido() * 1000), qRound(pesoLiquido * 1000));
        QCOMPARE(d.totalRejeitadas(), rejeitadas);
        QCOMPARE(d.totalPecas(), pecas);
        // The hours are added up again to show that each accepted box falls into exactly one of
        // them. A box dropped or counted twice at an hour's edge would change the sum.
        int porHora = 0;
        for (const auto &h : d.caixasPorHora)
            porHora += h.second;
        QCOMPARE(porHora, aceitas);
    }

    // Looks inside the figures of one line where the data-driven test above compares only totals:
    // per product, per hour and per code.
    void figurasDoTurno_porProdutoHoraECodigo()
    {
        gravar(*db, diaDeDuasLinhas());
        const DadosTurno d =
            LerDadosTurno(10, QStringLiteral("Encaixotamento Cortes Nobres"), QDate(2025, 3, 4));
        QCOMPARE(d.produtos.size(), qsizetype(2));
        const DadosTurno::Produto &picanha = d.produtos.at(0);
        QCOMPARE(picanha.codigo, QStringLiteral("1001"));
        QCOMPARE(picanha.caixas, 2);
        // Product 101 has the boxes of 15.23 and 14.98 kg, so 30.21 kg net. With two tares of 0.8
        // kg the gross is 31.81 kg, and the mean net weight is 30.21 / 2 = 15.105 kg.
        QCOMPARE(qRound(picanha.pesoLiquido * 1000), 30210);
        // Gross: net plus the product's production tare, else the box's own (0.8 kg each here).
        QCOMPARE(qRound(picanha.pesoBruto * 1000), 31810);
        QCOMPARE(qRound(picanha.pesoMedio() * 1000), 15105);
        QCOMPARE(picanha.pecas, 12.0);
        // Boxes are grouped under the start of their hour: 06:10 and 06:40 fall into 06:00, and
        // 07:05 into 07:00. The three rejects between 07:06 and 07:08 do not add to that second
        // hour.
        QCOMPARE(d.caixasPorHora.size(), qsizetype(2));
        QCOMPARE(d.caixasPorHora.at(0).first, QDateTime(QDate(2025, 3, 4), QTime(6, 0)));
        QCOMPARE(d.caixasPorHora.at(0).second, 2);
        QCOMPARE(d.caixasPorHora.at(1).second, 1);
        // Two entries for three rejected boxes, since both boxes with ERROR_0005 share one. The
        // more frequent code comes first.
        QCOMPARE(d.rejeicoes.size(), qsizetype(2));
        QCOMPARE(d.rejeicoes.at(0).codigo, QStringLiteral("ERROR_0005"));
        QCOMPARE(d.rejeicoes.at(0).caixas, 2);
        // The catalogue's text, without its code.
        QCOMPARE(d.rejeicoes.at(0).texto,
                 QStringLiteral("Código com etiqueta de caixa gerada (Caixa já utilizada)"));
    }

    // The separation lots the period's boxes went into, with the boxes taken as samples.
    void figurasDoTurno_lotesEAmostras()
    {
        // These become rows 9001 to 9004, so their default pre-labels are 109001 to 109004. The
        // pre_etiqueta rows inserted further down use exactly those numbers, and that is the only
        // link between a log row and its separation lot.
        gravar(*db, {{10, "2025-03-04 06:00:00", SUCESSO, 20.0, 101, 6},
                     {10, "2025-03-04 06:01:00", erro("ERROR_0020")},
                     {10, "2025-03-04 06:02:00", SUCESSO, 21.0, 101, 6},
                     {10, "2025-03-04 06:03:00", SUCESSO, 22.0, 102, 6}});
        // Lots 71 and 72 receive boxes of this day. Lot 73 belongs to the day before, and its one
        // pre-label, 108000, appears in no log row, so the lot has to stay out of the report.
        db->exec(QStringLiteral(
            "INSERT INTO kalda_pcp.lote_separacao (id_lote_separacao, codigo_empresa, data_lote, "
            "sequencial_produto,"
            " sequencia_lote, peso_limite_lote, peso_produzido, total_amostras, situacao) VALUES"
            " (71, 1, '2025-03-04', 101, 1, 1000, 41, 2, 'A'), (72, 1, '2025-03-04', 102, 2, 500, "
            "22, 1, 'F'),"
            " (73, 1, '2025-03-03', 101, 5, 1000, 900, 2, 'F')"));
        // Pre-labels of the log rows are id + 100000 (see gravar); 109002 is the sample box.
        db->exec(QStringLiteral(
            "INSERT INTO kalda_pcp.pre_etiqueta (id_pre_etiqueta, sequencial_produto, "
            "id_lote_separacao,"
            " sequencia_etiqueta, amostra_automatica) VALUES (109001, 101, 71, 1, 0), (109002, "
            "101, 71, 2, 1),"
            " (109003, 101, 71, 3, 0), (109004, 102, 72, 1, 0), (108000, 101, 73, 1, 1)"));
        const DadosTurno d = LerDadosTurno(10, QStringLiteral("Linha"), QDate(2025, 3, 4));
        QCOMPARE(d.lotes.size(), qsizetype(2)); // the lot of another day had no box in the period
        QCOMPARE(d.lotes.at(0).sequencia, 1.0);
        // Three boxes although only two were accepted: the sample box 109002 has a reject row in
        // the log, but it went into the lot as well.
        QCOMPARE(d.lotes.at(0).caixas, 3);
        QCOMPARE(d.lotes.at(0).amostrasExigidas, 2);
        QCOMPARE(d.lotes.at(0).amostras, QStringList{QStringLiteral("109002")});
        QCOMPARE(d.lotes.at(0).situacao, QStringLiteral("A"));
        // The weight is the one kept in the lot's own row. It was set to 41 to match the two
        // accepted boxes of 20 and 21 kg.
        QCOMPARE(qRound(d.lotes.at(0).pesoProduzido), 41);
        // Lot 72 asks for one sample and none of its boxes was taken as one, so the list is empty
        // while the required number stays above zero.
        QCOMPARE(d.lotes.at(1).amostras, QStringList());
        QCOMPARE(d.lotes.at(1).caixas, 1);

        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("turno.pdf"));
        // Repeats the first lot as one line of the printed table: sequence, product, boxes, weight
        // produced over the limit, samples required, sample taken and the state, where 'A' prints
        // as "Aberto". The pattern allows any blanks between the values, since pdftotext pads the
        // columns.
        TRelatorioTurno(d).ExportarPdf(pdf);
        const QString texto = textoPdf(pdf);
        QVERIFY2(texto.contains(QRegularExpression(
                     QStringLiteral("1\\s+Picanha bovina resfriada\\s+3\\s+41,000 / "
                                    "1.000,000\\s+2\\s+109002\\s+Aberto"))),
                 qPrintable(texto));
    }

    // A shift whose end is earlier in the day than its start ends on the following day. The
    // records lie on and around both edges to show that the start is included and the end is not.
    void turnoDaNoite_atravessaAMeiaNoite()
    {
        gravar(*db, {{10, "2025-03-04 21:59:59", SUCESSO, 10.0, 101, 1},
                     {10, "2025-03-04 22:00:00", SUCESSO, 11.0, 101, 1},
                     {10, "2025-03-04 23:30:00", erro("ERROR_0008")},
                     {10, "2025-03-05 00:15:00", SUCESSO, 12.0, 101, 1},
                     {10, "2025-03-05 05:59:59", SUCESSO, 13.0, 101, 1},
                     {10, "2025-03-05 06:00:00", SUCESSO, 14.0, 101, 1}});
        const DadosTurno d = LerDadosTurno(10, QStringLiteral("Linha"), QDate(2025, 3, 4),
                                           QTime(22, 0), QTime(6, 0));
        QCOMPARE(d.de, QDateTime(QDate(2025, 3, 4), QTime(22, 0)));
        QCOMPARE(d.ate, QDateTime(QDate(2025, 3, 5), QTime(6, 0)));
        // The boxes of 22:00:00, 00:15:00 and 05:59:59 count, 11 + 12 + 13 = 36 kg. The ones at
        // 21:59:59 and at 06:00:00 belong to the neighbouring shifts.
        QCOMPARE(d.totalCaixas(), 3);
        QCOMPARE(qRound(d.totalLiquido()), 36);
        QCOMPARE(d.totalRejeitadas(), 1);
        // The hours carry their date as well as the time, which keeps 22:00 of the first day ahead
        // of 05:00 of the second.
        QCOMPARE(d.caixasPorHora.first().first, QDateTime(QDate(2025, 3, 4), QTime(22, 0)));
        QCOMPARE(d.caixasPorHora.last().first, QDateTime(QDate(2025, 3, 5), QTime(5, 0)));
    }

    void ritmo_caixasDosUltimosDezMinutos()
    {
        // Relative to the server's clock, on its current day.
        gravar(*db, {{10, "=LOCALTIMESTAMP(0) - interval '1 minute'", SUCESSO, 10.0},
                     {10, "=LOCALTIMESTAMP(0) - interval '2 minutes'", SUCESSO, 10.0},
                     {10, "=LOCALTIMESTAMP(0) - interval '9 minutes'", SUCESSO, 10.0},
                     {10, "=LOCALTIMESTAMP(0) - interval '3 minutes'", erro("ERROR_0009")},
                     {10, "=LOCALTIMESTAMP(0) - interval '11 minutes'", SUCESSO, 10.0}});
        // The day is asked of the server because the records were placed by the server's clock.
        // The test machine may disagree about the date near midnight.
        const QDate hoje = db->valor(QStringLiteral("SELECT CURRENT_DATE")).toDate();
        // Just after midnight the older records fall on the previous day, and four accepted boxes
        // can no longer be expected. The check counts the five rows that must be on the current
        // day and skips the test when one is missing.
        const int mesmoDia =
            db->contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica"
                                      " WHERE data_criacao::date = CURRENT_DATE"));
        if (mesmoDia != 5)
            QSKIP("the server's day began less than eleven minutes ago");
        const ContagemLinha c = LerContadoresLinha(10, hoje);
        QCOMPARE(c.aceitas, 4);
        // The boxes of 1, 2 and 9 minutes ago are within the ten minutes. The one of 11 minutes
        // ago counts for the day only, and the reject does not count at all. Three boxes in ten
        // minutes give a rate of 0.3.
        QCOMPARE(c.aceitasUltimos10, 3);
        QCOMPARE(c.caixasPorMinuto(), 0.3);
    }

    // The panel gathers requests for a short time and then reads the database once for all of
    // them, so a burst of log events does not become a burst of queries.
    void contadores_pedidosEmRajadaFazemUmaLeitura()
    {
        gravar(*db, diaDeDuasLinhas());
        // The panel does not store the line and the date. It asks this function for them when it
        // reads, so a change made on the screen takes effect at the next reading.
        TContadoresLinha contadores([] { return QPair<double, QDate>(10, QDate(2025, 3, 4)); });
        contadores.setIntervaloAgrupamento(50);
        QSignalSpy atualizado(&contadores, &TContadoresLinha::Atualizado);
        // The loop does not return to the event loop, so the forty requests are made before the
        // panel's waiting time can run out. The wait afterwards lets that time pass and the one
        // reading happen.
        for (int i = 0; i < 40; ++i)
            contadores.SolicitarAtualizacao();
        QVERIFY(atualizado.wait(5000));
        QCOMPARE(contadores.Leituras(), 1);
        QVERIFY2(contadores.lbAceitas->text().contains(QStringLiteral("<b>3</b>")),
                 qPrintable(contadores.lbAceitas->text()));
        QVERIFY(contadores.lbRejeitadas->text().contains(QStringLiteral("ERROR_0005: 2")));
        QVERIFY(contadores.lbPesoLiquido->text().contains(QStringLiteral("51,210 kg")));
        // Later requests are served by a later reading.
        contadores.SolicitarAtualizacao();
        QVERIFY(atualizado.wait(5000));
        QCOMPARE(contadores.Leituras(), 2);
    }

    // A failed reading must not blank the panel or interrupt the operator. The last good numbers
    // stay, and the error text goes into the tooltip.
    void contadores_leituraQueFalha_mantemNumerosSemDialogo()
    {
        gravar(*db, diaDeDuasLinhas());
        bool fora = false;
        // The function that supplies the line and date throws in place of the database, which
        // makes the failure exact and repeatable without stopping the server.
        TContadoresLinha contadores([&fora] {
            if (fora)
                throw ErroBanco(QStringLiteral("Q_ContadoresLinha"),
                                QStringLiteral("servidor fora do ar"));
            return QPair<double, QDate>(10, QDate(2025, 3, 4));
        });
        contadores.setIntervaloAgrupamento(10);
        // This reading is done by the time the call returns, so the flag can be raised on the next
        // line. It supplies the good numbers that the later failure must leave in place.
        contadores.Atualizar();
        fora = true;
        contadores.SolicitarAtualizacao();
        // The requested reading runs later from the event loop, so the tooltip is polled until the
        // message appears.
        QTRY_VERIFY(contadores.toolTip().contains(QStringLiteral("servidor fora do ar")));
        QCOMPARE(contadores.Contagem().aceitas, 3);
        QVERIFY(contadores.lbAceitas->text().contains(QStringLiteral("<b>3</b>")));
        QVERIFY(dialogos->pedidos().isEmpty()); // the grid's refresh is the one that reports it
    }

    // The whole window instead of the panel alone: choosing the line and refreshing the grid must
    // also bring the counters up to date for the same line and date. No date is set here, because
    // the records are placed on the current day.
    void tela_contadoresSeguemAGradeDaLinhaEData()
    {
        gravar(*db, {{10, "=LOCALTIMESTAMP(0) - interval '1 minute'", SUCESSO, 15.23, 101, 6},
                     {10, "=LOCALTIMESTAMP(0) - interval '1 minute'", erro("ERROR_0005")},
                     {20, "=LOCALTIMESTAMP(0) - interval '1 minute'", SUCESSO, 9.0, 201, 2}});
        TF_ProducaoAutomatizada f;
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QVERIFY(f.pnlLog->isVisible());
        QVERIFY(f.pnContadores->isVisible());
        QVERIFY(!f.mmMonitorar->isVisible());
        const int i = f.DBLookupComboBox1->findText(QStringLiteral("Encaixotamento Cortes Nobres"));
        f.DBLookupComboBox1->setCurrentIndex(i);
        emit f.DBLookupComboBox1->activated(i);
        QSignalSpy atualizado(f.pnContadores, &TContadoresLinha::Atualizado);
        f.btnatualizar->click();
        QVERIFY(atualizado.wait(5000));
        QCOMPARE(f.pnContadores->Contagem().aceitas, 1);
        QCOMPARE(f.pnContadores->Contagem().rejeitadas, 1);
        QVERIFY(f.pnContadores->lbPesoLiquido->text().contains(QStringLiteral("15,230 kg")));
        // One box in the last ten minutes is 0.1 a minute, printed with the decimal comma.
        QVERIFY(f.pnContadores->lbRitmo->text().contains(QStringLiteral("0,1")));
        QVERIFY(dialogos->pedidos().isEmpty());
    }

    // Rows that try the difference between a rejected box and a failure that rejected nothing. The
    // falhas column keeps a fixed order of four numbers, and the test reads it by position.
    void desfechos_caixasEFalhasApart_data()
    {
        QTest::addColumn<Registros>("registros");
        QTest::addColumn<int>("linha");
        QTest::addColumn<int>("aceitas");
        QTest::addColumn<int>("rejeitadas");
        QTest::addColumn<QString>("principais");
        QTest::addColumn<QList<int>>("falhas"); // no label, PLC link, PLC set-up, station
        // Seven log rows make two accepted boxes and two rejected ones. The two ERROR_9992 rows
        // count as one box without a label, because they share a pre-label, and ERROR_9996 is one
        // failure of the PLC link.
        QTest::newRow("dia conhecido: a linha que leu as caixas")
            << diaConhecido() << 10 << 2 << 2 << QStringLiteral("ERROR_0014=1 ERROR_0020=1")
            << QList<int>{1, 1, 0, 0};
        QTest::newRow("dia conhecido: a linha da pré-etiqueta não viu a caixa")
            << diaConhecido() << 97 << 0 << 0 << QString() << QList<int>{0, 0, 0, 0};
        QTest::newRow("dia conhecido: TODAS")
            << diaConhecido() << 0 << 2 << 2 << QStringLiteral("ERROR_0014=1 ERROR_0020=1")
            << QList<int>{1, 1, 0, 0};
        Registros respostas;
        // Boxes at 07:00, 07:02 and 07:04, each followed half a minute later by a PLC exception
        // without a pre-label. The exceptions cannot be tied to a box, so the three boxes stay
        // accepted and the exceptions count as three link failures.
        for (int i = 0; i < 3; ++i) {
            Registro caixa{10, QStringLiteral("2025-03-04 07:0%1:00").arg(2 * i), SUCESSO, 15.0, 101, 6};
            Registro excecao{10, QStringLiteral("2025-03-04 07:0%1:30").arg(2 * i), erro("ERROR_9996")};
            excecao.preEtiqueta = -1;
            respostas << caixa << excecao;
        }
        QTest::newRow("três respostas de exceção do PLC, caixas boas")
            << respostas << 10 << 3 << 0 << QString() << QList<int>{0, 3, 0, 0};
        // Two rejects on pre-label 700010 are one box seen twice, and the later code, 0008, is the
        // one that counts.
        Registro primeira{10, "2025-03-04 08:00:00", erro("ERROR_0002")};
        primeira.preEtiqueta = 700010;
        Registro segunda{10, "2025-03-04 08:01:00", erro("ERROR_0008")};
        segunda.preEtiqueta = 700010;
        // Pre-label 700011 is rejected at 08:01:30 and accepted at 08:02:00. The box passed in the
        // end, so it counts as accepted and its earlier code 0002 does not show up among the
        // rejects.
        Registro aprovada{10, "2025-03-04 08:02:00", SUCESSO, 15.0, 101, 6};
        aprovada.preEtiqueta = 700011;
        Registro antes{10, "2025-03-04 08:01:30", erro("ERROR_0002")};
        antes.preEtiqueta = 700011;
        QTest::newRow("caixa rejeitada duas vezes conta uma, pelo último código; caixa aprovada "
                      "na nova passagem não é rejeitada")
            << Registros{primeira, segunda, antes, aprovada} << 10 << 1 << 1
            << QStringLiteral("ERROR_0008=1") << QList<int>{0, 0, 0, 0};
        Registro tags{10, "2025-03-04 09:00:00", erro("ERROR_9994")};
        tags.preEtiqueta = -1;
        // This row keeps a default pre-label, unlike the outage rows, and is still expected as a
        // failure of the station. What decides here is the code and not a missing pre-label.
        Registro geral{10, "2025-03-04 09:05:00",
                       QStringLiteral("ERROR_9999: Erro geral - Caixa lida sem registro")};
        QTest::newRow("configuração do PLC e falha da estação")
            << Registros{tags, geral} << 10 << 0 << 0 << QString() << QList<int>{0, 0, 1, 1};
    }

    // Boxes, not rows: the counters, the report's figures and the grid of the line that read
    // the boxes, from the database's one definition of a box's outcome.
    void desfechos_caixasEFalhasApart()
    {
        QFETCH(Registros, registros);
        QFETCH(int, linha);
        QFETCH(int, aceitas);
        QFETCH(int, rejeitadas);
        QFETCH(QString, principais);
        QFETCH(QList<int>, falhas);
        gravar(*db, registros);
        const QDate dia(2025, 3, 4);

        // The same records are read in turn by the counters, the panel, the report and the grid
        // query. A rule changed in just one of them makes the later comparisons disagree.
        const ContagemLinha c = LerContadoresLinha(linha, dia);
        QCOMPARE(c.aceitas, aceitas);
        QCOMPARE(c.rejeitadas, rejeitadas);
        QStringList top;
        for (const auto &[codigo, n] : c.principaisErros)
            top << QStringLiteral("%1=%2").arg(codigo).arg(n);
        QCOMPARE(top.join(QLatin1Char(' ')), principais);
        // The extra parentheses are needed: without them the commas inside the braces would split
        // the expression into several macro arguments.
        QCOMPARE((QList<int>{c.semEtiqueta, c.falhasLigacao, c.falhasConfiguracao, c.falhasEstacao}),
                 falhas);
        // The panel shows the failures beside the rejected boxes, never among them.
        TContadoresLinha painel([&] { return QPair<double, QDate>(linha, dia); });
        painel.Atualizar();
        QVERIFY2(painel.lbRejeitadas->text().contains(
                     QStringLiteral("Rejeitadas: <b>%1</b>").arg(rejeitadas)),
                 qPrintable(painel.lbRejeitadas->text()));
        // The names stand in the same order as the numbers in falhas, because the loop below pairs
        // them by index.
        const QStringList nomes{QStringLiteral("Sem etiqueta"), QStringLiteral("Falhas do PLC"),
                                QStringLiteral("Configuração do PLC"),
                                QStringLiteral("Falhas da estação")};
        for (int i = 0; i < nomes.size(); ++i)
            QCOMPARE(painel.lbFalhas->text().contains(
                         QStringLiteral("%1: <b>%2</b>").arg(nomes.at(i)).arg(falhas.at(i))),
                     falhas.at(i) > 0);

        const DadosTurno d = LerDadosTurno(linha, QStringLiteral("Linha"), dia);
        QCOMPARE(d.totalCaixas(), aceitas);
        QCOMPARE(d.totalRejeitadas(), rejeitadas);
        int falhasDoRelatorio = 0;
        for (const DadosTurno::Falha &f : d.falhas)
            falhasDoRelatorio += f.quantidade;
        QCOMPARE(falhasDoRelatorio, falhas.at(0) + falhas.at(1) + falhas.at(2) + falhas.at(3));
        // A box whose label was lost is still an accepted box, so the printed labels are the
        // accepted boxes less those without one. On the known day that is 2 - 1 = 1.
        QCOMPARE(d.etiquetasImpressas, aceitas - falhas.at(0));

        // The grid shows every row of the line's boxes, the one of another line's pre-label too.
        Consulta grade(QStringLiteral("MainTable"), SqlEstacao::MainTable);
        grade.bind(QStringLiteral("data_criacao"), dia)
            .bind(QStringLiteral("id_linha_producao"), double(linha))
            .exec();
        int linhasDaGrade = 0;
        while (grade.next())
            ++linhasDaGrade;
        int esperadas = 0;
        for (const Registro &r : registros)
            esperadas += linha == 0 || r.linhaLeitura.toInt() == linha ||
                         (!r.linhaLeitura.isValid() && r.linha == linha);
        QCOMPARE(linhasDaGrade, esperadas);
    }

    // A box rejected for no weight: its pre-label holds minus the tare as its net weight; the
    // grid shows no weight rather than a negative one.
    void grade_caixaSemPeso_semPesoNegativo()
    {
        // A scale that showed nothing leaves 0 - 0.8 = -0.8 kg as the net weight. The row is
        // written directly, as gravar does not create pre-labels.
        db->exec(QStringLiteral("INSERT INTO kalda_pcp.pre_etiqueta (id_pre_etiqueta, sequencial_produto,"
                                " id_linha_producao, peso_liquido, tara)"
                                " VALUES (700020, 101, 10, -0.8, 0.8)"));
        Registro semPeso{10, "2025-03-04 10:00:00", erro("ERROR_0002")};
        semPeso.preEtiqueta = 700020;
        gravar(*db, {semPeso, {10, "2025-03-04 10:01:00", SUCESSO, 15.23, 101, 6}});
        Consulta grade(QStringLiteral("MainTable"), SqlEstacao::MainTable);
        grade.bind(QStringLiteral("data_criacao"), QDate(2025, 3, 4))
            .bind(QStringLiteral("id_linha_producao"), 10.0)
            .exec();
        // The weights are collected by log id, so the check does not depend on the order in which
        // the grid returns its rows.
        QMap<int, QVariant> liquido;
        while (grade.next())
            liquido[grade.value(QStringLiteral("id_producao_automatica")).toInt()] =
                grade.value(QStringLiteral("peso_liquido"));
        QCOMPARE(liquido.size(), qsizetype(2));
        // The value must be null and not zero, since a zero would read as a weight that had been
        // measured. The accepted box next to it shows that ordinary weights still come through.
        QVERIFY(liquido.value(9001).isNull());
        QCOMPARE(qRound(liquido.value(9002).toDouble() * 1000), 15230);
    }

    // The known day through kalda-host without a display, read back with pdftotext: boxes
    // counted once, failures in their own section, gross weight as the labels print it.
    void kaldaHost_relatorioDoDiaConhecido()
    {
        gravar(*db, diaConhecido());
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("dia-conhecido.pdf"));
        QProcess host;
        // The option names the first log row of the shift proper. Rows 9001 and 9002, logged at
        // 06:00 and 06:05, come before it and are the two records that the report's note must
        // mention.
        relatorioSemTela(host, {QStringLiteral("Encaixotamento Cortes Nobres"),
                                QStringLiteral("04/03/2025"), pdf,
                                QStringLiteral("--primeiro-registro"), QStringLiteral("9003")});
        QVERIFY(host.waitForFinished(60000));
        QVERIFY2(host.exitCode() == 0, host.readAllStandardError().constData());
        const QString texto = textoPdf(pdf);
        // 2 boxes, 29,660 kg net; gross 15,230 + 0,800 and 14,430 + 0,800 as the scale weighed.
        QVERIFY2(texto.contains(QRegularExpression(
                     QStringLiteral("Total\\s+2\\s+29,660\\s+31,260\\s+14,830\\s+12"))),
                 qPrintable(texto));
        // The rows already there before the shift's first box (row 9003) are named.
        QVERIFY2(texto.simplified().contains(QStringLiteral("2 registros do período já estavam no banco antes da "
                                               "primeira caixa do turno (registros de 04/03 06:00 a "
                                               "04/03 06:05)")),
                 qPrintable(texto));
        // The text is cut into sections at their headings, so that a code can be looked for in the
        // right table. The checks on the positions also prove that all three headings exist and
        // follow in this order, which the two mid() calls rely on.
        const qsizetype rejeicoes = texto.indexOf(QStringLiteral("Caixas rejeitadas por código de erro"));
        const qsizetype falhas = texto.indexOf(QStringLiteral("Falhas sem caixa rejeitada e etiquetas"));
        const qsizetype lotes = texto.indexOf(QStringLiteral("Lotes abertos"));
        QVERIFY2(rejeicoes > 0 && falhas > rejeicoes && lotes > falhas, qPrintable(texto));
        const QString secaoRejeicoes = texto.mid(rejeicoes, falhas - rejeicoes);
        const QString secaoFalhas = texto.mid(falhas, lotes - falhas);
        // The prefix ERROR_99 covers the lost label (9992) and the PLC outage (9996) in one test.
        // Neither is a rejected box, so neither may appear in this table.
        QVERIFY2(secaoRejeicoes.contains(QStringLiteral("ERROR_0014")) &&
                     secaoRejeicoes.contains(QStringLiteral("ERROR_0020")) &&
                     !secaoRejeicoes.contains(QStringLiteral("ERROR_99")),
                 qPrintable(secaoRejeicoes));
        // The line break after the number makes sure that it is the last value of its row and the
        // whole number, so a total of 20 would not match.
        QVERIFY2(secaoRejeicoes.contains(QRegularExpression(QStringLiteral("Total\\s+2\\n"))),
                 qPrintable(secaoRejeicoes));
        for (const QString &esperado :
             {QStringLiteral("Caixa sem etiqueta"), QStringLiteral("ERROR_9992"),
              QStringLiteral("Falha de comunicação com o PLC"), QStringLiteral("ERROR_9996"),
              QStringLiteral("Etiquetas de caixa impressas: 1 de 2 caixas aceitas")})
            QVERIFY2(secaoFalhas.contains(esperado),
                     qPrintable(esperado + QStringLiteral(" não está em:\n") + secaoFalhas));
        // One box without a label and one outage. The two log rows about the same lost label add
        // only one to the total.
        QVERIFY2(secaoFalhas.contains(QRegularExpression(QStringLiteral("Total\\s+2\\n"))),
                 qPrintable(secaoFalhas));
    }

    // Two workstations on one line: the report of one holds the boxes it read, its rejects
    // (one on another line's pre-label too) and nothing of the other's; rows that name no
    // workstation (the worker's PLC outage) are the line's only.
    void relatorioDaEstacao_data()
    {
        QTest::addColumn<QString>("estacao");
        QTest::addColumn<int>("aceitas");
        QTest::addColumn<QString>("rejeicoes");
        QTest::addColumn<int>("falhas");
        // An empty workstation name means the whole line, which holds the boxes and rejects of
        // both workstations and the outage that names neither.
        QTest::newRow("a linha") << QString() << 2 << QStringLiteral("ERROR_0005=1 ERROR_0014=1") << 1;
        QTest::newRow("estação A") << QStringLiteral("ESTACAO_A") << 1 << QStringLiteral("ERROR_0005=1") << 0;
        // The name is matched without regard to case, so the lower-case form has to find the rows
        // stored as ESTACAO_B.
        QTest::newRow("estação B, nome em minúsculas") << QStringLiteral("estacao_b") << 1
                                                       << QStringLiteral("ERROR_0014=1") << 0;
        QTest::newRow("estação que não leu caixas") << QStringLiteral("ESTACAO_C") << 0 << QString() << 0;
    }

    // Reads the same day once for the line and once for each workstation. Splitting the line this
    // way has to lose nothing but the rows without a workstation.
    void relatorioDaEstacao()
    {
        QFETCH(QString, estacao);
        QFETCH(int, aceitas);
        QFETCH(QString, rejeicoes);
        QFETCH(int, falhas);
        gravar(*db, diaDeDuasEstacoes());
        const DadosTurno d = LerDadosTurno(10, QStringLiteral("Linha"), QDate(2025, 3, 4), {}, {}, 0, estacao);
        QCOMPARE(d.totalCaixas(), aceitas);
        QStringList r;
        for (const DadosTurno::Rejeicao &j : d.rejeicoes)
            r << QStringLiteral("%1=%2").arg(j.codigo).arg(j.caixas);
        // Both codes have one box, so they are sorted here to compare the contents without
        // depending on the order of equal counts.
        r.sort();
        QCOMPARE(r.join(QLatin1Char(' ')), rejeicoes);
        int f = 0;
        for (const DadosTurno::Falha &j : d.falhas)
            f += j.quantidade;
        QCOMPARE(f, falhas);
    }

    // kalda-host --estacao: the workstation's report names it and holds its reject only.
    void kaldaHost_relatorioDaEstacao()
    {
        gravar(*db, diaDeDuasEstacoes());
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("estacao-b.pdf"));
        QProcess host;
        // The line is given by its number here, while the other runs of the host give it by name.
        // Both forms are accepted.
        relatorioSemTela(host, {QStringLiteral("10"), QStringLiteral("04/03/2025"), pdf,
                                QStringLiteral("--estacao"), QStringLiteral("ESTACAO_B")});
        QVERIFY(host.waitForFinished(60000));
        QVERIFY2(host.exitCode() == 0, host.readAllStandardError().constData());
        const QString texto = textoPdf(pdf);
        QVERIFY2(texto.contains(QStringLiteral("Estação: ESTACAO_B")), qPrintable(texto));
        // The other workstation's reject and the outage must be absent. The outage names no
        // workstation and is reported for the line only.
        QVERIFY2(texto.contains(QStringLiteral("ERROR_0014")) && !texto.contains(QStringLiteral("ERROR_0005"))
                     && !texto.contains(QStringLiteral("ERROR_9996")),
                 qPrintable(texto));
    }

    // The report's PDF renders and holds the day's totals, rejects and charts' titles.
    void relatorioPdf_textosETotais()
    {
        gravar(*db, diaDeDuasLinhas());
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("turno.pdf"));
        // The figures are read first and the report is then built from them, so the PDF shows one
        // reading of the database.
        TRelatorioTurno r(
            LerDadosTurno(10, QStringLiteral("Encaixotamento Cortes Nobres"), QDate(2025, 3, 4)));
        r.ExportarPdf(pdf);
        QCOMPARE(r.Paginas(), 1);
        const QString texto = textoPdf(pdf);
        for (const QString &esperado :
             {QStringLiteral("Relatório do Turno"),
              QStringLiteral("Linha: Encaixotamento Cortes Nobres"),
              QStringLiteral("Período: 04/03/2025 00:00 a 05/03/2025 00:00"),
              QStringLiteral("Picanha bovina resfriada"),
              QStringLiteral("Contrafilé bovino resfriado"),
              QStringLiteral("Caixas aceitas por hora"),
              QStringLiteral("Caixas rejeitadas por causa"),
              QStringLiteral("ERROR_0005 Código com etiqueta"), QStringLiteral("Página 1 de 1")})
            QVERIFY2(texto.contains(esperado),
                     qPrintable(esperado + QStringLiteral(" não está em:\n") + texto));
        // Totals: 3 boxes, 51,210 kg net, 53,610 kg gross, 17,070 kg a box, 16 pieces; 3 rejects.
        QVERIFY2(texto.contains(QRegularExpression(
                     QStringLiteral("Total\\s+3\\s+51,210\\s+53,610\\s+17,070\\s+16"))),
                 qPrintable(texto));
        // The second total is that of the rejects. It stands alone on its row, unlike the row of
        // box totals, which goes on with the weights.
        QVERIFY2(texto.contains(QRegularExpression(QStringLiteral("Total\\s+3\\n"))),
                 qPrintable(texto));
    }

    // Seventy products with one box each give a table too long for one page. The test checks that
    // the pages are numbered and that the last product and the total survive the breaks.
    void relatorioPdf_muitosProdutos_paginasNumeradas()
    {
        Registros muitos;
        for (int i = 0; i < 70; ++i) {
            // The products have to exist for their names to be printed. They use the numbers 8000
            // to 8069, and each gets one box of 10 kg, 700 kg in all.
            db->exec(
                QStringLiteral(
                    "INSERT INTO kalda_ven.produto (sequencial_produto, codigo_produto, descricao)"
                    " VALUES (:s, :c, :d)"),
                {{"s", 8000 + i},
                 {"c", QString::number(8000 + i)},
                 {"d", QStringLiteral("Produto %1").arg(i)}});
            muitos << Registro{10, "2025-03-04 10:00:00", SUCESSO, 10.0, 8000 + i, 1};
        }
        gravar(*db, muitos);
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("turno.pdf"));
        TRelatorioTurno r(LerDadosTurno(10, QStringLiteral("Linha"), QDate(2025, 3, 4)));
        r.ExportarPdf(pdf);
        QVERIFY(r.Paginas() >= 2);
        const QString texto = textoPdf(pdf);
        QVERIFY(texto.contains(QStringLiteral("Página 1 de %1").arg(r.Paginas())));
        // The single argument fills both places of the marker, so with three pages this looks for
        // "Página 3 de 3".
        QVERIFY(texto.contains(QStringLiteral("Página %1 de %1").arg(r.Paginas())));
        QVERIFY(texto.contains(QStringLiteral("Produto 69")));
        QVERIFY(texto.contains(QRegularExpression(QStringLiteral("Total\\s+70\\s+700,000"))));
    }

    // The button and the F9 key lead to the same two windows, first the period and then the
    // preview. The key needs a window that is active, so the activation is forced here and again
    // before the key is sent.
    void tela_botaoEF9AbremOPreviewDoRelatorio()
    {
        gravar(*db, diaDeDuasLinhas());
        TF_ProducaoAutomatizada f;
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        f.activateWindow();
        QApplication::setActiveWindow(&f);
        // Without a line the report asks for one.
        f.btnRelatorioTurno->click();
        // Only this request for a line may be recorded. The count is checked again at the end,
        // which shows that the two later runs raised no message.
        QCOMPARE(dialogos->pedidos().size(), qsizetype(1));
        QVERIFY(dialogos->pedidos().at(0).texto.contains(QStringLiteral("Escolha a linha")));

        const int i = f.DBLookupComboBox1->findText(QStringLiteral("Encaixotamento Cortes Nobres"));
        f.DBLookupComboBox1->setCurrentIndex(i);
        emit f.DBLookupComboBox1->activated(i);
        f.cxDateEdit1->setDate(QDate(2025, 3, 4));
        // First the shift (the whole day, or a time range), then the preview of its report.
        bool turno = false;
        int previews = 0;
        // Has to exist before the click, because the windows are modal and the click returns only
        // after they are closed. The function sees each window as it opens. It holds turno by
        // reference, so the same code chooses the whole day at first and the range from 06:30 to
        // 07:00 once the flag is changed.
        VigiaModal vigia([&](QWidget *w) {
            if (w->objectName() == QLatin1String("F_PeriodoTurno")) {
                w->findChild<QCheckBox *>(QStringLiteral("cbTurno"))->setChecked(turno);
                w->findChild<QTimeEdit *>(QStringLiteral("edtInicio"))->setTime(QTime(6, 30));
                w->findChild<QTimeEdit *>(QStringLiteral("edtFim"))->setTime(QTime(7, 0));
                qobject_cast<QDialog *>(w)->accept();
            }
            if (qobject_cast<TF_Preview *>(w))
                ++previews;
        });
        f.btnRelatorioTurno->click();
        // Two windows for each run: the period and the preview. The total grows to four after the
        // second run, while the previews go from one to two.
        QCOMPARE(vigia.abertas(), 2);
        QCOMPARE(previews, 1);
        turno = true;
        f.activateWindow();
        QApplication::setActiveWindow(&f);
        QTest::keyClick(f.DBLookupComboBox1, Qt::Key_F9);
        QCOMPARE(vigia.abertas(), 4);
        QCOMPARE(previews, 2);
        QCOMPARE(dialogos->pedidos().size(), qsizetype(1));
    }

    // From the command line of the ERP host, in a session without any display.
    void kaldaHost_relatorioSemTela()
    {
        gravar(*db, diaDeDuasLinhas());
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("relatorio-turno.pdf"));
        QProcess host;
        relatorioSemTela(host, {QStringLiteral("Encaixotamento Miúdos"),
                                QStringLiteral("04/03/2025"), pdf});
        QVERIFY(host.waitForFinished(60000));
        QVERIFY2(host.exitCode() == 0, host.readAllStandardError().constData());
        const QString texto = textoPdf(pdf);
        QVERIFY2(texto.contains(QStringLiteral("Linha: Encaixotamento Miúdos")), qPrintable(texto));
        QVERIFY2(texto.contains(QRegularExpression(QStringLiteral("Total\\s+1\\s+10,050"))),
                 qPrintable(texto));
        QVERIFY(texto.contains(QStringLiteral("ERROR_0001")));

        // A line the user may not run, or a date that is none, is refused with a message.
        QProcess recusa;
        // A refusal has to show in three ways: an exit code other than zero, a message on the
        // error output and no PDF left behind.
        relatorioSemTela(recusa, {QStringLiteral("Desossa Manual"), QStringLiteral("04/03/2025"),
                                  dir.filePath(QStringLiteral("outra.pdf"))});
        QVERIFY(recusa.waitForFinished(60000));
        QVERIFY(recusa.exitCode() != 0);
        QVERIFY(QString::fromUtf8(recusa.readAllStandardError())
                    .contains(QStringLiteral("Linha de produção não encontrada")));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("outra.pdf"))));
    }

    // A second copy of a good box: confirmed, printed at line-sim's printer through the
    // second-copy path, recorded, and logged in a row of its own.
    void reimpressao_caixaAceita_chegaAImpressoraEGravaRegistro()
    {
        relogio = std::make_unique<RelogioTeste>();
        setRelogio(relogio.get()); // the generator's confirmation pause passes at once
        // The box becomes 9001 and the reject 9002. The reject gives the grid a second row and
        // checks that the copy is made for the box asked for.
        gravar(*db, {{10, "=LOCALTIMESTAMP(0) - interval '5 minutes'", SUCESSO, 15.23, 101, 6},
                     {10, "=LOCALTIMESTAMP(0) - interval '4 minutes'", erro("ERROR_0009")}});
        QTemporaryDir pasta;
        ImpressoraRaw impressora(pasta.filePath(QStringLiteral("etiquetas")));
        // The printer has to be started before its port is used, since the station's printer
        // address is built from that port.
        QVERIFY2(impressora.iniciar(), qPrintable(impressora.erro()));
        auto f = estacao(QStringLiteral("127.0.0.1:%1").arg(impressora.porta()));
        QCOMPARE(f->ModeloMainTable->rowCount(), 2);
        QStringList perguntas;
        // Answers yes to any question and keeps the texts, so that the test can check afterwards
        // that the one question named the right box.
        dialogos->resposta = [&](const PedidoDialogo &p) {
            perguntas << p.texto;
            return int(QMessageBox::Yes);
        };

        f->ReimprimirEtiqueta(linhaDaGrade(*f, 9001));

        QCOMPARE(perguntas.size(), 1);
        QVERIFY2(
            perguntas.at(0).contains(QStringLiteral("Reimprimir a etiqueta da caixa 00009001?")),
            qPrintable(perguntas.at(0)));
        // The label arrives over a network connection that this process also serves, so the test
        // keeps the event loop running until it is there, for up to ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(impressora.etiquetasRecebidas(), 1, 10000);
        QFile arquivo(impressora.arquivos().at(0));
        QVERIFY(arquivo.open(QIODevice::ReadOnly));
        const QString zpl = QString::fromUtf8(arquivo.readAll());
        QVERIFY2(zpl.contains(QStringLiteral("^FDCAIXA: 00009001^FS")), qPrintable(zpl));
        // The second copy prints what the first did: net 15,230 kg, gross as the scale weighed
        // (plus the box's 0,800 kg of tare).
        QVERIFY2(zpl.count(QStringLiteral("^FD15,230 kg^FS")) == 1 &&
                     zpl.count(QStringLiteral("^FD16,030 kg^FS")) == 1,
                 qPrintable(zpl));
        // The barcode text carries the net weight in grams as six digits, 15.230 kg as 015230
        // after the GS1 identifier 3103, and the box number after identifier 21. They must agree
        // with the weights and the number printed in plain text.
        QVERIFY2(zpl.contains(QStringLiteral("(3103)015230")) &&
                     zpl.contains(QStringLiteral("(21)00009001^FS")),
                 qPrintable(zpl));
        // The box is marked as reprinted, with the reason and the workstation.
        QCOMPARE(db->contar(QStringLiteral(
                     "SELECT count(*) FROM kalda_pcp.lote_entrada WHERE id_lote_entrada = 9001"
                     " AND segunda_via = 1")),
                 1);
        QCOMPARE(db->contar(QStringLiteral(
                     "SELECT count(*) FROM kalda_pcp.segunda_via WHERE id_lote_entrada = 9001"
                     " AND estacao = 'ESTACAO01' AND id_motivo_segunda_via IS NOT NULL")),
                 1);
        // Its own log row, shown in the grid at once; it is no new box for the counters.
        QCOMPARE(db->contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica "
                                           "WHERE id_lote_entrada = 9001"
                                           " AND id_linha_producao = 10 AND mensagem_erro = :m"),
                            {{"m", QStringLiteral("Segunda via da etiqueta da caixa 00009001")}}),
                 1);
        // The two rows written at the start and the new one. The new row is expected at the top,
        // as the newest.
        QCOMPARE(f->ModeloMainTable->rowCount(), 3);
        QCOMPARE(f->ModeloMainTable->registros().at(0).value(QStringLiteral("MENSAGEM")).toString(),
                 QStringLiteral("Segunda via da etiqueta da caixa 00009001"));
        QCOMPARE(LerContadoresLinha(10, db->valor(QStringLiteral("SELECT CURRENT_DATE")).toDate())
                     .aceitas,
                 1);
        // The question was the only dialog. A copy that prints gives no further message.
        QCOMPARE(dialogos->pedidos().size(), qsizetype(1));
    }

    // Three kinds of row that offer no label to reprint: a reject, an accepted box that has since
    // been undone, and the log row of an earlier second copy. Each expects its own reason in the
    // refusal.
    void reimpressao_recusada_data()
    {
        QTest::addColumn<Registro>("registro");
        QTest::addColumn<QString>("motivo");
        QTest::newRow("linha de erro")
            << Registro{10, "=LOCALTIMESTAMP(0)", erro("ERROR_0009")}
            << QStringLiteral("Só a etiqueta de uma caixa aceita pode ser reimpressa");
        QTest::newRow("caixa estornada depois")
            << Registro{10, "=LOCALTIMESTAMP(0)", SUCESSO, 15.0, 101, 6, true}
            << QStringLiteral("foi estornada");
        QTest::newRow("linha de uma segunda via")
            << Registro{10, "=LOCALTIMESTAMP(0)",
                        TReimpressaoEtiqueta::TextoRegistro("00009001", true)}
            << QStringLiteral("Só a etiqueta de uma caixa aceita pode ser reimpressa");
    }

    // A refusal must leave no trace: one message, no new log row, no second-copy record and
    // nothing sent to the printer. The printer is real and reachable, so silence there is due to
    // the refusal and not to a lost connection.
    void reimpressao_recusada()
    {
        QFETCH(Registro, registro);
        QFETCH(QString, motivo);
        gravar(*db, {registro});
        QTemporaryDir pasta;
        ImpressoraRaw impressora(pasta.filePath(QStringLiteral("etiquetas")));
        QVERIFY2(impressora.iniciar(), qPrintable(impressora.erro()));
        auto f = estacao(QStringLiteral("127.0.0.1:%1").arg(impressora.porta()));
        // Counted after the station has been opened and refreshed, so that the comparison covers
        // the reprint alone.
        const int antes =
            db->contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica"));

        f->ReimprimirEtiqueta(linhaDaGrade(*f, 9001));

        // One dialog only, and it is the refusal. The operator is not asked to confirm a copy that
        // could not be made.
        QCOMPARE(dialogos->pedidos().size(), qsizetype(1));
        const PedidoDialogo pedido = dialogos->pedidos().at(0);
        QCOMPARE(pedido.titulo, QStringLiteral("Reimpressão de Etiqueta"));
        QVERIFY2(pedido.texto.contains(motivo), qPrintable(pedido.texto));
        QCOMPARE(db->contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica")),
                 antes);
        QCOMPARE(db->contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.segunda_via")), 0);
        // A label sent by mistake would arrive a little later, so the test waits briefly before it
        // trusts the zero.
        QTest::qWait(100);
        QCOMPARE(impressora.etiquetasRecebidas(), 0);
    }

    // Answering no ends the matter before anything is written. The address given does not lead to
    // a test printer, as none is needed when the copy is not confirmed.
    void reimpressao_naoConfirmada_nadaAcontece()
    {
        gravar(*db, {{10, "=LOCALTIMESTAMP(0)", SUCESSO, 15.0, 101, 6}});
        auto f = estacao(QStringLiteral("127.0.0.1:1"));
        dialogos->resposta = [](const PedidoDialogo &) { return int(QMessageBox::No); };
        f->ReimprimirEtiqueta(linhaDaGrade(*f, 9001));
        QCOMPARE(dialogos->pedidos().size(), qsizetype(1));
        QCOMPARE(db->contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica")),
                 1);
        QCOMPARE(db->contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.segunda_via")), 0);
    }

    // A printer that cannot be reached: the box is unmarked again and the attempt is logged as
    // not printed.
    void reimpressao_impressoraFora_desmarcaERegistraNaoImpressa()
    {
        relogio = std::make_unique<RelogioTeste>();
        setRelogio(relogio.get());
        gravar(*db, {{10, "=LOCALTIMESTAMP(0)", SUCESSO, 15.0, 101, 6}});
        // The system picks a free port, and the server is closed again at once. The connection to
        // that port is then refused quickly, with no need to guess an unused number.
        QTcpServer livre;
        QVERIFY(livre.listen(QHostAddress::LocalHost));
        const quint16 porta = livre.serverPort();
        livre.close(); // nothing listens there now
        auto f = estacao(QStringLiteral("127.0.0.1:%1").arg(porta));
        // Yes goes only to the question that begins with "Reimprimir". Other messages, such as the
        // one reporting the failure, are acknowledged with Ok, so the run does not stop at them.
        dialogos->resposta = [](const PedidoDialogo &p) {
            return p.tipo == PedidoDialogo::Caixa &&
                           p.texto.startsWith(QStringLiteral("Reimprimir"))
                       ? int(QMessageBox::Yes)
                       : int(QMessageBox::Ok);
        };
        f->ReimprimirEtiqueta(linhaDaGrade(*f, 9001));
        // The database holds a single box, so a count of one means that this box is not marked. A
        // mark set before the failed print has to be taken back.
        QCOMPARE(db->contar(QStringLiteral(
                     "SELECT count(*) FROM kalda_pcp.lote_entrada WHERE segunda_via = 0")),
                 1);
        // No record of a second copy that never came out.
        QCOMPARE(db->contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.segunda_via")), 0);
        QCOMPARE(
            db->contar(
                QStringLiteral(
                    "SELECT count(*) FROM kalda_pcp.producao_automatica WHERE mensagem_erro = :m"),
                {{"m", QStringLiteral("Segunda via da etiqueta da caixa 00009001 não impressa")}}),
            1);
        const QList<PedidoDialogo> pedidos = dialogos->pedidos();
        // At least the question and the report of the failure. Only the last text is checked,
        // because the printing path may show messages of its own in between.
        QVERIFY(pedidos.size() >= 2);
        QVERIFY2(pedidos.last().texto.contains(QStringLiteral("não foi impressa")),
                 qPrintable(pedidos.last().texto));
    }

    // A second copy that printed, then one that did not (the printer gone): the box keeps the
    // first one's mark and record, the failed one leaves only its log row.
    void reimpressao_falhaDepoisDeUmaImpressa_mantemAPrimeira()
    {
        relogio = std::make_unique<RelogioTeste>();
        setRelogio(relogio.get());
        gravar(*db, {{10, "=LOCALTIMESTAMP(0) - interval '5 minutes'", SUCESSO, 15.23, 101, 6}});
        QTemporaryDir pasta;
        ImpressoraRaw impressora(pasta.filePath(QStringLiteral("etiquetas")));
        QVERIFY2(impressora.iniciar(), qPrintable(impressora.erro()));
        auto f = estacao(QStringLiteral("127.0.0.1:%1").arg(impressora.porta()));
        dialogos->resposta = [](const PedidoDialogo &p) {
            return p.tipo == PedidoDialogo::Caixa &&
                           p.texto.startsWith(QStringLiteral("Reimprimir"))
                       ? int(QMessageBox::Yes)
                       : int(QMessageBox::Ok);
        };
        // Kept as texts because the same two counts are taken after the successful copy and again
        // after the failed one, and they must not change in between.
        const QString marcada = QStringLiteral(
            "SELECT count(*) FROM kalda_pcp.lote_entrada WHERE id_lote_entrada = 9001"
            " AND segunda_via = 1");
        const QString registros = QStringLiteral("SELECT count(*) FROM kalda_pcp.segunda_via");

        f->ReimprimirEtiqueta(linhaDaGrade(*f, 9001));
        // Waits until the first label has really arrived. Stopping the printer earlier could turn
        // the copy meant to succeed into a failed one.
        QTRY_COMPARE_WITH_TIMEOUT(impressora.etiquetasRecebidas(), 1, 10000);
        QCOMPARE(db->contar(marcada), 1);
        QCOMPARE(db->contar(registros), 1);

        impressora.parar();
        f->ReimprimirEtiqueta(linhaDaGrade(*f, 9001));
        // The failed attempt has to put back the state from before it, which here is "marked".
        // Simply clearing the mark, as would be enough for a first copy, would lose the one that
        // did print.
        QCOMPARE(db->contar(marcada), 1);
        QCOMPARE(db->contar(registros), 1);
        QCOMPARE(impressora.etiquetasRecebidas(), 1);
        // Joins the log texts in the order in which they were written: first the printed copy,
        // then the failed one. The LIKE leaves out the row of the box itself, which carries the
        // same id_lote_entrada.
        QCOMPARE(db->valor(QStringLiteral(
                               "SELECT string_agg(mensagem_erro, '|' ORDER BY id_producao_automatica)"
                               "  FROM kalda_pcp.producao_automatica WHERE id_lote_entrada = 9001"
                               "   AND mensagem_erro LIKE 'Segunda via%'"))
                     .toString(),
                 QStringLiteral("Segunda via da etiqueta da caixa 00009001|"
                                "Segunda via da etiqueta da caixa 00009001 não impressa"));
        QVERIFY2(dialogos->pedidos().last().texto.contains(QStringLiteral("não foi impressa")),
                 qPrintable(dialogos->pedidos().last().texto));
    }

private:
    // kalda-host --relatorio on the test's database, in a session without any display.
    void relatorioSemTela(QProcess &host, const QStringList &argumentos)
    {
        // The child gets the test's own environment less the variables that name a display or a Qt
        // platform. Without their removal, a platform chosen for the tests would be passed on and
        // the host would not have to cope alone.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        host.setProcessEnvironment(env);
        // Only starts the process; the caller waits for it and looks at the exit code. No shell is
        // involved, so a line name with blanks stays one argument. What follows --relatorio is the
        // line, the date and the PDF's path, then any further options.
        host.start(QStringLiteral(PA_KALDA_HOST),
                   QStringList{QStringLiteral("--db"),
                               QStringLiteral("host=%1 dbname=%2 user=postgres")
                                   .arg(BancoTeste::socket(), db->nome()),
                               QStringLiteral("--relatorio")} +
                       argumentos);
    }

    // Turns a PDF into text that keeps the table's columns side by side, which the patterns
    // matching a whole row depend on. The final "-" sends the text to standard output.
    static QString textoPdf(const QString &pdf)
    {
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        // A failure comes back as text instead of ending the test here, since this helper is not a
        // test function. A caller that looks for an expected text then fails and prints this
        // message with the reason.
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            return QStringLiteral("(pdftotext falhou: %1)")
                .arg(QString::fromUtf8(p.readAllStandardError()));
        return QString::fromUtf8(p.readAllStandardOutput());
    }
};

// Creates the application object and runs the private slots, with init and cleanup around each
// test and around each row of a data-driven one. The moc file is included below because the class
// with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TesteSupervisao)
#include "tst_supervisao.moc"
