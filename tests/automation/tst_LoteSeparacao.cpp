// Lot separation and sampling of the production cycle against the demo plant in a real
// database: lot numbering and filling, samples, the order checks, and two stations boxing one
// product at the same time.

#include "CatalogoErros.h"
#include "CicloTeste.h"
#include "LoteSeparacao.h"

#include <QLocale>
#include <QTest>
#include <exception>

using Preparo = QStringList;
using Pesos = QList<double>;

namespace {

// Compared against a box's whole answer, and in the two-station test against mensagem_erro in
// producao_automatica, so any change to the success text breaks both kinds of check.
const QString OK = QStringLiteral("Gerado Lote Entrada");
// The demo's export order for the lot destination (3): order 1004, product 107 ("1007").
const int ORDEM = 1004;
// The database id that lot, pre-label and item rows carry. Readings carry the product code "1007"
// instead, so the two must be kept in step when the product changes.
const int PRODUTO = 107;

// The weight is gross, in grams: the default 10800 less the 0.8 kg tare gives the 10 kg net box
// most rows rely on, and 9800 gives 9 kg. The serial is the pre-label id, so it must belong to an
// existing pre-label.
QString leitura(int serial, const QString &gramas = QStringLiteral("10800"))
{
    return leituraCaixa(QStringLiteral("1007"), QString::number(serial), QStringLiteral("04"), gramas);
}

// Destination 3 with the given columns ("coluna = valor, ...").
QString destino(const QString &colunas)
{
    return QStringLiteral("UPDATE kalda_pec.destino_abate SET %1 WHERE id_destino_abate = 3").arg(colunas);
}

// Today's newest lot of product 107 with the given boxes of an order (pre-labels from
// `primeiroSerial` on, sequences 1..n; the first `automaticas` are automatic samples and the
// first `marcadas` are marked "S"), the newest box `minutos` ago.
Preparo loteDoDia(double limite, const Pesos &pesos, double pesoProduzido, int totalAmostras = 0, int automaticas = 0,
             int marcadas = 0, int minutos = 10, int ordem = ORDEM, int primeiroSerial = 1000121)
{
    Preparo p;
    // The lot number is the day's highest over all products plus one, and the produced weight is
    // passed in rather than summed from `pesos`. That lets a test put a lot at 24.5 kg while its
    // boxes still average 10 kg.
    p << QStringLiteral("INSERT INTO kalda_pcp.lote_separacao (id_lote_separacao, codigo_empresa, data_lote, "
                        "sequencial_produto, sequencia_lote, peso_limite_lote, peso_produzido, total_amostras, situacao) "
                        "VALUES (nextval('kalda_pcp.sq_lote_separacao'), 1, CURRENT_DATE, %1, "
                        "(SELECT COALESCE(max(sequencia_lote), 0) + 1 FROM kalda_pcp.lote_separacao WHERE data_lote = CURRENT_DATE), "
                        "%2, %3, %4, 'A')")
             .arg(PRODUTO)
             .arg(limite)
             .arg(pesoProduzido)
             .arg(totalAmostras);
    for (int i = 0; i < pesos.size(); ++i) {
        const int serial = primeiroSerial + i;
        // Serials the demo already has are left as they are, since the UPDATE that follows sets
        // each column the tests depend on. The default first serial stays clear of 1000101, the
        // box the tests themselves weigh.
        p << QStringLiteral("INSERT INTO kalda_pcp.pre_etiqueta (id_pre_etiqueta, sequencial_produto, id_linha_producao) "
                            "VALUES (%1, %2, 10) ON CONFLICT (id_pre_etiqueta) DO NOTHING")
                 .arg(serial)
                 .arg(PRODUTO);
        // currval returns the id drawn by the nextval of the lot insert, so these statements have
        // to run after it and in the same database session. Ages fall by one minute per box: five
        // boxes with `minutos` 10 are 14, 13, 12, 11 and 10 minutes old, which makes the last one
        // in the list the newest.
        p << QStringLiteral("UPDATE kalda_pcp.pre_etiqueta SET id_lote_separacao = currval('kalda_pcp.sq_lote_separacao'), "
                            "id_tabela_pcp = %1, peso_liquido = %2, sequencia_etiqueta = %3, amostra = '%4', "
                            "amostra_automatica = %5, data_criacao = LOCALTIMESTAMP(0) - interval '%6 minutes' "
                            "WHERE id_pre_etiqueta = %7")
                 .arg(ordem)
                 .arg(pesos[i])
                 .arg(i + 1)
                 .arg(i < marcadas ? QStringLiteral("S") : QStringLiteral("N"))
                 .arg(i < automaticas ? 1 : 0)
                 .arg(minutos + pesos.size() - 1 - i)
                 .arg(serial);
    }
    return p;
}

Pesos repetidos(int n, double peso)
{
    // Parentheses are needed here: with braces, Pesos{n, peso} would be a list of just two values,
    // the count and the weight.
    return Pesos(n, peso);
}

// Sampling and order control off: only the lot decision is left.
const QString SEM_AMOSTRAS = QStringLiteral("utiliza_coleta_lote = 0, controle_lote_por_op = 0, tempo_parada_lote = 0.125");

} // namespace

// Qt Test calls initTestCase first and then the slots in the order declared, running a test once
// per row of its _data namesake. Except for `regras`, the tests build their own CicloTeste with
// the SQL that sets up their case. Many then compare counts over whole tables, so leftovers from
// an earlier test would break them.
class tst_LoteSeparacao : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void regras();
    void diaDeLote_comoADemonstracaoDescreve();
    void primeiraCaixaDoDia_abreLoteComProximoNumeroDoDiaEEAmostra();
    void destinoSemSeparacao_naoTocaPreEtiqueta();
    void decisaoDoLote_data();
    void decisaoDoLote();
    void amostras_data();
    void amostras();
    void controlePorOrdem_data();
    void controlePorOrdem();
    void falhaNoMeio_naoDeixaLoteMeioGravado();
    void duasEstacoes_mesmoDia_data();
    void duasEstacoes_mesmoDia();
};

