/*
 * Turns text into numbers and into strings that fit a column, keeping no state between calls.
 * ConverterTextoNumero drops thousands points and passes the text to TextoParaNumero, which checks
 * it character by character, rebuilds it with a neutral point and lets std::from_chars compute the
 * value. TextoParaColuna chains TextoSemControle and CortarTexto.
 */
#include "RotinasTexto.h"

#include <QByteArray>
#include <QLocale>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// Only ASCII digits count: QChar::isDigit also accepts digits of other scripts, which the cast to
// char in TextoParaNumero would corrupt.
bool digito(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

} // namespace

QString SomenteDigitos(const QString &texto)
{
    QString r;
    r.reserve(texto.size());
    for (const QChar c : texto) {
        if (digito(c))
            r += c;
    }
    return r;
}

QChar SeparadorDecimal()
{
    const QString s = QLocale().decimalPoint();
    return s.isEmpty() ? QLatin1Char('.') : s.at(0);
}

// `valor` is written only on success. With a decimal comma, "-12,5" is rebuilt as "-12.5", while
// "1.234,5" stops at the point and is refused.
bool TextoParaNumero(const QString &texto, double &valor)
{
    const QChar separador = SeparadorDecimal();
    qsizetype i = 0;
    qsizetype fim = texto.size();
    while (i < fim && texto.at(i) == QLatin1Char(' '))
        ++i;
    while (fim > i && texto.at(fim - 1) == QLatin1Char(' '))
        --fim;
    if (i == fim)
        return false;

    // Rebuilt in the neutral form std::from_chars reads (it ignores the C locale, which Qt sets
    // from the environment, and accepts no leading '+').
    QByteArray neutro;
    neutro.reserve(fim - i);
    if (texto.at(i) == QLatin1Char('-'))
        neutro += '-', ++i;
    else if (texto.at(i) == QLatin1Char('+'))
        ++i;
    int digitosMantissa = 0;
    while (i < fim && digito(texto.at(i))) {
        neutro += char(texto.at(i).unicode());
        ++i;
        ++digitosMantissa;
    }
    if (i < fim && texto.at(i) == separador) {
        neutro += '.';
        ++i;
        while (i < fim && digito(texto.at(i))) {
            neutro += char(texto.at(i).unicode());
            ++i;
            ++digitosMantissa;
        }
    }
    // Digits on one side of the separator are enough: ",5" and "5," pass, a lone sign or separator
    // does not.
    if (digitosMantissa == 0)
        return false;
    if (i < fim && (texto.at(i) == QLatin1Char('e') || texto.at(i) == QLatin1Char('E'))) {
        neutro += 'e';
        ++i;
        if (i < fim && (texto.at(i) == QLatin1Char('-') || texto.at(i) == QLatin1Char('+')))
            neutro += char(texto.at(i++).unicode());
        int digitosExpoente = 0;
        while (i < fim && digito(texto.at(i))) {
            neutro += char(texto.at(i).unicode());
            ++i;
            ++digitosExpoente;
        }
        if (digitosExpoente == 0)
            return false;
    }
    if (i != fim)
        return false;

    double v = 0;
    const char *inicio = neutro.constData();
    const char *final = inicio + neutro.size();
    const auto [ptr, ec] = std::from_chars(inicio, final, v);
    // A well-formed text can still exceed the range of a double: "1e999" gets this far and is
    // refused here.
    if (ec != std::errc() || ptr != final || !std::isfinite(v))
        return false;
    valor = v;
    return true;
}

double ConverterTextoNumero(const QString &texto, double padrao)
{
    QString t = texto;
    // With the decimal comma "1.234,5" gives 1234.5, but "1.5" gives 15.
    if (SeparadorDecimal() == QLatin1Char(','))
        t.remove(QLatin1Char('.'));
    double v = 0;
    return TextoParaNumero(t, v) ? v : padrao;
}

namespace {

bool controle(QChar c)
{
    return c.category() == QChar::Other_Control;
}

} // namespace

bool PossuiCaracteresControle(const QString &texto)
{
    return std::any_of(texto.begin(), texto.end(), controle);
}

QString TextoSemControle(const QString &texto)
{
    if (!PossuiCaracteresControle(texto))
        return texto;
    QString r;
    r.reserve(texto.size() + 16);
    for (const QChar c : texto) {
        // Two hex digits are enough, since control characters end at U+009F: NUL becomes "\x00",
        // escape "\x1B".
        if (controle(c))
            r += QStringLiteral("\\x") +
                 QString::number(c.unicode(), 16).rightJustified(2, QLatin1Char('0')).toUpper();
        else
            r += c;
    }
    return r;
}

QString CortarTexto(const QString &texto, int largura)
{
    if (largura <= 0)
        return {};
    if (texto.size() <= largura)
        return texto;
    qsizetype n = largura;
    // The cut would fall between the halves of a pair, so the result is one unit shorter than
    // `largura`.
    if (texto.at(n - 1).isHighSurrogate())
        --n;
    return texto.left(n);
}

QString TextoParaColuna(const QString &texto, int largura)
{
    // Escaping comes first because it turns one character into four; cutting first could overrun
    // the column. The cut may therefore split an escape.
    return CortarTexto(TextoSemControle(texto), largura);
}
