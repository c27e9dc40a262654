#pragma once
// The label generator: one thread per label job. The caller fills a TEtiqueta with everything
// about the box and the job's switches, starts the job with CriarEtq and waits for its
// completion flag. For each label the generator draws a box number, writes the box's records,
// places it on a shelf, marks a second copy, prints the label and refreshes the caller's screen;
// problems reach the operator through the message window.

#include "ConjuntoDadosEtiqueta.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QVariant>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QProgressBar;
class QSqlRecord;
class QStatusBar;
class QTimer;
class QWidget;

// One slaughter lot of the box.
struct TLoteAbate
{
    QVariant idLoteAbate;
    QVariant quantidadePeca;
};

// Everything about one box and its label job. A value: CriarEtq copies it. The screen controls
// and datasets are the caller's; any may be absent and the step that uses it is skipped.
struct TEtiqueta
{
    QPointer<QProgressBar> BarraProgressao;
    QPointer<QStatusBar> BarraStatus;
    TConjuntoDados *Q_Rastreabilidade = nullptr;
    TConjuntoDados *Q_Resumo = nullptr;
    TConjuntoDados *Q_BuscaPallet = nullptr;
    TConjuntoDados *Q_SaldoProducao = nullptr;
    int iteracaoEtiquetas = 0;
    bool geraLoteEntrada = false;
    bool geraProducaoAutomatica = false;
    bool validaTesteira = false;
    bool seta2ViaImpressa = false;
    QVariant idMotivoSegundaVia;
    bool validaPcPrdRastreabilidade = false;
    bool atualizaPrateleira = false;
    bool usaSpoolImpressora = false;
    bool imprimeTesteira = false;
    // The caller runs the job again when the database link is lost before anything of it
    // reached a printer (semBancoAntesDaImpressao): that loss ends the job without a message.
    bool repeteSemBanco = false;
    // The confirmation panel's pause after a good label (part of the line's cycle time).
    bool pausaConfirmacao = true;
    bool utilizaRendimento = false;
    bool OrdemProducaoGenerica = false;
    bool retornoValidacaoTesteira = false;
    int qtdEtiquetas = 0;
    bool validaQtdMinima = false;
    int qtdPcMinima = 0;
    bool validaQtdMaxima = false;
    int qtdPcMaxima = 0;
    bool validaPesoMinimoMaximo = false;
    double pesoMinimo = 0;
    double pesoMaximo = 0;
    bool ImprimePallet = false;
    double PreEtiquetaID = 0;
    double PreEtiquetaQtdePecas = 0;
    QString PreEtiquetasLeitura;
    QVariant idLoteEntradaGerado;
    QString origemProcessoLinha;
    QString operacaoProcessoTela;
    double sequencialProduto = 0;
    QString codigoProduto;
    QString unidadeMedidaProduto;
    QString tipoPrateleira;
    QString portaImpressora;
    int qtdPC = 0;
    bool validaTara = false;
    double tara = 0;
    // The whole tare taken from the scale's reading (trolley and hook included), as recorded
    // in lote_entrada.tara_total; negative when the caller does not know it.
    double taraTotal = -1;
    double taraEmbalagem = 0;
    double taraCaixa = 0;
    bool validaPeso = false;
    double pesoLiquido = 0;
    double pesoBruto = 0;
    QDateTime dataProducao;
    QDateTime dataImpressa;
    bool validarDataValidade = false;
    QDateTime dataValidade;
    QVariant dataAbate;
    QVariant dataCongelamento;
    QVariant sexo;
    int producao = 0;
    int reimpressao = 0;
    int reprocessamento = 0;
    int reclassificacao = 0;
    double tipoMovimento = 0;
    QString especieMovimento;
    QString numeroCaixa;
    QString codigoSif;
    double numeroLote = 0;
    double idParametroLote = 0;
    QVariant idLocalProducao;
    QVariant tipoEmbalagem;
    QVariant idOrdemVenda;
    QVariant idTabelaPcp;
    QVariant idItemTabelaPcp;
    QVariant idLoteAnteriorRep;
    QString cracha;
    QVariant idCarcacaPesagem;
    QVariant idLoteEntrada;
    int banda = 0;
    double idLinhaProducao = 0;
    QVariant codigoEmpresa;
    // The company of idLinhaProducao as the caller read it with the box (none: the job looks
    // it up).
    std::optional<QVariant> empresaLinha;
    bool validaIdiomaProduto = false;
    QVariant idIdioma;
    double idLayoutImpressao = 0;
    double idLayoutImpressaoSecundaria = 0;
    bool imprimeCodigoFabricaCodBar = false;
    QString codigoFabricaCodBar;
    QString sqlFixaImpressao;
    QVariant codigoCliente;
    QVariant codigoProdutoSimilar;
    QVariant sequencialProdutoSimilar;
    QVariant idPallet;
    QVariant idGancheira;
    qint16 atualizaLoteAbate = 0;
    QString nomeTerminal;
    QList<TLoteAbate> listaLoteAbate; // consumed by the job
    double pesoPadraoReal = 0;
    bool utilizaProcessoProducao = false;
    double idProcesso = 0;
    QString agruparProcesso;
    QPointer<QWidget> pnlConfirmaPesagem;
    QPointer<QTimer> TimerConfirmaPesagem;
    double qtdeVara = 0;
    double idRecipienteIndustrial = 0;
    double taraTotalVara = 0;
    double pesoRecipiente = 0;
    TConjuntoDados *Q_EtiquetaInterna = nullptr;
    QString rastreabilidade;
    TConjuntoDados *Q_ParametrosAdicionais = nullptr;
    bool etiquetaInterna = false;
    bool atualizarQuantidadeEtiquetasInternasImpressas = false;
    QString dataBaseName;
    bool setaImpressaoClassificacaoFinalRastreabilidade = false;
    QString codigoBarrasEtiquetaInterna;
    QVariant idRecepcaoOrigem;
    QVariant idRastreioOrigem;

