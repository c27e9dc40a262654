// The worker's lifecycle on a PLC line: the real libWTClient.so against line-sim's conveyor
// PLC, the real database, a recording production cycle and a recording station.

#include "BancoDados.h"
#include "BancoTeste.h"
#include "CLPSimulado.h"
#include "CatalogoErros.h"
#include "LigacaoPLC.h"
#include "ServidorModbus.h"
#include "U_ThreadLeitura.h"

#include <QPointer>
#include <QSqlQuery>
#include <QTest>

#include <atomic>

namespace {

// The station form as the worker sees it.
class EstacaoTeste : public QObject, public EstacaoAutomacao
{
public:
    // Hands the worker the QObject half of this class, so the station's lifetime is visible
    // through it. The test that deletes the station first depends on that.
    QObject *objetoEstacao() override { return this; }
    void StatusAutomacao(const QString &texto) override { status << texto; }
    void ExecutaBotaoAtualizar() override { ++atualizacoes; }
    void ErroAutomacao(bool reiniciar) override
    {
        ++erros;
        reinicia = reiniciar;
    }
    // Keeps the pointer just to count end calls. The worker frees itself after this handler, so an
    // entry in the list must never be dereferenced.
    void ExecutarDepoisThread(Automacao *a) override { finais << a; }
    // The answer is set by the test: false plays a worker that was replaced while it was still
    // running.
    bool EhAutomacaoAtual(const Automacao *) const override { return atual; }
    void MotivoParada(const QString &motivo) override { motivos << motivo; }
    QStringList status;
    QStringList motivos;
    // These members have no lock, unlike those of Registro. The tests read them directly from the
    // main thread, so calls on the station must arrive on that thread too.
    bool atual = true;
    int atualizacoes = 0;
    int erros = 0;
    bool reinicia = true;
    QList<Automacao *> finais;
};

// Records every box the worker hands over; can fail on demand.
struct Registro
{
    // Guards the two lists, which the cycle fills while the test thread reads them. The counters
    // and the flag below are atomic and need no lock.
    QMutex mutex;
    QStringList leituras;
    QStringList errosLeitura;
    std::atomic<int> excecoes{0};
    // Set it before the worker starts. ProcessarCaixa looks at it after recording the reading, so
    // a failing box still leaves its entry in the lists.
    std::atomic<bool> falhar{false};
    // Counts factory calls. A count of 0 after a run proves that it ended before a cycle was
    // built.
    std::atomic<int> criados{0};
};
// Global because the factory builds the processor on the worker's behalf and the tests hold no
// pointer to it. init() empties it, so a test sees just its own readings.
Registro registro;

// Replaces the production cycle: it touches no database, records what it is given and drives the
// ready and busy signals through the environment.
class ProcessadorTeste : public ProcessadorCaixa
{
public:
    // Keeps a reference, so the environment must outlive the processor.
    explicit ProcessadorTeste(AmbienteCiclo &ambiente) : m_ambiente(ambiente) {}
    void LimparVariaveisCaixa() override {}
    void ProcessarCaixa(const QString &retorno, const QString &erroLeitura) override
    {
        // busy when a box is taken, ready and a refresh when it ends, as the cycle does
        if (!retorno.isEmpty())
            m_ambiente.Sincronizar();
        {
            // The inner block frees the lock before the throw and the environment calls below, so
            // a test polling the list never waits on them.
            QMutexLocker l(&registro.mutex);
            registro.leituras << retorno;
            registro.errosLeitura << erroLeitura;
        }
        // Throws after the reading is recorded but before Aguardando(), so ready is not signalled
        // from here for a failed box and the exception reaches the worker.
        if (registro.falhar)
            throw Erro(QStringLiteral("falha no ciclo"));
        m_ambiente.Aguardando();
        m_ambiente.ExecutaBotaoAtualizar();
    }
    void GravarLinhaExcecao() override { ++registro.excecoes; }
    QVariant LayoutEtiquetaErro() const override { return 77; }

private:
    AmbienteCiclo &m_ambiente;
};

// Returns a copy taken under the lock, so the QTRY macros can evaluate it again and again while
// the worker appends.
QStringList leiturasRegistradas()
{
    QMutexLocker l(&registro.mutex);
    return registro.leituras;
}

} // namespace

class tst_ThreadLeitura : public QObject
{
    Q_OBJECT

    std::unique_ptr<BancoTeste> db;
    // One server serves the whole run, while the PLC on top of it is rebuilt for each test. It is
    // declared before clp, so clp is also destroyed first.
    ServidorModbus servidor{256};
    std::unique_ptr<CLPSimulado> clp;
    QStringList logCLP;
    QMutex mutexLog;

