/*
 * Starts a throwaway PostgreSQL server in a temporary folder, fills its databases with plant data
 * and history, and measures what it does while a benchmark runs. Servidor builds the "bench"
 * database first and copies it with CREATE DATABASE ... TEMPLATE, so whatever prepararPlanta puts
 * there reaches each copy made afterwards. Administracao opens connections through
 * pastaServidor(), which reads either the folder given to Servidor::usar or the Servidor held in
 * `atual`; one of them must be set before a connection is made. For a measured run, usarBase and
 * limparExecucao come first, then zerarComandos, and contadores is read afterwards. Failures while
 * starting are returned as false, whereas a failed connection or set-up statement ends the
 * process.
 */
#include "BaseBench.h"

#include "BancoDados.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace bench {

namespace {

// Not owned. It is set before the server starts and cleared by the destructor of the same
// Servidor.
Servidor *atual = nullptr;
// Numbers the connection names. It is atomic because connections may be made in several threads,
// and Qt replaces an existing connection when a name is used twice.
QAtomicInteger<int> contadorConexoes;

// Runs a program to its end and returns true only for a normal exit with code 0. Its standard
// output is dropped, while its errors go on to this process's stderr, so the cause of a failure
// can be read there.
bool executar(const QString &programa, const QStringList &args, bool comoPostgres,
              const QProcessEnvironment &amb = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(amb);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    // initdb and pg_ctl refuse to run as root, so under root they are started as the postgres
    // user. The "--" ends runuser's own options; without it, arguments such as -D would be taken
    // as runuser's.
    if (comoPostgres && geteuid() == 0)
        p.start(QStringLiteral("runuser"), QStringList{"-u", "postgres", "--", programa} + args);
    else
        p.start(programa, args);
    // -1 means no time limit. waitForFinished also returns false when the program could not be
    // started, and the exit code means something only after a normal exit.
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// History that was there before the station started: boxes and log rows of other orders,
// items, pre-labels and days, spread over a year.
void preencher(QSqlDatabase &db, qint64 total)
{
    const QString ate = QString::number(total);
    // Loaded with the triggers off and counted once afterwards, as a bulk load would be.
    sql(db, QStringLiteral("ALTER TABLE kalda_pcp.lote_entrada DISABLE TRIGGER USER"));
    sql(db, QStringLiteral(
        "INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao, sequencial_produto, peso, "
        "tipo_movimento, especie_movimento, quantidade, tipo_embalagem, tara_total, producao, codigo_almoxarifado, "
        "id_tabela_pcp, id_item_tabela_pcp, id_linha_producao, id_pre_etiqueta, data_etiqueta) "
        "SELECT i, i, CURRENT_DATE - (i % 365), 101 + (i % 6), 10 + (i % 20), 1, 'PRD', 1 + (i % 12), '1', 0.8, 1, 20, "
        "100000 + (i % 5000), 200000 + (i % 20000), 10 + 10 * (i % 2), 20000000 + i, LOCALTIMESTAMP(0) - (i % 365) * interval '1 day' "
        "FROM generate_series(1, %1) i").arg(ate));
    // Row i repeats the line, pre-label, order and day of box i; each tenth row is a rejected
    // reading with no box. arg() replaces only the lowest-numbered marker, here %1, which is why
    // the %06 and %15 inside the reading survive. A second arg() call would overwrite them.
    sql(db, QStringLiteral(
        "INSERT INTO kalda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta, "
        "id_lote_entrada, data_producao, data_criacao, usuario_criacao, string_plc, mensagem_erro, id_tabela_pcp) "
        "SELECT i, 10 + 10 * (i % 2), 20000000 + i, CASE WHEN i % 10 = 0 THEN NULL ELSE i END, CURRENT_DATE - (i % 365), "
        "LOCALTIMESTAMP(0) - (i % 365) * interval '1 day', 'postgres', '000001001' || lpad((20000000 + i)::text, 10, '0') || '11%06%15230g', "
        "CASE WHEN i % 10 = 0 THEN 'ERROR_0008: Peso abaixo do permitido' ELSE 'Gerado Lote Entrada' END, 100000 + (i % 5000) "
        "FROM generate_series(1, %1) i").arg(ate));
    // Back on before the runs, so that the boxes they insert fire the triggers again.
    sql(db, QStringLiteral("ALTER TABLE kalda_pcp.lote_entrada ENABLE TRIGGER USER"));
    sql(db, QStringLiteral("SELECT kalda_pcp.recontar_resumo_lote_entrada()"));
    // Gives the planner fresh statistics after the bulk load. VACUUM cannot run inside a
    // transaction, so this must not be wrapped in one together with the inserts.
    sql(db, QStringLiteral("VACUUM ANALYZE"));
}

// Expects a freshly loaded demo plant and must run before "bench" is copied, since the copies take
// their orders, pre-labels and sequence positions from it.
void prepararPlanta(QSqlDatabase &db)
{
    // The demo's own day of the station log lives in another identifier range; the history
    // of each run is the generated one.
    sql(db, QStringLiteral("DELETE FROM kalda_pcp.producao_automatica"));
    sql(db, QStringLiteral("DELETE FROM kalda_pcp.lote_entrada"));
    const QString n = QString::number(INICIO_SEQUENCIAS);
    // The next value drawn is n + 1, that is 50000001. limparExecucao relies on this: it deletes
    // identifiers above n and so touches only rows made by runs.
    sql(db, QStringLiteral("SELECT setval('kalda_pcp.sq_lote_entrada', %1)").arg(n));
    sql(db, QStringLiteral("SELECT setval('kalda_pcp.sq_producao_automatica', %1)").arg(n));
    // Today's pre-labels of the runs: one per box and line.
    sql(db, QStringLiteral("INSERT INTO kalda_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao, data_criacao, amostra) "
                           "SELECT %1 + i, CASE WHEN i % 2 = 0 THEN 10 ELSE 20 END, LOCALTIMESTAMP(0), 'N' "
                           "FROM generate_series(0, %2) i").arg(SERIAL_INICIAL).arg(PRE_ETIQUETAS));
    // The export order's day of deboning: enough heads for every box with traced pieces.
    sql(db, QStringLiteral("INSERT INTO kalda_pcp.pesagem_desossa (id_pesagem_desossa, id_ordem_producao, peso) "
                           "SELECT 100 + i, 1, 120 FROM generate_series(1, %1) i").arg(PRE_ETIQUETAS));
    // Items big enough never to close during a run.
    sql(db, QStringLiteral("UPDATE kalda_pcp.item_tabela_pcp SET quantidade_produzir = 1e9"));
    // An extension belongs to one database, so creating it here hands it to the copies too. Its
    // view works only because iniciar preloads the library.
    sql(db, QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_stat_statements"));

    // Lines 11 on for the runs of several stations: copies of line 10 with their own orders and
    // items, each run by its own workstation (ESTACAO02, ESTACAO03, ...), and their pre-labels.
    sql(db, QStringLiteral(R"(
DO $$
DECLARE l int;
BEGIN
  FOR e IN 1..%1 LOOP
    l := CASE WHEN e < 10 THEN 10 + e ELSE 100 + e END;
    INSERT INTO kalda_pcp.linha_producao
    SELECT (jsonb_populate_record(NULL::kalda_pcp.linha_producao,
            to_jsonb(x) || jsonb_build_object('id_linha_producao', l, 'descricao', x.descricao || ' ' || l))).*
      FROM kalda_pcp.linha_producao x WHERE x.id_linha_producao = 10;
    INSERT INTO kalda_pcp.usuario_linha_producao
    SELECT (jsonb_populate_record(NULL::kalda_pcp.usuario_linha_producao,
            to_jsonb(x) || jsonb_build_object('id_linha_producao', l))).*
      FROM kalda_pcp.usuario_linha_producao x WHERE x.id_linha_producao = 10;
    INSERT INTO kalda_pcp.grupo_materia_prima
    SELECT (jsonb_populate_record(NULL::kalda_pcp.grupo_materia_prima,
            to_jsonb(x) || jsonb_build_object('id_linha_producao', l))).*
      FROM kalda_pcp.grupo_materia_prima x WHERE x.id_linha_producao = 10;
    INSERT INTO kalda_pcp.item_tabela_pcp
    SELECT (jsonb_populate_record(NULL::kalda_pcp.item_tabela_pcp,
            to_jsonb(i) || jsonb_build_object('id_tabela_pcp', i.id_tabela_pcp * 1000 + l,
                                              'id_item_tabela_pcp', i.id_item_tabela_pcp * 1000 + l))).*
      FROM kalda_pcp.item_tabela_pcp i
      JOIN kalda_pcp.tabela_pcp t ON t.id_tabela_pcp = i.id_tabela_pcp
     WHERE t.id_linha_producao = 10;
    INSERT INTO kalda_pcp.tabela_pcp
    SELECT (jsonb_populate_record(NULL::kalda_pcp.tabela_pcp,
            to_jsonb(x) || jsonb_build_object('id_linha_producao', l, 'id_tabela_pcp', x.id_tabela_pcp * 1000 + l))).*
      FROM kalda_pcp.tabela_pcp x WHERE x.id_linha_producao = 10;
    -- the deboning of each order, whose heads the traced pieces come from
    INSERT INTO kalda_pcp.ordem_producao
    SELECT (jsonb_populate_record(NULL::kalda_pcp.ordem_producao,
            to_jsonb(op) || jsonb_build_object('id_ordem_producao', op.id_ordem_producao * 1000 + l,
                                               'id_tabela_pcp', op.id_tabela_pcp * 1000 + l))).*
      FROM kalda_pcp.ordem_producao op
      JOIN kalda_pcp.tabela_pcp t ON t.id_tabela_pcp = op.id_tabela_pcp
     WHERE t.id_linha_producao = 10;
    INSERT INTO kalda_pcp.pesagem_desossa
    SELECT (jsonb_populate_record(NULL::kalda_pcp.pesagem_desossa,
            to_jsonb(pd) || jsonb_build_object('id_pesagem_desossa', pd.id_pesagem_desossa + l * 10000000,
                                               'id_ordem_producao', pd.id_ordem_producao * 1000 + l))).*
      FROM kalda_pcp.pesagem_desossa pd
      JOIN kalda_pcp.ordem_producao op ON op.id_ordem_producao = pd.id_ordem_producao
      JOIN kalda_pcp.tabela_pcp t ON t.id_tabela_pcp = op.id_tabela_pcp
     WHERE t.id_linha_producao = 10;
    INSERT INTO kalda_pcp.parametro_balanca
    SELECT (jsonb_populate_record(NULL::kalda_pcp.parametro_balanca,
            to_jsonb(x) || jsonb_build_object('id_parametro_balanca', x.id_parametro_balanca * 1000 + l,
                                              'estacao', 'ESTACAO' || lpad((e + 1)::text, 2, '0')))).*
      FROM kalda_pcp.parametro_balanca x WHERE x.estacao = 'ESTACAO01' AND x.codigo_empresa = 1;
  END LOOP;
END $$)").arg(LINHAS_ESTACOES - 1));
    sql(db, QStringLiteral("INSERT INTO kalda_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao, data_criacao, amostra) "
                           "SELECT %1 + e * %2 + i, CASE WHEN e < 10 THEN 10 + e ELSE 100 + e END, LOCALTIMESTAMP(0), 'N' "
                           "FROM generate_series(0, %4) e, generate_series(0, %3) i")
                .arg(SERIAL_LINHAS_EXTRAS).arg(SERIAL_POR_LINHA).arg(PRE_ETIQUETAS / 2).arg(LINHAS_ESTACOES - 1));
}

} // namespace

// Stays empty in the process that started the server; once set, it takes precedence over `atual`.
QString pastaExterna;

// Needs a living Servidor on which preparar or prepararSoPlanta was called. A process that only
// called Servidor::usar has none, and should ask pastaServidor() instead.
Servidor &servidor()
{
    return *atual;
}

// Call it before the first Administracao or usarBase, which read the folder at the moment they
// run.
void Servidor::usar(const QString &pasta)
{
    pastaExterna = pasta;
}

QString pastaServidor()
{
    return pastaExterna.isEmpty() ? atual->pasta() : pastaExterna;
}

// The index must be 0 or 1, as it goes straight into TAMANHOS: 0 gives bench_1000 and 1 gives
// bench_1000000.
QString nomeBase(int indiceTamanho)
{
    return QStringLiteral("bench_%1").arg(TAMANHOS[indiceTamanho]);
}

QString nomeBaseOrdemGrande()
{
    return QStringLiteral("bench_ordem_grande");
}

int linhaEstacao(int indice)
{
    return indice < 10 ? 10 + indice : 100 + indice;
}

// Padded to two digits, so index 0 gives ESTACAO01 and index 9 gives ESTACAO10. prepararPlanta
// builds the same names with lpad when it copies the scale parameters; change both together.
QString nomeEstacao(int indice)
{
    return QStringLiteral("ESTACAO%1").arg(indice + 1, 2, 10, QLatin1Char('0'));
}

// The server's socket lives in this folder too, and Unix socket paths are limited to about a
// hundred characters, so the path has to stay short.
Servidor::Servidor() : m_pasta(QStringLiteral("/tmp/kbench.XXXXXX")) {}

// The server is stopped in the body because m_pasta is destroyed after it, and that removes the
// data directory.
Servidor::~Servidor()
{
    // "fast" disconnects the remaining clients instead of waiting for them, and -w returns only
    // once the server is down.
    if (m_iniciado)
        executar(m_bin + "/pg_ctl", {"-D", m_pasta.path() + "/data", "-m", "fast", "-w", "stop"}, true);
    if (atual == this)
        atual = nullptr;
}

// Finds the newest installed PostgreSQL, creates a cluster, starts it and loads the demo into
// "bench". The first step that fails ends it with false.
bool Servidor::iniciar()
{
    QDir raiz(QStringLiteral("/usr/lib/postgresql"));
    QStringList versoes = raiz.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, because as text "9" would sort after "16" and be taken as the newest. A
    // name that is not a whole number counts as 0 and sorts first.
    std::sort(versoes.begin(), versoes.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    if (versoes.isEmpty() || !m_pasta.isValid())
        return false;
    m_bin = raiz.filePath(versoes.last() + QStringLiteral("/bin"));
    const QString d = m_pasta.path();
    // QTemporaryDir creates the folder for its owner alone; others need to pass through it to
    // reach the data and the socket.
    QFile::setPermissions(d, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                 QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // Under root the cluster is created by the postgres user, who must therefore own the folder.
    if (geteuid() == 0 && !executar(QStringLiteral("chown"), {"postgres:", d}, false))
        return false;
    // With "trust" no password is asked, so connections give just a user name. -N skips flushing
    // to disk during initdb only; it does not change the durability of the running server.
    if (!executar(m_bin + "/initdb", {"-D", d + "/data", "-U", "postgres", "-A", "trust", "-E", "UTF8", "--locale=C.UTF-8", "-N"}, true))
        return false;
    // -k puts the socket in the temporary folder, which is the host name that clients use.
    // pg_stat_statements can be loaded only at server start, and track_utility=off keeps commands
    // such as VACUUM or COMMIT out of its counts. BENCH_PG_OPCOES comes last because a later -c
    // overrides an earlier one for the same setting.
    const QString opcoes = QStringLiteral("-c listen_addresses='' -k %1 -c shared_preload_libraries=pg_stat_statements "
                                          "-c pg_stat_statements.track_utility=off %2")
                               .arg(d, qEnvironmentVariable("BENCH_PG_OPCOES"));
    if (!executar(m_bin + "/pg_ctl", {"-D", d + "/data", "-l", d + "/log", "-w", "-o", opcoes, "start"}, true))
        return false;
    // Set as soon as the server runs, so the destructor stops it even when loading the demo below
    // fails.
    m_iniciado = true;
    QProcessEnvironment amb = QProcessEnvironment::systemEnvironment();
    // psql and the apply script are told only the database name; these variables lead them to this
    // server.
    amb.insert(QStringLiteral("PGHOST"), d);
    amb.insert(QStringLiteral("PGUSER"), QStringLiteral("postgres"));
    return executar(QStringLiteral("psql"), {"-X", "-q", "-d", "postgres", "-c", "CREATE DATABASE bench"}, false, amb) &&
           executar(QStringLiteral(PA_SOURCE_DIR "/db/apply"), {"--demo", "-d", "bench"}, false, amb);
}

bool Servidor::preparar(bool comHistorico)
{
    // Set before anything connects, since Administracao finds the socket folder through it.
    atual = this;
    if (!iniciar()) {
        std::fprintf(stderr, "bench: could not start the private PostgreSQL server\n");
        return false;
    }
    {
        // The inner scope closes this connection before the copies are made: PostgreSQL refuses to
        // copy a template database while another session is connected to it.
        Administracao modelo(QStringLiteral("bench"));
        prepararPlanta(modelo.db);
    }
    // Without history the loop body never runs, which leaves "bench" alone.
    for (int i = 0; i < 2 && comHistorico; ++i) {
        {
            // Connects to "postgres" and not to "bench", which must have no sessions while it is
            // copied.
            Administracao pg(QStringLiteral("postgres"));
            sql(pg.db, QStringLiteral("CREATE DATABASE %1 TEMPLATE bench").arg(nomeBase(i)));
        }
        Administracao b(nomeBase(i));
        preencher(b.db, TAMANHOS[i]);
    }
    return true;
}

bool Servidor::prepararSoPlanta()
{
    atual = this;
    if (!iniciar()) {
        std::fprintf(stderr, "bench: could not start the private PostgreSQL server\n");
        return false;
    }
    // Closed on return, so "bench" can still serve as a template afterwards.
    Administracao modelo(QStringLiteral("bench"));
    prepararPlanta(modelo.db);
    return true;
}

// Needs a running server whose "bench" is already prepared and has no open sessions.
void Servidor::prepararOrdemGrande()
{
    {
        Administracao pg(QStringLiteral("postgres"));
        sql(pg.db, QStringLiteral("CREATE DATABASE %1 TEMPLATE bench").arg(nomeBaseOrdemGrande()));
    }
    Administracao b(nomeBaseOrdemGrande());
    preencher(b.db, TAMANHOS[0]);
    // Line 10's export order (item 10031, product 106, two pieces a head): its heads on the
    // deboning order, and the boxes of four pieces it already made, as on a late day of it.
    const double cabecas = valor(b.db, QStringLiteral("SELECT count(*) FROM kalda_pcp.pesagem_desossa WHERE id_ordem_producao = 1"));
    // Loaded with the triggers off and counted once afterwards.
    sql(b.db, QStringLiteral("ALTER TABLE kalda_pcp.pesagem_desossa DISABLE TRIGGER USER"));
    sql(b.db, QStringLiteral("ALTER TABLE kalda_pcp.lote_entrada DISABLE TRIGGER USER"));
    // Adds only the heads still lacking: with 4000 already there, 396000 more make 400000. If the
    // order already had enough, generate_series would get an upper bound below 1 and insert
    // nothing.
    sql(b.db, QStringLiteral("INSERT INTO kalda_pcp.pesagem_desossa (id_pesagem_desossa, id_ordem_producao, peso) "
                             "SELECT 30000000 + i, 1, 120 FROM generate_series(1, %1) i")
                  .arg(CABECAS_ORDEM_GRANDE - qint64(cabecas)));
    // 100000 boxes of 4 pieces use 400000 of the 800000 pieces that 400000 heads give, so the
    // order still has pieces left for a run. The identifiers lie above the generated history and
    // below INICIO_SEQUENCIAS, so limparExecucao keeps these boxes.
    sql(b.db, QStringLiteral("INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao, sequencial_produto, "
                             "peso, tipo_movimento, especie_movimento, quantidade, tipo_embalagem, tara_total, producao, "
                             "codigo_almoxarifado, id_tabela_pcp, id_item_tabela_pcp, id_linha_producao, id_pre_etiqueta, data_etiqueta) "
                             "SELECT 30000000 + i, 30000000 + i, CURRENT_DATE - (i % 30), 106, 12, 1, 'PRD', 4, '1', 0.8, 1, 20, "
                             "1003, 10031, 10, 30000000 + i, LOCALTIMESTAMP(0) - (i % 30) * interval '1 day' "
                             "FROM generate_series(1, %1) i").arg(CAIXAS_ORDEM_GRANDE));
    sql(b.db, QStringLiteral("ALTER TABLE kalda_pcp.pesagem_desossa ENABLE TRIGGER USER"));
    sql(b.db, QStringLiteral("ALTER TABLE kalda_pcp.lote_entrada ENABLE TRIGGER USER"));
    sql(b.db, QStringLiteral("SELECT kalda_pcp.recontar_resumo_lote_entrada(), kalda_pcp.recontar_resumo_pesagem_desossa()"));
    sql(b.db, QStringLiteral("VACUUM ANALYZE"));
}

// Sums clock ticks from /proc and turns them into seconds. The total runs from the server's start,
// so a run's cost is the difference between two calls.
double Servidor::cpuServidor() const
{
    // utime, stime, cutime and cstime of the postmaster and of each of its children, in ticks.
    auto ticks = [](qint64 pid, bool filhosColhidos) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            return 0.0;
        const QByteArray t = f.readAll();
        // The process name, in parentheses, may itself contain spaces or a ")", so splitting
        // starts after the last one. c[n] is then field n + 3 of the stat line.
        const QList<QByteArray> c = t.mid(t.lastIndexOf(')') + 2).split(' ');
        // Fields after the name start at the state (field 3): utime is field 14.
        if (c.size() < 15)
            return 0.0;
        double v = c[11].toDouble() + c[12].toDouble();
        // Only the postmaster is asked for the time of children it has reaped; this keeps the work
        // of connections that have already closed in the total.
        if (filhosColhidos)
            v += c[13].toDouble() + c[14].toDouble();
        return v;
    };
    QFile pidFile(m_pasta.path() + QStringLiteral("/data/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return 0;
    // The first line of postmaster.pid is the postmaster's process id.
    const qint64 postmaster = pidFile.readLine().trimmed().toLongLong();
    double total = ticks(postmaster, true);
    const QStringList processos = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &p : processos) {
        bool ok = false;
        const qint64 pid = p.toLongLong(&ok);
        if (!ok || pid == postmaster)
            continue;
        QFile st(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this read; it is then passed over.
        if (!st.open(QIODevice::ReadOnly))
            continue;
        const QByteArray t = st.readAll();
        const QList<QByteArray> c = t.mid(t.lastIndexOf(')') + 2).split(' ');
        // c[1] is field 4, the parent's process id, which picks out the server's own processes.
        if (c.size() > 1 && c[1].toLongLong() == postmaster)
            total += ticks(pid, false);
    }
    // With the usual 100 ticks a second, 250 ticks are 2.5 s.
    return total / double(sysconf(_SC_CLK_TCK));
}

Administracao::Administracao(const QString &banco)
    : m_nome(QStringLiteral("admin_%1_%2").arg(banco).arg(++contadorConexoes))
{
    db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_nome);
    // libpq takes a host that begins with "/" as the folder of a Unix socket.
    db.setHostName(pastaServidor());
    db.setDatabaseName(banco);
    db.setUserName(QStringLiteral("postgres"));
    if (!db.open()) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(db.lastError().text()));
        std::exit(1);
    }
}

Administracao::~Administracao()
{
    db.close();
    // The handle must be let go before removeDatabase, or Qt warns that the connection is still in
    // use.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_nome);
}

// Passes the same socket folder that Administracao uses, so the measured connections and the
// measuring ones meet on one server.
void usarBase(const QString &banco)
{
    DefinirParametrosConexao({QStringLiteral("SERVER NAME=") + pastaServidor(),
                              QStringLiteral("DATABASE NAME=") + banco, QStringLiteral("USER NAME=postgres"),
                              QStringLiteral("DEFAULT COMPANY=1")});
}

// Deletes by identifier, so the generated history stays. The sequences are not set back; later
// runs go on drawing higher numbers.
void limparExecucao(QSqlDatabase &db)
{
    const QString n = QString::number(INICIO_SEQUENCIAS);
    sql(db, QStringLiteral("DELETE FROM kalda_pcp.lote_entrada WHERE id_lote_entrada > %1").arg(n));
    sql(db, QStringLiteral("DELETE FROM kalda_pcp.producao_automatica WHERE id_producao_automatica > %1").arg(n));
    sql(db, QStringLiteral("UPDATE kalda_pcp.item_tabela_pcp SET situacao = 'A'"));
    // The deletes and the update of every item leave dead rows behind; clearing them keeps one run
    // from slowing the next.
    for (const char *t : {"kalda_pcp.lote_entrada", "kalda_pcp.producao_automatica", "kalda_pcp.item_tabela_pcp",
                          "kalda.clausula_in_dados"})
        sql(db, QStringLiteral("VACUUM ANALYZE %1").arg(QLatin1String(t)));
}

void sql(QSqlDatabase &db, const QString &comando)
{
    QSqlQuery q(db);
    if (!q.exec(comando)) {
        std::fprintf(stderr, "bench: %s\n%s\n", qPrintable(q.lastError().text()), qPrintable(comando));
        std::exit(1);
    }
}

// Returns the first column of the first row. A query without rows is as fatal as a failed one,
// while a NULL reads as 0.
double valor(QSqlDatabase &db, const QString &comando)
{
    QSqlQuery q(db);
    if (!q.exec(comando) || !q.next()) {
        std::fprintf(stderr, "bench: %s\n%s\n", qPrintable(q.lastError().text()), qPrintable(comando));
        std::exit(1);
    }
    return q.value(0).toDouble();
}

// Unlike sql and valor it does not exit: a failed or empty query gives an empty record, whose
// values read as invalid and convert to 0.
QSqlRecord registro(QSqlDatabase &db, const QString &comando)
{
    QSqlQuery q(db);
    if (!q.exec(comando) || !q.next())
        return QSqlRecord();
    return q.record();
}

// Clears the statement counters of all databases, but not the transaction count, which comes from
// another view.
void zerarComandos(QSqlDatabase &admin)
{
    sql(admin, QStringLiteral("SELECT pg_stat_statements_reset()"));
}

Contadores contadores(QSqlDatabase &admin, const QString &banco)
{
    Contadores c;
    // The bench's own statements left out; its pauses count as statements, not as time.
    const QSqlRecord r = registro(admin, QStringLiteral(
        "SELECT COALESCE(sum(calls), 0), COALESCE(sum(total_exec_time) FILTER (WHERE s.query NOT ILIKE '%pg_sleep%'), 0) "
        "FROM pg_stat_statements s JOIN pg_database d ON d.oid = s.dbid "
        "WHERE d.datname = '%1' AND s.query NOT ILIKE '%pg_stat%' AND s.query NOT ILIKE '%xact_commit%'").arg(banco));
    // The COALESCE calls make both sums 0 when no statement matched.
    c.comandos = r.value(0).toDouble();
    c.execucao = r.value(1).toDouble();
    // Counts since the database's statistics began, not since zerarComandos, so callers subtract
    // an earlier reading.
    c.transacoes = valor(admin, QStringLiteral("SELECT xact_commit FROM pg_stat_database WHERE datname = '%1'").arg(banco));
    return c;
}

void listarComandos(QSqlDatabase &admin, const QString &banco)
{
    // Any value turns the listing on, even 0, because only the variable's presence is checked.
    if (!qEnvironmentVariableIsSet("BENCH_DETALHE"))
        return;
    QSqlQuery q(admin);
    // Plans and their mean time are counted only with pg_stat_statements.track_planning on
    // (BENCH_PG_OPCOES).
    q.exec(QStringLiteral("SELECT calls, round(mean_exec_time::numeric, 3), plans, round(mean_plan_time::numeric, 3), "
                          "left(regexp_replace(query, '\\s+', ' ', 'g'), 90) "
                          "FROM pg_stat_statements s JOIN pg_database d ON d.oid = s.dbid WHERE d.datname = '%1' "
                          "AND s.query NOT ILIKE '%pg_stat%' ORDER BY mean_exec_time DESC").arg(banco));
    while (q.next())
        std::fprintf(stderr, "%6lld %8s ms  planos %6lld %8s ms  %s\n", q.value(0).toLongLong(),
                     qPrintable(q.value(1).toString()), q.value(2).toLongLong(),
                     qPrintable(q.value(3).toString()), qPrintable(q.value(4).toString()));
}

// Takes the nearest rank for p from 0 to 1, sorting its own copy so the caller's order is kept.
// With 1000 values and p = 0.99, 0.99 * 999 + 0.5 = 989.51 picks index 989, the 990th smallest.
double percentil(std::vector<double> v, double p)
{
    // Without this, size() - 1 would wrap around to a huge index.
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// Answers Ok whatever was asked, without blocking the calling thread.
int DialogosRespondidos::exibir(const PedidoDialogo &pedido)
{
    ++exibidos;
    std::fprintf(stderr, "bench: diálogo: %s\n", qUtf8Printable(pedido.texto));
    return QMessageBox::Ok;
}

} // namespace bench
