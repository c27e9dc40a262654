#pragma once
// The received-goods balance of a tracked raw material, read by the label validation before a
// box made from it is accepted. (The validation itself is TGeraEtiquetaTesteira::ValidarEtiqueta.)

#include "BancoDados.h"

#include <QDateTime>
#include <QString>

struct TRastreioOrigem
{
    double idOrdemRecebimento = 0; // the reception (id_recepcao_produto)
    QDateTime dataRecebimento;
    double idRastreioOrigem = 0; // the tracked reception item
    double pesoRecepcionado = 0; // kg received for the item
    double pesoProduzido = 0;    // kg already produced from it
    double saldoProduzir = 0;    // received minus produced
    QString unidadeMedida;       // unit of the received product, as registered
};

// Fills `rastreio` from the tracked item `idRastreioOrigem` (ignored receptions left out). With
// no such item every number is 0, the date null and the unit empty. Errors are raised.
void ConsultarRastreioOrigem(TRastreioOrigem &rastreio, double idRastreioOrigem,
                             const QString &alias = ALIAS_BANCO);