    // Builds the context a station would pass: the record of the line, the station name and the
    // production parameters. It reads through the host session, so it still works when the
    // worker's own parameters are broken.
    ContextoEstacao contexto(int linha = 10)
    {
        QSqlQuery q(db->host());
        q.exec(QStringLiteral("SELECT * FROM kalda_pcp.linha_producao WHERE id_linha_producao = %1").arg(linha));
        q.next();
        ContextoEstacao c;
        c.linha = q.record();
        for (int i = 0; i < c.linha.count(); ++i)
            c.linha.setValue(i, q.value(i));
        c.estacao = QStringLiteral("ESTACAO01");
        QSqlQuery p(db->host());
        // Any row will do: it supplies the field's name and type, and its value is replaced below.
        p.exec(QStringLiteral("SELECT porta_impressora_1 FROM kalda_pcp.parametro_balanca LIMIT 1"));
        p.next();
        c.parametrosProducao = p.record();
        // The spaces around the printer port are deliberate: the error label test expects them to
        // be gone from the label request.
        c.parametrosProducao.setValue(0, QStringLiteral(" 127.0.0.1:9 "));
        return c;
    }
    // Points the station's PLC settings at a server. The worker connects in its constructor, so
    // this must run before one is built; init() writes the live port and a test may overwrite it.
    void tags(const QString &servidorTag)
    {
        db->exec(QStringLiteral("UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = :s, "
                                "plc_tag_identificador = '100', plc_tag_read_item1 = '110', "
                                "plc_tag_write_item1 = '101' WHERE estacao = 'ESTACAO01' AND codigo_empresa = 1"),
                 {{QStringLiteral("s"), servidorTag}});
    }
    QStringList log()
    {
        QMutexLocker l(&mutexLog);
        return logCLP;
    }
    // The stop as the form does it: "0", devices released, told to terminate.
    static void parar(TThreadLeitura *t)
    {
        // The write comes first because it needs the connection that the next call closes.
        t->EscreverTagPLC(QStringLiteral("0"));
        t->DesconectarThread();
        t->solicitarTermino();
    }

private slots:
    void initTestCase()
    {
        db = std::make_unique<BancoTeste>(QStringLiteral("erp_demo"));
        db->anexar();
        // The server must be listening before init() runs, because the port written to the
        // station's settings comes from it.
        QVERIFY2(servidor.iniciar(), qPrintable(servidor.erro()));
        // The lambda captures nothing and uses just the global record, so it can be called
        // whenever a worker starts its run.
        setFabricaProcessadorCaixa([](AmbienteCiclo &ambiente) {
            ++registro.criados;
            return std::make_unique<ProcessadorTeste>(ambiente);
        });
    }
    void init()
    {
        {
            QMutexLocker l(&registro.mutex);
            registro.leituras.clear();
            registro.errosLeitura.clear();
        }
        registro.excecoes = 0;
        registro.falhar = false;
        registro.criados = 0;
        clp = std::make_unique<CLPSimulado>(servidor);
        // The callback captures this test object and locks the log itself, since lines may be
        // added while a test reads them through log().
        clp->setRegistro([this](const QString &l) {
            QMutexLocker m(&mutexLog);
            logCLP << l;
        });
        {
            QMutexLocker m(&mutexLog);
            logCLP.clear();
        }
        tags(QStringLiteral("127.0.0.1:%1").arg(servidor.porta()));
        // An empty log table lets the tests compare absolute row counts.
        db->exec(QStringLiteral("DELETE FROM kalda_pcp.producao_automatica"));
    }
    // Qt Test calls this after a failed test as well, so the next init() finds the server without
    // an old PLC on it.
    void cleanup() { clp.reset(); }
    void cleanupTestCase()
    {
        setFabricaProcessadorCaixa({});
        servidor.parar();
        db.reset();
    }

