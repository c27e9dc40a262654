// Faults while a box is being recorded, on the "Velor" line end to end: the real worker and
// PLC client library against line-sim's Modbus PLC, the real database and a real TCP label
// printer. Each fault is injected at every statement of an accepted box in turn (a box that
// joins a separation lot, so its lot and pre-label are written too); the box is then
// presented again. After each injection the database and the printer must agree with the
// line: the box recorded exactly once with its success row, nothing of the failed attempt
// left behind but error rows, lots weighing the sum of their boxes, and one box label.
// A printer that drops the link mid-label is injected at several points of the label: the
// box stays recorded and shows the missing label, and the next box prints.

#include "Automacao.h"
#include "BancoDados.h"
#include "BancoTeste.h"
#include "CLPSimulado.h"
#include "DiarioCaixas.h"
#include "EstacaoLinhaTeste.h"
#include "ImpressorasTeste.h"
#include "Relogio.h"
#include "ServidorModbus.h"
#include "U_GeraEtiquetaProducao.h"
#include "U_ThreadLeitura.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace {

enum class Falha {
    Nenhuma,
    ComandoFalha,     // the server refuses the statement (the transaction is aborted)
    SessaoEncerrada,  // the server ends the worker's backend (as an administrator or a restart)
    ServidorReinicia, // the whole server goes down, and comes back a moment later
    ServidorCai,      // the server crashes (immediate stop: its sessions only warned), and comes back
    ProcessoMorto     // the station's process is killed, then started again
};

// A database server of this program's own, built like the run's (same templates): taking the
// run's shared server down would break every other test running at the same time. Started
// once, on first use; each line still gets a fresh database cloned from its template.
class ServidorPrivado
{
public:
    ~ServidorPrivado() { encerrar(); }
    void encerrar()
    {
        if (!m_socket.isEmpty())
            QProcess::execute(script(), {QStringLiteral("stop"), m_estado.path()});
        m_socket.clear();
    }

    // Socket folder of the server, empty (with erro()) when it could not be made.
    QString socket()
    {
        if (m_socket.isEmpty() && m_erro.isEmpty()) {
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(script(), {QStringLiteral("start"), m_estado.path(),
                               QStringLiteral(PA_SOURCE_DIR "/db")});
            if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit ||
                p.exitCode() != 0) {
                m_erro = QString::fromUtf8(p.readAll());
                return {};
            }
            QFile host(m_estado.filePath(QStringLiteral("host")));
            if (host.open(QIODevice::ReadOnly))
                m_socket = QString::fromUtf8(host.readAll()).trimmed();
        }
        return m_socket;
    }
    QString erro() const { return m_erro; }

    // The server goes down at once (open sessions ended), the cluster stays.
    bool parar()
    {
        return QProcess::execute(script(), {QStringLiteral("server-stop"), m_estado.path()}) == 0;
    }
    // The same as a crash: no checkpoint, the sessions only warned.
    bool derrubar() { return QProcess::execute(script(), {QStringLiteral("crash"), m_socket}) == 0; }
    // Brings it back; runs while the caller goes on.
    void retomar(QProcess &p)
    {
        p.start(script(), {QStringLiteral("server-start"), m_estado.path()});
    }
    bool retomarAgora()
    {
        return QProcess::execute(script(), {QStringLiteral("server-start"), m_estado.path()}) == 0;
    }

private:
    static QString script() { return QStringLiteral(PA_SOURCE_DIR "/tests/pg-cluster"); }
    QTemporaryDir m_estado;
    QString m_socket;
    QString m_erro;
};

ServidorPrivado *servidorPrivado()
{
    static ServidorPrivado s;
    return &s;
}

// Statements the worker's thread runs, counted from the first statement of the second box
// (each box starts with its duplicate check); the fault hits the `alvo`-th of them, once.
struct Injecao
{
    QMutex mutex;
    Falha falha = Falha::Nenhuma;
    int alvo = 0;
    int contados = 0;
    int inicioCaixa = 0; // duplicate checks seen
    QStringList nomes; // of the statements counted
    QString atingido;
    bool servidorParado = false; // ServidorReinicia: the server went down
    // The statements counted are those of the second box's label job, not the worker's.
    bool naEtiqueta = false;

    void antes(const QString &nome)
    {
        const bool doTrabalhador = qobject_cast<TThreadLeitura *>(QThread::currentThread()) != nullptr;
        const bool daEtiqueta = qobject_cast<TGeraEtiquetaTesteira *>(QThread::currentThread()) != nullptr;
        Falha agir = Falha::Nenhuma;
        {
            QMutexLocker l(&mutex);
            if (doTrabalhador && nome == QLatin1String("Q_PreEtiquetaProduzida"))
                ++inicioCaixa;
            if (!(naEtiqueta ? daEtiqueta : doTrabalhador))
                return;
            if (naEtiqueta ? inicioCaixa != 2 : inicioCaixa < 2)
                return;
            nomes << nome;
            if (++contados == alvo) {
                agir = falha;
                atingido = nome;
            }
        }
        if (agir == Falha::ComandoFalha) {
            // A real server error inside the box's transaction, then the statement fails.
            throw ErroBanco(nome, ExecutarNaSessao(BancoDados(), QStringLiteral("DO $$BEGIN RAISE EXCEPTION 'falha injetada'; END$$")));
        }
        if (agir == Falha::ProcessoMorto)
            ::kill(::getpid(), SIGKILL);
        if (agir == Falha::ServidorReinicia) {
            // Down before the statement goes out; the test brings it back a moment later,
            // so the worker's first attempts to reconnect find nothing.
            const bool parou = servidorPrivado()->parar();
            QMutexLocker l(&mutex);
            servidorParado = parou;
        }
        if (agir == Falha::SessaoEncerrada) {
            // Another session ends the worker's backend and sees it gone.
            const int alvoPid = ProcessoDaSessao(BancoDados());
            {
                QSqlDatabase admin = AbrirComoQt(BancoDados(), QStringLiteral("encerra_sessao"));
                QSqlQuery q(admin);
                q.exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(alvoPid));
                for (int i = 0; i < 500; ++i) {
                    q.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1").arg(alvoPid));
                    if (q.next() && q.value(0).toInt() == 0)
                        break;
                    QThread::msleep(10);
                }
                q = QSqlQuery();
                admin.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("encerra_sessao"));
        }
    }
};

// Serials of the demo's lot day (db/demo/800_lote.sql): the first box opens the lot and is
// taken as a sample, the second one is an accepted box of that lot.
constexpr qint64 PRIMEIRA = 1000101;
constexpr qint64 SEGUNDA = 1000102;
constexpr qint64 TERCEIRA = 1000103; // the next accepted box of the lot

// The journal of the line's station on the database the calling thread's session reaches.
QString arquivoDiario()
{
    return DiarioCaixas::Arquivo(10, QStringLiteral("ESTACAO01"));
}

QString leitura(qint64 serial)
{
    return QStringLiteral("000001007") + QString::number(serial).rightJustified(10, QLatin1Char('0')) +
           QStringLiteral("11%04%10800g");
}

// The station as the worker sees it, with the reasons it gave for stopping.
class EstacaoComMotivo : public EstacaoTeste
{
public:
    void MotivoParada(const QString &motivo) override { motivos << motivo; }
    QStringList motivos;
};

// One line with a fresh plant (on the run's server, or on `servidor`), its PLC, its printer
// and its station.
class Linha
{
public:
    explicit Linha(const QString &servidorBanco = {})
        : db(QStringLiteral("erp_demo"), servidorBanco)
    {
        db.anexar();
        db.exec(QStringLiteral("DELETE FROM kalda_pcp.producao_automatica"));
        db.exec(QStringLiteral("DELETE FROM kalda_pcp.lote_entrada"));
        // The boxes' order counts pieces: its destination keeps piece control and its deboning
        // brought 20 heads, so each box also runs the piece-control lookup under its savepoint
        // and the remaining-pieces check.
        db.exec(QStringLiteral("UPDATE kalda_pcp.tabela_pcp SET operacao = 'P' WHERE id_tabela_pcp = 1004"));
        db.exec(QStringLiteral("UPDATE kalda_pec.destino_abate SET utiliza_controle_peca = 1 WHERE id_destino_abate = 3"));
        db.exec(QStringLiteral("INSERT INTO kalda_pcp.ordem_producao (id_ordem_producao, id_tabela_pcp, id_linha_producao) "
                               "VALUES (2, 1004, 30)"));
        db.exec(QStringLiteral("INSERT INTO kalda_pcp.pesagem_desossa (id_pesagem_desossa, id_ordem_producao, peso) "
                               "SELECT 1000 + i, 2, 120 FROM generate_series(1, 20) i"));
        if (!servidor.iniciar())
            qFatal("PLC: %s", qPrintable(servidor.erro()));
        db.exec(QStringLiteral("UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = :s "
                               "WHERE estacao = 'ESTACAO01' AND codigo_empresa = 1"),
                {{QStringLiteral("s"), QStringLiteral("127.0.0.1:%1").arg(servidor.porta())}});
        ctx.linha = registro(QStringLiteral("SELECT * FROM kalda_pcp.linha_producao WHERE id_linha_producao = 10"));
        ctx.parametros = registro(QStringLiteral("SELECT * FROM kalda_pcp.parametros WHERE codigo_empresa = 1"));
        ctx.parametrosProducao =
            registro(QStringLiteral("SELECT '%1'::varchar porta_impressora_1").arg(impressora.endereco()));
        ctx.estacao = QStringLiteral("ESTACAO01");
    }

