#pragma once
// A statement's name is the name of the constant holding its text: written once, it cannot
// drift from the text it names (the name is what logs, fault reports and injected failures
// show).
//     Consulta q(CONSULTA(Q_ListaBalanca), alias);
//     ConjuntoDados d(CONSULTA_DE(SqlEstacao, Q_Empresa), this); // a constant of a namespace

#include <QString>

#define CONSULTA(q) QStringLiteral(#q), q
#define CONSULTA_DE(escopo, q) QStringLiteral(#q), escopo::q
