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
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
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
Resultado executarEstacao(QSqlDatabase &admin, int linha, const QString &estacaoNome, qint64 primeiroSerial,
                          int passoSerial, int caixas)
{
    Resultado r;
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
                         caixas * 1000 + 30000);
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

bool executarLinha(int indiceBase, int rodada, int caixas)
{
    const QString banco = nomeBase(indiceBase);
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
    std::printf("linha_10/existentes_%-8lld rodada %d  caixas %4d  etiquetas %4zu  rejeitadas %3.0f  avisos %d\n"
                "    da leitura à etiqueta:      mediana %7.2f ms   p99 %7.2f ms\n"
                "    da apresentação à etiqueta: mediana %7.2f ms   p99 %7.2f ms\n"
                "    da leitura à etiqueta, a partir da %dª caixa: mediana %7.2f ms   p99 %7.2f ms\n"
                "    comandos SQL por caixa %6.2f   commits (com escrita) por caixa %5.2f   transações por caixa %6.2f\n"
                "    piso %5.2f ms = %.2f idas e voltas x %.3f ms + %.2f commits x %.3f ms;  mediana/piso %5.2f\n"
                "    execução dos comandos no servidor %5.2f ms por caixa;  piso + execução %5.2f ms;  "
                "mediana/(piso + execução) %5.2f\n",
                static_cast<long long>(TAMANHOS[indiceBase]), rodada, caixas, r.etiquetas, rejeitadas,
                dialogosExibidos(), mediana, percentil(r.daLeitura, 0.99), percentil(r.daApresentacao, 0.5),
                percentil(r.daApresentacao, 0.99), PRIMEIRAS_CAIXAS + 1, percentil(depoisDasPrimeiras, 0.5),
                percentil(depoisDasPrimeiras, 0.99), comandos, commits, (depois.transacoes - antes.transacoes) / n,
                valorPiso, idasEVoltas, piso.idaEVolta, commits, piso.commit, valorPiso > 0 ? mediana / valorPiso : 0.0,
                execucao, pisoComExecucao, pisoComExecucao > 0 ? mediana / pisoComExecucao : 0.0);
    std::fflush(stdout);
    return r.completa;
}

// One station of the four-station run, in a process of its own (as on the plant, where each
// station is a workstation): prints "estacao N mediana X p99 Y etiquetas Z".
int executarFilha(int indiceBase, int estacao, int caixas)
{
    const QString banco = nomeBase(indiceBase);
    usarBase(banco);
    Administracao admin(banco);
    SessaoHost sessao(banco);
    const int linha = 10 + estacao;
    const Resultado r = executarEstacao(admin.db, linha, QStringLiteral("ESTACAO0%1").arg(estacao + 1),
                                        SERIAL_LINHAS_EXTRAS + qint64(estacao) * SERIAL_POR_LINHA, 1, caixas);
    std::printf("%d %.3f %.3f %zu\n", estacao, percentil(r.daLeitura, 0.5), percentil(r.daLeitura, 0.99), r.etiquetas);
    std::fflush(stdout);
    return r.completa ? 0 : 1;
}

