// Each reading against the demo plant in a real database: the outcome of every check the
// cycle makes, the rows each outcome leaves, and the demo's simulated day reading after reading.

#include "CatalogoErros.h"
#include "CicloTeste.h"

#include <QTest>

using Preparo = QStringList;

namespace {
// The message of an accepted box. caixa() also branches on it to decide which rows to expect, so
// the text must match the cycle's exactly.
const QString OK = QStringLiteral("Gerado Lote Entrada");
}

class tst_ValidacaoCaixa : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs these by name: caixa() runs once for each row of caixa_data(), and the
    // simulated day works the same way.
    void caixa_data();
    void caixa();
    void diaSimulado_data();
    void diaSimulado();
};

// Each row: a fresh demo plant, optional preparation, one reading on a line; the log message,
// and for a good box its net weight, tare and standard weight.
void tst_ValidacaoCaixa::caixa_data()
{
    QTest::addColumn<int>("linha");
    // SQL statements that alter the demo plant before the reading is processed. An empty list
    // leaves the plant as it comes.
    QTest::addColumn<Preparo>("preparo");
    QTest::addColumn<QString>("leitura");
    QTest::addColumn<QString>("esperado");
    // The net weight in kg. On error rows this, the tare and the standard weight are placeholders
    // that caixa() does not check.
    QTest::addColumn<double>("peso");
    QTest::addColumn<double>("tara");
    // A QVariant, so that null can say that no real weight was kept for a standard-weight box,
    // which 0.0 could not.
    QTest::addColumn<QVariant>("pesoPadraoReal");

    const QVariant nulo;
    // Takes product code, serial, pieces and gross weight in grams as text, so a row can also pass
    // a weight that is missing or not a number.
    auto L = [](const char *c, const char *s, const char *p, const char *g) {
        return leituraCaixa(QString::fromLatin1(c), QString::fromLatin1(s), QString::fromLatin1(p), QString::fromLatin1(g));
    };
    // reading checks
    QTest::newRow("codigo zerado") << 10 << Preparo{} << L("0", "1000001", "06", "15230") << "ERROR_0001" << 0.0 << 0.0 << nulo;
    // Same message as a zero code, but the log differs: here the serial is stored as 0, while a
    // zero code leaves it null.
    QTest::newRow("serial zerado") << 10 << Preparo{} << L("1001", "0", "06", "15230") << "ERROR_0001" << 0.0 << 0.0 << nulo;
    QTest::newRow("pre-etiqueta inexistente") << 10 << Preparo{} << L("1001", "1099999", "06", "15230") << "ERROR_0004" << 0.0 << 0.0 << nulo;
    // The label counts as used because its log row carries an id_lote_entrada. The next row has a
    // log entry without one, and its box is accepted.
    QTest::newRow("caixa ja usada")
        << 10 << Preparo{"INSERT INTO kalda_pcp.producao_automatica (id_producao_automatica, id_pre_etiqueta, id_lote_entrada) VALUES (-1, 1000001, 77)"}
        << L("1001", "1000001", "06", "15230") << "ERROR_0005" << 0.0 << 0.0 << nulo;
    QTest::newRow("log anterior sem caixa nao bloqueia")
        << 10 << Preparo{"INSERT INTO kalda_pcp.producao_automatica (id_producao_automatica, id_pre_etiqueta, mensagem_erro) VALUES (-1, 1000001, 'ERROR_0008')"}
        << L("1001", "1000001", "06", "15230") << OK << 14.43 << 0.8 << nulo;
    QTest::newRow("linha inativa") << 10 << Preparo{} << L("1001", "1000007", "06", "15230") << "ERROR_0014" << 0.0 << 0.0 << nulo;
    // A line the user is not assigned to gives the same message as an inactive line.
    QTest::newRow("linha sem o usuario")
        << 10 << Preparo{"DELETE FROM kalda_pcp.usuario_linha_producao WHERE id_linha_producao = 10"}
        << L("1001", "1000001", "06", "15230") << "ERROR_0014" << 0.0 << 0.0 << nulo;
    QTest::newRow("amostra pendente") << 10 << Preparo{} << L("1001", "1000008", "06", "15230") << "ERROR_0018" << 0.0 << 0.0 << nulo;
    // Both faults apply to this label, and the expected code fixes the order: the pending sample
    // is reported before the inactive line.
    QTest::newRow("amostra pendente em linha inativa")
        << 10 << Preparo{"UPDATE kalda_pcp.pre_etiqueta SET amostra = 'S' WHERE id_pre_etiqueta = 1000007"}
        << L("1001", "1000007", "06", "15230") << "ERROR_0018" << 0.0 << 0.0 << nulo;
    // A collection date is enough to release the box; the sample mark itself stays set.
    QTest::newRow("amostra coletada")
        << 10 << Preparo{"UPDATE kalda_pcp.pre_etiqueta SET data_coleta_amostra = LOCALTIMESTAMP(0) WHERE id_pre_etiqueta = 1000008"}
        << L("1001", "1000008", "06", "15230") << OK << 14.43 << 0.8 << nulo;
    QTest::newRow("peso 0g") << 10 << Preparo{} << L("1001", "1000001", "06", "0") << "ERROR_0002" << 0.0 << 0.0 << nulo;
    // Letters, a missing weight, a negative one and zero share one message, so none of them may
    // reach the weight limits.
    QTest::newRow("peso nao numerico") << 10 << Preparo{} << L("1001", "1000001", "06", "15x30") << "ERROR_0002" << 0.0 << 0.0 << nulo;
    QTest::newRow("peso ausente") << 10 << Preparo{} << L("1001", "1000001", "06", "") << "ERROR_0002" << 0.0 << 0.0 << nulo;
    QTest::newRow("peso negativo") << 10 << Preparo{} << L("1001", "1000001", "06", "-15230") << "ERROR_0002" << 0.0 << 0.0 << nulo;
    QTest::newRow("pecas 00 na linha do CLP") << 10 << Preparo{} << L("1001", "1000001", "00", "15230") << "ERROR_0010" << 0.0 << 0.0 << nulo;
    // Zero pieces have their own error on the PLC line. On the scale line they go on to the item's
    // limits and fail there as too few.
    QTest::newRow("pecas 00 na linha de balanca segue para os limites")
        << 20 << Preparo{} << L("1001", "1000001", "00", "15230") << "ERROR_0011" << 0.0 << 0.0 << nulo;
    // This item accepts zero pieces, so the box passes: 6.3 - 0.8 = 5.5 kg net.
    QTest::newRow("pecas 00 aceitas pelo item na balanca")
        << 20 << Preparo{} << L("2002", "2000002", "00", "6300") << OK << 5.5 << 0.8 << nulo;
    QTest::newRow("produto sem ordem") << 10 << Preparo{} << L("1005", "1000011", "06", "15230") << "ERROR_0006" << 0.0 << 0.0 << nulo;
    // The orders still exist, but with another origin they no longer match, so the result is the
    // same as for a product without an order.
    QTest::newRow("produto de outra origem")
        << 10 << Preparo{"UPDATE kalda_pcp.tabela_pcp SET origem = 'E'"}
        << L("1001", "1000001", "06", "15230") << "ERROR_0006" << 0.0 << 0.0 << nulo;
    // piece limits
    QTest::newRow("pecas no minimo") << 10 << Preparo{} << L("1001", "1000001", "02", "15230") << OK << 14.43 << 0.8 << nulo;
    QTest::newRow("pecas abaixo") << 10 << Preparo{} << L("1001", "1000001", "01", "15230") << "ERROR_0011" << 0.0 << 0.0 << nulo;
    // The maximum itself is allowed: with limits of 2 and 12, both 2 and 12 pass while 1 and 13
    // fail.
    QTest::newRow("pecas no maximo") << 10 << Preparo{} << L("1001", "1000001", "12", "15230") << OK << 14.43 << 0.8 << nulo;
    QTest::newRow("pecas acima") << 10 << Preparo{} << L("1001", "1000001", "13", "15230") << "ERROR_0012" << 0.0 << 0.0 << nulo;
    // A null maximum does not mean unlimited: even 2 pieces, the item's minimum, are rejected as
    // too many.
    QTest::newRow("item sem maximo de pecas")
        << 10 << Preparo{"UPDATE kalda_pcp.item_tabela_pcp SET qtd_maxima_pecas = NULL WHERE id_item_tabela_pcp = 10011"}
        << L("1001", "1000001", "02", "15230") << "ERROR_0012" << 0.0 << 0.0 << nulo;
    // weight limits of the item (net = gross - 0.8), bounds inclusive
    QTest::newRow("liquido no minimo") << 10 << Preparo{} << L("1001", "1000001", "06", "10800") << OK << 10.0 << 0.8 << nulo;
    // One gram decides: 10.799 - 0.8 = 9.999 kg, just under the 10 kg minimum.
    QTest::newRow("liquido abaixo") << 10 << Preparo{} << L("1001", "1000001", "06", "10799") << "ERROR_0008" << 0.0 << 0.0 << nulo;
    QTest::newRow("liquido no maximo") << 10 << Preparo{} << L("1001", "1000001", "06", "30800") << OK << 30.0 << 0.8 << nulo;
    // 30.801 - 0.8 = 30.001 kg, one gram over the maximum that the row above still accepts.
    QTest::newRow("liquido acima") << 10 << Preparo{} << L("1001", "1000001", "06", "30801") << "ERROR_0009" << 0.0 << 0.0 << nulo;
    // In doubles 10.1 - 0.3 comes out slightly below 9.8, so a plain comparison with the limit
    // would reject a box that is exactly at the minimum.
    QTest::newRow("limite com ruido de ponto flutuante")
        << 10 << Preparo{"UPDATE kalda_pcp.item_tabela_pcp SET limite_minimo_peso = 9.8, tara_ordem_producao = 0.3, tara_embalagem = 0 WHERE id_item_tabela_pcp = 10011"}
        << L("1001", "1000001", "06", "10100") << OK << 9.8 << 0.3 << nulo;
    // limits from the product's gross weight (20 kg): 14 to 34 kg net
    QTest::newRow("bruto: minimo 70%") << 10 << Preparo{} << L("1002", "1000002", "04", "14800") << OK << 14.0 << 0.8 << nulo;
    // 70% of 20 kg is 14 kg, and 14.799 - 0.8 = 13.999 kg misses it by a gram.
    QTest::newRow("bruto: abaixo") << 10 << Preparo{} << L("1002", "1000002", "04", "14799") << "ERROR_0008" << 0.0 << 0.0 << nulo;
    QTest::newRow("bruto: maximo 170%") << 10 << Preparo{} << L("1002", "1000002", "04", "34800") << OK << 34.0 << 0.8 << nulo;
    // 170% of 20 kg is 34 kg, and 34.801 - 0.8 = 34.001 kg exceeds it by a gram.
    QTest::newRow("bruto: acima") << 10 << Preparo{} << L("1002", "1000002", "04", "34801") << "ERROR_0009" << 0.0 << 0.0 << nulo;
    // standard weight 10 kg, -0.2/+0.3
    QTest::newRow("padrao: minimo") << 10 << Preparo{} << L("1003", "1000003", "03", "10600") << OK << 10.0 << 0.8 << QVariant(9.8);
    // 11.1 - 0.8 = 10.3 kg is the upper edge of the tolerance. The box is stored with the standard
    // 10 kg, and the weight measured goes to peso_padrao_real.
    QTest::newRow("padrao: maximo") << 10 << Preparo{} << L("1003", "1000003", "03", "11100") << OK << 10.0 << 0.8 << QVariant(10.3);
    // 10.59 - 0.8 = 9.79 kg, under the 9.8 kg edge. Too light and too heavy share one message
    // here, unlike the item's limits.
    QTest::newRow("padrao: abaixo") << 10 << Preparo{} << L("1003", "1000003", "03", "10590") << "ERROR_0015" << 0.0 << 0.0 << nulo;
    QTest::newRow("padrao: acima") << 10 << Preparo{} << L("1003", "1000003", "03", "11110") << "ERROR_0015" << 0.0 << 0.0 << nulo;
    // 14 kg net is far outside 9.8 to 10.3, so this passes only if the standard-weight check is
    // skipped. The net weight is then stored as measured and peso_padrao_real stays null.
    QTest::newRow("padrao que nao e V segue os limites do item")
        << 10 << Preparo{"UPDATE kalda_ven.produto SET tipo_peso_padrao = 'F' WHERE codigo_produto = '1003'"}
        << L("1003", "1000003", "03", "14800") << OK << 14.0 << 0.8 << nulo;
    // tares
    QTest::newRow("CCO: carretilha e gancheira dos parametros")
        << 10 << Preparo{} << L("1004", "1000004", "08", "45000") << OK << 40.9 << 4.1 << nulo;
    // Without the hook the tare drops from 4.1 to 3.3 kg, so the hook weighs 0.8 kg, and the net
    // weight is 45 - 3.3 = 41.7 kg.
    QTest::newRow("CCO sem gancheira: so carretilha")
        << 10 << Preparo{"UPDATE kalda_ven.produto SET utiliza_gancheira = 0 WHERE codigo_produto = '1004'"}
        << L("1004", "1000004", "08", "45000") << OK << 41.7 << 3.3 << nulo;
    // The product's own tares replace those from the parameters: 1.5 + 0.25 = 1.75 kg, and the
    // remaining 0.8 kg brings the total to 2.55 kg.
    QTest::newRow("CCO com taras do produto")
        << 10 << Preparo{"UPDATE kalda_ven.produto SET tara_carretilha = 1.5, tara_gancheira = 0.25 WHERE codigo_produto = '1004'"}
        << L("1004", "1000004", "08", "45000") << OK << 42.45 << 2.55 << nulo;
    // The usual 0.8 kg must not be added here: 10.05 - 0.05 = 10 kg.
    QTest::newRow("embalagem plastica: so o saco e tara")
        << 20 << Preparo{} << L("2001", "2000001", "10", "10050") << OK << 10.0 << 0.05 << nulo;
    // The order's two tares are added together and replace the usual 0.8 kg: 1.2 + 0.3 = 1.5, so
    // 15.23 - 1.5 = 13.73 kg.
    QTest::newRow("tara da ordem")
        << 10 << Preparo{"UPDATE kalda_pcp.item_tabela_pcp SET tara_ordem_producao = 1.2, tara_embalagem = 0.3 WHERE id_item_tabela_pcp = 10011"}
        << L("1001", "1000001", "06", "15230") << OK << 13.73 << 1.5 << nulo;
    // This tare grows with the pieces and is added to the usual one: 6 x 0.1 + 0.8 = 1.4 kg.
    QTest::newRow("tara por peca do produto")
        << 10 << Preparo{"UPDATE kalda_ven.produto SET tara_por_peca = 0.1 WHERE codigo_produto = '1001'"}
        << L("1001", "1000001", "06", "15230") << OK << 13.83 << 1.4 << nulo;
    // remaining pieces of traced raw material: 3 heads x 2 = 6
    QTest::newRow("pecas restantes: todas") << 10 << Preparo{} << L("1006", "1000005", "06", "12000") << OK << 11.2 << 0.8 << nulo;
    // Seven pieces against the six that remain. The rows below reuse this reading and change just
    // the settings that switch the control on or off.
    QTest::newRow("pecas restantes: excedidas") << 10 << Preparo{} << L("1006", "1000005", "07", "12000") << "ERROR_0017" << 0.0 << 0.0 << nulo;
    QTest::newRow("pecas restantes: linha desativa o controle")
        << 10 << Preparo{"UPDATE kalda_pcp.linha_producao SET desativar_controle_pc_produz = 1 WHERE id_linha_producao = 10"}
        << L("1006", "1000005", "07", "12000") << OK << 11.2 << 0.8 << nulo;
    QTest::newRow("pecas restantes: destino sem controle")
        << 10 << Preparo{"UPDATE kalda_pec.destino_abate SET utiliza_controle_peca = 0 WHERE id_destino_abate = 2"}
        << L("1006", "1000005", "07", "12000") << OK << 11.2 << 0.8 << nulo;
    // Without a sales order the internal destination, id 1, decides. Its flag is switched on here,
    // so the control applies and the seventh piece is refused.
    QTest::newRow("pecas restantes: sem ordem de venda, destino interno com controle")
        << 10 << Preparo{"UPDATE kalda_pcp.item_tabela_pcp SET id_ordem_venda = NULL WHERE id_item_tabela_pcp = 10031",
                         "UPDATE kalda_pec.destino_abate SET utiliza_controle_peca = 1 WHERE id_destino_abate = 1"}
        << L("1006", "1000005", "07", "12000") << "ERROR_0017" << 0.0 << 0.0 << nulo;
    // The piece control never stops a box: its lookup failing on the server (here the station's
    // role may not read the destination's flag) leaves the control off, and the rest of the box,
    // in the same transaction, goes on.
    QTest::newRow("pecas restantes: consulta do destino falha, controle desligado")
        << 10 << Preparo{"RESET ROLE", "REVOKE SELECT ON kalda_pec.destino_abate FROM kalda_user",
                         "DO $$ DECLARE c text; BEGIN FOR c IN SELECT column_name FROM information_schema.columns "
                         "WHERE table_schema = 'kalda_pec' AND table_name = 'destino_abate' "
                         "AND column_name <> 'utiliza_controle_peca' LOOP "
                         "EXECUTE format('GRANT SELECT (%I) ON kalda_pec.destino_abate TO kalda_user', c); END LOOP; END $$",
                         "SELECT set_config('role', 'kalda_user', false)"}
        << L("1006", "1000005", "07", "12000") << OK << 11.2 << 0.8 << nulo;
}

