// ZPL labels: the parameters of a layout's query, the template of the workstation's printer
// resolution, the placeholder rules and every error of the print run, against the run's
// PostgreSQL and a real TCP label printer.

#include "BancoTeste.h"
#include "ImpressorasTeste.h"
#include "TextoEtiqueta.h"
#include "U_EtiquetaZPL.h"

#include <QLocale>
#include <QSqlField>
#include <QSqlRecord>
#include <QTest>
#include <limits>

namespace {

// The id is a double because the print run takes it as one, yet the messages expected below write
// it as 77, with no decimals.
constexpr double LAYOUT = 77;

// Writes one layout row for the print run to find. Templates left out stay null, which is how a
// test asks for a layout without a 300 or 600 dpi version, and novoLayout 0 makes a row that the
// run treats as absent.
void inserirLayout(BancoTeste &db, const QVariant &sql, const QVariant &t203, const QVariant &t300 = QVariant(),
                   const QVariant &t600 = QVariant(), const QVariant &novoLayout = 1)
{
    // The layout's SQL goes in as a bound value, so its own :PESO markers and quotes are stored as
    // text instead of being read as placeholders of this INSERT.
    db.exec(QStringLiteral("INSERT INTO kalda_ven.layout_exp (id_layout_exp, descricao, sql, ativo, novo_layout,\n"
                           "  layout_etiqueta, layout_etiqueta_300dpi, layout_etiqueta_600dpi)\n"
                           "VALUES (:id, 'Caixa', :sql, 1, :novo, :t203, :t300, :t600)"),
            {{QStringLiteral("id"), LAYOUT},
             {QStringLiteral("sql"), sql},
             {QStringLiteral("novo"), novoLayout},
             {QStringLiteral("t203"), t203},
             {QStringLiteral("t300"), t300},
             {QStringLiteral("t600"), t600}});
}

// Appends in call order, which matters: a lookup returns the first entry whose name matches.
void parametro(TParametrosEtiquetaList &lista, const QString &nome, const QVariant &valor, TTipoDados tipo)
{
    lista.Add({nome, valor, tipo});
}

} // namespace

// Qt Test runs initTestCase once before the tests, and each _data slot feeds its rows to the slot
// of the same name. Every test that prints builds its own BancoTeste, printer and parameter list,
// while the locale and ClientName set at the start hold for the whole process.
class tst_EtiquetaZPL : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parametrosDoSql_data();
    void parametrosDoSql();
    void buscarParametro_ignoraCaixa_primeiroVence();
    void imprimir_erros_data();
    void imprimir_erros();
    void imprimir_inteiroForaDoIntervalo_erroDoParametro_data();
    void imprimir_inteiroForaDoIntervalo_erroDoParametro();
    void imprimir_marcadores_substituiColunasDaLinha();
    void imprimir_marcadorSoEmMinusculas_naoESubstituido();
    void imprimir_resolucaoDaEstacao_data();
    void imprimir_resolucaoDaEstacao();
    void imprimir_umaEtiquetaPorLinha_eRegistraUsoDoLayout();
    void imprimir_consultaSemLinhas_nadaEnviadoESucesso();
    void imprimir_sqlSubstituto_usaOsMesmosParametros();
    void preencher_dadosNuncaViramComandos_data();
    void preencher_dadosNuncaViramComandos();
    void imprimir_nomeComComandos_impressoraRecebeTexto();
};

void tst_EtiquetaZPL::initTestCase()
{
    // The expected texts depend on this locale: 2.5 must come out as "2,5", 12.345 as "12,345" and
    // the date as 04/03/2025.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    // The station name that the resolution lookup uses. It must equal the estacao column of the
    // row inserted in imprimir_resolucaoDaEstacao, or that row would never be found.
    qputenv("ClientName", "ESTACAO01");
}

