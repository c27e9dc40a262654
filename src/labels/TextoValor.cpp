/*
 * Converts between variant values and text: field values go out through a dispatch on their stored
 * type, with floating-point ones passed on to the general number formatter, while the mask
 * formatter works on a plain double. The reverse direction reads a number from a variant and
 * throws when it cannot. Number text follows the application's default QLocale, both written and
 * read.
 */
#include "TextoValor.h"

#include "BancoDados.h"
#include "U_KALDA.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <cmath>

QString TextoNumeroGeral(double valor)
{
    if (!std::isfinite(valor))
        return QString::number(valor);
    // 15 significant digits hide the binary noise (12.345 * 1000 is 12345, not 12345.000000000002).
    const double arredondado = QString::number(valor, 'g', 15).toDouble();
    QLocale local;
    local.setNumberOptions(QLocale::OmitGroupSeparator);
    // Format 'f' keeps large and small numbers out of exponent notation; the shortest precision
    // adds no padding zeros.
    return local.toString(arredondado, 'f', QLocale::FloatingPointShortest);
}

QString TextoCampo(const QVariant &valor)
{
    if (valor.isNull() || !valor.isValid())
        return QString();
    switch (valor.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return TextoNumeroGeral(valor.toDouble());
    case QMetaType::QDate:
        return valor.toDate().toString(FORMATO_DATA_CURTA);
    case QMetaType::QDateTime: {
        const QDateTime d = valor.toDateTime();
        if (d.time() == QTime(0, 0))
            return d.date().toString(FORMATO_DATA_CURTA);
        return d.toString(FORMATO_DATA_CURTA + QStringLiteral(" HH:mm:ss"));
    }
    case QMetaType::QTime:
        return valor.toTime().toString(QStringLiteral("HH:mm:ss"));
    default:
        return valor.toString();
    }
}

QString FormatarMascaraNumerica(double valor, const QString &mascara)
{
    // The sign is dropped here and put back at the end, so the digit string holds digits only.
    const double inteiro = std::round(std::fabs(valor));
    QString digitos = QString::number(inteiro, 'f', 0);
    if (digitos == QLatin1String("0"))
        digitos.clear(); // "#" shows nothing for zero; "0" placeholders still print their zero
    int lugares = 0;
    for (const QChar c : mascara)
        if (c == QLatin1Char('0') || c == QLatin1Char('#'))
            ++lugares;

    // Fill the placeholders from the right; extra digits go in front of the first placeholder.
    QString r;
    int restante = digitos.size();
    int lugar = 0;
    for (const QChar c : mascara) {
        if (c != QLatin1Char('0') && c != QLatin1Char('#')) {
            r.append(c);
            continue;
        }
        const int daDireita = lugares - lugar; // placeholders from here to the end, this one included
        ++lugar;
        // Overflow digits are emitted once, at the first placeholder: 1234567 in "00.000" has 7
        // digits for 5 places, so "12" goes first and the result is "1234.567".
        if (lugar == 1 && restante > daDireita) {
            r.append(digitos.left(restante - daDireita));
            restante = daDireita;
        }
        if (restante >= daDireita) {
            r.append(digitos.at(digitos.size() - restante));
            --restante;
        } else if (c == QLatin1Char('0')) {
            r.append(QLatin1Char('0'));
        }
    }
    if (lugares == 0)
        r.append(digitos);
    // A value that rounds to zero gets no minus: -0.4 in "0" gives "0". Otherwise the sign
    // precedes even the mask's leading literals.
    if (valor < 0 && !digitos.isEmpty())
        r.prepend(QLatin1Char('-'));
    return r;
}

double NumeroObrigatorio(const QVariant &valor, const QString &campo)
{
    bool ok = false;
    double n = 0;
    if (!valor.isNull() && valor.isValid()) {
        // Text is tried in the default locale first; QVariant's own conversion, which expects a
        // decimal point, is only the fallback.
        if (valor.typeId() == QMetaType::QString)
            n = QLocale().toDouble(valor.toString().trimmed(), &ok);
        if (!ok)
            n = valor.toDouble(&ok);
    }
    if (!ok)
        throw Erro(QStringLiteral("Valor \"%1\" de %2 não pode ser convertido em número.")
                       .arg(valor.isNull() ? QStringLiteral("Nulo") : valor.toString(), campo));
    return n;
}
