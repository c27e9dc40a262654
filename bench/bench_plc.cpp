// The worker's PLC polling on a "Velor" line, for each poll interval (PLC/IntervaloLeitura):
//  - wait of a presented box: from the PLC presenting the box to the station's busy "0"
//    (the box taken), median and p99. This is what the time from presentation to label adds
//    to the time from the reading to the label. Two ways boxes arrive: the PLC presents the
//    next box on the station's "1" (a full conveyor), or after a random gap of 10 to 40 ms
//    (boxes arrive while the worker waits, at moments unrelated to its polls);
//  - CPU used by the station's process while it waits for boxes that do not come, in % of
//    one core (getrusage over 5 s). The PLC here is the line-sim program, so its own CPU is
//    not counted.
// The cycle is a stand-in that only takes the box (busy) and asks for the next (ready): the
// figures are the worker's and the PLC link's alone.
//
// BENCH_PLC_CAIXAS sets the boxes per measurement (default 300), BENCH_PLC_INTERVALOS the
// intervals measured ("10,5,2": 10 ms, the default, 2 ms).

#include "Automacao.h"
#include "BancoDados.h"
#include "BaseBench.h"
#include "EstacaoBench.h"
#include "CLPSimulado.h"
#include "LigacaoPLC.h"
#include "ProcessadorCaixa.h"
#include "ServidorModbus.h"
#include "U_ThreadLeitura.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

using namespace bench;

