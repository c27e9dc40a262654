#pragma once
// The production cycle of one box: from the box reading to the records, the log row and the
// label. The worker builds one CicloProducao per run, in its own thread, after opening the
// thread's "Data_Base" connection; every statement runs there.
//
// For each reading the worker calls LimparVariaveisCaixa() and then ProcessarCaixa(). The
// cycle queues Sincronizar when it takes a reading, and Aguardando and ExecutaBotaoAtualizar
// when the box ends (accepted or logged as failed); the worker does not queue them again.
// An exception out of ProcessarCaixa is an unexpected failure that ends the run: the worker
// then calls GravarLinhaExcecao() for the box in hand.

#include "AmbienteCiclo.h"
#include "BancoDados.h"
#include "Caixa.h"
#include "DiarioCaixas.h"
#include "ProcessadorCaixa.h"
#include "U_GeraEtiquetaProducao.h"

#include <QDate>
#include <QElapsedTimer>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <memory>

struct ConsultasLoteSeparacao;

// One row of kalda_pcp.producao_automatica. Null values are written as NULL.
struct RegistroProducaoAutomatica
{
    QVariant idLinhaProducao;
    QVariant idPreEtiqueta;
    QVariant idLoteEntrada;
    QVariant dataProducao;
    QString stringPlc;
    QString mensagemErro;
    QVariant idTabelaPcp;

    // A row about no box (start-up, link and session failures, journal warnings): the line
    // and the text.
    static RegistroProducaoAutomatica SemCaixa(const QVariant &idLinhaProducao, const QString &mensagem);
    // The pre-label a row names, from the ten serial characters of a reading: their number
    // (a serial of zeros is 0); null when they are no number, empty included. Every row that
    // names a box takes its pre-label from here.
    static QVariant PreEtiqueta(const QString &serial);
};

// Writes one log row on the calling thread's "Data_Base" and returns its id. The worker uses
// it for its own rows (start-up and tag failures: the selected line and the error text).
double GravaProducaoAutomatica(const RegistroProducaoAutomatica &registro);

// The product's standard net weight; 0 when there is no such product or the lookup fails.
double SugerePesoPadrao(const QVariant &codigo_produto);

// Rounds to 3 decimals, halves away from zero (the tare handed to the label).
double ArredondaTara(double valor);

// The label of a recorded box, kept while the database it needs is away: the record handed to
// the label generator and what its layout is looked up by (again on the new session).
struct EtiquetaPendente
{
    struct ChaveLayout
    {
        bool reprocesso = false;
        QString codigoProduto;
        double idTabelaPcp = 0;
    };
    TEtiqueta etiqueta;
    ChaveLayout layout;
    double idLinhaSucesso = 0; // the box's success row
};

class CicloProducao : public ProcessadorCaixa
{
public:
    explicit CicloProducao(AmbienteCiclo &ambiente);
    ~CicloProducao() override;
    CicloProducao(const CicloProducao &) = delete;
    CicloProducao &operator=(const CicloProducao &) = delete;

    void LimparVariaveisCaixa() override;
    // Steps 3 to 18 for a reading; for an empty reading only the error row of `erroLeitura`
    // (a tag failure), if any.
    void ProcessarCaixa(const QString &retorno, const QString &erroLeitura) override;
    // A reader's barcode goes to the journal before any statement checks it.
    void RegistrarLeitura(const QString &leitura) override;
    // The log row of the box in hand after an unexpected failure. When no check had failed
    // (vERRO empty), the failure that left ProcessarCaixa is logged as a general error, so
    // the operator can see why the station stopped.
    void GravarLinhaExcecao() override;
    void GravarLinhaExcecao(const QString &detalhe);
    // ID_LAYOUT_PRE_ETQ_ERRO of the pre-label's line; of the station's line when no pre-label
    // line passed the check yet (or this box's did not).
    QVariant LayoutEtiquetaErro() const override;
    bool CaixaARepetir(CaixaRepetida &caixa) const override;
    void RepetirCaixa(const CaixaRepetida &caixa) override;
    void RetomarLeitura(const CaixaRepetida &caixa) override;

