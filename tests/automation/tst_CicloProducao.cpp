// The production cycle of one box against the demo plant in a real database: the rows a box
// leaves, what the cycle asks of the worker, the failures that end the run, and how the order,
// the day, the item and the warehouse of a box are chosen.

#include "CatalogoErros.h"
#include "CicloTeste.h"
#include "DiarioCaixas.h"
#include "RotinasTexto.h"
#include "U_KALDA.h"

#include <QTest>

using Preparo = QStringList;

namespace {
// Message the cycle logs for a good box. It does not begin with "ERROR_", so codigoMensagem
// returns it whole, and a test may compare it with either the full message or the shortened one.
const QString OK = QStringLiteral("Gerado Lote Entrada");
}

// Each slot builds its own fixture, so rows, used pre-labels and changed parameters do not pass
// from one test to the next. Most go through CicloTeste, whose worker thread runs the cycle; the
// last two call free functions on the test's own connection. QtTest calls a slot ending in _data
// first and then runs its namesake once for each row it added.
class tst_CicloProducao : public QObject
{
    Q_OBJECT

private slots:
    void caixaBoa_gravaLoteEntradaELogEAvisaOTrabalhador();
    void caixaRejeitada_linhaComEtiquetaDeErro_imprimeComIdDoLog_data();
    void caixaRejeitada_linhaComEtiquetaDeErro_imprimeComIdDoLog();
    void layoutEtiquetaErro_daLinhaDaPreEtiquetaOuDaEstacao();
    void leituraVazia_soGravaQuandoALeituraTrouxeErro();
    void leituraComErroDoLeitor_gravaOErroSemSerial();
    void leituraIlegivel_rejeitaACaixaComOCampoEscrito_data();
    void leituraIlegivel_rejeitaACaixaComOCampoEscrito();
    void leituraComNul_naoSomeViraLinhaDeErro_data();
    void leituraComNul_naoSomeViraLinhaDeErro();
    void linhasDaCaixa_mesmaPreEtiquetaNoErroENaFalha_data();
    void linhasDaCaixa_mesmaPreEtiquetaNoErroENaFalha();
    void diarioRecuperado_mesmaPreEtiquetaQueACaixa_data();
    void diarioRecuperado_mesmaPreEtiquetaQueACaixa();
    void inicioDoDia_antesDaHora_produzParaOntem_data();
    void inicioDoDia_antesDaHora_produzParaOntem();
    void ordens_padraoEProgramadaJuntas_prioridadeDecide();
    void ordens_linhaTipoI_usaListaPorPrioridade();
    void ordens_controleDeProducao_soOrdemIniciada();
    void item_conclusaoPorUnidadesEPeso_data();
    void item_conclusaoPorUnidadesEPeso();
    void loteDoItem_naoPassaParaACaixaSeguinte();
    void almoxarifado_processoLinhaOuMaterialDaPropriaCaixa();
    void gravaProducaoAutomatica_linhaDeFalhaDoTrabalhador();
    void sugerePesoPadrao();
};

