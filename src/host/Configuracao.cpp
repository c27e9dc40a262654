/*
 * Answers what a setting's value is and where it came from, and renders the same table as an
 * example INI file and as a Markdown reference. A lookup goes from the environment variable to the
 * INI file and then to the default the caller passes; the default texts in the table are only
 * printed, so a changed default has to be changed at the reading call too. The lookup keeps no
 * values between calls: the variable and the file's path are worked out again each time. The one
 * piece of shared mutable state is the set of unlisted keys already warned about, which a mutex
 * guards.
 */
#include "Configuracao.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

#ifndef PA_PASTA_CONFIGURACAO_SISTEMA
// Has to stay a plain string literal, because it is joined at compile time with the literals next
// to it, both in the system file's path and in the middle of the Markdown text. A build may define
// its own folder before this point.
#define PA_PASTA_CONFIGURACAO_SISTEMA "/etc/producao-automatizada"
#endif

namespace {

// One row per key, in the order of the reference. Descriptions are for the plant's IT: what
// the value changes, in the station's own terms.
constexpr ItemConfiguracao TABELA[] = {
    {"Banco/Papel", "text", "`KALDA_USER`", "each database connection of the station (start, reconnections)",
     "Role every session of the station takes (`SET ROLE`); empty: none."},
    {"Banco/PausaReconexaoMaxima", "integer (ms)", "`10000`", "when the worker or the station screen loses the database",
     "Longest pause between the worker's attempts to reach the database again, and between the "
     "station screen's attempts to open its session again after the server ended it; the pause "
     "starts at 250 ms and doubles. At least 50."},
    {"Banco/TempoEsperaBloqueio", "integer (ms)", "`5000`", "each database connection of the worker and of the label jobs",
     "How long a statement of the station's own sessions waits for a row or table another session "
     "keeps locked before it fails with its box's row and a message naming the lock; `0` waits "
     "without limit."},
    {"Diario/Pasta", "folder", "`kalda-estacao` in the user's data folder (`~/.local/share/kalda-estacao`)",
     "when a line starts",
     "Where the station keeps its journals of boxes taken: one SQLite file per line, database and "
     "workstation (`diario-linha-<line>-<hash>.sqlite`), with a `.dono` lock file beside each. "
     "Boxes taken but not yet recorded are recovered from it at the next start; a journal SQLite "
     "cannot read is renamed `<file>.danificado-<time>` and a new one started."},
    {"Estacao/IntervaloReinicio", "integer (ms)", "`1500000`", "when the automation starts",
     "Time between two periodic restarts of the running worker (stopped and replaced by a new "
     "one); the new worker takes the line once the old one finished its box. Zero or invalid: "
     "the default."},
    {"Etiqueta/PausaConfirmacao", "integer (ms)", "`800`", "the first box label of the process",
     "How long the box's confirmation stays on screen after its label, the line waiting "
     "meanwhile (shortened only by long harness runs such as `scripts/bench dia`)."},
    {"Impressora/Compartilhamentos", "`NAME=TARGET` pairs separated by `;`", "none", "each label",
     "Windows share names of printers mapped to what this machine reaches "
     "(`//srv/etiquetadora=10.0.0.9:9100;//srv/etq=fila:Etiquetas`; `/` stands for `\\`, case is ignored)."},
    {"Impressora/PaginaCodigo", "text (code page)", "`windows-1252`", "each label and label file",
     "Code page of the text sent to printers and written to label files (`windows-1252`, `utf-8`, "
     "or any name Qt knows)."},
    {"Impressora/PastaArquivos", "folder", "none", "each label to a port naming a file",
     "The only folder a printer port may name a file in; without it a port that is not a device, "
     "`host:port`, `TSPRN` or a queue is refused with an error to the operator."},
    {"Impressora/SistemaPdf", "file", "none (the default printer)", "each label to `TSPRN`",
     "Labels for the system printer (`TSPRN`) are written to this PDF file instead (commissioning)."},
    {"Impressora/Spool", "queue name", "the spooler's default destination", "each label to a queue",
     "Spooler queue of `fila:` ports without a name and of spooled label files."},
    {"Impressora/TempoLimiteTcp", "integer (ms)", "`5000`", "each label to a raw TCP printer",
     "How long connecting to and writing to a raw TCP printer may take before the label fails."},
    {"Localizador/Arquivo", "file", "`traducaodevexpress.ini` beside the host", "when the module loads",
     "Overrides of Qt's built-in texts of the interface."},
    {"Log/ArquivosAntigos", "integer", "`5`", "when the module loads",
     "How many rotated log files (`estacao.log.1` ...) are kept beside the current one."},
    {"Log/Pasta", "folder", "`kalda-estacao/log` in the user's data folder (`~/.local/share/kalda-estacao/log`)",
     "when the module loads",
     "Where the station writes its log `estacao.log`: one line per message with its time stamp "
     "(worker start and stop, outages and recoveries, journal recovery, label failures, the "
     "settings in force at start). The messages also go to standard error."},
    {"Log/TamanhoMaximo", "integer (KiB)", "`1024`", "when the module loads",
     "Size at which `estacao.log` is rotated (`estacao.log` → `estacao.log.1` → ...)."},
    {"MensagemPadrao/ArquivoSom", "file", "`Erro.wav` beside the host", "each error shown to the operator",
     "Sound played with an error message; a beep when the file is missing."},
    {"PLC/IntervaloLeitura", "integer (ms)", "`4`", "when a PLC line starts",
     "Time between two polls of the PLC while no box waits (a box arriving meanwhile waits half of "
     "it on average; each poll costs a little CPU)."},
    {"PLC/IntervaloOcioso", "integer (ms)", "`40`", "when a PLC line starts",
     "Time between two polls on a stopped line: the station costs little CPU while the line waits, "
     "and the first box after the pause waits half of it on average; a box brings "
     "`PLC/IntervaloLeitura` back (a value not above it keeps the usual pace)."},
    {"PLC/PausaMaximaReconexao", "integer (ms)", "`2000`", "when a PLC line starts",
     "A PLC that does not answer is asked again at once (the client library reconnects), then "
     "after 100 ms and a pause that doubles up to this."},
    {"PLC/TempoAteOcioso", "integer (ms)", "`2000`", "when a PLC line starts",
     "Time without a box after which the line counts as stopped and the PLC is polled at the idle "
     "pace."},
    {"PLC/TempoAteQueda", "integer (ms)", "`2000`", "when a PLC line starts",
     "How long a PLC may go on failing before it counts as an outage: one `ERROR_9996` row and "
     "the status line (or, for a server that does not serve the unit, the reason in plain words). "
     "A failure that recovers sooner is a hiccup: no row, counted in the status line's tooltip."},
    {"PLC/TempoMinimoOcupado", "integer (ms)", "`50`", "when a PLC line starts",
     "How long a \"0\" (busy) sent again after the PLC refused the first one stays on the PLC "
     "before the \"1\" (ready) that follows it, so a PLC that samples the item slowly sees it."},
    {"PLC/TempoResposta", "integer (ms)", "`500`", "when a PLC line starts",
     "How long the PLC client library waits for each answer of the PLC (and for its connection); "
     "a request not answered in time fails and the next one opens a new connection. Not set: the "
     "library's own limit (500 ms, or `WTCLIENT_TIMEOUT_MS`). The PLC's unit id goes in the tag "
     "server's name: `host:port/unit`."},
    {"PacoteSerial/SilencioCaracteres", "number", "none", "when a reader or scale port opens",
     "Older setting: character times of silence at the port's speed that end a packet; counts "
     "only where it gives a longer silence than `PacoteSerial/SilencioMs`."},
    {"PacoteSerial/SilencioMs", "integer (ms)", "`50`", "when a reader or scale port opens",
     "Silence on the line that ends a reader or scale packet when the parameters give no stop "
     "text; never less than 40, whatever the port's speed, since a UART hands bytes over in "
     "bursts of 8 (about 8.3 ms apart at 9600 baud) and a USB adapter every 16 ms."},
    {"Portas/<NAME>", "device path", "`LPTn` → `/dev/lp(n-1)`, `COMn` → `/dev/ttyS(n-1)`, `PRN` → `LPT1`",
     "each label", "Device behind a Windows printer port name (`Portas/LPT1`, `Portas/COM3`)."},
    {"Serial/<NAME>", "device path", "`COMn` → `/dev/ttyS(n-1)`, other names in `/dev`",
     "when a reader or scale port opens",
     "Device behind a serial port name of the workstation's parameters (`Serial/COM2=/dev/ttyUSB0`)."},
};

// Rows for the reference's second table only. Adding a row here does not make the station read a
// variable; KALDA_CONFIG, for instance, is read by its own literal in ArquivoConfiguracao().
constexpr VariavelAmbiente VARIAVEIS[] = {
    {"KALDA_CONFIG", "see above",
     "The settings file, in place of `ProducaoAutomatizada.ini` beside the host or in `/etc`."},
    {"KALDA_<GROUP>_<KEY>", "none",
     "Overrides one setting (`KALDA_DIARIO_PASTA` for `Diario/Pasta`, `KALDA_SERIAL_COM2` for "
     "`Serial/COM2`)."},
    {"ClientName", "the computer's name",
     "The workstation's name in the ERP's tables (`ESTACAO01`), when it holds a usable name."},
    {"WTCLIENT_TIMEOUT_MS", "`500`",
     "How long the PLC library waits for the PLC's answer to one request (10 to 60000 ms)."},
};

// True for a row that stands for many keys, recognised by the closing ">" of "Serial/<NAME>". Such
// a row must therefore end with its placeholder.
bool familia(const char *chave)
{
    return QByteArray(chave).endsWith(">");
}

// A member of a family for the example file.
QString familiaExemplo(const char *chave)
{
    // Also called for rows that are no family; the answer then goes unused, since their key has no
    // "<NAME>" to replace. A new family outside "Portas/" would get COM1 as its example.
    return QByteArray(chave).startsWith("Portas/") ? QStringLiteral("LPT1") : QStringLiteral("COM1");
}

} // namespace

