// The scale string parser: positional protocol, sequence numbers, bracketed protocol with its
// confirmation, and the frame extractor of network scales.
#include "U_RotinaBalanca.h"

#include <QLocale>
#include <QTest>

namespace {

// Settings for the positional protocol; positions count from 1. The defaults describe "001.234S":
// the weight field is characters 1 to 7, the stability character is the 8th, and 001234 with three
// decimals gives 1.234. Changing a default changes the rows and tests that build on it.
struct Config
{
    qint16 posicaoPeso = 1;
    qint16 tamanhoPeso = 7;
    qint16 casas = 3;
    qint16 utilizaEstab = 1;
    qint16 posicaoEstab = 8;
    QString caracterEstavel = QStringLiteral("S");
    qint16 tamanhoBuffer = 0;
    qint16 verificacoes = 0;
    bool prt1 = false;
};

// Covers only the fields of Config. Protocol, sending mode, sequence position and start character
// keep the parser's own values, so tests that need them set them separately, and a setter called
// afterwards overrides what was applied here.
void configurar(TBalanca &b, const Config &c)
{
    b.setPosicaoInicioPeso(c.posicaoPeso);
    b.setTamanhoPeso(c.tamanhoPeso);
    b.setCasasDecimaisPeso(c.casas);
    b.setUtilizaEstabilizacaoBalanca(c.utilizaEstab);
    b.setPosicaoCaracterEstabilizacao(c.posicaoEstab);
    b.setCaracterPesoEstavel(c.caracterEstavel);
    b.setTamanhoBuffer(c.tamanhoBuffer);
    b.setQuantidadeVerificacoesPeso(c.verificacoes);
    b.setUtilizaProtocoloPrt1(c.prt1);
}

// A copy of the parser's three results after one string, so a test can still compare them once the
// next string has changed the parser.
struct Leitura
{
    double peso;
    bool estavel;
    bool processada;
};

// The weight is read even when the string was refused: processada then is false and peso shows
// what the parser still holds, which is how the tests see that a bad string left the previous
// weight alone.
Leitura ler(TBalanca &b, const QString &s)
{
    b.processarString(s);
    return {b.Peso(), b.PesoEstavel(), b.StringProcessada()};
}

} // namespace

// The test table stores its Config column through Qt's meta-type system. The macro must stand at
// global scope, hence after the anonymous namespace closes, and before the first use of the
// column.
Q_DECLARE_METATYPE(Config)

