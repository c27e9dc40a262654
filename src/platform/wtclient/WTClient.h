#ifndef WTCLIENT_H
#define WTCLIENT_H
/*
 * PLC client library (libWTClient.so): the eleven tag operations the station uses, over
 * Modbus TCP.
 *
 * Mapping onto Modbus:
 *  - server name: "host:port[/unit][?resposta=ms]" ("[v6-address]:port" also works). The unit
 *    id is 0..255 (without it, 255); "resposta" is the response time limit in ms (10 to
 *    60000). ConnectOPC opens the TCP connection, -1 when it cannot be opened;
 *  - item name: a holding-register address in decimal ("100"); the data item k of base N,
 *    "N[k]", is register N + k; any other name is refused (AddOPCItem returns -1);
 *  - a register holds one value 0..65534 read as an integer; 0xFFFF reads as an empty value;
 *  - writes store an integer, or a text holding a decimal integer ("1"/"0"); an empty value
 *    stores 0xFFFF;
 *  - there is no browsing: a server offers no item names (NumberOfOPCItems is 0).
 *
 * On Linux there are no decorated names: every operation is exported under its plain name
 * with C linkage (no leading underscore, no "@n" suffix); resolve them with dlsym/QLibrary.
 * Handles and counts are 32-bit integers; pointers have the platform's width.
 *
 * Threads: every call may come from any thread. Calls on one connection are serialised
 * inside the library; a connection removed by DisconnectOPC while another thread is inside a
 * call stays alive until that call returns, and later calls with its handle fail.
 *
 * Grouped reads: a read that cannot be served from what an earlier request brought reads
 * the whole run of the group's items around the item in one request (at most 125 registers;
 * items up to 16 registers apart share a run, the registers between them are read and
 * dropped). The value of every other item of the run is kept and given, once, to the next
 * read of that item within a second; a write to an item drops its kept value. So a poll of
 * an identifier followed by the reads of the data items near it costs one request. A server
 * that refuses the registers between items (exception 0x02 or 0x03) gets runs of adjacent
 * items only, then single registers.
 *
 * A dead or restarted PLC: each request waits at most the response time limit (the server
 * name's "resposta", else $WTCLIENT_TIMEOUT_MS read when connecting, else 500 ms) and then
 * fails. After a failed request the TCP connection is dropped, so a reply that arrives late is
 * never taken for the answer to a later request; the next request reconnects.
 *
 * Why a read or a write failed: ReadOPCItem and WriteOPCItem return a WT_FALHA_* code, and a
 * failed read's quality tells the same (WT_QUALIDADE_*).
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WT_TAMANHO_TEXTO 101 /* 100 characters and the NUL */

/* Kinds of value (stands in for the OLE variant). */
#define WT_VAZIO 0
#define WT_INTEIRO 1
#define WT_TEXTO 2

/* OPC-style quality of a read. */
#define WT_QUALIDADE_BOA 0xC0
#define WT_QUALIDADE_RUIM 0x00
#define WT_QUALIDADE_CONFIGURACAO 0x04    /* the server refuses the unit (see WT_FALHA_UNIDADE) */
#define WT_QUALIDADE_FALHA_DISPOSITIVO 0x0C /* another Modbus exception (WT_FALHA_EXCECAO) */
#define WT_QUALIDADE_SEM_COMUNICACAO 0x18   /* no answer, connection lost (WT_FALHA_COMUNICACAO) */

/* Results of a failed read or write. */
#define WT_FALHA_COMUNICACAO (-1) /* no connection, no answer in time, connection lost; also
                                     an unknown handle or a value that cannot be written */
#define WT_FALHA_UNIDADE (-2)     /* gateway exception (0x0A, 0x0B), or no answer in time on a
                                     connection that opened and never had any answer: the
                                     server does not serve the unit asked for */
#define WT_FALHA_EXCECAO (-3)     /* any other Modbus exception: the server answered "no" */