    // The row of the pre-label's line (empty when the line check failed); the worker's
    // error-label printing takes the line's error layout from it.
    const QSqlRecord &LinhaProducao() const { return m_linhaProducao; }
    // The label record of the box just recorded (runs the layout lookup on the cycle's thread).
    TEtiqueta EtiquetaCaixa(int copias, const QString &numero_caixa);

    // The chosen order and the product/item rows of the last box that reached them.
    const QSqlRecord &OrdemProducao() const { return m_ordemProducao; }
    const QSqlRecord &DetalhesProduto() const { return m_detalhesProduto; }

    // The box in hand (LimparVariaveisCaixa starts it afresh).
    const Caixa &CaixaAtual() const { return m_caixa; }

    // --- Kept from box to box ---
    int vLinhaProducao = 0;
    int vImprimiEtiquetaErro = 0;
    QString Origem;
    QVariant utiliza_rendimento;
    double idioma = 0;
    double idioma_padrao = 0;
    QVariant parametro_lote;
    QVariant operacao_lote;
    QVariant numero_lote;
    // The chosen order's flag: an order found without one leaves the previous order's.
    double generica = 0;
    // Pieces of the last reading that gave some (the tare lookup's quantity).
    QVariant p_qtd_pc;
    QVariant empresaLinhaPreEtiqueta; // company of the pre-label's line
    QString v_especieReprocessamento = QStringLiteral("REP");
    QString v_especieReclassificacao = QStringLiteral("RCL");
    bool validaPesoMinimoMaximo = false;

protected:
    // Step 16: hands the box to the label generator and waits for it; a label job that could
    // not run sets ERROR_9992 and writes its row. Virtual so a measurement of the cycle's own
    // cost can leave the label generator out.
    virtual void EmiteEtiquetaCaixa(int copias, const QString &numero_caixa);

private:
    void Processar(const QString &retorno, const QString &erroLeitura);
    // Steps 4 to 15 inside the box's transaction.
    void VerificarEGravar();
    // Every box of the station's journal without a finished outcome becomes its log row.
    void RecuperarDiario();
    void AvisosDiario();
    // The row of the journal entry `chave` written outside its box's transaction; 0 when the
    // entry has it already.
    double GravarLinhaEntrada(const QString &chave, const RegistroProducaoAutomatica &r);
    QString GerarNumeroCaixa();
    // steps of ProcessarCaixa
    void LerCodigoProduto();
    void LerNumeroCaixa();
    void AnteciparConsultasIniciais();
    void ValidaPreEtiqueta();
    void LerPeso();
    void LerPecas();
    void DefineOrigem();
    void DefineAlmoxarifado();
    void DefineIndicadores();
    // order and product
    void BuscaDetalhesProduto(const QString &codigo_produto);
    void BuscaOrdemProducao(const QString &codigo_produto);
    bool BuscaOrdemProducaoPrioridade(const QString &codigo_produto);
    void DefineDatasProducao();
    void DefineValidade();
    void DefineControlePeca();
    QDate DiaProducao() const;
    // tare, weight and pieces
    void CalculaTara();
    void ValidaPesoPecas();
    // lot separation and sampling of destinations that require it
    void SeparaLoteAmostra();
    // records
    void RegistraProducao();
    void VerificaQuantidadeProduzida();
    // The label record without its layout, and what the layout is looked up by.
    TEtiqueta MontaEtiquetaCaixa(int copias, const QString &numero_caixa);
    EtiquetaPendente::ChaveLayout ChaveLayoutCaixa() const;
    double BuscaLayoutEtiqueta(const EtiquetaPendente::ChaveLayout &chave);
    // Looks the label's layout up, runs its job and waits for it; its failure ("" when it
    // printed). A job that lost the database before anything reached the printer keeps the
    // label for the next session (CaixaARepetir) and raises ErroConexao.
    QString ImprimirEtiqueta(const std::shared_ptr<const EtiquetaPendente> &pendente);
    // The error row's text of a label that did not print.
    static QString TextoEtiquetaNaoImpressa(const QString &falha);
    // The label of a box recorded before its session broke, on the new session.
    void ReemitirEtiqueta(const CaixaRepetida &caixa);

