#pragma once
// Texts of the station form that its source files share.

#include <QString>

namespace textos_estacao {
inline const QString TEXTO_INICIAR = QStringLiteral("Iniciar");
inline const QString TEXTO_PARAR = QStringLiteral("Parar");
inline const QString TEXTO_PARADO = QStringLiteral("Parado");
inline const QString FORNECEDOR_VELOR = QStringLiteral("Velor");
inline const QString TEXTO_SEM_BANCO = QStringLiteral("Aguardando o banco de dados...");
} // namespace textos_estacao
