// Export-layout labels against the real database and real printers: the label file as the
// spooled printer stores it (byte for byte), its name in the temporary folder, a file port
// receiving its lines joined, the Unicode mode on a TCP label printer, and the failures with
// their messages and the undo of the box.

#include "PlantaTeste.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// One field of a label line, saved by criarLayout() as a row of layout_exp_campo. The helpers
// constante(), coluna() and unicode() fill it by position, so a member added or moved here must be
// added or moved in their brace lists too.
struct CampoTeste
{
    QString tipo; // "V", "U" or a constant's type
    QString conteudo;
    QString formato;
    // A default QVariant is bound as NULL, meaning a field without a width. Being a variant, it
    // also takes the width as text, which the failure test uses for a number beyond the 64-bit
    // signed range.
    QVariant tamanho;
    // Saved as elimina_espaco_vazio; with 1 the blanks that the format and the width would add are
    // dropped, as the GRAMAS field of the data rows shows.
    int elimina = 0;
};

// One line of the label. Each row returned by the layout's query produces all the records once, in
// their order.
struct RegistroTeste
{
    int ordem = 1;
    // With 1 the fields are padded with blanks to their width, as in "ABC" of width 10 followed by
    // "X".
    int fixo = 0;
    QList<CampoTeste> campos;
};

// A whole export layout: the query that supplies the data, the records printed for each of its
// rows, and the active flag. The tests build it with nested braces, so the order of the members
// matters.
struct LayoutTeste
{
    QString sql;
    QList<RegistroTeste> registros;
    int ativo = 1;
};

// The same number is written out as 950 in ERRO_LAYOUT, in several expected messages and in the
// query on data_utilizacao; changing it here means changing those as well.
constexpr double LAYOUT = 950;

CampoTeste constante(const QString &texto, const QVariant &tamanho = {}, int elimina = 0)
{
    return {QStringLiteral("C"), texto, QString(), tamanho, elimina};
}

// The name is given in capitals in the tests while the queries use lower-case aliases, so the
// lookup of the column has to ignore case for them to pass.
CampoTeste coluna(const QString &nome, const QString &formato = {}, const QVariant &tamanho = {},
                  int elimina = 0)
{
    return {QStringLiteral("V"), nome, formato, tamanho, elimina};
}

// A column holding hexadecimal UTF-16LE text.
CampoTeste unicode(const QString &nome)
{
    return {QStringLiteral("U"), nome, QString(), QVariant(), 0};
}

// Saves the layout from the top down: the header, then each record, then the fields of that
// record, so that a parent row is there before the rows that refer to it. It has to run before the
// print that uses the layout.
void criarLayout(BancoTeste &db, const LayoutTeste &l)
{
    db.exec(
        QStringLiteral(
            "INSERT INTO kalda_ven.layout_exp (id_layout_exp, descricao, ativo, novo_layout, sql)\n"
            "VALUES (:id, 'Exportação', :ativo, 0, :sql)"),
        {{QStringLiteral("id"), LAYOUT},
         {QStringLiteral("ativo"), l.ativo},
         {QStringLiteral("sql"), l.sql}});
    int r = 0;
    for (const RegistroTeste &reg : l.registros) {
        // Ids are derived from the position: the first record of layout 950 gets 95001 and its
        // second field 9500102. They stay unique as long as a layout has fewer than 100 records
        // and a record fewer than 100 fields.
        const int idRegistro = int(LAYOUT) * 100 + ++r;
        db.exec(QStringLiteral("INSERT INTO kalda_ven.layout_exp_registro (id_layout_exp_registro, "
                               "id_layout_exp, ordem, fixo)\n"
                               "VALUES (:id, :layout, :ordem, :fixo)"),
                {{QStringLiteral("id"), idRegistro},
                 {QStringLiteral("layout"), LAYOUT},
                 {QStringLiteral("ordem"), reg.ordem},
                 {QStringLiteral("fixo"), reg.fixo}});
        int c = 0;
        // The order of the fields is simply their position in the list, whereas a record carries
        // its own ordem.
        for (const CampoTeste &campo : reg.campos) {
            ++c;
            // An empty format is stored as NULL and not as an empty text. The cast on :tamanho
            // lets a number, a text of digits and NULL go through the same statement.
            db.exec(QStringLiteral(
                        "INSERT INTO kalda_ven.layout_exp_campo\n"
                        "       (id_layout_exp_campo, id_layout_exp_registro, ordem, nome, tipo, "
                        "conteudo,\n"
                        "        formato, tamanho, elimina_espaco_vazio)\n"
                        "VALUES (:id, :registro, :ordem, 'campo', :tipo, :conteudo, :formato,\n"
                        "        :tamanho::numeric, :elimina)"),
                    {{QStringLiteral("id"), idRegistro * 100 + c},
                     {QStringLiteral("registro"), idRegistro},
                     {QStringLiteral("ordem"), c},
                     {QStringLiteral("tipo"), campo.tipo},
                     {QStringLiteral("conteudo"), campo.conteudo},
                     {QStringLiteral("formato"),
                      campo.formato.isEmpty() ? QVariant() : QVariant(campo.formato)},
                     {QStringLiteral("tamanho"), campo.tamanho},
                     {QStringLiteral("elimina"), campo.elimina}});
        }
    }
}

