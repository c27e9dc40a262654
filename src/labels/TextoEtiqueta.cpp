#include "TextoEtiqueta.h"

#include "TextoValor.h"
#include "U_KALDA.h"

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

QString PreencherEtiquetaZPL(const QString &modelo, const QSqlRecord &linha)
{
    QString texto = modelo;
    for (int c = 0; c < linha.count(); ++c) {
        const QString coluna = NomeColunaEtiqueta(linha.fieldName(c));
        const QVariant valor = linha.value(c);
        const QString tag = QStringLiteral("<<") + coluna + QStringLiteral(">>");
        if (texto.contains(tag, Qt::CaseSensitive))
            texto.replace(tag, TextoCampo(valor), Qt::CaseInsensitive);
        const QString utag = QStringLiteral("<<UNICODE ") + coluna + QStringLiteral(">>");
        if (texto.contains(utag, Qt::CaseSensitive))
            texto.replace(utag, HexParaTexto(TextoCampo(valor).toLatin1()), Qt::CaseInsensitive);
    }
    return texto;
}
