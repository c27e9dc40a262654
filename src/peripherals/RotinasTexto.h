#pragma once
// Text helpers of unit Rotinas that need neither the database nor the devices (the scale parser
// and its fuzz target use them alone).

#include <QChar>
#include <QString>

// The characters "0" to "9" of the text, in order.
QString SomenteDigitos(const QString &texto);

// Number in the process's format settings (QLocale()). With the decimal comma, points are
// thousands separators and are dropped first. `padrao` when the text is not a number.
double ConverterTextoNumero(const QString &texto, double padrao);

// The decimal separator of the process's format settings.
QChar SeparadorDecimal();

// Strict conversion with the process's decimal separator: blanks are allowed before and after
// the number, nothing else. No infinities or NaN: a weight must stay a plain number.
bool TextoParaNumero(const QString &texto, double &valor);

// Readings from the devices and the PLC reach the database and the screen: a control character
// (NUL included) there is no part of any barcode or weight, and the database refuses NUL.
bool PossuiCaracteresControle(const QString &texto);
// The text with every control character written as "\xNN", so it can be stored and shown.
QString TextoSemControle(const QString &texto);
// At most `largura` characters (a column's width), never splitting a surrogate pair.
QString CortarTexto(const QString &texto, int largura);
// A device text fit for a column of `largura` characters: control characters written out,
// then cut to the width.
QString TextoParaColuna(const QString &texto, int largura);
