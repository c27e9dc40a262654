// The simulated scale speaks what the station's scale parser reads: each string format of
// line-sim, as the packet framer or the frame extractor hands it on, gives the weight and the
// stability the parser is configured for.

#include "BalancaSimulada.h"
#include "U_RotinaBalanca.h"

#include <QLocale>
#include <QTest>

// Builds scale strings with StringPeso and runs them through a fresh TBalanca, with no port or
// thread involved. Each data row pairs a format with a repeat count, because two of the formats
// depend on how often a string was seen. That test strips STX and ETX itself, while the stream
// test leaves them in, so that geraStringLeitura has to find the frames.
class TstBalancaSimulada : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }

    void stringFormats_parsedWithTheirParameters_data()
    {
        QTest::addColumn<int>("protocolo");
        QTest::addColumn<bool>("estavel");
        QTest::addColumn<int>("vezes"); // the same string, in a row
        QTest::addColumn<double>("peso");
        QTest::addColumn<bool>("estavelLido");
        QTest::newRow("positional stable") << int(FormatoBalanca::Posicional) << true << 1 << 12.345 << true;
        QTest::newRow("positional moving") << int(FormatoBalanca::Posicional) << false << 1 << 12.345 << false;
        // The weight is there after one string, but stability needs the repetition.
        QTest::newRow("repetition once") << int(FormatoBalanca::Repeticao) << true << 1 << 12.345 << false;
        QTest::newRow("repetition three times") << int(FormatoBalanca::Repeticao) << true << 3 << 12.345 << true;
        // After two strings the weight is still 0, though stability already reads true; the third
        // string brings the weight.
        QTest::newRow("brackets twice: not yet") << int(FormatoBalanca::Colchetes) << true << 2 << 0.0 << true;
        QTest::newRow("brackets three times") << int(FormatoBalanca::Colchetes) << true << 3 << 12.345 << true;
        QTest::newRow("brackets moving") << int(FormatoBalanca::Colchetes) << false << 3 << 12.345 << false;
    }
    void stringFormats_parsedWithTheirParameters()
    {
        QFETCH(int, protocolo);
        QFETCH(bool, estavel);
        QFETCH(int, vezes);
        QFETCH(double, peso);
        QFETCH(bool, estavelLido);
        FormatoBalanca f;
        f.protocolo = FormatoBalanca::Protocolo(protocolo);
        const QByteArray enviado = StringPeso(f, 12.345, estavel);
        QCOMPARE(enviado.front(), '\x02');
        QCOMPARE(enviado.back(), '\x03');
        const QString pacote = QString::fromLatin1(enviado.mid(1, enviado.size() - 2)); // framer

        TBalanca b;
        b.setCasasDecimaisPeso(3);
        // In S0012345, position 1 holds the S and the seven digits from position 2 give 12.345
        // with three decimals.
        b.setTamanhoPeso(7);
        b.setCaracterPesoEstavel(QStringLiteral("S"));
        b.setPosicaoCaracterEstabilizacao(1);
        if (f.protocolo == FormatoBalanca::Posicional) {
            b.setPosicaoInicioPeso(2);
            b.setUtilizaEstabilizacaoBalanca(1);
        } else if (f.protocolo == FormatoBalanca::Repeticao) {
            b.setPosicaoInicioPeso(1);
            b.setUtilizaEstabilizacaoBalanca(0);
            b.setQuantidadeVerificacoesPeso(2);
        } else {
            b.setProtocoloCapturaPeso(2);
            b.setUtilizaEstabilizacaoBalanca(1);
        }
        // The same parser takes every repeat, since the repetition builds up inside it.
        for (int i = 0; i < vezes; ++i)
            b.processarString(pacote);
        QCOMPARE(b.Peso(), peso);
        QCOMPARE(b.PesoEstavel(), estavelLido);
    }

    // Over TCP the strings arrive as a stream, in pieces: the frame extractor cuts them again.
    void tcpStream_inPieces_framesCutAgain()
    {
        FormatoBalanca f;
        // The tail of a frame whose start was missed: without an STX before it, it must not come
        // out as a frame.
        QByteArray fluxo = QByteArrayLiteral("S00");
        for (const double kg : {1.5, 12.345, 0.25})
            fluxo += StringPeso(f, kg, true);
        TBalanca b;
        b.setTamanhoBuffer(8);
        b.setCaracterInicioString(2);
        QStringList quadros;
        // Five bytes are fewer than the eight of a payload, so a frame is complete only if text is
        // kept between calls.
        for (qsizetype i = 0; i < fluxo.size(); i += 5) {
            QString q = b.geraStringLeitura(QString::fromLatin1(fluxo.mid(i, 5)));
            while (!q.isEmpty()) {
                quadros << q;
                // An empty argument adds no text and asks for a further frame from what is already
                // held.
                q = b.geraStringLeitura(QString());
            }
        }
        QCOMPARE(quadros, (QStringList{QStringLiteral("S0001500"), QStringLiteral("S0012345"),
                                       QStringLiteral("S0000250")}));
    }
};

QTEST_MAIN(TstBalancaSimulada)
#include "tst_balancasimulada.moc"
