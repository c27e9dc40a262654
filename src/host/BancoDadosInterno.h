#pragma once
// What the database layer's files share (not for callers).

#include <QString>

namespace banco_interno {

// A statement that gave up waiting for a lock, as the operator reads it.
inline const QString TEXTO_ESPERA_BLOQUEIO = QStringLiteral(
    "Tempo de espera esgotado: um registro necessário está bloqueado por outra sessão do banco de dados");

// The test hook of every statement about to run (setObservadorComandos).
void observar(const QString &nome);

} // namespace banco_interno
