#pragma once
// The box number of a production line: the next value of KALDA_PCP.SQ_NUMERO_CAIXA formatted
// with the company's box number format, followed by the line's factory code in three digits
// when the company prints it. The production cycle draws the same number for the boxes it
// records (in one statement of its own) and formats it with FormatarNumeroCaixa.

#include "BancoDados.h"

#include <QString>

// `codigoFabrica` receives the line's factory code as text (unchanged when it cannot be read).
// Returns an empty text when the number cannot be made.
QString GerarNumeroCaixaLinha(double idLinhaProducao, QString &codigoFabrica,
                              const QString &alias = ALIAS_BANCO);

// The box number of a drawn sequence value: formatted with the company's format (empty:
// "00000000") and, when the company prints it (`imprimeEmpresa`), followed by the factory code
// in three digits. Empty when it cannot be made (a factory code that is no number).
QString FormatarNumeroCaixa(double sequencia, const QString &formato, bool imprimeEmpresa,
                            const QString &codigoFabrica);
