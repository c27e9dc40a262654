/*
 * Builds each line's worker through one replaceable process-wide factory, with TThreadLeitura as
 * the default.
 */
#include "Automacao.h"

#include "U_ThreadLeitura.h"

EstacaoAutomacao::~EstacaoAutomacao() = default;
Automacao::~Automacao() = default;

namespace {
FabricaAutomacao &fabricaInstalada()
{
    // Constructed empty on first call, whatever the static initialisation order.
    static FabricaAutomacao f;
    return f;
}
} // namespace

Automacao *CriarAutomacao(const ContextoEstacao &instantaneo, EstacaoAutomacao *estacao)
{
    if (const FabricaAutomacao &f = fabricaInstalada())
        return f(instantaneo, estacao);
    return new TThreadLeitura(instantaneo, estacao);
}

void setFabricaAutomacao(FabricaAutomacao fabrica)
{
    // Affects later creations only; existing workers stay.
    fabricaInstalada() = std::move(fabrica);
}
