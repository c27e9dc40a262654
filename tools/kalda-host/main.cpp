// kalda-host: the ERP host stand-in. Opens the ERP database, prepares its session the way the
// ERP does, writes its connection parameters (never a password) for the module, loads the
// module from its own folder and calls its entry points. The connection string may name a
// primary and its standbys (host=a,b port=5432,5433 target_session_attrs=read-write): the
// host list and the port list reach the module as they were given.
//
//   kalda-host [--db CONNINFO] [--modal] [--screenshot FILE] [--company N] [--language N]
//              [--operar LINHA [--ocioso S] [--maximo S] [--sair-operando S] [--relatar-tela]
//               [--parar-quando FILE]]
//   kalda-host [--db CONNINFO] --relatorio LINHA DATA ARQUIVO.pdf [--inicio HH:MM --fim HH:MM]
//              [--primeiro-registro ID] [--estacao NOME]
//   kalda-host --configuracoes | --configuracoes-ini   the settings' reference / example file

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLibrary>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QTimer>
#include <QWidget>

#include "Configuracao.h"
#include "EnderecoBanco.h"
#include "OperadorDemo.h"

#include <libpq-fe.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>

namespace {

using FnDBSync = void (*)(int, void *, int);
using FnEx = void (*)(int, bool);
using FnLibExit = void (*)();
using FnRelatorio = void (*)(const char *, const char *, const char *, const char *, const char *,
                             const char *, const char *);

// Prints the message to stderr with the program's prefix and returns 1, so a caller can report an
// error and set the exit code in a single `return falha(...)`. The screenshot callback in main
// stores that 1 in `resultado` instead.
int falha(const QString &msg)
{
    std::fprintf(stderr, "kalda-host: %s\n", qPrintable(msg));
    return 1;
}

// libpq connection string (keywords or URI) -> Qt connection fields. Options Qt has no field
// for (sslmode, connect_timeout, target_session_attrs, a list of ports, ...) go through as
// connection options. `portas` receives the port or ports as given.
bool configurar(QSqlDatabase &db, const QString &conninfo, QString &portas, QString &erro)
{
    char *err = nullptr;
    // libpq parses both the keyword form and the URI form, and returns its whole table of known
    // options, with a null `val` for the ones not given. An empty string is valid input and simply
    // sets nothing.
    PQconninfoOption *opts = PQconninfoParse(conninfo.toUtf8().constData(), &err);
    if (!opts) {
        // The error text belongs to libpq, so it is copied into a QString before PQfreemem
        // releases it. It can be null when memory ran out, hence the fallback message.
        erro = err ? QString::fromUtf8(err) : QStringLiteral("cadeia de conexão inválida");
        PQfreemem(err);
        return false;
    }
    QStringList extras;
    QString servidores;
    // The table ends at the entry whose keyword is null. Unset and empty values are skipped, so
    // nothing is written to `db` or to `extras` for them. With `host=a,b port=5432,5433
    // sslmode=require`, the loop leaves `servidores` as `a,b`, `portas` as `5432,5433` and
    // `extras` with `sslmode=require`.
    for (PQconninfoOption *o = opts; o->keyword; ++o) {
        if (!o->val || !*o->val)
            continue;
        const QString k = QString::fromUtf8(o->keyword);
        const QString v = QString::fromUtf8(o->val);
        if (k == QLatin1String("host"))
            servidores = v;
        else if (k == QLatin1String("dbname"))
            db.setDatabaseName(v);
        else if (k == QLatin1String("user"))
            db.setUserName(v);
        else if (k == QLatin1String("port"))
            portas = v;
        else if (k == QLatin1String("password"))
            db.setPassword(v);
        else
            extras << k + QLatin1Char('=') + v;
    }
    // Frees the table together with its strings; what was kept above are QString copies.
    PQconninfoFree(opts);
    // Hosts and ports are handed over together after the loop, because they are separate entries
    // of the table and neither is complete on its own. Whatever options come back join the other
    // extras.
    extras << DefinirEnderecoBanco(db, servidores, portas);
    // Qt takes the connection options as one string separated by semicolons, such as
    // `sslmode=require;connect_timeout=5`. They have to be set before open() to have an effect.
    db.setConnectOptions(extras.join(QLatin1Char(';')));
    return true;
}

// Runs one statement, binding `valores` by position to its `?` marks; an empty list runs the
// statement as it is. A failure to prepare or to execute puts the driver's text in `erro` and
// returns false, which lets main chain calls with `||` and stop at the first one that fails. Rows
// returned by a SELECT are not read.
bool executar(QSqlDatabase &db, const QString &sql, const QVariantList &valores, QString &erro)
{
    QSqlQuery q(db);
    if (!q.prepare(sql)) {
        erro = q.lastError().text();
        return false;
    }
    for (int i = 0; i < valores.size(); ++i)
        q.bindValue(i, valores.at(i));
    if (!q.exec()) {
        erro = q.lastError().text();
        return false;
    }
    return true;
}

} // namespace