// A file that can't be opened reads as empty. The callers compare with non-empty bytes, so a
// missing file still fails the test.
QByteArray lerArquivo(const QString &caminho)
{
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Start of the messages about a faulty layout. It holds the layout's id and the description
// 'Exportação' that criarLayout() inserts, so both must agree with it. The parts are separated by
// single carriage returns, with no line feed.
const QString ERRO_LAYOUT = QStringLiteral(
    "Erro ao Imprimir Etiqueta. Verifique Lay-Out de Impressão !\r950 - Exportação!\r\r");

} // namespace

// Lets a LayoutTeste travel in a QVariant, which is how Qt Test carries the cells of a data table.
// The macro specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(LayoutTeste)

class tst_EtiquetaExportacao : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test, and init() before each test function and each
    // of its data rows. A function ending in _data supplies the rows of the test with the same
    // name.
    void initTestCase();
    void init();
    void arquivoDaEtiqueta_noSpoolByteAByte_data();
    void arquivoDaEtiqueta_noSpoolByteAByte();
    void nomeDoArquivo_pastaTemporariaKalda_data();
    void nomeDoArquivo_pastaTemporariaKalda();
    void portaArquivo_linhasJuntasEmAnsi_caixaMantida();
    void campoUnicode_textoUtf8DiretoNaPortaSemArquivo();
    void falha_mensagensEstornoENadaImpresso_data();
    void falha_mensagensEstornoENadaImpresso();
    void planta_linhaDeMiudos_textoNaImpressoraTcp_data();
    void planta_linhaDeMiudos_textoNaImpressoraTcp();

private:
    // Ends with a slash, so that a file name can be appended directly.
    QString pastaKalda() const { return m_tmp->path() + QStringLiteral("/KALDA/"); }
    // A folder that doesn't exist gives an empty list, just like an empty one, so comparing with
    // QStringList() works even when no label file was ever made. The sorting by name lets a test
    // compare the whole list at once.
    QStringList arquivosNaPasta() const
    {
        return QDir(pastaKalda()).entryList(QDir::Files, QDir::Name);
    }

    // One spooled printer serves the whole run and its list of jobs keeps growing. A test
    // therefore notes the number of jobs before printing and looks only at what comes after it.
    std::unique_ptr<ImpressoraIpp> m_ipp;
    std::unique_ptr<QTemporaryDir> m_tmp;
};

void tst_EtiquetaExportacao::initTestCase()
{
    // The expected messages write numbers with a decimal comma, such as 12,345, so the locale is
    // set here and not left to the machine running the tests.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    m_ipp = std::make_unique<ImpressoraIpp>();
    // A failure here makes Qt Test skip all the test functions, so none of them has to check the
    // spooled printer again.
    QVERIFY2(m_ipp->iniciada(), qPrintable(m_ipp->erro()));
    qputenv("KALDA_IMPRESSORA_SPOOL", m_ipp->uri().toUtf8());
}

void tst_EtiquetaExportacao::init()
{
    // Each test's label files go to a temporary folder of its own.
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    // On Unix Qt takes its temporary folder from TMPDIR. pastaKalda() looks for the label files in
    // KALDA/ below this same path.
    qputenv("TMPDIR", m_tmp->path().toUtf8());
    // File ports of the test live in that folder too.
    qputenv("KALDA_IMPRESSORA_PASTAARQUIVOS", m_tmp->path().toUtf8());
}