typedef struct WTValor
{
    int32_t tipo;                  /* WT_VAZIO, WT_INTEIRO or WT_TEXTO */
    int32_t inteiro;               /* WT_INTEIRO */
    char texto[WT_TAMANHO_TEXTO];  /* WT_TEXTO: NUL-terminated 8-bit text */
} WTValor;

/* Connection handle, -1 when not connected. maquina is ignored (always the local machine);
   bufferizado is kept and has no effect. */
typedef int32_t (*WT_ConnectOPC)(const char *maquina, const char *servidor, int32_t bufferizado);
/* Group handle, -1 for an unknown connection. The rate and dead band are kept, unused. */
typedef int32_t (*WT_AddOPCGroup)(int32_t conexao, const char *nomeGrupo, int32_t *taxaAtualizacao,
                                  float *bandaMorta);
/* Number of item names the server offers (0 over Modbus); -1 for an unknown connection. */
typedef int32_t (*WT_NumberOfOPCItems)(int32_t conexao);
/* Copies the name at `indice` into `nome` (at most tamanho - 1 bytes and a NUL); an index the
   server does not offer gives the empty name. */
typedef void (*WT_GetOPCItemName)(int32_t conexao, int32_t indice, char *nome, int32_t tamanho);
/* Item handle, -1 when the name is not a register address or the group is unknown. */
typedef int32_t (*WT_AddOPCItem)(int32_t conexao, int32_t grupo, const char *nomeItem);
/* 0 on success; a WT_FALHA_* code on failure, with an empty value and a bad quality. The time
   stamp is the time of the read as a Windows file time (100 ns units since 1601-01-01 UTC). */
typedef int32_t (*WT_ReadOPCItem)(int32_t conexao, int32_t grupo, int32_t item, WTValor *valor,
                                  int64_t *horario, int32_t *qualidade);
/* File time to an OLE automation date (days since 1899-12-30, UTC). */
typedef void (*WT_ConvertFileTimeToVBDate)(const int64_t *horario, double *data);
/* 0 on success, a WT_FALHA_* code on failure. Writes are always synchronous; `assincrono` is
   ignored. */
typedef int32_t (*WT_WriteOPCItem)(int32_t conexao, int32_t grupo, int32_t item, const WTValor *valor,
                                   int32_t assincrono);
typedef void (*WT_RemoveOPCItem)(int32_t conexao, int32_t grupo, int32_t item);
typedef void (*WT_RemoveOPCGroup)(int32_t conexao, int32_t grupo);
typedef void (*WT_DisconnectOPC)(int32_t conexao);

#ifdef WTCLIENT_BIBLIOTECA
#define WT_EXPORTA __attribute__((visibility("default")))
WT_EXPORTA int32_t ConnectOPC(const char *maquina, const char *servidor, int32_t bufferizado);
WT_EXPORTA int32_t AddOPCGroup(int32_t conexao, const char *nomeGrupo, int32_t *taxaAtualizacao,
                               float *bandaMorta);
WT_EXPORTA int32_t NumberOfOPCItems(int32_t conexao);
WT_EXPORTA void GetOPCItemName(int32_t conexao, int32_t indice, char *nome, int32_t tamanho);
WT_EXPORTA int32_t AddOPCItem(int32_t conexao, int32_t grupo, const char *nomeItem);
WT_EXPORTA int32_t ReadOPCItem(int32_t conexao, int32_t grupo, int32_t item, WTValor *valor,
                               int64_t *horario, int32_t *qualidade);
WT_EXPORTA void ConvertFileTimeToVBDate(const int64_t *horario, double *data);
WT_EXPORTA int32_t WriteOPCItem(int32_t conexao, int32_t grupo, int32_t item, const WTValor *valor,
                                int32_t assincrono);
WT_EXPORTA void RemoveOPCItem(int32_t conexao, int32_t grupo, int32_t item);
WT_EXPORTA void RemoveOPCGroup(int32_t conexao, int32_t grupo);
WT_EXPORTA void DisconnectOPC(int32_t conexao);
#endif

#ifdef __cplusplus
}
#endif

#endif /* WTCLIENT_H */