// The default locale is process-wide. It has to be set before any message is formatted, because
// the expected texts contain "12,50" and "1.234,57".
void tst_LoteSeparacao::initTestCase()
{
    // The station's number format (the module sets it at load).
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
}

// Checks the calculations directly, without a database. In amostraDistribuida the arguments are
// the lot limit, the first-box and last-box flags, the number of spread samples, the automatic
// samples already taken and the weight produced.
void tst_LoteSeparacao::regras()
{
    // halves to even
    QCOMPARE(lote::arredondaMeioParaPar(24.5), 24.0);
    // Only exact halves go to the even neighbour. Rounding halves up would turn 24.5 into 25 and
    // reach the 25 kg step too soon, and 74.5 would likewise reach 75. The value 74.51 is no tie,
    // so it does become 75.
    QCOMPARE(lote::arredondaMeioParaPar(25.5), 26.0);
    QCOMPARE(lote::arredondaMeioParaPar(74.5), 74.0);
    QCOMPARE(lote::arredondaMeioParaPar(74.51), 75.0);
    // 100 kg, first + last + 3: steps of 25; 33.3 kg with 3 spread only (n = 2): 50
    QVERIFY(lote::amostraDistribuida(100, 1, 1, 3, 1, 25));
    // Two samples are already taken, so the next one is due at 50 kg; 49.4 rounds to 49 and falls
    // short.
    QVERIFY(!lote::amostraDistribuida(100, 1, 1, 3, 2, 49.4));
    QVERIFY(lote::amostraDistribuida(100, 0, 0, 3, 0, 50));
    // With neither first nor last box sampled, the limit is split by 3 - 1 = 2, so the first
    // spread sample waits for 50 kg.
    QVERIFY(!lote::amostraDistribuida(100, 0, 0, 3, 0, 49));
    // nothing spread over the lot: never a sample, and nothing divided by zero
    QVERIFY(!lote::amostraDistribuida(100, 0, 0, 1, 0, 100));
    // The divisor would be 0 + 0 + 0 - 1 = -1 here, and 1 + 0 + 0 - 1 = 0 in the next check. The
    // huge weight shows that no amount produced can make a sample due in such a setup.
    QVERIFY(!lote::amostraDistribuida(100, 0, 0, 0, 0, 1e9));
    QVERIFY(!lote::amostraDistribuida(100, 1, 0, 0, 5, 1e9));
    // "#,##0.00" with the station's separators
    QCOMPARE(lote::mensagemConcluirOrdem(1005, 12.5),
             QStringLiteral("ERROR_0022: Operação não permitida! A O.P ( 1005 ), falta pesar 12,50 Kg, é necessário concluir a mesma!"));
    // Covers the thousands separator and the rounding to two decimals, which 12.5 does not
    // exercise.
    QVERIFY(lote::mensagemConcluirOrdem(7, 1234.567).contains(QStringLiteral("falta pesar 1.234,57 Kg")));
}

// The demo's day on the lot destination, reading after reading.
void tst_LoteSeparacao::diaDeLote_comoADemonstracaoDescreve()
{
    // One cycle serves the whole day, because each expected lot and sequence number depends on
    // what the earlier readings left in the database.
    CicloTeste t(10);
    QSqlQuery q(t.db.host());
    // The view supplies both the readings and the expected answers, and the loop below picks
    // columns by position. A change to the SELECT list therefore means changing those indexes too.
    QVERIFY(q.exec(QStringLiteral("SELECT sequencia, leitura, serial, resultado, lote, sequencia_etiqueta, descricao "
                                  "FROM kalda_pcp.v_demo_leitura_lote ORDER BY sequencia")));
    int n = 0;
    int boas = 0;
    while (q.next()) {
        const QString mensagem = t.caixa(q.value(1).toString());
        const QString onde = QStringLiteral("%1 (%2)").arg(q.value(0).toString(), q.value(6).toString());
        QVERIFY2(codigoMensagem(mensagem) == q.value(3).toString(), qPrintable(onde + QStringLiteral(": ") + mensagem));
        // The inner join yields a row only when the pre-label has been given a lot, so this also
        // proves that boxes pulled out as samples are still numbered in their lot.
        const QSqlRecord pre = t.registro(QStringLiteral(
            "SELECT l.sequencia_lote, pe.sequencia_etiqueta, pe.amostra, pe.amostra_automatica, pe.peso_liquido "
            "FROM kalda_pcp.pre_etiqueta pe JOIN kalda_pcp.lote_separacao l USING (id_lote_separacao) "
            "WHERE pe.id_pre_etiqueta = %1").arg(q.value(2).toString()));
        QVERIFY2(pre.value(0).toInt() == q.value(4).toInt(), qPrintable(onde));
        QVERIFY2(pre.value(1).toInt() == q.value(5).toInt(), qPrintable(onde));
        const bool amostra = q.value(3).toString() == QLatin1String("ERROR_0020");
        QCOMPARE(pre.value(2).toString(), amostra ? QStringLiteral("S") : QStringLiteral("N"));
        // Tests for NULL rather than 0: an ordinary box leaves the automatic flag unset in the
        // demo's pre-labels, and toInt() would hide the difference.
        QCOMPARE(pre.value(3).isNull(), !amostra);
        QCOMPARE(pre.value(4).toDouble(), 10.0);
        ++n;
        boas += mensagem == OK;
    }
    // Without this count, an empty view would skip the loop and pass unnoticed.
    QCOMPARE(n, 12);
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), boas);

    // Twelve boxes of 10 kg make 120 kg: ten fill the first lot to exactly its 100 kg limit and
    // close it, and the other two leave the second open at 20 kg.
    QSqlQuery l(t.db.host());
    QVERIFY(l.exec("SELECT sequencia_lote, peso_produzido, total_amostras, situacao, peso_limite_lote "
                   "FROM kalda_pcp.lote_separacao ORDER BY sequencia_lote"));
    QVERIFY(l.next());
    QCOMPARE(l.value(0).toInt(), 1);
    QCOMPARE(l.value(1).toDouble(), 100.0);
    QCOMPARE(l.value(2).toInt(), 5);
    QCOMPARE(l.value(3).toString(), QStringLiteral("F"));
    QCOMPARE(l.value(4).toDouble(), 100.0);
    QVERIFY(l.next());
    QCOMPARE(l.value(0).toInt(), 2);
    QCOMPARE(l.value(1).toDouble(), 20.0);
    QCOMPARE(l.value(3).toString(), QStringLiteral("A"));
    QVERIFY(!l.next());
    // Each reading that was not recorded must be a sample with its user and time filled in. A box
    // refused for some other reason would make this count fall short of 12 - boas.
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.pre_etiqueta WHERE amostra = 'S' AND id_lote_separacao IS NOT NULL "
                         "AND user_separacao_amostra = session_user AND data_separacao_amostra IS NOT NULL"),
             12 - boas);
}