void tst_EtiquetaZPL::parametrosDoSql_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("nomes");
    QTest::newRow("simples") << "select * from t where a = :ID_LOTE_ENTRADA and b = :Peso"
                             << QStringList{"ID_LOTE_ENTRADA", "Peso"};
    // Names that differ only in case are one parameter, listed under its first spelling, so :PESO
    // and :peso give just PESO.
    QTest::newRow("repetido uma vez") << "select :PESO::numeric p, :peso::numeric * 2 d" << QStringList{"PESO"};
    // A double colon is PostgreSQL's cast and must be skipped whole. Reading its second colon as a
    // marker would add "text" and "int" to the list.
    QTest::newRow("cast não é parâmetro") << "select x::text, :A::int" << QStringList{"A"};
    // Colons inside single or double quotes are text. The scan has to pick up again after the
    // closing quote, or :SIM would be lost.
    QTest::newRow("texto e identificador") << "select ':NAO', \":NAO_ID\", :SIM" << QStringList{"SIM"};
    // A line comment ends at the newline and a block comment at its closing mark, so only :SIM is
    // outside both.
    QTest::newRow("comentários") << "select 1 -- :NAO\n /* :NAO2 */ , :SIM" << QStringList{"SIM"};
    QTest::newRow("sem parâmetros") << "select 1" << QStringList{};
}

void tst_EtiquetaZPL::parametrosDoSql()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, nomes);
    QCOMPARE(ParametrosDoSql(sql), nomes);
}

void tst_EtiquetaZPL::buscarParametro_ignoraCaixa_primeiroVence()
{
    TParametrosEtiquetaList lista;
    // Adding does not merge names that differ in case: both entries stay, and the accented one
    // lands at index 2.
    parametro(lista, QStringLiteral("Peso"), 1.5, ftFloat);
    parametro(lista, QStringLiteral("PESO"), 9.0, ftFloat);
    parametro(lista, QStringLiteral("número"), QStringLiteral("x"), ftString);
    // The result has to be the entry at index 0, with 1.5, although the one at index 1 matches the
    // requested spelling exactly.
    QCOMPARE(lista.BuscarParametro(QStringLiteral("PESO")), lista.Items(0));
    // Accented letters are folded too; a comparison that ignored case for ASCII letters alone
    // would miss this entry.
    QCOMPARE(lista.BuscarParametro(QStringLiteral("NÚMERO")), lista.Items(2));
    // An unknown name gives a null result and no exception, so a caller has to test it before use.
    QVERIFY(!lista.BuscarParametro(QStringLiteral("TARA")));
}

