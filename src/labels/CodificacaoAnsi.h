#pragma once
// The "ANSI code page" label files and ports use: Windows-1252 unless the setting
// Impressora/PaginaCodigo names another encoding the platform knows.

#include <QByteArray>
#include <QString>

QByteArray CodificarAnsi(const QString &texto);
QString DecodificarAnsi(const QByteArray &bytes);

// Windows-1252 itself, independent of the setting (characters it lacks become '?').
QByteArray CodificarWindows1252(const QString &texto);
QString DecodificarWindows1252(const QByteArray &bytes);