    // The box's gross weight as the scale weighed it and the box's record keeps it: the
    // measured net weight (the real one when the box is recorded with its standard weight)
    // plus the whole tare taken from the reading (the label's tare when that is not known), in
    // grams' precision. Layouts print it as the gross weight; pesoBruto keeps only the
    // packaging added to the net.
    double pesoBrutoBalanca() const
    {
        return std::round(((pesoPadraoReal > 0 ? pesoPadraoReal : pesoLiquido) + (taraTotal >= 0 ? taraTotal : tara)) *
                          1000) /
               1000;
    }

    // The caller gave a screen for the job's steps (progress, status, grids, weighing panel).
    bool temTela() const
    {
        return !BarraProgressao.isNull() || !BarraStatus.isNull() || Q_Rastreabilidade || Q_Resumo ||
               Q_BuscaPallet || Q_SaldoProducao || !pnlConfirmaPesagem.isNull();
    }
};

// The process-wide printer-port lock: a job that prints to a port holds it for its whole run,
// so port jobs of the process run strictly one after the other.
class TFixCriticalSection : public QMutex
{
};
TFixCriticalSection &SecaoCriticaPorta();

// Raised to end a job quietly after its message was shown.
class EAbort : public std::exception
{
public:
    const char *what() const noexcept override { return "Operation aborted"; }
};

struct EstadoGeracaoEtiqueta;
struct CampoLayoutExp;
class ListaSelecaoLayout;

// What the caller keeps of a job: its completion flag, valid for as long as the caller holds
// this reference, whatever happened to the generator thread.
class TRefGeraEtiqueta
{
public:
    TRefGeraEtiqueta() = default;
    bool valido() const { return static_cast<bool>(d); }
    bool FprocessoTerminado() const;
    // Waits up to `ms` for the flag (without spinning); true when it is set. A caller told to
    // stop ends the job at its next step, unless `comChamador` is false: the label of a box
    // already committed is printed (or fails on its own) whatever stops its caller. The module
    // going away ends it in every case.
    bool aguardarTermino(int ms, bool comChamador = true) const;
    // Waits up to `ms` until the generator thread has fully ended (lock released, connection closed).
    bool aguardarFim(int ms) const;
    // Asks the job to stop before its next label.
    void Terminate() const;
    // Why the job left a label undone ("" when every label was produced): the message the
    // operator was shown, the error that ended the job, or the stop that cut it short.
    QString erroFinal() const;
    // Labels of the job refused by the validation (no records, no print), and the reason of the
    // last one.
    int etiquetasRecusadas() const;
    QString motivoRecusa() const;
    // The job ended because its database link was lost (a server restart, its session ended)
    // before anything of it was handed to a printer: run again, it prints its labels once.
    bool semBancoAntesDaImpressao() const;

private:
    friend class TGeraEtiquetaTesteira;
    std::shared_ptr<EstadoGeracaoEtiqueta> d;
};

