// The "Velor" line end to end: the station's worker polls line-sim's Modbus PLC, runs the
// production cycle on a private PostgreSQL (BaseBench.h) and hands each box label to the label
// generator, which sends it to line-sim's raw TCP printer. For each size of history (1 000
// and 1 000 000 earlier rows in lote_entrada and producao_automatica) it prints:
//  - latency per box from its reading (the station takes the box off the PLC: busy "0") to the
//    last byte of its label at the printer, median and p99;
//  - the same from the moment the PLC presented the box (adds the worker's polling wait);
//  - SQL statements per box (pg_stat_statements, every connection of the station) and
//    committed transactions per box;
//  - the floor (what the database alone must cost a box: its statements' round trips and its
//    commits, measured on the station's kind of connection in the same run), the time the
//    server spent running the box's statements, and the median's ratio to both;
//  - boxes, rejected boxes, labels received and operator dialogs (all but the first should
//    be 0).
// The same for line 10's export order grown to 400 000 heads and 100 000 boxes already made
// (its cost per box must not grow with the order). Then four stations at once as fast as
// they go, and twenty at the pace of a busy plant (a box a second on each line), next to one
// station alone at that pace: each station's median and p99, the spread, the server's share
// of the CPU, and no box number, lot sequence or id given twice. Last, the figures against
// their targets.
//
// The label generator's 800 ms confirmation pause stops the line, not the box: it is skipped
// through the injectable clock. The worker's PLC polling pause is real.
//
// BENCH_LINHA_CAIXAS sets the boxes per run (default 500), BENCH_LINHA_RODADAS the rounds
// (default 2), BENCH_LINHA_RITMO_CAIXAS the boxes per station of the paced runs (default 120,
// about two minutes each); BENCH_DETALHE=1 lists the statements of each run; BENCH_PG_OPCOES
// passes options to the server.

#include "Automacao.h"
#include "BancoDados.h"
#include "BaseBench.h"
#include "EstacaoBench.h"
#include "CLPSimulado.h"
#include "Dialogos.h"
#include "ImpressoraRaw.h"
#include "Relogio.h"
#include "ServidorModbus.h"
#include "U_ThreadLeitura.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <vector>

#include <unistd.h>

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

DialogosRespondidos *g_dialogos = nullptr;
int dialogosExibidos()
{
    return g_dialogos ? g_dialogos->exibidos.loadAcquire() : 0;
}

// What one station measured on its line.
struct Resultado
{
    bool completa = false;
    size_t etiquetas = 0;
    std::vector<double> daLeitura;
    std::vector<double> daApresentacao;
};