void tst_ValidacaoCaixa::caixa()
{
    QFETCH(int, linha);
    QFETCH(Preparo, preparo);
    QFETCH(QString, leitura);
    QFETCH(QString, esperado);
    QFETCH(double, peso);
    QFETCH(double, tara);
    QFETCH(QVariant, pesoPadraoReal);

    // Each row gets its own plant with the preparation applied, so no row depends on another and
    // the counts below are absolute.
    CicloTeste t(linha, preparo);
    const QString mensagem = t.caixa(leitura);
    // The code is compared first, so a wrong outcome shows up as a short code; for errors the full
    // catalogue text is then checked as well.
    QCOMPARE(codigoMensagem(mensagem), esperado);
    if (esperado.startsWith(QLatin1String("ERROR_")))
        QCOMPARE(mensagem, MensagemErro(esperado));

    const QSqlRecord log = t.ultimoLog();
    // The reading is logged exactly as it came in, for rejected boxes too.
    QCOMPARE(log.value("string_plc").toString(), leitura);
    if (esperado == OK) {
        QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), 1);
        const QSqlRecord caixa = t.ultimaCaixa();
        // QCOMPARE on doubles allows a small relative difference, so rounding noise from the tare
        // subtraction does not fail the row.
        QCOMPARE(caixa.value("peso").toDouble(), peso);
        QCOMPARE(caixa.value("tara_total").toDouble(), tara);
        QCOMPARE(caixa.value("peso_padrao_real").isNull(), pesoPadraoReal.isNull());
        if (!pesoPadraoReal.isNull())
            QCOMPARE(caixa.value("peso_padrao_real").toDouble(), pesoPadraoReal.toDouble());
        // Ties the log to the box: a later reading of the same label finds it used through this
        // id.
        QCOMPARE(log.value("id_lote_entrada").toDouble(), caixa.value("id_lote_entrada").toDouble());
    } else {
        // A rejected reading must leave no box behind, just its log row.
        QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), 0);
        QVERIFY(log.value("id_lote_entrada").isNull());
        // Only the unknown pre-label and a reading without serial leave the serial out.
        const QString serial = leitura.mid(9, 10);
        // The reading starts with nine digits of product code, followed by ten of serial. Nine
        // leading zeros therefore mean a zero code; a zero serial behind a real code is still
        // logged, as 0.
        const bool semSerial = esperado == QLatin1String("ERROR_0004") || leitura.startsWith(QLatin1String("000000000"));
        QCOMPARE(log.value("id_pre_etiqueta").isNull(), semSerial);
        if (!semSerial)
            QCOMPARE(log.value("id_pre_etiqueta").toDouble(), serial.toDouble());
    }
}