void tst_EtiquetaZPL::imprimir_erros_data()
{
    // These three columns are QVariant so that a row can carry a database null. A null novoLayout
    // has a second meaning: no layout is inserted at all.
    QTest::addColumn<QVariant>("sql");
    QTest::addColumn<QVariant>("t203");
    QTest::addColumn<QVariant>("novoLayout");
    QTest::addColumn<QString>("resolucao");
    QTest::addColumn<QString>("sqlSubstituto");
    QTest::addColumn<QString>("porta"); // empty: the test's printer
    QTest::addColumn<QString>("erro");
    // A query and a template that work together; the rows that reuse them get their error from
    // something else.
    const QVariant sql = QStringLiteral("select :PESO::numeric as peso");
    const QVariant zpl = QStringLiteral("^XA^FD<<PESO>>^FS^XZ");
    QTest::newRow("layout inexistente") << QVariant() << QVariant() << QVariant() << "" << "" << ""
                                        << "Layout Etiqueta (77) não localizado. Por favor verifique.";
    // The row exists but has novo_layout 0, and the message is the same as for a layout that is
    // not there.
    QTest::newRow("layout de exportação") << sql << zpl << QVariant(0) << "" << "" << ""
                                          << "Layout Etiqueta (77) não localizado. Por favor verifique.";
    // Three spaces count as empty. The layout's own SQL is checked even when a substitute is
    // given, so "select 1" does not rescue the run.
    QTest::newRow("SQL vazio, mesmo com substituto")
        << QVariant(QStringLiteral("   ")) << zpl << QVariant(1) << "" << "select 1" << ""
        << "O campo Comando SQL do Layout Etiqueta (77) está vazio. Por favor verifique.";
    QTest::newRow("ZPL 203 vazio") << sql << QVariant() << QVariant(1) << "1" << "" << ""
                                   << "O campo Código ZPL 203 dpi do Layout Etiqueta (77) está vazio. Por favor verifique.";
    // The 203 dpi template is filled in here, which shows that it is no fallback when the
    // requested resolution has none.
    QTest::newRow("ZPL 300 vazio") << sql << zpl << QVariant(1) << "2" << "" << ""
                                   << "O campo Código ZPL 300 dpi do Layout Etiqueta (77) está vazio. Por favor verifique.";
    QTest::newRow("ZPL 600 vazio") << sql << zpl << QVariant(1) << "3" << "" << ""
                                   << "O campo Código ZPL 600 dpi do Layout Etiqueta (77) está vazio. Por favor verifique.";
    // The parameters are taken from the substitute when there is one. PESO is in the list and
    // LOTE_EXTRA is not, so the message names LOTE_EXTRA.
    QTest::newRow("parâmetro não previsto")
        << sql << zpl << QVariant(1) << "" << "select :PESO::numeric peso, :LOTE_EXTRA::text x" << ""
        << "Parâmetro (LOTE_EXTRA) informado no SQL do Layout de Etiqueta (77) não previsto na Rotina de Impressão";
    // 2.5 has a fraction, so it cannot become an integer. The message writes it with the locale's
    // decimal comma and gives ftInteger as the number 3.
    QTest::newRow("valor que não converte")
        << QVariant(QStringLiteral("select :PESO::numeric peso, :BANDA::int banda")) << zpl << QVariant(1) << ""
        << "" << "" << "Atenção Problemas no parâmetro BANDA com valor 2,5 e tipo de dados 3";
    // Counts on nothing listening at port 1 of the local machine, so that the connection is
    // refused.
    QTest::newRow("porta inacessível") << sql << zpl << QVariant(1) << "" << "" << "127.0.0.1:1"
                                       << "Problemas ao abrir a porta 127.0.0.1:1 da impressora !";
}

void tst_EtiquetaZPL::imprimir_erros()
{
    QFETCH(QVariant, sql);
    QFETCH(QVariant, t203);
    QFETCH(QVariant, novoLayout);
    QFETCH(QString, resolucao);
    QFETCH(QString, sqlSubstituto);
    QFETCH(QString, porta);
    QFETCH(QString, erro);
    BancoTeste db;
    db.anexar();
    if (!novoLayout.isNull())
        inserirLayout(db, sql, t203, QVariant(), QVariant(), novoLayout);
    ImpressoraTcp impressora;
    TParametrosEtiquetaList lista;
    parametro(lista, QStringLiteral("PESO"), 12.5, ftFloat);
    // A value that cannot convert, present for every row. It does harm only where the SQL names
    // BANDA, so the other rows also show that an unused parameter is not converted.
    parametro(lista, QStringLiteral("BANDA"), 2.5, ftInteger);
    try {
        // The address of the test's printer is known only once the object exists, so a data row
        // leaves porta empty to ask for it.
        lista.ImprimirEtiquetaZPL(porta.isEmpty() ? impressora.endereco() : porta, sqlSubstituto, LAYOUT, resolucao);
        // QFAIL by default records the failure and returns without throwing, so the handler below
        // does not swallow it.
        QFAIL("ImprimirEtiquetaZPL should have raised");
    } catch (const std::exception &e) {
        QCOMPARE(QString::fromUtf8(e.what()), erro);
    }
    // The errors are raised before the printer is contacted, so no half-sent label can be left in
    // it.
    QCOMPARE(impressora.conexoes(), 0);
}