// Runs one station (worker, simulated PLC and printer) on `linha` until `caixas` labels
// arrived. The ERP host's session of the calling thread must be attached.
// With `ritmo` (ms), boxes come that far apart on average (gaps drawn from 0.7 to 1.3 times
// it, so the lines do not keep step); without, as fast as the station takes them.
Resultado executarEstacao(QSqlDatabase &admin, int linha, const QString &estacaoNome, qint64 primeiroSerial,
                          int passoSerial, int caixas, int ritmo = 0)
{
    Resultado r;
    std::mt19937 sorteio(static_cast<unsigned>(linha));
    ServidorModbus modbus(256);
    QTemporaryDir pastaEtiquetas;
    ImpressoraRaw impressora(pastaEtiquetas.path());
    if (!modbus.iniciar() || !impressora.iniciar()) {
        std::fprintf(stderr, "bench_linha: PLC ou impressora: %s %s\n", qPrintable(modbus.erro()), qPrintable(impressora.erro()));
        return r;
    }
    Marcas marcas;
    CLPSimulado clp(modbus);
    clp.setRegistro([&marcas](const QString &texto) {
        if (texto.contains(QLatin1String(" apresentada: ")))
            marcas.marcar(marcas.apresentadas);
        else if (texto.contains(QLatin1String(" retirada,")))
            marcas.marcar(marcas.retiradas);
    });
    // The label is at the printer with its last byte, not once the simulator has stored it.
    impressora.setAoTerminarTrabalho([&marcas](qint64) { marcas.marcar(marcas.etiquetas); });

    // Export boxes with traced pieces on the PLC line, each on a pre-label of its own.
    QStringList leituras;
    for (int i = 0; i < caixas; ++i)
        leituras << QStringLiteral("000001006") +
                        QString::number(primeiroSerial + qint64(passoSerial) * i).rightJustified(10, QLatin1Char('0')) +
                        QStringLiteral("11%04%12000g");
    clp.setLeituras(leituras);
    if (ritmo > 0)
        clp.setGeradorIntervalo([&sorteio, ritmo] {
            return std::uniform_int_distribution<int>(ritmo * 7 / 10, ritmo * 13 / 10)(sorteio);
        });

    sql(admin, QStringLiteral("UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = '127.0.0.1:%1' "
                              "WHERE estacao = '%2' AND codigo_empresa = 1").arg(modbus.porta()).arg(estacaoNome));
    ContextoEstacao ctx;
    ctx.linha = registro(admin, QStringLiteral("SELECT * FROM kalda_pcp.linha_producao WHERE id_linha_producao = %1").arg(linha));
    ctx.parametros = registro(admin, QStringLiteral("SELECT * FROM kalda_pcp.parametros WHERE codigo_empresa = 1"));
    ctx.parametrosProducao =
        registro(admin, QStringLiteral("SELECT '127.0.0.1:%1'::varchar porta_impressora_1").arg(impressora.porta()));
    ctx.estacao = estacaoNome;

    EstacaoBench estacao;
    auto *trabalhador = new TThreadLeitura(ctx, &estacao);
    trabalhador->iniciar();
    clp.iniciar();
    r.completa = esperar([&] { return impressora.etiquetasRecebidas() >= caixas || estacao.erros > 0; },
                         caixas * (1000 + ritmo * 2) + 30000);
    trabalhador->DesconectarThread();
    trabalhador->solicitarTermino();
    esperar([&] { return estacao.terminou; }, 30000);
    if (!r.completa)
        std::fprintf(stderr, "bench_linha: a linha %d parou antes de %d etiquetas (erros da estação: %d)\n", linha,
                     caixas, estacao.erros);

    std::lock_guard<std::mutex> l(marcas.mutex);
    r.etiquetas = marcas.etiquetas.size();
    r.daLeitura = intervalos(marcas.retiradas, marcas.etiquetas);
    r.daApresentacao = intervalos(marcas.apresentadas, marcas.etiquetas);
    return r;
}

// The host's session of this thread, as the ERP host opens it.
struct SessaoHost
{
    explicit SessaoHost(const QString &banco) : host(banco)
    {
        ConfigurarSessao(host.db, 1);
        AnexarConexaoPrincipal(host.db);
    }
    ~SessaoHost() { DesanexarConexaoPrincipal(); }
    Administracao host;
};

// What the database alone costs, on the kind of connection the station uses, now: the round
// trip of a trivial prepared statement and a one-row insert committed by itself (median).
struct Piso
{
    double idaEVolta = 0;
    double commit = 0;
};

Piso medirPiso(QSqlDatabase &admin)
{
    sql(admin, QStringLiteral("CREATE TABLE IF NOT EXISTS public.bench_piso (id bigint)"));
    sql(admin, QStringLiteral("GRANT ALL ON public.bench_piso TO PUBLIC"));
    Piso p;
    const QString alias = QStringLiteral("bench_piso");
    ConexaoThread conexao(alias);
    using namespace std::chrono;
    {
        Consulta q(QStringLiteral("Q_Piso"), QStringLiteral("SELECT 1"), alias);
        std::vector<double> t;
        for (int i = 0; i < 2000; ++i) {
            const auto a = Relogio_t::now();
            q.exec();
            q.next();
            t.push_back(duration<double, std::milli>(Relogio_t::now() - a).count());
        }
        p.idaEVolta = percentil(t, 0.5);
    }
    {
        Consulta q(QStringLiteral("Q_PisoInsere"), QStringLiteral("INSERT INTO public.bench_piso (id) VALUES (:id::bigint)"), alias);
        std::vector<double> t;
        for (int i = 0; i < 500; ++i) {
            const auto a = Relogio_t::now();
            q.bind(QStringLiteral("id"), i).exec();
            t.push_back(duration<double, std::milli>(Relogio_t::now() - a).count());
        }
        p.commit = percentil(t, 0.5);
    }
    sql(admin, QStringLiteral("DROP TABLE public.bench_piso"));
    return p;
}

// Transactions that wrote (each took a transaction id) since `desde`.
double proximaTransacao(QSqlDatabase &admin)
{
    return valor(admin, QStringLiteral("SELECT pg_snapshot_xmax(pg_current_snapshot())::text::numeric"));
}

// Boxes left out of the second latency figure of a run.
constexpr int PRIMEIRAS_CAIXAS = 10;