// Each row gives a layout, a box number and the exact bytes that the spooled printer must receive,
// line ends included.
void tst_EtiquetaExportacao::arquivoDaEtiqueta_noSpoolByteAByte_data()
{
    QTest::addColumn<LayoutTeste>("layout");
    QTest::addColumn<QString>("caixa");
    QTest::addColumn<QByteArray>("esperado");

    // The query returns two rows and the layout has no records, so each row leaves just a line
    // end.
    QTest::newRow("sem campos: uma linha vazia por linha de dados")
        << LayoutTeste{QStringLiteral("select n from generate_series(1, 2) n"), {}} << "123"
        << QByteArray("\r\n\r\n");
    // The first line is ABC with seven blanks up to width 10, then X with two blanks up to width
    // 3; those last two are dropped. In the second line the seven blanks are themselves at the
    // end, so only ABC remains.
    QTest::newRow("registro fixo: ABC em largura 10, brancos do fim perdidos")
        << LayoutTeste{QStringLiteral("select 'ABC'::varchar as codigo"),
                       {{1,
                         1,
                         {coluna(QStringLiteral("CODIGO"), {}, 10),
                          constante(QStringLiteral("X"), 3)}},
                        {2, 1, {coluna(QStringLiteral("CODIGO"), {}, 10)}}}}
        << "123" << QByteArray("ABC       X\r\nABC\r\n");
    // The records alternate within each data row and are not grouped by record: row (A, B) gives
    // "A-" and "B+", and only then does row (C, D) give "C-" and "D+".
    QTest::newRow("dois registros por duas linhas de dados")
        << LayoutTeste{QStringLiteral("select * from (values (1, 'A', 'B'), (2, 'C', 'D')) v(n, a, "
                                      "b) order by n"),
                       {{1, 0, {coluna(QStringLiteral("A")), constante(QStringLiteral("-"))}},
                        {2, 0, {coluna(QStringLiteral("B")), constante(QStringLiteral("+"))}}}}
        << "123" << QByteArray("A-\r\nB+\r\nC-\r\nD+\r\n");
    // The weight 12.345 is rounded to 12,35 and keeps two leading blanks from its format. The
    // grams, 12.345,00, lose their blanks despite width 12 because elimina is 1. The time 06:30 is
    // five characters and gets three blanks to reach width 8.
    QTest::newRow("data DD/MM/YYYY, número 990D00 e grupos com ponto")
        << LayoutTeste{QStringLiteral("select :DATA_PRODUCAO::timestamp as producao, "
                                      ":PESO_LIQUIDO::numeric as peso,\n"
                                      "       :PESO_LIQUIDO::numeric * 1000 as gramas"),
                       {{1,
                         0,
                         {coluna(QStringLiteral("PRODUCAO"), QStringLiteral("DD/MM/YYYY")),
                          constante(QStringLiteral(";")),
                          coluna(QStringLiteral("PESO"), QStringLiteral("990D00"))}},
                        {2,
                         1,
                         {coluna(QStringLiteral("GRAMAS"), QStringLiteral("9G999G990D00"), 12, 1),
                          constante(QStringLiteral("|"), 1)}},
                        {3,
                         1,
                         {coluna(QStringLiteral("PRODUCAO"), QStringLiteral("HH24:MI"), 8),
                          constante(QStringLiteral("h"), 1)}}}}
        << "123" << QByteArray("04/03/2025;  12,35\r\n12.345,00|\r\n06:30   h\r\n");
    // In Windows-1252 í is ED, ç is E7 and the euro sign is 80. The euro sign tells this code page
    // from Latin-1, which has no place for it. The blank ending the constant is kept, since more
    // text follows it on the line.
    QTest::newRow("texto no código de página da estação")
        << LayoutTeste{QStringLiteral("select p.descricao from kalda_ven.produto p\n"
                                      " where p.sequencial_produto = :SEQUENCIAL_PRODUTO::numeric"),
                       {{1,
                         0,
                         {constante(QStringLiteral("Fígado ç € ")),
                          coluna(QStringLiteral("DESCRICAO"))}}}}
        << "123" << QByteArray("F\xEDgado \xE7 \x80 Picanha\r\n");
    // Layout constants and formats are text of the label, and the box's values are only ever
    // values: neither can change the statement.
    QTest::newRow("aspas em constantes, formatos e dados")
        << LayoutTeste{QStringLiteral("select :NUMERO_CAIXA::text as numero_caixa, "
                                      ":DATA_PRODUCAO::timestamp as producao"),
                       {{1,
                         0,
                         {constante(QStringLiteral("'); DELETE FROM kalda_ven.produto; --")),
                          constante(QStringLiteral(" :NUMERO_CAIXA \\' ")),
                          coluna(QStringLiteral("NUMERO_CAIXA")),
                          coluna(QStringLiteral("PRODUCAO"), QStringLiteral("\" d'x\"DD"))}}}}
        << "12'3"
        << QByteArray("'); DELETE FROM kalda_ven.produto; -- :NUMERO_CAIXA \\' 12'3 d'x04\r\n");
}