void tst_LoteSeparacao::primeiraCaixaDoDia_abreLoteComProximoNumeroDoDiaEEAmostra()
{
    // Other products already have lots today (numbers up to 4); yesterday's lot of this
    // product is not today's.
    CicloTeste t(10, {"INSERT INTO kalda_pcp.lote_separacao (id_lote_separacao, data_lote, sequencial_produto, sequencia_lote, situacao) "
                      "VALUES (-1, CURRENT_DATE, 101, 4, 'A'), (-2, CURRENT_DATE, 102, 2, 'F'), "
                      "(-3, CURRENT_DATE - 1, 107, 9, 'A')",
                      "UPDATE kalda_pcp.pre_etiqueta SET amostra_automatica = NULL WHERE id_pre_etiqueta = 1000101"});
    // 10930 g gross less 0.8 kg tare is 10.13 kg net, a value with decimals that would expose
    // rounding in the stored weights. The sample is due because this is the first box of a new
    // lot.
    QCOMPARE(t.caixa(leitura(1000101, "10930")), MensagemErro("ERROR_0020"));

    const QSqlRecord l = t.registro("SELECT * FROM kalda_pcp.lote_separacao WHERE sequencial_produto = 107 AND data_lote = CURRENT_DATE");
    QVERIFY(!l.isEmpty());
    // Numbering is shared by all products of the day: the highest is 4, so this lot gets 5. A
    // result of 10 would mean yesterday's lot number 9 had been counted.
    QCOMPARE(l.value("sequencia_lote").toInt(), 5);
    QCOMPARE(l.value("peso_produzido").toDouble(), 10.13);
    QCOMPARE(l.value("peso_limite_lote").toDouble(), 100.0);
    // This is the number of samples the lot requires (first, last and 3 spread), not the number
    // taken: it is already 5 after a single box.
    QCOMPARE(l.value("total_amostras").toInt(), 5);
    QCOMPARE(l.value("situacao").toString(), QStringLiteral("A"));
    QCOMPARE(l.value("codigo_empresa").toInt(), 1);
    // The expected date comes from the database, so a different clock or time zone on the test
    // machine does not matter.
    QCOMPARE(l.value("data_lote").toDate(), t.db.valor("SELECT CURRENT_DATE").toDate());

    const QSqlRecord pe = t.registro("SELECT * FROM kalda_pcp.pre_etiqueta WHERE id_pre_etiqueta = 1000101");
    QCOMPARE(pe.value("id_lote_separacao").toDouble(), l.value("id_lote_separacao").toDouble());
    QCOMPARE(pe.value("sequencia_etiqueta").toInt(), 1);
    QCOMPARE(pe.value("peso_liquido").toDouble(), 10.13);
    QCOMPARE(pe.value("tara").toDouble(), 0.8);
    QCOMPARE(pe.value("pecas").toInt(), 4);
    QCOMPARE(pe.value("id_tabela_pcp").toInt(), ORDEM);
    QCOMPARE(pe.value("amostra").toString(), QStringLiteral("S"));
    QCOMPARE(pe.value("amostra_automatica").toInt(), 1);
    QCOMPARE(pe.value("user_separacao_amostra").toString(), t.db.valor("SELECT session_user").toString());
    // Also read from the database. The 60-second margin covers the time between processing the box
    // and this query.
    const QDateTime agora = t.db.valor("SELECT LOCALTIMESTAMP(0)").toDateTime();
    QVERIFY(qAbs(pe.value("data_separacao_amostra").toDateTime().secsTo(agora)) < 60);
    QVERIFY(qAbs(pe.value("data_criacao").toDateTime().secsTo(agora)) < 60);
    QCOMPARE(pe.value("ultima_etiqueta_lote").toInt(), 0);

    // The sample leaves the line: an error row with its serial, no box.
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), 0);
    const QSqlRecord log = t.ultimoLog();
    // The serial is kept in the log row although no box was created, which is what links the
    // refused reading to its pre-label.
    QCOMPARE(log.value("id_pre_etiqueta").toDouble(), 1000101.0);
    QCOMPARE(log.value("id_tabela_pcp").toInt(), ORDEM);
    QVERIFY(log.value("id_lote_entrada").isNull());
    // Read again before it was collected: a pending sample.
    QCOMPARE(t.caixa(leitura(1000101, "10930")), MensagemErro("ERROR_0018"));
}

