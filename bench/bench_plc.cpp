// The worker's PLC polling on a "Velor" line, for each poll interval (PLC/IntervaloLeitura):
//  - wait of a presented box: from the PLC presenting the box to the station's busy "0"
//    (the box taken), median and p99. This is what the time from presentation to label adds
//    to the time from the reading to the label. Two ways boxes arrive: the PLC presents the
//    next box on the station's "1" (a full conveyor), after a random gap of 10 to 40 ms
//    (boxes arrive while the worker waits, at moments unrelated to its polls), or after a
//    gap of 150 to 250 ms on a station whose idle pace (PLC/IntervaloOcioso) starts after
//    100 ms without a box (PLC/TempoAteOcioso): the first box after a quiet spell;
//  - CPU used by the station's process while it waits for boxes that do not come, in % of
//    one core (getrusage): over 4 s at the usual pace, then over 5 s at the idle pace
//    (PLC/IntervaloOcioso) once a quiet spell (PLC/TempoAteOcioso, 5 s here) has passed.
//    The PLC here is the line-sim program, so its own CPU is not counted.
// The cycle is a stand-in that only takes the box (busy) and asks for the next (ready): the
// figures are the worker's and the PLC link's alone.
//
//  - a PLC that answers late (0, 10, 50 and 100 ms per reply): Modbus requests per box
//    (besides the polls that found no box), box offered to box taken (median, p99) and
//    seconds per box with a cycle that only takes the box (no database, no label);
//  - a PLC that closes its connection every 37 requests, for a while: log rows written,
//    boxes offered, taken and handed to the cycle (each once).
//
// BENCH_PLC_CAIXAS sets the boxes per measurement (default 300), BENCH_PLC_INTERVALOS the
// intervals measured ("10,5,2": 10 ms, the default, 2 ms), BENCH_PLC_CAIXAS_ATRASO the boxes
// per reply delay (default 40), BENCH_PLC_ATRASOS the delays ("0,10,50,100"),
// BENCH_PLC_RECICLAGEM_S the seconds of the recycled connection (default 180; 0 skips it),
// BENCH_PLC_SO_LIGACAO=1 only the reply delays and the recycled connection.

#include "Automacao.h"
#include "BancoDados.h"
#include "BaseBench.h"
#include "EstacaoBench.h"
#include "CLPSimulado.h"
#include "FontePLC.h"
#include "ProcessadorCaixa.h"
#include "ServidorModbus.h"
#include "U_ThreadLeitura.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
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

// How boxes arrive after the station's "1".
struct Lacuna
{
    const char *nome;
    int minimo; // ms; 0 0: at once
    int maximo;
    int tempoAteOcioso; // PLC/TempoAteOcioso for the run, 0: the default
};
const Lacuna SEM_LACUNA{"sem lacuna            ", 0, 0, 0};
const Lacuna LACUNA_CURTA{"lacuna 10-40 ms       ", 10, 40, 0};
const Lacuna APOS_PAUSA{"após pausa (150-250ms)", 150, 250, 100};

// The simulated PLC of the measurement in progress: its next gap is drawn per box.
CLPSimulado *clpAtual = nullptr;
Lacuna lacunaAtual = SEM_LACUNA;

int sortearLacuna(const Lacuna &l)
{
    return l.maximo == 0 ? 0 : l.minimo + QRandomGenerator::global()->bounded(l.maximo - l.minimo);
}

// Readings the cycle received (a box handed over twice shows up here).
std::mutex mutexEntregues;
QStringList entregues;
int errosLeitura = 0;