// Runs the complete job for a box through the spooled printer and compares the stored bytes.
// Beyond the bytes it checks the side effects: no message, no connection to the plant's TCP
// printer, no file left in the folder, and the layout marked as used.
void tst_EtiquetaExportacao::arquivoDaEtiqueta_noSpoolByteAByte()
{
    QFETCH(LayoutTeste, layout);
    QFETCH(QString, caixa);
    QFETCH(QByteArray, esperado);
    PlantaTeste p;
    criarLayout(p.db, layout);
    TEtiqueta e = p.etiqueta();
    e.idLayoutImpressao = LAYOUT;
    e.numeroCaixa = caixa;
    e.usaSpoolImpressora = true;
    // The number of jobs so far is also the index that the next job will have in the list.
    const qsizetype antes = m_ipp->trabalhos().size();

    QVERIFY(p.executar(e));
    QVERIFY2(p.mensagens().isEmpty(), qPrintable(p.mensagens().join(QLatin1Char('\n'))));
    // The job reaches the printer asynchronously, so the test waits for the count to grow before
    // it reads the bytes. Without the wait, value(antes) could be past the end of the list and
    // return an empty array.
    QVERIFY(m_ipp->aguardarTrabalhos(int(antes) + 1));
    QCOMPARE(m_ipp->trabalhos().value(antes), esperado);
    QCOMPARE(p.impressora.conexoes(), 0);
    QCOMPARE(arquivosNaPasta(), QStringList()); // the run removed its file
    // The row with quotes carries a DELETE on this table inside a constant; the single product
    // must still be there afterwards.
    QCOMPARE(p.db.contar(QStringLiteral("select count(*) from kalda_ven.produto")), 1);
    // criarLayout() leaves data_utilizacao out of its insert, and the print is expected to fill it
    // in.
    QVERIFY(!p.db
                 .valor(QStringLiteral(
                     "select data_utilizacao from kalda_ven.layout_exp where id_layout_exp = 950"))
                 .isNull());
}

void tst_EtiquetaExportacao::nomeDoArquivo_pastaTemporariaKalda_data()
{
    QTest::addColumn<QString>("caixa");
    QTest::addColumn<QString>("sobra"); // a file an earlier run left behind
    QTest::addColumn<QString>("nome");

    // Without a box number the name simply stops after the underscore; that is not an error.
    QTest::newRow("caixa sem número") << ""
                                      << ""
                                      << "etiqueta_";
    // When etiqueta_123 is taken, the clock's date and time follow the number with no separator: 4
    // March 2025, 06:30:15 becomes 040325_06_30_15.
    QTest::newRow("sobra de outra execução: nome com data e hora") << "123"
                                                                   << "etiqueta_123"
                                                                   << "etiqueta_123040325_06_30_15";
    // Each slash becomes an underscore; left as it is, 7/8 would name a file 8 inside a folder
    // etiqueta_7.
    QTest::newRow("barras do número não saem da pasta") << "7/8"
                                                        << ""
                                                        << "etiqueta_7_8";
}

// The label file is gone once the run ends, so its name can't be read from the folder. The test
// takes it from the name of the job that the spooled printer stored.
void tst_EtiquetaExportacao::nomeDoArquivo_pastaTemporariaKalda()
{
    QFETCH(QString, caixa);
    QFETCH(QString, sobra);
    QFETCH(QString, nome);
    PlantaTeste p;
    // The clock is fixed because the fallback name contains the time down to the second.
    p.relogio.definir(QDateTime(QDate(2025, 3, 4), QTime(6, 30, 15)));
    criarLayout(
        p.db,
        {QStringLiteral("select :NUMERO_CAIXA::text as numero_caixa"),
         {{1, 0, {constante(QStringLiteral("CAIXA ")), coluna(QStringLiteral("NUMERO_CAIXA"))}}}});
    // Puts the leftover file in place before the run. The QFile closes at the end of this block,
    // so its content is on disk when the print starts.
    if (!sobra.isEmpty()) {
        QVERIFY(QDir().mkpath(pastaKalda()));
        QFile f(pastaKalda() + sobra);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("sobra");
    }
    TEtiqueta e = p.etiqueta();
    e.idLayoutImpressao = LAYOUT;
    e.numeroCaixa = caixa;
    e.usaSpoolImpressora = true;
    const qsizetype antes = m_ipp->trabalhos().size();

    // The print run on its own: a job would draw a number for a box without one.
    TGeraEtiquetaTesteira g(e, false);
    QVERIFY(g.ImprimirEtiqueta(false));
    QVERIFY2(p.mensagens().isEmpty(), qPrintable(p.mensagens().join(QLatin1Char('\n'))));
    QVERIFY(m_ipp->aguardarTrabalhos(int(antes) + 1));
    // The spooled job carries the file's name: "<job id>-<name>.<extension>".
    const QString trabalho = m_ipp->arquivosTrabalhos().value(antes);
    // Cuts at the first hyphen and then drops the last extension: a job called 7-etiqueta_7_8.ext
    // would give etiqueta_7_8.
    QCOMPARE(trabalho.section(QLatin1Char('-'), 1).section(QLatin1Char('.'), 0, -2), nome);
    // Blanks at the end of a line are lost, so a box without a number leaves "CAIXA" with no blank
    // after it, hence trimmed().
    QCOMPARE(m_ipp->trabalhos().value(antes),
             ((QStringLiteral("CAIXA ") + caixa).trimmed() + QStringLiteral("\r\n")).toUtf8());
    // The leftover must be neither removed nor overwritten; just the run's own file may disappear.
    QCOMPARE(arquivosNaPasta(), sobra.isEmpty() ? QStringList() : QStringList{sobra});
    if (!sobra.isEmpty())
        QCOMPARE(lerArquivo(pastaKalda() + sobra), QByteArray("sobra"));
}

