#pragma once
// Values between libpq's text format and Qt's types, as Qt's PostgreSQL driver converts them
// (numbers as double, nulls as null QVariants of the column's type). Internal to the database
// layer.

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <libpq-fe.h>

namespace conversao_pq {
// Column types as Qt's PostgreSQL driver reports them.
QMetaType tipoColuna(Oid oid);
QVariant valorColuna(const PGresult *r, int linha, int coluna, QMetaType tipo);
QByteArray textoParametro(const QVariant &v, bool &nulo);
} // namespace conversao_pq