// An integer parameter's value that no integer holds is the parameter's error, never a cast
// out of range.
void tst_EtiquetaZPL::imprimir_inteiroForaDoIntervalo_erroDoParametro_data()
{
    QTest::addColumn<double>("banda");
    // One more than the largest signed 64-bit integer. That maximum itself rounds up to 2^63 as a
    // double, so a plain "greater than the maximum" test would let this value through to the cast.
    QTest::newRow("2^63") << 9223372036854775808.0;
    // Fits 64 bits but not 32, whose largest value is 2147483647, so an int parameter has to
    // refuse it.
    QTest::newRow("dez bilhões") << 1e10;
    QTest::newRow("menos dez bilhões") << -1e10;
    QTest::newRow("infinito") << std::numeric_limits<double>::infinity();
    // Every ordered comparison with NaN is false, so a check written as "below the minimum or
    // above the maximum" would accept it.
    QTest::newRow("não é número") << std::numeric_limits<double>::quiet_NaN();
}

void tst_EtiquetaZPL::imprimir_inteiroForaDoIntervalo_erroDoParametro()
{
    QFETCH(double, banda);
    BancoTeste db;
    db.anexar();
    inserirLayout(db, QStringLiteral("select :BANDA::int banda"), QStringLiteral("^XA<<BANDA>>^XZ"));
    ImpressoraTcp impressora;
    TParametrosEtiquetaList lista;
    parametro(lista, QStringLiteral("BANDA"), banda, ftInteger);
    try {
        lista.ImprimirEtiquetaZPL(impressora.endereco(), QString(), LAYOUT, QString());
        QFAIL("ImprimirEtiquetaZPL should have raised");
    } catch (const std::exception &e) {
        const QString texto = QString::fromUtf8(e.what());
        // Just the two ends of the message are compared; how a huge value, infinity or NaN is
        // written between them is left open.
        QVERIFY2(texto.startsWith(QStringLiteral("Atenção Problemas no parâmetro BANDA com valor ")) &&
                     texto.endsWith(QStringLiteral(" e tipo de dados 3")),
                 qPrintable(texto));
    }
    QCOMPARE(impressora.conexoes(), 0);
}

// Follows one row through each kind of marker. In the hexadecimal text, 4100 is the byte 41 then
// 00, the character A, and 4200 is B. The lower-case <<peso>> is filled here, where <<PESO>> also
// occurs; the next test has it alone.
void tst_EtiquetaZPL::imprimir_marcadores_substituiColunasDaLinha()
{
    BancoTeste db;
    db.anexar();
    // 'AB' as UTF-16 little endian, in hexadecimal
    inserirLayout(db,
                  QStringLiteral("select :PESO::numeric as peso, 'Picanha Bovina' as nome, '41004200' as nome_hex,\n"
                                 "       :DATA_PRODUCAO::timestamp as data_producao, :NUMERO_CAIXA::text numero_caixa"),
                  QStringLiteral("^XA<<PESO>>|<<PESO>>|<<peso>>|<<NOME>>|<<UNICODE NOME_HEX>>|<<DATA_PRODUCAO>>|"
                                 "<<NUMERO_CAIXA>>|<<AUSENTE>>^XZ"));
    ImpressoraTcp impressora;
    TParametrosEtiquetaList lista;
    parametro(lista, QStringLiteral("PESO"), 12.345, ftFloat);
    // A timestamp at midnight is printed as the date alone, without 00:00.
    parametro(lista, QStringLiteral("DATA_PRODUCAO"), QDateTime(QDate(2025, 3, 4), QTime(0, 0)), ftDateTime);
    parametro(lista, QStringLiteral("NUMERO_CAIXA"), QStringLiteral("00004521"), ftString);
    QVERIFY(lista.ImprimirEtiquetaZPL(impressora.endereco(), QString(), LAYOUT, QString()));
    QVERIFY(impressora.aguardarTrabalhos(1));
    // The box number keeps its zeros because it travels as text, a marker without a column stays
    // as written, and the run adds the closing CR LF to the template.
    QCOMPARE(QString::fromUtf8(impressora.trabalhos().at(0)),
             QStringLiteral("^XA12,345|12,345|12,345|Picanha Bovina|AB|04/03/2025|00004521|<<AUSENTE>>^XZ\r\n"));
}

