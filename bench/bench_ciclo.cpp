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
// The server is private (Unix socket in a temporary folder) and keeps PostgreSQL's default
// durability settings, so commits reach the disk as on a plant's server. Extra server options
// may be given in BENCH_CICLO_PG_OPCOES (e.g. "-c synchronous_commit=off" to see the cost
// without the disk); BENCH_CICLO_DETALHE=1 lists the statements of each run.

#include "AmbienteCiclo.h"
#include "BancoDados.h"
#include "CicloProducao.h"
#include "Dialogos.h"
#include "Relogio.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// Serials of the pre-labels the runs read; the rows of earlier runs are removed before each.
constexpr qint64 SERIAL_INICIAL = 5000001;
constexpr int CAIXAS_POR_EXECUCAO = 1000;
// Identifiers drawn by the runs start above every filled row.
constexpr qint64 INICIO_SEQUENCIAS = 50000000;
const qint64 TAMANHOS[2] = {1000, 1000000};

struct Servidor
{
    QTemporaryDir pasta{QStringLiteral("/tmp/kbench.XXXXXX")};
    QString bin;
    bool iniciado = false;

    static bool executar(const QString &programa, const QStringList &args, bool comoPostgres,
                         const QProcessEnvironment &amb = QProcessEnvironment::systemEnvironment())
    {
        QProcess p;
        p.setProcessEnvironment(amb);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        if (comoPostgres && geteuid() == 0)
            p.start(QStringLiteral("runuser"), QStringList{"-u", "postgres", "--", programa} + args);
        else
            p.start(programa, args);
        return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    bool iniciar()
    {
        QDir raiz(QStringLiteral("/usr/lib/postgresql"));
        QStringList versoes = raiz.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(versoes.begin(), versoes.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
        if (versoes.isEmpty() || !pasta.isValid())
            return false;
        bin = raiz.filePath(versoes.last() + QStringLiteral("/bin"));
        const QString d = pasta.path();
        QFile::setPermissions(d, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                     QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        if (geteuid() == 0 && !executar(QStringLiteral("chown"), {"postgres:", d}, false))
            return false;
        if (!executar(bin + "/initdb", {"-D", d + "/data", "-U", "postgres", "-A", "trust", "-E", "UTF8", "--locale=C.UTF-8", "-N"}, true))
            return false;
        const QString opcoes = QStringLiteral("-c listen_addresses='' -k %1 -c shared_preload_libraries=pg_stat_statements "
                                              "-c pg_stat_statements.track_utility=off %2")
                                   .arg(d, qEnvironmentVariable("BENCH_CICLO_PG_OPCOES"));
        if (!executar(bin + "/pg_ctl", {"-D", d + "/data", "-l", d + "/log", "-w", "-o", opcoes, "start"}, true))
            return false;
        iniciado = true;
        QProcessEnvironment amb = QProcessEnvironment::systemEnvironment();
        amb.insert(QStringLiteral("PGHOST"), d);
        amb.insert(QStringLiteral("PGUSER"), QStringLiteral("postgres"));
        return executar(QStringLiteral("psql"), {"-X", "-q", "-d", "postgres", "-c", "CREATE DATABASE bench"}, false, amb) &&
               executar(QStringLiteral(PA_SOURCE_DIR "/db/apply"), {"--demo", "-d", "bench"}, false, amb);
    }

    ~Servidor()
    {
        if (iniciado)
            executar(bin + "/pg_ctl", {"-D", pasta.path() + "/data", "-m", "fast", "-w", "stop"}, true);
    }
};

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

class DialogosRespondidos : public DialogosOperador
{
public:
    QAtomicInteger<int> exibidos = 0;
    int exibir(const PedidoDialogo &) override
    {
        ++exibidos;
        return QMessageBox::Ok;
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

Servidor *servidor = nullptr;
Impressora *impressora = nullptr;
DialogosRespondidos *dialogos = nullptr;

void sql(QSqlDatabase &db, const QString &comando)
{
    QSqlQuery q(db);
    if (!q.exec(comando)) {
        std::fprintf(stderr, "bench_ciclo: %s\n%s\n", qPrintable(q.lastError().text()), qPrintable(comando));
        std::exit(1);
    }
}

double valor(QSqlDatabase &db, const QString &comando)
{
    QSqlQuery q(db);
    if (!q.exec(comando) || !q.next()) {
        std::fprintf(stderr, "bench_ciclo: %s\n%s\n", qPrintable(q.lastError().text()), qPrintable(comando));
        std::exit(1);
    }
    return q.value(0).toDouble();
}

QSqlRecord registro(QSqlDatabase &db, const QString &comando)
{
    QSqlQuery q(db);
    if (!q.exec(comando) || !q.next())
        return QSqlRecord();
    return q.record();
}

QString nomeBase(int i)
{
    return QStringLiteral("bench_%1").arg(TAMANHOS[i]);
}

// A connection of the calling thread for set-up and measurements (never the cycle's).
class Administracao
{
public:
    explicit Administracao(const QString &banco)
        : m_nome(QStringLiteral("admin_%1_%2").arg(banco).arg(quintptr(QThread::currentThreadId())))
    {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_nome);
        db.setHostName(servidor->pasta.path());
        db.setDatabaseName(banco);
        db.setUserName(QStringLiteral("postgres"));
        if (!db.open()) {
            std::fprintf(stderr, "bench_ciclo: %s\n", qPrintable(db.lastError().text()));
            std::exit(1);
        }
    }
    ~Administracao()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_nome);
    }
    QSqlDatabase db;

private:
    QString m_nome;
};

// Makes `banco` the database of every connection this process opens from now on (the
// cycle's and the label generator's).
void usarBase(const QString &banco)
{
    DefinirParametrosConexao({QStringLiteral("SERVER NAME=") + servidor->pasta.path(),
                              QStringLiteral("DATABASE NAME=") + banco, QStringLiteral("USER NAME=postgres"),
                              QStringLiteral("DEFAULT COMPANY=1")});
}

// History that was there before the station started: boxes and log rows of other orders,
// items, pre-labels and days, spread over a year.
void preencher(QSqlDatabase &db, qint64 total)
{
    const QString ate = QString::number(total);
    sql(db, QStringLiteral(
        "INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao, sequencial_produto, peso, "
        "tipo_movimento, especie_movimento, quantidade, tipo_embalagem, tara_total, producao, codigo_almoxarifado, "
        "id_tabela_pcp, id_item_tabela_pcp, id_linha_producao, id_pre_etiqueta, data_etiqueta) "
        "SELECT i, i, CURRENT_DATE - (i % 365), 101 + (i % 6), 10 + (i % 20), 1, 'PRD', 1 + (i % 12), '1', 0.8, 1, 20, "
        "100000 + (i % 5000), 200000 + (i % 20000), 10 + 10 * (i % 2), 20000000 + i, LOCALTIMESTAMP(0) - (i % 365) * interval '1 day' "
        "FROM generate_series(1, %1) i").arg(ate));
    sql(db, QStringLiteral(
        "INSERT INTO kalda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta, "
        "id_lote_entrada, data_producao, data_criacao, usuario_criacao, string_plc, mensagem_erro, id_tabela_pcp) "
        "SELECT i, 10 + 10 * (i % 2), 20000000 + i, CASE WHEN i % 10 = 0 THEN NULL ELSE i END, CURRENT_DATE - (i % 365), "
        "LOCALTIMESTAMP(0) - (i % 365) * interval '1 day', 'postgres', '000001001' || lpad((20000000 + i)::text, 10, '0') || '11%06%15230g', "
        "CASE WHEN i % 10 = 0 THEN 'ERROR_0008: Peso abaixo do permitido' ELSE 'Gerado Lote Entrada' END, 100000 + (i % 5000) "
        "FROM generate_series(1, %1) i").arg(ate));
    sql(db, QStringLiteral("VACUUM ANALYZE"));
}

void prepararPlanta(QSqlDatabase &db)
{
    // The demo's own day of the station log lives in another identifier range; the history
    // of each run is the generated one.
    sql(db, QStringLiteral("DELETE FROM kalda_pcp.producao_automatica"));
    sql(db, QStringLiteral("DELETE FROM kalda_pcp.lote_entrada"));
    const QString n = QString::number(INICIO_SEQUENCIAS);
    sql(db, QStringLiteral("SELECT setval('kalda_pcp.sq_lote_entrada', %1)").arg(n));
    sql(db, QStringLiteral("SELECT setval('kalda_pcp.sq_producao_automatica', %1)").arg(n));
    // Today's pre-labels of the runs: one per box and line.
    sql(db, QStringLiteral("INSERT INTO kalda_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao, data_criacao, amostra) "
                           "SELECT %1 + i, CASE WHEN i % 2 = 0 THEN 10 ELSE 20 END, LOCALTIMESTAMP(0), 'N' "
                           "FROM generate_series(0, %2) i").arg(SERIAL_INICIAL).arg(4 * CAIXAS_POR_EXECUCAO));
    // The export order's day of deboning: enough heads for every box with traced pieces.
    sql(db, QStringLiteral("INSERT INTO kalda_pcp.pesagem_desossa (id_pesagem_desossa, id_ordem_producao, peso) "
                           "SELECT 100 + i, 1, 120 FROM generate_series(1, %1) i").arg(4 * CAIXAS_POR_EXECUCAO));
    // Items big enough never to close during a run.
    sql(db, QStringLiteral("UPDATE kalda_pcp.item_tabela_pcp SET quantidade_produzir = 1e9"));
    sql(db, QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_stat_statements"));
}

// Rows of earlier runs are removed so every run starts from the same day.
void limparExecucao(QSqlDatabase &db)
{
    const QString n = QString::number(INICIO_SEQUENCIAS);
    sql(db, QStringLiteral("DELETE FROM kalda_pcp.lote_entrada WHERE id_lote_entrada > %1").arg(n));
    sql(db, QStringLiteral("DELETE FROM kalda_pcp.producao_automatica WHERE id_producao_automatica > %1").arg(n));
    sql(db, QStringLiteral("UPDATE kalda_pcp.item_tabela_pcp SET situacao = 'A'"));
    for (const char *t : {"kalda_pcp.lote_entrada", "kalda_pcp.producao_automatica", "kalda_pcp.item_tabela_pcp",
                          "kalda.clausula_in_dados"})
        sql(db, QStringLiteral("VACUUM ANALYZE %1").arg(QLatin1String(t)));
}

double percentil(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const auto i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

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

    sql(admin.db, QStringLiteral("SELECT pg_stat_statements_reset()"));
    const QString xact = QStringLiteral("SELECT xact_commit FROM pg_stat_database WHERE datname = '%1'").arg(banco);
    const double transacoesAntes = valor(admin.db, xact);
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
        rejeitadas += !ciclo.vERRO.isEmpty();
    }

    // Statistics reach the shared views when a backend goes idle; give them a moment.
    QSqlDatabase proprio = conexao.banco();
    sql(proprio, QStringLiteral("SELECT pg_stat_force_next_flush()"));
    sql(admin.db, QStringLiteral("SELECT pg_sleep(1.2)"));
    const double comandos = valor(admin.db, QStringLiteral(
        "SELECT COALESCE(sum(calls), 0) FROM pg_stat_statements s JOIN pg_database d ON d.oid = s.dbid "
        "WHERE d.datname = '%1' AND s.query NOT ILIKE '%pg_stat%' AND s.query NOT ILIKE '%xact_commit%'").arg(banco));
    const double transacoes = valor(admin.db, xact) - transacoesAntes;

    if (qEnvironmentVariableIsSet("BENCH_CICLO_DETALHE")) {
        QSqlQuery q(admin.db);
        q.exec(QStringLiteral("SELECT calls, round(mean_exec_time::numeric, 3), left(regexp_replace(query, '\\s+', ' ', 'g'), 90) "
                              "FROM pg_stat_statements s JOIN pg_database d ON d.oid = s.dbid WHERE d.datname = '%1' "
                              "AND s.query NOT ILIKE '%pg_stat%' ORDER BY mean_exec_time DESC").arg(banco));
        while (q.next())
            std::fprintf(stderr, "%6lld %8s ms  %s\n", q.value(0).toLongLong(), qPrintable(q.value(1).toString()),
                         qPrintable(q.value(2).toString()));
    }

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("KALDA_CONFIG", "/nonexistent/ProducaoAutomatizada.ini");
    Servidor s;
    servidor = &s;
    if (!s.iniciar()) {
        std::fprintf(stderr, "bench_ciclo: could not start the private PostgreSQL server\n");
        return 1;
    }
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
    benchmark::Initialize(&argc, argv);

    // Set-up and runs in a thread of their own, the station's worker; this thread serves
    // the label generator and the printer.
    int resultado = 0;
    QThread *trabalhador = QThread::create([&] {
        {
            Administracao modelo(QStringLiteral("bench"));
            prepararPlanta(modelo.db);
        }
        for (int i = 0; i < 2; ++i) {
            {
                Administracao pg(QStringLiteral("postgres"));
                sql(pg.db, QStringLiteral("CREATE DATABASE %1 TEMPLATE bench").arg(nomeBase(i)));
            }
            Administracao b(nomeBase(i));
            preencher(b.db, TAMANHOS[i]);
        }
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
