// Text helpers of Rotinas, parity and flow-control codes, port names and the temporary folder.
#include "Dispositivos.h"
#include "Rotinas.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

// Data-driven tests that feed one text per row to a helper and compare its result with the row's
// expected value. Qt Test calls each _data slot first to fill named columns, then runs the slot of
// the same name once per row, where QFETCH must use the same column names and types. The default
// locale, the environment and the candidate port provider belong to the whole process, so what a
// test changes there must not reach the next one.
class TstTextos : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every row, not just every function, so a row that switches to the C locale does
    // not leak into the next one.
    void init() { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }
    void cleanupTestCase() { QLocale::setDefault(QLocale::c()); }

    // The digits are joined in order with no regard for separators: "R$ 1.234,5 kg x9" gives 1,
    // 234, 5 and 9, hence "123459". No digits at all gives an empty text.
    void somenteDigitos_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("mistura") << "R$ 1.234,5 kg x9"
                                 << "123459";
        QTest::newRow("sem digitos") << ".,; abc"
                                     << "";
        QTest::newRow("vazio") << ""
                               << "";
        // The first two characters are Arabic-Indic digits. Unicode counts them as digits, so a
        // test by Unicode class would let them through; just 0 to 9 may stay.
        QTest::newRow("digitos de outra escrita ficam de fora") << QStringLiteral("١٢3") << "3";
    }
    void somenteDigitos()
    {
        QFETCH(QString, texto);
        QFETCH(QString, esperado);
        QCOMPARE(SomenteDigitos(texto), esperado);
    }

    // The same text means different things under different locales, so the locale is a column. An
    // expected -1 is the default that the test passes in, returned when the text is no number.
    void converterTextoNumero_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("texto");
        QTest::addColumn<double>("esperado");
        QTest::newRow("milhar e virgula") << "pt_BR"
                                          << "1.234,5" << 1234.5;
        // Leading zeros do not make the text octal or invalid: the ten digits read as plain
        // 123456.
        QTest::newRow("pre-etiqueta de dez digitos") << "pt_BR"
                                                     << "0000123456" << 123456.0;
        QTest::newRow("letras dao o padrao") << "pt_BR"
                                             << "12a4" << -1.0;
        QTest::newRow("vazio da o padrao") << "pt_BR"
                                           << "" << -1.0;
        QTest::newRow("brancos em volta") << "pt_BR"
                                          << "  42  " << 42.0;
        QTest::newRow("ponto decimal sem virgula na configuracao") << "C"
                                                                   << "12.5" << 12.5;
        // Under the C locale the comma is no decimal mark, so the whole text is refused instead of
        // being read as 12 or 125.
        QTest::newRow("virgula com ponto decimal na configuracao") << "C"
                                                                   << "12,5" << -1.0;
        QTest::newRow("dez digitos com ponto decimal") << "C"
                                                       << "0000123456" << 123456.0;
    }
    void converterTextoNumero()
    {
        QFETCH(QString, locale);
        QFETCH(QString, texto);
        QFETCH(double, esperado);
        // Must come before the conversion, and overrides the Brazilian locale that init has just
        // set for this row.
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(ConverterTextoNumero(texto, -1), esperado);
    }

    // The conversion behind every weight: blanks around, nothing stray, never inf or NaN.
    void textoParaNumero_data()
    {
        // The column ok is the expected return value and valor the number left in the output
        // argument. All rows run under the Brazilian locale, where the comma is the decimal mark.
        QTest::addColumn<QString>("texto");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("valor");
        QTest::newRow("inteiro") << "1234" << true << 1234.0;
        QTest::newRow("decimal com virgula") << " 1,5 " << true << 1.5;
        QTest::newRow("negativo") << "-2,25" << true << -2.25;
        QTest::newRow("sinal mais") << "+7" << true << 7.0;
        QTest::newRow("expoente") << "1E3" << true << 1000.0;
        // With a decimal comma, "1.5" is refused instead of passing as 1.5 or, with the point
        // dropped, as 15.
        QTest::newRow("ponto com separador virgula") << "1.5" << false << 0.0;
        QTest::newRow("branco no meio") << "12 34" << false << 0.0;
        QTest::newRow("so brancos") << "   " << false << 0.0;
        QTest::newRow("so sinal") << "-" << false << 0.0;
        // Spaces around a number are accepted, as in " 1,5 ", but a tab is not one of those
        // blanks.
        QTest::newRow("tabulacao") << "\t5" << false << 0.0;
        QTest::newRow("infinito") << "inf" << false << 0.0;
        QTest::newRow("nan") << "nan" << false << 0.0;
        // The largest double is about 1.8E308, so 1E400 would become infinity. It has to be
        // reported as a failure.
        QTest::newRow("estouro") << "1E400" << false << 0.0;
        QTest::newRow("expoente sem digitos") << "1E" << false << 0.0;
        QTest::newRow("hexadecimal") << "0x10" << false << 0.0;
    }
    void textoParaNumero()
    {
        QFETCH(QString, texto);
        QFETCH(bool, ok);
        QFETCH(double, valor);
        double v = 0;
        QCOMPARE(TextoParaNumero(texto, v), ok);
        // A refused row checks the return value alone; its 0.0 in valor is a filler.
        if (ok)
            QCOMPARE(v, valor);
    }

    // Device texts on their way to a column: control characters written out, then the text
    // cut to the column's width without splitting a character.
    void textoParaColuna_data()
    {
        // The column controle says whether the raw text holds control characters, and largura
        // counts UTF-16 units of the converted text.
        QTest::addColumn<QString>("texto");
        QTest::addColumn<int>("largura");
        QTest::addColumn<bool>("controle");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("comum") << "0000203360000458023110"
                                  "04%"
                               << 400 << false
                               << "0000203360000458023110"
                                  "04%";
        QTest::newRow("NUL") << QStringLiteral("ab") + QChar(0) + QStringLiteral("c") << 400 << true
                             << "ab\\x00c";
        // Control characters go beyond those under 0x20: DEL (0x7F) and the C1 range (here 0x85)
        // count too. Each becomes a backslash, an x and two upper-case hexadecimal digits, so
        // carriage return gives \x0D.
        QTest::newRow("tab CR DEL e C1")
            << QStringLiteral("a\t\r\x7f") + QChar(0x85) << 400 << true << "a\\x09\\x0D\\x7F\\x85";
        QTest::newRow("acentos ficam") << "Ação ç" << 400 << false << "Ação ç";
        QTest::newRow("cortado na largura")
            << QString(4100, QLatin1Char('x')) << 4000 << false << QString(4000, QLatin1Char('x'));
        // Escaping comes before cutting. Three NULs grow to 12 characters, and a width of 9 keeps
        // two whole escapes (4 + 4) plus the lone backslash of the third. An escape can therefore
        // be split, unlike a surrogate pair.
        QTest::newRow("escrito e depois cortado")
            << QString(3, QChar(0)) << 9 << true << "\\x00\\x00\\";
        // The emoji takes two UTF-16 units, so the text has four. Cutting at 3 would leave half a
        // pair, so the result stops at 2.
        QTest::newRow("par substituto nao partido")
            << QStringLiteral("ab") + QString::fromUcs4(U"\U0001F600") << 3 << false << "ab";
    }
    void textoParaColuna()
    {
        QFETCH(QString, texto);
        QFETCH(int, largura);
        QFETCH(bool, controle);
        QFETCH(QString, esperado);
        // Detection looks at the raw text; the conversion below leaves no control character behind
        // to detect in these rows.
        QCOMPARE(PossuiCaracteresControle(texto), controle);
        QCOMPARE(TextoParaColuna(texto, largura), esperado);
    }

    // Enum values travel as int so that the columns need no metatype of their own. Names match in
    // any letter case, and an unknown or empty text falls back to ppEspaco.
    void paridade_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<int>("esperado");
        QTest::newRow("nenhum") << "Nenhum" << int(ppNenhum);
        QTest::newRow("par") << "par" << int(ppPar);
        // Case folding has to cover the accented letter too: a lower-case í must match. The accent
        // itself is significant, as the next row shows.
        QTest::newRow("impar minusculo acentuado") << QStringLiteral("ímpar") << int(ppImpar);
        QTest::newRow("IMPAR sem acento e desconhecido") << "IMPAR" << int(ppEspaco);
        QTest::newRow("marca") << "MARCA" << int(ppMarca);
        QTest::newRow("desconhecido") << "xyz" << int(ppEspaco);
        QTest::newRow("vazio") << "" << int(ppEspaco);
    }
    void paridade()
    {
        QFETCH(QString, texto);
        QFETCH(int, esperado);
        QCOMPARE(int(ParidadePeriferico(texto)), esperado);
    }

    // An unknown or empty text means cfNenhum here, whereas parity falls back to ppEspaco.
    void controleFluxo_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<int>("esperado");
        QTest::newRow("nenhum") << "NENHUM" << int(cfNenhum);
        QTest::newRow("hardware") << "Hardware" << int(cfHardware);
        QTest::newRow("software") << "software" << int(cfSoftware);
        QTest::newRow("desconhecido") << "RTS" << int(cfNenhum);
        QTest::newRow("vazio") << "" << int(cfNenhum);
    }
    void controleFluxo()
    {
        QFETCH(QString, texto);
        QFETCH(int, esperado);
        QCOMPARE(int(ControleFluxoPeriferico(texto)), esperado);
    }

    void caminhoPortaSerial_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("configurado"); // KALDA_SERIAL_<NAME>
        QTest::addColumn<QString>("esperado");
        // COM ports count from 1 and ttyS devices from 0, so COM1 is ttyS0 and COM12 is ttyS11.
        QTest::newRow("COM1") << "COM1"
                              << ""
                              << "/dev/ttyS0";
        QTest::newRow("COM12 de dois digitos") << "COM12"
                                               << ""
                                               << "/dev/ttyS11";
        // The Windows device prefix is dropped before the number is read, so this form gives the
        // same path as plain COM12.
        QTest::newRow("forma \\\\.\\") << "\\\\.\\COM12"
                                       << ""
                                       << "/dev/ttyS11";
        QTest::newRow("minusculo") << "com3"
                                   << ""
                                   << "/dev/ttyS2";
        // The environment variable wins over the numbering rule, which would give /dev/ttyS2 for
        // COM3.
        QTest::newRow("configurado") << "COM3"
                                     << "/dev/ttyUSB0"
                                     << "/dev/ttyUSB0";
        QTest::newRow("caminho fica") << "/dev/ttyACM0"
                                      << ""
                                      << "/dev/ttyACM0";
        QTest::newRow("nome simples em /dev") << "ttyUSB1"
                                              << ""
                                              << "/dev/ttyUSB1";
        // Subtracting 1 would give port -1, so COM0 is treated as a plain device name under /dev.
        QTest::newRow("COM0 nao existe no Windows") << "COM0"
                                                    << ""
                                                    << "/dev/COM0";
        QTest::newRow("vazio") << "  "
                               << ""
                               << "";
    }
    void caminhoPortaSerial()
    {
        QFETCH(QString, nome);
        QFETCH(QString, configurado);
        QFETCH(QString, esperado);
        // Builds the variable name from the trimmed, upper-case port name: "com3" gives
        // KALDA_SERIAL_COM3.
        const QByteArray var = "KALDA_SERIAL_" + nome.trimmed().toUpper().toLatin1();
        if (!configurado.isEmpty())
            qputenv(var.constData(), configurado.toLocal8Bit());
        const QString r = CaminhoPortaSerial(nome);
        // Cleared before the comparison, because a failing QCOMPARE returns at once and would
        // leave the variable set for later rows.
        qunsetenv(var.constData());
        QCOMPARE(r, esperado);
    }

    // The provider hands out 30 names in descending order. Keeping /dev/pts/30 first shows that
    // the list is cut from the end and not sorted.
    void portasCandidatas_limitadasA20EmOrdemEstavel()
    {
        QStringList muitas;
        for (int i = 30; i > 0; --i)
            muitas << QStringLiteral("/dev/pts/%1").arg(i);
        // The list is captured by value, so the installed provider does not depend on this local
        // variable.
        DefinirPortasSeriaisCandidatas([muitas] { return muitas; });
        QCOMPARE(PortasSeriaisCandidatas().size(), MAXIMO_PORTAS_DETECCAO);
        QCOMPARE(PortasSeriaisCandidatas().first(), QStringLiteral("/dev/pts/30"));
        // Removes the test's provider, so that the calls below and later tests no longer get the
        // invented names.
        DefinirPortasSeriaisCandidatas(nullptr);
        // the machine's own list: stable and bounded
        const QStringList maquina = PortasSeriaisCandidatas();
        QVERIFY(maquina.size() <= MAXIMO_PORTAS_DETECCAO);
        QCOMPARE(PortasSeriaisCandidatas(), maquina);
    }

    // Points TMPDIR at a fresh folder, so the test writes nothing to the machine's own temporary
    // folder; QTemporaryDir deletes its content when the test ends.
    void pastaTemporaria_criadaDentroDaPastaDoSistema()
    {
        QTemporaryDir dir;
        const QByteArray antes = qgetenv("TMPDIR");
        qputenv("TMPDIR", dir.path().toLocal8Bit());
        const QString pasta = PastaTemporaria();
        // Done before the checks, since a failing one leaves the function immediately.
        qputenv("TMPDIR", antes);
        // The trailing slash is part of the contract: a file name can be appended directly.
        QCOMPARE(pasta, dir.path() + QStringLiteral("/QUORVENA/"));
        QVERIFY(QFileInfo(pasta).isDir());
    }
};

// Creates a QCoreApplication, so the tests need no display. The moc file below is included because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstTextos)
#include "tst_textos.moc"
