#pragma once
// Hands a label file to the print spooler as one raw job, byte for byte. The steps follow the
// ones the station reports to the operator: find the printer, add the job, transfer the data,
// schedule the job. Nothing here shows a message; the caller turns the failing step into one.

#include <QString>

namespace spooler {

struct ResultadoSpool
{
    enum Etapa {
        Concluido,  // job scheduled
        Abrir,      // destination not found or not reachable
        Adicionar,  // the job could not be created
        Transferir, // the file could not be read or its data not sent
        Escalonar   // the document could not be closed and the job released
    };
    Etapa etapa = Concluido;
    int codigo = 0;  // 0 when scheduled, otherwise an IPP status or errno (never 0)
    QString detalhe; // the library's own text, for logs
    int idTrabalho = 0;
    bool ok() const { return etapa == Concluido; }
};

// `destino`: a destination name known to CUPS, an ipp:// or ipps:// URI, or empty for the
// default destination. `nomeTrabalho` is the job's title.
ResultadoSpool EnviarArquivo(const QString &arquivo, const QString &destino,
                             const QString &nomeTrabalho);

} // namespace spooler
