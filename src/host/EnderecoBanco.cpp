/*
 * Translates configured host and port lists into the settings of a QSqlDatabase and reads them
 * back as one text.
 */
#include "EnderecoBanco.h"

#include <QRegularExpression>

QString PortasLibpq(const QString &portas)
{
    QString p = portas.trimmed();
    p.remove(QLatin1Char(' '));
    return p;
}

QStringList DefinirEnderecoBanco(QSqlDatabase &db, const QString &servidores, const QString &portas)
{
    if (!servidores.isEmpty())
        db.setHostName(servidores);
    const QString p = PortasLibpq(portas);
    if (p.isEmpty())
        return {};
    if (!p.contains(QLatin1Char(','))) {
        db.setPort(p.toInt());
        return {};
    }
    // Clears the port field so that the list is the only port given: "5432, 5433" becomes the
    // option "port=5432,5433".
    db.setPort(-1);
    return {QStringLiteral("port=") + p};
}

bool VariosServidores(const QString &servidores)
{
    return servidores.contains(QLatin1Char(','));
}

QString EnderecoConfigurado(const QSqlDatabase &db)
{
    QString portas = db.port() > 0 ? QString::number(db.port()) : QString();
    // The name must start the options or follow a semicolon or space; its value wins over the port
    // field.
    static const QRegularExpression opcaoPorta(QStringLiteral("(?:^|[;\\s])port=([^;\\s]*)"));
    const QRegularExpressionMatch m = opcaoPorta.match(db.connectOptions());
    if (m.hasMatch())
        portas = m.captured(1);
    return db.hostName() + QLatin1Char(':') + portas;
}
