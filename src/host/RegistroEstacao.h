#pragma once
// The station's log: every Qt message of the process, while the module is loaded, also goes to
// a file in the user's data folder (Log/Pasta), one line with its time stamp each, rotated at
// Log/TamanhoMaximo KiB with Log/ArquivosAntigos older files kept. Messages still reach the
// handler that was installed before (standard error by default).

#include <QString>

void InstalarRegistroEstacao();
void RemoverRegistroEstacao();
// The current log file; empty while none is installed.
QString ArquivoRegistroEstacao();
// One line per setting of the reference: its value in force and where it comes from.
void RegistrarConfiguracoesEmVigor();