    // A test that failed halfway leaves no worker behind for the next one.
    ~Linha() { TThreadLeitura::EncerrarTodos(30000); }

    QSqlRecord registro(const QString &sql)
    {
        QSqlQuery q(db.host());
        q.exec(sql);
        q.next();
        return q.record();
    }

    void iniciarEstacao()
    {
        auto *t = new TThreadLeitura(ctx, &estacao);
        trabalhador = t;
        t->iniciar();
    }

    // As the station's periodic restart: the running worker told to stop (busy to the PLC,
    // its devices let go) and a new one started at once, neither waited for.
    // As the station's periodic restart does it.
    void reiniciarEstacao()
    {
        if (trabalhador) {
            if (!trabalhador->RepassarAoSucessor())
                trabalhador->DesconectarThread();
            trabalhador->solicitarTermino();
        }
        iniciarEstacao();
    }

    void pararEstacao()
    {
        if (!trabalhador)
            return;
        const int antes = estacao.terminados;
        trabalhador->DesconectarThread();
        trabalhador->solicitarTermino();
        QTRY_VERIFY_WITH_TIMEOUT(estacao.terminados > antes, 15000);
    }

    // The host's session after the server came back (its old link died with the server).
    void reabrirHost()
    {
        QSqlDatabase &h = db.host();
        h.close();
        if (!h.open())
            qWarning("sessão do host: %s", qPrintable(h.lastError().text()));
        else
            ConfigurarSessao(h, 1);
    }

    BancoTeste db;
    ServidorModbus servidor{256};
    CLPSimulado clp{servidor};
    ImpressoraTcp impressora;
    EstacaoComMotivo estacao;
    ContextoEstacao ctx;
    QPointer<TThreadLeitura> trabalhador;
};

// A session of another user of the line's database (an administrator, an ERP user at his
// desk), outside the ERP role.
class OutraSessao
{
public:
    explicit OutraSessao(BancoTeste &db) : m_nome(QStringLiteral("outra_sessao_%1").arg(++s_contador))
    {
        QSqlDatabase s = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_nome);
        s.setHostName(db.servidor());
        s.setDatabaseName(db.nome());
        s.setUserName(QStringLiteral("postgres"));
        if (!s.open())
            qWarning("outra sessão: %s", qPrintable(s.lastError().text()));
    }
    ~OutraSessao()
    {
        {
            QSqlDatabase s = QSqlDatabase::database(m_nome, false);
            s.close();
        }
        QSqlDatabase::removeDatabase(m_nome);
    }
    bool exec(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_nome, false));
        const bool ok = q.exec(sql);
        if (!ok)
            qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        return ok;
    }
    // Sessions of the database waiting on a lock (what they wait on shows to a superuser only).
    int esperandoBloqueio()
    {
        QSqlQuery q(QSqlDatabase::database(m_nome, false));
        q.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                              "AND wait_event_type = 'Lock'"));
        return q.next() ? q.value(0).toInt() : -1;
    }

private:
    static inline int s_contador = 0;
    QString m_nome;
};

// An ERP user's session that keeps the rows `sql` selects locked until it goes.
class Bloqueio
{
public:
    Bloqueio(BancoTeste &db, const QString &sql) : m_sessao(db)
    {
        m_ok = m_sessao.exec(QStringLiteral("BEGIN")) && m_sessao.exec(sql + QStringLiteral(" FOR UPDATE"));
    }
    ~Bloqueio() { m_sessao.exec(QStringLiteral("ROLLBACK")); }
    bool ok() const { return m_ok; }

private:
    OutraSessao m_sessao;
    bool m_ok = false;
};

// Sets a setting of the station for one test, through its environment variable.
class Ajuste
{
public:
    Ajuste(const char *variavel, const QByteArray &valor) : m_variavel(variavel) { qputenv(variavel, valor); }
    ~Ajuste() { qunsetenv(m_variavel); }

private:
    const char *m_variavel;
};

} // namespace

class tst_FalhasCaixa : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void falhaEmCadaComando_caixaGravadaUmaVez_data();
    void falhaEmCadaComando_caixaGravadaUmaVez();
    void diarioComCaixaPendente_viraLinhaDeErroAoReconectar_data();
    void diarioComCaixaPendente_viraLinhaDeErroAoReconectar();

    void processoMorto_emCadaComando_caixaGravadaUmaVez();

    void impressoraFechaNoMeio_caixaGravadaComErro9992EProximaImpressa_data();
    void impressoraFechaNoMeio_caixaGravadaComErro9992EProximaImpressa();

    void reinicioPeriodico_duranteConfirmacaoDaEtiqueta_semErroFalso_data();
    void reinicioPeriodico_duranteConfirmacaoDaEtiqueta_semErroFalso();
    void reinicioPeriodico_caixaEsperandoTrava_gravadaEImpressaUmaVez_data();
    void reinicioPeriodico_caixaEsperandoTrava_gravadaEImpressaUmaVez();
    void doisTrabalhadoresNaMesmaLinha_soUmTomaCaixas();
    void outroProcessoNaLinha_recusadoSemTomarCaixa();
    void diarioIlegivel_guardadoENovoIniciado();
    void diarioDeOutroBanco_naoRecuperado();
    void recuperacaoRepetida_umaLinha_data();
    void recuperacaoRepetida_umaLinha();
    void linhaParada_bancoPerdido_proximaCaixaGravadaEImpressa_data();
    void linhaParada_bancoPerdido_proximaCaixaGravadaEImpressa();
    void layoutBloqueadoPorOutraSessao_caixasGravadasEImpressasELinhaSegue();
    void paradaComCaixaEsperandoBloqueio_terminaLogoComALinhaDaCaixa();

private:
    // `repetida`: the session broke before the box could commit anything, so the box ran
    // again on the next session instead of being rejected.
    void verificar(Linha &linha, Falha falha, const QString &onde, bool repetida = false);
    // The station in a process of its own (this program), killed at statement `alvo` of the
    // second box when `alvo` > 0; returns when it ended.
    void executarFilha(Linha &linha, int alvo, QProcess &filha);
    // Runs the two boxes and the re-presented second one with `falha` at statement `alvo`
    // (0: none); `nomes` receives the names of the statements counted.
    // The fault that takes the server down runs on this program's own server.
    void executar(Falha falha, int alvo, QStringList &nomes, const QString &servidor = {}, bool naEtiqueta = false);
    // After the line presented PRIMEIRA, SEGUNDA and TERCEIRA: each of the two accepted boxes
    // recorded once with one label, and no error row but the first box's sample (and the
    // `outros` rows, counted by their texts).
    void reconciliar(Linha &linha, const QStringList &outros = {});
    // Bytes of the second box's label on the fault-free line (measured once).
    int tamanhoEtiquetaCaixa();
    int m_tamanhoEtiqueta = 0;

    RelogioSemConfirmacao m_relogio;
    DialogosGravados m_dialogos;
};

void tst_FalhasCaixa::initTestCase()
{
    // The worker waits for the database again at most this long between attempts.
    qputenv("KALDA_BANCO_PAUSARECONEXAOMAXIMA", "100");
    setRelogio(&m_relogio);
}

void tst_FalhasCaixa::cleanupTestCase()
{
    servidorPrivado()->encerrar();
    setObservadorComandos({});
    setRelogio(nullptr);
}