    void plcLine_boxesReachTheCycleInOrder_readyBusyHandshake_stopEndsAndFrees()
    {
        clp->setLeituras({QStringLiteral("000012345000000777100105%12345g"),
                          QStringLiteral("000012345000000778100105%12400g"),
                          QStringLiteral("000012345000000779100105%12500g")});
        // The readings are loaded before the PLC starts, so the first box is already defined when
        // the worker signals ready.
        clp->iniciar();
        EstacaoTeste estacao;
        // The worker deletes itself, so a QPointer is needed: it turns null at that moment, which
        // is what the last check waits for.
        QPointer<TThreadLeitura> t = new TThreadLeitura(contexto(), &estacao);
        QVERIFY(t->ErroPreparacao().isEmpty());
        // The connection is already up here, before iniciar(): the constructor makes it.
        QVERIFY(t->ligacaoPLC() && t->ligacaoPLC()->Conectado());
        t->iniciar();
        // Waits for at least three and then compares the whole list, so a box delivered twice or
        // out of order fails the test.
        QTRY_VERIFY_WITH_TIMEOUT(leiturasRegistradas().size() >= 3, 10000);
        QCOMPARE(leiturasRegistradas(),
                 QStringList({"000012345000000777100105%12345g", "000012345000000778100105%12400g",
                              "000012345000000779100105%12500g"}));
        // each box was taken once: busy cleared it, ready brought the next
        QTRY_COMPARE(clp->caixasRetiradas(), 3);
        QCOMPARE(clp->caixasApresentadas(), 3);
        // Retried because the refresh is the last step of a cycle, after its reading is already
        // visible in the record.
        QTRY_VERIFY(estacao.atualizacoes >= 3);
        // the PLC path leaves the status line alone
        QVERIFY(estacao.status.isEmpty());
        parar(t);
        QTRY_COMPARE(estacao.finais.size(), 1);
        // A requested stop must not be reported to the station as an error.
        QCOMPARE(estacao.erros, 0);
        QTRY_VERIFY(t.isNull()); // freed itself after the end handler
    }

    void setupFailure_unreachableServer_logsRowTellsStationRunsNothing()
    {
        tags(QStringLiteral("127.0.0.1:1"));
        // Must exist before the worker is built, because the warning box is raised inside the
        // constructor.
        DialogosGravados dialogos;
        EstacaoTeste estacao;
        QPointer<TThreadLeitura> t = new TThreadLeitura(contexto(), &estacao);
        QCOMPARE(t->ErroPreparacao(), MensagemErro("ERROR_9995"));
        QVERIFY(t->ErroPreparacaoAvisado()); // the warning box below; the station adds none
        // the station reads the failure from the worker and stays stopped on its own
        QCOMPARE(estacao.erros, 0);
        // Termination is already requested when the constructor returns, which is why the later
        // iniciar() ends without building a cycle.
        QVERIFY(t->terminoSolicitado());
        QCOMPARE(dialogos.pedidos().size(), 1);
        QCOMPARE(dialogos.pedidos()[0].texto, MensagemErro("ERROR_9995"));
        QCOMPARE(db->contar("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE mensagem_erro = "
                            "'" + MensagemErro("ERROR_9995") + "' AND id_linha_producao = 10 "
                            "AND id_pre_etiqueta IS NULL AND usuario_criacao IS NOT NULL"),
                 1);
        // the form starts it as usual: it ends at once and the end handler stops the station
        t->iniciar();
        QTRY_COMPARE(estacao.finais.size(), 1);
        QTRY_VERIFY(t.isNull());
        QCOMPARE(registro.criados.load(), 0);
    }

    void cycleFailure_endsRun_exceptionRowStationToldRefreshQueued()
    {
        clp->setLeituras({QStringLiteral("000012345000000777100105%12345g")});
        clp->iniciar();
        registro.falhar = true;
        EstacaoTeste estacao;
        ContextoEstacao c = contexto();
        c.reiniciaThread = true;
        QPointer<TThreadLeitura> t = new TThreadLeitura(c, &estacao);
        // Nobody calls parar() here: the exception alone has to bring the run to its end handler.
        t->iniciar();
        QTRY_COMPARE_WITH_TIMEOUT(estacao.finais.size(), 1, 10000);
        // Read without a retry: the error must have reached the station before the end handler
        // did.
        QCOMPARE(estacao.erros, 1);
        QCOMPARE(estacao.reinicia, true); // the form's restart box, as it was when the run started
        QCOMPARE(registro.excecoes.load(), 1);
        // This refresh comes from the worker, because the processor throws before reaching its own
        // refresh call.
        QVERIFY(estacao.atualizacoes >= 1);
        QCOMPARE(leiturasRegistradas().size(), 1);
        QTRY_VERIFY(t.isNull());
        // a worker that ended by itself released its PLC connection with it
        QTRY_COMPARE(servidor.clientesConectados(), 0);
    }