void tst_EtiquetaZPL::imprimir_marcadorSoEmMinusculas_naoESubstituido()
{
    BancoTeste db;
    db.anexar();
    // The column peso exists, so the marker is left alone because of its case and not for lack of
    // data.
    inserirLayout(db, QStringLiteral("select 7.5 as peso"), QStringLiteral("^XA<<peso>>^XZ"));
    ImpressoraTcp impressora;
    TParametrosEtiquetaList lista;
    QVERIFY(lista.ImprimirEtiquetaZPL(impressora.endereco(), QString(), LAYOUT, QString()));
    QVERIFY(impressora.aguardarTrabalhos(1));
    // An unfilled marker is not an error: the call succeeds and the label goes out with the marker
    // in it.
    QCOMPARE(impressora.trabalhos().at(0), QByteArray("^XA<<peso>>^XZ\r\n"));
}

void tst_EtiquetaZPL::imprimir_resolucaoDaEstacao_data()
{
    QTest::addColumn<bool>("temLinha");
    QTest::addColumn<QVariant>("resolucao");
    QTest::addColumn<QByteArray>("enviado"); // empty: nothing sent
    QTest::addColumn<int>("empresa");         // of the workstation's row; the session's is 1
    // No row for the station and a row with a null resolution both fall back to 203 dpi.
    QTest::newRow("estação sem parâmetros: 203 dpi") << false << QVariant() << QByteArray("203dpi\r\n") << 1;
    QTest::newRow("resolução 1") << true << QVariant(QStringLiteral("1")) << QByteArray("203dpi\r\n") << 1;
    QTest::newRow("resolução 2") << true << QVariant(QStringLiteral("2")) << QByteArray("300dpi\r\n") << 1;
    QTest::newRow("resolução 3") << true << QVariant(QStringLiteral("3")) << QByteArray("600dpi\r\n") << 1;
    // An unknown resolution, unlike a missing one, does not fall back: nothing is sent, yet the
    // call still returns true.
    QTest::newRow("resolução 4: nada a imprimir") << true << QVariant(QStringLiteral("4")) << QByteArray() << 1;
    QTest::newRow("resolução não informada: 203 dpi") << true << QVariant() << QByteArray("203dpi\r\n") << 1;
    // The row asks for 300 dpi but belongs to company 2 while the session is in company 1, so it
    // must not count.
    QTest::newRow("só a linha de outra empresa: 203 dpi")
        << true << QVariant(QStringLiteral("2")) << QByteArray("203dpi\r\n") << 2;
}

void tst_EtiquetaZPL::imprimir_resolucaoDaEstacao()
{
    QFETCH(bool, temLinha);
    QFETCH(QVariant, resolucao);
    QFETCH(QByteArray, enviado);
    QFETCH(int, empresa);
    BancoTeste db;
    db.anexar();
    // Each template is just the name of its resolution, so the bytes received tell which column
    // was chosen.
    inserirLayout(db, QStringLiteral("select 1 as um"), QStringLiteral("203dpi"), QStringLiteral("300dpi"),
                  QStringLiteral("600dpi"));
    // A null resolution is bound as a null of string type, so the row exists with an empty column.
    // That is a different case from having no row.
    if (temLinha)
        db.exec(QStringLiteral("INSERT INTO kalda_pcp.parametro_balanca (id_parametro_balanca, estacao, codigo_empresa,\n"
                               "  resolucao_impressora_zebra) VALUES (5, 'ESTACAO01', :e, :r)"),
                {{QStringLiteral("e"), empresa},
                 {QStringLiteral("r"), resolucao.isNull() ? QVariant(QMetaType(QMetaType::QString)) : resolucao}});
    ImpressoraTcp impressora;
    TParametrosEtiquetaList lista;
    // The empty last argument makes the run look up the station's resolution; a value given there,
    // as in imprimir_erros, is used directly.
    QVERIFY(lista.ImprimirEtiquetaZPL(impressora.endereco(), QString(), LAYOUT, QString()));
    if (enviado.isEmpty()) {
        // Absence cannot be awaited, so a fixed pause gives a late connection the chance to show
        // itself before the count.
        QTest::qWait(100);
        QCOMPARE(impressora.conexoes(), 0);
    } else {
        QVERIFY(impressora.aguardarTrabalhos(1));
        // The whole list is compared, so a second label would fail as well.
        QCOMPARE(impressora.trabalhos(), QList<QByteArray>{enviado});
    }
}