// Follows one good box through its return message, the calls to the worker, the lote_entrada row
// and the log row, then sends the same reading again. Later checks build on earlier ones: the
// counts at the end include the first box.
void tst_CicloProducao::caixaBoa_gravaLoteEntradaELogEAvisaOTrabalhador()
{
    // The constructor runs these statements before it takes the station snapshot and starts the
    // worker, so the cycle sees them from its first box. The eight-digit format is what the box
    // number check further down counts on.
    CicloTeste t(10, {"UPDATE kalda_pcp.parametro_numero_etiqueta SET formato_numero_caixa = '00000000', imprime_empresa = 1"});
    // Becomes "000001001" + "0001000001" + "11%06%15230g": nine digits of product, ten of
    // pre-label, then six pieces and 15230 g. Product and serial are padded by leituraCaixa;
    // pieces and weight go in as given.
    const QString leitura = leituraCaixa("1001", "1000001", "06", "15230");
    QCOMPARE(t.caixa(leitura), OK);
    // The list is compared whole, so it proves the order of the calls and also that a good box
    // asks for no error label.
    QCOMPARE(t.ambiente.chamadas(), (QStringList{"Sincronizar", "Aguardando", "ExecutaBotaoAtualizar"}));

    const QDate hoje = t.db.valor("SELECT CURRENT_DATE").toDate();
    const QSqlRecord c = t.ultimaCaixa();
    // The cycle's state may be read from this thread because caixa returns only after the task has
    // ended, when the worker is idle waiting for the next one.
    QCOMPARE(c.value("id_lote_entrada").toDouble(), t.ciclo()->CaixaAtual().vIdLoteEntrada);
    QCOMPARE(c.value("sequencial_produto").toInt(), 101);
    QCOMPARE(c.value("id_tabela_pcp").toInt(), 1001); // today's order comes first by priority
    QCOMPARE(c.value("id_item_tabela_pcp").toInt(), 10011);
    // Compared as a date with time, to prove that the column holds midnight of the production day
    // and not the moment of the reading.
    QCOMPARE(c.value("data_producao").toDateTime(), QDateTime(hoje, QTime(0, 0)));
    // Validity is 45 days counted from the production date. The two dates differ when a box is
    // read before the day start, which inicioDoDia_antesDaHora_produzParaOntem covers.
    QCOMPARE(c.value("data_validade").toDate(), hoje.addDays(45));
    QCOMPARE(c.value("data_impressa").toDate(), hoje);
    QCOMPARE(c.value("data_abate").toDateTime(), QDateTime(hoje, QTime(0, 0)));
    QCOMPARE(c.value("quantidade").toInt(), 6);
    QCOMPARE(c.value("tipo_movimento").toInt(), 1);
    QCOMPARE(c.value("especie_movimento").toString(), QStringLiteral("PRD"));
    QCOMPARE(c.value("tipo_embalagem").toString(), QStringLiteral("1"));
    QCOMPARE(c.value("producao").toInt(), 1);
    QCOMPARE(c.value("reprocessamento").toInt(), 0);
    QCOMPARE(c.value("reimpressao").toInt(), 0);
    QCOMPARE(c.value("estorno").toInt(), 0);
    QCOMPARE(c.value("codigo_almoxarifado").toInt(), 20);
    QCOMPARE(c.value("tara_caixa").toDouble(), 0.8);
    QCOMPARE(c.value("tara_embalagem").toDouble(), 0.0);
    QCOMPARE(c.value("origem").toString(), QStringLiteral("P"));
    QCOMPARE(c.value("nome_terminal").toString(), QStringLiteral("ESTACAO01"));
    QCOMPARE(c.value("id_linha_producao").toInt(), 10);
    QCOMPARE(c.value("codigo_sif").toString(), QStringLiteral("2146"));
    // The row is stamped with the database login, so this holds while the cycle's connection and
    // the test's connection use the same user.
    QCOMPARE(c.value("usuario_criacao").toString(), t.db.valor("SELECT session_user").toString());
    QCOMPARE(c.value("id_idioma").toInt(), 14); // the material layout's language
    // Links and weights that do not apply to this box must be NULL, not zero.
    QVERIFY(c.value("id_ordem_venda").isNull());
    QVERIFY(c.value("id_processo").isNull());
    QVERIFY(c.value("peso_padrao_real").isNull());
    // The clock is asked after the box was written, so the label time lies a little in the past; a
    // minute of tolerance covers a slow run. Both times come without a zone, to the second.
    QVERIFY(c.value("data_etiqueta").toDateTime().secsTo(t.db.valor("SELECT LOCALTIMESTAMP(0)").toDateTime()) < 60);
    // box number: eight digits of the sequence and the factory code of the line (7)
    QVERIFY2(t.ciclo()->CaixaAtual().numeroCaixaEtiqueta.size() == 11 && t.ciclo()->CaixaAtual().numeroCaixaEtiqueta.endsWith(QLatin1String("007")),
             qPrintable(t.ciclo()->CaixaAtual().numeroCaixaEtiqueta));
    // The stored number and the one the cycle holds for the label must be the same text, or a
    // printed box could not be found by its number.
    QCOMPARE(c.value("numero_caixa").toString(), t.ciclo()->CaixaAtual().numeroCaixaEtiqueta);

    // The log row ties the reading to what came of it: the raw text, the pre-label, the order and
    // the id of the lote_entrada row checked above.
    const QSqlRecord log = t.ultimoLog();
    QCOMPARE(log.value("id_linha_producao").toInt(), 10);
    QCOMPARE(log.value("id_pre_etiqueta").toDouble(), 1000001.0);
    QCOMPARE(log.value("id_lote_entrada").toDouble(), t.ciclo()->CaixaAtual().vIdLoteEntrada);
    QCOMPARE(log.value("data_producao").toDateTime(), QDateTime(hoje, QTime(0, 0)));
    QCOMPARE(log.value("id_tabela_pcp").toInt(), 1001);
    QCOMPARE(log.value("string_plc").toString(), leitura);
    QCOMPARE(log.value("origem_automatica").toInt(), 1);
    QCOMPARE(log.value("usuario_criacao").toString(), t.db.valor("SELECT session_user").toString());

    // The same pre-label again is a used box; nothing but its error row is written.
    t.ambiente.limpar();
    // The first pass used up pre-label 1000001, so the identical reading is refused. The log grows
    // from one row to two while lote_entrada stays at one. The recorded calls were cleared before
    // this, since they accumulate from box to box.
    QCOMPARE(codigoMensagem(t.caixa(leitura)), QStringLiteral("ERROR_0005"));
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), 1);
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica"), 2);
    // Only the start and the last two calls are fixed here. What may come between them, the
    // request for an error label, has its own test with exact arguments.
    QCOMPARE(t.ambiente.chamadas().first(), QStringLiteral("Sincronizar"));
    QCOMPARE(t.ambiente.chamadas().mid(t.ambiente.chamadas().size() - 2), (QStringList{"Aguardando", "ExecutaBotaoAtualizar"}));
}

void tst_CicloProducao::caixaRejeitada_linhaComEtiquetaDeErro_imprimeComIdDoLog_data()
{
    QTest::addColumn<int>("linha");
    QTest::addColumn<QString>("leitura");
    QTest::addColumn<bool>("imprime");
    QTest::addColumn<double>("idioma");
    QTest::newRow("linha 10 imprime, idioma do layout") << 10 << leituraCaixa("1001", "1000001", "06", "8000") << true << 14.0;
    QTest::newRow("idioma do item") << 10 << leituraCaixa("1006", "1000005", "06", "1000") << true << 1.0;
    QTest::newRow("linha 20 nao imprime") << 20 << leituraCaixa("2001", "2000001", "10", "30000") << false << 0.0;
}

// A rejected box asks for its error label between Sincronizar and Aguardando, and only where the
// line prints such labels. The expected list is built from the row just logged, because the id is
// not known beforehand.
void tst_CicloProducao::caixaRejeitada_linhaComEtiquetaDeErro_imprimeComIdDoLog()
{
    QFETCH(int, linha);
    QFETCH(QString, leitura);
    QFETCH(bool, imprime);
    QFETCH(double, idioma);
    CicloTeste t(linha);
    QVERIFY(t.caixa(leitura).startsWith(QLatin1String("ERROR_")));
    // The last argument of ImpressaoErro, named numeroCaixa in the interface, carries the id of
    // the log row for a rejected box, which has no lote_entrada row to take a number from.
    const QString id = t.ultimoLog().value("id_producao_automatica").toString();
    QStringList esperado{"Sincronizar"};
    // QString::arg writes the double 14.0 as "14", here and in the recording AmbienteTeste alike,
    // so the texts match, for example "ImpressaoErro(1,14,57)" for a log row with id 57.
    if (imprime)
        esperado << QStringLiteral("ImpressaoErro(1,%1,%2)").arg(idioma).arg(id);
    esperado << "Aguardando" << "ExecutaBotaoAtualizar";
    QCOMPARE(t.ambiente.chamadas(), esperado);
}