// The span views a constant array that lives as long as the program, so callers may keep it, and
// pointers to its rows, without copying.
std::span<const ItemConfiguracao> TabelaConfiguracoes()
{
    return TABELA;
}

// Same lifetime as the settings table: the view stays valid until the program ends.
std::span<const VariavelAmbiente> TabelaVariaveisAmbiente()
{
    return VARIAVEIS;
}

// Scans the table in order and returns the first row that fits, either by its exact key or as a
// family. Comparison is case-sensitive, so "banco/papel" finds nothing although "Banco/Papel" has
// a row.
const ItemConfiguracao *ItemDeConfiguracao(const QString &chave)
{
    for (const ItemConfiguracao &item : TABELA) {
        const QString k = QString::fromUtf8(item.chave);
        if (k == chave)
            return &item;
        // For "Serial/<NAME>" the slash is at index 6, so the prefix is "Serial/" with 7
        // characters. "Serial/COM2" is longer and matches; "Serial/" alone names no member and is
        // passed over.
        if (familia(item.chave)) {
            const QString prefixo = k.left(k.indexOf(QLatin1Char('/')) + 1);
            if (chave.startsWith(prefixo) && chave.size() > prefixo.size())
                return &item;
        }
    }
    // Reached for a key no row covers; Configuracao() takes this null as the sign to warn.
    return nullptr;
}

