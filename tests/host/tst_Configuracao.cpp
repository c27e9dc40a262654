// The settings' table against the sources that read settings, the documents generated from
// it, and the order in which a value is looked for.

#include "Configuracao.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks the settings table in both directions by scanning the sources with regular expressions:
// each literal read needs a row, and each row needs a reader. It then compares the generated
// documents with the files in the source tree, and looks values up against a temporary file and
// environment variables. The scanning helpers return every match with its place, so that a failure
// can name the line to correct. The lookup tests change the process environment, which is put back
// after each test.
struct Ocorrencia
{
    // Capture 1 of the pattern, without its quotes: a setting's key or an environment variable's
    // name.
    QString nome;
    QString onde; // file:line
};

// String literals of the C++ sources under `pastas` matching `padrao` (capture 1), outside
// comments.
QList<Ocorrencia> literais(const QStringList &pastas, const QRegularExpression &padrao)
{
    QList<Ocorrencia> achadas;
    for (const QString &pasta : pastas) {
        QDirIterator it(QStringLiteral(PA_SOURCE_DIR "/") + pasta, {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString caminho = it.next();
            QFile f(caminho);
            // A file that cannot be opened is skipped silently, so the tests looking for missing
            // rows first check that the scan found something.
            if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
                continue;
            const QStringList linhas = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
            // Carried from line to line, since a block comment may span several; each file starts
            // outside one.
            bool emBloco = false;
            for (int i = 0; i < linhas.size(); ++i) {
                QString linha = linhas.at(i);
                if (emBloco) {
                    const int fim = linha.indexOf(QLatin1String("*/"));
                    if (fim < 0)
                        continue;
                    linha = linha.mid(fim + 2);
                    emBloco = false;
                }
                // Cut before looking for a block's start, so that a block opener written inside a
                // line comment does not hide the lines that follow.
                const int comentario = linha.indexOf(QLatin1String("//"));
                if (comentario >= 0)
                    linha.truncate(comentario);
                const int bloco = linha.indexOf(QLatin1String("/*"));
                if (bloco >= 0) {
                    // Stays false when the block also closes on this line, so the next line is
                    // scanned as code.
                    emBloco = linha.indexOf(QLatin1String("*/"), bloco) < 0;
                    linha.truncate(bloco);
                }
                // One line may hold several matches. The place drops the root and its slash and
                // counts lines from 1: with root "/p", a match on the first line of "/p/src/a.cpp"
                // is reported as "src/a.cpp:1".
                auto m = padrao.globalMatch(linha);
                while (m.hasNext())
                    achadas.append({m.next().captured(1),
                                    caminho.mid(int(qstrlen(PA_SOURCE_DIR)) + 1) + QLatin1Char(':') +
                                        QString::number(i + 1)});
            }
        }
    }
    return achadas;
}

// Every "Group/Key" literal of the sources is a setting ("Group/" begins a family's key).
QList<Ocorrencia> chavesLidas()
{
    // The group starts with a capital and the key part may be empty, so "Serial/COM7" and the
    // prefix "Serial/" both match, while a lower-case path or one with a second slash does not.
    static const QRegularExpression chave(QStringLiteral("\"([A-Z][A-Za-z0-9]*/[A-Za-z0-9]*)\""));
    QList<Ocorrencia> r;
    for (const Ocorrencia &o : literais({QStringLiteral("src"), QStringLiteral("tools")}, chave)) {
        // the label files' folder inside the temporary folder, not a setting
        if (o.nome == QLatin1String("KALDA/"))
            continue;
        r.append(o);
    }
    return r;
}

// An unreadable file gives a message instead of its text, so the comparison with the generated
// document fails and the test needs no separate check.
QString lerArquivo(const QString &caminho)
{
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("(%1 não pode ser lido)").arg(caminho);
    return QString::fromUtf8(f.readAll());
}

} // namespace

