#pragma once
// The box number of a production line: the next value of KALDA_PCP.SQ_NUMERO_CAIXA formatted
// with the company's box number format, followed by the line's factory code in three digits
// when the company prints it. Also used by the production cycle for the boxes it records.

#include "BancoDados.h"

#include <QString>

// `codigoFabrica` receives the line's factory code as text (unchanged when it cannot be read).
// Returns an empty text when the number cannot be made.
QString GerarNumeroCaixaLinha(double idLinhaProducao, QString &codigoFabrica,
                              const QString &alias = ALIAS_BANCO);
