#include "TextoEtiqueta.h"

#include "TextoValor.h"
#include "U_KALDA.h"

#include <algorithm>

namespace {

bool caractereNome(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

} // namespace

QStringList ParametrosDoSql(const QString &sql)
{
    QStringList nomes;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const qsizetype fim = sql.indexOf(c, i + 1);
            i = fim < 0 ? n : fim + 1;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            const qsizetype fim = sql.indexOf(QLatin1Char('\n'), i);
            i = fim < 0 ? n : fim + 1;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            const qsizetype fim = sql.indexOf(QStringLiteral("*/"), i + 2);
            i = fim < 0 ? n : fim + 2;
        } else if (c == QLatin1Char(':')) {
            if (i + 1 < n && sql.at(i + 1) == QLatin1Char(':')) {
                i += 2; // a cast
                continue;
            }
            qsizetype j = i + 1;
            while (j < n && caractereNome(sql.at(j)))
                ++j;
            if (j > i + 1) {
                const QString nome = sql.mid(i + 1, j - i - 1);
                bool repetido = false;
                for (const QString &ja : std::as_const(nomes))
                    repetido = repetido || ja.compare(nome, Qt::CaseInsensitive) == 0;
                if (!repetido)
                    nomes << nome;
            }
            i = j;
        } else {
            ++i;
        }
    }
    return nomes;
}

QString NomeColunaEtiqueta(const QString &nomeColuna)
{
    return nomeColuna == nomeColuna.toLower() ? nomeColuna.toUpper() : nomeColuna;
}

namespace {

struct Marcador
{
    QString tag;
    QString valor;
};

bool prefixoZpl(QChar c)
{
    return c == QLatin1Char('^') || c == QLatin1Char('~');
}

QString hexZpl(QChar indicador, QChar c)
{
    return indicador +
           QString::number(c.unicode(), 16).rightJustified(2, QLatin1Char('0')).toUpper();
}

// A value inside field data: with hexadecimal escapes on (^FH), the command prefixes and the
// escape character itself are written as escapes, so the printer prints them as text.
QString escaparCampo(const QString &valor, QChar indicador)
{
    QString r;
    r.reserve(valor.size());
    for (const QChar c : valor) {
        if (prefixoZpl(c) || c == indicador)
            r += hexZpl(indicador, c);
        else
            r += c;
    }
    return r;
}

// A value outside field data (a command's parameter): there is no way to print a prefix there,
// and a prefix would start a command the layout does not have.
QString semPrefixos(QString valor)
{
    valor.remove(QLatin1Char('^'));
    valor.remove(QLatin1Char('~'));
    return valor;
}

} // namespace

QString PreencherEtiquetaZPL(const QString &modelo, const QSqlRecord &linha)
{
    // The placeholders the template holds, in the row's column order (the first column of a
    // name wins). Values are put in one pass over the template: a value is data and is never
    // searched for placeholders or read as commands.
    QList<Marcador> marcadores;
    const auto registrar = [&](const QString &tag, const auto &valor) {
        if (!modelo.contains(tag, Qt::CaseSensitive))
            return;
        for (const Marcador &m : std::as_const(marcadores))
            if (m.tag.compare(tag, Qt::CaseInsensitive) == 0)
                return;
        marcadores.append({tag, valor()});
    };
    for (int c = 0; c < linha.count(); ++c) {
        const QString coluna = NomeColunaEtiqueta(linha.fieldName(c));
        const QVariant valor = linha.value(c);
        registrar(QStringLiteral("<<") + coluna + QStringLiteral(">>"),
                  [&] { return TextoCampo(valor); });
        registrar(QStringLiteral("<<UNICODE ") + coluna + QStringLiteral(">>"),
                  [&] { return HexParaTexto(TextoCampo(valor).toLatin1()); });
    }
    if (marcadores.isEmpty())
        return modelo;

    QString texto;
    texto.reserve(modelo.size() + 64);
    bool campo = false;       // inside field data (after ^FD or ^FV, up to the next command)
    bool hexadecimal = false; // ^FH is on for the current field
    bool hexInserido = false; // ... because we put it there
    QChar indicador = QLatin1Char('_');
    qsizetype inicioComandoCampo = -1; // where the field's ^FD/^FV starts in the text
    // The two characters after a prefix are the command's name, as the printer reads them: a
    // prefix among them (as in ~~FD) is part of that name and starts no command of its own.
    qsizetype fimNome = 0;

    const qsizetype n = modelo.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = modelo.at(i);
        if (prefixoZpl(c) && i >= fimNome) {
            campo = false;
            fimNome = i + 3;
            const QString nome = modelo.mid(i + 1, 2).toUpper();
            if (nome == QLatin1String("FD") || nome == QLatin1String("FV")) {
                campo = true;
                inicioComandoCampo = texto.size();
                texto += modelo.mid(i, 3);
                i += 3;
                continue;
            }
            if (nome == QLatin1String("FH")) {
                hexadecimal = true;
                hexInserido = false;
                const QChar proximo = i + 3 < n ? modelo.at(i + 3) : QChar();
                indicador = proximo.isNull() || prefixoZpl(proximo) || proximo == QLatin1Char('<')
                                ? QLatin1Char('_')
                                : proximo;
            } else if (nome == QLatin1String("FS") || nome == QLatin1String("XA") ||
                       nome == QLatin1String("XZ")) {
                hexadecimal = false;
                hexInserido = false;
            }
            texto += c;
            ++i;
            continue;
        }

        const Marcador *marcador = nullptr;
        if (c == QLatin1Char('<') && i + 1 < n && modelo.at(i + 1) == QLatin1Char('<')) {
            for (const Marcador &m : std::as_const(marcadores)) {
                if (QStringView(modelo).mid(i, m.tag.size()).compare(m.tag, Qt::CaseInsensitive) ==
                    0) {
                    marcador = &m;
                    break;
                }
            }
        }
        if (!marcador) {
            if (campo && hexInserido && c == indicador)
                texto += hexZpl(indicador, c);
            else
                texto += c;
            ++i;
            continue;
        }

        i += marcador->tag.size();
        if (!campo) {
            texto += semPrefixos(marcador->valor);
            continue;
        }
        const bool temPrefixo =
            std::any_of(marcador->valor.begin(), marcador->valor.end(), prefixoZpl);
        if (!hexadecimal && temPrefixo) {
            // Hexadecimal escapes for this field from its start: the field's text written so far
            // gets its escape characters escaped too.
            const qsizetype dados = inicioComandoCampo + 3;
            QString jaEscrito = texto.mid(dados);
            texto.truncate(dados);
            texto.insert(inicioComandoCampo, QStringLiteral("^FH"));
            indicador = QLatin1Char('_');
            for (const QChar e : std::as_const(jaEscrito))
                texto += e == indicador ? hexZpl(indicador, e) : QString(e);
            hexadecimal = true;
            hexInserido = true;
        }
        texto += hexadecimal ? escaparCampo(marcador->valor, indicador) : marcador->valor;
    }
    return texto;
}