// Values from the environment or the file arrive as text, so the conversion may fail: "abc", an
// empty text or a number too large for int gives `padrao`, and so does "-5". Zero is accepted and
// returned as 0, so a caller that cannot work with zero has to test for it.
int ConfiguracaoMs(const QString &chave, int padrao)
{
    bool ok = false;
    const int ms = Configuracao(chave, padrao).toInt(&ok);
    return ok && ms >= 0 ? ms : padrao;
}

// Gives the path whether or not the file exists; ArquivoConfiguracao() does the checking.
QString ArquivoConfiguracaoSistema()
{
    return QStringLiteral(PA_PASTA_CONFIGURACAO_SISTEMA "/ProducaoAutomatizada.ini");
}

// Picks one file; the candidates are never merged. A file beside the host hides the system's one
// completely, even for keys it does not set.
QString ArquivoConfiguracao()
{
    const QString env = qEnvironmentVariable("KALDA_CONFIG");
    // An empty KALDA_CONFIG counts as not set. Any other value is taken as it is, without checking
    // that the file exists: a wrong path leads to the defaults and not to the next candidate.
    if (!env.isEmpty())
        return env;
    // applicationDirPath() needs an application object. Before one exists the current folder
    // stands in, so an early call may settle on another file than a later one.
    const QString pasta = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                       : QDir::currentPath();
    const QString aoLado = QDir(pasta).filePath(QStringLiteral("ProducaoAutomatizada.ini"));
    // The system's file wins only when it exists and the local one does not. With neither present
    // the local path is returned, and reading that missing file simply yields the defaults.
    if (!QFileInfo::exists(aoLado) && QFileInfo::exists(ArquivoConfiguracaoSistema()))
        return ArquivoConfiguracaoSistema();
    return aoLado;
}