void tst_FalhasCaixa::executar(Falha falha, int alvo, QStringList &nomes, const QString &servidor, bool naEtiqueta)
{
    Injecao injecao;
    injecao.falha = falha;
    injecao.alvo = alvo;
    injecao.naEtiqueta = naEtiqueta;
    setObservadorComandos([&injecao](const QString &nome) { injecao.antes(nome); });
    struct Limpar
    {
        ~Limpar() { setObservadorComandos({}); }
    } limpar;

    Linha linha(servidor);
    const QString contexto = QStringLiteral("falha no comando %1%2").arg(alvo).arg(naEtiqueta ? QStringLiteral(" da etiqueta") : QString());
    linha.clp.setLeituras({leitura(PRIMEIRA), leitura(SEGUNDA), leitura(SEGUNDA)});
    linha.iniciarEstacao();
    linha.clp.iniciar();

    // The server that went down comes back this long after it was seen down, and whatever
    // happens the next line finds it up.
    constexpr int FORA_DO_AR_MS = 300;
    QElapsedTimer foraDoAr;
    QProcess retomada;
    bool retomado = false;
    struct GarantirServidor
    {
        const bool &retomado;
        Injecao &injecao;
        ~GarantirServidor()
        {
            QMutexLocker l(&injecao.mutex);
            if (injecao.servidorParado && !retomado)
                servidorPrivado()->retomarAgora();
        }
    } garantir{retomado, injecao};
    bool retomando = false;
    auto servidorParado = [&injecao] {
        QMutexLocker l(&injecao.mutex);
        return injecao.servidorParado;
    };
    auto acompanharServidor = [&] {
        if (retomado || !servidorParado())
            return;
        if (!foraDoAr.isValid())
            foraDoAr.start();
        if (!retomando) {
            if (foraDoAr.elapsed() >= FORA_DO_AR_MS) {
                servidorPrivado()->retomar(retomada);
                retomando = true;
            }
            return;
        }
        if (retomada.state() != QProcess::NotRunning)
            return;
        if (retomada.exitStatus() != QProcess::NormalExit || retomada.exitCode() != 0)
            servidorPrivado()->retomarAgora(); // one more try; the checks below tell
        retomado = true;
        linha.reabrirHost();
    };

    // Every box presented is taken; a fault that ends the run is followed by a new start,
    // as the operator would do.
    QDeadlineTimer prazo(60000);
    int inicios = 1;
    while (linha.clp.caixasRetiradas() < 3 && !prazo.hasExpired()) {
        acompanharServidor();
        if (linha.estacao.terminados >= inicios) {
            linha.iniciarEstacao();
            ++inicios;
        }
        QTest::qWait(20);
    }
    QVERIFY2(linha.clp.caixasRetiradas() == 3, qPrintable(contexto));
    QTRY_VERIFY2_WITH_TIMEOUT((acompanharServidor(), retomado || !servidorParado()),
                              qPrintable(QStringLiteral("servidor não voltou ") + contexto), 30000);
    // The re-presented box is recorded and labelled (or its label failure logged).
    QTRY_VERIFY2_WITH_TIMEOUT(linha.db.contar(QStringLiteral(
                                  "SELECT count(*) FROM kalda_pcp.producao_automatica "
                                  "WHERE id_pre_etiqueta = %1 AND id_lote_entrada IS NOT NULL").arg(SEGUNDA)) >= 1,
                              qPrintable(contexto), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(linha.impressora.aguardarTrabalhos(2, 100), 15000);
    linha.pararEstacao();

    {
        QMutexLocker l(&injecao.mutex);
        nomes = injecao.nomes;
    }
    // A statement refused inside the piece-control lookup only switches the control off: the
    // box is recorded at once, as without a fault.
    const bool soControlePecas = falha == Falha::ComandoFalha && injecao.atingido == QLatin1String("Q_ControlePeca");
    // A session lost before the box committed: run again on the next session, also when its
    // COMMIT went out (once that session is gone, the server shows nothing of it stayed).
    const bool repetida = (falha == Falha::SessaoEncerrada || falha == Falha::ServidorReinicia) &&
                          !injecao.atingido.isEmpty();
    verificar(linha, soControlePecas ? Falha::Nenhuma : falha,
              QStringLiteral(" (%1, comando \"%2\")").arg(contexto, injecao.atingido), repetida);
    if (falha == Falha::ServidorReinicia && alvo > 0)
        QVERIFY2(servidorParado() && retomado,
                 qPrintable(QStringLiteral("servidor não parou ") + contexto));
    // (A label job's own session lost after its print costs the worker nothing.)
    if ((falha == Falha::SessaoEncerrada || falha == Falha::ServidorReinicia) &&
        !injecao.atingido.isEmpty() && !naEtiqueta)
        QVERIFY2(linha.estacao.status.contains(QStringLiteral("Aguardando o banco de dados...")),
                 qPrintable(QStringLiteral("aviso de banco indisponível ") + contexto));
}

void tst_FalhasCaixa::verificar(Linha &linha, Falha falha, const QString &onde, bool repetida)
{
    BancoTeste &db = linha.db;
    // The box is in lote_entrada exactly once, with exactly one success row naming it.
    const int caixas = db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.lote_entrada WHERE id_pre_etiqueta = %1").arg(SEGUNDA));
    QVERIFY2(caixas == 1, qPrintable(QStringLiteral("caixas: %1").arg(caixas) + onde));
    QVERIFY2(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica pa "
                                      "JOIN kalda_pcp.lote_entrada le ON le.id_lote_entrada = pa.id_lote_entrada "
                                      "WHERE pa.mensagem_erro = 'Gerado Lote Entrada' AND le.id_pre_etiqueta = %1")
                              .arg(SEGUNDA)) == 1,
             qPrintable(QStringLiteral("linha de sucesso") + onde));
    // A fault leaves an error row of the failed attempt and the box presented again is
    // recorded; without a fault, the box presented again is refused as already produced.
    const int erros = db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica "
                                               "WHERE id_pre_etiqueta = %1 AND mensagem_erro LIKE 'ERROR%'").arg(SEGUNDA));
    const int jaProduzida = db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica "
                                                     "WHERE id_pre_etiqueta = %1 AND mensagem_erro LIKE 'ERROR_0005%'").arg(SEGUNDA));
    if (falha == Falha::Nenhuma || repetida)
        // Run again on the new session: recorded at once, no row for the lost attempt, and
        // the box presented again is refused as already produced.
        QVERIFY2(erros == 1 && jaProduzida == 1, qPrintable(QStringLiteral("erros: %1").arg(erros) + onde));
    else if (falha == Falha::ProcessoMorto)
        // Killed before the line heard "busy", the box was still on offer and the new
        // process took it again: then the third presentation is a box already produced.
        QVERIFY2(erros >= 1 && jaProduzida <= 1, qPrintable(QStringLiteral("erros: %1, ERROR_0005: %2").arg(erros).arg(jaProduzida) + onde));
    else
        QVERIFY2(erros >= 1 && jaProduzida == 0, qPrintable(QStringLiteral("erros: %1, ERROR_0005: %2").arg(erros).arg(jaProduzida) + onde));
    // Nothing points at a box that is not there, and no box is without its success row.
    QVERIFY2(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica pa WHERE pa.id_lote_entrada IS NOT NULL "
                                      "AND NOT EXISTS (SELECT 1 FROM kalda_pcp.lote_entrada le "
                                      "WHERE le.id_lote_entrada = pa.id_lote_entrada)")) == 0,
             qPrintable(QStringLiteral("linha apontando para caixa inexistente") + onde));
    QVERIFY2(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.lote_entrada le WHERE NOT EXISTS "
                                      "(SELECT 1 FROM kalda_pcp.producao_automatica pa "
                                      "WHERE pa.id_lote_entrada = le.id_lote_entrada "
                                      "AND pa.mensagem_erro = 'Gerado Lote Entrada')")) == 0,
             qPrintable(QStringLiteral("caixa sem linha de sucesso") + onde));
    // Each lot weighs the sum of its boxes; the box is in its lot once.
    QVERIFY2(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.lote_separacao l WHERE l.peso_produzido <> "
                                      "(SELECT COALESCE(sum(pe.peso_liquido), 0) FROM kalda_pcp.pre_etiqueta pe "
                                      "WHERE pe.id_lote_separacao = l.id_lote_separacao)")) == 0,
             qPrintable(QStringLiteral("peso do lote") + onde));
    QVERIFY2(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.pre_etiqueta WHERE id_pre_etiqueta = %1 "
                                      "AND sequencia_etiqueta = 2 AND id_lote_separacao IS NOT NULL").arg(SEGUNDA)) == 1,
             qPrintable(QStringLiteral("pré-etiqueta no lote") + onde));
    // One box label, carrying the recorded box's number; the first box's sample error label.
    const QString numero = db.valor(QStringLiteral("SELECT numero_caixa FROM kalda_pcp.lote_entrada WHERE id_pre_etiqueta = %1").arg(SEGUNDA)).toString();
    int etiquetasCaixa = 0;
    for (const QByteArray &t : linha.impressora.trabalhos()) {
        const QString zpl = QString::fromUtf8(t);
        if (zpl.contains(QLatin1String("CAIXA REJEITADA")))
            continue;
        ++etiquetasCaixa;
        QVERIFY2(zpl.contains(numero), qPrintable(QStringLiteral("etiqueta de caixa não gravada") + onde));
    }
    if (etiquetasCaixa != 1) {
        for (const QByteArray &t : linha.impressora.trabalhos())
            qWarning("etiqueta: %s", t.left(300).constData());
        for (const PedidoDialogo &p : m_dialogos.pedidos())
            qWarning("dialogo: %s", qUtf8Printable(p.texto));
    }
    QVERIFY2(etiquetasCaixa == 1, qPrintable(QStringLiteral("etiquetas de caixa: %1").arg(etiquetasCaixa) + onde));
    // The station's journal has nothing left to do.
    {
        DiarioCaixas diario(arquivoDiario());
        QVERIFY2(diario.pendentes().isEmpty(), qPrintable(QStringLiteral("diário") + onde));
    }
    // A lost connection does not stop the station; a refused statement still does.
    if (falha == Falha::SessaoEncerrada || falha == Falha::ServidorReinicia)
        QVERIFY2(linha.estacao.erros == 0, qPrintable(QStringLiteral("estação parou") + onde));
}

void tst_FalhasCaixa::falhaEmCadaComando_caixaGravadaUmaVez_data()
{
    QTest::addColumn<Falha>("falha");
    // The statements counted are those of the box's label job, after the box committed:
    // before the printer got anything the label is printed once the database is back; after
    // it, the label is out. Either way one label and no error row.
    QTest::addColumn<bool>("naEtiqueta");
    QTest::newRow("comando recusado pelo servidor") << Falha::ComandoFalha << false;
    QTest::newRow("sessão encerrada pelo servidor") << Falha::SessaoEncerrada << false;
    QTest::newRow("servidor reiniciado") << Falha::ServidorReinicia << false;
    QTest::newRow("sessão da etiqueta encerrada pelo servidor") << Falha::SessaoEncerrada << true;
    QTest::newRow("servidor reiniciado durante a etiqueta") << Falha::ServidorReinicia << true;
}