    // The row of the box in hand with `mensagem`; it names no pre-label that does not exist.
    RegistroProducaoAutomatica RegistroCaixa(const QString &mensagem) const;
    RegistroProducaoAutomatica RegistroErro() const { return RegistroCaixa(m_caixa.vERRO); }
    // The outcome of one journal entry the cycle does not run: from the server's rows.
    void RecuperarEntrada(const DiarioCaixas::Entrada &e);
    // A box whose COMMIT went out as its session broke: true when its outcome is settled
    // (committed, or the server cannot tell yet), false when it is to run again.
    bool ResolverCommitIncerto(const CaixaRepetida &caixa);
    static QString IdentidadeSessao();
    static bool SessaoEncerrada(const QString &sessao);
    void Reportar(const QString &codigo);

    AmbienteCiclo &m_ambiente;
    Caixa m_caixa;
    // The limits and the tare of the order item of the last box that reached its product.
    LimitesItem m_limites;
    Tara m_tara;
    double m_idLinhaSucesso = 0; // success row of the box being recorded
    std::unique_ptr<class DiarioCaixas> m_diario;
    qint64 m_entradaDiario = 0;  // the box in hand in the journal (0: none)
    // The box in hand: its reading's error, whether the line heard it was taken and whether its
    // commit went out (after that only the server knows what stayed).
    QString m_erroLeitura;
    bool m_ocupadoEnviado = false;
    bool m_commitEnviado = false;
    bool m_commitConfirmado = false;
    QString m_sessao; // this session's server process and start (IdentidadeSessao)
    bool m_leituraParcial = false; // the entry holds a reader's barcode alone (RegistrarLeitura)
    const CaixaRepetida *m_repetida = nullptr; // while RepetirCaixa runs
    bool m_retomadaPesada = false; // the reading RetomarLeitura gave back was weighed then
    // The box in hand is recorded and its label waits for the database (CaixaARepetir).
    std::shared_ptr<const EtiquetaPendente> m_etiquetaPendente;
    QElapsedTimer m_ociosa; // since the session last ran a statement of the cycle

    QSqlRecord m_parametros;       // Q_Parametros as last reopened
    QSqlRecord m_linhaProducao;    // Q_LinhaProducao for the pre-label's line
    QSqlRecord m_ordemProducao;    // first row of Q_OrdemProducao (kept for the warehouse)
    QSqlRecord m_detalhesProduto;  // Q_DetalhesProduto row of the box

    // The worker's own prepared statements, kept for the whole run.
    std::unique_ptr<Consulta> m_qParametros;
    std::unique_ptr<Consulta> m_qPreEtiquetaProduzida;
    std::unique_ptr<Consulta> m_qBuscaPreEtiqueta;
    std::unique_ptr<Consulta> m_qLinhaProducao;
    std::unique_ptr<Consulta> m_qOrdemProducaoDefault;
    std::unique_ptr<Consulta> m_qPrioridadeOP;
    std::unique_ptr<Consulta> m_qOrdemProducao;
    std::unique_ptr<Consulta> m_qDetalhesProduto;
    std::unique_ptr<Consulta> m_qControlePeca;
    std::unique_ptr<Consulta> m_qTara;
    std::unique_ptr<Consulta> m_qValidarEtiqueta;
    std::unique_ptr<Consulta> m_qLimpaClausulaIn;
    std::unique_ptr<Consulta> m_qInsereClausulaIn;
    std::unique_ptr<Consulta> m_qEspecieMovimento;
    std::unique_ptr<Consulta> m_qNumeroCaixa;
    std::unique_ptr<Consulta> m_qInsereLoteEntrada;
    std::unique_ptr<Consulta> m_qQuantidadeProduzida;
    std::unique_ptr<Consulta> m_qConcluiItem;
    std::unique_ptr<Consulta> m_qDiarioChaveCaixa;
    std::unique_ptr<Consulta> m_qDiarioLinhaGravada;
    std::unique_ptr<Consulta> m_qDiarioLinhaEntrada;
    std::unique_ptr<Consulta> m_qDiarioEtiquetaPendente;
    std::unique_ptr<Consulta> m_qInsereProducaoAutomatica;
    std::unique_ptr<Consulta> m_qLayoutOrdem;
    std::unique_ptr<Consulta> m_qLayout;
    // Statements of the lot separation, prepared the first time a box needs them.
    std::shared_ptr<ConsultasLoteSeparacao> m_qLoteSeparacao;
};