class TstBalanca : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row. The Brazilian locale makes
    // "," the decimal separator, so a "." left in a field does not convert; running it again also
    // undoes the C locale that one test selects.
    void init() { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }
    void cleanupTestCase() { QLocale::setDefault(QLocale::c()); }

    void construcao_comecaZerada()
    {
        TBalanca b;
        QCOMPARE(b.Peso(), 0.0);
        QVERIFY(!b.PesoEstavel());
        QVERIFY(!b.StringProcessada());
        QCOMPARE(b.ProtocoloCapturaPeso(), qint16(0));
        QCOMPARE(b.TamanhoBuffer(), qint16(0));
        QVERIFY(b.CaracterPesoEstavel().isEmpty());
        QVERIFY(!b.UltimaLeituraBalanca().isValid());
    }

    // Positional protocol, one string after an optional earlier one.
    void posicional_data()
    {
        // "anterior" is fed first unless it is empty. Rows about refused strings mostly give it
        // 2.0 and stable, so that a kept weight can be told from a parser that fell back to zero.
        QTest::addColumn<Config>("config");
        QTest::addColumn<QString>("anterior");
        QTest::addColumn<QString>("texto");
        QTest::addColumn<double>("peso");
        QTest::addColumn<bool>("estavel");
        QTest::addColumn<bool>("processada");

        // Variants below copy this one and change only the settings they are about, so it must
        // stay at the defaults.
        const Config padrao;
        QTest::newRow("ponto removido") << padrao << ""
                                        << "001.234S" << 1.234 << true << true;
        // The first "," and the first "." are both dropped from "1,234.5", leaving 12345, and
        // 12345 / 1000 is 12.345.
        QTest::newRow("virgula e ponto removidos") << padrao << ""
                                                   << "1,234.5S" << 12.345 << true << true;
        QTest::newRow("caracter instavel") << padrao << ""
                                           << "001.234M" << 1.234 << false << true;
        QTest::newRow("CR LF ignorados") << padrao << ""
                                         << "001.234S\r\n"
                                         << 1.234 << true << true;
        // The "M" of the refused string must not count either: stability stays true, as the
        // earlier "S" string left it.
        QTest::newRow("letra no campo mantem anterior") << padrao << "002.000S"
                                                        << "001A234M" << 2.0 << true << false;
        // A negative reading is a negative weight, never the previous one nor its digits
        // read as positive.
        QTest::newRow("sinal negativo no campo") << padrao << "002.000S"
                                                 << "-001234M" << -1.234 << false << true;
        // The sign is the first non-blank of the field, here its third character; the digits 1234
        // still scale to 1.234 before the sign is applied.
        QTest::newRow("sinal negativo depois de brancos no campo") << padrao << "002.000S"
                                                                   << "  -1234S" << -1.234 << true << true;
        QTest::newRow("sinal positivo no campo") << padrao << ""
                                                 << "+001234S" << 1.234 << true << true;
        QTest::newRow("zero negativo e zero") << padrao << "002.000S"
                                              << "-000000S" << 0.0 << true << true;
        QTest::newRow("segundo ponto nao converte") << padrao << "002.000S"
                                                    << "1.2.3.4S" << 2.0 << true << false;
        QTest::newRow("texto vazio mantem anterior") << padrao << "002.000S"
                                                     << "" << 2.0 << true << false;
        QTest::newRow("so brancos no campo mantem anterior") << padrao << "002.000S"
                                                             << "       S" << 2.0 << true << false;
        // With no earlier string there is nothing to keep, so the starting zero and unstable state
        // remain.
        QTest::newRow("primeira falha da zero") << padrao << ""
                                                << "abcdefgS" << 0.0 << false << false;

        // The point plays no part in the scale; the configured decimals do: 1234 / 100 is 12.34.
        Config duasCasas = padrao;
        duasCasas.casas = 2;
        QTest::newRow("brancos a esquerda e duas casas") << duasCasas << ""
                                                         << "   1234S" << 12.34 << true << true;

        // A configured size demands exactly that length. The 19-character string holds a complete
        // and readable field, yet it is refused and 1.234 stays.
        Config buffer20 = padrao;
        buffer20.tamanhoBuffer = 20;
        QTest::newRow("tamanho 20 e string de 19")
            << buffer20 << "001.234S            "
            << "009.999S           " << 1.234 << true << false;
        QTest::newRow("tamanho 20 e string de 20")
            << buffer20 << ""
            << "009.999S            " << 9.999 << true << true;

        Config estabNaFrente = padrao;
        estabNaFrente.posicaoPeso = 2;
        estabNaFrente.posicaoEstab = 0; // zero or less reads the first character
        QTest::newRow("posicao de estabilidade zero") << estabNaFrente << ""
                                                      << "S001.234" << 1.234 << true << true;

        // The sign in front of the field, where the scale puts its stability character:
        // STX "S0012345" ETX when stable, STX "-0012345" ETX below zero.
        QTest::newRow("sinal negativo antes do campo") << estabNaFrente << "S0002000"
                                                       << "-0012345" << -12.345 << false << true;
        // The first character is "+" and not "S", so the reading is positive but unstable: the
        // sign has taken the place of the stability character.
        QTest::newRow("sinal positivo antes do campo") << estabNaFrente << ""
                                                       << "+0012345" << 12.345 << false << true;
        // The field is characters 4 to 10. In "S- 012.345" the last non-blank before it is "-", so
        // the weight is negative, while the "S" in position 1 still makes it stable.
        Config campo3 = padrao;
        campo3.posicaoPeso = 4;
        campo3.posicaoEstab = 1;
        QTest::newRow("sinal negativo e branco antes do campo") << campo3 << "S  002.000"
                                                                << "S- 012.345" << -12.345 << true << true;
        // Here the last non-blank before the field is "S", so the "-" further left does not negate
        // the weight. It does sit in the stability position, which makes the reading unstable.
        QTest::newRow("hifen longe do campo nao e sinal") << campo3 << ""
                                                          << "-S 012.345" << 12.345 << false << true;

        // Position 40 lies past the end of the string and no stable character is set. Nothing
        // found against nothing configured must not pass as a match.
        Config semCaracter = padrao;
        semCaracter.caracterEstavel.clear();
        semCaracter.posicaoEstab = 40;
        QTest::newRow("sem caracter de estabilidade nunca estavel")
            << semCaracter << ""
            << "001.234S" << 1.234 << false << true;

        // The string carries "M", so stability here can come only from the prt1 setting.
        Config prt1 = padrao;
        prt1.prt1 = true;
        QTest::newRow("protocolo prt1 sempre estavel") << prt1 << ""
                                                       << "001.234M" << 1.234 << true << true;

        // The other tests use mode 1 for the stability character and mode 0 for repetition. With
        // any other mode, as 2 here, even a matching "S" must not give a stable weight.
        Config outroModo = padrao;
        outroModo.utilizaEstab = 2;
        QTest::newRow("modo de estabilidade desconhecido") << outroModo << ""
                                                           << "001.234S" << 1.234 << false << true;

        // Scaling 1234 by 10^-400 has no finite double as its result, so the string must be
        // refused and the starting zero kept.
        Config casasAbsurdas = padrao;
        casasAbsurdas.casas = -400;
        QTest::newRow("casas absurdas nao dao infinito") << casasAbsurdas << ""
                                                         << "001.234S" << 0.0 << false << false;

        // A frame cut short (a packet taken before the scale finished) has a short field:
        // "S 01" and "S 012." of "S 012.345" must not read as 0.001 or 0.012 kg.
        Config meio = padrao;
        // The field is characters 3 to 9. "S 01" supplies two of its seven characters and "S 012."
        // four, while "S 012.345" ends exactly where the field does.
        meio.posicaoPeso = 3;
        meio.posicaoEstab = 1;
        QTest::newRow("campo curto mantem anterior") << meio << "S 002.000"
                                                     << "S 01" << 2.0 << true << false;
        QTest::newRow("campo curto com ponto mantem anterior") << meio << "S 002.000"
                                                               << "S 012." << 2.0 << true << false;
        QTest::newRow("campo inteiro") << meio << "S 002.000"
                                       << "S 012.345" << 12.345 << true << true;
        QTest::newRow("campo inteiro com CR LF depois") << meio << ""
                                                        << "S 012.345\r\n"
                                                        << 12.345 << true << true;

        // The field would start at character 30 of an 8-character string. That must count as a
        // refused string and not as an empty field worth a new zero.
        Config campoAlem = padrao;
        campoAlem.posicaoPeso = 30;
        QTest::newRow("campo alem do fim mantem anterior") << campoAlem << ""
                                                           << "001.234S" << 0.0 << false << false;
    }
    void posicional()
    {
        QFETCH(Config, config);
        QFETCH(QString, anterior);
        QFETCH(QString, texto);
        QFETCH(double, peso);
        QFETCH(bool, estavel);
        QFETCH(bool, processada);

        // Each row gets its own parser, so the only history is the "anterior" string.
        TBalanca b;
        configurar(b, config);
        // The earlier string has to be accepted itself, or a row that expects a kept weight would
        // be testing against a state that was never set up.
        if (!anterior.isEmpty())
            QVERIFY(ler(b, anterior).processada);
        const Leitura l = ler(b, texto);
        QCOMPARE(l.peso, peso);
        QCOMPARE(l.estavel, estavel);
        QCOMPARE(l.processada, processada);
    }

    void posicional_pontoDecimalNaConfiguracao()
    {
        // With "." as the decimal separator a field with a second point is a decimal number.
        QLocale::setDefault(QLocale::c());
        TBalanca b;
        configurar(b, Config{});
        // The field is "12.3.4 ". Without its first point it reads 123.4, which the three decimals
        // turn into 0.1234. Under the locale set by init() the remaining point would not convert.
        QCOMPARE(ler(b, "12.3.4 S").peso, 123.4 / 1000);
        // A lone point is still dropped and not taken as the decimal separator; otherwise this
        // would read 1.234 / 1000.
        QCOMPARE(ler(b, "001.234S").peso, 1.234);
    }

    void estabilidadePorRepeticao_estavelNaQuartaLeituraIgual()
    {
        Config c;
        c.utilizaEstab = 0;
        c.verificacoes = 3;
        TBalanca b;
        configurar(b, c);
        // A different weight first, so that the first 5.000 below is a change and not a
        // repetition.
        ler(b, "001.000M");
        QList<bool> estabilidade;
        for (int i = 0; i < 4; ++i)
            estabilidade << ler(b, "005.000M").estavel;
        // The first 5.000 only starts the count; the next three are the repetitions, and the third
        // of them reaches the configured 3. The "M" has no say in mode 0.
        QCOMPARE(estabilidade, (QList<bool>{false, false, false, true}));
        QCOMPARE(b.Peso(), 5.0);
        // a different weight starts the count again
        QVERIFY(!ler(b, "005.001M").estavel);
    }

    void estabilidadePorRepeticao_leituraDanificadaNaoConta()
    {
        Config c;
        c.utilizaEstab = 0;
        c.verificacoes = 2;
        TBalanca b;
        configurar(b, c);
        ler(b, "005.000M");
        ler(b, "0x5.000M");
        ler(b, "0x5.000M");
        // The parser still holds 5.000 after the two damaged strings. If they were counted as
        // repetitions of it, the limit of 2 would be reached here.
        QVERIFY(!b.PesoEstavel());
        // This is the first real repetition and the next one the second, so only the next one is
        // stable.
        QVERIFY(!ler(b, "005.000M").estavel);
        QVERIFY(ler(b, "005.000M").estavel);
    }

    void zeroVerificacoes_nuncaEstavelSalvoPrt1_data()
    {
        QTest::addColumn<bool>("prt1");
        QTest::newRow("sem prt1") << false;
        QTest::newRow("com prt1") << true;
    }
    void zeroVerificacoes_nuncaEstavelSalvoPrt1()
    {
        QFETCH(bool, prt1);
        Config c;
        c.utilizaEstab = 0;
        // A count of zero repetitions would be met by the very first reading if it were taken
        // literally. The test expects it to mean that repetition gives no stability, leaving prt1
        // as the only source.
        c.verificacoes = 0;
        c.prt1 = prt1;
        TBalanca b;
        configurar(b, c);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(ler(b, "005.000M").estavel, prt1);
    }

    void sequenciaPesagem_novaPesagemComecaEmZero()
    {
        Config c;
        c.posicaoEstab = 1; // never "S" here: stability comes from the sequence protocol
        TBalanca b;
        configurar(b, c);
        b.setFormaEnvioPeso(1);
        b.setPosicaoInicioIndicadorPesagem(1);
        b.setPosicaoInicioPeso(99); // replaced by the position after the sequence number

        // A sequence number not seen before opens a weighing: the string is accepted as stable but
        // reports zero, not the 1.234 it carries.
        Leitura l = ler(b, "12 001.234\r\n");
        QCOMPARE(l.peso, 0.0);
        QVERIFY(l.estavel && l.processada);
        // The indicator "12 " is counted with its blank, three characters from position 1, so the
        // weight field moves to position 4 in place of the 99 set above.
        QCOMPARE(b.TamanhoIndicadorPesagem(), qint16(3));
        QCOMPARE(b.PosicaoInicioPeso(), qint16(4));

        // The same number again belongs to the weighing already open, so from here on the field
        // itself is reported.
        l = ler(b, "12 001.234");
        QCOMPARE(l.peso, 1.234);
        QVERIFY(l.estavel && l.processada);
        l = ler(b, "12 001.500");
        QCOMPARE(l.peso, 1.5);
        QVERIFY(l.estavel);

        // The change from 12 to 13 resets the weight to zero, even though 1.5 was held and this
        // string reads 2.000.
        l = ler(b, "13 002.000");
        QCOMPARE(l.peso, 0.0);
        QVERIFY(l.estavel && l.processada);
        // a damaged string right after must not bring back the previous weighing's 1.5
        l = ler(b, "13 00x.000");
        QCOMPARE(l.peso, 0.0);
        QVERIFY(!l.processada);
        // The damaged string did not use up the weighing: number 13 is already open, so the next
        // good string gives its weight at once.
        QCOMPARE(ler(b, "13 002.000").peso, 2.0);

        // an unreadable sequence number counts as the current weighing
        QCOMPARE(ler(b, "1x 002.500").peso, 2.5);
    }

    void protocoloColchetes_pesoSoAposTresIguais()
    {
        TBalanca b;
        // Protocol 2 takes the number between brackets as it stands, with no field position or
        // decimals to configure.
        b.setProtocoloCapturaPeso(2);
        b.setUtilizaEstabilizacaoBalanca(1);
        Leitura l = ler(b, "[5.000]");
        QCOMPARE(l.peso, 0.0);
        QVERIFY(!l.processada);
        // CR and LF do not make a string different: this one counts as the second of the three
        // equal readings.
        l = ler(b, "[5.000]\r\n");
        QCOMPARE(l.peso, 0.0);
        QVERIFY(!l.processada);
        l = ler(b, "[5.000]");
        QCOMPARE(l.peso, 5.0);
        QVERIFY(l.processada);
        // In mode 1 the bracketed protocol shows an unstable weight by a leading "U"; without it
        // the weight is stable.
        QVERIFY(l.estavel);
        QVERIFY(ler(b, "[5.000]").processada);

        // a different weight is not current until it repeats
        l = ler(b, "[6.000]");
        QVERIFY(!l.processada);
        QCOMPARE(l.peso, 5.0);
        ler(b, "[6.000]");
        l = ler(b, "[6.000]");
        QVERIFY(l.processada);
        QCOMPARE(l.peso, 6.0);
    }

    void protocoloColchetes_uNaFrenteEInstavel()
    {
        TBalanca b;
        b.setProtocoloCapturaPeso(2);
        b.setUtilizaEstabilizacaoBalanca(1);
        // Three equal strings are needed to confirm the weight before the "U" can be judged: it
        // must be left out of the number yet still make the reading unstable.
        for (int i = 0; i < 3; ++i)
            ler(b, "[U5.000]");
        QVERIFY(b.StringProcessada());
        QCOMPARE(b.Peso(), 5.0);
        QVERIFY(!b.PesoEstavel());
    }

    void protocoloColchetes_stringsIgnoradas_data()
    {
        // Each row spoils "[5.000]" in one way. None may change the confirmed weight.
        QTest::addColumn<QString>("texto");
        QTest::newRow("dois [") << "[[5.000]";
        QTest::newRow("dois ]") << "[5.000]]";
        QTest::newRow("segundo ponto") << "[5.0.00]";
        QTest::newRow("U depois do inicio") << "[5.U00]";
        QTest::newRow("dois U") << "[UU5.000]";
        QTest::newRow("numero ilegivel") << "[5a.000]";
        QTest::newRow("vazio") << "[]";
    }
    void protocoloColchetes_stringsIgnoradas()
    {
        QFETCH(QString, texto);
        TBalanca b;
        b.setProtocoloCapturaPeso(2);
        b.setUtilizaEstabilizacaoBalanca(1);
        // Confirms 7.000 first, so the bad string has both a held weight and a finished count that
        // it could disturb.
        for (int i = 0; i < 3; ++i)
            ler(b, "[7.000]");
        QCOMPARE(b.Peso(), 7.0);
        const Leitura l = ler(b, texto);
        QCOMPARE(l.peso, 7.0);
        QVERIFY(!l.processada);
        // nor does it break a confirmation under way
        QVERIFY(ler(b, "[7.000]").processada);
    }

    void protocoloColchetes_repeticaoSemCaracter()
    {
        TBalanca b;
        b.setProtocoloCapturaPeso(2);
        b.setUtilizaEstabilizacaoBalanca(0);
        b.setQuantidadeVerificacoesPeso(1);
        // each weight is compared with the one held before the previous string, so the
        // confirmed weight is stable only from the fifth string on
        QList<bool> estabilidade;
        for (int i = 0; i < 5; ++i)
            estabilidade << ler(b, "[5.000]").estavel;
        QCOMPARE(b.Peso(), 5.0);
        // Strings 1 and 2 leave the weight at zero and string 3 confirms 5.0. String 4 is compared
        // with the zero held before string 3, string 5 with the 5.0 held before string 4, and that
        // single match meets the limit of 1.
        QCOMPARE(estabilidade, (QList<bool>{false, false, false, false, true}));
    }

    void extrator_data()
    {
        // "tamanho" counts the frame without its start character. "quadros" has one entry per
        // piece, empty when that piece completed no frame, and "restante" is what the buffer holds
        // after the last piece.
        QTest::addColumn<int>("tamanho");
        QTest::addColumn<QStringList>("pedacos");
        QTest::addColumn<QStringList>("quadros");
        QTest::addColumn<QString>("restante");
        const QString stx(QChar(2));
        QTest::newRow("quadro completo e sobra")
            << 10 << QStringList{"ab" + stx + "0123456789xy"} << QStringList{"0123456789"} << "xy";
        // The buffer holds 13 characters but only four after the start, so no frame comes out. The
        // text before the start is dropped, while the start itself stays for the next piece.
        QTest::newRow("quadro incompleto guarda inicio")
            << 10 << QStringList{"abcdefgh" + stx + "0123"} << QStringList{""} << stx + "0123";
        QTest::newRow("quadro completado depois")
            << 10 << QStringList{"abcdefgh" + stx + "0123", "456789"}
            << QStringList{"", "0123456789"} << "";
        // With only 5 characters, fewer than the frame size, even the text before the start is
        // left in place.
        QTest::newRow("menos que o tamanho fica inteiro")
            << 10 << QStringList{"ab" + stx + "01"} << QStringList{""} << "ab" + stx + "01";
        QTest::newRow("sem inicio fica")
            << 10 << QStringList{"0123456789AB"} << QStringList{""} << "0123456789AB";
        QTest::newRow("250 sem inicio ficam 200")
            << 10 << QStringList{QString(250, QLatin1Char('a'))} << QStringList{""}
            << QString(200, QLatin1Char('a'));
        // Size zero falls back to 25: the start and 24 characters give nothing yet, and the single
        // "2" completes the frame.
        QTest::newRow("tamanho zero usa 25")
            << 0 << QStringList{stx + QString(24, QLatin1Char('1')), "2"}
            << QStringList{"", QString(24, QLatin1Char('1')) + "2"} << "";
        // A call returns one frame at most. The second stays in the buffer, complete, for a later
        // call to take.
        QTest::newRow("dois quadros seguidos")
            << 3 << QStringList{stx + "abc" + stx + "def"} << QStringList{"abc"} << stx + "def";
        // A start character of garbage is followed by the real frame's own within the frame's
        // length: the frame starts at the later one.
        QTest::newRow("inicio de lixo antes do quadro")
            << 10 << QStringList{"xx" + stx + "12" + stx + "0123456789"}
            << QStringList{"0123456789"} << "";
        // The first piece leaves a false start behind. Four characters later the real one arrives,
        // inside the 10 that the false frame would need, so the count begins again there. The
        // start at the end of the last piece is kept for a following frame.
        QTest::newRow("lixo com inicio e quadro em pedacos")
            << 10 << QStringList{"\x7f" + stx + "\x01\xff", "zz" + stx + "01234", "56789" + stx}
            << QStringList{"", "", "0123456789"} << stx;
        // No frame can come out with a negative size, but the text before the start is still
        // dropped.
        QTest::newRow("tamanho negativo nunca completa")
            << -5 << QStringList{"xx" + stx + "abc"} << QStringList{""} << stx + "abc";
    }
    void extrator()
    {
        QFETCH(int, tamanho);
        QFETCH(QStringList, pedacos);
        QFETCH(QStringList, quadros);
        QFETCH(QString, restante);
        TBalanca b;
        b.setTamanhoBuffer(qint16(tamanho));
        b.setCaracterInicioString(2);
        QStringList obtidos;
        // All pieces go to the same parser, because the buffer has to carry a partial frame from
        // one call to the next.
        for (const QString &p : pedacos)
            obtidos << b.geraStringLeitura(p);
        QCOMPARE(obtidos, quadros);
        QCOMPARE(b.StringSerial(), restante);
    }

    void extratorEParser_quadroDeRedeViraPeso()
    {
        TBalanca b;
        Config c;
        c.posicaoPeso = 2;
        c.posicaoEstab = 1;
        // One setting serves both halves: the extractor cuts frames of 8 characters and the parser
        // then demands strings of exactly 8.
        c.tamanhoBuffer = 8;
        configurar(b, c);
        b.setCaracterInicioString(2);
        // The leading \x03 is the end of an earlier frame and is skipped; the eight characters
        // after \x02 are the frame, and the beginning of the next one follows it.
        const QString quadro = b.geraStringLeitura(QStringLiteral("\x03\x02S0012345\x03\x02S00"));
        QCOMPARE(quadro, QStringLiteral("S0012345"));
        b.processarString(quadro);
        // The field starts after the "S" and has no point: 0012345 / 1000 is 12.345.
        QCOMPARE(b.Peso(), 12.345);
        QVERIFY(b.PesoEstavel());
    }

    void variante_nulaOuNaoTexto()
    {
        TBalanca b;
        configurar(b, Config{});
        // A null value must be treated as a refused string: nothing processed and the starting
        // zero untouched. The text value after it shows that the parser goes on working.
        b.processarString(QVariant());
        QVERIFY(!b.StringProcessada());
        QCOMPARE(b.Peso(), 0.0);
        b.processarString(QVariant(QStringLiteral("001.234S")));
        QCOMPARE(b.Peso(), 1.234);
    }
};

// Uses QCoreApplication, so the tests run without a display. The moc file has to be included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstBalanca)
#include "tst_balanca.moc"