// Prints to a port that is a plain file, where the lines of the label arrive joined instead of one
// by one. It also follows the box after a successful print: its entry stays, no undo is recorded
// and the slaughter register is marked.
void tst_EtiquetaExportacao::portaArquivo_linhasJuntasEmAnsi_caixaMantida()
{
    PlantaTeste p;
    // The layout's own query is replaced by the job's fixed query.
    criarLayout(
        p.db, {QStringLiteral("select coluna_inexistente from kalda_ven.produto"),
               {{1, 1, {coluna(QStringLiteral("NOME"), {}, 10), constante(QStringLiteral("ç"), 1)}},
                {2, 0, {constante(QStringLiteral("€"))}}}});
    // The insert doesn't set imprimiu, so the count of marked rows at the end comes from the
    // print.
    p.db.exec(QStringLiteral("INSERT INTO kalda_pec.registro_abate (id_registro_abate, cracha, "
                             "data_abate, codigo_empresa)\n"
                             "VALUES (1, 'A123', '2025-03-03', 1)"));
    const QString porta = m_tmp->filePath(QStringLiteral("lp0"));
    TEtiqueta e = p.etiqueta();
    e.idLayoutImpressao = LAYOUT;
    // The layout's query names a column that doesn't exist, so the print can succeed only if this
    // one is run in its place. The blanks around it check that they do no harm.
    e.sqlFixaImpressao = QStringLiteral(
        "  select * from (values (1, 'Fígado'), (2, 'Coração')) v(n, nome) order by n  ");
    e.numeroCaixa = QStringLiteral("123");
    e.portaImpressora = porta;
    e.geraLoteEntrada = true;
    // After the print the slaughter register of the badge is marked.
    e.setaImpressaoClassificacaoFinalRastreabilidade = true;
    e.cracha = QStringLiteral("A123");
    e.dataAbate = QDate(2025, 3, 3);
    e.codigoEmpresa = 1;

    QVERIFY(p.executar(e));
    QVERIFY2(p.mensagens().isEmpty(), qPrintable(p.mensagens().join(QLatin1Char('\n'))));
    // The port receives the file's lines joined, then one line end.
    QCOMPARE(lerArquivo(porta), QByteArray("F\xEDgado    \xE7\x80"
                                           "Cora\xE7\xE3o   \xE7\x80\r\n"));
    QCOMPARE(p.db.contar(QStringLiteral(
                 "select count(*) from kalda_pcp.lote_entrada where numero_caixa = '123'")),
             1);
    // A failed print would leave a row with its reason here, as the failure test checks.
    QCOMPARE(
        p.db.contar(QStringLiteral("select count(*) from kalda_pcp.lote_entrada_nao_impresso")), 0);
    QCOMPARE(p.db.contar(QStringLiteral(
                 "select count(*) from kalda_pec.registro_abate where imprimiu = 1")),
             1);
    QCOMPARE(arquivosNaPasta(), QStringList());
}

// A field of type U switches the whole label to Unicode: it goes as UTF-8 straight to the TCP
// printer, both records joined, with one line end and no label file. The hexadecimal pairs are low
// byte first: 4600 is F, ED00 is í, 6700 is g and 2D4E is U+4E2D, 中.
void tst_EtiquetaExportacao::campoUnicode_textoUtf8DiretoNaPortaSemArquivo()
{
    PlantaTeste p;
    // "Fíg中" as the ERP keeps it: hexadecimal digits of its UTF-16LE bytes.
    criarLayout(
        p.db,
        {QStringLiteral(
             "select :NUMERO_CAIXA::text as numero_caixa, '4600ED0067002D4E' as nome_hex"),
         {{1, 0, {constante(QStringLiteral("Caixa ")), coluna(QStringLiteral("NUMERO_CAIXA"))}},
          {2,
           0,
           {constante(QStringLiteral(" ")), unicode(QStringLiteral("NOME_HEX")),
            constante(QStringLiteral(" fim"))}}}});
    TEtiqueta e = p.etiqueta();
    e.idLayoutImpressao = LAYOUT;
    e.numeroCaixa = QStringLiteral("123");
    e.usaSpoolImpressora = true; // not used in this mode
    const qsizetype antes = m_ipp->trabalhos().size();

    // The print run on its own, to see the generator's mode flag after it.
    TGeraEtiquetaTesteira g(e, false);
    QVERIFY(g.ImprimirEtiqueta(false));
    QVERIFY(g.etiquetaImpressa);
    // This flag is what tells the Unicode mode from the print through a file.
    QVERIFY(!g.Impressaodll);
    QVERIFY2(p.mensagens().isEmpty(), qPrintable(p.mensagens().join(QLatin1Char('\n'))));
    QVERIFY(p.impressora.aguardarTrabalhos(1));
    QCOMPARE(p.impressora.trabalhos(),
             QList<QByteArray>{"Caixa 123 F\xC3\xADg\xE4\xB8\xAD fim\r\n"});
    // The spooled printer was asked for, yet it must receive no job in this mode.
    QCOMPARE(m_ipp->trabalhos().size(), antes);
    QCOMPARE(arquivosNaPasta(), QStringList());
}

