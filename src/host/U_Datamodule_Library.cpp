/*
 * Loads the interface translations and reads the language number from connection parameter lines.
 * DataModuleCreate installs Qt's Portuguese catalogue first and the INI overrides second, each
 * kept as a member while the application uses it. Parameter lists pass straight through to the
 * shared connection settings, so no copy is held here.
 */
#include "U_Datamodule_Library.h"

#include "BancoDados.h"
#include "Configuracao.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QSettings>
#include <QTextStream>

TDataModule_Library *DataModule_Library = nullptr;

// Overrides of built-in captions and messages: the file lists languages as INI sections; the
// second one in file order is used, each key a text as Qt shows it and its value the
// replacement.
class TraducaoIni : public QTranslator
{
public:
    // Reads the file twice: once as plain text to get the section names in file order, then
    // through QSettings for the values. With sections [A], [B] and [C], index 1 picks B; a file
    // with one section returns false and loads nothing.
    bool carregar(const QString &arquivo, int indiceIdioma)
    {
        QFile f(arquivo);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
        QStringList secoes;
        QTextStream in(&f);
        while (!in.atEnd()) {
            const QString linha = in.readLine().trimmed();
            if (linha.startsWith(QLatin1Char('[')) && linha.endsWith(QLatin1Char(']')))
                secoes << linha.mid(1, linha.size() - 2);
        }
        if (indiceIdioma < 0 || indiceIdioma >= secoes.size())
            return false;
        QSettings ini(arquivo, QSettings::IniFormat);
        ini.beginGroup(secoes.at(indiceIdioma));
        for (const QString &chave : ini.childKeys())
            m_textos.insert(chave, ini.value(chave).toString());
        ini.endGroup();
        return true;
    }
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        // Context and plural count are ignored. A text without an override gives a null string,
        // which makes Qt go on to the next translator.
        return m_textos.value(QString::fromUtf8(sourceText));
    }
    bool isEmpty() const override { return m_textos.isEmpty(); }

private:
    QHash<QString, QString> m_textos;
};

TDataModule_Library::TDataModule_Library(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("DataModule_Library"));
}

TDataModule_Library::~TDataModule_Library()
{
    // The application does not own installed translators, so they are taken out before the members
    // free them.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        if (m_ini)
            app->removeTranslator(m_ini.get());
        if (m_qt)
            app->removeTranslator(m_qt.get());
    }
}

QStringList TDataModule_Library::Params() const
{
    return ParametrosConexao();
}

void TDataModule_Library::setParams(const QStringList &linhas)
{
    DefinirParametrosConexao(linhas);
}

QString TDataModule_Library::ArquivoTraducao()
{
    const QString padrao = QDir(QCoreApplication::applicationDirPath())
                               .filePath(QStringLiteral("traducaodevexpress.ini"));
    return Configuracao(QStringLiteral("Localizador/Arquivo"), padrao).toString();
}

void TDataModule_Library::DataModuleCreate()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // Qt's own Portuguese texts for its dialogs and widgets
    auto qt = std::make_unique<QTranslator>();
    if (qt->load(QStringLiteral("qtbase_pt_BR"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        app->installTranslator(qt.get());
        m_qt = std::move(qt);
    }
    const QString arquivo = ArquivoTraducao();
    if (!QFileInfo::exists(arquivo))
        return;
    auto ini = std::make_unique<TraducaoIni>();
    if (ini->carregar(arquivo, 1)) {
        // Qt asks the translator installed last first, so these overrides win over the qtbase
        // texts.
        app->installTranslator(ini.get());
        m_ini = std::move(ini);
    }
}

int IdiomaDosParametros(const QStringList &linhas)
{
    // The first LANGUAGE line decides, whatever its case or spacing: "language = 2" gives 2, while
    // "LANGUAGE=7" gives 1 without looking at later lines.
    for (const QString &linha : linhas) {
        const int igual = linha.indexOf(QLatin1Char('='));
        if (igual < 0 || linha.left(igual).trimmed().toUpper() != QLatin1String("LANGUAGE"))
            continue;
        bool ok = false;
        const int n = linha.mid(igual + 1).trimmed().toInt(&ok);
        // the dispatcher knows three languages; anything else falls back to Portuguese
        return ok && n >= 1 && n <= 3 ? n : 1;
    }
    return 1;
}
