// The label validation through the real generator and database: one row per case, each
// showing what the operator read, that a refused box left no rows and no print, and that an
// accepted box was written and labelled.

#include "PlantaTeste.h"

#include "U_KALDA.h"
#include "U_MensagemPadrao.h"

#include <QDeadlineTimer>
#include <QLocale>
#include <QRegularExpression>
#include <QTest>

namespace {

using Preparo = void (*)(BancoTeste &, TEtiqueta &);

// Order 3001 with item 4001 (product 1050, open, 100 kg plus 10 %), lot 42, a description in
// language 1, a stock horizon of 2 days, and a yield parameter for the product's group.
void montarValidacao(BancoTeste &db)
{
    // The yield parameter is reached through a chain of rows: product 100 is in group 5, group 5
    // in family 1, and family 1 lists material 600, which is the material of product 200. Product
    // 100 is updated, not inserted, so it must exist before this runs.
    const QStringList sql{
        QStringLiteral("INSERT INTO kalda_ven.grupo_produto (id_grupo_produto, descricao) VALUES "
                       "(5, 'Traseiro')"),
        QStringLiteral(
            "INSERT INTO kalda_pcp.familia (id_familia, descricao) VALUES (1, 'Bovinos')"),
        QStringLiteral("INSERT INTO kalda_pcp.grupo (id_grupo, id_familia) VALUES (5, 1)"),
        QStringLiteral("INSERT INTO kalda_mat.material (codigo_material, codigo_almoxarifado) "
                       "VALUES (600, 20)"),
        QStringLiteral("INSERT INTO kalda_ven.produto (sequencial_produto, codigo_produto, "
                       "descricao, codigo_material)\n"
                       "VALUES (200, '9000', 'Traseiro com osso', 600)"),
        QStringLiteral("INSERT INTO kalda_pcp.familia_materia_prima (id_familia, codigo_material) "
                       "VALUES (1, 600)"),
        QStringLiteral(
            "UPDATE kalda_ven.produto SET id_grupo_produto = 5, codigo_almoxarifado = 20\n"
            " WHERE sequencial_produto = 100"),
        QStringLiteral("INSERT INTO kalda_mat.almoxarifado (codigo_almoxarifado, codigo_empresa) "
                       "VALUES (20, 1)"),
        QStringLiteral("INSERT INTO kalda_mat.parametro_materiais (codigo_empresa, "
                       "dias_futuros_estoque) VALUES (1, 2)"),
        QStringLiteral("INSERT INTO kalda_ven.produto_pcp (sequencial_produto, id_idioma, "
                       "descricao) VALUES (100, 1, 'Picanha')"),
        QStringLiteral("INSERT INTO kalda_pcp.parametro_lote (id_parametro_lote, numero_lote) "
                       "VALUES (1, '42')"),
        QStringLiteral("INSERT INTO kalda_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, "
                       "id_linha_producao, situacao)\n"
                       "VALUES (3001, 1, 10, 'I')"),
        QStringLiteral("INSERT INTO kalda_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, "
                       "sequencial_produto,\n"
                       "  situacao, quantidade_produzir, tolerancia)\n"
                       "VALUES (4001, 3001, 100, 'A', 100, 10)"),
    };
    for (const QString &s : sql)
        db.exec(s);
}

// Expected dates come from the database clock, not the test machine's, so both sides of a
// comparison use the same day. Precision 0 drops the fractions of a second.
QDateTime agoraServidor(BancoTeste &db)
{
    return db.valor(QStringLiteral("SELECT LOCALTIMESTAMP(0)")).toDateTime();
}

// A box that passes every check the job asks for.
TEtiqueta etiquetaValidada(PlantaTeste &p)
{
    // The table rows start from this label and change what they need. They count on p.etiqueta()
    // giving 3 pieces and a net weight above 12.3 and up to 12.345 kg, which fits the limits set
    // here: 1 to 10 pieces, 10 to 15 kg.
    TEtiqueta e = p.etiqueta();
    e.validaTesteira = true;
    e.geraLoteEntrada = true;
    e.geraProducaoAutomatica = true;
    e.validaTara = true;
    e.validaPeso = true;
    e.validaQtdMinima = true;
    e.qtdPcMinima = 1;
    e.validaQtdMaxima = true;
    e.qtdPcMaxima = 10;
    e.validaPesoMinimoMaximo = true;
    e.pesoMinimo = 10;
    e.pesoMaximo = 15;
    e.validaIdiomaProduto = true;
    e.idIdioma = 1;
    e.unidadeMedidaProduto = QStringLiteral("P");
    // Thirty days ahead of the server's clock, so the expiry check passes unless a row moves the
    // date.
    e.dataValidade = agoraServidor(p.db).addDays(30);
    return e;
}

// A reception of 50 kg (700, 01/03/2025) with its tracked item 701 in `unidade`, from which
// `produzido` kg were already boxed.
void recepcao(BancoTeste &db, TEtiqueta &e, const QString &unidade, double produzido)
{
    // The unit goes on product 200, the raw material, and not on product 100 that is being boxed.
    // The rows use it to show when the kg balance is checked.
    db.exec(QStringLiteral("UPDATE kalda_ven.produto SET codigo_unidade_medida = :u WHERE "
                           "sequencial_produto = 200"),
            {{QStringLiteral("u"), unidade}});
    db.exec(QStringLiteral("INSERT INTO kalda_ven.recepcao_produto (id_recepcao_produto, "
                           "codigo_empresa, data_recepcao)\n"
                           "VALUES (700, 1, '2025-03-01 08:15')"));
    db.exec(QStringLiteral(
        "INSERT INTO kalda_pcp.recepcao_item_rastreado (id_recepcao_item_rastreado,\n"
        "  id_recepcao_produto, sequencial_produto) VALUES (701, 700, 200)"));
    // The incoming side of the balance: 50 kg of product 200 carrying trace id 701.
    db.exec(QStringLiteral(
        "INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, sequencial_produto, peso,\n"
        "  id_rastreio_origem, id_item_recepcao_produto) VALUES (900001, 200, 50, 701, 1)"));
    // The outgoing side: product 100 boxed under order 3001 with the same trace id. With 45 kg
    // here 5 kg are left, too little for the box; with 30 kg there are 20 kg left and it fits.
    db.exec(QStringLiteral(
                "INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, sequencial_produto, peso,\n"
                "  id_rastreio_origem, id_tabela_pcp) VALUES (900002, 100, :p, 701, 3001)"),
            {{QStringLiteral("p"), produzido}});
    e.idRastreioOrigem = 701;
}

// Boxes already made for item 4001 of order 3001.
void produzido(BancoTeste &db, double peso)
{
    // One row stands for the whole earlier production. Its id differs from those used by recepcao,
    // so the two helpers do not clash on it. The weight is what the generic-order rows add the new
    // box to.
    db.exec(QStringLiteral(
                "INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, sequencial_produto, peso, "
                "quantidade,\n"
                "  id_tabela_pcp, id_item_tabela_pcp) VALUES (900003, 100, :p, 20, 3001, 4001)"),
            {{QStringLiteral("p"), peso}});
}

// "{hoje}" and "{hoje+N}" in an expected message: the server's date.
QString comDatas(QString texto, const QDate &hoje)
{
    // The digits after the plus sign are an optional group, so one pattern covers both forms of
    // the marker.
    static const QRegularExpression marca(QStringLiteral("\\{hoje(?:\\+(\\d+))?\\}"));
    QRegularExpressionMatch m;
    // Each pass replaces the first marker left, and the loop ends when none is found. For "{hoje}"
    // the captured group is empty and toInt() gives 0, so the date is unchanged; with today at
    // 10/01/2025, "{hoje+3}" becomes 13/01/2025.
    while ((m = marca.match(texto)).hasMatch())
        texto.replace(m.capturedStart(), m.capturedLength(),
                      hoje.addDays(m.captured(1).toInt()).toString(FORMATO_DATA_CURTA));
    return texto;
}

// Starts the job and keeps this thread's events moving until it finishes or the deadline passes.
// The returned job may therefore be unfinished, which is why caixa checks FprocessoTerminado()
// before it looks at any result.
TRefGeraEtiqueta executar(const TEtiqueta &e)
{
    const TRefGeraEtiqueta ref = TGeraEtiquetaTesteira::CriarEtq(e, false);
    QDeadlineTimer prazo(15000);
    // The generator's messages and screen steps need this thread's event loop meanwhile.
    while (!ref.FprocessoTerminado() && !prazo.hasExpired())
        QTest::qWait(5);
    // Reached both after a normal end and after the deadline, so the job gets one more chance to
    // finish before its results are read.
    ref.aguardarFim(15000);
    return ref;
}

} // namespace