void tst_FalhasCaixa::falhaEmCadaComando_caixaGravadaUmaVez()
{
    QFETCH(Falha, falha);
    QFETCH(bool, naEtiqueta);
    QString servidor;
    if (falha == Falha::ServidorReinicia) {
        servidor = servidorPrivado()->socket();
        QVERIFY2(!servidor.isEmpty(),
                 qPrintable(QStringLiteral("servidor próprio: ") + servidorPrivado()->erro()));
    }
    // Without a fault: the statements of the accepted box, up to its commit.
    QStringList nomes;
    executar(Falha::Nenhuma, 0, nomes, servidor, naEtiqueta);
    if (QTest::currentTestFailed())
        return;
    int fimCaixa = int(nomes.size());
    if (!naEtiqueta) {
        fimCaixa = int(nomes.indexOf(QStringLiteral("COMMIT"))) + 1;
        QVERIFY2(fimCaixa > 5, qPrintable(nomes.join(QLatin1Char(' '))));
    }
    // A session lost after the commit (the label's layout looked up) leaves the recorded box
    // its label once the database is back: those statements, up to the next box, count too.
    if (!naEtiqueta && falha != Falha::ComandoFalha) {
        const int proxima = int(nomes.indexOf(QStringLiteral("Q_PreEtiquetaProduzida"), fimCaixa));
        fimCaixa = proxima > 0 ? proxima : int(nomes.size());
    }
    QVERIFY2(fimCaixa >= 2, qPrintable(nomes.join(QLatin1Char(' '))));
    for (int alvo = 1; alvo <= fimCaixa; ++alvo) {
        QStringList vistos;
        executar(falha, alvo, vistos, servidor, naEtiqueta);
        if (QTest::currentTestFailed()) {
            qWarning("comandos: %s", qPrintable(nomes.mid(0, fimCaixa).join(QLatin1Char(' '))));
            return;
        }
    }
}

void tst_FalhasCaixa::executarFilha(Linha &linha, int alvo, QProcess &filha)
{
    QProcessEnvironment amb = QProcessEnvironment::systemEnvironment();
    amb.insert(QStringLiteral("FALHAS_ESTACAO_FILHA"), linha.db.parametrosHost().join(QLatin1Char('\n')));
    amb.insert(QStringLiteral("FALHAS_IMPRESSORA"), linha.impressora.endereco());
    amb.insert(QStringLiteral("FALHAS_MATAR_NO_COMANDO"), QString::number(alvo));
    filha.setProcessEnvironment(amb);
    filha.setProcessChannelMode(QProcess::ForwardedChannels);
    filha.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(filha.waitForStarted(10000));
}

void tst_FalhasCaixa::processoMorto_emCadaComando_caixaGravadaUmaVez()
{
    // The statements of the accepted box, as the in-process run counts them.
    QStringList nomes;
    executar(Falha::Nenhuma, 0, nomes);
    if (QTest::currentTestFailed())
        return;
    const int fimCaixa = int(nomes.indexOf(QStringLiteral("COMMIT"))) + 1;
    QVERIFY(fimCaixa > 5);
    for (int alvo = 1; alvo <= fimCaixa; ++alvo) {
        Linha linha;
        const QString onde = QStringLiteral(" (processo morto no comando %1, \"%2\")").arg(alvo).arg(nomes.value(alvo - 1));
        linha.clp.setLeituras({leitura(PRIMEIRA), leitura(SEGUNDA), leitura(SEGUNDA)});
        linha.clp.iniciar();
        {
            QProcess morta;
            executarFilha(linha, alvo, morta);
            QVERIFY2(morta.waitForFinished(60000), qPrintable(onde));
            QVERIFY2(morta.exitStatus() == QProcess::CrashExit, qPrintable(QStringLiteral("não morreu") + onde));
        }
        // Started again: the box it had in hand becomes its row, and the box comes again.
        QProcess nova;
        executarFilha(linha, 0, nova);
        QTRY_VERIFY2_WITH_TIMEOUT(linha.clp.caixasRetiradas() == 3, qPrintable(onde), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(linha.db.contar(QStringLiteral(
                                      "SELECT count(*) FROM kalda_pcp.producao_automatica "
                                      "WHERE id_pre_etiqueta = %1 AND id_lote_entrada IS NOT NULL").arg(SEGUNDA)) >= 1,
                                  qPrintable(onde), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(linha.impressora.aguardarTrabalhos(2, 100), 15000);
        // The station finished the box (its journal is empty) before it goes.
        QTRY_VERIFY_WITH_TIMEOUT(DiarioCaixas(arquivoDiario()).pendentes().isEmpty(), 15000);
        nova.kill();
        nova.waitForFinished(10000);
        verificar(linha, Falha::ProcessoMorto, onde);
        if (QTest::currentTestFailed())
            return;
    }
}

void tst_FalhasCaixa::diarioComCaixaPendente_viraLinhaDeErroAoReconectar_data()
{
    // What a station that was killed leaves in its journal: a reading with nothing
    // committed, or a log row whose commit was never confirmed (committed or not).
    QTest::addColumn<int>("estado");
    QTest::addColumn<bool>("linhaExiste");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("leitura sem gravação") << int(DiarioCaixas::Lida) << false << "ERROR_9999";
    QTest::newRow("commit não confirmado, não gravado") << int(DiarioCaixas::Gravando) << false << "ERROR_9999";
    QTest::newRow("commit não confirmado, gravado") << int(DiarioCaixas::Gravando) << true << "ERROR_9992";
    QTest::newRow("gravada, etiqueta não confirmada") << int(DiarioCaixas::Gravada) << true << "ERROR_9992";
}

void tst_FalhasCaixa::diarioComCaixaPendente_viraLinhaDeErroAoReconectar()
{
    QFETCH(int, estado);
    QFETCH(bool, linhaExiste);
    QFETCH(QString, esperado);
    Linha linha;
    BancoTeste &db = linha.db;
    double idLinha = 987654;
    {
        DiarioCaixas diario(arquivoDiario());
        const qint64 id = diario.registrar(leitura(SEGUNDA), QString());
        if (estado >= DiarioCaixas::Gravando)
            diario.gravando(id, idLinha, true);
        if (estado >= DiarioCaixas::Gravada)
            diario.gravada(id);
        if (linhaExiste) {
            // What the box's transaction committed: the box, its row and the entry's key.
            db.exec(QStringLiteral("INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, id_pre_etiqueta, numero_caixa, producao) "
                                   "VALUES (555, %1, '00000555', 1)").arg(SEGUNDA));
            db.exec(QStringLiteral("INSERT INTO kalda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, "
                                   "id_pre_etiqueta, id_lote_entrada, string_plc, mensagem_erro) "
                                   "VALUES (%1, 10, %2, 555, :s, 'Gerado Lote Entrada')").arg(idLinha).arg(SEGUNDA),
                    {{QStringLiteral("s"), leitura(SEGUNDA)}});
            db.exec(QStringLiteral("INSERT INTO kalda_pcp.producao_automatica_diario (chave_diario, recuperacao, "
                                   "id_producao_automatica, sucesso) VALUES (:c, 0, %1, 1)").arg(idLinha),
                    {{QStringLiteral("c"), diario.chave(id)}});
        }
    }

    // The station starts again (no box on the line): the pending box becomes its row.
    linha.clp.setLeituras({});
    linha.iniciarEstacao();
    QTRY_COMPARE_WITH_TIMEOUT(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica "
                                                        "WHERE mensagem_erro LIKE 'ERROR%'")), 1, 15000);
    linha.pararEstacao();
    const QString mensagem = db.valor(QStringLiteral("SELECT mensagem_erro FROM kalda_pcp.producao_automatica "
                                                      "WHERE mensagem_erro LIKE 'ERROR%'")).toString();
    QCOMPARE(mensagem.left(10), esperado);
    QCOMPARE(db.valor(QStringLiteral("SELECT string_plc FROM kalda_pcp.producao_automatica "
                                     "WHERE mensagem_erro LIKE 'ERROR%'")).toString(),
             leitura(SEGUNDA));
    QCOMPARE(db.valor(QStringLiteral("SELECT id_pre_etiqueta FROM kalda_pcp.producao_automatica "
                                     "WHERE mensagem_erro LIKE 'ERROR%'")).toDouble(),
             double(SEGUNDA));
    DiarioCaixas diario(arquivoDiario());
    QVERIFY(diario.pendentes().isEmpty());
    // Recovered once: a second start writes nothing more.
    linha.iniciarEstacao();
    QTest::qWait(300);
    linha.pararEstacao();
    QCOMPARE(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE mensagem_erro LIKE 'ERROR%'")), 1);
}

int tst_FalhasCaixa::tamanhoEtiquetaCaixa()
{
    if (m_tamanhoEtiqueta > 0)
        return m_tamanhoEtiqueta;
    // The fault-free line: the first box's sample label, then the second box's label.
    Linha linha;
    linha.clp.setLeituras({leitura(PRIMEIRA), leitura(SEGUNDA)});
    linha.iniciarEstacao();
    linha.clp.iniciar();
    const bool impressas =
        QTest::qWaitFor([&] { return linha.impressora.trabalhos().size() >= 2; }, 30000);
    linha.pararEstacao();
    if (!impressas || linha.impressora.conexoes() != 2)
        return 0;
    const QList<QByteArray> trabalhos = linha.impressora.trabalhos();
    if (trabalhos.at(0).contains("CAIXA REJEITADA") && !trabalhos.at(1).contains("CAIXA REJEITADA"))
        m_tamanhoEtiqueta = int(trabalhos.at(1).size());
    return m_tamanhoEtiqueta;
}

void tst_FalhasCaixa::impressoraFechaNoMeio_caixaGravadaComErro9992EProximaImpressa_data()
{
    // Where the printer drops the link: bytes from the start of the label, or before its end.
    QTest::addColumn<int>("doInicio");
    QTest::addColumn<int>("antesDoFim");
    QTest::newRow("após os primeiros bytes") << 16 << 0;
    QTest::newRow("no meio") << 0 << -1;
    QTest::newRow("pouco antes do fim") << 0 << 4;
}

void tst_FalhasCaixa::impressoraFechaNoMeio_caixaGravadaComErro9992EProximaImpressa()
{
    QFETCH(int, doInicio);
    QFETCH(int, antesDoFim);
    const int tamanho = tamanhoEtiquetaCaixa();
    QVERIFY2(tamanho > 100, "etiqueta de caixa da linha sem falhas");
    const int corte = doInicio > 0 ? doInicio : antesDoFim < 0 ? tamanho / 2 : tamanho - antesDoFim;

    Linha linha;
    // Connection 1 is the first box's sample label, 2 the second box's label.
    linha.impressora.cortarConexao(2, corte);
    linha.clp.setLeituras({leitura(PRIMEIRA), leitura(SEGUNDA), leitura(TERCEIRA)});
    linha.iniciarEstacao();
    linha.clp.iniciar();
    QTRY_COMPARE_WITH_TIMEOUT(linha.clp.caixasRetiradas(), 3, 60000);
    BancoTeste &db = linha.db;
    QTRY_COMPARE_WITH_TIMEOUT(
        db.contar(
            QStringLiteral("SELECT count(*) FROM kalda_pcp.lote_entrada WHERE id_pre_etiqueta = %1")
                .arg(TERCEIRA)),
        1, 30000);
    // The first box's sample label, the second box's error label, the third box's label.
    QTRY_VERIFY_WITH_TIMEOUT(linha.impressora.aguardarTrabalhos(3, 100), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(TGeraEtiquetaTesteira::TrabalhosAtivos(), 0, 15000);
    // The station still runs: it never stopped and takes more boxes.
    QCOMPARE(linha.estacao.terminados, 0);
    QCOMPARE(linha.estacao.erros, 0);
    linha.pararEstacao();

    // The printer kept only part of the second box's label.
    const QList<QByteArray> cortados = linha.impressora.cortados();
    QCOMPARE(cortados.size(), 1);
    QCOMPARE(int(cortados.at(0).size()), corte);

    // Both boxes are recorded once, each with its success row.
    for (qint64 serial : {SEGUNDA, TERCEIRA}) {
        const QString caixa = QStringLiteral(" (caixa %1)").arg(serial);
        QVERIFY2(
            db.contar(QStringLiteral(
                          "SELECT count(*) FROM kalda_pcp.lote_entrada WHERE id_pre_etiqueta = %1")
                          .arg(serial)) == 1,
            qPrintable(QStringLiteral("caixas") + caixa));
        QVERIFY2(
            db.contar(
                QStringLiteral(
                    "SELECT count(*) FROM kalda_pcp.producao_automatica pa "
                    "JOIN kalda_pcp.lote_entrada le ON le.id_lote_entrada = pa.id_lote_entrada "
                    "WHERE pa.mensagem_erro = 'Gerado Lote Entrada' AND le.id_pre_etiqueta = %1")
                    .arg(serial)) == 1,
            qPrintable(QStringLiteral("linha de sucesso") + caixa));
    }
    // The second box's missing label shows on its record, and only there.
    const int erros9992 = db.contar(
        QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica pa "
                       "JOIN kalda_pcp.lote_entrada le ON le.id_lote_entrada = pa.id_lote_entrada "
                       "WHERE pa.mensagem_erro LIKE 'ERROR_9992%' AND le.id_pre_etiqueta = %1")
            .arg(SEGUNDA));
    // (the label job's row and the cycle's, as for any label that failed)
    QCOMPARE(erros9992, 2);
    QCOMPARE(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE "
                                      "mensagem_erro LIKE 'ERROR_9992%'")),
             2);
    // Nothing else went wrong but the first box's sample.
    QCOMPARE(
        db.contar(QStringLiteral(
            "SELECT count(*) FROM kalda_pcp.producao_automatica WHERE mensagem_erro LIKE 'ERROR%' "
            "AND mensagem_erro NOT LIKE 'ERROR_9992%'")),
        1);
    QCOMPARE(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE "
                                      "mensagem_erro LIKE 'ERROR_0020%' "
                                      "AND id_pre_etiqueta = %1")
                           .arg(PRIMEIRA)),
             1);
    // Whole labels only for committed boxes: the third box's, and none with the second box's
    // number; the line shows the second box's missing label on an error label, as the first
    // box's sample.
    const QString numeroSegunda =
        db.valor(QStringLiteral(
                     "SELECT numero_caixa FROM kalda_pcp.lote_entrada WHERE id_pre_etiqueta = %1")
                     .arg(SEGUNDA))
            .toString();
    const QString numeroTerceira =
        db.valor(QStringLiteral(
                     "SELECT numero_caixa FROM kalda_pcp.lote_entrada WHERE id_pre_etiqueta = %1")
                     .arg(TERCEIRA))
            .toString();
    QList<QByteArray> etiquetasCaixa;
    QStringList errosImpressos;
    for (const QByteArray &t : linha.impressora.trabalhos()) {
        const QString zpl = QString::fromUtf8(t);
        if (!zpl.contains(QLatin1String("CAIXA REJEITADA"))) {
            etiquetasCaixa << t;
            continue;
        }
        if (zpl.contains(leitura(PRIMEIRA)) && zpl.contains(QLatin1String("ERROR_0020")))
            errosImpressos << QStringLiteral("amostra");
        else if (zpl.contains(leitura(SEGUNDA)) && zpl.contains(QLatin1String("ERROR_9992")))
            errosImpressos << QStringLiteral("9992");
        else
            errosImpressos << zpl.left(300);
    }
    errosImpressos.sort();
    QCOMPARE(errosImpressos, QStringList({QStringLiteral("9992"), QStringLiteral("amostra")}));
    QCOMPARE(etiquetasCaixa.size(), 1);
    const QByteArray &etiqueta = etiquetasCaixa.at(0);
    QVERIFY2(etiqueta.contains(QByteArray("CAIXA: ") + numeroTerceira.toUtf8()) &&
                 !etiqueta.contains(numeroSegunda.toUtf8()),
             etiqueta.left(300).constData());
    QVERIFY(etiqueta.trimmed().endsWith("^XZ"));
    // Each lot weighs the sum of its boxes.
    QCOMPARE(db.contar(QStringLiteral(
                 "SELECT count(*) FROM kalda_pcp.lote_separacao l WHERE l.peso_produzido <> "
                 "(SELECT COALESCE(sum(pe.peso_liquido), 0) FROM kalda_pcp.pre_etiqueta pe "
                 "WHERE pe.id_lote_separacao = l.id_lote_separacao)")),
             0);
    // The station's journal has nothing left to do.
    QVERIFY(DiarioCaixas(arquivoDiario()).pendentes().isEmpty());
}

