// The "Velor" line end to end: the station's worker polls line-sim's Modbus PLC, runs the
// production cycle on a private PostgreSQL (BaseBench.h) and hands each box label to the label
// generator, which sends it to line-sim's raw TCP printer. For each size of history (1 000
// and 1 000 000 earlier rows in lote_entrada and producao_automatica) it prints:
//  - latency per box from its reading (the station takes the box off the PLC: busy "0") to the
//    last byte of its label at the printer, median and p99;
//  - the same from the moment the PLC presented the box (adds the worker's polling wait);
//  - SQL statements per box (pg_stat_statements, every connection of the station) and
//    committed transactions per box;
//  - boxes, rejected boxes, labels received and operator dialogs (all but the first should
//    be 0).
//
// The label generator's 800 ms confirmation pause stops the line, not the box: it is skipped
// through the injectable clock. The worker's PLC polling pause is real.
//
// BENCH_LINHA_CAIXAS sets the boxes per run (default 500), BENCH_LINHA_RODADAS the rounds
// (default 2); BENCH_DETALHE=1 lists the statements of each run; BENCH_PG_OPCOES passes
// options to the server.

#include "Automacao.h"
#include "BancoDados.h"
#include "BaseBench.h"
#include "CLPSimulado.h"
#include "Dialogos.h"
#include "ImpressoraRaw.h"
#include "Relogio.h"
#include "ServidorModbus.h"
#include "U_ThreadLeitura.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

using namespace bench;