// Takes each box at once: busy, then ready, as the cycle does around its work.
class CicloMinimo : public ProcessadorCaixa
{
public:
    explicit CicloMinimo(AmbienteCiclo &a) : m_ambiente(a) {}
    void LimparVariaveisCaixa() override {}
    void ProcessarCaixa(const QString &retorno, const QString &erro) override
    {
        {
            std::lock_guard<std::mutex> l(mutexEntregues);
            if (!retorno.isEmpty())
                entregues << retorno;
            if (!erro.isEmpty())
                ++errosLeitura;
        }
        if (retorno.isEmpty())
            return;
        m_ambiente.Sincronizar();
        // Boxes that arrive at moments unrelated to the worker's polls.
        if (lacunaAtual.maximo != 0 && clpAtual)
            clpAtual->setIntervalo(sortearLacuna(lacunaAtual));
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

void iniciarServidor(ServidorModbus &modbus)
{
    if (!modbus.iniciar()) {
        std::fprintf(stderr, "bench_plc: PLC: %s\n", qPrintable(modbus.erro()));
        std::exit(1);
    }
}

// When the simulated PLC presented each box and when the station took it.
class Marcas
{
public:
    explicit Marcas(CLPSimulado &clp)
    {
        clp.setRegistro([this](const QString &linha) {
            const auto agora = Relogio_t::now();
            std::lock_guard<std::mutex> l(m_mutex);
            if (linha.contains(QLatin1String(" apresentada: ")))
                m_apresentadas.push_back(agora);
            else if (linha.contains(QLatin1String(" retirada,")))
                m_retiradas.push_back(agora);
        });
    }
    // Presentation to busy "0", per box, in ms.
    std::vector<double> esperasMs()
    {
        std::lock_guard<std::mutex> l(m_mutex);
        std::vector<double> ms;
        for (size_t i = 0; i < std::min(m_apresentadas.size(), m_retiradas.size()); ++i)
            ms.push_back(std::chrono::duration<double, std::milli>(m_retiradas[i] - m_apresentadas[i]).count());
        return ms;
    }
    // From the first presentation to the last box taken, in s.
    double segundos()
    {
        std::lock_guard<std::mutex> l(m_mutex);
        if (m_retiradas.empty() || m_apresentadas.empty())
            return 0;
        return std::chrono::duration<double>(m_retiradas.back() - m_apresentadas.front()).count();
    }

private:
    std::mutex m_mutex;
    std::vector<Relogio_t::time_point> m_apresentadas, m_retiradas;
};

// Presentation to busy "0" for `caixas` boxes.
void esperaDaCaixa(Administracao &admin, int intervalo, const Lacuna &lacuna, int caixas)
{
    ServidorModbus modbus(256);
    iniciarServidor(modbus);
    CLPSimulado clp(modbus);
    Marcas marcas(clp);
    QStringList leituras;
    for (int i = 0; i < caixas; ++i)
        leituras << QStringLiteral("000001006%1110112%12000g").arg(i, 10, 10, QLatin1Char('0'));
    clp.setLeituras(leituras);
    clp.setIntervalo(sortearLacuna(lacuna));
    clpAtual = &clp;
    lacunaAtual = lacuna;

    EstacaoBench estacao;
    if (lacuna.tempoAteOcioso != 0)
        qputenv("KALDA_PLC_TEMPOATEOCIOSO", QByteArray::number(lacuna.tempoAteOcioso));
    auto *t = new TThreadLeitura(
        contexto(admin, QStringLiteral("127.0.0.1:%1").arg(modbus.porta())), &estacao);
    t->ligacaoPLC()->setIntervaloLeitura(intervalo);
    t->iniciar();
    const bool completa =
        esperar([&] { return clp.caixasRetiradas() >= caixas || estacao.erros > 0; },
                caixas * 1000 + 10000);
    parar(t, estacao);
    qunsetenv("KALDA_PLC_TEMPOATEOCIOSO");
    clpAtual = nullptr;

    const std::vector<double> ms = marcas.esperasMs();
    std::printf("  intervalo %2d ms  %s  caixas %4zu   da apresentação à retirada: mediana %6.2f "
                "ms   p99 %6.2f ms%s\n",
                intervalo, lacuna.nome, ms.size(),
                percentil(ms, 0.5), percentil(ms, 0.99), completa ? "" : "   (incompleto)");
    std::fflush(stdout);
}

QStringList leiturasDistintas(int caixas, int inicio = 0)
{
    QStringList leituras;
    for (int i = inicio; i < inicio + caixas; ++i)
        leituras << QStringLiteral("000001006%1110112%12000g").arg(i, 10, 10, QLatin1Char('0'));
    return leituras;
}

void limparEntregues()
{
    std::lock_guard<std::mutex> l(mutexEntregues);
    entregues.clear();
    errosLeitura = 0;
}

// Readings handed to the cycle, and how many of them more than once.
std::pair<int, int> entreguesEDuplicadas()
{
    std::lock_guard<std::mutex> l(mutexEntregues);
    const int total = int(entregues.size());
    return {total, total - int(QSet<QString>(entregues.cbegin(), entregues.cend()).size())};
}

// A PLC whose every reply comes `atraso` ms late.
void atrasoResposta(Administracao &admin, int atraso, int caixas)
{
    ServidorModbus modbus(256);
    iniciarServidor(modbus);
    modbus.setAtrasoResposta(atraso);
    CLPSimulado clp(modbus);
    Marcas marcas(clp);
    clp.setLeituras(leiturasDistintas(caixas));
    limparEntregues();
    EstacaoBench estacao;
    auto *t = new TThreadLeitura(
        contexto(admin, QStringLiteral("127.0.0.1:%1").arg(modbus.porta())), &estacao);
    t->iniciar();
    const bool completa = esperar([&] { return clp.caixasRetiradas() >= caixas || estacao.erros > 0; },
                                  caixas * (60 * atraso + 1000) + 10000);
    // Requests counted up to the last box taken: the polls after it find no box.
    const quint64 requisicoes = modbus.requisicoesRecebidas();
    const int semCaixa = clp.leiturasSemCaixa();
    parar(t, estacao);

    const std::vector<double> ms = marcas.esperasMs();
    const double segundos = marcas.segundos();
    const int retiradasN = clp.caixasRetiradas();
    std::printf("  atraso %3d ms  caixas %3d   requisições por caixa %5.2f   da apresentação à "
                "retirada: mediana %7.1f ms  p99 %7.1f ms   %6.3f s por caixa%s\n",
                atraso, retiradasN,
                retiradasN > 0 ? double(qint64(requisicoes) - semCaixa) / retiradasN : 0.0,
                percentil(ms, 0.5), percentil(ms, 0.99), retiradasN > 0 ? segundos / retiradasN : 0.0,
                completa ? "" : "   (incompleto)");
    std::fflush(stdout);
}

// A PLC that closes its connection every `aCada` requests, for `segundos` s of boxes.
void conexaoReciclada(Administracao &admin, int aCada, int segundos)
{
    ServidorModbus modbus(256);
    iniciarServidor(modbus);
    modbus.setReciclarConexao(aCada, 0);
    CLPSimulado clp(modbus);
    clp.setLeituras(leiturasDistintas(1000000));
    // Boxes at about the pace of a busy line, not as fast as the link allows.
    clp.setIntervalo(20);
    limparEntregues();
    const double linhasAntes = valor(admin.db, QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica"));
    EstacaoBench estacao;
    auto *t = new TThreadLeitura(
        contexto(admin, QStringLiteral("127.0.0.1:%1").arg(modbus.porta())), &estacao);
    t->iniciar();
    ocioso(segundos * 1000);
    parar(t, estacao);
    const double linhas =
        valor(admin.db, QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica")) - linhasAntes;
    const auto [entreguesN, duplicadas] = entreguesEDuplicadas();
    std::printf("  conexão fechada a cada %d requisições, %d s: %llu conexões fechadas, linhas de log "
                "%.0f, caixas apresentadas %d, retiradas %d, entregues ao ciclo %d (repetidas %d, "
                "erros de leitura %d)\n",
                aCada, segundos, static_cast<unsigned long long>(modbus.conexoesRecicladas()), linhas,
                clp.caixasApresentadas(), clp.caixasRetiradas(), entreguesN, duplicadas, errosLeitura);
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

    // A quiet spell of 5 s before the idle pace, so that the usual pace is measured first.
    constexpr int tempoAteOcioso = 5000;
    qputenv("KALDA_PLC_TEMPOATEOCIOSO", QByteArray::number(tempoAteOcioso));
    EstacaoBench estacao;
    auto *t =
        new TThreadLeitura(contexto(admin, QStringLiteral("127.0.0.1:%1").arg(porta)), &estacao);
    t->ligacaoPLC()->setIntervaloLeitura(intervalo);
    t->iniciar();
    // The run's start is not the wait. This thread only sleeps in its event loop meanwhile:
    // the CPU measured is the station's.
    const auto inicio = Relogio_t::now();
    auto medir = [&](const char *ritmo, int ms) {
        const double cpu0 = cpuProcessoSegundos();
        const auto t0 = Relogio_t::now();
        ocioso(ms);
        const double cpu = cpuProcessoSegundos() - cpu0;
        const double s = std::chrono::duration<double>(Relogio_t::now() - t0).count();
        std::printf("  intervalo %2d ms  CPU da estação esperando caixas, %s: %5.2f %% de um "
                    "núcleo (%.0f ms em %.1f s)\n",
                    intervalo, ritmo, 100.0 * cpu / s, cpu * 1000, s);
        std::fflush(stdout);
    };
    ocioso(500);
    medir("ritmo normal", 4000);
    // The idle pace, once the quiet spell has passed (and half a second more).
    const auto decorrido = std::chrono::duration_cast<std::chrono::milliseconds>(Relogio_t::now() - inicio);
    ocioso(qMax(0, tempoAteOcioso + 500 - int(decorrido.count())));
    medir(qPrintable(QStringLiteral("ritmo ocioso (%1 ms)").arg(FontePLC::INTERVALO_OCIOSO_PADRAO)), 5000);
    parar(t, estacao);
    qunsetenv("KALDA_PLC_TEMPOATEOCIOSO");
    simulador.terminate();
    simulador.waitForFinished(5000);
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
    std::printf("Resposta do CLP atrasada (intervalo padrão):\n");
    int caixasAtraso = qEnvironmentVariableIntValue("BENCH_PLC_CAIXAS_ATRASO", &ok);
    if (!ok || caixasAtraso <= 0)
        caixasAtraso = 40;
    QList<int> atrasos{0, 10, 50, 100};
    if (qEnvironmentVariableIsSet("BENCH_PLC_ATRASOS")) {
        atrasos.clear();
        for (const QString &v : qEnvironmentVariable("BENCH_PLC_ATRASOS").split(QLatin1Char(',')))
            atrasos << v.trimmed().toInt();
    }
    for (const int atraso : std::as_const(atrasos))
        atrasoResposta(admin, atraso, caixasAtraso);
    int segundosReciclagem = qEnvironmentVariableIntValue("BENCH_PLC_RECICLAGEM_S", &ok);
    if (!ok || segundosReciclagem < 0)
        segundosReciclagem = 180;
    if (segundosReciclagem > 0)
        conexaoReciclada(admin, 37, segundosReciclagem);
    if (qEnvironmentVariableIntValue("BENCH_PLC_SO_LIGACAO") == 1)
        intervalos.clear();
    for (const int intervalo : intervalos) {
        esperaDaCaixa(admin, intervalo, SEM_LACUNA, caixas);
        esperaDaCaixa(admin, intervalo, LACUNA_CURTA, caixas / 3);
        esperaDaCaixa(admin, intervalo, APOS_PAUSA, qMax(1, caixas / 10));
        cpuOciosa(admin, intervalo, linesim);
    }
    setFabricaProcessadorCaixa({});
    DesanexarConexaoPrincipal();
    FecharConexoesOciosas();
    return 0;
}