void tst_CicloProducao::layoutEtiquetaErro_daLinhaDaPreEtiquetaOuDaEstacao()
{
    // Two different layouts, 711 for the station's line and 722 for the other, so the number
    // returned tells which line it was taken from.
    CicloTeste t(10, {"UPDATE kalda_pcp.linha_producao SET id_layout_pre_etq_erro = 711 WHERE id_linha_producao = 10",
                      "UPDATE kalda_pcp.linha_producao SET id_layout_pre_etq_erro = 722 WHERE id_linha_producao = 20"});
    // LayoutEtiquetaErro is asked in the cycle's own thread, where its database connection lives.
    // The captured variable may be written there because executar does not return before the task
    // is over. What the task does not clear stays as the last box left it.
    auto layout = [&] {
        QVariant v;
        t.thread->executar([&](CicloProducao &c) { v = c.LayoutEtiquetaErro(); });
        return v.toInt();
    };
    QCOMPARE(layout(), 711); // no box yet: the station's line
    t.caixa(leituraCaixa("2001", "2000001", "10", "30000"));
    QCOMPARE(layout(), 722); // the pre-label's line
    QCOMPARE(codigoMensagem(t.caixa(leituraCaixa("1001", "1000007", "06", "15230"))), QStringLiteral("ERROR_0014"));
    QCOMPARE(layout(), 711); // a line that failed the check has no row to take it from
}

// An empty reading with no error means there was no box: no row and no call at all, not even
// Sincronizar. The same empty reading with an error leaves a row and asks for a label.
void tst_CicloProducao::leituraVazia_soGravaQuandoALeituraTrouxeErro()
{
    CicloTeste t(10);
    t.caixa(QString());
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica"), 0);
    QVERIFY(t.ambiente.chamadas().isEmpty());

    const QString erro = MensagemErro("ERROR_9996");
    // The row holds the given message and the station's line, with everything a reading would have
    // supplied left NULL. Sincronizar is absent from the calls, and the label's language is 0
    // because there is no item or layout to take one from.
    QCOMPARE(t.caixa(QString(), erro), erro);
    const QSqlRecord log = t.ultimoLog();
    QCOMPARE(log.value("id_linha_producao").toInt(), 10);
    QVERIFY(log.value("id_pre_etiqueta").isNull());
    QVERIFY(log.value("string_plc").isNull());
    QVERIFY(log.value("data_producao").isNull());
    QVERIFY(log.value("id_tabela_pcp").isNull());
    QCOMPARE(t.ambiente.chamadas(),
             (QStringList{QStringLiteral("ImpressaoErro(1,0,%1)").arg(log.value("id_producao_automatica").toString()),
                          "Aguardando", "ExecutaBotaoAtualizar"}));
}

void tst_CicloProducao::leituraComErroDoLeitor_gravaOErroSemSerial()
{
    CicloTeste t(20);
    // Twenty-nine zeros and a "g". The serial positions hold zeros, yet the pre-label is logged as
    // NULL, because the cycle does not take a serial from a reading that came with an error. A
    // zero serial in a reading without one is logged as 0.
    const QString leitura = QString(29, QLatin1Char('0')) + QLatin1Char('g');
    const QString erro = MensagemErro("ERROR_0019") + QStringLiteral(": lixo do leitor");
    QCOMPARE(t.caixa(leitura, erro), erro);
    const QSqlRecord log = t.ultimoLog();
    QVERIFY(log.value("id_pre_etiqueta").isNull());
    QCOMPARE(log.value("string_plc").toString(), leitura);
    QCOMPARE(t.ambiente.chamadas(), (QStringList{"Sincronizar", "Aguardando", "ExecutaBotaoAtualizar"}));
}

// A damaged reading (a letter where digits belong) is the box's reject with the field written
// out, not a failure that stops the station.
void tst_CicloProducao::leituraIlegivel_rejeitaACaixaComOCampoEscrito_data()
{
    QTest::addColumn<QString>("leitura");
    // A null variant means the log's pre-label must be NULL. The fields are examined in the order
    // code, serial, pieces: a bad code or serial leaves no pre-label, while bad pieces are found
    // after serial 1000001 was already read.
    QTest::addColumn<QVariant>("serial");
    QTest::addColumn<QString>("mensagem");
    QTest::newRow("codigo com letra") << leituraCaixa("10A1", "1000001", "06", "15230") << QVariant()
                                      << MensagemLeituraIlegivel("ERROR_0001", "código de produto", "0000010A1");
    QTest::newRow("serial com letra") << leituraCaixa("1001", "10000X1", "06", "15230") << QVariant()
                                      << MensagemLeituraIlegivel("ERROR_0001", "número da pré-etiqueta", "00010000X1");
    QTest::newRow("pecas com letra") << leituraCaixa("1001", "1000001", "0x", "15230") << QVariant(1000001.0)
                                     << MensagemLeituraIlegivel("ERROR_0010", "quantidade de peças", "0x");
    // The two blanks are quoted in the message untrimmed, exactly as they stood in the reading.
    QTest::newRow("pecas em branco na balanca") << leituraCaixa("1001", "1000001", "  ", "15230") << QVariant(1000001.0)
                                                << MensagemLeituraIlegivel("ERROR_0010", "quantidade de peças", "  ");
}

