/*
 * Plays one production day against real station processes and judges how each box fared. A private
 * PostgreSQL server and the simulated devices come up first, because the database preparation
 * stores the ports of those devices; the stations follow, and the two lines start presenting boxes
 * once both stations report themselves started. The day's function then polls through `esperar`,
 * which reads station output, fires faults as shares of the boxes are reached and notices stalls,
 * while device callbacks record presentations and label arrivals under mutexes. When the log and
 * printers hold still, screens are compared with the database, the stations are stopped, and each
 * presented box is matched by its pre-label serial with log rows, box records, labels and
 * journals. The counts land in a `ResultadoDia`, whose other methods turn them into a report and
 * lists of failures.
 */
#include "DiaPlanta.h"

#include "BalancaSimulada.h"
#include "CLPSimulado.h"
#include "ImpressoraRaw.h"
#include "LinhaSerial.h"
#include "ServidorModbus.h"
#include "ServidoresReplicados.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

namespace {

using Relogio = std::chrono::steady_clock;

// The preparation SQL and the label folder names repeat 10 and 20 as literals, so changing a line
// id here means changing it there as well.
constexpr int LINHA_CLP = 10;
constexpr int LINHA_SERIAL = 20;
// Handed to the station process after `--operar`, together with the matching `ClientName` in its
// environment.
const QString DESCRICAO_CLP = QStringLiteral("Encaixotamento Cortes Nobres");
const QString DESCRICAO_SERIAL = QStringLiteral("Encaixotamento Miúdos");
// Pre-labels of the day: their own range on each line, far from the demo plant's.
constexpr qint64 SERIAL_CLP = 7000000;
// The reconciliation keys everything by serial alone, without the line, so the two ranges must not
// meet: the PLC line has room for just under a million boxes before it would reach this start.
constexpr qint64 SERIAL_SERIAL = 8000000;
// Box numbers start here: eight digits no label carries by chance.
constexpr qint64 INICIO_NUMERO_CAIXA = 90000000;
// Limits the problem texts kept in the result, not the counters: the 41st problem is still counted
// but no longer described.
constexpr int MAX_PROBLEMAS = 40;

// The path is fixed at compile time through `PA_SOURCE_DIR`, so the program needs the source tree
// in place when it runs. The day calls this script with `start`, `stop`, `server-stop` and
// `server-start`.
QString script()
{
    return QStringLiteral(PA_SOURCE_DIR "/tests/pg-cluster");
}

// Sleeps with the caller's events flowing (the stations' output is read meanwhile).
void pausa(int ms)
{
    // A nested event loop rather than a blocking sleep: timers and signal handlers of this thread
    // run during the pause, so state they touch may have changed when it returns.
    QEventLoop laco;
    QTimer::singleShot(ms, &laco, &QEventLoop::quit);
    laco.exec();
}

double percentil(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// The pre-label serial in a reading or a barcode (product code, then 10 digits).
qint64 serialDe(const QString &texto)
{
    // Skips the nine characters of the product code: "000001006" followed by "0007000003" gives
    // 7000003. Text that is too short or not numeric there gives 0, which is no serial of the day.
    return texto.mid(9, 10).toLongLong();
}

// A session of the harness's own, opened again whenever the server went away.
class Sessao
{
public:
    // `hosts`: a socket folder, or several with their ports in `opcoes` (Qt's options).
    Sessao(const QString &hosts, const QString &banco, const QString &nome, const QString &opcoes = {}) : m_nome(nome)
    {
        // Only registers the connection; the first `exec` opens it. The name has to be unique
        // among the live sessions, since Qt replaces a connection registered again under the same
        // name.
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), nome);
        m_db.setHostName(hosts);
        m_db.setConnectOptions(opcoes);
        m_db.setDatabaseName(banco);
        m_db.setUserName(QStringLiteral("postgres"));
    }
    ~Sessao()
    {
        // The order matters: Qt complains about a connection still in use when it is removed while
        // a `QSqlDatabase` handle refers to it, so the member is emptied before `removeDatabase`.
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_nome);
    }
    // Runs `sql` (retrying across a restart for up to `prazoMs`); false with erro().
    bool exec(const QString &sql, QSqlQuery *saida = nullptr, int prazoMs = 60000)
    {
        // Each pass opens the connection if needed and sends the whole statement again. A reopened
        // connection is a new server session, so an open transaction or a lock taken earlier does
        // not carry over. The deadline is checked after a failed attempt, which means even a zero
        // deadline gets one try.
        QElapsedTimer t;
        t.start();
        for (;;) {
            if (m_db.isOpen() || m_db.open()) {
                QSqlQuery q(m_db);
                if (q.exec(sql)) {
                    // The query moves out with its result still attached to this session's
                    // connection; the caller should read its rows before the session is closed.
                    if (saida)
                        *saida = std::move(q);
                    return true;
                }
                m_erro = q.lastError().text();
                // Tells a lost server from a faulty statement by the error text. A syntax error
                // matches none of these words and returns false at once, while "terminating
                // connection" leads to another attempt. The words are English, as the server's
                // messages must be for this to work.
                static const QRegularExpression conexao(
                    QStringLiteral("server closed|terminat|connection|shutting down|starting up|no connection|"
                                   "could not|not open|recovery"),
                    QRegularExpression::CaseInsensitiveOption);
                if (!conexao.match(m_erro).hasMatch() && m_db.isOpen())
                    return false;
                // `isOpen` can stay true after the server has gone, so the connection is closed by
                // hand to make the next pass open a new one.
                m_db.close();
            } else {
                m_erro = m_db.lastError().text();
            }
            if (t.elapsed() > prazoMs)
                return false;
            pausa(250);
        }
    }
    // Returns -1 when the statement fails or gives no row, so callers can tell that from a count
    // of 0. A NULL value reads as 0.
    qint64 inteiro(const QString &sql)
    {
        QSqlQuery q;
        return exec(sql, &q) && q.next() ? q.value(0).toLongLong() : -1;
    }
    // Called before the server is taken down on purpose; the session comes back by itself at the
    // next `exec`.
    void fechar() { m_db.close(); }
    QString erro() const { return m_erro; }

private:
    QString m_nome;
    QSqlDatabase m_db;
    QString m_erro;
};

// One station process: kalda-host with its unattended operator on one line.
struct Estacao
{
    int linha = 0;
    QString descricao;
    std::unique_ptr<QProcess> processo;
    // Creating this file asks the station to stop: its path goes to the process with
    // `--parar-quando`, and `pararEstacoes` creates it.
    QString arquivoParada;
    QString resto; // an incomplete output line
    // Both flags come from phrases in the station's output. The lines wait for this one before
    // presenting boxes; the other ends the day early.
    bool iniciada = false;
    bool parouSozinha = false;
    // One screen as the station reported it. A count whose label is absent from the line is stored
    // as -1.
    struct Tela
    {
        // Taken from the day's clock when the line was read, not when the station printed it, so
        // it can lag by a polling step or by a longer pause in a fault.
        qint64 ms;
        int aceitas;
        int rejeitadas;
        int grade;
        QString texto;
    };
    QList<Tela> telas;
    // Counts every operator message, while the list below keeps just the first five texts.
    int mensagens = 0;
    QStringList textosMensagens;
    QFile saida;

