/*
 * Converts label text to and from single-byte Windows-1252 with a built-in table, or through Qt's
 * converters when the setting names another encoding. Both directions ask for the setting on each
 * call, so text survives a round trip only if it has not changed in between.
 */
#include "CodificacaoAnsi.h"

#include "Configuracao.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

// 0x80..0x9F of Windows-1252; the five unassigned bytes map to the C1 controls of the same
// value, as Windows does, so a file read and written again keeps its bytes.
constexpr char16_t TABELA_80_9F[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString nomePaginaCodigo()
{
    return Configuracao(QStringLiteral("Impressora/PaginaCodigo"), QStringLiteral("windows-1252"))
        .toString()
        .trimmed();
}

bool eWindows1252(const QString &nome)
{
    // Case is ignored, and a blank setting counts as Windows-1252 too.
    const QString n = nome.toLower();
    return n.isEmpty() || n == QLatin1String("windows-1252") || n == QLatin1String("cp1252") ||
           n == QLatin1String("1252");
}

} // namespace

QByteArray CodificarWindows1252(const QString &texto)
{
    QByteArray r;
    r.reserve(texto.size());
    for (const QChar c : texto) {
        const char16_t u = c.unicode();
        // These ranges have the same value in Unicode and Windows-1252, so the table is not
        // needed.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            r.append(static_cast<char>(u));
            continue;
        }
        char b = '?';
        for (int i = 0; i < 32; ++i) {
            if (TABELA_80_9F[i] == u) {
                b = static_cast<char>(0x80 + i);
                break;
            }
        }
        r.append(b);
    }
    return r;
}

QString DecodificarWindows1252(const QByteArray &bytes)
{
    QString r;
    r.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        r.append(b >= 0x80 && b <= 0x9F ? QChar(TABELA_80_9F[b - 0x80]) : QChar(b));
    }
    return r;
}

QByteArray CodificarAnsi(const QString &texto)
{
    const QString nome = nomePaginaCodigo();
    if (!eWindows1252(nome)) {
        QStringEncoder e(nome.toLatin1().constData());
        // An encoding name Qt does not know falls through to Windows-1252 without an error;
        // DecodificarAnsi does the same, which keeps both directions matched.
        if (e.isValid())
            return e.encode(texto);
    }
    return CodificarWindows1252(texto);
}

QString DecodificarAnsi(const QByteArray &bytes)
{
    const QString nome = nomePaginaCodigo();
    if (!eWindows1252(nome)) {
        QStringDecoder d(nome.toLatin1().constData());
        if (d.isValid())
            return d.decode(bytes);
    }
    return DecodificarWindows1252(bytes);
}