void tst_CicloProducao::leituraIlegivel_rejeitaACaixaComOCampoEscrito()
{
    QFETCH(QString, leitura);
    QFETCH(QVariant, serial);
    QFETCH(QString, mensagem);
    CicloTeste t(10);
    // Takes effect without a restart, because the worker holds a reference to this object and
    // esteira() returns the field. It must come after the fixture is built, since iniciar fills
    // the field from the line's row.
    t.ambiente.fornecedor = QStringLiteral("Balança Serial"); // blanks are not "00": they reach the count
    QCOMPARE(t.caixa(leitura), mensagem);
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica"), 1);
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), 0);
    const QSqlRecord log = t.ultimoLog();
    QCOMPARE(log.value("id_linha_producao").toInt(), 10);
    QCOMPARE(log.value("string_plc").toString(), leitura);
    QCOMPARE(log.value("mensagem_erro").toString(), mensagem);
    QVERIFY(log.value("id_lote_entrada").isNull());
    // Compares the two null states, so a serial logged where none is expected fails just as a
    // missing one does.
    QCOMPARE(log.value("id_pre_etiqueta").isNull(), serial.isNull());
    if (!serial.isNull())
        QCOMPARE(log.value("id_pre_etiqueta").toDouble(), serial.toDouble());
    // the box ended as any reject: the station waits for the next one
    QVERIFY(t.ambiente.chamadas().startsWith("Sincronizar"));
    QVERIFY(t.ambiente.chamadas().contains("Aguardando"));

    // A failure outside any box (vERRO and the failure both empty) leaves an empty message.
    t.thread->executar([](CicloProducao &c) {
        // Clearing comes first, because GravarLinhaExcecao writes whatever the last box left:
        // without it the row would repeat that box's error instead of an empty message.
        c.LimparVariaveisCaixa();
        c.GravarLinhaExcecao();
    });
    QVERIFY(t.ultimoLog().value("mensagem_erro").isNull());
}

void tst_CicloProducao::leituraComNul_naoSomeViraLinhaDeErro_data()
{
    // The server's texts cannot hold a NUL: the box is still logged.
    QTest::addColumn<QString>("leitura");
    QTest::addColumn<QString>("codigo");
    // Whether the reading must end in an exception. Both rows say false: the cycle has to log the
    // box itself and carry on.
    QTest::addColumn<bool>("encerra");
    // The NUL is joined as a QChar because a QString counts its length and keeps it, while a C
    // string literal would end there. The weight reads 152, NUL, 30 and falls under the weight's
    // error code.
    QTest::newRow("no peso") << leituraCaixa("1001", "1000001", "06", QStringLiteral("152") + QChar(0) + "30") << "ERROR_0002" << false;
    QTest::newRow("no codigo") << leituraCaixa(QStringLiteral("10") + QChar(0) + "1", "1000001", "06", "15230") << "ERROR_0001" << false;
}

// Accepts both ways a box can end, then checks which one it was. Either way exactly one log row
// must exist, so a damaged reading cannot vanish.
void tst_CicloProducao::leituraComNul_naoSomeViraLinhaDeErro()
{
    QFETCH(QString, leitura);
    QFETCH(QString, codigo);
    QFETCH(bool, encerra);
    CicloTeste t(10);
    bool levantou = false;
    try {
        t.caixa(leitura);
    } catch (const std::exception &) {
        levantou = true;
        // Does what the worker does after a failure: executar has raised the task's exception in
        // this thread, and the row is then written by a second task in the cycle's thread.
        t.thread->executar([](CicloProducao &c) { c.GravarLinhaExcecao(); });
    }
    QCOMPARE(levantou, encerra);
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica"), 1);
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), 0);
    const QSqlRecord log = t.ultimoLog();
    QVERIFY2(log.value("mensagem_erro").toString().startsWith(codigo), qPrintable(log.value("mensagem_erro").toString()));
    // The character is written out, as every control character of a device text.
    QCOMPARE(log.value("string_plc").toString(), TextoParaColuna(leitura, 400));
    QVERIFY(!log.value("string_plc").toString().contains(QChar(0)));
}

// The error row of a rejected box and the row the worker writes for it after a failure name
// the same pre-label: the serial as read (zeros included), none when it is no number or was
// not read, and never one that does not exist.
void tst_CicloProducao::linhasDaCaixa_mesmaPreEtiquetaNoErroENaFalha_data()
{
    QTest::addColumn<QString>("leitura");
    QTest::addColumn<QString>("codigo");
    QTest::addColumn<QVariant>("serial");
    // Ten zeros are a readable number, so the pre-label is logged as 0 and not as NULL, although
    // the box is rejected.
    QTest::newRow("serial zerado") << leituraCaixa("1001", "0", "06", "15230") << "ERROR_0001" << QVariant(0.0);
    // The serial is well formed but no such pre-label exists, so naming it in the row would point
    // at nothing; NULL is logged.
    QTest::newRow("pre-etiqueta inexistente") << leituraCaixa("1001", "1099999", "06", "15230") << "ERROR_0004" << QVariant();
    QTest::newRow("serial com letra") << leituraCaixa("1001", "10000X1", "06", "15230") << "ERROR_0001" << QVariant();
    // The product code is all zeros and is rejected first. The serial behind it is good but was
    // never read, so neither row may name it.
    QTest::newRow("serial nao lido") << leituraCaixa("0", "1000001", "06", "15230") << "ERROR_0001" << QVariant();
    QTest::newRow("peso zerado") << leituraCaixa("1001", "1000001", "06", "0") << "ERROR_0002" << QVariant(1000001.0);
}