// Four stations on lines 10 to 13 against one database at once; afterwards no box number,
// lot sequence or id may have been given twice.
bool executarQuatro(int indiceBase, int rodada, int caixas, const QString &programa)
{
    const QString banco = nomeBase(indiceBase);
    Administracao admin(banco);
    limparExecucao(admin.db);
    QList<QProcess *> filhas;
    for (int e = 0; e < 4; ++e) {
        auto *p = new QProcess;
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment amb = QProcessEnvironment::systemEnvironment();
        amb.insert(QStringLiteral("BENCH_LINHA_SERVIDOR"), servidor().pasta());
        p->setProcessEnvironment(amb);
        p->start(programa, {QStringLiteral("--estacao"), QString::number(e), QString::number(indiceBase), QString::number(caixas)});
        filhas << p;
    }
    bool ok = true;
    std::printf("linha_10-13/existentes_%-8lld rodada %d  4 estações, %d caixas cada\n",
                static_cast<long long>(TAMANHOS[indiceBase]), rodada, caixas);
    for (QProcess *p : std::as_const(filhas)) {
        p->waitForFinished(-1);
        ok = ok && p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0;
        const QStringList c = QString::fromUtf8(p->readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
        if (c.size() == 4)
            std::printf("    estação %d (linha %d): da leitura à etiqueta mediana %7.2f ms   p99 %7.2f ms   etiquetas %s\n",
                        c[0].toInt() + 1, 10 + c[0].toInt(), c[1].toDouble(), c[2].toDouble(), qPrintable(c[3]));
        delete p;
    }
    const QString desde = QString::number(INICIO_SEQUENCIAS);
    const double repetidos =
        valor(admin.db, QStringLiteral("SELECT count(*) - count(DISTINCT numero_caixa) FROM kalda_pcp.lote_entrada "
                                       "WHERE id_lote_entrada > %1").arg(desde)) +
        valor(admin.db, QStringLiteral("SELECT count(*) - count(DISTINCT id_pre_etiqueta) FROM kalda_pcp.lote_entrada "
                                       "WHERE id_lote_entrada > %1").arg(desde)) +
        valor(admin.db, QStringLiteral("SELECT count(*) - count(DISTINCT id_lote_entrada) FROM kalda_pcp.lote_entrada")) +
        valor(admin.db, QStringLiteral("SELECT count(*) - count(DISTINCT id_producao_automatica) FROM kalda_pcp.producao_automatica")) +
        valor(admin.db, QStringLiteral("SELECT count(*) - count(DISTINCT (data_lote, sequencia_lote)) FROM kalda_pcp.lote_separacao"));
    const double caixasGravadas = valor(admin.db, QStringLiteral(
        "SELECT count(*) FROM kalda_pcp.lote_entrada WHERE id_lote_entrada > %1").arg(desde));
    std::printf("    caixas gravadas %.0f   números, sequências ou ids repetidos: %.0f\n", caixasGravadas, repetidos);
    {
        QSqlQuery q(admin.db);
        q.exec(QStringLiteral("SELECT id_linha_producao, left(mensagem_erro, 10), count(*) FROM kalda_pcp.producao_automatica "
                              "WHERE id_producao_automatica > %1 AND mensagem_erro LIKE 'ERROR%' GROUP BY 1, 2 ORDER BY 1, 2").arg(desde));
        while (q.next())
            std::printf("    rejeitadas na linha %s: %s x %s\n", qPrintable(q.value(0).toString()),
                        qPrintable(q.value(1).toString()), qPrintable(q.value(2).toString()));
    }
    std::fflush(stdout);
    return ok && repetidos == 0;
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

    DialogosRespondidos dialogos;
    setDialogos(&dialogos);
    RelogioSemConfirmacao relogio;
    setRelogio(&relogio);
    g_dialogos = &dialogos;
    QTemporaryDir diarios;
    qputenv("KALDA_DIARIO_PASTA", diarios.path().toUtf8());

    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("--estacao")) {
        // A station of the four-station run, on the server the parent started, as its own
        // workstation.
        Servidor::usar(qEnvironmentVariable("BENCH_LINHA_SERVIDOR"));
        qputenv("ClientName", QByteArray("ESTACAO0") + QByteArray::number(args[2].toInt() + 1));
        const int resultado = executarFilha(args[3].toInt(), args[2].toInt(), args[4].toInt());
        setDialogos(nullptr);
        setRelogio(nullptr);
        return resultado;
    }

    Servidor s;
    if (!s.preparar())
        return 1;

    // Rounds alternate the sizes so both see the same load of the machine.
    int rodadas = qEnvironmentVariableIntValue("BENCH_LINHA_RODADAS", &ok);
    if (!ok || rodadas <= 0)
        rodadas = 2;
    int resultado = 0;
    for (int rodada = 1; rodada <= rodadas && resultado == 0; ++rodada)
        for (int i = 0; i < 2 && resultado == 0; ++i)
            if (!executarLinha(i, rodada, caixas))
                resultado = 1;
    for (int i = 0; i < 2 && resultado == 0; ++i)
        if (!executarQuatro(i, 1, caixas, app.applicationFilePath()))
            resultado = 1;
    setDialogos(nullptr);
    setRelogio(nullptr);
    return resultado;
}
