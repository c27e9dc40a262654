#pragma once
// What the production benchmarks share: a private PostgreSQL server with the ERP stand-in
// and the demo plant, one database per size of history (1 000 and 1 000 000 earlier rows in
// lote_entrada and producao_automatica), today's pre-labels of the runs, and the statement
// counters of pg_stat_statements.
//
// The server keeps PostgreSQL's default durability settings, so commits reach the disk as on
// a plant's server. Extra server options may be given in BENCH_PG_OPCOES (e.g.
// "-c synchronous_commit=off" to see the cost without the disk).

#include "Dialogos.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>
#include <QTemporaryDir>
#include <vector>

namespace bench {

// Serials of the pre-labels the runs read: even offsets are line 10's, odd ones line 20's.
constexpr qint64 SERIAL_INICIAL = 5000001;
// Pre-labels made for the runs (per line, half of them).
constexpr int PRE_ETIQUETAS = 4000;
// Lines of the runs of several stations (linhaEstacao), each run by its own workstation
// (ESTACAO01, ESTACAO02, ...): copies of line 10.
constexpr int LINHAS_ESTACOES = 20;
// Pre-labels of the runs of several stations: SERIAL_POR_LINHA serials per line from here.
constexpr qint64 SERIAL_LINHAS_EXTRAS = 6000001;
constexpr qint64 SERIAL_POR_LINHA = 100000;
// Heads deboned for line 10's export order in the database of a big order, and its boxes
// made before the run.
constexpr qint64 CABECAS_ORDEM_GRANDE = 400000;
constexpr qint64 CAIXAS_ORDEM_GRANDE = 100000;
// Identifiers drawn by the runs start above every filled row.
constexpr qint64 INICIO_SEQUENCIAS = 50000000;
inline const qint64 TAMANHOS[2] = {1000, 1000000};

class Servidor
{
public:
    Servidor();
    ~Servidor();
    // Starts the server, loads the demo plant into "bench" and makes one copy of it per size,
    // filled with its history (not when `comHistorico` is false: only "bench"). Prints what
    // failed and returns false.
    bool preparar(bool comHistorico = true);
    // Starts the server and loads the demo plant into "bench" only (no sized copies).
    bool prepararSoPlanta();
    // After preparar: a copy with 1 000 earlier rows whose export order has
    // CABECAS_ORDEM_GRANDE heads and CAIXAS_ORDEM_GRANDE boxes already (nomeBaseOrdemGrande()).
    void prepararOrdemGrande();
    // The server's CPU time so far (its processes and those it reaped), in seconds.
    double cpuServidor() const;
    QString pasta() const { return m_pasta.path(); }
    // In a process the benchmark started: use the server the parent started in `pasta`.
    static void usar(const QString &pasta);

private:
    bool iniciar();
    QTemporaryDir m_pasta;
    QString m_bin;
    bool m_iniciado = false;
};

// The started server (set by Servidor::preparar).
Servidor &servidor();
// Socket folder of the server in use (this process's or the parent's).
QString pastaServidor();

QString nomeBase(int indiceTamanho);
QString nomeBaseOrdemGrande();
// Line and workstation of the station `indice` (from 0) of a run of several: lines 10 to 19,
// then 110 on (the demo plant has line 20).
int linhaEstacao(int indice);
QString nomeEstacao(int indice);

// A connection of the calling thread for set-up and measurements (never the station's).
class Administracao
{
public:
    explicit Administracao(const QString &banco);
    ~Administracao();
    Administracao(const Administracao &) = delete;
    Administracao &operator=(const Administracao &) = delete;
    QSqlDatabase db;

private:
    QString m_nome;
};

// Makes `banco` the database of every connection the module opens from now on.
void usarBase(const QString &banco);

// Removes the rows of earlier runs so every run starts from the same day.
void limparExecucao(QSqlDatabase &db);

// Exits the process with the server's message when a statement fails.
void sql(QSqlDatabase &db, const QString &comando);
double valor(QSqlDatabase &db, const QString &comando);
QSqlRecord registro(QSqlDatabase &db, const QString &comando);

// Statements the server ran for `banco` since the last reset (top-level statements,
// the counters' own excluded) and its committed transactions so far.
struct Contadores
{
    double comandos = 0;
    double transacoes = 0;
    // Time the server spent running those statements (ms), the bench's own pauses left out.
    double execucao = 0;
};
void zerarComandos(QSqlDatabase &admin);
Contadores contadores(QSqlDatabase &admin, const QString &banco);
// Lists the statements of the run with their mean time (BENCH_DETALHE=1).
void listarComandos(QSqlDatabase &admin, const QString &banco);

double percentil(std::vector<double> v, double p);

// Answers every operator dialog at once, counts it and prints its text (a benchmark run
// should show none).
class DialogosRespondidos : public DialogosOperador
{
public:
    QAtomicInteger<int> exibidos = 0;
    int exibir(const PedidoDialogo &pedido) override;
};

} // namespace bench
