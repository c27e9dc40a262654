#pragma once
// What the station form needs from the worker that runs a line's automation, and what the
// worker sees of the form. The form lives above this layer: it implements EstacaoAutomacao
// and only ever talks to a worker through Automacao.

#include "AmbienteCiclo.h"

#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <functional>

class QObject;

class Automacao;

// The station form as the worker sees it. Every call must arrive on the interface thread:
// queue them with QMetaObject::invokeMethod(objetoEstacao(), ...), which also drops them
// when the form no longer exists.
class EstacaoAutomacao
{
public:
    virtual ~EstacaoAutomacao();
    virtual QObject *objetoEstacao() = 0;
    virtual void StatusAutomacao(const QString &texto) = 0;      // the status line (FEdit)
    // The status line's tooltip: what the operator may look up, not a state of the run.
    virtual void DicaStatusAutomacao(const QString &texto) { Q_UNUSED(texto); }
    virtual void ExecutaBotaoAtualizar() = 0;                    // reload the log grid
    virtual void ErroAutomacao(bool reiniciar) = 0;              // vErroThread, vReiniciaThread
    virtual void ExecutarDepoisThread(Automacao *automacao) = 0; // a worker ended
    // Whether `automacao` is the station's current worker: a worker replaced by the periodic
    // restart reports nothing to the new run.
    virtual bool EhAutomacaoAtual(const Automacao *automacao) const
    {
        Q_UNUSED(automacao);
        return true;
    }
    // Why the current run is ending, for the operator (shown once the station stopped).
    virtual void MotivoParada(const QString &motivo) { Q_UNUSED(motivo); }
};

// One run of the automation. Created suspended; started once; frees itself after it ended
// and the form's end handler ran.
class Automacao
{
public:
    virtual ~Automacao();
    virtual QString vEsteira() const = 0; // conveyor supplier of the line ("Velor": PLC)
    virtual void LimparVariaveisCaixa() = 0;
    virtual void setUtilizaRendimento(const QVariant &valor) = 0;
    virtual void setIdioma(double idioma) = 0;
    virtual bool iniciada() const = 0;
    virtual void iniciar() = 0;
    virtual void DesconectarThread() = 0;                   // stop: close devices / PLC link
    // The periodic restart, in place of DesconectarThread: the devices stay open and go to the
    // worker the station builds next, once this one finished its box (a PLC link stays this
    // worker's until it ends). False: nothing to keep open (the caller closes as in a stop).
    virtual bool RepassarAoSucessor() { return false; }
    virtual void EscreverTagPLC(const QString &valor) = 0; // "1" ready, "0" busy
    virtual bool terminoSolicitado() const = 0;
    virtual void solicitarTermino() = 0;                    // never waits
    // With a stop that must not wait for the database: the statement the worker runs now is
    // cancelled (the box in hand gets its row).
    virtual void CancelarComando() {}
    // The set-up of the devices failed ("" when not): the worker must not run, the station
    // stays stopped and tells the operator, unless the set-up showed it already.
    virtual QString ErroPreparacao() const { return {}; }
    virtual bool ErroPreparacaoAvisado() const { return false; }
};

// Creates the worker for the snapshot's line, not started. Returns nullptr while this build
// has no worker: the station then only switches its screen between running and stopped.
Automacao *CriarAutomacao(const ContextoEstacao &instantaneo, EstacaoAutomacao *estacao);

// Replaces how CriarAutomacao builds workers (tests); an empty function restores the default.
using FabricaAutomacao = std::function<Automacao *(const ContextoEstacao &, EstacaoAutomacao *)>;
void setFabricaAutomacao(FabricaAutomacao fabrica);