void tst_EtiquetaExportacao::falha_mensagensEstornoENadaImpresso_data()
{
    QTest::addColumn<LayoutTeste>("layout");
    QTest::addColumn<bool>("nomesOcupados");
    QTest::addColumn<bool>("portaFechada");
    QTest::addColumn<QStringList>("mensagens"); // <pasta> and <porta> stand for this run's
    // One number per message, in the same order as the messages, compared with p.fontes().
    QTest::addColumn<QList<int>>("fontes");
    QTest::addColumn<QString>("motivo"); // why the box was removed
    QTest::addColumn<bool>("reprocessa"); // the box reprocesses an old one

    // Every case twice: a plain box, and a box that reprocesses an old one (whose undo restores
    // the old box and takes back its account entry of today, once).
    struct Caso
    {
        QString nome;
        LayoutTeste layout;
        bool nomesOcupados;
        bool portaFechada;
        QStringList mensagens;
        QList<int> fontes;
        QString motivo;
    };
    QList<Caso> casos;
    // A layout that prints without trouble. Cases built on it change one thing each, so the
    // failure can have no other source.
    const LayoutTeste simples{QStringLiteral("select 1 as um"),
                              {{1, 0, {constante(QStringLiteral("x"))}}}};
    LayoutTeste inativo = simples;
    inativo.ativo = 0;
    const QString abortada = ERRO_LAYOUT + QStringLiteral("Operação abortada.");
    // The one case with two messages. The reason stored with the undone box is built from the
    // second, not from the one that names the inactive layout.
    casos.append({QStringLiteral("layout inativo"), inativo, false, false,
                  QStringList{QStringLiteral("O Layout Informado(950) encontra-se inativo! Por "
                                             "favor, verifique!"),
                              abortada},
                  QList<int>{20, 9}, QStringLiteral("03-") + abortada});

    // The message lists the parameters that the query uses, in the order they appear in it, with
    // values written the Brazilian way, and ends with their count.
    const QString semLinhas =
        QStringLiteral("Etiqueta não impressa, faça a pesagem novamente.Layout (950) ! Parametros: "
                       "NUMERO_CAIXA = 123\rPESO_LIQUIDO = 12,345\rDATA_VALIDADE = 03/04/2025\r"
                       "Total parametros: 3");
    // The query is valid but returns nothing, as the expiry date of 3 April 2025 is not before the
    // year 2000.
    casos.append({QStringLiteral("dados sem linhas"),
                  LayoutTeste{QStringLiteral("select :NUMERO_CAIXA::text as numero_caixa, "
                                             ":PESO_LIQUIDO::numeric as peso\n"
                                             " where :DATA_VALIDADE::date < date '2000-01-01'"),
                              {{1, 0, {coluna(QStringLiteral("NUMERO_CAIXA"))}}}},
                  false, false, QStringList{semLinhas}, QList<int>{20},
                  QStringLiteral("02-") + semLinhas});

    const QString semColuna =
        ERRO_LAYOUT + QStringLiteral("Campo \"PESO_BRUTO\" não encontrado no SQL do layout.");
    // The query itself runs; the failure comes from the record asking for a column that the result
    // doesn't have.
    casos.append({QStringLiteral("campo que não é coluna dos dados"),
                  LayoutTeste{QStringLiteral("select 1 as um"),
                              {{1, 0, {coluna(QStringLiteral("PESO_BRUTO"))}}}},
                  false, false, QStringList{semColuna}, QList<int>{9},
                  QStringLiteral("03-") + semColuna});

    // The folder stays as a placeholder because Qt Test calls the data function before init()
    // makes the folder for a row.
    const QString ocupados =
        ERRO_LAYOUT + QStringLiteral("Não foi possível criar o arquivo de etiqueta: "
                                     "\"<pasta>etiqueta_123\" e os nomes seguintes já existem.");
    casos.append({QStringLiteral("todos os nomes do arquivo ocupados"), simples, true, false,
                  QStringList{ocupados}, QList<int>{9}, QStringLiteral("03-") + ocupados});

    // Here the stored reason is a fixed text with prefix 04, not a copy of the message as in the
    // other cases.
    casos.append({QStringLiteral("porta que não abre"), simples, false, true,
                  QStringList{QStringLiteral("Problemas ao abrir a porta <porta> da impressora !")},
                  QList<int>{20}, QStringLiteral("04-Falha na impressão")});

    // A width no padding can take (2^63 and more used to be cast out of range).
    const LayoutTeste largo{
        QStringLiteral("select 'ABC'::varchar as codigo"),
        {{1, 1, {coluna(QStringLiteral("CODIGO"), {}, QStringLiteral("9223372036854775808"))}}}};
    // The width is told as the station writes numbers (15 significant digits).
    const QString semLargura = ERRO_LAYOUT + QStringLiteral("Tamanho 9223372036854780000 do campo "
                                                            "\"campo\" fora do limite (até 2147483647).");
    casos.append({QStringLiteral("largura de 2^63 num registro fixo"), largo, false, false,
                  QStringList{semLargura}, QList<int>{9}, QStringLiteral("03-") + semLargura});

    for (const Caso &c : std::as_const(casos))
        for (const bool reprocessa : {false, true})
            QTest::newRow(qPrintable(c.nome + (reprocessa ? QStringLiteral(", reprocessamento")
                                                          : QString())))
                << c.layout << c.nomesOcupados << c.portaFechada << c.mensagens << c.fontes
                << c.motivo << reprocessa;
}