    void sessionRefused_rowLogged_onlyTheCurrentWorkerStopsTheStation()
    {
        // The worker's own session goes to a database that does not exist; the screen's
        // session (where the row goes) is fine.
        QStringList parametros = db->parametrosHost();
        // The second entry of the list holds the database name, and the other entries stay valid.
        parametros[1] = QStringLiteral("DATABASE NAME=base_que_nao_existe");
        DefinirParametrosConexao(parametros);
        // An idle session opened with the earlier parameters could otherwise be handed to the
        // worker and hide the refusal.
        FecharConexoesOciosas();
        for (const bool atual : {true, false}) {
            EstacaoTeste estacao;
            estacao.atual = atual; // false: replaced by the periodic restart meanwhile
            QPointer<TThreadLeitura> t = new TThreadLeitura(contexto(), &estacao);
            t->iniciar();
            QTRY_COMPARE(estacao.finais.size(), 1);
            // The end handler runs in both passes, but the error and its reason go to the station
            // just when the worker is still the current one.
            QCOMPARE(estacao.erros, atual ? 1 : 0);
            QCOMPARE(estacao.motivos.size(), atual ? 1 : 0);
            if (atual)
                QVERIFY2(estacao.motivos[0].contains(QStringLiteral("base_que_nao_existe")),
                         qPrintable(estacao.motivos[0]));
            QTRY_VERIFY(t.isNull());
        }
        // Both failures are on record, the replaced worker's too.
        QCOMPARE(
            db->contar(
                "SELECT count(*) FROM kalda_pcp.producao_automatica WHERE id_linha_producao = 10 "
                "AND mensagem_erro LIKE 'ERROR_9999: Erro geral - %base_que_nao_existe%'"),
            2);
        QCOMPARE(registro.criados.load(), 0);
        // The parameters set above are global and later tests build workers too, so the test
        // database is attached again as in initTestCase().
        db->anexar();
    }

    void lineWithoutErrorLabelFlag_notBuilt()
    {
        EstacaoTeste estacao;
        ContextoEstacao c = contexto();
        c.linha.setNull(QStringLiteral("IMPRIME_ETIQUETA_ERRO"));
        // Here the constructor itself throws, so there is no worker to free and no log row. An
        // unreachable PLC differs: that worker is built and logs its failure.
        QVERIFY_THROWS_EXCEPTION(Erro, TThreadLeitura(c, &estacao));
        QCOMPARE(db->contar("SELECT count(*) FROM kalda_pcp.producao_automatica"), 0);
    }

    void stationClosedWhileWorkerFinishes_endHandlerSkipped_workerFreed()
    {
        clp->iniciar();
        // Allocated on the heap so that it can die before the worker does.
        auto *estacao = new EstacaoTeste;
        QPointer<TThreadLeitura> t = new TThreadLeitura(contexto(), estacao);
        t->iniciar();
        QTest::qWait(50);
        t->solicitarTermino();
        // No event is processed on this thread between the stop request and this delete, so an end
        // call queued by that request cannot get in between.
        delete estacao; // the form went away first
        QTRY_VERIFY(t.isNull());
    }

    void twoStopsInARow_secondFindsNothingToRelease()
    {
        clp->iniciar();
        EstacaoTeste estacao;
        QPointer<TThreadLeitura> t = new TThreadLeitura(contexto(), &estacao);
        t->iniciar();
        // Holds the stop back until the PLC's log shows traffic, so that it meets a run already
        // under way.
        QTRY_VERIFY(log().join('\n').contains(QStringLiteral("1")));
        parar(t);
        QVERIFY(!t->ligacaoPLC()->Conectado());
        t->DesconectarThread(); // the timer's stop after the first
        // The link object outlives the disconnection and can still be asked; a second release must
        // leave it with no items.
        QCOMPARE(t->ligacaoPLC()->ItensAdicionados(), 0);
        QTRY_COMPARE(estacao.finais.size(), 1);
        QTRY_VERIFY(t.isNull());
    }

    void errorLabelRequest_languageZeroBecomes14_printerAndLayoutFromTheRun()
    {
        EstacaoTeste estacao;
        // Lives on the stack and is never started. Calling iniciar() here would be wrong, since a
        // worker deletes itself when its run ends.
        TThreadLeitura t(contexto(), &estacao);
        const TEtiqueta e = t.MontarEtiquetaErro(1, 0, QStringLiteral("4711"));
        QCOMPARE(e.idIdioma.toDouble(), 14.0);
        QCOMPARE(e.portaImpressora, QStringLiteral("127.0.0.1:9"));
        QCOMPARE(e.numeroCaixa, QStringLiteral("4711"));
        QCOMPARE(e.qtdEtiquetas, 1);
        QVERIFY(e.imprimeTesteira && e.usaSpoolImpressora);
        QVERIFY(!e.geraLoteEntrada && !e.validaTesteira && !e.atualizaPrateleira && !e.validaPeso);
        QCOMPARE(e.codigoEmpresa.toInt(), 1);
        QCOMPARE(e.dataBaseName, QStringLiteral("data_base"));
        QCOMPARE(e.nomeTerminal, QStringLiteral("ESTACAO01"));
        // The second argument is the language: 0 became 14 above, while 3 is kept as it is.
        QCOMPARE(t.MontarEtiquetaErro(2, 3, QString()).idIdioma.toDouble(), 3.0);
        // No run will end and release the PLC connection, so the test does it by hand.
        t.DesconectarThread();
    }
};

QTEST_MAIN(tst_ThreadLeitura)
#include "tst_ThreadLeitura.moc"