namespace {

using Relogio_t = std::chrono::steady_clock;

class RelogioSemConfirmacao : public Relogio
{
public:
    void dormir(int ms) override
    {
        if (ms < 800)
            Relogio::dormir(ms);
    }
};

class EstacaoBench : public QObject, public EstacaoAutomacao
{
public:
    QObject *objetoEstacao() override { return this; }
    void StatusAutomacao(const QString &) override {}
    void ExecutaBotaoAtualizar() override {}
    void ErroAutomacao(bool) override { ++erros; }
    void ExecutarDepoisThread(Automacao *) override { terminou = true; }
    int erros = 0;
    bool terminou = false;
};

// Instants of each box, in the order the line handled them.
struct Marcas
{
    std::mutex mutex;
    std::vector<Relogio_t::time_point> apresentadas;
    std::vector<Relogio_t::time_point> retiradas;
    std::vector<Relogio_t::time_point> etiquetas;
    void marcar(std::vector<Relogio_t::time_point> &v)
    {
        const auto agora = Relogio_t::now();
        std::lock_guard<std::mutex> l(mutex);
        v.push_back(agora);
    }
};

std::vector<double> intervalos(const std::vector<Relogio_t::time_point> &de, const std::vector<Relogio_t::time_point> &ate)
{
    std::vector<double> ms;
    for (size_t i = 0; i < std::min(de.size(), ate.size()); ++i)
        ms.push_back(std::chrono::duration<double, std::milli>(ate[i] - de[i]).count());
    return ms;
}

bool esperar(const std::function<bool()> &condicao, int ms)
{
    QDeadlineTimer prazo(ms);
    while (!condicao()) {
        if (prazo.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool executarLinha(int indiceBase, int rodada, int caixas, DialogosRespondidos &dialogos)
{
    const QString banco = nomeBase(indiceBase);
    usarBase(banco);
    Administracao admin(banco);
    limparExecucao(admin.db);
    // The ERP host's session, which the station's screen thread uses (it builds the worker).
    Administracao host(banco);
    ConfigurarSessao(host.db, 1);
    AnexarConexaoPrincipal(host.db);
    struct Desanexar
    {
        ~Desanexar() { DesanexarConexaoPrincipal(); }
    } desanexar;

    ServidorModbus modbus(256);
    QTemporaryDir pastaEtiquetas;
    ImpressoraRaw impressora(pastaEtiquetas.path());
    if (!modbus.iniciar() || !impressora.iniciar()) {
        std::fprintf(stderr, "bench_linha: PLC ou impressora: %s %s\n", qPrintable(modbus.erro()), qPrintable(impressora.erro()));
        return false;
    }
    Marcas marcas;
    CLPSimulado clp(modbus);
    clp.setRegistro([&marcas](const QString &linha) {
        if (linha.contains(QLatin1String(" apresentada: ")))
            marcas.marcar(marcas.apresentadas);
        else if (linha.contains(QLatin1String(" retirada,")))
            marcas.marcar(marcas.retiradas);
    });
    impressora.setAoReceber([&marcas](const QString &, qint64) { marcas.marcar(marcas.etiquetas); });

    // Export boxes with traced pieces on the PLC line, each on a pre-label of its own.
    QStringList leituras;
    for (int i = 0; i < caixas; ++i)
        leituras << QStringLiteral("000001006") + QString::number(SERIAL_INICIAL + 2 * i).rightJustified(10, QLatin1Char('0')) +
                        QStringLiteral("11%04%12000g");
    clp.setLeituras(leituras);

    sql(admin.db, QStringLiteral("UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = '127.0.0.1:%1' "
                                 "WHERE estacao = 'ESTACAO01' AND codigo_empresa = 1").arg(modbus.porta()));
    ContextoEstacao ctx;
    ctx.linha = registro(admin.db, QStringLiteral("SELECT * FROM kalda_pcp.linha_producao WHERE id_linha_producao = 10"));
    ctx.parametros = registro(admin.db, QStringLiteral("SELECT * FROM kalda_pcp.parametros WHERE codigo_empresa = 1"));
    ctx.parametrosProducao =
        registro(admin.db, QStringLiteral("SELECT '127.0.0.1:%1'::varchar porta_impressora_1").arg(impressora.porta()));
    ctx.estacao = QStringLiteral("ESTACAO01");

    zerarComandos(admin.db);
    const Contadores antes = contadores(admin.db, banco);
    const int dialogosAntes = dialogos.exibidos.loadAcquire();

    EstacaoBench estacao;
    auto *trabalhador = new TThreadLeitura(ctx, &estacao);
    trabalhador->iniciar();
    clp.iniciar();
    const bool completa = esperar([&] { return impressora.etiquetasRecebidas() >= caixas || estacao.erros > 0; },
                                  caixas * 1000 + 30000);
    trabalhador->DesconectarThread();
    trabalhador->solicitarTermino();
    esperar([&] { return estacao.terminou; }, 30000);

    // Transaction counts reach the shared views when a backend ends or goes idle.
    FecharConexoesOciosas();
    sql(admin.db, QStringLiteral("SELECT pg_sleep(1.2)"));
    const Contadores depois = contadores(admin.db, banco);
    listarComandos(admin.db, banco);
    const double rejeitadas = valor(admin.db, QStringLiteral(
        "SELECT count(*) FROM kalda_pcp.producao_automatica WHERE id_producao_automatica > %1 "
        "AND mensagem_erro LIKE 'ERROR%'").arg(INICIO_SEQUENCIAS));

    std::lock_guard<std::mutex> l(marcas.mutex);
    const std::vector<double> daLeitura = intervalos(marcas.retiradas, marcas.etiquetas);
    const std::vector<double> daApresentacao = intervalos(marcas.apresentadas, marcas.etiquetas);
    const double n = double(marcas.etiquetas.size() ? marcas.etiquetas.size() : 1);
    std::printf("linha_10/existentes_%-8lld rodada %d  caixas %4d  etiquetas %4zu  rejeitadas %3.0f  avisos %d\n"
                "    da leitura à etiqueta:      mediana %7.2f ms   p99 %7.2f ms\n"
                "    da apresentação à etiqueta: mediana %7.2f ms   p99 %7.2f ms\n"
                "    comandos SQL por caixa %6.2f   transações por caixa %6.2f\n",
                static_cast<long long>(TAMANHOS[indiceBase]), rodada, caixas, marcas.etiquetas.size(), rejeitadas,
                dialogos.exibidos.loadAcquire() - dialogosAntes, percentil(daLeitura, 0.5), percentil(daLeitura, 0.99),
                percentil(daApresentacao, 0.5), percentil(daApresentacao, 0.99), depois.comandos / n,
                (depois.transacoes - antes.transacoes) / n);
    std::fflush(stdout);
    if (!completa)
        std::fprintf(stderr, "bench_linha: a linha parou antes de %d etiquetas (erros da estação: %d)\n", caixas, estacao.erros);
    return completa;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("KALDA_CONFIG", "/nonexistent/ProducaoAutomatizada.ini");
    qputenv("ClientName", "ESTACAO01");
    bool ok = false;
    int caixas = qEnvironmentVariableIntValue("BENCH_LINHA_CAIXAS", &ok);
    if (!ok || caixas <= 0)
        caixas = 500;
    caixas = std::min(caixas, PRE_ETIQUETAS / 2);

    Servidor s;
    if (!s.preparar())
        return 1;
    DialogosRespondidos dialogos;
    setDialogos(&dialogos);
    RelogioSemConfirmacao relogio;
    setRelogio(&relogio);

    // Rounds alternate the sizes so both see the same load of the machine.
    int rodadas = qEnvironmentVariableIntValue("BENCH_LINHA_RODADAS", &ok);
    if (!ok || rodadas <= 0)
        rodadas = 2;
    int resultado = 0;
    for (int rodada = 1; rodada <= rodadas && resultado == 0; ++rodada)
        for (int i = 0; i < 2 && resultado == 0; ++i)
            if (!executarLinha(i, rodada, caixas, dialogos))
                resultado = 1;
    setDialogos(nullptr);
    setRelogio(nullptr);
    return resultado;
}