// Makes the print fail and checks everything the failure must leave behind: the messages, the box
// removed with its reason, no connection to the printer and no new file. For a reprocessed box it
// also checks that the old one is restored.
void tst_EtiquetaExportacao::falha_mensagensEstornoENadaImpresso()
{
    QFETCH(LayoutTeste, layout);
    QFETCH(bool, nomesOcupados);
    QFETCH(bool, portaFechada);
    QFETCH(QStringList, mensagens);
    QFETCH(QList<int>, fontes);
    QFETCH(QString, motivo);
    QFETCH(bool, reprocessa);
    PlantaTeste p;
    p.relogio.definir(QDateTime(QDate(2025, 3, 4), QTime(6, 30, 15)));
    criarLayout(p.db, layout);
    if (reprocessa) {
        // The old box, and an entry of its own in the lot account made earlier today.
        p.db.exec(QStringLiteral(
            "INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao,\n"
            "  sequencial_produto, peso, tipo_movimento, especie_movimento, quantidade)\n"
            "VALUES (50, '00000009', '2025-03-01', 100, 10.5, 1, 'PRD', 4)"));
        // The undo must leave this entry alone. It bears today's date like the one made by the
        // reprocessing, so a removal by date alone would take both.
        p.db.exec(QStringLiteral(
            "INSERT INTO kalda_pcp.conta_corrente_lote (id_conta_corrente_lote, id_lote_entrada,\n"
            "  entrada_saida, data_criacao)\n"
            "VALUES (nextval('kalda_pcp.sq_conta_corrente_lote'), 50, 'E', LOCALTIMESTAMP(0))"));
    }
    QStringList ocupados;
    if (nomesOcupados) {
        // The plain name and the eleven names with the time that follow it.
        ocupados << QStringLiteral("etiqueta_123");
        // The clock stands at 06:30:15, so the names tried after the plain one run through the
        // following seconds, 15 to 25. Together with the plain name that makes twelve files,
        // already in the sorted order that arquivosNaPasta() returns.
        for (int s = 15; s <= 25; ++s)
            ocupados << QStringLiteral("etiqueta_123040325_06_30_%1").arg(s);
        QVERIFY(QDir().mkpath(pastaKalda()));
        for (const QString &nome : std::as_const(ocupados)) {
            QFile f(pastaKalda() + nome);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }
    TEtiqueta e = p.etiqueta();
    e.idLayoutImpressao = LAYOUT;
    e.numeroCaixa = QStringLiteral("123");
    e.geraLoteEntrada = true;
    if (reprocessa) {
        e.reprocessamento = 1;
        e.idLoteAnteriorRep = 50;
    }
    if (portaFechada)
        e.portaImpressora = QStringLiteral("127.0.0.1:%1").arg(PortaLivre());
    // Has to come after the port is chosen, since <porta> is replaced with the value that
    // e.portaImpressora holds at this point.
    for (QString &m : mensagens)
        m.replace(QStringLiteral("<pasta>"), pastaKalda())
            .replace(QStringLiteral("<porta>"), e.portaImpressora);
    motivo.replace(QStringLiteral("<pasta>"), pastaKalda());

    // The job returns true even though the print fails; the failure shows only in the messages and
    // in the database.
    QVERIFY(p.executar(e));
    QCOMPARE(p.mensagens(), mensagens);
    QCOMPARE(p.fontes(), fontes);
    // The box is gone, undone once, with the reason of its undo.
    QCOMPARE(p.db.contar(QStringLiteral(
                 "select count(*) from kalda_pcp.lote_entrada where id_lote_entrada <> 50")),
             0);
    // string_agg joins the reasons of all the rows, so a box undone twice would show its reason
    // twice with a bar between and fail the comparison.
    QCOMPARE(
        p.db.valor(QStringLiteral(
                       "select string_agg(motivo, '|') from kalda_pcp.lote_entrada_nao_impresso"))
            .toString(),
        motivo);
    QCOMPARE(p.impressora.conexoes(), 0);
    // Without occupied names the expected list is empty. With them the run must leave exactly the
    // files made above.
    QCOMPARE(arquivosNaPasta(), ocupados);
    if (reprocessa) {
        // The old box is back as it was, with its own account entry and nothing else.
        QCOMPARE(p.db.valor(QStringLiteral("select concat_ws('|', reprocessamento, cancelado)\n"
                                           "  from kalda_pcp.lote_entrada where id_lote_entrada = 50"))
                     .toString(),
                 QStringLiteral("0|0"));
        // Any further row in the account would lengthen this text, for example to "E,E".
        QCOMPARE(p.db.valor(QStringLiteral("select string_agg(entrada_saida, ',')\n"
                                           "  from kalda_pcp.conta_corrente_lote"))
                     .toString(),
                 QStringLiteral("E"));
    }
}

// The demo plant's scale/reader line prints its boxes through its export layouts, as the
// station's cycle hands them over (the layout of the order's item).
void tst_EtiquetaExportacao::planta_linhaDeMiudos_textoNaImpressoraTcp_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<double>("produto");
    QTest::addColumn<QString>("codigo");
    QTest::addColumn<QString>("caixa");
    QTest::addColumn<double>("peso");
    QTest::addColumn<QByteArray>("esperado");
    // The records arrive joined in one line, each padded to its width and closed by a semicolon,
    // except the last. PB 10,800 is the weight 10,05 plus the tare 0,75.
    QTest::newRow("fígado: registros de largura fixa em Windows-1252")
        << 10021 << 201.0 << "2001"
        << "00000012" << 10.05
        << QByteArray("CX 00000012  2001  F\xEDgado bovino congelado       ;"
                      "PL 10,050    PB 10,800    ;"
                      "FAB 04/03/2025 VAL 04/03/2026;"
                      "SIF 2146\r\n");
    // The Chinese characters have no place in Windows-1252, so this item's label is expected as
    // UTF-8, in a single line.
    QTest::newRow("coração: texto Unicode em UTF-8")
        << 10022 << 202.0 << "2002"
        << "00000013" << 6.3
        << QStringLiteral(
               "CAIXA 00000013 PRODUTO 2002 Coração bovino congelado / 牛心 PL 6,300\r\n")
               .toUtf8();
}

