#include "Automacao.h"

EstacaoAutomacao::~EstacaoAutomacao() = default;
Automacao::~Automacao() = default;

namespace {
FabricaAutomacao &fabricaInstalada()
{
    static FabricaAutomacao f;
    return f;
}
} // namespace

Automacao *CriarAutomacao(const InstantaneoEstacao &instantaneo, EstacaoAutomacao *estacao)
{
    if (const FabricaAutomacao &f = fabricaInstalada())
        return f(instantaneo, estacao);
    // The worker thread (TThreadLeitura) is built here once it exists.
    return nullptr;
}

void setFabricaAutomacao(FabricaAutomacao fabrica)
{
    fabricaInstalada() = std::move(fabrica);
}