void tst_LoteSeparacao::destinoSemSeparacao_naoTocaPreEtiqueta()
{
    // The same reading is boxed in two separate cycles, each reaching "no lot" in its own way:
    // here the destination has lot separation switched off, and below the item leads to no
    // destination.
    CicloTeste t(10, {destino("utiliza_separacao_lote = 0")});
    QCOMPARE(t.caixa(leitura(1000101)), OK);
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.lote_separacao"), 0);
    QVERIFY(t.db.valor("SELECT id_lote_separacao FROM kalda_pcp.pre_etiqueta WHERE id_pre_etiqueta = 1000101").isNull());
    // An item without sales order: no destination at all.
    CicloTeste u(10, {"UPDATE kalda_pcp.item_tabela_pcp SET id_ordem_venda = NULL WHERE id_item_tabela_pcp = 10041"});
    QCOMPARE(u.caixa(leitura(1000101)), OK);
    QCOMPARE(u.db.contar("SELECT count(*) FROM kalda_pcp.lote_separacao"), 0);
}

// The box (10 kg net unless said) against today's newest lot of 100 kg; sampling off.
void tst_LoteSeparacao::decisaoDoLote_data()
{
    QTest::addColumn<Preparo>("preparo");
    QTest::addColumn<QString>("gramas");
    QTest::addColumn<bool>("novoLote");
    QTest::addColumn<QString>("situacaoAnterior"); // of the lot the box found
    QTest::addColumn<int>("sequencia");
    QTest::addColumn<double>("pesoProduzido");    // of the box's lot afterwards

    // Placed first in each row, so the destination is configured before the box is read. With
    // sampling and order control off, only weight, missing samples and the pause since the last
    // box can decide the lot.
    const QString cfg = destino(SEM_AMOSTRAS);
    // 50 + 10 = 60 kg, and another box of the 10 kg average would still fit, so the lot stays
    // open.
    QTest::newRow("cabe: segue no lote, aberto")
        << (Preparo{cfg} << loteDoDia(100, repetidos(5, 10), 50)) << "10800" << false << "A" << 6 << 60.0;
    // 9800 g is 9 kg net, so the lot reaches 94 kg. Nine boxes then average about 10.4 kg, and one
    // more would pass 100 kg, so the lot closes before reaching its limit.
    QTest::newRow("85 + 9 cabe; mais uma caixa media nao: fecha")
        << (Preparo{cfg} << loteDoDia(100, Pesos{10, 10, 10, 10, 10, 10, 10, 15}, 85)) << "9800" << false << "F" << 9 << 94.0;
    // 90 + 10 = 100 kg: reaching the limit exactly is still allowed, only going past it is not.
    // Nothing more fits afterwards, so this box also closes the lot.
    QTest::newRow("exatamente no limite: entra e fecha")
        << (Preparo{cfg} << loteDoDia(100, repetidos(9, 10), 90)) << "10800" << false << "F" << 10 << 100.0;
    // 95 + 10 = 105 kg would pass the limit and both required samples exist, so the old lot closes
    // at 95 kg and the box becomes number 1 of the next.
    QTest::newRow("cheio com as amostras feitas: novo lote")
        << (Preparo{cfg} << loteDoDia(100, Pesos{10, 10, 10, 10, 10, 10, 10, 10, 10, 5}, 95, 2, 2, 2)) << "10800" << true << "F" << 1 << 10.0;
    // Same weights, but only 1 of the 2 required samples exists. The missing sample outweighs the
    // limit, so the box goes in and the lot closes at 105 kg.
    QTest::newRow("cheio mas falta uma amostra: entra no lote")
        << (Preparo{cfg} << loteDoDia(100, Pesos{10, 10, 10, 10, 10, 10, 10, 10, 10, 5}, 95, 2, 1, 1)) << "10800" << false << "F" << 11 << 105.0;
    // The pause setting is a fraction of a day: 0.125 x 24 = 3 hours. The newest box is 4 hours
    // old, so a new lot opens even though 50 + 10 kg would fit.
    QTest::newRow("parada maior que o tempo do destino: novo lote com espaco no antigo")
        << (Preparo{cfg} << loteDoDia(100, repetidos(5, 10), 50, 0, 0, 0, 4 * 60)) << "10800" << true << "F" << 1 << 10.0;
    // 2 h 50 min is just inside the 3 hours, so the lot goes on.
    QTest::newRow("parada dentro do tempo")
        << (Preparo{cfg} << loteDoDia(100, repetidos(5, 10), 50, 0, 0, 0, 2 * 60 + 50)) << "10800" << false << "A" << 6 << 60.0;
}

void tst_LoteSeparacao::decisaoDoLote()
{
    QFETCH(Preparo, preparo);
    QFETCH(QString, gramas);
    QFETCH(bool, novoLote);
    QFETCH(QString, situacaoAnterior);
    QFETCH(int, sequencia);
    QFETCH(double, pesoProduzido);

    CicloTeste t(10, preparo);
    // Taken before the box is read. The lot from the preparation was inserted last and so has the
    // highest id, which makes it the one the box finds.
    const double anterior = t.db.valor("SELECT max(id_lote_separacao) FROM kalda_pcp.lote_separacao").toDouble();
    QCOMPARE(t.caixa(leitura(1000101, gramas)), OK);

    const QSqlRecord pe = t.registro("SELECT * FROM kalda_pcp.pre_etiqueta WHERE id_pre_etiqueta = 1000101");
    const QSqlRecord l = t.registro(QStringLiteral("SELECT * FROM kalda_pcp.lote_separacao WHERE id_lote_separacao = %1")
                                        .arg(pe.value("id_lote_separacao").toString()));
    // This comparison tells a new lot from the old one; the later checks on `l` then apply to
    // whichever lot the box joined.
    QCOMPARE(pe.value("id_lote_separacao").toDouble() != anterior, novoLote);
    QCOMPARE(pe.value("sequencia_etiqueta").toInt(), sequencia);
    QCOMPARE(l.value("peso_produzido").toDouble(), pesoProduzido);
    // When the box stays in its lot, this shows whether that box closed it; when a new lot opens,
    // it shows that the old one was closed in the same step.
    QCOMPARE(t.db.valor(QStringLiteral("SELECT situacao FROM kalda_pcp.lote_separacao WHERE id_lote_separacao = %1").arg(anterior)).toString(),
             situacaoAnterior);
    if (novoLote) {
        QCOMPARE(l.value("sequencia_lote").toInt(), 2);
        QCOMPARE(l.value("situacao").toString(), QStringLiteral("A"));
    }
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), 1);
}