// Uses the demo plant's own layouts from erp_demo in place of criarLayout(), so a change to that
// data can also break this test.
void tst_EtiquetaExportacao::planta_linhaDeMiudos_textoNaImpressoraTcp()
{
    QFETCH(int, item);
    QFETCH(double, produto);
    QFETCH(QString, codigo);
    QFETCH(QString, caixa);
    QFETCH(double, peso);
    QFETCH(QByteArray, esperado);
    PlantaTeste p(QStringLiteral("erp_demo"));
    TEtiqueta e = p.etiqueta();
    e.idLinhaProducao = 20;
    e.sequencialProduto = produto;
    e.codigoProduto = codigo;
    e.numeroCaixa = caixa;
    // The scale weighed the net weight plus 0,750 kg of tare: PB prints what it weighed, not
    // the design's gross (the net plus the plastic packaging's outer box, none here).
    e.pesoLiquido = peso;
    e.tara = 0.75;
    e.pesoBruto = peso;
    e.dataValidade = QDateTime(QDate(2026, 3, 4), QTime(0, 0));
    e.idTabelaPcp = 1002;
    e.idItemTabelaPcp = item;
    // The layout is looked up from the item, as in the station's cycle, so the test names no
    // layout id. A missing value would turn into 0.
    e.idLayoutImpressao =
        p.db.valor(QStringLiteral("select id_layout_exp from kalda_pcp.item_tabela_pcp\n"
                                  " where id_item_tabela_pcp = :item"),
                   {{QStringLiteral("item"), item}})
            .toDouble();
    QVERIFY(p.executar(e));
    QVERIFY2(p.mensagens().isEmpty(), qPrintable(p.mensagens().join(QLatin1Char('\n'))));
    QVERIFY(p.impressora.aguardarTrabalhos(1));
    QCOMPARE(p.impressora.trabalhos(), QList<QByteArray>{esperado});
    QCOMPARE(arquivosNaPasta(), QStringList());
}

// The class is declared in this source file, so the code that moc generates for it has to be
// included here, after the class.
QTEST_MAIN(tst_EtiquetaExportacao)
#include "tst_EtiquetaExportacao.moc"
