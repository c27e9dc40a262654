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

#include "WTClient.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <array>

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
