#include "Configuracao.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

QString ArquivoConfiguracao()
{
    const QString env = qEnvironmentVariable("KALDA_CONFIG");
    if (!env.isEmpty())
        return env;
    const QString pasta = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                       : QDir::currentPath();
    return QDir(pasta).filePath(QStringLiteral("ProducaoAutomatizada.ini"));
}

QVariant Configuracao(const QString &chave, const QVariant &padrao)
{
    // "Banco/Papel" -> KALDA_BANCO_PAPEL
    QString var = QStringLiteral("KALDA_") + chave.toUpper();
    var.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QByteArray nomeVar = var.toLatin1();
    if (qEnvironmentVariableIsSet(nomeVar.constData()))
        return qEnvironmentVariable(nomeVar.constData());
    QSettings ini(ArquivoConfiguracao(), QSettings::IniFormat);
    return ini.value(chave, padrao);
}