// The data tables store a Preparo as a test column, which needs it known as a metatype. The macro
// has to stand at global scope, outside the unnamed namespace, and before the first addColumn or
// QFETCH that uses the type.
Q_DECLARE_METATYPE(Preparo)

class tst_ValidacaoEtiqueta : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase once before the others, and calls a slot ending in _data to fill
    // the table for the slot of the same name without that ending. Renaming one of a pair means
    // renaming the other.
    void initTestCase();
    void caixa_data();
    void caixa();
    void consultaComErro_recusaComOTextoDoErro_data();
    void consultaComErro_recusaComOTextoDoErro();
    void ordemGenerica_caixaQueConcluiPassaAProximaERecusada();
    void saldoIlegivel_encerraOTrabalhoSemGravar();
};

void tst_ValidacaoEtiqueta::initTestCase()
{
    // The expected texts write weights with a decimal comma: "10,000 Kg" is ten kilos with three
    // decimals. Fixing the default locale keeps default-locale formatting independent of the
    // machine's settings.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
}

void tst_ValidacaoEtiqueta::caixa_data()
{
    // Values are streamed into each row in the order of these columns and must match their types
    // exactly.
    QTest::addColumn<Preparo>("preparo");
    QTest::addColumn<QString>("mensagem"); // empty: accepted
    // Compared with p.fontes() when a refusal is expected; accepted rows carry 0 as a filler that
    // is not checked.
    QTest::addColumn<int>("fonte");
    // Checked for accepted and refused boxes alike, since an accepted box can close the item.
    QTest::addColumn<QString>("situacaoItem"); // of item 4001 after the job

    const QString aceita;
    const QString aberto = QStringLiteral("A");

    // The lambda is wrapped in Preparo(...) because streaming it bare would pass the lambda's own
    // type instead of the column's. It must not capture anything, or it would no longer convert to
    // a function pointer.
    QTest::newRow("válida") << Preparo([](BancoTeste &, TEtiqueta &) {}) << aceita << 0 << aberto;
    QTest::newRow("ordem e lote inexistentes: só a ordem")
        << Preparo([](BancoTeste &, TEtiqueta &e) {
               // Both the order and the lot are wrong, yet one message is expected: the order is
               // checked first and its failure ends the checks for this label.
               e.idTabelaPcp = 9999;
               e.numeroLote = 77;
           })
        << "Ordem de Produção não informada!\rÉ necessário Informar!" << 24 << aberto;
    QTest::newRow("lote inexistente")
        << Preparo([](BancoTeste &, TEtiqueta &e) { e.numeroLote = 77; }) << "Informe o Lote!" << 35
        << aberto;
    QTest::newRow("reprocessamento RE pula as verificações da ordem")
        << Preparo([](BancoTeste &, TEtiqueta &e) {
               // Five values that would each fail a check of a normal box: unknown order, unknown
               // lot, no pieces, 99 kg against a maximum of 15, and a language with no
               // description. Acceptance shows that none of those checks runs for "RE".
               e.operacaoProcessoTela = QStringLiteral("RE");
               e.idTabelaPcp = 9999;
               e.numeroLote = 77;
               e.qtdPC = 0;
               e.pesoLiquido = 99;
               e.idIdioma = 3;
           })
        << aceita << 0 << aberto;
    QTest::newRow("reprocessamento RE ainda verifica a validade")
        << Preparo([](BancoTeste &, TEtiqueta &e) {
               e.operacaoProcessoTela = QStringLiteral("RE");
               e.idTabelaPcp = 9999;
               // A fixed date in the past, so the expected message can spell it out without a date
               // marker.
               e.dataValidade = QDateTime(QDate(2025, 1, 10), QTime(0, 0));
           })
        << "Data de Validade(10/01/2025) inválida!!" << 20 << aberto;
    // The upper limit is inclusive: a maximum of 12.345 still accepts the box, while 12.3 in the
    // next row refuses it.
    QTest::newRow("peso igual ao máximo")
        << Preparo([](BancoTeste &, TEtiqueta &e) { e.pesoMaximo = 12.345; }) << aceita << 0
        << aberto;
    QTest::newRow("peso acima do máximo")
        << Preparo([](BancoTeste &, TEtiqueta &e) { e.pesoMaximo = 12.3; })
        << "Peso inválido!\rDeve estar entre 10,000 Kg e 12,300 Kg" << 23 << aberto;
    // Midnight today is already behind the server's clock, so a box that expires "today" at 00:00
    // is refused. Together with the next row this shows that the time of day counts, not just the
    // date.
    QTest::newRow("validade à meia-noite de hoje") << Preparo([](BancoTeste &db, TEtiqueta &e) {
        e.dataValidade = agoraServidor(db).date().startOfDay();
    }) << "Data de Validade({hoje}) inválida!!" << 20
                                                   << aberto;
    QTest::newRow("validade daqui a uma hora") << Preparo([](BancoTeste &db, TEtiqueta &e) {
        e.dataValidade = agoraServidor(db).addSecs(3600);
    }) << aceita << 0 << aberto;
    QTest::newRow("produção além do horizonte de estoque")
        << Preparo([](BancoTeste &db, TEtiqueta &e) {
               // The seeded horizon is 2 days, so production 3 days ahead is one day too far. The
               // expiry date moves along with it, to 30 days after production, so that the refusal
               // can come from the production date alone.
               e.validarDataValidade = true;
               e.dataProducao = agoraServidor(db).addDays(3);
               e.dataValidade = e.dataProducao.addDays(30);
           })
        << "Data de Produção({hoje+3}) inválida!!\rA maior data possível setada nos parâmetros de "
           "Materiais "
           "(parâmetro \"Dias Futuro Estoque\") é {hoje+2}.\rAltere o parâmetro ou modifique a "
           "data de produção "
           "na Ordem de Produção."
        << 20 << aberto;
    // The same production date as in the row above, 3 days ahead, but with the flag left off the
    // horizon is not applied.
    QTest::newRow("horizonte não verificado sem validarDataValidade")
        << Preparo(
               [](BancoTeste &db, TEtiqueta &e) { e.dataProducao = agoraServidor(db).addDays(3); })
        << aceita << 0 << aberto;
    QTest::newRow("ordem genérica: 109,5 kg + caixa de 1 kg conclui o item")
        << Preparo([](BancoTeste &db, TEtiqueta &e) {
               // The item allows 100 kg plus 10 %, that is 110 kg. 109.5 + 1 = 110.5 goes over, so
               // the box is accepted and the item is closed with it. The weight range is switched
               // off because 1 kg is below the minimum of 10.
               produzido(db, 109.5);
               e.OrdemProducaoGenerica = true;
               e.validaPesoMinimoMaximo = false;
               e.pesoLiquido = 1;
           })
        << aceita << 0 << "C";
    QTest::newRow("ordem genérica: 109 kg + 1 kg ainda cabe na tolerância")
        << Preparo([](BancoTeste &db, TEtiqueta &e) {
               // 109 + 1 = 110 lands exactly on the limit and the item stays open: closing takes a
               // total above the tolerance, not equal to it.
               produzido(db, 109);
               e.OrdemProducaoGenerica = true;
               e.validaPesoMinimoMaximo = false;
               e.pesoLiquido = 1;
           })
        << aceita << 0 << aberto;
    // Two failures at once fix the order of the checks: the missing pieces are reported before the
    // paused item.
    QTest::newRow("item em pausa e zero peças") << Preparo([](BancoTeste &db, TEtiqueta &e) {
        db.exec(QStringLiteral("UPDATE kalda_pcp.item_tabela_pcp SET situacao = 'P'"));
        e.qtdPC = 0;
    }) << "Informe a Quantidade de Peças!" << 35 << "P";
    QTest::newRow("item em pausa") << Preparo([](BancoTeste &db, TEtiqueta &) {
        db.exec(QStringLiteral("UPDATE kalda_pcp.item_tabela_pcp SET situacao = 'P'"));
    }) << "Item em Pausa!" << 35 << "P";
    QTest::newRow("item concluído") << Preparo([](BancoTeste &db, TEtiqueta &) {
        db.exec(QStringLiteral("UPDATE kalda_pcp.item_tabela_pcp SET situacao = 'C'"));
    }) << "Item já concluído!" << 35 << "C";
    // Any quantity entered by hand on the item blocks automatic production. The message shows the
    // product code 1050, not the key 100 used in the tables.
    QTest::newRow("produção manual lançada") << Preparo([](BancoTeste &db, TEtiqueta &) {
        db.exec(QStringLiteral("UPDATE kalda_pcp.item_tabela_pcp SET quantidade_produzida = 4"));
    })
                                             << "Operação não permitida! Já existe lançamento de "
                                                "produção manual para este produto 1050 e OP 3001 !"
                                             << 18 << aberto;
    // The box has 3 pieces, one more than this maximum.
    QTest::newRow("peças acima do máximo")
        << Preparo([](BancoTeste &, TEtiqueta &e) { e.qtdPcMaxima = 2; })
        << "Quantidade superior à quantidade máxima permitida para cada caixa! "
           "( Máximo: 2 )"
        << 20 << aberto;
    // The seed describes the product in language 1 alone, so language 2 has nothing to print.
    QTest::newRow("idioma sem descrição")
        << Preparo([](BancoTeste &, TEtiqueta &e) { e.idIdioma = 2; })
        << "Idioma não cadastrado para o produto selecionado!" << 20 << aberto;
    QTest::newRow("linha T sem código de fábrica")
        << Preparo([](BancoTeste &db, TEtiqueta &e) {
               // the box-number step reads the factory code from the line
               db.exec(QStringLiteral("UPDATE kalda_pcp.linha_producao SET codigo_fabrica = NULL"));
               e.origemProcessoLinha = QStringLiteral("T");
               e.imprimeCodigoFabricaCodBar = true;
               e.idTabelaPcp = 9999; // the order checks do not run on such lines
           })
        << "É necessário parametrizar o Código de Fábrica no Cadastro de Linhas de Produção! Linha "
           "código => 10"
        << 20 << aberto;
    // No raw material was received for the order in this setup, so the remaining quantity is 0 and
    // the 3 pieces exceed it.
    QTest::newRow("peças além da matéria-prima rastreada")
        << Preparo([](BancoTeste &, TEtiqueta &e) { e.validaPcPrdRastreabilidade = true; })
        << "Rastreabilidade Ativada para esta OP!\r\rQuantidade de Peças informada (3) ultrapassou "
           "a quantidade "
           "restante possível(0) em Relação a Matéria Prima que Entrou na Produção!"
        << 18 << aberto;
    QTest::newRow("rendimento: ordem não iniciada") << Preparo([](BancoTeste &db, TEtiqueta &e) {
        // The seed creates the order in state 'I'; any yield check on a "D" line has to see that
        // state before it goes on.
        db.exec(QStringLiteral("UPDATE kalda_pcp.tabela_pcp SET situacao = 'P'"));
        e.utilizaRendimento = true;
        e.origemProcessoLinha = QStringLiteral("D");
    }) << "Ordem de Produção não Iniciada pelo Controle de Produção!"
                                                    << 25 << aberto;
    QTest::newRow("rendimento: com parâmetro") << Preparo([](BancoTeste &, TEtiqueta &e) {
        e.utilizaRendimento = true;
        e.origemProcessoLinha = QStringLiteral("D");
        e.producao = 1;
    }) << aceita << 0 << aberto;
    QTest::newRow("rendimento: sem parâmetro")
        << Preparo([](BancoTeste &db, TEtiqueta &e) {
               // Removes the last link of the chain seeded in montarValidacao, from family to raw
               // material, so product 100 no longer leads to a yield parameter.
               db.exec(QStringLiteral("DELETE FROM kalda_pcp.familia_materia_prima"));
               e.utilizaRendimento = true;
               e.origemProcessoLinha = QStringLiteral("D");
               e.producao = 1;
           })
        << "Rendimento ativado!!!\rProduto 1050 não possui \"parâmetro de rendimento\" "
           "cadastrado.\rProcesso abortado!"
        << 25 << aberto;
    // The lower-case unit shows that the comparison with kg ignores case. Of 50 kg received 45 are
    // used, and the 5 left do not cover a box of about 12.3 kg.
    QTest::newRow("matéria-prima rastreada em kg minúsculo sem saldo")
        << Preparo([](BancoTeste &db, TEtiqueta &e) { recepcao(db, e, QStringLiteral("kg"), 45); })
        << "Atenção! Saldo a produzir insuficiente! Quantidade recepcionada: 50,00 Kg, Quantidade "
           "Produzida 45,00 Kg. "
           "Ordem de Recebimento 700 de 01/03/2025 ID. Rastreio: 701"
        << 18 << aberto;
    // 50 - 30 leaves 20 kg, enough for the box.
    QTest::newRow("matéria-prima rastreada com saldo")
        << Preparo([](BancoTeste &db, TEtiqueta &e) { recepcao(db, e, QStringLiteral("KG"), 30); })
        << aceita << 0 << aberto;
    // The same 45 kg that caused a refusal above pass here, because the balance in kilos is not
    // applied to a raw material measured in units.
    QTest::newRow("matéria-prima rastreada em unidades")
        << Preparo([](BancoTeste &db, TEtiqueta &e) { recepcao(db, e, QStringLiteral("UN"), 45); })
        << aceita << 0 << aberto;
}

