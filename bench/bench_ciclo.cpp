// Per-box cost of the production cycle against a real PostgreSQL with the ERP stand-in and the
// demo plant, with 1 000 and with 1 000 000 earlier rows in lote_entrada and
// producao_automatica. Two measurements: "ciclo" is the cycle's own work (reading, checks,
// order and product, tare and weights, records and log rows) with the label step left out;
// "com_etiqueta" adds the label, which the label generator renders and sends to a raw TCP
// printer. For each run: median and p99 of the time of one box through ProcessarCaixa, SQL
// statements per box (pg_stat_statements: top-level statements the server planned and ran,
// the label generator's included) and server round trips per box (committed transactions).
//
// As in the station, the cycle runs in a thread of its own with its own connection while the
// main thread serves the label generator. The generator's 800 ms confirmation pause (a pause
// of the line, not work) is skipped through the injectable clock; dialogs are answered at once.
//
// The server and its databases are the benchmarks' shared ones (BaseBench.h);
// BENCH_DETALHE=1 lists the statements of each run.
//
// BM_Diario: the station's journal on the disk of the current folder. "registrar" is the
// reading's entry, on the disk before it returns (the PLC hears of the box next); "gravada" is
// one of the box's later state changes, which is not flushed: their difference is what the
// durable write costs per box.

#include "AmbienteCiclo.h"
#include "BancoDados.h"
#include "BaseBench.h"
#include "CicloProducao.h"
#include "DiarioCaixas.h"
#include "Dialogos.h"
#include "Relogio.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace bench;

namespace {

constexpr int CAIXAS_POR_EXECUCAO = 1000;

// A raw TCP label printer that takes every job and keeps only their count.
class Impressora : public QObject
{
public:
    QTcpServer servidor;
    QAtomicInteger<int> trabalhos = 0;

    bool ouvir()
    {
        if (!servidor.listen(QHostAddress::LocalHost, 0))
            return false;
        connect(&servidor, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = servidor.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
                connect(s, &QTcpSocket::disconnected, s, [this, s] {
                    ++trabalhos;
                    s->deleteLater();
                });
            }
        });
        return true;
    }
};

class RelogioSemPausa : public Relogio
{
public:
    void dormir(int) override {}
};

// The cycle with its label step left out.
class CicloSemEtiqueta : public CicloProducao
{
public:
    using CicloProducao::CicloProducao;

protected:
    void EmiteEtiquetaCaixa(int, const QString &) override {}
};

class AmbienteBench : public AmbienteCiclo
{
public:
    ContextoEstacao ctx;
    QString fornecedor;
    const ContextoEstacao &contexto() const override { return ctx; }
    QString esteira() const override { return fornecedor; }
    void Sincronizar() override {}
    void Aguardando() override {}
    void ExecutaBotaoAtualizar() override {}
    bool ImpressaoErro(int, double, const QString &) override { return true; }
    bool terminado() const override { return false; }
};

Impressora *impressora = nullptr;
DialogosRespondidos *dialogos = nullptr;

// linha 10: PLC line, export box with traced pieces (remaining-pieces balance per box);
// linha 20: scale/reader line, box with plastic packaging and the item-completion check.
void BM_Caixa(benchmark::State &state, int linha, int indiceBase, bool comEtiqueta)
{
    const QString banco = nomeBase(indiceBase);
    usarBase(banco);
    Administracao admin(banco);
    limparExecucao(admin.db);

    AmbienteBench ambiente;
    ambiente.ctx.linha = registro(admin.db, QStringLiteral("SELECT * FROM kalda_pcp.linha_producao WHERE id_linha_producao = %1").arg(linha));
    ambiente.ctx.parametros = registro(admin.db, QStringLiteral("SELECT * FROM kalda_pcp.parametros WHERE codigo_empresa = 1"));
    ambiente.ctx.parametrosProducao = registro(
        admin.db, QStringLiteral("SELECT '127.0.0.1:%1'::varchar porta_impressora_1").arg(impressora->servidor.serverPort()));
    ambiente.ctx.estacao = QStringLiteral("ESTACAO01");
    ambiente.fornecedor = ambiente.ctx.linha.value(QStringLiteral("fornecedor_esteira_automat")).toString();
    const QString produto = linha == 10 ? QStringLiteral("000001006") : QStringLiteral("000002001");
    const QString pesagem = linha == 10 ? QStringLiteral("04%12000g") : QStringLiteral("10%10050g");

    ConexaoThread conexao; // the cycle's own, like the worker's
    std::unique_ptr<CicloProducao> proprioCiclo = comEtiqueta ? std::make_unique<CicloProducao>(ambiente)
                                                              : std::make_unique<CicloSemEtiqueta>(ambiente);
    CicloProducao &ciclo = *proprioCiclo;

    zerarComandos(admin.db);
    const Contadores antes = contadores(admin.db, banco);
    const int trabalhosAntes = impressora->trabalhos.loadAcquire();
    const int dialogosAntes = dialogos->exibidos.loadAcquire();

    std::vector<double> tempos;
    qint64 serial = SERIAL_INICIAL + (linha == 10 ? 0 : 1);
    qint64 rejeitadas = 0;
    for (auto _ : state) {
        const QString leitura = produto + QString::number(serial).rightJustified(10, QLatin1Char('0')) +
                                QStringLiteral("11%") + pesagem;
        serial += 2;
        const auto inicio = std::chrono::steady_clock::now();
        ciclo.LimparVariaveisCaixa();
        ciclo.ProcessarCaixa(leitura, QString());
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - inicio;
        state.SetIterationTime(d.count());
        tempos.push_back(d.count() * 1000.0);
        rejeitadas += !ciclo.CaixaAtual().vERRO.isEmpty();
    }

    // Transaction counts reach the shared views when a backend goes idle or ends: the label
    // jobs' kept connections end here, the cycle's is told to report.
    FecharConexoesOciosas();
    Consulta(QStringLiteral("Q_Descarga"), QStringLiteral("SELECT pg_stat_force_next_flush()"), conexao.conexao()).exec();
    sql(admin.db, QStringLiteral("SELECT pg_sleep(1.2)"));
    const Contadores depois = contadores(admin.db, banco);
    const double comandos = depois.comandos;
    const double transacoes = depois.transacoes - antes.transacoes;
    listarComandos(admin.db, banco);

    const double n = double(tempos.size());
    state.counters["mediana_ms"] = percentil(tempos, 0.5);
    state.counters["p99_ms"] = percentil(tempos, 0.99);
    state.counters["comandos_por_caixa"] = comandos / n;
    state.counters["idas_ao_servidor_por_caixa"] = transacoes / n;
    state.counters["rejeitadas"] = double(rejeitadas);
    state.counters["etiquetas"] = double(impressora->trabalhos.loadAcquire() - trabalhosAntes);
    state.counters["avisos"] = double(dialogos->exibidos.loadAcquire() - dialogosAntes);
    state.counters["linhas_existentes"] = double(TAMANHOS[indiceBase]);
}