// First, last and 3 spread samples over 100 kg (steps of 25 kg) unless said; the lot has
// produced P kg with A automatic samples (the first box's among them) and 4 boxes of 10 kg.
void tst_LoteSeparacao::amostras_data()
{
    QTest::addColumn<QString>("coleta");
    QTest::addColumn<double>("limite");
    QTest::addColumn<double>("produzido");
    QTest::addColumn<int>("automaticas");
    QTest::addColumn<QString>("esperado");

    // 1 + 1 + 3 = 5 samples leave four intervals, and 100 / 4 gives the 25 kg steps used in the
    // rows below.
    const QString padrao = QStringLiteral("coleta_primeira_caixa_lote = 1, coleta_ultima_caixa_lote = 1, "
                                          "coleta_aleatoria_caixa_lote = 1, qtde_caixa_coleta_lote = 3");
    const QString e20 = QStringLiteral("ERROR_0020");
    // The weight that counts is the one produced before this box: 24.5 gives no sample although
    // the lot will stand at 34.5 kg afterwards.
    QTest::newRow("24,5 kg arredonda para 24: antes dos 25") << padrao << 100.0 << 24.5 << 1 << OK;
    QTest::newRow("25 kg: segunda amostra") << padrao << 100.0 << 25.0 << 1 << e20;
    QTest::newRow("25,5 kg arredonda para 26") << padrao << 100.0 << 25.5 << 1 << e20;
    // The count of samples already taken decides which step is next: after two it is 50 kg, so
    // having passed 25 no longer matters.
    QTest::newRow("49 kg com duas amostras: antes dos 50") << padrao << 100.0 << 49.0 << 2 << OK;
    QTest::newRow("50 kg: terceira amostra") << padrao << 100.0 << 50.0 << 2 << e20;
    QTest::newRow("74,5 kg arredonda para 74: antes dos 75") << padrao << 100.0 << 74.5 << 3 << OK;
    QTest::newRow("75 kg: quarta amostra") << padrao << 100.0 << 75.0 << 3 << e20;
    // Production is past both the 25 and the 50 kg steps with one sample taken. An overdue sample
    // is taken from the next box instead of being dropped.
    QTest::newRow("atrasada: 60 kg e so a primeira") << padrao << 100.0 << 60.0 << 1 << e20;
    // All four earlier samples are taken, so only the last-box rule can select this one: 90 kg
    // plus the 10 kg average is exactly 100.
    QTest::newRow("ultima caixa: produzido + media = limite") << padrao << 100.0 << 90.0 << 4 << e20;
    // 91 + 10 = 101 kg. For the lot limit the last-box rule wants an exact match, so this box is
    // recorded as an ordinary one.
    QTest::newRow("ultima caixa: produzido + media passa o limite nao conta") << padrao << 100.0 << 91.0 << 4 << OK;
    // ... which also ends the order: the pre-label is marked as the lot's last
    QTest::newRow("ultima caixa: produzido + media chega ao da ordem")
        << padrao << 1000.0 << 395.0 << 4 << e20;
    // Sampling is on but no rule selects this box, and with random collection off it is refused as
    // ERROR_0018 instead of being recorded.
    QTest::newRow("sem coleta aleatoria: caixa comum recusada")
        << QStringLiteral("coleta_primeira_caixa_lote = 1, coleta_ultima_caixa_lote = 1, coleta_aleatoria_caixa_lote = 0, qtde_caixa_coleta_lote = 0")
        << 100.0 << 50.0 << 1 << QStringLiteral("ERROR_0018");
    // 0 + 0 + 1 - 1 = 0 intervals. Random collection is on, so the box passes as an ordinary one
    // instead of being refused as in the row above.
    QTest::newRow("n = 0: sem amostra distribuida")
        << QStringLiteral("coleta_primeira_caixa_lote = 0, coleta_ultima_caixa_lote = 0, coleta_aleatoria_caixa_lote = 1, qtde_caixa_coleta_lote = 1")
        << 100.0 << 99.0 << 0 << OK;
    // 0 + 0 + 0 - 1 = -1 interval. A negative step would count as reached at any weight, so this
    // case has to be ruled out as well as zero.
    QTest::newRow("n negativo: sem amostra distribuida")
        << QStringLiteral("coleta_primeira_caixa_lote = 0, coleta_ultima_caixa_lote = 0, coleta_aleatoria_caixa_lote = 1, qtde_caixa_coleta_lote = 0")
        << 100.0 << 99.0 << 0 << OK;
}