// The line took its three boxes, the third is recorded and every label job ended.
static void aguardarTresCaixas(Linha &linha)
{
    QTRY_COMPARE_WITH_TIMEOUT(linha.clp.caixasRetiradas(), 3, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(linha.db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.lote_entrada "
                                                             "WHERE id_pre_etiqueta = %1").arg(TERCEIRA)), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(linha.impressora.aguardarTrabalhos(3, 100), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(TGeraEtiquetaTesteira::TrabalhosAtivos(), 0, 15000);
}

void tst_FalhasCaixa::reconciliar(Linha &linha, const QStringList &outros)
{
    BancoTeste &db = linha.db;
    for (qint64 serial : {SEGUNDA, TERCEIRA}) {
        const QString caixa = QStringLiteral(" (caixa %1)").arg(serial);
        QVERIFY2(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.lote_entrada WHERE id_pre_etiqueta = %1").arg(serial)) == 1,
                 qPrintable(QStringLiteral("caixas") + caixa));
        QVERIFY2(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica pa "
                                          "JOIN kalda_pcp.lote_entrada le ON le.id_lote_entrada = pa.id_lote_entrada "
                                          "WHERE pa.mensagem_erro = 'Gerado Lote Entrada' AND le.id_pre_etiqueta = %1")
                               .arg(serial)) == 1,
                 qPrintable(QStringLiteral("linha de sucesso") + caixa));
        // One whole label with the box's number.
        const QString numero = db.valor(QStringLiteral("SELECT numero_caixa FROM kalda_pcp.lote_entrada "
                                                       "WHERE id_pre_etiqueta = %1").arg(serial)).toString();
        int etiquetas = 0;
        for (const QByteArray &t : linha.impressora.trabalhos())
            if (!t.contains("CAIXA REJEITADA") && t.contains(numero.toUtf8()))
                ++etiquetas;
        QVERIFY2(etiquetas == 1, qPrintable(QStringLiteral("etiquetas: %1").arg(etiquetas) + caixa));
    }
    QStringList erros;
    QSqlQuery q(db.host());
    q.exec(QStringLiteral("SELECT mensagem_erro FROM kalda_pcp.producao_automatica WHERE mensagem_erro LIKE 'ERROR%' "
                          "ORDER BY id_producao_automatica"));
    while (q.next())
        erros << q.value(0).toString();
    QStringList esperados = outros;
    QStringList vistos;
    for (const QString &e : std::as_const(erros)) {
        if (e.startsWith(QLatin1String("ERROR_0020")))
            continue; // the first box's sample
        bool previsto = false;
        for (qsizetype i = 0; i < esperados.size(); ++i) {
            if (e.contains(esperados.at(i))) {
                esperados.removeAt(i);
                previsto = true;
                break;
            }
        }
        if (!previsto)
            vistos << e;
    }
    QVERIFY2(vistos.isEmpty(), qPrintable(QStringLiteral("linhas de erro a mais: ") + vistos.join(QStringLiteral(" | "))));
    QVERIFY2(esperados.isEmpty(), qPrintable(QStringLiteral("linhas de erro faltando: ") + esperados.join(QStringLiteral(" | "))));
    QCOMPARE(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE mensagem_erro LIKE 'ERROR_0020%'")), 1);
    QVERIFY(DiarioCaixas(arquivoDiario()).pendentes().isEmpty());
}

