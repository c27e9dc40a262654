#pragma once
// The worker's link to the conveyor PLC on "Velor" lines, through the PLC client library
// (libWTClient.so, loaded at run time from the program's folder): tag parameters, set-up,
// the ready/busy writes, the box reading and the disconnection.
//
// Threads: the set-up, the stop's write and the disconnection run on the interface thread,
// the reading and the handshake writes on the worker. One lock keeps a disconnection (or a
// write) from running while a reading is in progress, so nothing the reading uses is released
// under it; a disconnection waits at most for the reading in progress (bounded by the
// library's time limit).

#include "ProcessadorCaixa.h"
#include "WTClient.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

// Statement of the workstation's PLC tag names. Parameters: codigo_empresa, estacao.
extern const QString Q_ParametrosPLC;

// The library's operations, resolved from the file or given by a test.
struct FuncoesWTClient
{
    WT_ConnectOPC ConnectOPC = nullptr;
    WT_AddOPCGroup AddOPCGroup = nullptr;
    WT_NumberOfOPCItems NumberOfOPCItems = nullptr;
    WT_GetOPCItemName GetOPCItemName = nullptr;
    WT_AddOPCItem AddOPCItem = nullptr;
    WT_ReadOPCItem ReadOPCItem = nullptr;
    WT_ConvertFileTimeToVBDate ConvertFileTimeToVBDate = nullptr;
    WT_WriteOPCItem WriteOPCItem = nullptr;
    WT_RemoveOPCItem RemoveOPCItem = nullptr;
    WT_RemoveOPCGroup RemoveOPCGroup = nullptr;
    WT_DisconnectOPC DisconnectOPC = nullptr;
};

class LigacaoPLC
{
public:
    static constexpr int SLOT_ESCRITA = 98;
    static constexpr int SLOT_IDENTIFICADOR = 99;
    static constexpr int QTDE_DADOS = 32;          // data items, slots 0 to 31
    static constexpr int TAMANHO_NOME = 100;       // characters of a name that reach the library
    static constexpr int MAXIMO_NOMES_SERVIDOR = 100;
    // ms between polls without a box (setting PLC/IntervaloLeitura). A box that arrives while
    // the worker waits is found after half of it on average; each poll costs the station a
    // little CPU, so shorter is not free.
    static constexpr int INTERVALO_LEITURA_PADRAO = 4;
    // ms the library waits for each answer of the PLC (setting PLC/TempoResposta).
    static constexpr int TEMPO_RESPOSTA_PADRAO = 500;

    // What one poll found.
    enum class Resultado {
        SemCaixa,     // identifier not "1", or the link is stopped
        Caixa,        // a box reading (vERRO may still carry ERROR_9997 for a bad value)
        FalhaLigacao, // the PLC did not answer: nothing can be said about the box
    };

    // The library is looked for as "libWTClient.so" in `pastaBiblioteca` (empty: the folder of
    // the running program).
    explicit LigacaoPLC(const QString &pastaBiblioteca = QString());
    // A test gives the operations directly; nothing is loaded.
    explicit LigacaoPLC(const FuncoesWTClient &funcoes);
    // Releases a connection still open (a set-up that failed half-way, a worker that ended
    // by itself), without writing to the PLC.
    ~LigacaoPLC();
    LigacaoPLC(const LigacaoPLC &) = delete;
    LigacaoPLC &operator=(const LigacaoPLC &) = delete;

    // The whole set-up, stopping at the first failure: library, tag names (Q_ParametrosPLC on
    // the calling thread's "Data_Base"), connection, write and identifier items, the 32 data
    // items. Returns "" or the catalogue text of the failure (ERROR_9993 to ERROR_9996);
    // ERROR_9995 also shows the operator's warning box. Writing the log row is the caller's.
    QString Configurar(double codigoEmpresa, const QString &estacao);

    // The steps of the set-up, for callers that need them one by one.
    QString CarregarBiblioteca();                                        // "" or ERROR_9994
    QString LerParametrosPLC(double codigoEmpresa, const QString &estacao); // "" or ERROR_9994
    QString ConectarPLC(const QString &servidor);                        // "" or ERROR_9995
    QString AdicionarTagPLC(const QString &nome, int slot);              // "" or ERROR_9996

    // Writes `valor` to the item of `slot` (the name is not used). Nothing when not connected.
    // True when the library accepted it; the station does not act on a refusal.
    bool EscreverTagPLC(const QString &nome, int slot, const QString &valor);

