#pragma once
// The text side of a ZPL label, free of database and ports: the parameters a layout's query
// declares and the filling of a template with one row of that query.

#include <QSqlRecord>
#include <QString>
#include <QStringList>

// The named parameters (":NAME") a statement declares, in order of first appearance; string
// literals, quoted identifiers, comments and "::" casts are skipped.
QStringList ParametrosDoSql(const QString &sql);

// A column name as the label's placeholders spell it: PostgreSQL folds unquoted names to lower
// case where the ERP's database folds them to upper case.
QString NomeColunaEtiqueta(const QString &nomeColuna);

// The template with the row's columns in place: for each column in select-list order,
// <<NAME>> when present in that exact case is replaced in any case by the column's text, and
// <<UNICODE NAME>> likewise by the column's hexadecimal UTF-16 text decoded.
QString PreencherEtiquetaZPL(const QString &modelo, const QSqlRecord &linha);