class TGeraEtiquetaTesteira : public QThread
{
    Q_OBJECT
public:
    // Creates the generator for a copy of `etiqueta` and starts it. The generator frees itself
    // when its run has ended; the returned reference keeps the completion flag. Its screen
    // steps and messages run in the interface thread, so that thread must keep processing
    // events while a job runs: wait for the flag from another thread (or with an event loop).
    static TRefGeraEtiqueta CriarEtq(const TEtiqueta &etiqueta, bool etqInterna);

    ~TGeraEtiquetaTesteira() override;

    // Before the module goes away: asks every running job to stop and waits (at most `ms`)
    // until their threads have ended, calling `enquantoEspera` between waits. False when a
    // job did not end in time.
    static bool EncerrarTodos(int ms, const std::function<void()> &enquantoEspera = {});
    // Jobs whose thread has not ended.
    static int TrabalhosAtivos();

    bool validouEtq = false;
    bool etiquetaImpressa = false;
    bool Impressaodll = false;
    QString mensagemSincronizada;
    int tamanhoFonteMsg = 0;
    bool disparaSomErro = false;
    int quantidadeEtiquetasInternas = 0;
    TEtiqueta etiqueta;
    QString dataBaseNameThread;

    // Steps, public so each can be exercised on its own; they run in the generator thread
    // during a job (statements on dataBaseNameThread of the calling thread).
    QString GerarNumeroCaixa();
    // Clears validouEtq and shows the reason when the box must not get records or a label.
    void ValidarEtiqueta();
    QString motivoRecusa; // message of the check that refused the current label
    void GerarLoteEntrada();
    void AtualizarLoteAbate();
    void AtualizarPrateleira();
    // Undoes the current label's box once: a later call for the same label does nothing (a
    // second undo would restore a reprocessed box again and take another of its account entries).
    void EstornarLoteEntrada(const QString &motivo);
    // Marks the reprint and records it; DesmarcarSegundaVia takes back exactly what this
    // marking wrote, so a reprint that did not print leaves no trace and an earlier one's mark.
    void MarcarSegundaVia();
    void DesmarcarSegundaVia();
    void AtualizarRegistroAbate(const TEtiqueta &etq);
    bool ImprimirEtiqueta(bool secundaria);
    bool EnviarArquivoPorta(const QString &arquivo, const QString &porta);
    int EnviarArquivoSpool(const QString &arquivo, const QString &impressora);
    // Export layouts: one field definition into the select list (a Unicode field switches the
    // run to Unicode mode).
    void MontarCampoLayout(const CampoLayoutExp &campo, const QSqlRecord &colunas, ListaSelecaoLayout &lista);

    // For steps run outside a job (tests, tools): a generator that is not started.
    explicit TGeraEtiquetaTesteira(const TEtiqueta &etq, bool etqInterna);

protected:
    void run() override;

private:
    void Execute();
    void PrepararExecucao();
    void ProduzirEtiqueta();
    bool ImprimirEtiquetaExportacao(const QSqlRecord &cabecalho);
    void MostrarMensagem();
    void Mensagem(const QString &texto, int tamanhoFonte);
    void NaThreadPrincipal(const std::function<void()> &passo);
    void IniciarStatusEtiquetas();
    void IniciarBarraProgresso();
    void AvancarBarraProgresso();
    void AtualizarStatusEtiquetas();
    void AtualizarRastreabilidade();
    void AtualizarResumo();
    void AtualizarPallet();
    void AtualizarSaldoProducao();
    void MostrarConfirmaPesagem();
    void OcultarConfirmaPesagem();

    bool pararSolicitado() const;
    void registrarFalha(const QString &texto);
    // Something of this job was handed to a printer (the thread's count moved since its start).
    bool enviouAImpressora() const;

    std::shared_ptr<EstadoGeracaoEtiqueta> m_estado;
    QString m_ultimaMensagem; // the last operator message of the job
    bool m_caixaEstornada = false;             // the current label's box was undone
    QList<QVariant> m_marcadasSegundaVia;      // lote_entrada rows this reprint flagged
    QString m_registroSegundaVia;              // row of KALDA_PCP.SEGUNDA_VIA it inserted
    QString m_falha;          // the first reason a label was left undone
    quint64 m_enviosAntes = 0; // the thread's printer hand-overs when the job started
};