void tst_LoteSeparacao::amostras()
{
    QFETCH(QString, coleta);
    QFETCH(double, limite);
    QFETCH(double, produzido);
    QFETCH(int, automaticas);
    QFETCH(QString, esperado);

    // `limite` is filled in before `coleta` is appended, and the column list ends with a comma so
    // that the two join into one SET clause. The lot has four boxes, so a row can ask for four
    // automatic samples at most.
    CicloTeste t(10, Preparo{destino(QStringLiteral("utiliza_coleta_lote = 1, controle_lote_por_op = 0, "
                                                    "tempo_parada_lote = 0.125, qtde_maxima_kg_lote = %1, ").arg(limite) + coleta)}
                         // samples still missing keep the box in the lot whatever the weights
                         << loteDoDia(limite, repetidos(4, 10), produzido, 99, automaticas, automaticas));
    // Read before the box, so the check further down can show that it joined this lot and did not
    // open another.
    const double idLote = t.db.valor("SELECT max(id_lote_separacao) FROM kalda_pcp.lote_separacao").toDouble();
    const QString mensagem = t.caixa(leitura(1000101));
    // codigoMensagem reduces an error to its code and leaves the success text as it is, so one
    // column can hold either. The full error text is compared separately.
    QCOMPARE(codigoMensagem(mensagem), esperado);
    if (esperado != OK)
        QCOMPARE(mensagem, MensagemErro(esperado));

    // Whatever the outcome, the box is in the lot and its pre-label is written.
    const QSqlRecord pe = t.registro("SELECT * FROM kalda_pcp.pre_etiqueta WHERE id_pre_etiqueta = 1000101");
    QCOMPARE(pe.value("id_lote_separacao").toDouble(), idLote);
    QCOMPARE(pe.value("sequencia_etiqueta").toInt(), 5);
    QCOMPARE(pe.value("peso_liquido").toDouble(), 10.0);
    // The lot's weight grows by this box's 10 kg even when it is set aside as a sample or refused
    // with ERROR_0018.
    QCOMPARE(t.db.valor(QStringLiteral("SELECT peso_produzido FROM kalda_pcp.lote_separacao WHERE id_lote_separacao = %1").arg(idLote)).toDouble(),
             produzido + 10);
    const bool amostra = esperado == QLatin1String("ERROR_0020");
    // A box refused with ERROR_0018 stays marked "N": only ERROR_0020 turns it into a sample.
    QCOMPARE(pe.value("amostra").toString(), amostra ? QStringLiteral("S") : QStringLiteral("N"));
    QCOMPARE(pe.value("amostra_automatica").toInt(), amostra ? 1 : 0);
    QCOMPARE(pe.value("data_separacao_amostra").isNull(), !amostra);
    // 400 kg is the quantity planned for the order. Only the row starting at 395 kg gets there
    // (395 + 10 = 405); the others end at 109 kg or less.
    QCOMPARE(pe.value("ultima_etiqueta_lote").toInt(), produzido + 10 >= 400 ? 1 : 0);
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), esperado == OK ? 1 : 0);
}

// One lot per order: 400 kg for order 1004 (its item), 100 kg per order for the destination.
// Order 1005 of the same line, day and destination boxes the same product.
void tst_LoteSeparacao::controlePorOrdem_data()
{
    QTest::addColumn<Preparo>("preparo");
    QTest::addColumn<QString>("esperado");

    // Gives order 1005 an item for product 107 and the same sales order 2 as its destination
    // source, so that both orders compete for that destination. Each row copies this list before
    // adding its own lots.
    Preparo base{destino("utiliza_coleta_lote = 0, controle_lote_por_op = 1, tempo_parada_lote = 0.125, qtde_maxima_kg_lote = 100"),
                       "INSERT INTO kalda_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, id_linha_producao, situacao, descricao, "
                       "prioridade, data_programacao, operacao, origem, id_ordem_venda) "
                       "VALUES (1005, 1, 10, 'A', 'Exportação China - cupim 2', 5, CURRENT_DATE, 'N', 'P', 2)",
                       "INSERT INTO kalda_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao, "
                       "prioridade_producao, quantidade_produzir, qtd_minima_pecas, qtd_maxima_pecas, limite_minimo_peso, "
                       "limite_maximo_peso, tipo_unidade_medida, id_ordem_venda) "
                       "VALUES (10051, 1005, 107, 'A', 1, 400, 1, 10, 5, 30, 'P', 2)"};
    // The separate serial range matters: with the default one, the UPDATE in loteDoDia would move
    // the boxes of order 1004 into this lot.
    auto outraOrdem = [](const Pesos &pesos) { return loteDoDia(400, pesos, 0, 0, 0, 0, 10, 1005, 1000141); };

    // 395 + 10 = 405 kg, more than the 400 kg planned for the order.
    QTest::newRow("ordem acima do programado")
        << (Preparo(base) << loteDoDia(400, Pesos{100, 100, 100, 95}, 395)) << "ERROR_0021";
    // 95 + 10 = 105 kg passes the destination's 100 kg per order, although the order itself is far
    // from its 400 kg.
    QTest::newRow("ordem sem saldo no destino")
        << (Preparo(base) << loteDoDia(400, Pesos{30, 30, 35}, 95)) << "ERROR_0021";
    // 30 + 30 + 27.5 = 87.5 kg leaves 12.5 of the other order's 100 kg to weigh. The refusal must
    // quote both that order's number and that weight.
    QTest::newRow("outra ordem com 12,5 kg a pesar")
        << (Preparo(base) << loteDoDia(400, Pesos{10, 10}, 20) << outraOrdem(Pesos{30, 30, 27.5})) << "ERROR_0022";
    // 92 kg leaves 8 kg, less than the 10 kg of the current order's boxes, so the other order no
    // longer blocks. Its own boxes average about 30 kg; measured by those, the 12.5 kg of the row
    // above would have passed too.
    QTest::newRow("outra ordem com menos que uma caixa media")
        << (Preparo(base) << loteDoDia(400, Pesos{10, 10}, 20) << outraOrdem(Pesos{30, 30, 32})) << OK;
    // Serial 1000143 is the third box of the other order. Marked as the lot's last, it ends that
    // order's share despite the 12.5 kg still missing.
    QTest::newRow("outra ordem ja terminou seu lote")
        << (Preparo(base) << loteDoDia(400, Pesos{10, 10}, 20) << outraOrdem(Pesos{30, 30, 27.5})
                 << "UPDATE kalda_pcp.pre_etiqueta SET ultima_etiqueta_lote = 1 WHERE id_pre_etiqueta = 1000143")
        << OK;
    // Order 1005 is scheduled but has no box yet, so there is nothing begun that would have to be
    // finished first.
    QTest::newRow("outra ordem ainda sem caixas") << (Preparo(base) << loteDoDia(400, Pesos{10, 10}, 20)) << OK;
}

