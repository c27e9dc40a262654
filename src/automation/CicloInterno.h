#pragma once
// Small helpers shared by the files of the production cycle.

#include "BancoDados.h"

#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <cmath>
#include <optional>

struct RegistroProducaoAutomatica;

namespace ciclo {

// Column of a row; a missing column reads as null.
inline QVariant campo(const QSqlRecord &r, const QString &coluna)
{
    const int i = r.indexOf(coluna);
    return i < 0 ? QVariant() : r.value(i);
}

// Numbers read from the database are doubles; null reads as 0.
inline double numero(const QSqlRecord &r, const QString &coluna)
{
    return campo(r, coluna).toDouble();
}

// Null reads as an empty text (a null number would otherwise read as "0").
inline QString texto(const QSqlRecord &r, const QString &coluna)
{
    const QVariant v = campo(r, coluna);
    return v.isNull() ? QString() : v.toString();
}

inline bool nulo(const QSqlRecord &r, const QString &coluna)
{
    return campo(r, coluna).isNull();
}

// Null for 0, the number otherwise.
inline QVariant nuloSeZero(double v)
{
    return v == 0 ? QVariant() : QVariant(v);
}

// Weights: differences of binary fractions leave noise (10.1 - 0.3 = 9.799999...) that would
// move a box across an inclusive limit; readings and tares never carry more than grams and
// their fractions, so six decimals keep every real digit.
inline double arredondaPeso(double v)
{
    return std::round(v * 1e6) / 1e6;
}

// Integer text: optional blanks around, optional sign, digits only.
std::optional<qint64> inteiro(const QString &texto);
// Decimal text: optional blanks around, optional sign, digits with at most one decimal
// separator ("," or ".").
std::optional<double> decimal(const QString &texto);

// Characters `tamanho` from position `posicao` (counted from 1), as the reading's layout
// names them; fewer when the text is shorter.
inline QString copia(const QString &s, int posicao, int tamanho = -1)
{
    return s.mid(posicao - 1, tamanho);
}

// The first row of a statement just run (an empty record with the columns when none).
QSqlRecord primeiraLinha(Consulta &q);

// Text of a whole number held as a double (ids, sequence values).
inline QString textoId(double v)
{
    return QString::number(v, 'f', 0);
}

// One producao_automatica row through a prepared statement (the cycle keeps its own);
// returns the row's id.
double gravarProducaoAutomatica(Consulta &insercao, const ::RegistroProducaoAutomatica &r);

} // namespace ciclo
