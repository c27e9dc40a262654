#pragma once
// The statements of the workstation's scale items the worker reads while it sets up a
// scale/reader line. Parameters of both: CODIGO_EMPRESA (integer), NOME_ESTACAO (text).

#include <QString>

// The workstation's default scale item (PADRAO = 1) with its scale model. INDICE is the item's
// 0-based rank among the distinct addresses of all the workstation's items (an item's address
// is its PORTA, else IP:IP_PORTA, else IP), ranked by PORTA, IP_PORTA, IP: for a serial item it
// is the row of its port in Q_ListaBalanca.
extern const QString Q_Balanca;

// One row per distinct PORTA of the workstation's items (items without a port form one group),
// ascending: INDICE (0-based row number), PORTA and the group's smallest item id.
extern const QString Q_ListaBalanca;