void tst_ValidacaoEtiqueta::caixa()
{
    QFETCH(Preparo, preparo);
    QFETCH(QString, mensagem);
    QFETCH(int, fonte);
    QFETCH(QString, situacaoItem);

    // A new plant for each row: the seed inserts fixed ids, so it needs a database without the
    // data of an earlier row.
    PlantaTeste p;
    montarValidacao(p.db);
    TEtiqueta e = etiquetaValidada(p);
    // Runs after the seed and the valid label, because it changes both, and before the count
    // below, because it may add boxes of its own.
    preparo(p.db, e);
    // Results are measured as a difference. After recepcao, for example, two rows already exist,
    // and an accepted box makes it 3 - 2 = 1.
    const int caixasAntes =
        p.db.contar(QStringLiteral("select count(*) from kalda_pcp.lote_entrada"));
    const QDate hoje = agoraServidor(p.db).date();

    const TRefGeraEtiqueta ref = executar(e);
    QVERIFY(ref.FprocessoTerminado());
    const int caixasNovas =
        p.db.contar(QStringLiteral("select count(*) from kalda_pcp.lote_entrada")) - caixasAntes;
    // Placed before the split so that it covers both outcomes: a refusal must leave the item's
    // state as the row prepared it.
    QCOMPARE(
        p.db
            .valor(QStringLiteral(
                "select situacao from kalda_pcp.item_tabela_pcp where id_item_tabela_pcp = 4001"))
            .toString(),
        situacaoItem);

    // An empty expected message selects the accepted path, which must show no message, one new
    // box, one automatic production record and one printed label.
    if (mensagem.isEmpty()) {
        QCOMPARE(ref.erroFinal(), QString());
        QCOMPARE(p.mensagens(), QStringList());
        QCOMPARE(ref.etiquetasRecusadas(), 0);
        QCOMPARE(caixasNovas, 1);
        QCOMPARE(p.db.contar(QStringLiteral("select count(*) from kalda_pcp.producao_automatica")),
                 1);
        QCOMPARE(p.impressos(1).size(), 1);
        return;
    }
    const QString esperada = comDatas(mensagem, hoje);
    // Comparing the whole list also proves that a single message appeared, so no later check ran
    // on and reported a second fault.
    QCOMPARE(p.mensagens(), QStringList{esperada});
    QCOMPARE(p.fontes(), QList<int>{fonte});
    // A failed QCOMPARE leaves the function, so the first request is taken only once exactly one
    // message has been confirmed.
    QVERIFY(SomDoPedido(p.dialogos.pedidos().constFirst()));
    QCOMPARE(ref.etiquetasRecusadas(), 1);
    QCOMPARE(ref.motivoRecusa(), esperada);
    // a refused label is a label not made: its caller hears why
    QCOMPARE(ref.erroFinal(), esperada);
    QCOMPARE(caixasNovas, 0);
    QCOMPARE(p.db.contar(QStringLiteral("select count(*) from kalda_pcp.producao_automatica")), 0);
    // Stricter than counting labels: the job must not even have opened a connection to the
    // printer.
    QCOMPARE(p.impressora.conexoes(), 0);
}