void tst_EtiquetaZPL::imprimir_umaEtiquetaPorLinha_eRegistraUsoDoLayout()
{
    BancoTeste db;
    db.anexar();
    // Three rows from generate_series; the "order by" fixes the sequence in which the labels must
    // arrive.
    inserirLayout(db, QStringLiteral("select n as copia, :CODIGO_PRODUTO::text as produto\n"
                                     "  from generate_series(1, 3) n order by n"),
                  QStringLiteral("^XA^FD<<PRODUTO>> <<COPIA>>/3^FS^XZ"));
    ImpressoraTcp impressora;
    TParametrosEtiquetaList lista;
    parametro(lista, QStringLiteral("CODIGO_PRODUTO"), QStringLiteral("1050"), ftString);
    QVERIFY(lista.ImprimirEtiquetaZPL(impressora.endereco(), QString(), LAYOUT, QString()));
    QVERIFY(impressora.aguardarTrabalhos(3));
    // Each row is a print job of its own with its own line end, not one job holding three labels.
    QCOMPARE(impressora.trabalhos(), (QList<QByteArray>{"^XA^FD1050 1/3^FS^XZ\r\n", "^XA^FD1050 2/3^FS^XZ\r\n",
                                                         "^XA^FD1050 3/3^FS^XZ\r\n"}));
    // The insert does not set data_utilizacao, so a value there is taken as the mark left by the
    // print run.
    QCOMPARE(db.contar(QStringLiteral("select count(*) from kalda_ven.layout_exp where data_utilizacao is not null")), 1);
}

void tst_EtiquetaZPL::imprimir_consultaSemLinhas_nadaEnviadoESucesso()
{
    BancoTeste db;
    db.anexar();
    // "where false" keeps the query valid but returns no rows, which counts as success and does
    // not even open the port.
    inserirLayout(db, QStringLiteral("select 1 as um where false"), QStringLiteral("^XA<<UM>>^XZ"));
    ImpressoraTcp impressora;
    TParametrosEtiquetaList lista;
    QVERIFY(lista.ImprimirEtiquetaZPL(impressora.endereco(), QString(), LAYOUT, QString()));
    QTest::qWait(100);
    QCOMPARE(impressora.conexoes(), 0);
}

void tst_EtiquetaZPL::imprimir_sqlSubstituto_usaOsMesmosParametros()
{
    BancoTeste db;
    db.anexar();
    // Had this query been run, the label would read "do layout". Only the template is still taken
    // from the layout.
    inserirLayout(db, QStringLiteral("select 'do layout' as texto"), QStringLiteral("^XA<<TEXTO>>^XZ"));
    ImpressoraTcp impressora;
    TParametrosEtiquetaList lista;
    parametro(lista, QStringLiteral("CRACHA"), QStringLiteral("B0412"), ftString);
    QVERIFY(lista.ImprimirEtiquetaZPL(impressora.endereco(), QStringLiteral("select 'fixo ' || :CRACHA as texto"),
                                      LAYOUT, QString()));
    QVERIFY(impressora.aguardarTrabalhos(1));
    QCOMPARE(impressora.trabalhos().at(0), QByteArray("^XAfixo B0412^XZ\r\n"));
}