void tst_FalhasCaixa::reinicioPeriodico_duranteConfirmacaoDaEtiqueta_semErroFalso_data()
{
    // How long after the second box's label reached the printer the restart comes: inside
    // the 800 ms confirmation pause that follows every label.
    QTest::addColumn<int>("atrasoMs");
    QTest::newRow("logo após a etiqueta") << 0;
    QTest::newRow("200 ms") << 200;
    QTest::newRow("400 ms") << 400;
    QTest::newRow("600 ms") << 600;
}

void tst_FalhasCaixa::reinicioPeriodico_duranteConfirmacaoDaEtiqueta_semErroFalso()
{
    QFETCH(int, atrasoMs);
    // The real clock: the confirmation pause lasts its 800 ms.
    setRelogio(nullptr);
    struct Restaurar
    {
        Relogio *r;
        ~Restaurar() { setRelogio(r); }
    } restaurar{&m_relogio};

    Linha linha;
    linha.clp.setLeituras({leitura(PRIMEIRA), leitura(SEGUNDA), leitura(TERCEIRA)});
    linha.iniciarEstacao();
    linha.clp.iniciar();
    // The first box's sample label, then the second box's label.
    QTRY_VERIFY_WITH_TIMEOUT(linha.impressora.trabalhos().size() >= 2, 60000);
    if (atrasoMs > 0)
        QTest::qWait(atrasoMs);
    linha.reiniciarEstacao();

    aguardarTresCaixas(linha);
    if (QTest::currentTestFailed())
        return;
    linha.pararEstacao();
    reconciliar(linha);
    QCOMPARE(linha.impressora.trabalhos().size(), 3);
}

void tst_FalhasCaixa::reinicioPeriodico_caixaEsperandoTrava_gravadaEImpressaUmaVez_data()
{
    // The PLC refused the box's "busy" once: it is still pending (sent again before the next
    // poll) when the restart comes, so the worker keeps its PLC link until the box is done.
    QTest::addColumn<bool>("ocupadoRecusado");
    QTest::newRow("ocupado aceito") << false;
    QTest::newRow("ocupado recusado uma vez") << true;
}

void tst_FalhasCaixa::reinicioPeriodico_caixaEsperandoTrava_gravadaEImpressaUmaVez()
{
    QFETCH(bool, ocupadoRecusado);
    Linha linha;
    // An ERP user holds the second box's pre-label row.
    QSqlDatabase trava = QSqlDatabase::cloneDatabase(linha.db.host(), QStringLiteral("trava_pre_etiqueta"));
    struct Fechar
    {
        QSqlDatabase &db;
        ~Fechar()
        {
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("trava_pre_etiqueta"));
        }
    } fechar{trava};
    QVERIFY(trava.open());
    {
        QSqlQuery q(trava);
        QVERIFY(q.exec(QStringLiteral("BEGIN")));
        QVERIFY(q.exec(QStringLiteral("SELECT 1 FROM kalda_pcp.pre_etiqueta WHERE id_pre_etiqueta = %1 FOR UPDATE").arg(SEGUNDA)));
    }
    linha.clp.setLeituras({leitura(PRIMEIRA), leitura(SEGUNDA), leitura(TERCEIRA)});
    linha.clp.setIntervalo(300);
    linha.iniciarEstacao();
    linha.clp.iniciar();
    if (ocupadoRecusado) {
        // armed once the first box was taken, before the second is presented
        QTRY_VERIFY_WITH_TIMEOUT(linha.clp.caixasRetiradas() >= 1, 60000);
        QCOMPARE(linha.clp.caixasApresentadas(), 1);
        linha.servidor.recusarEscritas(linha.clp.mapa().escrita, 0, 1);
    }
    // The second box's transaction waits for the row.
    // (seen from the administrator's session: the station's role sees no other session; the
    // statistics' snapshot of its transaction dropped before each look)
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QSqlQuery q(trava);
            q.exec(QStringLiteral("SELECT pg_stat_clear_snapshot()"));
            q.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity "
                                  "WHERE datname = current_database() AND wait_event_type = 'Lock'"));
            return q.next() && q.value(0).toInt() > 0;
        }(),
        60000);
    linha.reiniciarEstacao();
    // Long enough for a new worker to take the line, were it free.
    QTest::qWait(1500);
    {
        QSqlQuery q(trava);
        QVERIFY(q.exec(QStringLiteral("COMMIT")));
    }
    aguardarTresCaixas(linha);
    if (QTest::currentTestFailed())
        return;
    linha.pararEstacao();
    reconciliar(linha);
    QCOMPARE(linha.impressora.trabalhos().size(), 3);
    // The new run told why it waited.
    QVERIFY2(linha.estacao.status.contains(QStringLiteral("Aguardando a automação anterior desta linha terminar...")),
             qPrintable(linha.estacao.status.join(QLatin1Char('|'))));
}

void tst_FalhasCaixa::doisTrabalhadoresNaMesmaLinha_soUmTomaCaixas()
{
    // Two station forms of one process on the same line: two workers, each with its journal
    // object. The second waits for the line the whole time the first holds it.
    Linha linha;
    linha.clp.setLeituras({leitura(PRIMEIRA), leitura(SEGUNDA), leitura(TERCEIRA)});
    linha.iniciarEstacao();
    linha.clp.iniciar();
    // The first holds the line (it took a box) before the second starts: which of two
    // workers started together wins is not the point here.
    QTRY_VERIFY_WITH_TIMEOUT(linha.clp.caixasRetiradas() >= 1, 60000);
    EstacaoComMotivo segundaEstacao;
    QPointer<TThreadLeitura> segundo = new TThreadLeitura(linha.ctx, &segundaEstacao);
    segundo->iniciar();
    aguardarTresCaixas(linha);
    if (QTest::currentTestFailed())
        return;
    // All the second showed while the first held the line is its wait: it took no box.
    const QStringList esperando{QStringLiteral("Aguardando a automação anterior desta linha terminar...")};
    QTRY_COMPARE_WITH_TIMEOUT(segundaEstacao.status, esperando, 15000);
    // The first lets go: the second takes the line (and finds nothing left to recover).
    const int antes = linha.estacao.terminados;
    linha.pararEstacao();
    QCOMPARE(linha.estacao.terminados, antes + 1);
    // What the second run showed, so a miss tells whether it still waited for the line or got stuck after.
    QTRY_VERIFY2_WITH_TIMEOUT(segundaEstacao.status.contains(QStringLiteral("Aguardando a pesagem...")),
                              qPrintable(segundaEstacao.status.join(QLatin1Char('|'))), 15000);
    QVERIFY(segundo);
    segundo->DesconectarThread();
    segundo->solicitarTermino();
    QTRY_VERIFY_WITH_TIMEOUT(segundaEstacao.terminados == 1, 15000);
    reconciliar(linha);
    QCOMPARE(linha.impressora.trabalhos().size(), 3);
    QCOMPARE(segundaEstacao.erros, 0);
}