void tst_ValidacaoEtiqueta::consultaComErro_recusaComOTextoDoErro_data()
{
    QTest::addColumn<Preparo>("preparo");
    QTest::addColumn<QString>("revogar"); // what the station's role may no longer read
    // The name of the query expected to fail, which must open the operator's message.
    QTest::addColumn<QString>("consulta");

    QTest::newRow("situação do item")
        << Preparo([](BancoTeste &, TEtiqueta &) {})
        << "REVOKE SELECT ON kalda_pcp.item_tabela_pcp FROM kalda_user"
        << "Q_SituacaoItem";
    // The checks below would let the box through if their failure were ignored.
    QTest::newRow("peças restantes")
        << Preparo([](BancoTeste &, TEtiqueta &e) { e.validaPcPrdRastreabilidade = true; })
        << "REVOKE EXECUTE ON FUNCTION kalda_pcp.quantidade_pc_restante(numeric, varchar)"
           " FROM PUBLIC, kalda_user"
        << "Q_PecasRestantes";
    // Without this flag the horizon query is not needed, as the table for caixa shows, and the
    // missing permission would go unnoticed.
    QTest::newRow("horizonte de estoque")
        << Preparo([](BancoTeste &, TEtiqueta &e) { e.validarDataValidade = true; })
        << "REVOKE SELECT ON kalda_mat.parametro_materiais FROM kalda_user"
        << "Q_DiasFuturosEstoque";
    // PostgreSQL lets PUBLIC execute new functions by default, so the right is taken from PUBLIC
    // as well as from the role; revoking it from the role alone would leave the call working.
    QTest::newRow("situação da ordem no rendimento")
        << Preparo([](BancoTeste &, TEtiqueta &e) {
               e.utilizaRendimento = true;
               e.origemProcessoLinha = QStringLiteral("D");
           })
        << "REVOKE EXECUTE ON FUNCTION"
           " kalda_pcp.pkg_historico_horas_tabela_pcp_situacao_tabela_pcp(numeric)"
           " FROM PUBLIC, kalda_user"
        << "Q_SituacaoOrdem";
    // Here the order state stays readable, so the job gets past that check and fails on the yield
    // parameter that comes after it.
    QTest::newRow("parâmetro de rendimento") << Preparo([](BancoTeste &, TEtiqueta &e) {
        e.utilizaRendimento = true;
        e.origemProcessoLinha = QStringLiteral("D");
        e.producao = 1;
    }) << "REVOKE SELECT ON kalda_pcp.familia_materia_prima FROM kalda_user"
                                             << "Q_ParametroRendimento";
}