// The demo plant's simulated day, reading after reading on one station, as the line
// simulator feeds it: every reading ends as the demo says.
void tst_ValidacaoCaixa::diaSimulado_data()
{
    QTest::addColumn<int>("linha");
    QTest::newRow("linha do CLP") << 10;
    QTest::newRow("linha de balanca e leitor") << 20;
}

void tst_ValidacaoCaixa::diaSimulado()
{
    QFETCH(int, linha);
    // One plant serves the whole day, so each reading meets the rows left by those before it.
    CicloTeste t(linha);
    QSqlQuery q(t.db.host());
    // The order matters for that reason: the expected result of a reading may depend on the
    // earlier ones.
    QVERIFY(q.exec(QStringLiteral("SELECT sequencia, leitura, resultado, descricao FROM kalda_pcp.v_demo_leitura_caixa "
                                  "WHERE id_linha_producao = %1 ORDER BY sequencia").arg(linha)));
    int n = 0;
    int boas = 0;
    while (q.next()) {
        const QString mensagem = t.caixa(q.value(1).toString());
        // The sequence number and the description go into the failure text, because a single test
        // row covers the whole day.
        QVERIFY2(codigoMensagem(mensagem) == q.value(2).toString(),
                 qPrintable(QStringLiteral("%1 (%2): %3").arg(q.value(0).toString(), q.value(3).toString(), mensagem)));
        ++n;
        // A bool added as 0 or 1, giving the number of boxes expected in lote_entrada at the end.
        boas += mensagem == OK;
    }
    // With an empty view the loop would check nothing and both counts below would match at 0, so a
    // minimum number of readings is required.
    QVERIFY(n > 5);
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), boas);
    // One log row for each reading, accepted or not, whereas the count above covers just the
    // accepted ones.
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica"), n);
}

QTEST_MAIN(tst_ValidacaoCaixa)
#include "tst_ValidacaoCaixa.moc"
