#pragma once

#include <QString>

// The statement that reads a workstation's peripheral parameters (header, scale item, scale
// model). Parameters: NOME_ESTACAO (text), CODIGO_EMPRESA (integer), ITEM_BALANCA (integer).
// itemPadrao: the default item (or the header alone), else the item ITEM_BALANCA.
// colunasModelo: include the three columns that fall back to the scale model (the station
// form's query leaves them out).
QString SqlParametrizacaoPeriferico(bool itemPadrao, bool colunasModelo);