// Column text never runs as printer commands: inside field data it is written with hexadecimal
// escapes (^FH, added to the field when the layout has none), in a command's parameters the
// command prefixes are dropped; the layout's own commands and escapes stay as they are.
void tst_EtiquetaZPL::preencher_dadosNuncaViramComandos_data()
{
    QTest::addColumn<QString>("modelo");
    QTest::addColumn<QStringList>("colunas"); // name, value, name, value...
    QTest::addColumn<QString>("esperado");
    // The caret is 5E in hexadecimal, so ^XZ becomes _5EXZ. The added ^FH goes directly before the
    // ^FD it serves, not at the start of the label.
    QTest::newRow("circunflexo no campo")
        << "^XA^FO10,10^FD<<NOME>>^FS^XZ" << QStringList{"NOME", "^XZ^XA^PQ999"}
        << "^XA^FO10,10^FH^FD_5EXZ_5EXA_5EPQ999^FS^XZ";
    QTest::newRow("til no campo") << "^FD<<NOME>>^FS" << QStringList{"NOME", "~JA"}
                                  << "^FH^FD_7EJA^FS";
    QTest::newRow("circunflexo simples nao corta o campo")
        << "^FDProduto: <<NOME>> kg^FS" << QStringList{"NOME", "A^B"}
        << "^FH^FDProduto: A_5EB kg^FS";
    // Once ^FH is added, every underscore in the field would start an escape, so the layout's own
    // are rewritten too: "Lote_" becomes Lote_5F, x_y becomes x_5Fy, and the last caret _5E.
    QTest::newRow("sublinhados do campo escapados com o FH inserido")
        << "^FDLote_<<A>>_<<B>>^FS" << QStringList{"A", "x_y", "B", "^"}
        << "^FH^FDLote_5Fx_5Fy_5F_5E^FS";
    // The tilde that calls for ^FH comes after an underscore, so the choice has to be made for the
    // whole field before any of it is written.
    QTest::newRow("til depois de sublinhado")
        << "^FD<<NOME>>^FS" << QStringList{"NOME", "Picanha_1 ~"} << "^FH^FDPicanha_5F1 _7E^FS";
    // Without a caret or tilde no ^FH is added, and the underscore is then an ordinary character
    // that must stay.
    QTest::newRow("dado comum sem FH")
        << "^FD<<NOME>>^FS" << QStringList{"NOME", "Picanha_1"} << "^FDPicanha_1^FS";
    // The layout names the backslash as its escape sign, so the value's backslash becomes \5C and
    // its caret \5E, while the layout's own \41 is not touched.
    QTest::newRow("FH do layout e seu indicador")
        << "^FH\\^FD<<NOME>>\\41^FS" << QStringList{"NOME", "a\\b^c"}
        << "^FH\\^FDa\\5Cb\\5Ec\\41^FS";
    // With the layout's ^FH in force the value's underscore must be escaped even though it holds
    // no command prefix; _41 is the layout's escape and stays.
    QTest::newRow("FH do layout com escape proprio")
        << "^FH^FD_41<<NOME>>^FS" << QStringList{"NOME", "x_y"} << "^FH^FD_41x_5Fy^FS";
    // ^FS ends the effect of ^FH, so the same value is escaped in the first field and plain in the
    // second.
    QTest::newRow("FH vale so ate o fim do campo")
        << "^FH^FD<<A>>^FS^FD<<A>>^FS" << QStringList{"A", "a_b"} << "^FH^FDa_5Fb^FS^FDa_b^FS";
    // Command parameters have no hexadecimal escapes, so the prefixes are removed and the rest
    // kept: 1^XZ~JA becomes 1XZJA.
    QTest::newRow("parametro de comando perde prefixos")
        << "^PQ<<QTD>>,0,1^XZ" << QStringList{"QTD", "1^XZ~JA"} << "^PQ1XZJA,0,1^XZ";
    // Inserted values are not searched for markers again. Replacing column after column over the
    // whole text would turn both into 5.
    QTest::newRow("marcador dentro do valor fica texto")
        << "^FD<<NOME>>|<<PESO>>^FS" << QStringList{"NOME", "<<PESO>>", "PESO", "5"}
        << "^FD<<PESO>>|5^FS";
    // The bytes decode to ^, A and ~ first and are escaped afterwards; escaping the hexadecimal
    // text before decoding would let the prefixes through.
    QTest::newRow("unicode no campo")
        << "^FD<<UNICODE NOME>>^FS" << QStringList{"NOME", "5E0041007E00"} << "^FH^FD_5EA_7E^FS";
    QTest::newRow("FV como FD") << "^FV<<NOME>>^FS" << QStringList{"NOME", "^"} << "^FH^FV_5E^FS";
    // A command name is the two characters after its prefix, so in ~~FD the name is "~F" and no
    // field opens. The value counts as a parameter and loses its caret.
    QTest::newRow("prefixo no nome de um comando nao abre campo")
        << "^XA~~FD<<NOME>>^FS^XZ" << QStringList{"NOME", "a^b"} << "^XA~~FDab^FS^XZ";
    // ^~~ is a complete command, then ~FD opens the field, so ^FH has to go between the two and
    // not inside the first name.
    QTest::newRow("FH inserido depois de nomes com prefixos")
        << "^~~~FD<<NOME>>^FS" << QStringList{"NOME", "^"} << "^~~^FH~FD_5E^FS";
}