class tst_Configuracao : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test and each data row, also when a check has ended it early,
    // so a failure does not leave these variables or a deleted temporary file's path to the next
    // one.
    void cleanup()
    {
        qunsetenv("KALDA_TESTE_VALOR");
        qunsetenv("KALDA_SERIAL_COM7");
        qputenv("KALDA_CONFIG", m_configOriginal);
    }
    // Saved once, before any test points the variable at its own file.
    void initTestCase() { m_configOriginal = qgetenv("KALDA_CONFIG"); }

    void chavesLidas_constamDaTabela()
    {
        const QList<Ocorrencia> lidas = chavesLidas();
        // An empty scan would leave nothing to report as missing and the test would pass without
        // checking anything.
        QVERIFY2(lidas.size() > 10, "the scan found almost no setting: is PA_SOURCE_DIR right?");
        QStringList faltam;
        for (const Ocorrencia &o : lidas) {
            // A family's prefix ("Serial/") stands for its members.
            const QString chave = o.nome.endsWith(QLatin1Char('/')) ? o.nome + QStringLiteral("X") : o.nome;
            if (!ItemDeConfiguracao(chave))
                faltam << o.nome + QStringLiteral(" (") + o.onde + QLatin1Char(')');
        }
        QVERIFY2(faltam.isEmpty(),
                 qPrintable(QStringLiteral("settings read but missing from the table in src/host/Configuracao.cpp "
                                           "(add a row, then regenerate the documents): ") +
                            faltam.join(QStringLiteral(", "))));
    }

    // The reverse check: a row whose key no longer appears in the scanned sources is reported as
    // dead.
    void tabela_soChavesLidas()
    {
        QStringList lidas;
        for (const Ocorrencia &o : chavesLidas())
            lidas << o.nome;
        QStringList mortas;
        for (const ItemConfiguracao &item : TabelaConfiguracoes()) {
            QString chave = QString::fromUtf8(item.chave);
            // A family's row ends in a placeholder closed by '>', but the sources hold only its
            // prefix. A key beginning "Serial/<" has its slash at index 6, so the first 7
            // characters, "Serial/", are compared.
            if (chave.endsWith(QLatin1Char('>')))
                chave = chave.left(chave.indexOf(QLatin1Char('/')) + 1);
            if (!lidas.contains(chave))
                mortas << chave;
        }
        QVERIFY2(mortas.isEmpty(), qPrintable(QStringLiteral("rows of settings nothing reads: ") +
                                              mortas.join(QStringLiteral(", "))));
    }

    void variaveisAmbiente_constamDaTabela()
    {
        // Matches only calls given the name as a literal; names composed at run time from a
        // setting's key are not caught here.
        static const QRegularExpression leitura(QStringLiteral(
            "(?:qEnvironmentVariable(?:IsSet|IsEmpty|IntValue)?|q?getenv)\\(\"([A-Za-z_][A-Za-z0-9_]*)\""));
        QStringList conhecidas;
        for (const VariavelAmbiente &v : TabelaVariaveisAmbiente())
            conhecidas << QString::fromUtf8(v.nome);
        QStringList faltam;
        const QList<Ocorrencia> lidas = literais({QStringLiteral("src")}, leitura);
        QVERIFY(!lidas.isEmpty());
        for (const Ocorrencia &o : lidas)
            if (!conhecidas.contains(o.nome))
                faltam << o.nome + QStringLiteral(" (") + o.onde + QLatin1Char(')');
        QVERIFY2(faltam.isEmpty(), qPrintable(QStringLiteral("environment variables read but missing from the table: ") +
                                              faltam.join(QStringLiteral(", "))));
    }

    void documentos_geradosDaTabela_data()
    {
        // The third column is the program option that writes the document, used only to show the
        // regenerating command when the comparison fails.
        QTest::addColumn<QString>("arquivo");
        QTest::addColumn<QString>("gerado");
        QTest::addColumn<QString>("opcao");
        QTest::newRow("referência") << QStringLiteral("docs/CONFIGURACOES.md") << ReferenciaConfiguracoes()
                                    << QStringLiteral("--configuracoes");
        QTest::newRow("arquivo do pacote") << QStringLiteral("packaging/ProducaoAutomatizada.ini")
                                           << ExemploArquivoConfiguracao() << QStringLiteral("--configuracoes-ini");
    }
    void documentos_geradosDaTabela()
    {
        QFETCH(QString, arquivo);
        QFETCH(QString, gerado);
        QFETCH(QString, opcao);
        QVERIFY2(lerArquivo(QStringLiteral(PA_SOURCE_DIR "/") + arquivo) == gerado,
                 qPrintable(arquivo + QStringLiteral(" is not the table's: kalda-host ") + opcao +
                            QStringLiteral(" > ") + arquivo));
    }

    // The packaged file may explain settings but must set none: an active key in it would take
    // precedence over the program's default.
    void arquivoDoPacote_naoMudaNenhumValor()
    {
        QTemporaryDir dir;
        const QString caminho = dir.filePath(QStringLiteral("ProducaoAutomatizada.ini"));
        QFile f(caminho);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ExemploArquivoConfiguracao().toUtf8());
        f.close();
        QSettings ini(caminho, QSettings::IniFormat);
        // Checked before the keys, because an empty key list proves nothing if the file could not
        // be read or parsed.
        QCOMPARE(ini.status(), QSettings::NoError);
        QCOMPARE(ini.allKeys(), QStringList());
    }

    void valor_ambienteArquivoPadrao_data()
    {
        QTest::addColumn<QString>("chave");
        QTest::addColumn<QByteArray>("ambiente"); // value of KALDA_<GROUP>_<KEY>; empty: unset
        QTest::addColumn<QString>("noArquivo");   // value in the file; empty: none
        QTest::addColumn<QString>("esperado");
        QTest::addColumn<QString>("origem");      // "arquivo", the variable, or empty
        // An empty origin means that neither the environment nor the file gave the value, so the
        // caller's default was returned.
        QTest::newRow("padrão") << "Impressora/Spool" << QByteArray() << QString() << "padrao" << "";
        QTest::newRow("arquivo") << "Impressora/Spool" << QByteArray() << "Etiquetas" << "Etiquetas" << "arquivo";
        QTest::newRow("ambiente vence o arquivo")
            << "Impressora/Spool" << QByteArray("Expedicao") << "Etiquetas" << "Expedicao" << "KALDA_IMPRESSORA_SPOOL";
        QTest::newRow("membro de família, arquivo") << "Serial/COM7" << QByteArray() << "/dev/ttyUSB3" << "/dev/ttyUSB3" << "arquivo";
        QTest::newRow("membro de família, ambiente")
            << "Serial/COM7" << QByteArray("/dev/pts/9") << "/dev/ttyUSB3" << "/dev/pts/9" << "KALDA_SERIAL_COM7";
    }
    void valor_ambienteArquivoPadrao()
    {
        QFETCH(QString, chave);
        QFETCH(QByteArray, ambiente);
        QFETCH(QString, noArquivo);
        QFETCH(QString, esperado);
        QFETCH(QString, origem);
        QTemporaryDir dir;
        const QString arquivo = dir.filePath(QStringLiteral("config.ini"));
        // The block ends the QSettings object, whose destructor writes the file to disk before the
        // lookup reads it. Without a value no file is created, which covers the missing-file case.
        if (!noArquivo.isEmpty()) {
            QSettings ini(arquivo, QSettings::IniFormat);
            ini.setValue(chave, noArquivo);
        }
        qputenv("KALDA_CONFIG", arquivo.toLocal8Bit());
        // Builds the variable's name from the key: "Serial/COM7" becomes "SERIAL_COM7" and then
        // KALDA_SERIAL_COM7.
        QByteArray var = "KALDA_" + chave.toUpper().replace(QLatin1Char('/'), QLatin1Char('_')).toLatin1();
        if (!ambiente.isEmpty())
            qputenv(var.constData(), ambiente);
        QCOMPARE(ArquivoConfiguracao(), arquivo);
        QCOMPARE(Configuracao(chave, QStringLiteral("padrao")).toString(), esperado);
        // The temporary file's path is known only at run time, so the data rows say "arquivo" and
        // it is replaced here.
        QCOMPARE(OrigemConfiguracao(chave), origem == QLatin1String("arquivo") ? arquivo : origem);
        qunsetenv(var.constData());
    }

    void chaveForaDaTabela_avisada()
    {
        // The expected message must really appear, or Qt Test fails the test. This key must not
        // have been read earlier in the process, since the warning comes once. The scan covers src
        // and tools only, so the literal here is not reported as missing from the table.
        QTest::ignoreMessage(QtWarningMsg, "Configuração \"Teste/Valor\" lida sem constar da tabela de configurações");
        QCOMPARE(Configuracao(QStringLiteral("Teste/Valor"), 3).toInt(), 3);
        // once per key
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Teste/Valor")));
        // A different default shows that the second read still returns its caller's value and not
        // the first one, 3.
        QCOMPARE(Configuracao(QStringLiteral("Teste/Valor"), 4).toInt(), 4);
    }

private:
    QByteArray m_configOriginal;
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(tst_Configuracao)
#include "tst_Configuracao.moc"
