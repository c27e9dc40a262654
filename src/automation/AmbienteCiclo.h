#pragma once
// The contract between the worker thread and the production cycle it runs for every box.
// The worker never touches the station form's widgets or queries: when it starts it receives a
// snapshot of the rows it reads, and everything that must happen on the interface thread goes
// through AmbienteCiclo.

#include <QSqlRecord>
#include <QString>

// Snapshot of the station form taken when the run starts.
struct ContextoEstacao
{
    QSqlRecord linha;              // current row of Q_Empresa: the selected line
    QSqlRecord parametros;         // Q_Parametros: company production parameters
    QSqlRecord parametrosProducao; // Q_ParametrosProducao: workstation peripherals (default item)
    QSqlRecord processo;           // current row of Q_Processo; empty when the line has none
    QString estacao;               // workstation name shown on the form
    bool reiniciaThread = false;   // state of the form's restart check box
};

// What the cycle needs from the worker and, through it, from the station form.
class AmbienteCiclo
{
public:
    virtual ~AmbienteCiclo() = default;
    virtual const ContextoEstacao &contexto() const = 0;
    // Conveyor supplier of the selected line; "Velor" = PLC line.
    virtual QString esteira() const = 0;
    // Queued to the interface thread; the cycle never waits for them.
    virtual void Sincronizar() = 0;
    virtual void Aguardando() = 0;
    virtual void ExecutaBotaoAtualizar() = 0;
    // The form's error-label printing; runs in the calling thread until the generator ends.
    virtual bool ImpressaoErro(int qtd, double idioma, const QString &numeroCaixa) = 0;
    // The worker was told to stop.
    virtual bool terminado() const = 0;
    // The journal of boxes the worker owns; empty: the cycle opens its line's journal for its
    // session's database and workstation itself.
    virtual QString arquivoDiario() const { return {}; }
    // A message for the operator that must not hold the line back (queued, never waited for).
    virtual void AvisarOperador(const QString &texto) { (void)texto; }
    // Worker thread: a source took the first part of a box's reading and is about to run
    // statements of its own for it (ProcessadorCaixa::RegistrarLeitura).
    virtual void LeituraRecebida(const QString &) {}
    // The journal entries of boxes the worker is about to run again or take up (read while
    // the database was away): the cycle's recovery of the journal leaves them alone.
    virtual bool EntradaRetomada(qint64 entrada) const
    {
        (void)entrada;
        return false;
    }
};