void tst_LoteSeparacao::controlePorOrdem()
{
    QFETCH(Preparo, preparo);
    QFETCH(QString, esperado);

    CicloTeste t(10, preparo);
    // Puts id, weight and status of all lots into one string in a fixed order, so a new lot, a
    // changed weight or a closed lot each shows up as a difference.
    const auto estado = [&] {
        return t.db.valor("SELECT string_agg(id_lote_separacao || ':' || peso_produzido || ':' || situacao, ',' "
                          "ORDER BY id_lote_separacao) FROM kalda_pcp.lote_separacao").toString();
    };
    const QString antes = estado();
    const QString mensagem = t.caixa(leitura(1000101));
    QCOMPARE(codigoMensagem(mensagem), esperado);
    if (esperado == QLatin1String("ERROR_0021"))
        QCOMPARE(mensagem, MensagemErro(esperado));
    if (esperado == QLatin1String("ERROR_0022"))
        QCOMPARE(mensagem, QStringLiteral("ERROR_0022: Operação não permitida! A O.P ( 1005 ), falta pesar 12,50 Kg, "
                                          "é necessário concluir a mesma!"));
    if (esperado != OK) {
        // Refused before anything was written.
        QCOMPARE(estado(), antes);
        QVERIFY(t.db.valor("SELECT id_lote_separacao FROM kalda_pcp.pre_etiqueta WHERE id_pre_etiqueta = 1000101").isNull());
        // The refusal is still logged under its order, even though the lot and pre-label tables
        // stay untouched.
        QCOMPARE(t.ultimoLog().value("id_tabela_pcp").toInt(), ORDEM);
    } else {
        QVERIFY(!t.db.valor("SELECT id_lote_separacao FROM kalda_pcp.pre_etiqueta WHERE id_pre_etiqueta = 1000101").isNull());
    }
}

// The blocking row is inserted after loteDoDia, so last_value + 1 is exactly the id the new lot
// will draw. It belongs to another product and to yesterday, so it collides by id alone and does
// not affect today's lots or their numbering.
void tst_LoteSeparacao::falhaNoMeio_naoDeixaLoteMeioGravado()
{
    // The box must open a new lot (the line stopped 4 hours), but the id the sequence gives
    // it is already taken: the insert fails after the old lot was closed. Nothing of the
    // step may stay behind.
    CicloTeste t(10, Preparo{destino(SEM_AMOSTRAS)}
                         << loteDoDia(100, repetidos(5, 10), 50, 0, 0, 0, 4 * 60)
                         << "INSERT INTO kalda_pcp.lote_separacao (id_lote_separacao, data_lote, sequencial_produto, sequencia_lote, situacao) "
                            "SELECT last_value + 1, CURRENT_DATE - 1, 101, 1, 'A' FROM kalda_pcp.sq_lote_separacao");
    const auto estado = [&] {
        return t.db.valor("SELECT string_agg(id_lote_separacao || ':' || peso_produzido || ':' || situacao, ',' "
                          "ORDER BY id_lote_separacao) FROM kalda_pcp.lote_separacao").toString();
    };
    const QString antes = estado();
    bool falhou = false;
    try {
        // A database failure is expected to arrive as an exception, not as an answer text like the
        // business refusals.
        t.caixa(leitura(1000101));
    } catch (const std::exception &) {
        falhou = true;
    }
    QVERIFY(falhou);
    // The old lot must be open again at 50 kg, which requires its closing to be undone together
    // with the failed insert.
    QCOMPARE(estado(), antes);
    QVERIFY(t.db.valor("SELECT id_lote_separacao FROM kalda_pcp.pre_etiqueta WHERE id_pre_etiqueta = 1000101").isNull());

    // The station goes on with the next box on the same connection.
    QCOMPARE(t.caixa(leitura(1000101)), OK);
    // The retry succeeds because a PostgreSQL sequence does not give back numbers on rollback: it
    // now draws the id after the taken one. Exactly one closed lot shows that the old one was
    // closed by this second attempt alone.
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.lote_separacao WHERE data_lote = CURRENT_DATE AND situacao = 'F'"), 1);
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.lote_separacao l JOIN kalda_pcp.pre_etiqueta pe USING (id_lote_separacao) "
                         "WHERE pe.id_pre_etiqueta = 1000101 AND l.situacao = 'A' AND l.sequencia_lote = 2 AND l.peso_produzido = 10"),
             1);
}

namespace {

// A station of its own: its worker thread, connection and cycle, boxing its readings.
class Estacao : public QThread
{
public:
    Estacao(const AmbienteTeste &modelo, const QStringList &leituras) : m_leituras(leituras)
    {
        // Only the context and the supplier are taken over from the test's environment; the rest
        // of m_ambiente belongs to this station.
        m_ambiente.ctx = modelo.ctx;
        m_ambiente.fornecedor = modelo.fornecedor;
    }
    // Written by the worker thread, so it may be read only once the thread has finished.
    std::exception_ptr erro;

protected:
    // An exception leaving QThread::run would end the whole program, so it is stored here and
    // rethrown on the test's thread.
    void run() override
    {
        try {
            // Created inside run() because only this body executes on the new thread, and a Qt SQL
            // connection may be used only from the thread that opened it. It is declared before
            // the cycle, so the cycle is destroyed first.
            ConexaoThread conexao;
            CicloProducao ciclo(m_ambiente);
            for (const QString &l : std::as_const(m_leituras)) {
                // Clears what the previous box left in the cycle, which is reused for all readings
                // of the station.
                ciclo.LimparVariaveisCaixa();
                // The answer is not kept: the test counts the messages stored in
                // producao_automatica instead.
                ciclo.ProcessarCaixa(l, QString());
            }
        } catch (...) {
            erro = std::current_exception();
        }
    }

private:
    AmbienteTeste m_ambiente;
    QStringList m_leituras;
};

} // namespace