    // Output arrives in arbitrary pieces, so complete lines are interpreted and the tail waits in
    // `resto`. For example "abc\nde" passes on "abc" and keeps "de" until the rest of that line
    // comes.
    void ler(qint64 agoraMs)
    {
        if (!processo)
            return;
        const QByteArray b = processo->readAllStandardOutput();
        if (b.isEmpty())
            return;
        // The raw bytes are written and flushed before they are parsed, so the log on disk also
        // holds lines that `interpretar` ignores.
        saida.write(b);
        saida.flush();
        resto += QString::fromUtf8(b);
        qsizetype fim;
        while ((fim = resto.indexOf(QLatin1Char('\n'))) >= 0) {
            const QString texto = resto.left(fim);
            resto.remove(0, fim + 1);
            interpretar(texto, agoraMs);
        }
    }
    void interpretar(const QString &l, qint64 agoraMs)
    {
        static const QRegularExpression aceitas(QStringLiteral("Aceitas: ([\\d.]+)"));
        static const QRegularExpression rejeitadas(QStringLiteral("Rejeitadas: ([\\d.]+)"));
        static const QRegularExpression grade(QStringLiteral("grade: (-?\\d+)"));
        // The dot is a thousands separator on the screen: "Aceitas: 1.234" becomes 1234. No match
        // gives -1.
        auto numero = [&](const QRegularExpression &re) {
            const QRegularExpressionMatch m = re.match(l);
            return m.hasMatch() ? m.captured(1).remove(QLatin1Char('.')).toInt() : -1;
        };
        if (l.startsWith(QLatin1String("operador: tela: "))) {
            // Drops the 16 characters of the prefix "operador: tela: ", so the stored text begins
            // with the screen's content and can be quoted in a failure.
            telas.append({agoraMs, numero(aceitas), numero(rejeitadas), numero(grade), l.mid(16)});
        } else if (l.startsWith(QLatin1String("operador: mensagem"))) {
            ++mensagens;
            if (textosMensagens.size() < 5)
                textosMensagens << l.mid(10);
        } else if (l.contains(QStringLiteral("automação iniciada"))) {
            iniciada = true;
        } else if (l.contains(QLatin1String("parou sozinha"))) {
            parouSozinha = true;
        }
    }
    // A process that is still starting counts as alive; one that failed to start or has exited
    // does not.
    bool viva() const { return processo && processo->state() != QProcess::NotRunning; }
};

// When each box reached the printer.
struct Chegadas
{
    // Held by the printers' callback when it writes the map and by the end-of-day code when it
    // reads it.
    std::mutex mutex;
    // Keyed by the label file's path, so walking the map gives path order, not order of arrival.
    std::map<QString, Relogio::time_point> arquivos;
};

// A box the line presented: when, and its pre-label.
struct Apresentada
{
    qint64 serial;
    int linha;
    // The instant the device's callback ran in this program; the time per box is measured from
    // here.
    Relogio::time_point quando;
};

// A gap generator with an on-demand quiet spell.
struct Intervalos
{
    std::mt19937 gerador;
    int minimo, maximo, quieto;
    // Set by the day's function and consumed by `proximo`, which the line calls when it wants its
    // next gap. `quieta` answers in the other direction, hence atomics for both.
    std::atomic<bool> pedirQuieto{false};
    std::atomic<bool> quieta{false};
    // The upper bound is raised to the lower one if needed, because `uniform_int_distribution`
    // requires an ordered range: 500 and 200 give a constant gap of 500.
    Intervalos(unsigned semente, int mn, int mx, int q) : gerador(semente), minimo(mn), maximo(std::max(mn, mx)), quieto(q) {}
    int proximo()
    {
        // The exchange clears the request as it reads it, so one request yields one long gap.
        // `quieta` then stays true until the line asks for the following gap.
        if (pedirQuieto.exchange(false)) {
            quieta = true;
            return quieto;
        }
        quieta = false;
        return std::uniform_int_distribution<int>(minimo, maximo)(gerador);
    }
};

} // namespace

QString ResultadoDia::relatorio() const
{
    QStringList l;
    if (!erro.isEmpty())
        l << QStringLiteral("erro: %1").arg(erro);
    l << QStringLiteral("caixas apresentadas: %1").arg(apresentadas)
      << QStringLiteral("perdidas: %1").arg(perdidas) << QStringLiteral("em dobro: %1").arg(emDobro)
      << QStringLiteral("erros falsos: %1").arg(errosFalsos)
      << QStringLiteral("falhas injetadas: %1").arg(falhasInjetadas)
      << QStringLiteral("tempo por caixa (apresentada -> etiqueta na impressora): mediana %1 ms, p99 %2 ms")
             .arg(percentil(temposMs, 0.5), 0, 'f', 1)
             .arg(percentil(temposMs, 0.99), 0, 'f', 1);
    QStringList c;
    for (auto it = codigos.cbegin(); it != codigos.cend(); ++it)
        c << QStringLiteral("%1: %2").arg(it.key()).arg(it.value());
    // The failover lines appear just when a failover took place; a day without a standby has
    // nothing to say there.
    if (trocasPrimario > 0) {
        // A waiting time of -1 means that no label came after that failover. One such entry
        // outweighs the maximum: 4000 and -1 report that the line did not return, while 4000 and
        // 2500 report "4.0 s".
        auto maior = [](const std::vector<double> &v) {
            const double m = v.empty() ? -1 : *std::max_element(v.begin(), v.end());
            const bool naoVoltou = std::find(v.begin(), v.end(), -1.0) != v.end();
            return naoVoltou ? QStringLiteral("a linha não voltou") : QStringLiteral("%1 s").arg(m / 1000, 0, 'f', 1);
        };
        l << QStringLiteral("trocas de primário: %1").arg(trocasPrimario)
          << QStringLiteral("maior espera da linha (parada do primário -> primeira etiqueta depois da promoção): %1").arg(maior(esperasMs))
          << QStringLiteral("maior espera depois da promoção do standby: %1").arg(maior(esperasAposPromocaoMs));
    }
    l << QStringLiteral("rejeitadas (caixas boas): %1").arg(rejeitadas)
      << QStringLiteral("códigos das rejeitadas e dos erros falsos: %1").arg(c.isEmpty() ? QStringLiteral("-") : c.join(QStringLiteral(", ")))
      << QStringLiteral("registradas sem etiqueta por corte da impressora: %1").arg(semEtiqueta)
      << QStringLiteral("linhas do log sem caixa apresentada: %1")
             .arg(linhasSemCaixa.isEmpty() ? QStringLiteral("-") : linhasSemCaixa.join(QStringLiteral(", ")))
      << QStringLiteral("mensagens ao operador: %1").arg(mensagensOperador)
      << QStringLiteral("tela: %1").arg(tela.isEmpty() ? QStringLiteral("ok") : QString::number(tela.size()) + QStringLiteral(" falha(s)"))
      << QStringLiteral("duração: %1 s").arg(segundos, 0, 'f', 0);
    for (const QString &t : tela)
        l << QStringLiteral("  tela: ") + t;
    for (const QString &p : problemas)
        l << QStringLiteral("  caixa: ") + p;
    for (const QString &m : mensagens)
        l << QStringLiteral("  mensagem: ") + m;
    return l.join(QLatin1Char('\n'));
}

// An empty list means the day met these conditions. Lost and rejected boxes are left to
// `perdasERejeicoes`, so a caller can judge them separately; the screen findings are added as they
// stand.
QStringList ResultadoDia::falhas(int caixas) const
{
    QStringList f;
    if (apresentadas != caixas)
        f << QStringLiteral("apresentadas %1 de %2").arg(apresentadas).arg(caixas);
    if (emDobro != 0)
        f << QStringLiteral("em dobro: %1").arg(emDobro);
    if (errosFalsos != 0)
        f << QStringLiteral("erros falsos: %1").arg(errosFalsos);
    return f << tela;
}

QStringList ResultadoDia::perdasERejeicoes() const
{
    QStringList f;
    if (perdidas != 0)
        f << QStringLiteral("perdidas: %1").arg(perdidas);
    // Every box of the day is a good one: a reject is the station's fault, not the box's.
    if (rejeitadas != 0)
        f << QStringLiteral("caixas boas rejeitadas: %1").arg(rejeitadas);
    return f;
}

