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
