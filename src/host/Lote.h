#pragma once
// Statements that do not wait for one another's answers, sent together in one round trip
// (with the BEGIN and the deferred statements their transaction still owes the server):
//
//     Lote lote;
//     lote.adicionar(q1).adicionar(q2);
//     lote.enviar();   // q1 and q2 now hold their rows
//
// Inside a transaction a statement keeps the batch's answer until the transaction ends, for
// a check that runs exec() whatever was sent ahead: exec() with the very values the statement
// was sent with takes the rows without asking; with other values it asks the server as usual.

#include "Consulta.h"

#include <QList>

class Lote
{
public:
    Lote() = default;
    Lote(const Lote &) = delete;
    Lote &operator=(const Lote &) = delete;
    // With its values as bound now. Every statement of a batch runs on the same connection.
    Lote &adicionar(Consulta &q);
    // One round trip; the first statement that failed raises under its own name (a statement
    // after it gets no rows). The batch is empty again afterwards.
    void enviar();

private:
    QList<Consulta *> m_consultas;
};