// What a run of the single station gave, for the targets.
struct MedidaLinha
{
    bool completa = false;
    double mediana = 0;
    double pisoComExecucao = 0;
};

// One station on line 10 against `banco`; `rotulo` names the database in the heading.
MedidaLinha executarLinha(const QString &banco, const QString &rotulo, int rodada, int caixas)
{
    usarBase(banco);
    Administracao admin(banco);
    limparExecucao(admin.db);
    SessaoHost sessao(banco);

    zerarComandos(admin.db);
    const Contadores antes = contadores(admin.db, banco);
    const double xidAntes = proximaTransacao(admin.db);
    const Resultado r = executarEstacao(admin.db, 10, QStringLiteral("ESTACAO01"), SERIAL_INICIAL, 2, caixas);

    // Transaction counts reach the shared views when a backend ends or goes idle.
    FecharConexoesOciosas();
    sql(admin.db, QStringLiteral("SELECT pg_sleep(1.2)"));
    const Contadores depois = contadores(admin.db, banco);
    const double xidDepois = proximaTransacao(admin.db);
    listarComandos(admin.db, banco);
    const double rejeitadas = valor(admin.db, QStringLiteral(
        "SELECT count(*) FROM kalda_pcp.producao_automatica WHERE id_producao_automatica > %1 "
        "AND mensagem_erro LIKE 'ERROR%'").arg(INICIO_SEQUENCIAS));
    const Piso piso = medirPiso(admin.db);

    const double n = double(r.etiquetas ? r.etiquetas : 1);
    const double comandos = depois.comandos / n;
    // A round trip per statement (the BEGIN travels with the first one); each writing commit
    // is counted as a committed one-row insert.
    const double idasEVoltas = comandos;
    const double commits = (xidDepois - xidAntes) / n;
    const double valorPiso = idasEVoltas * piso.idaEVolta + commits * piso.commit;
    const double mediana = percentil(r.daLeitura, 0.5);
    // The floor has no room for the work the checks ask of the server (the remaining-pieces
    // balance alone counts every head of the order): next to it, what the server spent
    // running the box's statements, and the median against both.
    const double execucao = (depois.execucao - antes.execucao) / n;
    const double pisoComExecucao = valorPiso + execucao;
    // The first boxes of a run also pay for the server planning each statement on the
    // worker's new connection.
    const std::vector<double> depoisDasPrimeiras(
        r.daLeitura.begin() + std::min<std::ptrdiff_t>(PRIMEIRAS_CAIXAS, std::ptrdiff_t(r.daLeitura.size())),
        r.daLeitura.end());
    std::printf("linha_10/%s rodada %d  caixas %4d  etiquetas %4zu  rejeitadas %3.0f  avisos %d\n"
                "    da leitura à etiqueta:      mediana %7.2f ms   p99 %7.2f ms\n"
                "    da apresentação à etiqueta: mediana %7.2f ms   p99 %7.2f ms\n"
                "    da leitura à etiqueta, a partir da %dª caixa: mediana %7.2f ms   p99 %7.2f ms\n"
                "    comandos SQL por caixa %6.2f   commits (com escrita) por caixa %5.2f   transações por caixa %6.2f\n"
                "    piso %5.2f ms = %.2f idas e voltas x %.3f ms + %.2f commits x %.3f ms;  mediana/piso %5.2f\n"
                "    execução dos comandos no servidor %5.2f ms por caixa;  piso + execução %5.2f ms;  "
                "mediana/(piso + execução) %5.2f\n",
                qUtf8Printable(rotulo), rodada, caixas, r.etiquetas, rejeitadas,
                dialogosExibidos(), mediana, percentil(r.daLeitura, 0.99), percentil(r.daApresentacao, 0.5),
                percentil(r.daApresentacao, 0.99), PRIMEIRAS_CAIXAS + 1, percentil(depoisDasPrimeiras, 0.5),
                percentil(depoisDasPrimeiras, 0.99), comandos, commits, (depois.transacoes - antes.transacoes) / n,
                valorPiso, idasEVoltas, piso.idaEVolta, commits, piso.commit, valorPiso > 0 ? mediana / valorPiso : 0.0,
                execucao, pisoComExecucao, pisoComExecucao > 0 ? mediana / pisoComExecucao : 0.0);
    std::fflush(stdout);
    return {r.completa, mediana, pisoComExecucao};
}

