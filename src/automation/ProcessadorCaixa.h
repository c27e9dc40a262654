#pragma once
// How the worker hands each box to the production cycle, and where its box readings come from.

#include "AmbienteCiclo.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

struct EtiquetaPendente;

// A box the session broke under before anything of it could commit: the worker runs it again
// on its next session instead of rejecting it.
struct CaixaRepetida
{
    QString leitura;
    QString erroLeitura;
    qint64 entradaDiario = 0; // its journal entry (0: not in the journal yet)
    bool ocupadoEnviado = false; // the line heard already that the box was taken
    // A reader's barcode alone (its pre-label not checked, not weighed yet): handed back to
    // the source, which checks and weighs it again for the same journal entry.
    bool soLeitura = false;
    // A reader's barcode the scale weighed while the database was away (its box leaves the
    // scale before the session is back): that weight text ("" when the scale gave none), used
    // instead of weighing again, when the scale holds another box.
    std::optional<QString> peso;
    // Its COMMIT went out as the session broke: run again only once the server, with that
    // session gone, shows it did not stay.
    bool commitIncerto = false;
    QString sessao; // the broken session, as the cycle names it
    // A box recorded whose label job lost the database before anything of it reached the
    // printer: only its label is run again (the box is not), and then its entry ends.
    std::shared_ptr<const EtiquetaPendente> etiqueta;
};

// The production cycle of one box, as the worker drives it.
class ProcessadorCaixa
{
public:
    virtual ~ProcessadorCaixa() = default;
    // Per-box reset, before every reading.
    virtual void LimparVariaveisCaixa() = 0;
    // One box: `retorno` is the reading (may be empty when only `erroLeitura` is set).
    // It queues Sincronizar when it takes the reading (busy) and Aguardando and
    // ExecutaBotaoAtualizar when the box ends (ready, grid refresh), through the AmbienteCiclo.
    // Unexpected failures raise and end the run.
    virtual void ProcessarCaixa(const QString &retorno, const QString &erroLeitura) = 0;
    // The part of a box's reading taken before the source runs statements of its own (a
    // reader's barcode, before its pre-label is checked): kept, so a session lost meanwhile
    // still leaves the box its row. ProcessarCaixa follows with the whole reading.
    virtual void RegistrarLeitura(const QString &) {}
    // The log row of the box in hand when a failure ended the run.
    virtual void GravarLinhaExcecao() = 0;
    // Error label layout of the line of the last box checked (null before any).
    virtual QVariant LayoutEtiquetaErro() const = 0;
    // After a lost session ended ProcessarCaixa: the box in hand, when nothing of it can have
    // committed (false otherwise: its journal entry gives it its row).
    virtual bool CaixaARepetir(CaixaRepetida &caixa) const
    {
        Q_UNUSED(caixa);
        return false;
    }
    // On a new session, a box CaixaARepetir gave: its journal entry is kept and the line is not
    // told again that it was taken.
    virtual void RepetirCaixa(const CaixaRepetida &caixa) { ProcessarCaixa(caixa.leitura, caixa.erroLeitura); }
    // On a new session, a reader's barcode CaixaARepetir gave (soLeitura): the next reading
    // the source hands over is that box, on its journal entry.
    virtual void RetomarLeitura(const CaixaRepetida &caixa) { Q_UNUSED(caixa); }
};

// Built in the worker thread, after its own database connection is open.
using FabricaProcessadorCaixa = std::function<std::unique_ptr<ProcessadorCaixa>(AmbienteCiclo &)>;
void setFabricaProcessadorCaixa(FabricaProcessadorCaixa fabrica); // empty: the production cycle
std::unique_ptr<ProcessadorCaixa> CriarProcessadorCaixa(AmbienteCiclo &ambiente);

// Where the box readings come from: the conveyor's PLC or the scale and barcode reader.
class FonteLeitura
{
public:
    virtual ~FonteLeitura() = default;
    // Worker thread: the reading of the next box, "" at once when there is none.
    // A device failure sets vERRO (the reading may still carry what was gathered).
    virtual QString ObterLeituraCaixa(QString &vERRO) = 0;
    // Worker thread: the pause before the next poll when no box was found.
    virtual void AguardarProximaLeitura() = 0;
    // Interface thread: the station is ready ("1") / busy ("0").
    virtual void Pronto(bool pronto) = 0;
    // Interface thread, from the stop: release what the worker is not using any more.
    virtual void Desconectar() = 0;
    // Worker thread, when the run ends.
    virtual void Fechar() = 0;
    // Worker thread, on a new session: the part of a reading taken before the session broke
    // (a reader's barcode) is read again from here first, with the weight taken for it while
    // the database was away, if any. False: the source cannot.
    virtual bool DevolverLeitura(const QString &leitura, const std::optional<QString> &peso)
    {
        Q_UNUSED(leitura);
        Q_UNUSED(peso);
        return false;
    }
    // Worker thread, after the session broke under the source's own statements: the weight it
    // took for the box in hand meanwhile (taken once).
    virtual std::optional<QString> TomarPesoSemBanco() { return std::nullopt; }
    // Worker thread, while the database is away: a box the devices read now. `registrar` puts
    // its barcode in the journal first (returns the entry), then it is weighed at once.
    // False: nothing was read.
    virtual bool LerSemBanco(const std::function<qint64(const QString &)> &registrar, CaixaRepetida &caixa)
    {
        Q_UNUSED(registrar);
        Q_UNUSED(caixa);
        return false;
    }
    // A reading handed back and not taken yet.
    virtual bool LeituraDevolvida() const { return false; }
};