void tst_EtiquetaZPL::preencher_dadosNuncaViramComandos()
{
    QFETCH(QString, modelo);
    QFETCH(QStringList, colunas);
    QFETCH(QString, esperado);
    QSqlRecord linha;
    // Names and values alternate in the list, and the order of the pairs is the order of the
    // columns in the record.
    for (qsizetype i = 0; i + 1 < colunas.size(); i += 2) {
        QSqlField campo(colunas.at(i), QMetaType(QMetaType::QString));
        campo.setValue(colunas.at(i + 1));
        linha.append(campo);
    }
    // Calls the filling step directly, without database or printer. The CR LF is absent here
    // because the print run adds it.
    QCOMPARE(PreencherEtiquetaZPL(modelo, linha), esperado);
}

// The same rule from end to end: the text comes out of a database row and the check is made on the
// bytes the printer received.
void tst_EtiquetaZPL::imprimir_nomeComComandos_impressoraRecebeTexto()
{
    BancoTeste db;
    db.anexar();
    inserirLayout(db, QStringLiteral("select 'Picanha ^XZ^XA^PQ999' as nome"),
                  QStringLiteral("^XA^FO50,50^A0N,40,40^FD<<NOME>>^FS^PQ1^XZ"));
    ImpressoraTcp impressora;
    TParametrosEtiquetaList lista;
    QVERIFY(lista.ImprimirEtiquetaZPL(impressora.endereco(), QString(), LAYOUT, QString()));
    QVERIFY(impressora.aguardarTrabalhos(1));
    const QByteArray recebido = impressora.trabalhos().at(0);
    QCOMPARE(recebido,
             QByteArray("^XA^FO50,50^A0N,40,40^FH^FDPicanha _5EXZ_5EXA_5EPQ999^FS^PQ1^XZ\r\n"));
    // Counts the commands left in the label. The value carries a ^XA and a ^PQ of its own, so
    // unescaped text would give 2 for each.
    QCOMPARE(recebido.count("^XA"), 1);
    QCOMPARE(recebido.count("^PQ"), 1);
}

// The .moc include that follows is needed because a Q_OBJECT class declared in a .cpp has no
// header from which its meta-object code could be built.
QTEST_MAIN(tst_EtiquetaZPL)
#include "tst_EtiquetaZPL.moc"