// Two stations box 25 boxes of 10 kg each at the same time into lots of 50 kg: every lot ends
// with exactly five boxes numbered 1 to 5, the day's lots are numbered once each, and each
// lot's weight is the sum of its boxes. With a second product on the other station, the
// day's numbering is still shared without a gap or a repeat.
//
// Boxes that are recorded spend most of their time on the label, which the two stations take
// in turns; boxes refused right after the lot step (sampling on, with no rule that selects
// them: ERROR_0018) keep both stations on the lot step almost all the time.
void tst_LoteSeparacao::duasEstacoes_mesmoDia_data()
{
    QTest::addColumn<bool>("outroProduto");
    QTest::addColumn<bool>("gravadas");
    // Recorded boxes go through the whole cycle, so sampling is switched off for this row; the
    // other two switch it on to get the refusal after the lot step.
    QTest::newRow("mesmo produto, caixas gravadas") << false << true;
    QTest::newRow("mesmo produto, caixas recusadas apos o lote") << false << false;
    QTest::newRow("produtos diferentes, numeracao do dia") << true << false;
}

void tst_LoteSeparacao::duasEstacoes_mesmoDia()
{
    QFETCH(bool, outroProduto);
    QFETCH(bool, gravadas);
    // Must stay a multiple of 5: when the stations box different products, each fills its own lots
    // of five, and a remainder would leave a lot short.
    const int porEstacao = 25;
    // No samples required: lots split on weight alone.
    CicloTeste t(10, {destino(QStringLiteral("utiliza_coleta_lote = %1, coleta_aleatoria_caixa_lote = 0, controle_lote_por_op = 0, "
                                             "tempo_parada_lote = 1, qtde_maxima_kg_lote = 50, coleta_primeira_caixa_lote = 0, "
                                             "coleta_ultima_caixa_lote = 0, qtde_caixa_coleta_lote = 0")
                                  .arg(gravadas ? 0 : 1)),
                      "INSERT INTO kalda_ven.produto (sequencial_produto, codigo_produto, descricao, peso_embalagem, tara_por_peca, "
                      "codigo_material, sequencial_linha, id_grupo_produto, peso_liquido, peso_bruto, dias_validade, "
                      "calcula_validade_sobre, id_embalagem) "
                      "VALUES (108, '1008', 'Acém bovino exportação China', 0.8, 0, 7001, 1, 1, 10, 11, 60, 'E', 1)",
                      "INSERT INTO kalda_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao, "
                      "prioridade_producao, quantidade_produzir, qtd_minima_pecas, qtd_maxima_pecas, limite_minimo_peso, "
                      "limite_maximo_peso, tipo_unidade_medida, id_ordem_venda) "
                      "VALUES (10042, 1004, 108, 'A', 2, 400, 1, 10, 5, 30, 'P', 2)",
                      "INSERT INTO kalda_pcp.pre_etiqueta (id_pre_etiqueta, sequencial_produto, id_linha_producao, amostra) "
                      "SELECT s, CASE WHEN s > 1200100 THEN 108 ELSE 107 END, 10, 'N' "
                      "FROM generate_series(1200001, 1200200) s"});
    QStringList a;
    QStringList b;
    for (int i = 0; i < porEstacao; ++i) {
        a << leitura(1200001 + i);
        // Serials from 1200101 on were created for product 108 and those below for 107, so the
        // second station needs its own range in either case. For the same product it starts at
        // 1200051, past the 25 serials of the first station.
        b << (outroProduto ? leituraCaixa("1008", QString::number(1200101 + i), "04", "10800")
                           : leitura(1200051 + i));
    }
    Estacao ea(t.ambiente, a);
    Estacao eb(t.ambiente, b);
    // Both lists and stations are ready before either thread starts, so that their readings
    // overlap as much as possible.
    ea.start();
    eb.start();
    // This thread serves the label generators meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(ea.isFinished() && eb.isFinished(), 120000);
    // Checked before the counts, so a failure inside a station shows its real cause and not just a
    // wrong number of rows.
    if (ea.erro)
        std::rethrow_exception(ea.erro);
    if (eb.erro)
        std::rethrow_exception(eb.erro);

    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE mensagem_erro = :m",
                         {{"m", gravadas ? OK : MensagemErro("ERROR_0018")}}),
             2 * porEstacao);
    // 50 boxes of 10 kg at 50 kg per lot make 10 lots. With two products it is 5 lots each, so the
    // total is the same.
    const int lotes = 2 * porEstacao / 5;
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.lote_separacao"), lotes);
    // numbered 1..n once each over the day
    QCOMPARE(t.db.contar("SELECT count(DISTINCT sequencia_lote) FROM kalda_pcp.lote_separacao "
                         "WHERE sequencia_lote BETWEEN 1 AND (SELECT count(*) FROM kalda_pcp.lote_separacao)"),
             lotes);
    // every lot: five boxes numbered 1..5, 50 kg, its weight the sum of its boxes
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.lote_separacao l WHERE l.peso_produzido = 50 "
                         "AND (SELECT sum(pe.peso_liquido) FROM kalda_pcp.pre_etiqueta pe WHERE pe.id_lote_separacao = l.id_lote_separacao) = 50 "
                         "AND (SELECT count(DISTINCT pe.sequencia_etiqueta) FROM kalda_pcp.pre_etiqueta pe "
                         "     WHERE pe.id_lote_separacao = l.id_lote_separacao AND pe.sequencia_etiqueta BETWEEN 1 AND 5) = 5 "
                         "AND (SELECT count(*) FROM kalda_pcp.pre_etiqueta pe WHERE pe.id_lote_separacao = l.id_lote_separacao) = 5"),
             lotes);
}

// Generates main() and the application object, whose event loop the two-station test needs. The
// moc include stays at the end because Q_OBJECT is used in this source file and the generated code
// needs the complete class.
QTEST_MAIN(tst_LoteSeparacao)
#include "tst_LoteSeparacao.moc"