void BM_Diario(benchmark::State &state, bool duravel)
{
    // Not in /tmp, which may be a memory file system where a flush costs nothing.
    QTemporaryDir pasta(QDir::current().filePath(QStringLiteral("diario-bench-XXXXXX")));
    DiarioCaixas diario(pasta.filePath(QStringLiteral("diario.sqlite")));
    const QString leitura = QStringLiteral("0000010070001000102");
    for (auto _ : state) {
        qint64 id = 0;
        if (duravel) {
            const auto inicio = std::chrono::steady_clock::now();
            id = diario.registrar(leitura, QString());
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count());
        } else {
            id = diario.registrar(leitura, QString());
            const auto inicio = std::chrono::steady_clock::now();
            diario.gravada(id);
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count());
        }
        diario.concluir(id);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("KALDA_CONFIG", "/nonexistent/ProducaoAutomatizada.ini");
    // The station's journal of this run's boxes goes with the run.
    QTemporaryDir diarios;
    qputenv("KALDA_DIARIO_PASTA", diarios.path().toUtf8());
    Servidor s;
    if (!s.preparar())
        return 1;
    Impressora printer;
    impressora = &printer;
    if (!printer.ouvir()) {
        std::fprintf(stderr, "bench_ciclo: could not open the label printer\n");
        return 1;
    }
    DialogosRespondidos respondidos;
    dialogos = &respondidos;
    setDialogos(&respondidos);
    RelogioSemPausa relogio;
    setRelogio(&relogio);

    // Rounds alternate the sizes so both see the same load of the machine.
    auto registrar = [](const QString &nome, int linha, int i, bool comEtiqueta, int caixas) {
        benchmark::RegisterBenchmark(nome.toUtf8().constData(), [linha, i, comEtiqueta](benchmark::State &st) {
            BM_Caixa(st, linha, i, comEtiqueta);
        })
            ->Iterations(caixas)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    for (int rodada = 1; rodada <= 2; ++rodada) {
        for (int linha : {10, 20}) {
            for (int i = 0; i < 2; ++i)
                registrar(QStringLiteral("BM_Caixa/ciclo/linha_%1/existentes_%2/rodada_%3").arg(linha).arg(TAMANHOS[i]).arg(rodada),
                          linha, i, false, CAIXAS_POR_EXECUCAO);
        }
    }
    for (int linha : {10, 20}) {
        for (int i = 0; i < 2; ++i)
            registrar(QStringLiteral("BM_Caixa/com_etiqueta/linha_%1/existentes_%2").arg(linha).arg(TAMANHOS[i]), linha, i,
                      true, CAIXAS_POR_EXECUCAO / 2);
    }
    for (const bool duravel : {true, false})
        benchmark::RegisterBenchmark(duravel ? "BM_Diario/registrar_duravel" : "BM_Diario/gravada_sem_sincronia",
                                     [duravel](benchmark::State &st) { BM_Diario(st, duravel); })
            ->Iterations(CAIXAS_POR_EXECUCAO)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);

    // The runs in a thread of their own, the station's worker; this thread serves the label
    // generator and the printer.
    int resultado = 0;
    QThread *trabalhador = QThread::create([&] {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    });
    QObject::connect(trabalhador, &QThread::finished, &app, &QCoreApplication::quit);
    trabalhador->start();
    app.exec();
    trabalhador->wait();
    delete trabalhador;
    setDialogos(nullptr);
    setRelogio(nullptr);
    return resultado;
}
