// The station's log file: one line per message with its time stamp, the earlier handler still
// served, rotation keeping a bounded number of files while several threads write.

#include "RegistroEstacao.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>

namespace {

// Level names are padded to five characters, so a short one such as INFO has two spaces between it
// and the text. Both ends are anchored, so a fragment without its own time stamp does not match.
const QRegularExpression LINHA(QStringLiteral(
    "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) (DEBUG|INFO |AVISO|ERRO |FATAL) .*$"));

// The newline that ends the file makes split() return one empty element too many, which is dropped
// here; a blank line elsewhere stays and would fail LINHA. A file that cannot be opened gives an
// empty list, just as an empty one does.
QStringList linhasDe(const QString &arquivo)
{
    QFile f(arquivo);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList l = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

// Appended to without a lock, so capturar suits messages from one thread; the rotation test, which
// logs from four, installs a handler of its own.
QStringList recebidas;
void capturar(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    recebidas << msg;
}

} // namespace

class tst_RegistroEstacao : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function and each data row, also when a failed check has
    // returned early, so neither the handler nor the variables reach the next one. After a test
    // that ran to its end this is a second removal of the log.
    void cleanup()
    {
        RemoverRegistroEstacao();
        qunsetenv("KALDA_LOG_PASTA");
        qunsetenv("KALDA_LOG_TAMANHOMAXIMO");
        qunsetenv("KALDA_LOG_ARQUIVOSANTIGOS");
        qunsetenv("XDG_DATA_HOME");
    }

    void umaLinhaComCarimbo_eOTratadorAnteriorServido()
    {
        QTemporaryDir dir;
        qputenv("KALDA_LOG_PASTA", dir.path().toLocal8Bit());
        recebidas.clear();
        // capturar goes in first so that it is the earlier handler the log has to pass messages on
        // to. Taking down runs in reverse: the log, then capturar.
        const QtMessageHandler original = qInstallMessageHandler(capturar);
        InstalarRegistroEstacao();
        QCOMPARE(ArquivoRegistroEstacao(), dir.filePath(QStringLiteral("estacao.log")));
        qInfo("Automação iniciada");
        qWarning("Falha na etiqueta:\nimpressora 10.0.0.9:9100 recusou\r\na conexão");
        RemoverRegistroEstacao();
        // Reaches capturar alone, hence three messages received below but two lines in the file.
        qInfo("depois de removido");
        qInstallMessageHandler(original);

        QCOMPARE(recebidas, QStringList({QStringLiteral("Automação iniciada"),
                                         QStringLiteral("Falha na etiqueta:\nimpressora 10.0.0.9:9100 recusou\r\na conexão"),
                                         QStringLiteral("depois de removido")}));
        const QStringList linhas = linhasDe(dir.filePath(QStringLiteral("estacao.log")));
        QCOMPARE(linhas.size(), 2);
        for (const QString &l : linhas)
            QVERIFY2(LINHA.match(l).hasMatch(), qPrintable(l));
        QVERIFY(linhas.at(0).endsWith(QStringLiteral(" INFO  Automação iniciada")));
        QVERIFY(linhas.at(1).endsWith(
            QStringLiteral(" AVISO Falha na etiqueta: | impressora 10.0.0.9:9100 recusou | a conexão")));
        // the time stamp is now's
        const QDateTime quando = QDateTime::fromString(linhas.at(0).section(QLatin1Char(' '), 0, 0), Qt::ISODateWithMs);
        QVERIFY(quando.isValid());
        QVERIFY(qAbs(quando.secsTo(QDateTime::currentDateTime())) < 600);
    }

    void pastaPadrao_dadosDoUsuario()
    {
        QTemporaryDir dir;
        qunsetenv("KALDA_LOG_PASTA");
        qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
        InstalarRegistroEstacao();
        qInfo("na pasta padrão");
        const QString esperado = dir.filePath(QStringLiteral("kalda-estacao/log/estacao.log"));
        QCOMPARE(ArquivoRegistroEstacao(), esperado);
        RemoverRegistroEstacao();
        QCOMPARE(linhasDe(esperado).size(), 1);
    }

    void rotacao_arquivosLimitados_linhasInteiras_data()
    {
        QTest::addColumn<int>("antigos");
        QTest::newRow("três antigos") << 3;
        QTest::newRow("nenhum antigo") << 0;
    }
    void rotacao_arquivosLimitados_linhasInteiras()
    {
        QFETCH(int, antigos);
        QTemporaryDir dir;
        qputenv("KALDA_LOG_PASTA", dir.path().toLocal8Bit());
        // A thread's line takes just under 100 bytes, so a file holds about ten of them and the
        // 600 messages force dozens of rotations.
        qputenv("KALDA_LOG_TAMANHOMAXIMO", "1"); // KiB
        qputenv("KALDA_LOG_ARQUIVOSANTIGOS", QByteArray::number(antigos));
        // Quiet: thousands of lines need not reach the test's output.
        const QtMessageHandler original = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        InstalarRegistroEstacao();
        constexpr int THREADS = 4, MENSAGENS = 150;
        QList<QThread *> threads;
        for (int t = 0; t < THREADS; ++t) {
            // t is captured by value because the loop goes on changing it while the thread runs.
            // The QThread belongs to this function, which deletes it once wait() has returned.
            threads << QThread::create([t] {
                for (int i = 0; i < MENSAGENS; ++i)
                    qInfo("thread %d mensagem %03d %s", t, i, QByteArray(40, 'x').constData());
            });
            threads.last()->start();
        }
        for (QThread *t : threads) {
            QVERIFY(t->wait(60000));
            delete t;
        }
        // Logged after all the threads have been joined, so it must end up as the last line of the
        // current file, whatever order the threads wrote in.
        qInfo("a última");
        RemoverRegistroEstacao();
        qInstallMessageHandler(original);

        QStringList esperados = {QStringLiteral("estacao.log")};
        for (int i = 1; i <= antigos; ++i)
            esperados << QStringLiteral("estacao.log.%1").arg(i);
        QStringList achados = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        std::sort(esperados.begin(), esperados.end());
        QCOMPARE(achados, esperados);
        for (const QString &nome : std::as_const(achados)) {
            const QString caminho = dir.filePath(nome);
            // The limit holds for old files and the current one alike, so the rotation has to come
            // before the line that would pass 1024 bytes, not after it.
            QVERIFY2(QFileInfo(caminho).size() <= 1024, qPrintable(nome));
            const QStringList linhas = linhasDe(caminho);
            QVERIFY(!linhas.isEmpty());
            for (const QString &l : linhas)
                QVERIFY2(LINHA.match(l).hasMatch() && (l.contains(QStringLiteral("xxxx")) || l.endsWith(QStringLiteral("a última"))),
                         qPrintable(nome + QStringLiteral(": ") + l));
        }
        QVERIFY(linhasDe(dir.filePath(QStringLiteral("estacao.log"))).last().endsWith(QStringLiteral("a última")));
    }
};

QTEST_GUILESS_MAIN(tst_RegistroEstacao)
#include "tst_RegistroEstacao.moc"