void tst_ValidacaoEtiqueta::consultaComErro_recusaComOTextoDoErro()
{
    QFETCH(Preparo, preparo);
    QFETCH(QString, revogar);
    QFETCH(QString, consulta);

    PlantaTeste p;
    montarValidacao(p.db);
    TEtiqueta e = etiquetaValidada(p);
    preparo(p.db, e);
    // The order matters: the seed is already in place, the role is reset to regain the rights
    // needed for REVOKE, and then the restricted role is taken again. The false argument makes
    // that role last for the session instead of just the current transaction.
    p.db.exec(QStringLiteral("RESET ROLE"));
    p.db.exec(revogar);
    p.db.exec(QStringLiteral("SELECT set_config('role', 'kalda_user', false)"));

    const TRefGeraEtiqueta ref = executar(e);
    const QStringList mensagens = p.mensagens();
    QCOMPARE(mensagens.size(), 1);
    QVERIFY2(mensagens.at(0).startsWith(consulta + QStringLiteral(": ")),
             qPrintable(mensagens.at(0)));
    // The database's own reason has to reach the operator, not just the name of the query. The
    // text compared is PostgreSQL's English wording.
    QVERIFY2(mensagens.at(0).contains(QStringLiteral("permission denied")),
             qPrintable(mensagens.at(0)));
    // Query failures carry 12, a value that none of the validation refusals in caixa uses.
    QCOMPARE(p.fontes(), QList<int>{12});
    QCOMPARE(ref.etiquetasRecusadas(), 1);
    QCOMPARE(p.db.contar(QStringLiteral("select count(*) from kalda_pcp.lote_entrada")), 0);
    QCOMPARE(p.impressora.conexoes(), 0);
}