void tst_CicloProducao::linhasDaCaixa_mesmaPreEtiquetaNoErroENaFalha()
{
    QFETCH(QString, leitura);
    QFETCH(QString, codigo);
    QFETCH(QVariant, serial);
    CicloTeste t(10);
    QCOMPARE(t.caixa(leitura).left(10), codigo);
    // No LimparVariaveisCaixa in between: the failure row is written from the state the rejected
    // box left, which is what makes the two rows comparable.
    t.thread->executar([](CicloProducao &c) { c.GravarLinhaExcecao(); });
    QSqlQuery q(t.db.host());
    QVERIFY(q.exec("SELECT id_pre_etiqueta, mensagem_erro FROM kalda_pcp.producao_automatica "
                   "ORDER BY id_producao_automatica"));
    // Rows come in id order, so the first is the cycle's own reject and the second the failure
    // row. The word is passed to QVERIFY2 only to say which of them broke a check.
    for (const char *linha : {"erro", "falha"}) {
        QVERIFY2(q.next(), linha);
        QVERIFY2(q.value(1).toString().startsWith(codigo), linha);
        QVERIFY2(q.value(0).isNull() == serial.isNull(), linha);
        if (!serial.isNull())
            QCOMPARE(q.value(0).toDouble(), serial.toDouble());
    }
    // Exactly two rows: neither path may write a second one for the same box.
    QVERIFY(!q.next());
}

// A box the journal kept without its row becomes its row on the next run, naming its
// pre-label as the cycle's own rows name it.
void tst_CicloProducao::diarioRecuperado_mesmaPreEtiquetaQueACaixa_data()
{
    QTest::addColumn<QString>("leitura");
    QTest::addColumn<QVariant>("serial");
    QTest::newRow("serial") << leituraCaixa("1001", "1000001", "06", "15230") << QVariant(1000001.0);
    QTest::newRow("serial zerado") << leituraCaixa("1001", "0", "06", "15230") << QVariant(0.0);
    QTest::newRow("serial com letra") << leituraCaixa("1001", "10000X1", "06", "15230") << QVariant();
    // Only the nine digits of the product code, cut off before the serial begins.
    QTest::newRow("leitura sem serial") << QStringLiteral("000001001") << QVariant();
}