// One station of a run of several, in a process of its own (as on the plant, where each
// station is a workstation): prints "indice mediana p99 etiquetas".
int executarFilha(const QString &banco, int estacao, int caixas, int ritmo)
{
    usarBase(banco);
    Administracao admin(banco);
    SessaoHost sessao(banco);
    const Resultado r = executarEstacao(admin.db, linhaEstacao(estacao), nomeEstacao(estacao),
                                        SERIAL_LINHAS_EXTRAS + qint64(estacao) * SERIAL_POR_LINHA, 1, caixas, ritmo);
    std::printf("%d %.3f %.3f %zu\n", estacao, percentil(r.daLeitura, 0.5), percentil(r.daLeitura, 0.99), r.etiquetas);
    std::fflush(stdout);
    return r.completa ? 0 : 1;
}

// CPU ticks of the whole machine so far: busy and all.
struct CpuMaquina
{
    double ocupada = 0;
    double total = 0;
};
CpuMaquina cpuMaquina()
{
    QFile f(QStringLiteral("/proc/stat"));
    CpuMaquina c;
    if (!f.open(QIODevice::ReadOnly))
        return c;
    const QList<QByteArray> campos = f.readLine().simplified().split(' ');
    for (int i = 1; i < campos.size(); ++i) {
        c.total += campos[i].toDouble();
        // idle and iowait
        if (i != 4 && i != 5)
            c.ocupada += campos[i].toDouble();
    }
    return c;
}

QString cargaMaquina()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2) : QString();
}

// What a run of several stations gave.
struct MedidaEstacoes
{
    bool ok = false;
    std::vector<double> medianas;
    double repetidos = 0;
};