void tst_FalhasCaixa::outroProcessoNaLinha_recusadoSemTomarCaixa()
{
    Linha linha;
    linha.clp.setLeituras({leitura(PRIMEIRA), leitura(SEGUNDA), leitura(TERCEIRA)});
    linha.clp.iniciar();
    // Another station process runs the line (and took its first box).
    QProcess outra;
    executarFilha(linha, 0, outra);
    struct Encerrar
    {
        QProcess &p;
        ~Encerrar()
        {
            p.kill();
            p.waitForFinished(10000);
        }
    } encerrar{outra};
    QTRY_VERIFY_WITH_TIMEOUT(linha.impressora.trabalhos().size() >= 1, 60000);
    // This one is refused with the reason, and stays stopped (not started again).
    linha.iniciarEstacao();
    QTRY_COMPARE_WITH_TIMEOUT(linha.estacao.terminados, 1, 30000);
    QCOMPARE(linha.estacao.erros, 1);
    QCOMPARE(linha.estacao.motivos.size(), 1);
    QVERIFY2(linha.estacao.motivos.at(0).contains(QStringLiteral("já está sendo atendida por outra estação")),
             qPrintable(linha.estacao.motivos.at(0)));
    QVERIFY(linha.estacao.motivos.at(0).contains(QString::number(outra.processId())));
    // The other station took every box, once.
    QTRY_COMPARE_WITH_TIMEOUT(linha.clp.caixasRetiradas(), 3, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(linha.db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.lote_entrada "
                                                             "WHERE id_pre_etiqueta = %1").arg(TERCEIRA)), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(linha.impressora.aguardarTrabalhos(3, 100), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(DiarioCaixas(arquivoDiario()).pendentes().isEmpty(), 15000);
    outra.kill();
    outra.waitForFinished(10000);
    reconciliar(linha, {QStringLiteral("já está sendo atendida por outra estação")});
    QCOMPARE(linha.impressora.trabalhos().size(), 3);
}

void tst_FalhasCaixa::diarioIlegivel_guardadoENovoIniciado()
{
    Linha linha;
    const QString arquivo = arquivoDiario();
    QVERIFY(QDir().mkpath(QFileInfo(arquivo).absolutePath()));
    QByteArray lixo(8192, '\0');
    for (int i = 0; i < lixo.size(); ++i)
        lixo[i] = char((i * 131 + 7) % 251);
    {
        QFile f(arquivo);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(lixo), qint64(lixo.size()));
    }
    const int dialogosAntes = int(m_dialogos.pedidos().size());
    linha.clp.setLeituras({leitura(PRIMEIRA), leitura(SEGUNDA), leitura(TERCEIRA)});
    linha.iniciarEstacao();
    linha.clp.iniciar();
    // The line goes on.
    aguardarTresCaixas(linha);
    if (QTest::currentTestFailed())
        return;
    linha.pararEstacao();
    QCOMPARE(linha.estacao.erros, 0);
    // The damaged file set aside whole, beside the new journal.
    const QFileInfoList guardados = QFileInfo(arquivo).dir().entryInfoList(
        {QFileInfo(arquivo).fileName() + QStringLiteral(".danificado-*")}, QDir::Files);
    QCOMPARE(guardados.size(), 1);
    {
        QFile f(guardados.at(0).filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), lixo);
    }
    // One message to the operator, naming the file set aside, and its log row.
    QStringList avisos;
    const QList<PedidoDialogo> pedidos = m_dialogos.pedidos();
    for (qsizetype i = dialogosAntes; i < pedidos.size(); ++i)
        avisos << pedidos.at(i).texto;
    QCOMPARE(avisos.size(), 1);
    QVERIFY2(avisos.at(0).contains(QStringLiteral("danificado")) && avisos.at(0).contains(guardados.at(0).fileName()),
             qPrintable(avisos.at(0)));
    reconciliar(linha, {QStringLiteral("diário de caixas da estação estava danificado")});
}

void tst_FalhasCaixa::diarioDeOutroBanco_naoRecuperado()
{
    // Two databases of the same line on one workstation, one data folder.
    QTemporaryDir pasta;
    Linha a;
    Linha b;
    qputenv("KALDA_DIARIO_PASTA", pasta.path().toUtf8());
    a.db.anexar();
    const QString diarioA = arquivoDiario();
    // Station A is killed in the middle of its second box.
    a.clp.setLeituras({leitura(PRIMEIRA), leitura(SEGUNDA), leitura(SEGUNDA)});
    a.clp.iniciar();
    {
        QProcess morta;
        executarFilha(a, 3, morta);
        QVERIFY(morta.waitForFinished(60000));
        QCOMPARE(morta.exitStatus(), QProcess::CrashExit);
    }
    QCOMPARE(DiarioCaixas(diarioA).pendentes().size(), 1);

    // Station B, same line and workstation, on the other database: A's box is not its own.
    b.db.anexar();
    QVERIFY(arquivoDiario() != diarioA);
    b.clp.setLeituras({});
    b.iniciarEstacao();
    // B opened its own journal (and recovered what it holds) before its first poll.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(arquivoDiario()), 30000);
    QTest::qWait(300);
    b.pararEstacao();
    QCOMPARE(b.db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica")), 0);
    QCOMPARE(DiarioCaixas(diarioA).pendentes().size(), 1);

    // A started again recovers it, and the box presented again is recorded.
    a.db.anexar();
    a.iniciarEstacao();
    QTRY_VERIFY_WITH_TIMEOUT(a.clp.caixasRetiradas() == 3, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(a.db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica "
                                                        "WHERE id_pre_etiqueta = %1 AND id_lote_entrada IS NOT NULL").arg(SEGUNDA)) >= 1,
                             30000);
    QTRY_VERIFY_WITH_TIMEOUT(a.impressora.aguardarTrabalhos(2, 100), 15000);
    a.pararEstacao();
    verificar(a, Falha::ProcessoMorto, QStringLiteral(" (estação A)"));
    QVERIFY(DiarioCaixas(diarioA).pendentes().isEmpty());
}

void tst_FalhasCaixa::recuperacaoRepetida_umaLinha_data()
{
    QTest::addColumn<bool>("gravada");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("caixa sem registro") << false << "ERROR_9999";
    QTest::newRow("caixa gravada, etiqueta não confirmada") << true << "ERROR_9992";
}

void tst_FalhasCaixa::recuperacaoRepetida_umaLinha()
{
    QFETCH(bool, gravada);
    QFETCH(QString, esperado);
    Linha linha;
    BancoTeste &db = linha.db;
    const QString arquivo = arquivoDiario();
    {
        DiarioCaixas diario(arquivo);
        const qint64 id = diario.registrar(leitura(SEGUNDA), QString());
        if (gravada) {
            diario.gravando(id, 987654, true);
            diario.gravada(id);
            db.exec(QStringLiteral("INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, id_pre_etiqueta, numero_caixa, producao) "
                                   "VALUES (555, %1, '00000555', 1)").arg(SEGUNDA));
            db.exec(QStringLiteral("INSERT INTO kalda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, "
                                   "id_pre_etiqueta, id_lote_entrada, string_plc, mensagem_erro) "
                                   "VALUES (987654, 10, %1, 555, :s, 'Gerado Lote Entrada')").arg(SEGUNDA),
                    {{QStringLiteral("s"), leitura(SEGUNDA)}});
            db.exec(QStringLiteral("INSERT INTO kalda_pcp.producao_automatica_diario (chave_diario, recuperacao, "
                                   "id_producao_automatica, sucesso) VALUES (:c, 0, 987654, 1)"),
                    {{QStringLiteral("c"), diario.chave(id)}});
        }
    }
    // The journal as it was before the recovery: restored after each one, it is what a crash
    // between the recovery row's commit and the entry's removal leaves.
    QFile original(arquivo);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray copia = original.readAll();
    original.close();
    for (int vez = 1; vez <= 3; ++vez) {
        const QString onde = QStringLiteral(" (recuperação %1)").arg(vez);
        linha.clp.setLeituras({});
        linha.iniciarEstacao();
        QTRY_VERIFY2_WITH_TIMEOUT(DiarioCaixas(arquivo).pendentes().isEmpty(), qPrintable(onde), 15000);
        linha.pararEstacao();
        QVERIFY2(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE mensagem_erro LIKE 'ERROR%'")) == 1,
                 qPrintable(QStringLiteral("linhas de erro") + onde));
        QCOMPARE(db.valor(QStringLiteral("SELECT mensagem_erro FROM kalda_pcp.producao_automatica "
                                         "WHERE mensagem_erro LIKE 'ERROR%'")).toString().left(10),
                 esperado);
        for (const char *extra : {"-wal", "-shm"})
            QFile::remove(arquivo + QLatin1String(extra));
        QFile f(arquivo);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(copia);
    }
}

void tst_FalhasCaixa::linhaParada_bancoPerdido_proximaCaixaGravadaEImpressa_data()
{
    // What ends the worker's idle session while no box comes, and how long the line stays
    // quiet afterwards (below and above the time an idle session is trusted without asking).
    QTest::addColumn<Falha>("falha");
    QTest::addColumn<int>("pausa");
    for (const int pausa : {1000, 6500}) {
        QTest::addRow("sessão encerrada, linha parada %d ms", pausa) << Falha::SessaoEncerrada << pausa;
        QTest::addRow("servidor reiniciado, linha parada %d ms", pausa) << Falha::ServidorReinicia << pausa;
        QTest::addRow("servidor caiu e voltou, linha parada %d ms", pausa) << Falha::ServidorCai << pausa;
    }
}

