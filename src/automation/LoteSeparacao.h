#pragma once
// Pure rules of the lot separation and sampling, apart so they can be checked on their own.

#include <QString>

namespace lote {

// Nearest whole number, halves to the even one (24.5 -> 24, 25.5 -> 26).
double arredondaMeioParaPar(double v);

// Whether a box is one of the samples spread over a lot: the lot's weight limit is divided
// into (first + last + spread - 1) steps, and the next automatic sample is due once the
// produced weight reaches the step after the samples already taken. No spread samples when
// that count is 0 or less.
bool amostraDistribuida(double pesoLimiteLote, double coletaPrimeira, double coletaUltima,
                        double qtdeCaixaColeta, double amostrasAutomaticas, double pesoProduzido);

// ERROR_0022 naming the order that must be finished first and the weight it still lacks.
QString mensagemConcluirOrdem(double idTabelaPcp, double restante);

} // namespace lote
