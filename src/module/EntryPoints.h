#pragma once
// The three functions the ERP host calls, in this order: DBSync, Ex_F_ProducaoAutomatizada
// (any number of times), LibExit.

#define PA_EXPORT __attribute__((visibility("default")))

extern "C" {
// handle: the host's open connection, a QSqlDatabase* (its session is shared, not copied).
PA_EXPORT void DBSync(int reservado1, void *handle, int reservado3);
PA_EXPORT void Ex_F_ProducaoAutomatizada(int reservado, bool modal);
PA_EXPORT void LibExit();
// Writes the shift report of a line (its id or description, as the station lists it for the
// session user) and a date (dd/mm/aaaa or aaaa-mm-dd) to a PDF file, on the session DBSync
// attached; horaInicio and horaFim ("hh:mm", both or neither) limit it to a shift;
// primeiroRegistro (a log row id, or empty) is the row of the shift's first box: rows of the
// period written before it are named in the report; estacao (a workstation name, or empty)
// limits it to the boxes that workstation read. Texts are UTF-8. Failures raise, like the
// other entry points.
PA_EXPORT void Ex_RelatorioTurno(const char *linha, const char *data, const char *arquivo,
                                 const char *horaInicio, const char *horaFim,
                                 const char *primeiroRegistro, const char *estacao);
}

// Load-time initialisation; runs when the library is loaded into a running application, or
// at the first DBSync otherwise. Idempotent.
void InicializarModulo();
bool ModuloInicializado();