// `estacoes` stations on lines 10 on against one database at once, each its own process;
// afterwards no box number, lot sequence or id may have been given twice. With `referencia`
// (the median of one station alone at the same pace), each median is also given against it.
MedidaEstacoes executarEstacoes(const QString &banco, const QString &titulo, int estacoes, int caixas, int ritmo,
                                const QString &programa, double referencia = 0)
{
    MedidaEstacoes m;
    Administracao admin(banco);
    limparExecucao(admin.db);
    const double cpuAntes = servidor().cpuServidor();
    const CpuMaquina maquinaAntes = cpuMaquina();
    const auto inicio = Relogio_t::now();
    QList<QProcess *> filhas;
    for (int e = 0; e < estacoes; ++e) {
        auto *p = new QProcess;
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment amb = QProcessEnvironment::systemEnvironment();
        amb.insert(QStringLiteral("BENCH_LINHA_SERVIDOR"), servidor().pasta());
        p->setProcessEnvironment(amb);
        p->start(programa, {QStringLiteral("--estacao"), QString::number(e), banco, QString::number(caixas),
                            QString::number(ritmo)});
        filhas << p;
    }
    bool ok = true;
    std::printf("%s\n", qUtf8Printable(titulo));
    for (QProcess *p : std::as_const(filhas)) {
        p->waitForFinished(-1);
        ok = ok && p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0;
        const QStringList c = QString::fromUtf8(p->readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
        if (c.size() == 4) {
            m.medianas.push_back(c[1].toDouble());
            std::printf("    estação %2d (linha %3d): da leitura à etiqueta mediana %7.2f ms   p99 %7.2f ms   etiquetas %s",
                        c[0].toInt() + 1, linhaEstacao(c[0].toInt()), c[1].toDouble(), c[2].toDouble(), qPrintable(c[3]));
            if (referencia > 0)
                std::printf("   mediana/uma estação só %5.2f", c[1].toDouble() / referencia);
            std::printf("\n");
        }
        delete p;
    }
    const double segundos = std::chrono::duration<double>(Relogio_t::now() - inicio).count();
    const double cpu = servidor().cpuServidor() - cpuAntes;
    const CpuMaquina maquinaDepois = cpuMaquina();
    const double ocupada = maquinaDepois.ocupada - maquinaAntes.ocupada;
    const double total = maquinaDepois.total - maquinaAntes.total;
    if (m.medianas.size() > 1) {
        const auto [menor, maior] = std::minmax_element(m.medianas.begin(), m.medianas.end());
        std::printf("    dispersão das medianas: de %.2f a %.2f ms (maior/menor %.2f)\n", *menor, *maior,
                    *menor > 0 ? *maior / *menor : 0.0);
    }
    std::printf("    servidor: %.1f s de CPU em %.1f s (%.0f%% de um núcleo, %.0f%% da CPU da máquina, que esteve %.0f%% "
                "ocupada; carga %s)\n",
                cpu, segundos, 100 * cpu / segundos, total > 0 ? 100 * cpu * double(sysconf(_SC_CLK_TCK)) / total : 0.0,
                total > 0 ? 100 * ocupada / total : 0.0, qPrintable(cargaMaquina()));
    const QString desde = QString::number(INICIO_SEQUENCIAS);
    m.repetidos =
        valor(admin.db, QStringLiteral("SELECT count(*) - count(DISTINCT numero_caixa) FROM kalda_pcp.lote_entrada "
                                       "WHERE id_lote_entrada > %1").arg(desde)) +
        valor(admin.db, QStringLiteral("SELECT count(*) - count(DISTINCT id_pre_etiqueta) FROM kalda_pcp.lote_entrada "
                                       "WHERE id_lote_entrada > %1").arg(desde)) +
        valor(admin.db, QStringLiteral("SELECT count(*) - count(DISTINCT id_lote_entrada) FROM kalda_pcp.lote_entrada")) +
        valor(admin.db, QStringLiteral("SELECT count(*) - count(DISTINCT id_producao_automatica) FROM kalda_pcp.producao_automatica")) +
        valor(admin.db, QStringLiteral("SELECT count(*) - count(DISTINCT (data_lote, sequencia_lote)) FROM kalda_pcp.lote_separacao"));
    const double caixasGravadas = valor(admin.db, QStringLiteral(
        "SELECT count(*) FROM kalda_pcp.lote_entrada WHERE id_lote_entrada > %1").arg(desde));
    std::printf("    caixas gravadas %.0f   números, sequências ou ids repetidos: %.0f\n", caixasGravadas, m.repetidos);
    {
        QSqlQuery q(admin.db);
        q.exec(QStringLiteral("SELECT id_linha_producao, left(mensagem_erro, 10), count(*) FROM kalda_pcp.producao_automatica "
                              "WHERE id_producao_automatica > %1 AND mensagem_erro LIKE 'ERROR%' GROUP BY 1, 2 ORDER BY 1, 2").arg(desde));
        while (q.next())
            std::printf("    rejeitadas na linha %s: %s x %s\n", qPrintable(q.value(0).toString()),
                        qPrintable(q.value(1).toString()), qPrintable(q.value(2).toString()));
    }
    std::fflush(stdout);
    m.ok = ok && m.repetidos == 0 && int(m.medianas.size()) == estacoes;
    return m;
}

double media(const std::vector<double> &v)
{
    double s = 0;
    for (double x : v)
        s += x;
    return v.empty() ? 0 : s / double(v.size());
}

const char *cumpre(bool sim)
{
    return sim ? "cumpre" : "NÃO CUMPRE";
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
    int caixasRitmo = qEnvironmentVariableIntValue("BENCH_LINHA_RITMO_CAIXAS", &ok);
    if (!ok || caixasRitmo <= 0)
        caixasRitmo = 120;
    caixasRitmo = std::min(caixasRitmo, PRE_ETIQUETAS / 2);

    DialogosRespondidos dialogos;
    setDialogos(&dialogos);
    RelogioSemConfirmacao relogio;
    setRelogio(&relogio);
    g_dialogos = &dialogos;
    QTemporaryDir diarios;
    qputenv("KALDA_DIARIO_PASTA", diarios.path().toUtf8());

    const QStringList args = app.arguments();
    if (args.size() == 6 && args[1] == QLatin1String("--estacao")) {
        // A station of a run of several, on the server the parent started, as its own
        // workstation.
        Servidor::usar(qEnvironmentVariable("BENCH_LINHA_SERVIDOR"));
        qputenv("ClientName", nomeEstacao(args[2].toInt()).toUtf8());
        const int resultado = executarFilha(args[3], args[2].toInt(), args[4].toInt(), args[5].toInt());
        setDialogos(nullptr);
        setRelogio(nullptr);
        return resultado;
    }

    Servidor s;
    if (!s.preparar())
        return 1;
    s.prepararOrdemGrande();

    // Rounds alternate the databases so all see the same load of the machine.
    int rodadas = qEnvironmentVariableIntValue("BENCH_LINHA_RODADAS", &ok);
    if (!ok || rodadas <= 0)
        rodadas = 2;
    const QStringList bancos{nomeBase(0), nomeBase(1), nomeBaseOrdemGrande()};
    const QStringList rotulos{QStringLiteral("existentes_%1").arg(TAMANHOS[0]), QStringLiteral("existentes_%1").arg(TAMANHOS[1]),
                              QStringLiteral("ordem de 400 000 cabeças e %1 caixas (existentes_%2)")
                                  .arg(CAIXAS_ORDEM_GRANDE).arg(TAMANHOS[0])};
    std::vector<MedidaLinha> medidas[3];
    int resultado = 0;
    for (int rodada = 1; rodada <= rodadas && resultado == 0; ++rodada)
        for (int i = 0; i < 3 && resultado == 0; ++i) {
            medidas[i].push_back(executarLinha(bancos[i], rotulos[i], rodada, caixas));
            if (!medidas[i].back().completa)
                resultado = 1;
        }
    for (int i = 0; i < 2 && resultado == 0; ++i)
        if (!executarEstacoes(nomeBase(i),
                              QStringLiteral("linha_10-13/existentes_%1 rodada 1  4 estações, %2 caixas cada").arg(TAMANHOS[i]).arg(caixas),
                              4, caixas, 0, app.applicationFilePath())
                 .ok)
            resultado = 1;

    // A busy plant: each line presents about a box a second.
    constexpr int RITMO = 1000;
    MedidaEstacoes uma, vinte;
    if (resultado == 0) {
        uma = executarEstacoes(nomeBase(0),
                               QStringLiteral("linha_10/existentes_%1  uma estação só, uma caixa por segundo, %2 caixas")
                                   .arg(TAMANHOS[0]).arg(caixasRitmo),
                               1, caixasRitmo, RITMO, app.applicationFilePath());
        if (!uma.ok)
            resultado = 1;
    }
    if (resultado == 0) {
        vinte = executarEstacoes(nomeBase(0),
                                 QStringLiteral("linhas_10-19,110-%1/existentes_%2  %3 estações, uma caixa por segundo em cada linha, %4 caixas cada")
                                     .arg(linhaEstacao(LINHAS_ESTACOES - 1)).arg(TAMANHOS[0]).arg(LINHAS_ESTACOES).arg(caixasRitmo),
                                 LINHAS_ESTACOES, caixasRitmo, RITMO, app.applicationFilePath(), media(uma.medianas));
        if (!vinte.ok)
            resultado = 1;
    }

    // The figures against their targets.
    if (resultado == 0) {
        auto medianas = [](const std::vector<MedidaLinha> &v) {
            std::vector<double> m;
            for (const MedidaLinha &x : v)
                m.push_back(x.mediana);
            return m;
        };
        const double pequena = media(medianas(medidas[0]));
        const double grande = media(medianas(medidas[2]));
        std::printf("alvos:\n");
        const double umaSo = media(uma.medianas);
        const double pior = vinte.medianas.empty() ? 0 : *std::max_element(vinte.medianas.begin(), vinte.medianas.end());
        std::printf("    %d estações no ritmo: pior mediana %.2f ms contra %.2f ms de uma estação só (razão %.2f, alvo <= 1.5: %s); "
                    "repetidos: %.0f (alvo 0: %s)\n",
                    LINHAS_ESTACOES, pior, umaSo, umaSo > 0 ? pior / umaSo : 0.0, cumpre(umaSo > 0 && pior <= 1.5 * umaSo),
                    vinte.repetidos, cumpre(vinte.repetidos == 0));
        std::printf("    ordem de 400 000 cabeças: mediana %.2f ms contra %.2f ms com 4 000 cabeças (média das rodadas; "
                    "razão %.3f, alvo <= 1.10: %s)\n",
                    grande, pequena, pequena > 0 ? grande / pequena : 0.0, cumpre(pequena > 0 && grande <= 1.1 * pequena));
        for (size_t r = 0; r < medidas[1].size(); ++r) {
            const MedidaLinha &m = medidas[1][r];
            const double razao = m.pisoComExecucao > 0 ? m.mediana / m.pisoComExecucao : 0.0;
            std::printf("    existentes_%lld rodada %zu: mediana %.2f ms, piso + execução %.2f ms (razão %.2f, alvo <= 1.5: %s)\n",
                        static_cast<long long>(TAMANHOS[1]), r + 1, m.mediana, m.pisoComExecucao, razao,
                        cumpre(m.pisoComExecucao > 0 && razao <= 1.5));
        }
    }
    std::fflush(stdout);
    setDialogos(nullptr);
    setRelogio(nullptr);
    return resultado;
}