void tst_ValidacaoEtiqueta::ordemGenerica_caixaQueConcluiPassaAProximaERecusada()
{
    // The closing stays although the job goes on, and the next label of the same job meets it.
    PlantaTeste p;
    montarValidacao(p.db);
    // 109.5 kg before the job and a limit of 110: the first 1 kg box brings the total to 110.5 and
    // closes the item, so the second label finds it concluded.
    produzido(p.db, 109.5);
    TEtiqueta e = etiquetaValidada(p);
    e.qtdEtiquetas = 2;
    e.OrdemProducaoGenerica = true;
    e.validaPesoMinimoMaximo = false;
    e.pesoLiquido = 1;

    const TRefGeraEtiqueta ref = executar(e);
    QCOMPARE(p.mensagens(), QStringList{QStringLiteral("Item já concluído!")});
    QCOMPARE(ref.etiquetasRecusadas(), 1);
    // Filtering on the weight leaves out the 109.5 kg row of the setup, so just the new box is
    // counted.
    QCOMPARE(
        p.db.contar(QStringLiteral("select count(*) from kalda_pcp.lote_entrada where peso = 1")),
        1);
    QCOMPARE(p.impressos(1).size(), 1);
    QCOMPARE(
        p.db.valor(QStringLiteral("select situacao from kalda_pcp.item_tabela_pcp")).toString(),
        QStringLiteral("C"));
}

