#pragma once
// Values as the station writes them into labels and messages: the general number format
// (up to 15 significant digits, no group separator, the workstation's decimal separator),
// dates "dd/mm/yyyy" with the time only when it is not midnight, null as empty text.

#include <QString>
#include <QVariant>

QString TextoNumeroGeral(double valor);
QString TextoCampo(const QVariant &valor);

// A numeric picture mask: 0 is a digit always shown, # a digit shown only when significant,
// any other character appears as written; a number with more digits than the mask shows all.
// The value is rounded to an integer (halves away from zero).
QString FormatarMascaraNumerica(double valor, const QString &mascara);

// The number in a Variant; throws Erro naming `campo` when it is null or not a number.
double NumeroObrigatorio(const QVariant &valor, const QString &campo);