// Runs in stages: settings documents, command line, database session, module, then either the
// report or the station window. Within the module, DBSync comes before the other entry points and
// LibExit comes last. The exit code is 0 on success and 1 when a stage reports a failure.
int main(int argc, char **argv)
{
    // The installation's documents, from the table the station reads its settings by.
    if (argc == 2 && (qstrcmp(argv[1], "--configuracoes") == 0 || qstrcmp(argv[1], "--configuracoes-ini") == 0)) {
        // Answered before QApplication exists, so neither a display nor a database is needed. The
        // option has to be the only argument for this branch to be taken.
        const QByteArray texto = (qstrcmp(argv[1], "--configuracoes") == 0 ? ReferenciaConfiguracoes()
                                                                             : ExemploArquivoConfiguracao())
                                     .toUtf8();
        // A count smaller than the text's size means the output was cut short, and becomes exit
        // code 1.
        return std::fwrite(texto.constData(), 1, size_t(texto.size()), stdout) == size_t(texto.size()) ? 0 : 1;
    }
    // The shift report is written without a screen: no display is needed for it.
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--relatorio") == 0 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin while this object is built, so the offscreen choice has to be
    // in the environment already. That is why argv is searched by hand above instead of through
    // the parser, which needs the application. A platform set by the caller is kept.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kalda-host"));
    QCommandLineParser cl;
    cl.setApplicationDescription(QStringLiteral("Stand-in of the ERP host: opens the station module."));
    cl.addHelpOption();
    QCommandLineOption optDb(QStringLiteral("db"), QStringLiteral("libpq connection string (default: PG* variables)."), QStringLiteral("CONNINFO"));
    QCommandLineOption optModal(QStringLiteral("modal"), QStringLiteral("Open the station modally."));
    QCommandLineOption optShot(QStringLiteral("screenshot"), QStringLiteral("Save a PNG of the station once shown, then close."), QStringLiteral("FILE"));
    QCommandLineOption optEmpresa(QStringLiteral("company"), QStringLiteral("Company of the session (default 1)."), QStringLiteral("N"), QStringLiteral("1"));
    QCommandLineOption optIdioma(QStringLiteral("language"), QStringLiteral("Interface language 1-3 (default 1)."), QStringLiteral("N"), QStringLiteral("1"));
    QCommandLineOption optOperar(QStringLiteral("operar"), QStringLiteral("Unattended demo: pick this line, start, stop when idle, screenshot, close."), QStringLiteral("LINHA"));
    QCommandLineOption optOcioso(QStringLiteral("ocioso"), QStringLiteral("With --operar: stop after S seconds without new log rows (default 6)."), QStringLiteral("S"), QStringLiteral("6"));
    QCommandLineOption optMaximo(QStringLiteral("maximo"), QStringLiteral("With --operar: stop after S seconds at most (default 300)."), QStringLiteral("S"), QStringLiteral("300"));
    QCommandLineOption optRelatorio(QStringLiteral("relatorio"), QStringLiteral("Write the shift report of LINHA (id or description) for DATA to ARQUIVO.pdf and exit: --relatorio LINHA DATA ARQUIVO.pdf."), QStringLiteral("LINHA"));
    QCommandLineOption optInicio(QStringLiteral("inicio"), QStringLiteral("With --relatorio: start of the shift (HH:MM)."), QStringLiteral("HH:MM"));
    QCommandLineOption optFim(QStringLiteral("fim"), QStringLiteral("With --relatorio: end of the shift (HH:MM; not after the start: next day)."), QStringLiteral("HH:MM"));
    QCommandLineOption optPrimeiroRegistro(QStringLiteral("primeiro-registro"), QStringLiteral("With --relatorio: the log row of the shift's first box; the report names the period's rows written before it."), QStringLiteral("ID"));
    QCommandLineOption optEstacao(QStringLiteral("estacao"), QStringLiteral("With --relatorio: only the boxes the workstation NOME read."), QStringLiteral("NOME"));
    QCommandLineOption optSair(
        QStringLiteral("sair-operando"),
        QStringLiteral("With --operar: after S seconds close the host while the line still runs."),
        QStringLiteral("S"), QStringLiteral("0"));
    QCommandLineOption optTela(QStringLiteral("relatar-tela"),
                               QStringLiteral("With --operar: print the screen's counters, grid rows and status whenever they change."));
    QCommandLineOption optParar(QStringLiteral("parar-quando"),
                                QStringLiteral("With --operar: stop the line once FILE exists (not when the line goes quiet)."),
                                QStringLiteral("FILE"));
    cl.addOptions({optDb, optModal, optShot, optEmpresa, optIdioma, optOperar, optOcioso, optMaximo,
                   optSair, optTela, optParar, optRelatorio, optInicio, optFim, optPrimeiroRegistro,
                   optEstacao});
    // Declared so that --help lists them; their work is done at the top of main, before the parser
    // exists.
    QCommandLineOption optConfiguracoes(QStringLiteral("configuracoes"), QStringLiteral("Print the reference of the station's settings (Markdown) and exit."));
    QCommandLineOption optConfiguracoesIni(QStringLiteral("configuracoes-ini"), QStringLiteral("Print a settings file with every key commented out and exit."));
    cl.addOptions({optConfiguracoes, optConfiguracoesIni});
    cl.addPositionalArgument(QStringLiteral("DATA ARQUIVO.pdf"), QStringLiteral("With --relatorio: the date and the PDF file."));
    cl.process(app);
    // --relatorio takes only LINHA as its value; the date and the PDF file arrive as the two
    // positional arguments. An unknown option or --help never gets this far, since process() ends
    // the program for them.
    if (cl.isSet(optRelatorio) && cl.positionalArguments().size() != 2)
        return falha(QStringLiteral("uso: kalda-host --relatorio LINHA DATA ARQUIVO.pdf [--inicio HH:MM --fim HH:MM]"));

    QString erro;
    {
        // The enclosing block limits the life of `db`: Qt requires that no QSqlDatabase handle to
        // a connection remains when removeDatabase() is called on its name. The operator's copy
        // lives in the try block and so ends even earlier.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("kalda_host"));
        QString portas;
        if (!configurar(db, cl.value(optDb), portas, erro))
            return falha(erro);
        if (!db.open())
            return falha(QStringLiteral("não foi possível abrir o banco: ") + db.lastError().text());

        // The ERP's own session set-up.
        const QString zona = QString::fromUtf8(QTimeZone::systemTimeZoneId());
        const double empresa = cl.value(optEmpresa).toDouble();
        // An empty setting leaves the login role in force, because the role step below is then
        // skipped. The name is lowered before use since set_config takes it literally, while
        // PostgreSQL folds unquoted names: KALDA_USER is sent as kalda_user.
        const QString papel = Configuracao(QStringLiteral("Banco/Papel"), QStringLiteral("KALDA_USER")).toString().trimmed();
        // The steps run in this order and stop at the first failure, with its text in `erro`. The
        // final `false` of set_config makes a value last for the session and not just the
        // transaction, so the role still applies to the kalda functions and to the DELETE and
        // INSERTs that follow.
        if (!executar(db, QStringLiteral("SELECT set_config('TimeZone', ?, false)"), {zona},
                      erro) ||
            (!papel.isEmpty() &&
             !executar(db, QStringLiteral("SELECT set_config('role', ?, false)"), {papel.toLower()},
                       erro)) ||
            !executar(db, QStringLiteral("SELECT kalda.set_nls_parameters()"), {}, erro) ||
            !executar(db, QStringLiteral("SELECT kalda.pkg_kalda_set_empresa(?::numeric)"),
                      {empresa}, erro) ||
            // work rows left by ended sessions (their process ids get reused)
            !executar(db, QStringLiteral("SELECT kalda.pkg_kalda_limpa_sessoes_encerradas()"), {},
                      erro))
            return falha(QStringLiteral("preparação da sessão: ") + erro);

        // Connection parameters for the module: everything but the password.
        const QStringList params = {
            QStringLiteral("SERVER NAME=") + db.hostName(),
            QStringLiteral("DATABASE NAME=") + db.databaseName(),
            QStringLiteral("USER NAME=") + db.userName(),
            QStringLiteral("PORT=") + portas,
            QStringLiteral("DEFAULT COMPANY=") + cl.value(optEmpresa),
            QStringLiteral("LANGUAGE=") + cl.value(optIdioma),
        };
        // Clears the names that start with `*BDE*` before they are written again. In LIKE the
        // asterisks are plain characters and only the percent sign is a wildcard.
        if (!executar(db, QStringLiteral("DELETE FROM kalda.kalda_session WHERE name LIKE '*BDE*%'"), {}, erro))
            return falha(erro);
        int n = 0;
        for (const QString &p : params) {
            // Splits at the first equals sign, so a value that contains another one stays whole.
            // The first entry gives the name `*BDE*SERVER NAME`, the host as c_value and 1 as
            // n_value; the port, fourth in the list, gets 4.
            const int igual = p.indexOf(QLatin1Char('='));
            if (!executar(db, QStringLiteral("INSERT INTO kalda.kalda_session (name, c_value, n_value) VALUES (?, ?, ?)"),
                          {QStringLiteral("*BDE*") + p.left(igual), p.mid(igual + 1), ++n}, erro))
                return falha(erro);
        }

        // The full path is built from the executable's folder, so neither the working directory
        // nor the library search path decides which module is loaded.
        QLibrary modulo(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libProducaoAutomatizada.so")));
        if (!modulo.load())
            return falha(modulo.errorString());
        // Symbols are found by their plain exported names, and the casts are not checked: the
        // function types declared at the top must match the module's own signatures, or the calls
        // below are undefined.
        auto dbsync = reinterpret_cast<FnDBSync>(modulo.resolve("DBSync"));
        auto abrir = reinterpret_cast<FnEx>(modulo.resolve("Ex_F_ProducaoAutomatizada"));
        auto sair = reinterpret_cast<FnLibExit>(modulo.resolve("LibExit"));
        // All three are checked before any is called. Ex_RelatorioTurno is looked up only when a
        // report is asked for, so a module without it can still open the station.
        if (!dbsync || !abrir || !sair)
            return falha(QStringLiteral("o módulo não exporta DBSync, Ex_F_ProducaoAutomatizada e LibExit"));

        const QString screenshot = cl.value(optShot);
        // Declared outside the try because the screenshot callback writes to it by reference from
        // within the event loop, and the code after the catch reads it.
        int resultado = 0;
        try {
            // The module receives the address of `db`, not a copy, so the object stays in place
            // and open until LibExit has run and the module is unloaded.
            dbsync(0, &db, 0);
            if (cl.isSet(optRelatorio)) {
                auto relatorio = reinterpret_cast<FnRelatorio>(modulo.resolve("Ex_RelatorioTurno"));
                if (!relatorio)
                    throw std::runtime_error("o módulo não exporta Ex_RelatorioTurno");
                const QStringList args = cl.positionalArguments();
                // The UTF-8 buffers are temporaries that last until this call returns, so the
                // pointers are good only for its duration. Options that were not given arrive as
                // empty strings, not as null pointers. If the call throws, the success line is not
                // printed and the catch below sets the exit code.
                relatorio(cl.value(optRelatorio).toUtf8().constData(), args.at(0).toUtf8().constData(),
                          args.at(1).toUtf8().constData(), cl.value(optInicio).toUtf8().constData(),
                          cl.value(optFim).toUtf8().constData(),
                          cl.value(optPrimeiroRegistro).toUtf8().constData(),
                          cl.value(optEstacao).toUtf8().constData());
                std::printf("kalda-host: relatório do turno gravado em %s\n", qPrintable(args.at(1)));
                sair();
                modulo.unload();
                db.close();
                return 0;
            }
            std::unique_ptr<OperadorDemo> operador;
            if (cl.isSet(optOperar)) {
                // The operator has no Qt parent; the unique_ptr owns it and destroys it when the
                // try block ends, before LibExit. It takes the screenshot itself, which is why the
                // branch below applies only without --operar.
                operador = std::make_unique<OperadorDemo>(db, cl.value(optOperar), cl.value(optOcioso).toInt(),
                                                          cl.value(optMaximo).toInt(), screenshot);
                operador->setSairOperando(cl.value(optSair).toInt());
                operador->setRelatarTela(cl.isSet(optTela));
                operador->setArquivoParada(cl.value(optParar));
                // Started before the window is opened, because with --modal no app.exec() follows
                // here. Its timer fires in whichever event loop runs next.
                operador->iniciar();
            } else if (!screenshot.isEmpty()) {
                // Once the station window is up and painted, save it and close it.
                auto *timer = new QTimer(&app);
                // Looks for the visible station window every 50 ms. `timer` is captured by value
                // since that local pointer is gone once this branch ends; the rest is captured by
                // reference and outlives the loop.
                QObject::connect(timer, &QTimer::timeout, &app, [&, timer] {
                    for (QWidget *w : QApplication::topLevelWidgets()) {
                        if (w->objectName() == QLatin1String("F_ProducaoAutomatizada") && w->isVisible()) {
                            timer->stop();
                            // Half a second is left for painting before the grab. Passing `w` as
                            // context cancels the callback if the window is destroyed first, and
                            // stopping the timer beforehand ensures a single capture.
                            QTimer::singleShot(500, w, [w, screenshot, &resultado] {
                                if (!w->grab().save(screenshot))
                                    resultado = falha(QStringLiteral("não foi possível gravar ") + screenshot);
                                w->close();
                            });
                            return;
                        }
                    }
                });
                timer->start(50);
            }
            abrir(0, cl.isSet(optModal));
            // Without --modal the event loop runs here until the last window closes, or until the
            // operator calls QCoreApplication::exit() to leave with the line running.
            if (!cl.isSet(optModal)) {
                QApplication::setQuitOnLastWindowClosed(true);
                app.exec();
            }
            // The operator reports 1 after a failed step or an unsaved screenshot, and that
            // becomes the program's result.
            if (operador && operador->resultado() != 0)
                resultado = operador->resultado();
        } catch (const std::exception &e) {
            // An exception derived from std::exception becomes a message and exit code 1, and
            // control then falls through to the same closing steps as a normal run.
            resultado = falha(QString::fromUtf8(e.what()));
        }
        // LibExit has to run while the module's code is still mapped and its connection still
        // open; only then is the library unloaded and the database closed.
        sair();
        modulo.unload();
        db.close();
        if (resultado != 0)
            return resultado;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("kalda_host"));
    return 0;
}
