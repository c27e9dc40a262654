#pragma once
// The worker thread of one automation run: connects to the line's devices (the conveyor's PLC
// or the scale and barcode reader), then takes every box that reaches the end of the line and
// hands it to the production cycle, until it is told to stop or a failure ends the run.

#include "AmbienteCiclo.h"
#include "Automacao.h"
#include "ProcessadorCaixa.h"
#include "U_GeraEtiquetaProducao.h"

#include <QAtomicInteger>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>

class FonteDispositivos;
class FontePLC;
class RepasseDispositivos;
class LigacaoPLC;

class TThreadLeitura : public QThread, public Automacao, public AmbienteCiclo
{
    Q_OBJECT
public:
    // Interface thread. Builds the suspended worker for the snapshot's line and sets up its
    // devices: the PLC link on "Velor" lines, the scale and barcode reader on the others.
    // A PLC set-up failure is logged, reported to the station and leaves the worker told to
    // terminate: started, it ends at once and the station stops. A workstation whose scale and
    // reader cannot be used at all raises AbortoSilencioso after telling the operator.
    TThreadLeitura(const ContextoEstacao &contexto, EstacaoAutomacao *estacao);
    ~TThreadLeitura() override;

    // Set-up failure of this worker ("" when none), and whether the operator saw it already.
    QString ErroPreparacao() const override { return m_erroPreparacao; }
    bool ErroPreparacaoAvisado() const override { return m_erroPreparacaoAvisado; }

    // Automacao
    QString vEsteira() const override { return m_esteira; }
    void LimparVariaveisCaixa() override;
    void setUtilizaRendimento(const QVariant &valor) override;
    void setIdioma(double idioma) override;
    bool iniciada() const override;
    void iniciar() override;
    void DesconectarThread() override;
    bool RepassarAoSucessor() override;
    void EscreverTagPLC(const QString &valor) override;
    bool terminoSolicitado() const override;
    void solicitarTermino() override;
    void CancelarComando() override;

    // AmbienteCiclo
    const ContextoEstacao &contexto() const override { return m_contexto; }
    QString esteira() const override { return m_esteira; }
    void Sincronizar() override;
    void Aguardando() override;
    void ExecutaBotaoAtualizar() override;
    bool ImpressaoErro(int qtd, double idioma, const QString &numeroCaixa) override;
    bool terminado() const override { return terminoSolicitado(); }
    QString arquivoDiario() const override { return m_arquivoDiario; }
    void AvisarOperador(const QString &texto) override;
    void LeituraRecebida(const QString &leitura) override;
    bool EntradaRetomada(qint64 entrada) const override { return m_entradasRetomadas.contains(entrada); }

    // The error label request ImpressaoErro hands to the label generator.
    TEtiqueta MontarEtiquetaErro(int qtd, double idioma, const QString &numeroCaixa) const;

    QVariant utilizaRendimento() const;
    double idioma() const;
    int vImprimiEtiquetaErro() const { return m_imprimeEtiquetaErro; }
    bool ehLinhaPLC() const;
    // The PLC link, for tests; null on scale/reader lines.
    LigacaoPLC *ligacaoPLC() const;
    FontePLC *fontePLC() const { return m_plc; }
    // The scale and reader of a scale/reader line; null on "Velor" lines.
    // Null on a worker of a periodic restart until the worker before it handed them over.
    FonteDispositivos *dispositivos() const { return m_dispositivos.load(); }

    // Before the module goes away: asks every worker still alive to stop, waits for them
    // (at most `ms`) and delivers what they left queued, so no code of the module is left to
    // run. False when a worker did not end in time.
    static bool EncerrarTodos(int ms);

protected:
    void run() override;

private:
    void prepararPLC();
    void falhaPreparacao(const QString &erro);
    void falhaSessao(const QString &detalhe);
    void ligacaoPLCPerdida(const QString &motivo);
    void status(const QString &texto);
    void statusNormal(); // the line's usual status, once a wait is over
    void naEstacao(std::function<void(EstacaoAutomacao *)> chamada);
    void avisarErro();
    // Waits until this worker is the one live owner of its line's journal for the session's
    // database; false when told to stop meanwhile, or refused (another station holds it).
    bool tomarLinha();
    void recusarLinha(qint64 pidDono);
    // The devices the worker before handed over, or its own set up now; false: none.
    bool receberDispositivos();
    void adotarDispositivos(std::unique_ptr<FonteLeitura> fonte);
    // The run's end: the devices closed, or handed to the next worker.
    void liberarDispositivos();
    // On a new session: a reader's barcode taken before (with the weight taken for it while
    // the database was away) is the next box the source hands over, on its journal entry.
    void retomarLeitura(const CaixaRepetida &caixa);
    // While the database is away: a box the devices read now goes to the journal and is
    // weighed at once; false when none was read.
    bool capturarSemBanco(QList<CaixaRepetida> &capturadas);
    // A worker of the periodic restart that has not reached the database yet: takes the line
    // and the devices the worker before handed over, with its journal, so the boxes read
    // meanwhile are taken up. True once, when it took them.
    bool tomarLinhaSemBanco();

    ContextoEstacao m_contexto;
    EstacaoAutomacao *m_estacao;
    QPointer<QObject> m_objetoEstacao;
    QString m_esteira;
    int m_imprimeEtiquetaErro = 0;
    QString m_erroPreparacao;
    bool m_erroPreparacaoAvisado = false;

    std::unique_ptr<FonteLeitura> m_fonte;
    std::atomic<FonteDispositivos *> m_dispositivos{nullptr}; // m_fonte on scale/reader lines
    // The periodic restart's hand-over of the devices: to the next worker, from the one before.
    std::shared_ptr<RepasseDispositivos> m_repasse;
    std::shared_ptr<RepasseDispositivos> m_repasseRecebido;
    bool m_dispositivosLiberados = false;
    QAtomicInteger<int> m_reinicioPeriodico; // replaced by the periodic restart
    bool m_sucessor = false; // built by the periodic restart
    FontePLC *m_plc = nullptr;                   // m_fonte on "Velor" lines
    // Lets the stop (interface thread) and the worker's own end agree on who releases the
    // devices: the worker's, while it may be reading; the stop only when the worker never ran.
    QMutex m_mutexFonte;
    QAtomicInteger<int> m_termino;
    QAtomicInteger<int> m_iniciada;
    std::unique_ptr<ProcessadorCaixa> m_processador; // lives in the worker thread
    // Held from the worker's first session to its end, across reconnections.
    std::unique_ptr<class PosseDiario> m_posse;
    QString m_arquivoDiario;
    QAtomicInteger<int> m_dono; // the line is this worker's: it may write to the PLC
    QSet<qint64> m_entradasRetomadas; // worker thread
    // The line's journal while the database is away (the cycle's is closed then).
    std::unique_ptr<class DiarioCaixas> m_diarioSemBanco;

    mutable QMutex m_mutexValores;
    QVariant m_utilizaRendimento;
    double m_idioma = 0;
};