    // One poll (worker thread): the box reading when the identifier reads exactly "1", else
    // "" at once. A failure sets vERRO to the ERROR_9996 (identifier) or ERROR_9997 (data)
    // text; the characters gathered before a data failure are returned. Not connected: "".
    QString ObterLeituraCaixa(QString &vERRO);
    // The same poll, telling a PLC that did not answer (identifier or a data item) apart from
    // one that answered. `leitura` gets the characters gathered.
    Resultado LerCaixa(QString &leitura, QString &vERRO);
    // The values of the 32 data items of the last poll that found a box, as read (even past
    // an item that is no character): tells one box from the next.
    QString DadosUltimaCaixa() const;
    // Why the last read or write that failed did (WT_FALHA_*; 0 before any failure).
    int32_t UltimaFalha() const;
    // The server name handed to the library: the tag server with the response time limit.
    QString NomeServidorBiblioteca(const QString &servidor) const;
    int TempoResposta() const { return m_tempoResposta; }
    // The pause between polls that found no box (the injectable clock's sleep).
    void AguardarProximaLeitura();
    int IntervaloLeitura() const;
    void setIntervaloLeitura(int ms);

    // The stop: removes every item added, the group and the connection. Nothing when not
    // connected (a second stop).
    void DesconectarThread();

    // State, for the worker and its tests.
    QString TagServer() const;
    QString TagIdent() const;
    QString TagRead() const;
    QString TagWrite() const;
    int QtdeTagLeitura() const;
    bool Conectado() const;
    int32_t Conexao() const;
    int ItensAdicionados() const;
    QStringList ItensServidor() const;
    // Why the library could not be used (names the file); kept for the logs, never shown.
    QString DetalheFalha() const;

private:
    Resultado lerCaixa(QString &leitura, QString &vERRO);
    int32_t lerItem(int slot, WTValor &valor);
    static QString textoValor(const WTValor &valor);
    static QByteArray nomeBiblioteca(const QString &nome);
    void liberar();

    mutable QMutex m_mutex;
    QString m_pasta;
    FuncoesWTClient m_wt;
    bool m_carregada = false;
    QString m_detalhe;

    QString m_tagServer, m_tagIdent, m_tagRead, m_tagWrite;
    int m_qtdeTagLeitura = 0;
    int m_intervaloLeitura = INTERVALO_LEITURA_PADRAO;
    int m_tempoResposta = TEMPO_RESPOSTA_PADRAO;
    QString m_dadosUltimaCaixa;
    int32_t m_ultimaFalha = 0;

    int32_t m_conexao = -1;
    int32_t m_grupo = 0;
    std::array<int32_t, QTDE_DADOS> m_itensDados{};
    int32_t m_itemEscrita = -1;
    int32_t m_itemIdentificador = -1;
    qint16 m_itensAdicionados = 0;
    QStringList m_itensServidor;
    // Received with every read and not used by the station.
    WTValor m_valor{};
    int64_t m_horario = 0;
    double m_dataHora = 0;
    int32_t m_qualidade = 0;
};

// The PLC link as the worker's source of readings. Beyond the poll it keeps the handshake
// sound on a line that fails:
//  - the station's "1" (ready) and "0" (busy) are kept, in order, until the PLC confirmed
//    them, and no poll goes out while one is pending: a box is never taken again because
//    its "0" was lost, nor the line left waiting for a "1" that never arrived;
//  - a request that fails is tried again at once (the library reconnects); a PLC that answers
//    again within TempoAteQueda() ms was a hiccup: counted (falhasMomentaneas), nothing
//    logged. One that stays silent longer is reported once (ligacaoPerdida, with the reason
//    when the server refuses the unit) and asked again after a pause that doubles up to
//    PausaMaxima(); the first answer reports ligacaoRetomada, and the polls go on at their
//    usual pace;
//  - a box whose reading fails (a data item that is no character) is handed over once: the
//    same data on offer again gives no box until the PLC presents another one;
//  - a "0" (busy) sent again after a refusal is held at least TempoMinimoOcupado() ms before
//    the "1" (ready) that follows it, so a PLC that samples its item slowly sees it;
//  - a line that has given no box for TempoAteOcioso() ms is polled every IntervaloOcioso()
//    ms instead: a stopped line costs the station little CPU, and only the first box after
//    the pause waits for the longer interval. A box, or the PLC answering again, brings the
//    usual pace back.
// Everything but Pronto() and Desconectar() runs on the worker thread.
class FontePLC : public FonteLeitura
{
public:
    static constexpr int PAUSA_INICIAL = 100;        // ms before the first new attempt
    static constexpr int PAUSA_MAXIMA_PADRAO = 2000; // setting PLC/PausaMaximaReconexao
    static constexpr int INTERVALO_OCIOSO_PADRAO = 40;  // setting PLC/IntervaloOcioso
    static constexpr int TEMPO_ATE_OCIOSO_PADRAO = 2000; // setting PLC/TempoAteOcioso
    static constexpr int TEMPO_ATE_QUEDA_PADRAO = 2000;  // setting PLC/TempoAteQueda
    static constexpr int TEMPO_MINIMO_OCUPADO_PADRAO = 50; // setting PLC/TempoMinimoOcupado