void tst_CicloProducao::diarioRecuperado_mesmaPreEtiquetaQueACaixa()
{
    QFETCH(QString, leitura);
    QFETCH(QVariant, serial);
    CicloTeste t(10);
    {
        DiarioCaixas diario(DiarioCaixas::Arquivo(10, QStringLiteral("ESTACAO01")));
        diario.registrar(leitura, QString());
    }
    // Ends the first worker and starts another, as a restart of the station would. The new
    // ThreadCiclo returns only after its cycle has been created and has run an empty task, so the
    // recovered row can be counted at once, with no box sent.
    t.iniciar();
    QCOMPARE(t.db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica"), 1);
    const QSqlRecord log = t.ultimoLog();
    QVERIFY2(log.value("mensagem_erro").toString().startsWith(QLatin1String("ERROR_9999")),
             qPrintable(log.value("mensagem_erro").toString()));
    QCOMPARE(log.value("string_plc").toString(), leitura);
    QCOMPARE(log.value("id_pre_etiqueta").isNull(), serial.isNull());
    if (!serial.isNull())
        QCOMPARE(log.value("id_pre_etiqueta").toDouble(), serial.toDouble());
}

// Day start 05:00 at 02:00 is "yesterday": the orders scheduled for yesterday are candidates
// and the box is produced on yesterday's date. After the day start only the default order is.
void tst_CicloProducao::inicioDoDia_antesDaHora_produzParaOntem_data()
{
    QTest::addColumn<bool>("antes");
    QTest::newRow("antes do inicio") << true;
    QTest::newRow("depois do inicio") << false;
}

void tst_CicloProducao::inicioDoDia_antesDaHora_produzParaOntem()
{
    QFETCH(bool, antes);
    // The day starts a minute from now (the clock's time sorts before it), or at midnight.
    CicloTeste t(10, {antes ? "UPDATE kalda_pcp.parametros SET hora_inicio_dia = LOCALTIMESTAMP(0) + interval '1 minute'"
                            : "UPDATE kalda_pcp.parametros SET hora_inicio_dia = TIMESTAMP '2000-01-01 00:00:00'",
                      "UPDATE kalda_pcp.tabela_pcp SET data_programacao = CURRENT_DATE - 1 WHERE id_tabela_pcp = 1001"});
    // From 23:59 on, a start one minute ahead would wrap to 00:00 and sort before the current
    // time, turning the case around; 23:58 is skipped too, to leave room for the run. Zero-padded
    // HH24:MI texts compare in time order.
    if (antes && t.db.valor("SELECT to_char(LOCALTIMESTAMP(0), 'HH24:MI')").toString() >= QLatin1String("23:58"))
        QSKIP("no minute left before midnight to start the day in");
    const QDate hoje = t.db.valor("SELECT CURRENT_DATE").toDate();
    // Before the day start the production day is the calendar day minus one. With a box read on
    // the 10th, the expected date is the 9th and the validity counts 45 days from the 9th.
    const QDate dia = antes ? hoje.addDays(-1) : hoje;
    QCOMPARE(t.caixa(leituraCaixa("1001", "1000001", "06", "15230")), OK);
    // Order 1001 is scheduled for yesterday. Before the day start it joins the default order 1000,
    // giving two candidates; afterwards its day is over and only the default remains.
    QCOMPARE(t.candidatas(), antes ? 2 : 1);
    const QSqlRecord c = t.ultimaCaixa();
    QCOMPARE(c.value("id_tabela_pcp").toInt(), antes ? 1001 : 1000);
    QCOMPARE(c.value("data_producao").toDate(), dia);
    QCOMPARE(c.value("data_validade").toDate(), dia.addDays(45));
    QCOMPARE(t.ultimoLog().value("data_producao").toDate(), dia);
}

void tst_CicloProducao::ordens_padraoEProgramadaJuntas_prioridadeDecide()
{
    CicloTeste t(10);
    QCOMPARE(t.caixa(leituraCaixa("1001", "1000001", "06", "15230")), OK);
    // Both orders are candidates, in the default-first order of the lookup.
    QCOMPARE(t.candidatas(), 2);
    // The filter is appended to a query that already has a WHERE, so it has to begin with AND.
    // Together with the count above it shows that the two candidates are these orders and no
    // others.
    QCOMPARE(t.candidatas("AND numero IN (1000, 1001)"), 2);
    QCOMPARE(t.ultimaCaixa().value("id_tabela_pcp").toInt(), 1001);
    QCOMPARE(t.ciclo()->generica, 1.0); // the first row (default order) has no scheduled day

    // With the default order ahead by priority, the box goes there.
    t.db.exec("UPDATE kalda_pcp.tabela_pcp SET prioridade = 0 WHERE id_tabela_pcp = 1000");
    // A fresh pre-label of the same product is needed for each box here, since 1000001 is already
    // used.
    QCOMPARE(t.caixa(leituraCaixa("1001", "1000018", "06", "15230")), OK);
    QCOMPARE(t.ultimaCaixa().value("id_tabela_pcp").toInt(), 1000);
    QCOMPARE(t.ultimaCaixa().value("id_item_tabela_pcp").toInt(), 10001);

    // Only a scheduled order for the product: generica 0.
    QCOMPARE(t.caixa(leituraCaixa("1002", "1000002", "04", "21000")), OK);
    QCOMPARE(t.ciclo()->generica, 0.0);
    // The count falls from two to one, which also proves that each box replaces the candidates
    // left by the one before it.
    QCOMPARE(t.candidatas(), 1);

    // An order the shift does not see is never chosen.
    t.db.exec("INSERT INTO kalda_pcp.op_turno_oculta VALUES (1000, 10)");
    // Order 1000 still has priority 0 from the step above and would win; hidden from the shift, it
    // gives way to 1001.
    QCOMPARE(t.caixa(leituraCaixa("1001", "1000020", "06", "15230")), OK);
    QCOMPARE(t.ultimaCaixa().value("id_tabela_pcp").toInt(), 1001);
}

void tst_CicloProducao::ordens_linhaTipoI_usaListaPorPrioridade()
{
    // Today's order moves to tomorrow: the default/scheduled lookup sees only the default order,
    // the prioritised list sees both.
    const QStringList amanha{"UPDATE kalda_pcp.tabela_pcp SET data_programacao = CURRENT_DATE + 1, origem = 'I' WHERE id_tabela_pcp = 1001",
                             "UPDATE kalda_pcp.tabela_pcp SET origem = 'I' WHERE id_tabela_pcp = 1000"};
    {
        // On a line of type "I" an order scheduled for tomorrow is a candidate too, and it wins by
        // priority over the default one. The box takes over the origin "I", where the good box of
        // the plain line has "P".
        CicloTeste t(10, amanha + QStringList{"UPDATE kalda_pcp.linha_producao SET tipo_processo = 'I' WHERE id_linha_producao = 10"});
        QCOMPARE(t.caixa(leituraCaixa("1001", "1000001", "06", "15230")), OK);
        QCOMPARE(t.candidatas(), 2);
        QCOMPARE(t.ultimaCaixa().value("id_tabela_pcp").toInt(), 1001);
        QCOMPARE(t.ultimaCaixa().value("origem").toString(), QStringLiteral("I"));
    }
    {
        // The same schedule on a line of type "E". The statements run in order, so this last
        // update replaces the origin set by the shared list. Tomorrow's order is not seen and the
        // box goes to the default one.
        CicloTeste t(10, amanha + QStringList{"UPDATE kalda_pcp.linha_producao SET tipo_processo = 'E' WHERE id_linha_producao = 10",
                                              "UPDATE kalda_pcp.tabela_pcp SET origem = 'E'"});
        QCOMPARE(t.caixa(leituraCaixa("1001", "1000001", "06", "15230")), OK);
        QCOMPARE(t.candidatas(), 1);
        QCOMPARE(t.ultimaCaixa().value("id_tabela_pcp").toInt(), 1000);
    }
}

void tst_CicloProducao::ordens_controleDeProducao_soOrdemIniciada()
{
    CicloTeste t(10, {"UPDATE kalda_pcp.parametros SET utiliza_controle_producao = 1"});
    // No order has been started, so none qualifies. The reject does not use up the pre-label: the
    // same reading is accepted below once an order is running.
    QCOMPARE(codigoMensagem(t.caixa(leituraCaixa("1002", "1000002", "04", "21000"))), QStringLiteral("ERROR_0006"));
    // Started on the floor and running ("A"): a scheduled order qualifies.
    t.db.exec("INSERT INTO kalda_pcp.historico_horas_tabela_pcp (id_tabela_pcp, situacao) VALUES (1001, 'A')");
    QCOMPARE(t.caixa(leituraCaixa("1002", "1000002", "04", "21000")), OK);
    // The default order needs state "S".
    t.db.exec("UPDATE kalda_pcp.tabela_pcp SET prioridade = 0 WHERE id_tabela_pcp = 1000");
    // Priority 0 puts order 1000 ahead, so if state "A" were enough for a default order the box
    // would go there. It goes to 1001, which proves that it is not.
    t.db.exec("INSERT INTO kalda_pcp.historico_horas_tabela_pcp (id_tabela_pcp, situacao) VALUES (1000, 'A')");
    QCOMPARE(t.caixa(leituraCaixa("1001", "1000001", "06", "15230")), OK);
    QCOMPARE(t.ultimaCaixa().value("id_tabela_pcp").toInt(), 1001);
    t.db.exec("INSERT INTO kalda_pcp.historico_horas_tabela_pcp (id_tabela_pcp, data_inicio, situacao) "
              "VALUES (1000, LOCALTIMESTAMP(0) + interval '1 minute', 'S')");
    // The "A" row of order 1000 is still in the table; the newer "S" row beside it makes the order
    // qualify, and its priority then decides.
    QCOMPARE(t.caixa(leituraCaixa("1001", "1000018", "06", "15230")), OK);
    QCOMPARE(t.ultimaCaixa().value("id_tabela_pcp").toInt(), 1000);
}

// Scale/reader lines close a finished item after each box; PLC lines leave it open.
void tst_CicloProducao::item_conclusaoPorUnidadesEPeso_data()
{
    QTest::addColumn<int>("linha");
    QTest::addColumn<Preparo>("preparo");
    QTest::addColumn<QStringList>("leituras");
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("fechaNa");   // box that closes the item; 0 = never

    // Three boxes of one product, each with its own pre-label, because a used one would be
    // rejected before the item is looked at.
    const QStringList coracao{leituraCaixa("2002", "2000002", "01", "6300"), leituraCaixa("2002", "2000003", "01", "6150"),
                              leituraCaixa("2002", "2000004", "01", "6420")};
    QTest::newRow("unidades: 3 caixas") << 20 << Preparo{} << coracao << 10022 << 3;
    QTest::newRow("unidades na linha do CLP: fica aberto")
        << 20 << Preparo{"UPDATE kalda_pcp.linha_producao SET fornecedor_esteira_automat = 'Velor' WHERE id_linha_producao = 20"}
        << coracao << 10022 << 0;
    // Net weight is what counts: two boxes already weigh 10300 + 10800 = 21100 g gross, above 20
    // kg, yet the item closes only on the third.
    QTest::newRow("peso: 20 kg")
        << 20 << Preparo{} << QStringList{leituraCaixa("2003", "2000006", "02", "10300"), leituraCaixa("2003", "2000007", "02", "10800"),
                                          leituraCaixa("2003", "2000008", "02", "10800")}
        << 10023 << 3;
    // The same two boxes against a target of 19.5 kg, which their net weight just meets. Reaching
    // the target closes the item; it need not be exceeded.
    QTest::newRow("peso exato: 20 kg fecha")
        << 20 << Preparo{"UPDATE kalda_pcp.item_tabela_pcp SET quantidade_produzir = 19.5 WHERE id_item_tabela_pcp = 10023"}
        << QStringList{leituraCaixa("2003", "2000006", "02", "10300"), leituraCaixa("2003", "2000007", "02", "10800")} << 10023 << 2;
    // With no quantity to produce there is nothing left to reach, so the first box closes the
    // item.
    QTest::newRow("sem quantidade: fecha na primeira")
        << 20 << Preparo{"UPDATE kalda_pcp.item_tabela_pcp SET quantidade_produzir = NULL WHERE id_item_tabela_pcp = 10023"}
        << QStringList{leituraCaixa("2003", "2000006", "02", "10300")} << 10023 << 1;
}

void tst_CicloProducao::item_conclusaoPorUnidadesEPeso()
{
    QFETCH(int, linha);
    QFETCH(Preparo, preparo);
    QFETCH(QStringList, leituras);
    QFETCH(int, item);
    QFETCH(int, fechaNa);
    CicloTeste t(linha, preparo);
    const QString situacao = QStringLiteral("SELECT situacao FROM kalda_pcp.item_tabela_pcp WHERE id_item_tabela_pcp = %1").arg(item);
    for (int i = 0; i < leituras.size(); ++i) {
        QCOMPARE(t.caixa(leituras[i]), OK);
        // With fechaNa 3, boxes one and two must leave the item at "A" and the third at "C"; with
        // 0 it stays "A" throughout. Checking after each box catches an item closed too early as
        // well as too late.
        const bool fechado = fechaNa > 0 && i + 1 >= fechaNa;
        QCOMPARE(t.db.valor(situacao).toString(), fechado ? QStringLiteral("C") : QStringLiteral("A"));
    }
    if (fechaNa > 0) {
        // A later box of the product finds no open item of it.
        const QString proxima = leituras.first().left(9) + QStringLiteral("0002000009") + leituras.first().mid(19);
        t.db.exec("INSERT INTO kalda_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao) VALUES (2000009, 20)");
        QCOMPARE(codigoMensagem(t.caixa(proxima)), QStringLiteral("ERROR_0006"));
    }
}

// The cycle object lives on from box to box, so what an item sets must be cleared for the next.
// The first box's item has lot 5 with operation "RP"; the second product's item has none, and both
// values must be null again.
void tst_CicloProducao::loteDoItem_naoPassaParaACaixaSeguinte()
{
    CicloTeste t(10, {"INSERT INTO kalda_pcp.parametro_lote (id_parametro_lote, descricao, numero_lote, operacao) VALUES (5, 'Reprocesso', 'L77', 'RP')",
                      "UPDATE kalda_pcp.item_tabela_pcp SET id_parametro_lote = 5 WHERE id_item_tabela_pcp = 10011"});
    QCOMPARE(t.caixa(leituraCaixa("1001", "1000001", "06", "15230")), OK);
    QCOMPARE(t.ultimaCaixa().value("id_parametro_lote").toInt(), 5);
    QCOMPARE(t.ciclo()->operacao_lote.toString(), QStringLiteral("RP"));
    QCOMPARE(t.caixa(leituraCaixa("1002", "1000002", "04", "21000")), OK);
    QVERIFY(t.ultimaCaixa().value("id_parametro_lote").isNull());
    QVERIFY(t.ciclo()->operacao_lote.isNull());
}

void tst_CicloProducao::almoxarifado_processoLinhaOuMaterialDaPropriaCaixa()
{
    // With no warehouse on the line and no process selected, the choice falls to the material.
    // Product 1002 gets a material with warehouse 26, different from the 20 of product 1001, so a
    // value kept from the previous box would show.
    CicloTeste t(
        10, {"UPDATE kalda_pcp.linha_producao SET codigo_almoxarifado_producao = NULL WHERE "
             "id_linha_producao = 10",
             // the new material keeps the product's label layout, so its boxes get their label
             "INSERT INTO kalda_mat.material (codigo_material, codigo_almoxarifado, id_layout_exp) "
             "SELECT 7003, 26, m.id_layout_exp FROM kalda_ven.produto p JOIN kalda_mat.material m "
             "ON m.codigo_material = p.codigo_material WHERE p.codigo_produto = '1002'",
             "UPDATE kalda_ven.produto SET codigo_material = 7003 WHERE codigo_produto = '1002'"});
    QCOMPARE(t.caixa(leituraCaixa("1001", "1000001", "06", "15230")), OK);
    QCOMPARE(t.ultimaCaixa().value("codigo_almoxarifado").toInt(), 20);
    QCOMPARE(t.caixa(leituraCaixa("1002", "1000002", "04", "21000")), OK);
    QCOMPARE(t.ultimaCaixa().value("codigo_almoxarifado").toInt(), 26);

    // The selected process's warehouse comes first, then the line's.
    t.db.exec("UPDATE kalda_pcp.linha_producao SET codigo_almoxarifado_producao = 22 WHERE id_linha_producao = 10");
    // Only the table was changed, with no new snapshot, so this result shows that the cycle reads
    // the line's warehouse from the database for the box.
    QCOMPARE(t.caixa(leituraCaixa("1001", "1000018", "06", "15230")), OK);
    QCOMPARE(t.ultimaCaixa().value("codigo_almoxarifado").toInt(), 22);
    // The process, by contrast, comes from the station snapshot, so it is set there directly, as a
    // one-row record with just the two columns given. Its warehouse 30 wins over the line's 22.
    t.ambiente.ctx.processo = t.registro("SELECT 30::numeric codigo_almoxarifado, 0::numeric id_processo");
    QCOMPARE(t.caixa(leituraCaixa("1001", "1000020", "06", "15230")), OK);
    QCOMPARE(t.ultimaCaixa().value("codigo_almoxarifado").toInt(), 30);
}

// Writes a row with no cycle and no box, as the worker does for a failure of its own. Only the
// line and the message are filled in; the other fields must reach the table as NULL, apart from
// those the write itself supplies.
void tst_CicloProducao::gravaProducaoAutomatica_linhaDeFalhaDoTrabalhador()
{
    BancoTeste db("erp_demo");
    db.anexar();
    RegistroProducaoAutomatica r;
    r.idLinhaProducao = 10;
    r.mensagemErro = MensagemErro("ERROR_9995");
    const double id = GravaProducaoAutomatica(r);
    QSqlQuery q(db.host());
    // The id travels as a double. Format 'f' with no decimals writes it in full, where the default
    // of six significant digits would turn a large id into exponent form.
    QVERIFY(q.exec(QStringLiteral("SELECT * FROM kalda_pcp.producao_automatica WHERE id_producao_automatica = %1").arg(id, 0, 'f', 0)));
    QVERIFY(q.next());
    QCOMPARE(q.value("id_linha_producao").toInt(), 10);
    QCOMPARE(q.value("mensagem_erro").toString(), MensagemErro("ERROR_9995"));
    for (const char *c : {"id_pre_etiqueta", "id_lote_entrada", "data_producao", "string_plc", "id_tabela_pcp"})
        QVERIFY2(q.value(c).isNull(), c);
    QVERIFY(!q.value("data_criacao").isNull());
    QCOMPARE(q.value("origem_automatica").toInt(), 1);
    // The id returned is the new row's own and grows by one with each write.
    QCOMPARE(GravaProducaoAutomatica(r), id + 1);
    // Identifiers of a long-lived plant travel whole.
    db.exec("SELECT setval('kalda_pcp.sq_producao_automatica', 123456789012)");
    // After setval the next id is 123456789013, too large for 32 bits but still exact in a double.
    // The count that follows looks for the id in the table, so a value cut short on the way there
    // would be noticed too.
    QCOMPARE(GravaProducaoAutomatica(r), 123456789013.0);
    QCOMPARE(db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE id_producao_automatica = 123456789013"), 1);
}

// Product 1003 has a standard weight of 10. An unknown product and a null code both give 0 and
// raise nothing, so callers must take 0 as no suggestion.
void tst_CicloProducao::sugerePesoPadrao()
{
    BancoTeste db("erp_demo");
    db.anexar();
    QCOMPARE(SugerePesoPadrao(QStringLiteral("1003")), 10.0);
    QCOMPARE(SugerePesoPadrao(QStringLiteral("9999")), 0.0);
    QCOMPARE(SugerePesoPadrao(QVariant()), 0.0);
}

// Supplies the application object and its event loop, which executar needs to keep this thread's
// events running while a task is under way. The moc include below is required because the Q_OBJECT
// class is defined in this source and not in a header.
QTEST_MAIN(tst_CicloProducao)
#include "tst_CicloProducao.moc"
