// Lot separation and sampling for sales orders whose slaughter destination groups boxes into
// weight-limited lots with inspection samples.

#include "CicloProducao.h"

void CicloProducao::SeparaLoteAmostra()
{
    // Not built yet: boxes of every destination go on to their records unchanged, with no
    // lot assignment, no sample selection and no pre-label update.
}