namespace {

using Relogio_t = std::chrono::steady_clock;

// The simulated PLC of the measurement in progress: its next gap is drawn per box.
CLPSimulado *clpAtual = nullptr;
bool lacunaSorteada = false;

// Takes each box at once: busy, then ready, as the cycle does around its work.
class CicloMinimo : public ProcessadorCaixa
{
public:
    explicit CicloMinimo(AmbienteCiclo &a) : m_ambiente(a) {}
    void LimparVariaveisCaixa() override {}
    void ProcessarCaixa(const QString &retorno, const QString &) override
    {
        if (retorno.isEmpty())
            return;
        m_ambiente.Sincronizar();
        // Boxes that arrive at moments unrelated to the worker's polls.
        if (lacunaSorteada && clpAtual)
            clpAtual->setIntervalo(10 + QRandomGenerator::global()->bounded(30));
        m_ambiente.Aguardando();
    }
    void GravarLinhaExcecao() override {}
    QVariant LayoutEtiquetaErro() const override { return {}; }

private:
    AmbienteCiclo &m_ambiente;
};

void ocioso(int ms)
{
    QEventLoop laco;
    QTimer::singleShot(ms, &laco, &QEventLoop::quit);
    laco.exec();
}

double cpuProcessoSegundos()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

ContextoEstacao contexto(Administracao &admin, const QString &servidorPLC)
{
    sql(admin.db, QStringLiteral("UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = '%1' "
                                 "WHERE estacao = 'ESTACAO01' AND codigo_empresa = 1")
                      .arg(servidorPLC));
    ContextoEstacao ctx;
    ctx.linha = registro(
        admin.db,
        QStringLiteral("SELECT * FROM kalda_pcp.linha_producao WHERE id_linha_producao = 10"));
    ctx.parametros = registro(
        admin.db, QStringLiteral("SELECT * FROM kalda_pcp.parametros WHERE codigo_empresa = 1"));
    ctx.estacao = QStringLiteral("ESTACAO01");
    return ctx;
}

void parar(TThreadLeitura *t, EstacaoBench &estacao)
{
    t->DesconectarThread();
    t->solicitarTermino();
    esperar([&] { return estacao.terminou; }, 30000);
}

// Presentation to busy "0" for `caixas` boxes.
void esperaDaCaixa(Administracao &admin, int intervalo, bool lacuna, int caixas)
{
    ServidorModbus modbus(256);
    if (!modbus.iniciar()) {
        std::fprintf(stderr, "bench_plc: PLC: %s\n", qPrintable(modbus.erro()));
        std::exit(1);
    }
    CLPSimulado clp(modbus);
    std::mutex mutex;
    std::vector<Relogio_t::time_point> apresentadas, retiradas;
    clp.setRegistro([&](const QString &linha) {
        const auto agora = Relogio_t::now();
        std::lock_guard<std::mutex> l(mutex);
        if (linha.contains(QLatin1String(" apresentada: ")))
            apresentadas.push_back(agora);
        else if (linha.contains(QLatin1String(" retirada,")))
            retiradas.push_back(agora);
    });
    QStringList leituras;
    for (int i = 0; i < caixas; ++i)
        leituras << QStringLiteral("000001006%1110112%12000g").arg(i, 10, 10, QLatin1Char('0'));
    clp.setLeituras(leituras);
    clp.setIntervalo(lacuna ? 10 + QRandomGenerator::global()->bounded(30) : 0);
    clpAtual = &clp;
    lacunaSorteada = lacuna;

    EstacaoBench estacao;
    auto *t = new TThreadLeitura(
        contexto(admin, QStringLiteral("127.0.0.1:%1").arg(modbus.porta())), &estacao);
    t->ligacaoPLC()->setIntervaloLeitura(intervalo);
    t->iniciar();
    const bool completa =
        esperar([&] { return clp.caixasRetiradas() >= caixas || estacao.erros > 0; },
                caixas * 1000 + 10000);
    parar(t, estacao);
    clpAtual = nullptr;

    std::vector<double> ms;
    {
        std::lock_guard<std::mutex> l(mutex);
        for (size_t i = 0; i < std::min(apresentadas.size(), retiradas.size()); ++i)
            ms.push_back(
                std::chrono::duration<double, std::milli>(retiradas[i] - apresentadas[i]).count());
    }
    std::printf("  intervalo %2d ms  %s  caixas %4zu   da apresentação à retirada: mediana %6.2f "
                "ms   p99 %6.2f ms%s\n",
                intervalo, lacuna ? "lacuna 10-40 ms" : "sem lacuna     ", ms.size(),
                percentil(ms, 0.5), percentil(ms, 0.99), completa ? "" : "   (incompleto)");
    std::fflush(stdout);
}

// CPU of this process while the worker waits for boxes from line-sim (out of process).
void cpuOciosa(Administracao &admin, int intervalo, const QString &linesim)
{
    QProcess simulador;
    simulador.setProgram(linesim);
    simulador.setArguments(
        {QStringLiteral("--sem-impressora"), QStringLiteral("--plc-porta"), QStringLiteral("0")});
    simulador.start();
    QString saida;
    quint16 porta = 0;
    const QRegularExpression re(QStringLiteral("PLC Modbus TCP em [^:]+:(\\d+)"));
    esperar(
        [&] {
            saida += QString::fromUtf8(simulador.readAllStandardOutput());
            const auto m = re.match(saida);
            if (m.hasMatch())
                porta = quint16(m.captured(1).toUInt());
            return porta != 0 || simulador.state() == QProcess::NotRunning;
        },
        10000);
    if (porta == 0) {
        std::fprintf(stderr, "bench_plc: line-sim não iniciou: %s %s\n", qPrintable(saida),
                     qPrintable(QString::fromUtf8(simulador.readAllStandardError())));
        std::exit(1);
    }

    EstacaoBench estacao;
    auto *t =
        new TThreadLeitura(contexto(admin, QStringLiteral("127.0.0.1:%1").arg(porta)), &estacao);
    t->ligacaoPLC()->setIntervaloLeitura(intervalo);
    t->iniciar();
    // The run's start is not the idle wait. This thread only sleeps in its event loop
    // meanwhile: the CPU measured is the station's.
    ocioso(1000);
    const double cpu0 = cpuProcessoSegundos();
    const auto t0 = Relogio_t::now();
    ocioso(5000);
    const double cpu = cpuProcessoSegundos() - cpu0;
    const double s = std::chrono::duration<double>(Relogio_t::now() - t0).count();
    parar(t, estacao);
    simulador.terminate();
    simulador.waitForFinished(5000);
    std::printf("  intervalo %2d ms  CPU da estação esperando caixas: %5.2f %% de um núcleo (%.0f "
                "ms em %.1f s)\n",
                intervalo, 100.0 * cpu / s, cpu * 1000, s);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("KALDA_CONFIG", "/nonexistent/ProducaoAutomatizada.ini");
    qputenv("ClientName", "ESTACAO01");
    bool ok = false;
    int caixas = qEnvironmentVariableIntValue("BENCH_PLC_CAIXAS", &ok);
    if (!ok || caixas <= 0)
        caixas = 300;

    Servidor s;
    if (!s.preparar(false))
        return 1;
    usarBase(QStringLiteral("bench"));
    Administracao admin(QStringLiteral("bench"));
    // The ERP host's session: the screen thread builds the worker on it.
    Administracao host(QStringLiteral("bench"));
    ConfigurarSessao(host.db, 1);
    AnexarConexaoPrincipal(host.db);
    setFabricaProcessadorCaixa([](AmbienteCiclo &a) { return std::make_unique<CicloMinimo>(a); });

    const QString linesim = QCoreApplication::applicationDirPath() + QStringLiteral("/line-sim");
    std::printf("bench_plc (intervalo padrão %d ms)\n", LigacaoPLC::INTERVALO_LEITURA_PADRAO);
    QList<int> intervalos{10, LigacaoPLC::INTERVALO_LEITURA_PADRAO, 2};
    if (qEnvironmentVariableIsSet("BENCH_PLC_INTERVALOS")) {
        intervalos.clear();
        for (const QString &v :
             qEnvironmentVariable("BENCH_PLC_INTERVALOS").split(QLatin1Char(',')))
            intervalos << v.trimmed().toInt();
    }
    for (const int intervalo : intervalos) {
        esperaDaCaixa(admin, intervalo, false, caixas);
        esperaDaCaixa(admin, intervalo, true, caixas / 3);
        cpuOciosa(admin, intervalo, linesim);
    }
    setFabricaProcessadorCaixa({});
    DesanexarConexaoPrincipal();
    FecharConexoesOciosas();
    return 0;
}