namespace {

// Upper-casing joins the words of a key without a separator: "PLC/IntervaloLeitura" gives
// KALDA_PLC_INTERVALOLEITURA. Keys that differ only in case, or in "/" against "_", would share
// one variable, so new keys must not clash that way.
QByteArray variavelDaChave(const QString &chave)
{
    // "Banco/Papel" -> KALDA_BANCO_PAPEL
    QString var = QStringLiteral("KALDA_") + chave.toUpper();
    var.replace(QLatin1Char('/'), QLatin1Char('_'));
    return var.toLatin1();
}

} // namespace

// Reads one setting, and may be asked for a key without a row: that only logs a warning, and the
// value is still looked up in the usual order.
QVariant Configuracao(const QString &chave, const QVariant &padrao)
{
    if (!ItemDeConfiguracao(chave)) {
        // A key without its row in the reference: the plant cannot know it exists.
        static QMutex mutex;
        static QSet<QString> avisadas;
        // Settings may be read from several threads, and both the test and the insertion touch the
        // shared set. The lock ends with this block, so it is not held while the file is read.
        QMutexLocker l(&mutex);
        // One warning per key and process; a key read for each label would otherwise fill the log.
        if (!avisadas.contains(chave)) {
            avisadas.insert(chave);
            qWarning("Configuração \"%s\" lida sem constar da tabela de configurações", qUtf8Printable(chave));
        }
    }
    const QByteArray nomeVar = variavelDaChave(chave);
    // The test is whether the variable is set, not whether it has text. A variable set to nothing
    // therefore overrides the file and returns an empty string, which is how a value in the file
    // can be blanked for one run.
    if (qEnvironmentVariableIsSet(nomeVar.constData()))
        return qEnvironmentVariable(nomeVar.constData());
    QSettings ini(ArquivoConfiguracao(), QSettings::IniFormat);
    return ini.value(chave, padrao);
}

// Has to follow the same order as Configuracao(), or the origin reported would not be that of the
// value in use. A variable that is set but empty is thus reported as the origin.
QString OrigemConfiguracao(const QString &chave)
{
    const QByteArray nomeVar = variavelDaChave(chave);
    if (qEnvironmentVariableIsSet(nomeVar.constData()))
        return QString::fromLatin1(nomeVar);
    const QString arquivo = ArquivoConfiguracao();
    QSettings ini(arquivo, QSettings::IniFormat);
    // An empty answer means neither source has the key, so the caller's default applies.
    return ini.contains(chave) ? arquivo : QString();
}