void tst_ValidacaoEtiqueta::saldoIlegivel_encerraOTrabalhoSemGravar()
{
    // A tracked item that is not a number cannot be checked: the job ends before the box exists.
    PlantaTeste p;
    montarValidacao(p.db);
    TEtiqueta e = etiquetaValidada(p);
    // With two labels asked for, finding no box at all shows that the job stopped and did not
    // merely skip the first one.
    e.qtdEtiquetas = 2;
    // The field takes text as well as the number 701 used by recepcao, so a value like this gets
    // as far as the generator.
    e.idRastreioOrigem = QStringLiteral("x");

    const TRefGeraEtiqueta ref = executar(e);
    QVERIFY(ref.FprocessoTerminado());
    // The final error must name the field that could not be read, so the caller can tell what to
    // correct.
    QVERIFY(ref.erroFinal().contains(QStringLiteral("idRastreioOrigem")));
    QCOMPARE(p.db.contar(QStringLiteral("select count(*) from kalda_pcp.lote_entrada")), 0);
    QCOMPARE(p.impressora.conexoes(), 0);
}

// The Q_OBJECT class is defined in this .cpp, so the code moc generates for it is included below,
// after the full class definition.
QTEST_MAIN(tst_ValidacaoEtiqueta)
#include "tst_ValidacaoEtiqueta.moc"
