#pragma once
// Statements of the station form, as sent to the ERP database.

#include <QString>

namespace SqlEstacao {
// Lines the session user may run: the fixed "TODAS" row plus the active automated-conveyor
// lines of permitted companies assigned to the user.
extern const QString Q_Empresa;
// Company production parameters. Parameter: codigo_empresa.
extern const QString Q_ParametrosEstacao;
// Workstation peripheral parameters (default scale item). Parameters: CODIGO_EMPRESA,
// NOME_ESTACAO, ITEM_BALANCA.
QString Q_ParametrosProducao();
// Processes of a line weighed manually at the output. Parameter: ID_LINHA_PRODUCAO.
extern const QString Q_Processo;
// The day's log of a line (0: every line). Parameters: data_criacao, id_linha_producao.
extern const QString MainTable;
// The same from one log row on (identifier >= desde_id), newest first.
extern const QString MainTableDesde;
} // namespace SqlEstacao
