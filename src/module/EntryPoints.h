#pragma once
// The three functions the ERP host calls, in this order: DBSync, Ex_F_ProducaoAutomatizada
// (any number of times), LibExit.

#define PA_EXPORT __attribute__((visibility("default")))

extern "C" {
// handle: the host's open connection, a QSqlDatabase* (its session is shared, not copied).
PA_EXPORT void DBSync(int reservado1, void *handle, int reservado3);
PA_EXPORT void Ex_F_ProducaoAutomatizada(int reservado, bool modal);
PA_EXPORT void LibExit();
}

// Load-time initialisation; runs when the library is loaded into a running application, or
// at the first DBSync otherwise. Idempotent.
void InicializarModulo();
bool ModuloInicializado();