// A setup failure returns early with `erro` set and the counts untouched. Cleanup relies on the
// reverse order of destruction, so the declaration order of folders, guards and servers is part of
// the logic: a guard must be declared after whatever it still needs when it runs.
ResultadoDia ExecutarDiaPlanta(const ConfigDia &config)
{
    ResultadoDia r;
    const auto inicioDia = Relogio::now();
    auto registrar = [&](const QString &texto) {
        if (config.registro)
            config.registro(texto);
    };
    QTemporaryDir pasta(QDir::tempPath() + QStringLiteral("/dia-planta.XXXXXX"));
    // Setting this variable keeps the day's folder with the station, device and server logs.
    if (qEnvironmentVariableIsSet("DIA_MANTER_PASTA"))
        pasta.setAutoRemove(false);
    const QString estado = pasta.filePath(QStringLiteral("pg"));
    // Rounds the scale line's share to the nearest box, but gives it at least one when there are
    // two or more boxes and a positive share. With 10 boxes and 0.02, int(0.2 + 0.5) is 0 and is
    // raised to 1, leaving 9 for the PLC line.
    const int nSerial = std::clamp(int(config.caixas * config.fracaoSerial + 0.5),
                                   config.caixas > 1 && config.fracaoSerial > 0 ? 1 : 0, config.caixas);
    const int nClp = config.caixas - nSerial;
    registrar(QStringLiteral("dia: %1 caixas (%2 na linha do CLP, %3 na de balança e leitor), pasta %4")
                  .arg(config.caixas).arg(nClp).arg(nSerial).arg(pasta.path()));

    // The server: one of this day's own, since it is restarted.
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // Blocks for up to ten minutes. Both output channels are merged so that a failure can be
        // reported with everything the script printed.
        p.start(script(), {QStringLiteral("start"), estado, QStringLiteral(PA_SOURCE_DIR "/db")});
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            r.erro = QStringLiteral("servidor PostgreSQL: ") + QString::fromUtf8(p.readAll());
            return r;
        }
    }
    auto pg = [&](const QString &comando) {
        return QProcess::execute(script(), {comando, estado}) == 0;
    };
    // Scope guard: its function runs on each way out of the function, the early error returns
    // included.
    struct Encerrar
    {
        std::function<void()> f;
        ~Encerrar() { f(); }
    } encerrarServidor{[&] { QProcess::execute(script(), {QStringLiteral("stop"), estado}); }};
    // The script's state folder holds the server's socket folder in this file; trimming removes
    // the line end, which would otherwise become part of the host name.
    QFile arquivoHost(estado + QStringLiteral("/host"));
    arquivoHost.open(QIODevice::ReadOnly);
    const QString socket = QString::fromUtf8(arquivoHost.readAll()).trimmed();
    {
        // Connected to `postgres` because the day's database does not exist yet. The enclosing
        // block ends this session once that is done. The `synchronous_commit` setting applies to
        // sessions opened later, so it has to come before the stations and `admin` connect.
        Sessao postgres(socket, QStringLiteral("postgres"), QStringLiteral("dia_postgres"));
        // With a standby, a box's commit returns once the standby has it too (the server's
        // command line turns that off for the tests): a failover then loses no committed box.
        if (!postgres.exec(QStringLiteral("CREATE DATABASE dia TEMPLATE erp_demo STRATEGY FILE_COPY")) ||
            (config.trocaPrimario && !postgres.exec(QStringLiteral("ALTER DATABASE dia SET synchronous_commit = on")))) {
            r.erro = postgres.erro();
            return r;
        }
    }
    // The standby, and the host list every session of the day is given.
    QTemporaryDir pastaStandby(QStringLiteral("/tmp/kpgs.XXXXXX"));
    // `QTemporaryDir` makes the folder private to its owner (0700). This turns it into 0755, so
    // that processes of another user can enter and read it.
    QFile::setPermissions(pastaStandby.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                   QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    std::optional<ServidoresReplicados> replicas;
    // A day kept for study keeps the servers' logs too (each place's log holds every server
    // that ran there); the places themselves go with the day.
    Encerrar guardarLogsServidores{[&] {
        // Asked when the guard runs, not when it is built, so a stall that decides late in the day
        // to keep the folder is honoured too.
        if (pasta.autoRemove())
            return;
        const QStringList lugares = {socket, pastaStandby.path()};
        // Index 0 is the first server's place and index 1 the standby's. On a day without a
        // standby the second log does not exist and the copy just does nothing.
        for (int i = 0; i < lugares.size(); ++i)
            QFile::copy(lugares[i] + QStringLiteral("/log"), pasta.filePath(QStringLiteral("servidor-%1.log").arg(i)));
    }};
    QString hosts = socket, opcoesSessao;
    QString conexaoEstacao = QStringLiteral("host=%1 dbname=dia user=postgres").arg(socket);
    if (config.trocaPrimario) {
        // From here on each session gets both hosts in place of the single socket, which is what
        // lets it find the promoted server after a failover.
        replicas.emplace(script(), socket, pastaStandby.path());
        if (!replicas->iniciarStandby()) {
            r.erro = QStringLiteral("standby: ") + replicas->erro();
            return r;
        }
        hosts = replicas->hosts();
        opcoesSessao = replicas->opcoesQt();
        // The same pair of servers in either of two notations, so a day can exercise the stations
        // with a URI or with a keyword string.
        conexaoEstacao = config.conexaoUri ? replicas->uri(QStringLiteral("dia")) : replicas->conninfo(QStringLiteral("dia"));
        registrar(QStringLiteral("dia: primário e standby; estações com \"%1\"").arg(conexaoEstacao));
    }
    // Used for preparation, fault injection, final counts and reconciliation. It opens at the
    // first statement and is closed before each planned server stop.
    Sessao admin(hosts, QStringLiteral("dia"), QStringLiteral("dia_admin"), opcoesSessao);

    // The devices.
    ServidorModbus modbus(256);
    ImpressoraRaw impressoraClp(pasta.filePath(QStringLiteral("etiquetas-10")));
    ImpressoraRaw impressoraSerial(pasta.filePath(QStringLiteral("etiquetas-20")));
    FormatoBalanca formato;
    // The missing end text has to agree in three places: this scale format, the reader's `setFim`
    // and the NULL columns written for ESTACAO02 in the preparation.
    if (config.semTextoFim)
        formato.fim = 0;
    BalancaSimulada balanca(formato);
    LeitorSimulado leitor;
    // Must succeed before the preparation is built, since its SQL takes the ports from `modbus`
    // and both printers. The serial device paths are likewise read later for the stations'
    // environment.
    if (!modbus.iniciar() || !impressoraClp.iniciar() || !impressoraSerial.iniciar() || !balanca.abrirSerial() ||
        !leitor.abrir()) {
        r.erro = QStringLiteral("dispositivos: %1 %2 %3 %4 %5")
                     .arg(modbus.erro(), impressoraClp.erro(), impressoraSerial.erro(), balanca.erro(), leitor.erro());
        return r;
    }
    if (config.semTextoFim)
        leitor.setFim({});
    // Dividing by 1000.0 rather than 1000 keeps the fraction, so 1500 becomes 1.5 instead of 1.
    // Reader and scale get the same burst settings.
    leitor.setRajadas(config.rajadaBytes, config.rajadaUs / 1000.0);
    balanca.setRajadasSerial(config.rajadaBytes, config.rajadaUs / 1000.0);
    Chegadas chegadas;
    // Both printers feed one map; the arrival time is stamped in the callback, before the file is
    // ever opened for reading.
    for (ImpressoraRaw *i : {&impressoraClp, &impressoraSerial})
        i->setAoReceber([&chegadas](const QString &arquivo, qint64) {
            std::lock_guard<std::mutex> l(chegadas.mutex);
            chegadas.arquivos[arquivo] = Relogio::now();
        });

    // The day's plant: pre-labels for every box, items that never close, heads enough for
    // the traced pieces, box numbers of their own, no error labels (a box's label is then its
    // box label), and the scale/reader line on a workstation of its own with its printer.
    const QStringList preparo = {
        QStringLiteral("DELETE FROM kalda_pcp.producao_automatica"),
        QStringLiteral("DELETE FROM kalda_pcp.lote_entrada"),
        QStringLiteral("UPDATE kalda_pcp.linha_producao SET imprime_etiqueta_erro = 0 WHERE id_linha_producao IN (10, 20)"),
        QStringLiteral("UPDATE kalda_pcp.item_tabela_pcp SET quantidade_produzir = 1e9"),
        // The scale line weighs for its whole window: the box stays on the platform longer.
        QStringLiteral("UPDATE kalda_pcp.linha_producao SET timeout_pesagem = %1 WHERE id_linha_producao = 20").arg(config.janelaPesagemMs),
        QStringLiteral("SELECT setval('kalda_pcp.sq_numero_caixa', %1)").arg(INICIO_NUMERO_CAIXA),
        QStringLiteral("INSERT INTO kalda_pcp.pesagem_desossa (id_pesagem_desossa, id_ordem_producao, peso) "
                       "SELECT 5000000 + i, 1, 120 FROM generate_series(1, %1) i").arg(nClp * 6 + 100),
        QStringLiteral("INSERT INTO kalda_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao, data_criacao, amostra) "
                       "SELECT %1 + i, 10, LOCALTIMESTAMP(0), 'N' FROM generate_series(0, %2) i").arg(SERIAL_CLP).arg(nClp),
        QStringLiteral("INSERT INTO kalda_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao, data_criacao, amostra) "
                       "SELECT %1 + i, 20, LOCALTIMESTAMP(0), 'N' FROM generate_series(0, %2) i").arg(SERIAL_SERIAL).arg(nSerial),
        QStringLiteral("UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = '127.0.0.1:%1', porta_impressora_1 = '127.0.0.1:%2' "
                       "WHERE estacao = 'ESTACAO01' AND codigo_empresa = 1").arg(modbus.porta()).arg(impressoraClp.porta()),
        QStringLiteral("INSERT INTO kalda_pcp.parametro_balanca SELECT (jsonb_populate_record(NULL::kalda_pcp.parametro_balanca, "
                       "to_jsonb(x) || jsonb_build_object('id_parametro_balanca', x.id_parametro_balanca + 1000, 'estacao', 'ESTACAO02', "
                       "'porta_impressora_1', '127.0.0.1:%1'))).* FROM kalda_pcp.parametro_balanca x "
                       "WHERE x.estacao = 'ESTACAO01' AND x.codigo_empresa = 1").arg(impressoraSerial.porta()),
        QStringLiteral("INSERT INTO kalda_pcp.parametro_balanca_item SELECT (jsonb_populate_record(NULL::kalda_pcp.parametro_balanca_item, "
                       "to_jsonb(i) || jsonb_build_object('id_parametro_balanca_item', i.id_parametro_balanca_item + 1000, "
                       "'id_parametro_balanca', i.id_parametro_balanca + 1000))).* FROM kalda_pcp.parametro_balanca_item i "
                       "JOIN kalda_pcp.parametro_balanca b ON b.id_parametro_balanca = i.id_parametro_balanca "
                       "WHERE b.estacao = 'ESTACAO01' AND b.codigo_empresa = 1"),
        config.semTextoFim ? QStringLiteral("UPDATE kalda_pcp.parametro_balanca SET string_fim_leitor = NULL, fim_string = NULL "
                                            "WHERE estacao = 'ESTACAO02'")
                           : QStringLiteral("SELECT 1"),
        config.identidadeCluster ? QStringLiteral("SELECT 1")
                                 : QStringLiteral("REVOKE EXECUTE ON FUNCTION pg_catalog.pg_control_system() FROM PUBLIC"),
        QStringLiteral("VACUUM ANALYZE"),
    };
    // The order counts. ESTACAO02 is copied from ESTACAO01 after the latter got its ports, then
    // receives its own printer; copied rows and items both shift their ids by 1000, which keeps
    // them joined. `SELECT 1` stands in for a switched-off option. After `setval` the next box
    // number is 90000001. `VACUUM` cannot run inside a transaction, so statements go one by one,
    // and it comes last to gather statistics on the inserted rows.
    for (const QString &s : preparo)
        if (!admin.exec(s)) {
            r.erro = QStringLiteral("preparo: %1\n%2").arg(admin.erro(), s);
            return r;
        }

    // The boxes: good ones of each line, each on its own pre-label.
    QStringList leiturasClp;
    // Box 3 gets "000001006" followed by "0007000003" and the fixed tail: nine characters, then
    // ten, the layout `serialDe` cuts apart. The percent signs are literal text, as no `arg` is
    // applied to it.
    for (int i = 0; i < nClp; ++i)
        leiturasClp << QStringLiteral("000001006") + QString::number(SERIAL_CLP + i).rightJustified(10, QLatin1Char('0')) +
                           QStringLiteral("11%04%12000g");
    QList<CaixaSerial> caixasSerial;
    for (int i = 0; i < nSerial; ++i)
        caixasSerial.append({QStringLiteral("000002001") + QString::number(SERIAL_SERIAL + i).rightJustified(10, QLatin1Char('0')) +
                                 QStringLiteral("11%10%"),
                             10.050});

    // Guards both the presented boxes and `ultimasDoClp`.
    std::mutex mutexApresentadas;
    std::vector<Apresentada> apresentadas;
    // Two seeds per day keep the lines' random gaps independent and repeatable: seed 1 gives 3 and
    // 4, seed 2 gives 5 and 6, so neighbouring days share none.
    Intervalos gapsClp(config.semente * 2 + 1, config.intervaloMinMs, config.intervaloMaxMs, config.pausaQuietaMs);
    Intervalos gapsSerial(config.semente * 2 + 2, config.intervaloMinMs, config.intervaloMaxMs, config.pausaQuietaMs);
    // The PLC's side of the handshake, kept beside the stations' output: a box gone astray
    // is followed there from its presentation to its removal, among the faults injected.
    QFile registroClp(pasta.filePath(QStringLiteral("clp-%1.log").arg(LINHA_CLP)));
    registroClp.open(QIODevice::WriteOnly);
    // Serves both device logs, the PLC's and the scale line's, despite its name.
    std::mutex mutexRegistroClp;
    // Also called by the failover code, so server events appear among the PLC's messages in time
    // order. Each line is flushed to keep the file complete up to the last event.
    auto marcar = [&](const QString &texto) {
        std::lock_guard<std::mutex> l(mutexRegistroClp);
        registroClp.write(QStringLiteral("%1 %2\n")
                              .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), texto)
                              .toUtf8());
        registroClp.flush();
    };
    CLPSimulado clp(modbus);
    clp.setLeituras(leiturasClp);
    clp.setGeradorIntervalo([&gapsClp] { return gapsClp.proximo(); });
    // The PLC's last words, for a line that stops.
    QStringList ultimasDoClp;
    // Each PLC message goes to the log and to the recent list, but just those with "apresentada: "
    // followed by a reading add a box. `marcar` has released the log's mutex before the other one
    // is taken, so the two are not held together.
    clp.setRegistro([&](const QString &texto) {
        marcar(texto);
        static const QRegularExpression re(QStringLiteral("apresentada: (\\S+)"));
        const QRegularExpressionMatch m = re.match(texto);
        std::lock_guard<std::mutex> l(mutexApresentadas);
        ultimasDoClp << QStringLiteral("%1 s %2").arg(std::chrono::duration<double>(Relogio::now() - inicioDia).count(), 0, 'f', 3).arg(texto);
        // Keeps the latest 30 messages, to be quoted if the lines stall.
        if (ultimasDoClp.size() > 30)
            ultimasDoClp.removeFirst();
        if (m.hasMatch())
            apresentadas.push_back({serialDe(m.captured(1)), LINHA_CLP, Relogio::now()});
    });
    balanca.iniciar(100);
    LinhaSerial linhaSerial(balanca, leitor);
    linhaSerial.setCaixas(caixasSerial);
    linhaSerial.setTempos(config.leituraAposMs, config.permanenciaMs, 0);
    linhaSerial.setGeradorIntervalo([&gapsSerial] { return gapsSerial.proximo(); });
    // Started once its station runs (and has its ports open): no waiting for the port here.
    // The scale line's boxes landing, read and leaving, beside the PLC's in its own file.
    QFile registroSerial(pasta.filePath(QStringLiteral("balanca-%1.log").arg(LINHA_SERIAL)));
    registroSerial.open(QIODevice::WriteOnly);
    linhaSerial.setRegistro([&](const QString &texto) {
        {
            std::lock_guard<std::mutex> l(mutexRegistroClp);
            registroSerial.write(QStringLiteral("%1 %2\n")
                                     .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), texto)
                                     .toUtf8());
            registroSerial.flush();
        }
        // On this line a box counts as presented when the reader reads it, not when it lands on
        // the scale. The eight characters of "Leitor: " are cut off before the serial is
        // extracted.
        if (!texto.startsWith(QLatin1String("Leitor: ")))
            return;
        std::lock_guard<std::mutex> l(mutexApresentadas);
        apresentadas.push_back({serialDe(texto.mid(8)), LINHA_SERIAL, Relogio::now()});
    });

    // The stations.
    QElapsedTimer relogioDia;
    // The common time base for screen reports and server restarts; their `ms` values can be
    // compared because both are read from this clock.
    relogioDia.start();
    std::vector<std::unique_ptr<Estacao>> estacoes;
    // Index 0 is the PLC line and 1 the scale line. Restart records hold their counters by the
    // same index, so the order must stay.
    for (int e = 0; e < 2; ++e) {
        // Held by pointer because the structure contains a `QFile`, which can be neither copied
        // nor moved into the vector.
        auto est = std::make_unique<Estacao>();
        est->linha = e == 0 ? LINHA_CLP : LINHA_SERIAL;
        est->descricao = e == 0 ? DESCRICAO_CLP : DESCRICAO_SERIAL;
        est->arquivoParada = pasta.filePath(QStringLiteral("parar-%1").arg(est->linha));
        est->saida.setFileName(pasta.filePath(QStringLiteral("estacao-%1.log").arg(est->linha)));
        est->saida.open(QIODevice::WriteOnly);
        QProcessEnvironment amb = QProcessEnvironment::systemEnvironment();
        // libpq takes `PGHOST` as a default host; without it the string given with `--db` alone
        // decides which server is used.
        amb.remove(QStringLiteral("PGHOST"));
        // These names select the `parametro_balanca` rows that the preparation set up, and with
        // them the printer port of each line.
        amb.insert(QStringLiteral("ClientName"), e == 0 ? QStringLiteral("ESTACAO01") : QStringLiteral("ESTACAO02"));
        amb.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A runtime folder for each station, restricted to its owner because Qt expects mode 0700
        // there.
        const QString xdg = pasta.filePath(QStringLiteral("xdg-%1").arg(est->linha));
        QDir().mkpath(xdg);
        QFile::setPermissions(xdg, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        amb.insert(QStringLiteral("XDG_RUNTIME_DIR"), xdg);
        // Nothing here creates this file, so the station is pointed at a configuration that is
        // absent from the day's folder instead of one on the machine.
        amb.insert(QStringLiteral("KALDA_CONFIG"), pasta.filePath(QStringLiteral("sem-configuracao.ini")));
        // Shared by both stations; the journals are told apart by the line number in their file
        // names.
        amb.insert(QStringLiteral("KALDA_DIARIO_PASTA"), pasta.filePath(QStringLiteral("diario")));
        // A negative value for the scale line falls back to the common one: -1 with 500 gives 500.
        // Zero does not fall back and leaves the variable unset. For the confirmation pause below,
        // 0 is a value and is passed on.
        const int reinicio = e == 0 || config.intervaloReinicioSerialMs < 0 ? config.intervaloReinicioMs
                                                                            : config.intervaloReinicioSerialMs;
        if (reinicio > 0)
            amb.insert(QStringLiteral("KALDA_ESTACAO_INTERVALOREINICIO"), QString::number(reinicio));
        if (config.pausaConfirmacaoMs >= 0)
            amb.insert(QStringLiteral("KALDA_ETIQUETA_PAUSACONFIRMACAO"), QString::number(config.pausaConfirmacaoMs));
        amb.insert(QStringLiteral("KALDA_SERIAL_COM2"), leitor.caminho());
        amb.insert(QStringLiteral("KALDA_SERIAL_COM1"), balanca.caminhoSerial());
        est->processo = std::make_unique<QProcess>();
        est->processo->setProcessEnvironment(amb);
        // Sent straight to a file: standard output stays free of error text for the parser, and
        // there is no second pipe to drain.
        est->processo->setStandardErrorFile(pasta.filePath(QStringLiteral("estacao-%1.err").arg(est->linha)));
        // Starting is asynchronous. A program that cannot be launched shows up as a station not
        // alive in the wait further down.
        est->processo->start(config.kaldaHost,
                             {QStringLiteral("--db"), conexaoEstacao,
                              QStringLiteral("--operar"), est->descricao, QStringLiteral("--ocioso"), QStringLiteral("100000"),
                              QStringLiteral("--maximo"), QStringLiteral("100000"), QStringLiteral("--relatar-tela"),
                              QStringLiteral("--parar-quando"), est->arquivoParada});
        estacoes.push_back(std::move(est));
    }
    auto lerEstacoes = [&] {
        for (auto &e : estacoes)
            e->ler(relogioDia.elapsed());
    };
    // Reads the stations' output before testing, so a condition sees the newest screens, and tests
    // at least once whatever the limit. The limit is checked between tests, so a slow condition
    // can overrun it. Calls may nest: the day's main wait runs faults inside its condition, and
    // some of those wait here themselves.
    auto esperar = [&](const std::function<bool()> &condicao, int ms) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            lerEstacoes();
            if (condicao())
                return true;
            if (t.elapsed() > ms)
                return false;
            pausa(50);
        }
    };
    // The stop files are created for both stations before waiting, so they close side by side
    // within the same two minutes. One that remains is recorded as a failure and killed, which
    // keeps the later steps from running beside a live station.
    auto pararEstacoes = [&] {
        for (auto &e : estacoes) {
            QFile f(e->arquivoParada);
            f.open(QIODevice::WriteOnly);
        }
        if (!esperar([&] { return std::none_of(estacoes.begin(), estacoes.end(), [](auto &e) { return e->viva(); }); }, 120000)) {
            for (auto &e : estacoes)
                if (e->viva()) {
                    r.tela << QStringLiteral("linha %1: a estação não fechou em 2 min depois de parada").arg(e->linha);
                    e->processo->kill();
                    e->processo->waitForFinished(10000);
                }
        }
        // Takes what a station printed between the last poll and its exit.
        lerEstacoes();
    };
    // The wait also ends when a station dies, which avoids three minutes of waiting for nothing;
    // the second test then tells "started" from "dead".
    if (!esperar([&] { return std::all_of(estacoes.begin(), estacoes.end(), [](auto &e) { return e->iniciada || !e->viva(); }); },
                 180000) ||
        !std::all_of(estacoes.begin(), estacoes.end(), [](auto &e) { return e->iniciada; })) {
        r.erro = QStringLiteral("as estações não iniciaram (saídas em %1)").arg(pasta.path());
        pararEstacoes();
        return r;
    }
    registrar(QStringLiteral("dia: estações iniciadas em %1 s").arg(relogioDia.elapsed() / 1000));
    pausa(2000);
    clp.iniciar();
    linhaSerial.iniciar();

    // The faults, each when that share of the day's boxes has been presented.
    auto presentes = [&] {
        // Counts presentations rather than distinct boxes: one offered twice adds two here, and
        // the reconciliation drops the repeat.
        std::lock_guard<std::mutex> l(mutexApresentadas);
        return int(apresentadas.size());
    };
    // What the screens showed just before an outage. At the end of the day each counter must be
    // found above this value in a later screen.
    struct Restart
    {
        qint64 ms;
        int aceitas[2];
        QString como;
    };
    QList<Restart> reinicios;
    // Gives -1 while the station has reported no screen yet.
    auto telaAtual = [&](int e) { return estacoes[e]->telas.isEmpty() ? -1 : estacoes[e]->telas.constLast().aceitas; };
    auto reiniciarServidor = [&](const QString &como) {
        // Recorded before the server goes down, so the outage itself falls into the recovery time
        // measured from `ms`.
        Restart rr{relogioDia.elapsed(), {telaAtual(0), telaAtual(1)}, como};
        admin.fechar();
        const bool parou = pg(QStringLiteral("server-stop"));
        pausa(1500);
        const bool voltou = pg(QStringLiteral("server-start"));
        reinicios << rr;
        ++r.falhasInjetadas;
        registrar(QStringLiteral("dia: PostgreSQL reiniciado %1 (%2/%3)").arg(como).arg(parou).arg(voltou));
    };
    // The primary crashes, its standby is promoted a little later, and the crashed one's place
    // becomes the new primary's standby (the line runs on meanwhile).
    struct Troca
    {
        // `parada` is taken just before the primary is brought down and `promocao` just before the
        // promotion is ordered, so a label that arrives while the promotion is still under way
        // counts as after it.
        Relogio::time_point parada, promocao;
    };
    std::vector<Troca> trocas;
    auto trocarPrimario = [&](const QString &como) {
        Restart rr{relogioDia.elapsed(), {telaAtual(0), telaAtual(1)}, como};
        admin.fechar();
        Troca t;
        t.parada = Relogio::now();
        marcar(QStringLiteral("dia: primário parado ") + como);
        const bool parou = replicas->derrubarPrimario();
        // The time the stations spend with no primary at all, on top of what stopping and
        // promoting take.
        pausa(config.esperaPromocaoMs);
        t.promocao = Relogio::now();
        marcar(QStringLiteral("dia: promovendo o standby"));
        const bool promovido = replicas->promover();
        marcar(QStringLiteral("dia: standby promovido"));
        trocas.push_back(t);
        reinicios << rr;
        ++r.falhasInjetadas;
        registrar(QStringLiteral("dia: primário parado %1, standby promovido (%2/%3) %4")
                      .arg(como).arg(parou).arg(promovido).arg(replicas->erro()));
        // Redundancy is rebuilt at once, which also prepares the pair for another failover later
        // in the day.
        const bool refeito = replicas->iniciarStandby();
        marcar(QStringLiteral("dia: novo standby ") + (refeito ? QStringLiteral("pronto") : replicas->erro()));
        // The day's commits wait for that standby: without it the lines stall, no fault of theirs.
        if (!refeito)
            r.tela << QStringLiteral("o novo standby não ficou pronto (%1)").arg(replicas->erro());
        registrar(QStringLiteral("dia: novo standby %1 %2").arg(refeito ? QStringLiteral("pronto") : QStringLiteral("falhou:"), refeito ? QString() : replicas->erro()));
    };
    // Faults that only need the server to vanish go through here: with a standby it is a failover,
    // otherwise a restart.
    auto derrubarServidor = [&](const QString &como) {
        if (replicas)
            trocarPrimario(como);
        else
            reiniciarServidor(como);
    };
    // Both lines in a quiet spell (or done), and their last box through.
    auto aquietar = [&]() {
        // The request takes effect at a line's next gap. A line that has finished its boxes may
        // ask for no further gap, so its box count is accepted instead. The extra 1.5 s lets the
        // last box through, and the result is false if the lines are not quiet within 30 s.
        gapsClp.pedirQuieto = true;
        gapsSerial.pedirQuieto = true;
        const bool quietas = esperar([&] {
            return (gapsClp.quieta || clp.caixasRetiradas() >= nClp) && (gapsSerial.quieta || linhaSerial.caixasLidas() >= nSerial);
        }, 30000);
        pausa(1500);
        return quietas;
    };
    // Each entry is a share of the day's boxes and the action due at that share.
    std::vector<std::pair<double, std::function<void()>>> falhas;
    // Spreads the cuts evenly and slightly early, alternating the printers from the PLC line's.
    // Two cuts fall at 1/3 - 0.05 = 0.283 and 2/3 - 0.05 = 0.617. `c` is captured by value because
    // the action runs long after the loop has ended.
    for (int c = 0; c < config.cortesImpressora; ++c)
        falhas.push_back({double(c + 1) / (config.cortesImpressora + 1) - 0.05, [&, c] {
                              (c % 2 == 0 ? impressoraClp : impressoraSerial).cortarProximos(1, 40);
                              registrar(QStringLiteral("dia: a impressora da linha %1 vai cortar a próxima etiqueta").arg(c % 2 == 0 ? 10 : 20));
                          }});
    if (config.reinicioNaCaixa)
        falhas.push_back({0.35, [&] {
                              // A box waits on a row lock when the server goes down.
                              Sessao trava(hosts, QStringLiteral("dia"), QStringLiteral("dia_trava"), opcoesSessao);
                              // A session apart from `admin`, which must stay free to watch for
                              // waiters. The transaction is never committed: the lock lasts until
                              // the server goes down or this session closes. EXCLUSIVE mode blocks
                              // writers but lets plain reads pass.
                              trava.exec(QStringLiteral("BEGIN"));
                              trava.exec(QStringLiteral("LOCK TABLE kalda_pcp.lote_entrada IN EXCLUSIVE MODE"));
                              const bool naCaixa = esperar([&] {
                                  return admin.inteiro(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = 'dia' "
                                                                      "AND wait_event_type = 'Lock'")) > 0;
                              }, 30000);
                              derrubarServidor(naCaixa ? QStringLiteral("com uma caixa à espera de um bloqueio")
                                                       : QStringLiteral("(nenhuma caixa chegou ao bloqueio em 30 s)"));
                          }});
    if (config.sessoesEncerradas)
        falhas.push_back({0.5, [&] {
                              // Ends sessions in state `idle` alone, which spares those inside a
                              // transaction, and leaves out the one running the query. The count
                              // is -1 if the statement failed.
                              const bool quietas = aquietar();
                              const qint64 n = admin.inteiro(QStringLiteral(
                                  "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = 'dia' "
                                  "AND pid <> pg_backend_pid() AND state = 'idle'"));
                              ++r.falhasInjetadas;
                              registrar(QStringLiteral("dia: %1 sessão(ões) ociosa(s) encerrada(s)%2").arg(n).arg(quietas ? QString() : QStringLiteral(" (linhas não quietas)")));
                          }});
    if (config.reinicioQuieto)
        falhas.push_back({0.7, [&] {
                              const bool quietas = aquietar();
                              reiniciarServidor(quietas ? QStringLiteral("com as linhas quietas") : QStringLiteral("(linhas não quietas em 30 s)"));
                          }});
    if (replicas)
        falhas.push_back({0.7, [&] { trocarPrimario(QStringLiteral("com a linha em movimento")); }});
    // They were added by kind, but the loop below takes them in order of share. Entries with an
    // equal share may come in either order.
    std::sort(falhas.begin(), falhas.end(), [](auto &a, auto &b) { return a.first < b.first; });
    size_t proximaFalha = 0;
    // Keeps the division below defined for a day of zero boxes.
    const int total = std::max(1, config.caixas);
    // Ten minutes plus six seconds per box: 100 boxes allow 1,200,000 ms, or 20 minutes.
    const int prazoMs = 600000 + config.caixas * 6000;
    // A day whose lines took no box for this long has stopped: no use waiting for the rest.
    constexpr qint64 PARADA_MS = 90000;
    int ultimasPresentes = 0;
    qint64 ultimaMudanca = relogioDia.elapsed();
    bool parada = false;
    // Runs on each poll, in this order: start the faults that are due, look for progress, look for
    // a failed station, look for the end. Several faults may run in one pass, as boxes go on being
    // presented during them. A stall or a dead station also returns true, so `terminou` is false
    // just for the overall time limit; the checks after the loop tell the cases apart.
    bool terminou = esperar([&] {
        while (proximaFalha < falhas.size() && double(presentes()) / total >= falhas[proximaFalha].first)
            falhas[proximaFalha++].second();
        if (presentes() != ultimasPresentes) {
            ultimasPresentes = presentes();
            ultimaMudanca = relogioDia.elapsed();
        } else if (relogioDia.elapsed() - ultimaMudanca > PARADA_MS) {
            parada = true;
            return true;
        }
        if (std::any_of(estacoes.begin(), estacoes.end(), [](auto &e) { return !e->viva() || e->parouSozinha; }))
            return true;
        return clp.caixasRetiradas() >= nClp && linhaSerial.caixasLidas() >= nSerial;
    }, prazoMs);
    for (auto &e : estacoes) {
        if (!e->viva())
            r.tela << QStringLiteral("linha %1: o processo da estação terminou durante o dia (código %2)").arg(e->linha).arg(e->processo->exitCode());
        else if (e->parouSozinha)
            r.tela << QStringLiteral("linha %1: a estação parou sozinha durante o dia").arg(e->linha);
    }
    if (parada) {
        r.tela << QStringLiteral("as linhas pararam: nenhuma caixa apresentada em %1 s (CLP %2 de %3 retiradas, leitor %4 de %5)")
                      .arg(PARADA_MS / 1000).arg(clp.caixasRetiradas()).arg(nClp).arg(linhaSerial.caixasLidas()).arg(nSerial);
        // What the stations and the server said is kept to find out why.
        pasta.setAutoRemove(false);
        r.tela << QStringLiteral("pasta do dia mantida: %1").arg(pasta.path());
        std::lock_guard<std::mutex> l(mutexApresentadas);
        for (const QString &t : std::as_const(ultimasDoClp))
            r.tela << QStringLiteral("  ") + t;
    }
    else if (!terminou)
        r.tela << QStringLiteral("as linhas não terminaram as caixas em %1 s (CLP %2 de %3 retiradas, leitor %4 de %5)")
                      .arg(prazoMs / 1000).arg(clp.caixasRetiradas()).arg(nClp).arg(linhaSerial.caixasLidas()).arg(nSerial);
    registrar(QStringLiteral("dia: caixas apresentadas em %1 s; aguardando os resultados").arg(relogioDia.elapsed() / 1000));

    // Until the log and the printers hold still.
    auto estadoBanco = [&] {
        // Folds three counts into one number that is compared for change and nothing else: 12 log
        // rows, 10 box records and 10 labels give 12,000,020.
        return admin.inteiro(QStringLiteral("SELECT (SELECT count(*) FROM kalda_pcp.producao_automatica) * 1000000 + "
                                            "(SELECT count(*) FROM kalda_pcp.lote_entrada)")) +
               impressoraClp.etiquetasRecebidas() + impressoraSerial.etiquetasRecebidas();
    };
    {
        // A failed query with no labels yields -1, so the start value is -2 and the first reading
        // always registers as a change.
        qint64 anterior = -2;
        QElapsedTimer parado, limite;
        parado.start();
        limite.start();
        // Ends after 8 s without a change, or after two minutes even if something still moves.
        while (limite.elapsed() < 120000 && parado.elapsed() < 8000) {
            const qint64 agora = estadoBanco();
            if (agora != anterior) {
                anterior = agora;
                parado.restart();
            }
            // A condition that is never true turns this into a half-second wait during which
            // station output is still read.
            esperar([] { return false; }, 500);
        }
    }

    // The screens show what the log holds, by themselves (no refresh button pressed), boxes
    // counted as the station counts them (one outcome per box, failures apart).
    auto contarLinha = [&](int linha, const QString &desfecho) {
        // Uses the server's own date for the day's window and gives -1 if the query fails, which
        // equals no count that a screen can show.
        return int(admin.inteiro(QStringLiteral("SELECT count(*) FROM kalda_pcp.desfecho_caixas(current_date, current_date, "
                                                "date_trunc('day', LOCALTIMESTAMP), date_trunc('day', LOCALTIMESTAMP) + interval '1 day', %1) "
                                                "WHERE conta AND desfecho = '%2'").arg(linha).arg(desfecho)));
    };
    for (size_t e = 0; e < estacoes.size(); ++e) {
        Estacao &est = *estacoes[e];
        const int aceitas = contarLinha(est.linha, QStringLiteral("ACEITA"));
        const int rejeitadas = contarLinha(est.linha, QStringLiteral("REJEITADA"));
        // Compares just the latest screen and allows it 20 s to catch up with the log.
        const bool igual = esperar([&] {
            return !est.telas.isEmpty() && est.telas.constLast().aceitas == aceitas && est.telas.constLast().rejeitadas == rejeitadas;
        }, 20000);
        if (!igual)
            r.tela << QStringLiteral("linha %1: ao fim do dia a tela mostra \"%2\"; o log tem %3 aceitas e %4 rejeitadas")
                          .arg(est.linha)
                          .arg(est.telas.isEmpty() ? QStringLiteral("(nada)") : est.telas.constLast().texto)
                          .arg(aceitas).arg(rejeitadas);
        if ((est.linha == LINHA_SERIAL ? nSerial : nClp) == 0)
            continue; // a line given no box: its counter has nothing to show
        // Recovery is shown by the first screen after the outage with a counter strictly above the
        // earlier one: 12 before needs at least 13 later. If no screen had been reported, the
        // earlier value is -1 and a 0 is enough.
        for (const Restart &rr : std::as_const(reinicios)) {
            const auto depois = std::find_if(est.telas.cbegin(), est.telas.cend(),
                                             [&](const Estacao::Tela &t) { return t.ms > rr.ms && t.aceitas > rr.aceitas[e]; });
            if (depois == est.telas.cend())
                r.tela << QStringLiteral("linha %1: depois do reinício do PostgreSQL %2 o contador de aceitas da tela não saiu de %3")
                              .arg(est.linha).arg(rr.como).arg(rr.aceitas[e]);
            else
                registrar(QStringLiteral("dia: linha %1: a tela voltou %2 s depois do reinício %3")
                              .arg(est.linha).arg((depois->ms - rr.ms) / 1000.0, 0, 'f', 1).arg(rr.como));
        }
    }
    // The stations must be down before their journals are read, so that what is found there is
    // final.
    pararEstacoes();
    // One journal per line for the whole day: a failover must not make a station start another
    // (boxes pending in the first would wait there for good).
    if (replicas)
        for (auto &e : estacoes) {
            const QStringList diarios = QDir(pasta.filePath(QStringLiteral("diario")))
                                            .entryList({QStringLiteral("diario-linha-%1-*.sqlite").arg(e->linha)}, QDir::Files);
            if (diarios.size() > 1)
                r.tela << QStringLiteral("linha %1: %2 diários de caixas (%3)").arg(e->linha).arg(diarios.size()).arg(diarios.join(QStringLiteral(", ")));
        }
    // What the stations' journals still hold once they stopped: a box found there was taken
    // and kept, but never given its outcome during the day.
    std::map<qint64, QString> noDiario;
    for (const QString &arquivo : QDir(pasta.filePath(QStringLiteral("diario")))
                                      .entryList({QStringLiteral("diario-linha-*.sqlite")}, QDir::Files)) {
        const QString nome = QStringLiteral("dia_diario_%1").arg(arquivo);
        {
            // The inner block lets the query and the handle go before `removeDatabase`, as in the
            // session class. The file name in the connection name keeps the two apart.
            QSqlDatabase diario = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nome);
            diario.setDatabaseName(pasta.filePath(QStringLiteral("diario/") + arquivo));
            if (diario.open()) {
                QSqlQuery q(diario);
                // Read in id order into a map by serial, so the newest entry wins if a box appears
                // more than once.
                q.exec(QStringLiteral("SELECT id, leitura, estado, id_producao FROM caixa ORDER BY id"));
                while (q.next())
                    noDiario[serialDe(q.value(1).toString())] =
                        QStringLiteral("pendente no diário da estação: entrada %1, estado %2, linha do log %3")
                            .arg(q.value(0).toLongLong()).arg(q.value(2).toInt()).arg(q.value(3).toDouble(), 0, 'f', 0);
            }
            diario.close();
        }
        QSqlDatabase::removeDatabase(nome);
    }
    for (auto &e : estacoes) {
        r.mensagensOperador += e->mensagens;
        // At most eight texts overall: if the first station supplies its five, three remain for
        // the second. The count above includes them all.
        for (const QString &m : std::as_const(e->textosMensagens))
            if (r.mensagens.size() < 8)
                r.mensagens << QStringLiteral("linha %1: %2").arg(e->linha).arg(m);
    }
    clp.setGeradorIntervalo({});
    linhaSerial.parar();
    balanca.parar();
    impressoraClp.parar();
    impressoraSerial.parar();
    // Counts the cuts that really happened, not the scheduled ones, since a printer may have
    // received no label after the request.
    r.falhasInjetadas += impressoraClp.trabalhosCortados() + impressoraSerial.trabalhosCortados();
    const int cortes = impressoraClp.trabalhosCortados() + impressoraSerial.trabalhosCortados();

    // How long the line waited at each failover: the first label after the promotion came from
    // a box recorded on the new primary (a label reads its box from the database).
    r.trocasPrimario = int(trocas.size());
    {
        std::lock_guard<std::mutex> l(chegadas.mutex);
        // For each failover, looks for the earliest label after the promotion; the whole map is
        // scanned because it is sorted by path. With the stop at 10 s, the promotion at 13 s and
        // the label at 15.5 s, the waits are 5500 and 2500 ms. No label gives -1, which the report
        // shows as a line that did not return.
        for (const Troca &t : trocas) {
            std::optional<Relogio::time_point> primeira;
            for (const auto &[arquivo, quando] : chegadas.arquivos)
                if (quando > t.promocao && (!primeira || quando < *primeira))
                    primeira = quando;
            auto ms = [&](Relogio::time_point desde) {
                return primeira ? std::chrono::duration<double, std::milli>(*primeira - desde).count() : -1.0;
            };
            r.esperasMs.push_back(ms(t.parada));
            r.esperasAposPromocaoMs.push_back(ms(t.promocao));
            if (!primeira)
                r.tela << QStringLiteral("nenhuma etiqueta depois de uma promoção do standby");
        }
    }

    // Reconciliation: each presented box against the log, the boxes and the labels.
    std::map<qint64, int> lotes;
    std::map<QString, qint64> numeroParaSerial;
    {
        QSqlQuery q;
        // The rows per serial reveal a box recorded twice; the second map leads from the number
        // printed on a label back to the pre-label.
        admin.exec(QStringLiteral("SELECT id_pre_etiqueta::bigint, numero_caixa FROM kalda_pcp.lote_entrada"), &q);
        while (q.next()) {
            ++lotes[q.value(0).toLongLong()];
            numeroParaSerial[q.value(1).toString()] = q.value(0).toLongLong();
        }
    }
    std::map<qint64, QStringList> erros;
    std::map<qint64, QStringList> textos; // the rows' messages, for the problems listed
    std::map<qint64, int> gerados;
    QMap<QString, int> semCaixa;
    QSet<qint64> presentesSet;
    for (const Apresentada &a : apresentadas)
        presentesSet.insert(a.serial);
    {
        QSqlQuery q;
        admin.exec(QStringLiteral("SELECT id_pre_etiqueta::bigint, mensagem_erro FROM kalda_pcp.producao_automatica "
                                  "ORDER BY id_producao_automatica"), &q);
        while (q.next()) {
            // A row without a pre-label becomes -1, matches no presented box and is tallied apart.
            // The tally key is the ten-character code, such as "ERROR_9992", or the first 40
            // characters of another message.
            const qint64 s = q.value(0).isNull() ? -1 : q.value(0).toLongLong();
            const QString m = q.value(1).toString();
            if (!presentesSet.contains(s)) {
                ++semCaixa[m.startsWith(QLatin1String("ERROR_")) ? m.left(10) : m.left(40)];
                continue;
            }
            // Any message without the ERROR_ prefix counts as a generated box.
            if (m.startsWith(QLatin1String("ERROR_"))) {
                erros[s] << m.left(10);
                textos[s] << m.left(160).simplified();
            } else
                ++gerados[s];
        }
    }
    for (auto it = semCaixa.cbegin(); it != semCaixa.cend(); ++it)
        r.linhasSemCaixa << QStringLiteral("%1: %2").arg(it.key()).arg(it.value());
    std::map<qint64, int> etiquetas;
    std::map<qint64, Relogio::time_point> chegada;
    {
        // Box numbers start at eight digits, so shorter runs on a label cannot be one.
        static const QRegularExpression digitos(QStringLiteral("\\d{8,}"));
        std::lock_guard<std::mutex> l(chegadas.mutex);
        for (const auto &[arquivo, quando] : chegadas.arquivos) {
            QFile f(arquivo);
            f.open(QIODevice::ReadOnly);
            const QString texto = QString::fromLatin1(f.readAll());
            // A set, because a label may carry its number more than once and must still count as
            // one label.
            QSet<qint64> desta;
            for (auto m = digitos.globalMatch(texto); m.hasNext();) {
                const QString d = m.next().captured(0);
                // A number may be followed directly by other digits, so each prefix of the run is
                // looked up: "9000000112" tries 90000001, 900000011 and then the whole. Just
                // numbers recorded in the database match.
                for (int tamanho = 8; tamanho <= d.size(); ++tamanho) {
                    const auto it = numeroParaSerial.find(d.left(tamanho));
                    if (it != numeroParaSerial.end())
                        desta.insert(it->second);
                }
            }
            for (qint64 s : desta) {
                ++etiquetas[s];
                chegada[s] = quando;
            }
        }
    }
    r.apresentadas = int(apresentadas.size());
    int semEtiquetaPorCorte = 0;
    // Adds the log messages and any journal entry of the box to the text, so a listed problem can
    // be followed without the database.
    auto problema = [&](const Apresentada &a, const QString &texto) {
        if (r.problemas.size() >= MAX_PROBLEMAS)
            return;
        QString t = QStringLiteral("linha %1, pré-etiqueta %2: %3").arg(a.linha).arg(a.serial).arg(texto);
        if (textos.count(a.serial))
            t += QStringLiteral(" [") + textos[a.serial].join(QStringLiteral(" | ")) + QLatin1Char(']');
        if (noDiario.count(a.serial))
            t += QStringLiteral(" (") + noDiario[a.serial] + QLatin1Char(')');
        r.problemas << t;
    };
    QSet<qint64> vistas;
    for (const Apresentada &a : apresentadas) {
        if (vistas.contains(a.serial))
            continue; // presented again (a box left on offer): one outcome all the same
        // The first presentation stands for the box, so its time per box includes any repeated
        // offer.
        vistas.insert(a.serial);
        // The four facts behind each verdict: box records, labels, error rows and generated rows.
        // Looking up with `count` first avoids inserting empty entries into the maps.
        const int L = lotes.count(a.serial) ? lotes[a.serial] : 0;
        const int T = etiquetas.count(a.serial) ? etiquetas[a.serial] : 0;
        const QStringList E = erros.count(a.serial) ? erros[a.serial] : QStringList();
        const int G = gerados.count(a.serial) ? gerados[a.serial] : 0;
        const QString resumo = QStringLiteral("%1 registro(s), %2 etiqueta(s), linhas \"Gerado\": %3, erros: %4")
                                   .arg(L).arg(T).arg(G).arg(E.isEmpty() ? QStringLiteral("-") : E.join(QLatin1Char(' ')));
        // Duplicates are judged first, so a box with two labels is not also examined for errors or
        // timed. After this test none of the three counts exceeds 1.
        if (L > 1 || T > 1 || G > 1) {
            ++r.emDobro;
            problema(a, QStringLiteral("em dobro: ") + resumo);
        } else if (L == 1 && T == 1) {
            // Recorded and labelled, yet the log also holds an error: the box counts as a false
            // error but still contributes its time.
            if (!E.isEmpty()) {
                ++r.errosFalsos;
                for (const QString &c : E)
                    ++r.codigos[c];
                problema(a, QStringLiteral("erro falso: ") + resumo);
            }
            r.temposMs.push_back(std::chrono::duration<double, std::milli>(chegada[a.serial] - a.quando).count());
        } else if (L == 1) {
            // Each cut excuses one box that was recorded, has no label and was reported with this
            // code. With 2 cuts and 3 such boxes, the first two are expected and the third is a
            // false error.
            if (E.contains(QStringLiteral("ERROR_9992")) && semEtiquetaPorCorte < cortes) {
                ++semEtiquetaPorCorte;
                problema(a, QStringLiteral("sem etiqueta, corte da impressora (esperado): ") + resumo);
            } else if (E.contains(QStringLiteral("ERROR_9992"))) {
                // The printer was fine: the label was dropped by the station.
                ++r.errosFalsos;
                ++r.codigos[QStringLiteral("ERROR_9992 sem falha da impressora")];
                problema(a, QStringLiteral("etiqueta não impressa sem falha da impressora: ") + resumo);
            } else {
                // A record with no label and no printing error is a loss, even if the log holds
                // some other error for the box.
                ++r.perdidas;
                problema(a, QStringLiteral("perdida (registrada, sem etiqueta e sem aviso): ") + resumo);
            }
        } else if (E.isEmpty()) {
            // No box record exists from here on, and so no label either, as labels are found
            // through the records. With no error as well, nobody was told about the box.
            ++r.perdidas;
            problema(a, QStringLiteral("perdida (sem rastro): ") + resumo);
        } else if (E.size() > 1) {
            // Two or more errors for one box are two outcomes for it, so it goes with the
            // duplicates rather than the rejects.
            ++r.emDobro;
            problema(a, QStringLiteral("mais de um resultado: ") + resumo);
        } else {
            // Exactly one error and no record: a clear rejection, counted under its code.
            ++r.rejeitadas;
            ++r.codigos[E.first()];
            problema(a, QStringLiteral("caixa boa rejeitada: ") + resumo);
        }
    }
    r.semEtiqueta = semEtiquetaPorCorte;
    r.segundos = std::chrono::duration<double>(Relogio::now() - inicioDia).count();
    registrar(QStringLiteral("dia: fim em %1 s").arg(r.segundos, 0, 'f', 0));
    return r;
}