    struct Eventos
    {
        // Once per outage, TempoAteQueda() ms after it began. `motivo` is "" or, for a server
        // that refuses the unit, the operator's text saying so.
        std::function<void(const QString &motivo)> ligacaoPerdida;
        std::function<void()> ligacaoRetomada; // the PLC answered again after an outage
        // A failure that recovered before it was an outage; the count since the start.
        std::function<void(int total)> falhasMomentaneas;
        std::function<bool()> parar;           // the worker was told to stop
    };

    FontePLC(std::unique_ptr<LigacaoPLC> ligacao, Eventos eventos);

    // The pending writes first; then one poll. "" while the PLC does not answer.
    QString ObterLeituraCaixa(QString &vERRO) override;
    // The usual pause between polls (the idle one on a line without boxes for a while), or the
    // reconnection pause while the link is down. Ends early on a stop.
    void AguardarProximaLeitura() override;
    // The stop's "0" (interface thread): one attempt, the worker is not waited for.
    void Pronto(bool pronto) override;
    void Desconectar() override;
    // The run's end: the link goes with it (a worker replaced by the periodic restart kept it
    // for the box in hand).
    void Fechar() override { Desconectar(); }

    // Worker thread: the station is ready ("1") or busy ("0"). Sent at once; when the PLC
    // does not confirm it, it stays pending and goes out before the next poll.
    void Escrever(bool pronto);
    // Sends what is pending, in order. True when nothing is left.
    bool ConfirmarEscritas();
    int EscritasPendentes() const { return int(m_pendentes.size()); }

    bool LigacaoPerdida() const { return m_perdida; }
    bool Falhando() const { return m_falhando; }
    int FalhasMomentaneas() const { return m_falhasMomentaneas; }
    int TempoAteQueda() const { return m_tempoAteQueda; }
    void setTempoAteQueda(int ms) { m_tempoAteQueda = qMax(0, ms); }
    int TempoMinimoOcupado() const { return m_tempoMinimoOcupado; }
    void setTempoMinimoOcupado(int ms) { m_tempoMinimoOcupado = qMax(0, ms); }
    // The operator's text for a failure code of the library ("" when it needs none).
    static QString MotivoFalha(int32_t falha, const QString &servidor);
    int PausaAtual() const { return m_pausa; }
    int PausaMaxima() const { return m_pausaMaxima; }
    void setPausaMaxima(int ms);
    int IntervaloOcioso() const { return m_intervaloOcioso; }
    int TempoAteOcioso() const { return m_tempoAteOcioso; }
    // `intervalo` no longer than the usual one keeps the usual pace.
    void setOcioso(int intervalo, int tempoAte);
    LigacaoPLC *ligacao() const { return m_ligacao.get(); }

private:
    bool parar() const;
    void falhou();
    void respondeu();
    void retomou();
    void dormir(int ms);

    std::unique_ptr<LigacaoPLC> m_ligacao;
    Eventos m_eventos;
    QList<bool> m_pendentes;        // true = "1"
    bool m_ocupadoRecusado = false; // the pending "0" went out once and was not confirmed
    bool m_ultimoPronto = false;    // last state the worker asked for
    QString m_ultimaLeitura;        // the box last taken, for a "0" sent again
    bool m_perdida = false;   // the outage was reported
    bool m_falhando = false;  // the last request failed
    qint64 m_inicioFalha = 0; // monotonic ms of the first failure of the current outage
    int m_falhasMomentaneas = 0;
    qint64 m_ocupadoReenviado = -1; // monotonic ms of a "0" sent again, until the "1" follows
    bool m_caixaFalhaEntregue = false; // a failed reading was handed over...
    QString m_dadosCaixaFalha;         // ...with these data, still on offer
    int m_pausa = PAUSA_INICIAL;
    int m_pausaMaxima = PAUSA_MAXIMA_PADRAO;
    int m_intervaloOcioso = INTERVALO_OCIOSO_PADRAO;
    int m_tempoAteOcioso = TEMPO_ATE_OCIOSO_PADRAO;
    int m_tempoAteQueda = TEMPO_ATE_QUEDA_PADRAO;
    int m_tempoMinimoOcupado = TEMPO_MINIMO_OCUPADO_PADRAO;
    qint64 m_ultimaCaixa = -1; // monotonic ms of the last box or of the first poll
};