// The database restarts (or ends the worker's session) while the line is quiet: the first
// box afterwards is recorded and labelled like any other, with no error row.
void tst_FalhasCaixa::linhaParada_bancoPerdido_proximaCaixaGravadaEImpressa()
{
    QFETCH(Falha, falha);
    QFETCH(int, pausa);
    QString servidor;
    if (falha == Falha::ServidorReinicia || falha == Falha::ServidorCai) {
        servidor = servidorPrivado()->socket();
        QVERIFY2(!servidor.isEmpty(), qPrintable(QStringLiteral("servidor próprio: ") + servidorPrivado()->erro()));
    }
    Linha linha(servidor);
    BancoTeste &db = linha.db;
    linha.clp.setLeituras({leitura(PRIMEIRA)});
    linha.iniciarEstacao();
    linha.clp.iniciar();
    // The first box is done (its sample's error label printed) and the line goes quiet.
    QTRY_COMPARE_WITH_TIMEOUT(linha.clp.caixasRetiradas(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(linha.impressora.trabalhos().size() == 1 && DiarioCaixas(arquivoDiario()).pendentes().isEmpty(), 30000);
    QTest::qWait(200);
    QElapsedTimer quieta;
    quieta.start();
    if (falha == Falha::SessaoEncerrada) {
        const int host = db.valor(QStringLiteral("SELECT pg_backend_pid()")).toInt();
        OutraSessao admin(db);
        QVERIFY(admin.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                          "WHERE datname = current_database() AND pid NOT IN (pg_backend_pid(), %1)")
                               .arg(host)));
    } else {
        if (falha == Falha::ServidorCai) {
            // The tests' servers commit without waiting for the disk: the set-up must survive the crash.
            OutraSessao admin(db);
            QVERIFY(admin.exec(QStringLiteral("CHECKPOINT")));
        }
        QVERIFY(falha == Falha::ServidorCai ? servidorPrivado()->derrubar() : servidorPrivado()->parar());
        QVERIFY(servidorPrivado()->retomarAgora());
        linha.reabrirHost();
    }
    QTest::qWait(std::max(0, pausa - int(quieta.elapsed())));

    linha.clp.setLeituras({leitura(SEGUNDA)});
    linha.clp.iniciar();
    QTRY_COMPARE_WITH_TIMEOUT(linha.clp.caixasRetiradas(), 2, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(
        db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.lote_entrada WHERE id_pre_etiqueta = %1").arg(SEGUNDA)), 1,
        30000);
    QTRY_VERIFY_WITH_TIMEOUT(linha.impressora.aguardarTrabalhos(2, 100), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(DiarioCaixas(arquivoDiario()).pendentes().isEmpty(), 15000);
    linha.pararEstacao();

    // Recorded once with its success row; the only error row is the first box's sample.
    QCOMPARE(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica pa "
                                      "JOIN kalda_pcp.lote_entrada le ON le.id_lote_entrada = pa.id_lote_entrada "
                                      "WHERE pa.mensagem_erro = 'Gerado Lote Entrada' AND le.id_pre_etiqueta = %1")
                           .arg(SEGUNDA)),
             1);
    QCOMPARE(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE mensagem_erro LIKE 'ERROR%'")), 1);
    QCOMPARE(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE mensagem_erro LIKE 'ERROR_0020%' "
                                      "AND id_pre_etiqueta = %1")
                           .arg(PRIMEIRA)),
             1);
    // Its label, with its number, after the sample's error label.
    const QList<QByteArray> trabalhos = linha.impressora.trabalhos();
    QCOMPARE(trabalhos.size(), 2);
    const QString numero =
        db.valor(QStringLiteral("SELECT numero_caixa FROM kalda_pcp.lote_entrada WHERE id_pre_etiqueta = %1").arg(SEGUNDA)).toString();
    QVERIFY(trabalhos.at(0).contains("CAIXA REJEITADA"));
    QVERIFY2(!trabalhos.at(1).contains("CAIXA REJEITADA") && trabalhos.at(1).contains(numero.toUtf8()),
             trabalhos.at(1).left(300).constData());
    // The station waited for its database and went on.
    QCOMPARE(linha.estacao.erros, 0);
}

// An ERP user keeps the label layouts' rows locked in his session: each label gives up after the
// lock timeout, the box stays recorded with the label's error row saying why, and the line goes
// on with the next box.
void tst_FalhasCaixa::layoutBloqueadoPorOutraSessao_caixasGravadasEImpressasELinhaSegue()
{
    const Ajuste espera("KALDA_BANCO_TEMPOESPERABLOQUEIO", "500");
    Linha linha;
    BancoTeste &db = linha.db;
    const Bloqueio usuario(db, QStringLiteral("SELECT 1 FROM kalda_ven.layout_exp"));
    QVERIFY(usuario.ok());

    linha.clp.setLeituras({leitura(PRIMEIRA), leitura(SEGUNDA), leitura(TERCEIRA)});
    linha.iniciarEstacao();
    linha.clp.iniciar();
    QTRY_COMPARE_WITH_TIMEOUT(linha.clp.caixasRetiradas(), 3, 60000);
    const QString caixas = QStringLiteral("(%1, %2)").arg(SEGUNDA).arg(TERCEIRA);
    QTRY_COMPARE_WITH_TIMEOUT(
        db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.lote_entrada WHERE id_pre_etiqueta IN %1").arg(caixas)), 2,
        30000);
    // The layout's usage date waits on the locked row after the label went out: that gives
    // up on its own (logged), and the label that printed is no label failure.
    const auto etiquetasCaixa = [&linha] {
        const QList<QByteArray> trabalhos = linha.impressora.trabalhos();
        return std::count_if(trabalhos.cbegin(), trabalhos.cend(),
                             [](const QByteArray &t) { return !t.contains("CAIXA REJEITADA"); });
    };
    QTRY_COMPARE_WITH_TIMEOUT(etiquetasCaixa(), qsizetype(2), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(DiarioCaixas(arquivoDiario()).pendentes().isEmpty(), 15000);
    QCOMPARE(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica "
                                      "WHERE id_pre_etiqueta IN %1 AND mensagem_erro LIKE 'ERROR_9992%'")
                           .arg(caixas)),
             0);
    QCOMPARE(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica pa "
                                      "JOIN kalda_pcp.lote_entrada le ON le.id_lote_entrada = pa.id_lote_entrada "
                                      "WHERE pa.mensagem_erro = 'Gerado Lote Entrada' AND le.id_pre_etiqueta IN %1")
                           .arg(caixas)),
             2);
    QCOMPARE(linha.estacao.erros, 0);
    QTRY_VERIFY_WITH_TIMEOUT(DiarioCaixas(arquivoDiario()).pendentes().isEmpty(), 15000);
    linha.pararEstacao();
}

// With no lock timeout at all, a box's transaction waits on a row an ERP user holds: the
// operator's stop cancels the statement, the station ends at once, and the box in hand gets
// its one row (nothing of it recorded).
void tst_FalhasCaixa::paradaComCaixaEsperandoBloqueio_terminaLogoComALinhaDaCaixa()
{
    const Ajuste espera("KALDA_BANCO_TEMPOESPERABLOQUEIO", "0");
    Linha linha;
    BancoTeste &db = linha.db;
    const Bloqueio usuario(db, QStringLiteral("SELECT 1 FROM kalda_pcp.pre_etiqueta WHERE id_pre_etiqueta = %1").arg(SEGUNDA));
    QVERIFY(usuario.ok());

    linha.clp.setLeituras({leitura(PRIMEIRA), leitura(SEGUNDA)});
    linha.iniciarEstacao();
    linha.clp.iniciar();
    OutraSessao admin(db);
    QTRY_VERIFY_WITH_TIMEOUT(admin.esperandoBloqueio() >= 1, 30000);
    // The operator's stop, as the station form does it.
    QVERIFY(linha.trabalhador);
    linha.trabalhador->DesconectarThread();
    linha.trabalhador->solicitarTermino();
    linha.trabalhador->CancelarComando();
    QVERIFY2(QTest::qWaitFor([&] { return linha.estacao.terminados > 0; }, 10000),
             "a parada esperou pelo registro bloqueado");
    // A stop is no failure of the run.
    QCOMPARE(linha.estacao.erros, 0);
    QCOMPARE(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.lote_entrada WHERE id_pre_etiqueta = %1").arg(SEGUNDA)), 0);
    QCOMPARE(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE id_pre_etiqueta = %1").arg(SEGUNDA)),
             1);
    QVERIFY(db.valor(QStringLiteral("SELECT mensagem_erro FROM kalda_pcp.producao_automatica WHERE id_pre_etiqueta = %1").arg(SEGUNDA))
                .toString()
                .contains(QLatin1String("Comando cancelado")));
    QVERIFY(DiarioCaixas(arquivoDiario()).pendentes().isEmpty());
}

// The station of the killed-process case, in a process of its own: the host's session and
// the station's line as the parent's, its printer, and (when asked) death at a statement.
static int estacaoFilha()
{
    const QStringList parametros = qEnvironmentVariable("FALHAS_ESTACAO_FILHA").split(QLatin1Char('\n'));
    QString banco;
    for (const QString &p : parametros)
        if (p.startsWith(QLatin1String("DATABASE NAME=")))
            banco = p.mid(14);
    QSqlDatabase host = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("host_filha"));
    host.setHostName(BancoTeste::socket());
    host.setUserName(QStringLiteral("postgres"));
    host.setDatabaseName(banco);
    if (!host.open())
        return 2;
    ConfigurarSessao(host, 1);
    AnexarConexaoPrincipal(host);
    DefinirParametrosConexao(parametros);
    RelogioSemConfirmacao relogio;
    setRelogio(&relogio);
    DialogosGravados dialogos;

    Injecao injecao;
    injecao.falha = Falha::ProcessoMorto;
    injecao.alvo = qEnvironmentVariableIntValue("FALHAS_MATAR_NO_COMANDO");
    setObservadorComandos([&injecao](const QString &nome) { injecao.antes(nome); });

    auto registro = [&host](const QString &sql) {
        QSqlQuery q(host);
        q.exec(sql);
        q.next();
        return q.record();
    };
    ContextoEstacao ctx;
    ctx.linha = registro(QStringLiteral("SELECT * FROM kalda_pcp.linha_producao WHERE id_linha_producao = 10"));
    ctx.parametros = registro(QStringLiteral("SELECT * FROM kalda_pcp.parametros WHERE codigo_empresa = 1"));
    ctx.parametrosProducao =
        registro(QStringLiteral("SELECT '%1'::varchar porta_impressora_1").arg(qEnvironmentVariable("FALHAS_IMPRESSORA")));
    ctx.estacao = QStringLiteral("ESTACAO01");
    EstacaoTeste estacao;
    auto *trabalhador = new TThreadLeitura(ctx, &estacao);
    trabalhador->iniciar();
    // Runs until the parent kills it (or the injected fault does).
    return QCoreApplication::exec();
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("FALHAS_ESTACAO_FILHA"))
        return estacaoFilha();
    QTEST_DISABLE_KEYPAD_NAVIGATION
    tst_FalhasCaixa tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_FalhasCaixa.moc"