// Writes a section header for each group, then for each row its wrapped description and a
// commented-out key. For "Banco/PausaReconexaoMaxima" the last line is
// ";PausaReconexaoMaxima=10000" under "[Banco]".
QString ExemploArquivoConfiguracao()
{
    // The table's texts carry Markdown backticks, which would only be noise in an INI comment.
    const auto texto = [](const char *t) { return QString::fromUtf8(t).remove(QLatin1Char('`')); };
    // A comment wrapped at the width of a terminal.
    const auto comentario = [](const QString &t) {
        QString r, linha = QStringLiteral(";");
        for (const QString &palavra : t.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // The first test keeps a word longer than the width from leaving an empty ";" line
            // before it: such a word gets a line of its own and overruns the 92 characters.
            if (linha.size() > 1 && linha.size() + 1 + palavra.size() > 92) {
                r += linha + QLatin1Char('\n');
                linha = QStringLiteral(";");
            }
            linha += QLatin1Char(' ') + palavra;
        }
        return r + linha + QLatin1Char('\n');
    };
    // Accepts a default only when it is a single backquoted value: "`5000`" yields 5000.
    // "`Erro.wav` beside the host" does not match, nor does a text with several quoted parts,
    // since no backtick may stand between the outer two; those keys are written with nothing after
    // "=".
    static const QRegularExpression simples(QStringLiteral("^`([^`]*)`$"));
    QString ini = QStringLiteral(
        "; Settings of the station's workstation. Remove the ';' before a key to set it; the\n"
        "; reference of every setting is CONFIGURACOES.md among the package's documents.\n");
    QString grupo;
    for (const ItemConfiguracao &item : TABELA) {
        const QString chave = QString::fromUtf8(item.chave);
        const QString g = chave.section(QLatin1Char('/'), 0, 0);
        // A header is written whenever the group changes from the previous row, so rows of one
        // group must stay together in the table; a stray row would open the same section twice.
        if (g != grupo) {
            grupo = g;
            ini += QStringLiteral("\n[%1]\n").arg(g);
        }
        const QRegularExpressionMatch valor = simples.match(QString::fromUtf8(item.padrao));
        // The description goes through the wrapper, while the key line is added after it
        // unwrapped, because an INI entry must stay on one line. Only the part after the slash is
        // written, the group being in the header: "Portas/<NAME>" becomes ";LPT1=".
        ini += comentario(texto(item.descricao) + QStringLiteral(" Default: ") + texto(item.padrao) +
                          QLatin1Char('.')) +
               QLatin1Char(';') +
               chave.section(QLatin1Char('/'), 1).replace(QLatin1String("<NAME>"), familiaExemplo(item.chave)) +
               QLatin1Char('=') + (valor.hasMatch() ? valor.captured(1) : QString()) + QLatin1Char('\n');
    }
    return ini;
}

// Built from the two tables and fixed text alone, without reading any setting, so the result is
// the same on every station with the same build.
QString ReferenciaConfiguracoes()
{
    const auto celula = [](const char *texto) {
        // An unescaped "|" in a text would end the Markdown cell early and shift the columns after
        // it.
        return QString::fromUtf8(texto).replace(QLatin1Char('|'), QLatin1String("\\|"));
    };
    QString md;
    md += QStringLiteral(
        "# Settings of the station\n"
        "\n"
        "<!-- Generated by `kalda-host --configuracoes` from the table in "
        "src/host/Configuracao.cpp; a test compares this file with it. -->\n"
        "\n"
        "The station reads its settings from, in this order:\n"
        "\n"
        "1. an environment variable `KALDA_<GROUP>_<KEY>` (`Diario/Pasta` → `KALDA_DIARIO_PASTA`);\n"
        "2. the file named by `KALDA_CONFIG`, else `ProducaoAutomatizada.ini` in the folder of the "
        "host program, else `" PA_PASTA_CONFIGURACAO_SISTEMA "/ProducaoAutomatizada.ini` (the "
        "installed package's, whose every key is commented out);\n"
        "3. the default below.\n"
        "\n"
        "The file is an INI file: `[Group]` then `Key=value` lines. Settings read \"when the "
        "module loads\" or \"when a line starts\" take effect at the next start; the others at "
        "their next use. The station writes the settings in force to its log when the module "
        "loads.\n"
        "\n"
        "| Key | Type | Default | Read | Meaning |\n"
        "|---|---|---|---|---|\n");
    // All cells go into a single arg() call, which replaces the markers in one pass. With chained
    // calls a "%1" inside a cell's own text would be taken for a marker.
    for (const ItemConfiguracao &item : TABELA)
        md += QStringLiteral("| `%1` | %2 | %3 | %4 | %5 |\n")
                  .arg(celula(item.chave), celula(item.tipo), celula(item.padrao),
                       celula(item.quando), celula(item.descricao));
    md += QStringLiteral("\n## Environment\n\n| Variable | Default | Meaning |\n|---|---|---|\n");
    for (const VariavelAmbiente &v : VARIAVEIS)
        md += QStringLiteral("| `%1` | %2 | %3 |\n")
                  .arg(celula(v.nome), celula(v.padrao), celula(v.descricao));
    return md;
}
