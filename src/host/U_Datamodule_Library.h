#pragma once
// The module's data module: the connection attached to the host's session ("Data_Base"),
// the host's connection parameters, the interface language and the localizer.

#include <QObject>
#include <QSqlDatabase>
#include <QStringList>
#include <QTranslator>
#include <memory>

class TraducaoIni;

class TDataModule_Library : public QObject
{
    Q_OBJECT
public:
    explicit TDataModule_Library(QObject *parent = nullptr);
    ~TDataModule_Library() override;

    // Languages of siLangDispatcher_Main, numbered from 1.
    enum Idioma { Portugues = 1, Espanhol = 2, Ingles = 3 };
    int idiomaAtivo() const { return m_idioma; }
    void setIdiomaAtivo(int idioma) { m_idioma = idioma; }

    // Database1's parameter list (replaced by DBSync).
    QStringList Params() const;
    void setParams(const QStringList &linhas);

    // The localizer: Qt's pt_BR texts plus the overrides of traducaodevexpress.ini.
    void DataModuleCreate();
    bool localizadorAtivo() const { return m_ini != nullptr; }
    static QString ArquivoTraducao();

private:
    int m_idioma = Portugues;
    std::unique_ptr<QTranslator> m_qt;
    std::unique_ptr<TraducaoIni> m_ini;
};

extern TDataModule_Library *DataModule_Library;

// Reads "LANGUAGE" from the parameter lines: 1 when missing or not a number.
int IdiomaDosParametros(const QStringList &linhas);
