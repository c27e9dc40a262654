// The label job: labels of a job, box numbers, the caller's screen, termination, the port
// lock, the print run's failures and the jobs this version refuses. Real database, real TCP
// label printer; the operator's answers come from the dialog recorder.

#include "PlantaTeste.h"
#include "U_MensagemPadrao.h"

#include <QLocale>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProgressBar>
#include <QSemaphore>
#include <QStatusBar>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

namespace {

// Holds every message of the generator until released, so a job can be caught mid-run.
class MensagemRetida
{
public:
    // Installs itself as the dialog recorder's answer. The handler keeps a pointer to this object,
    // so the object must outlive every job that can still show a message.
    explicit MensagemRetida(DialogosGravados &d)
    {
        d.resposta = [this](const PedidoDialogo &) {
            // The arrival is signalled before the wait; the other way round, the test could not
            // learn that the job is being held.
            m_chegou.release();
            m_libera.acquire();
            return int(QMessageBox::Ok);
        };
    }
    // Lets a held job go when a failed check leaves the test early; otherwise its thread would
    // stay blocked in the handler.
    ~MensagemRetida() { m_libera.release(1000); }
    // Polls: the generator's screen steps need this thread's event loop meanwhile.
    bool aguardarChegada(int ms = 10000)
    {
        QDeadlineTimer prazo(ms);
        // Each arrival is consumed once, so a second call waits for another message.
        while (!m_chegou.tryAcquire(1) && !prazo.hasExpired())
            QTest::qWait(5);
        return !prazo.hasExpired();
    }
    // Each message uses up one permit, so after this call the next thousand pass without stopping.
    void liberar() { m_libera.release(1000); }

private:
    QSemaphore m_chegou;
    QSemaphore m_libera;
};

} // namespace

// Jobs run in threads of their own while the test plays the caller on the interface thread. A job
// with a status bar, panel or dataset needs that thread's event loop, so tests wait with QTRY or
// qWait and not with a plain block. Each test builds its own PlantaTeste, which supplies the
// database, the printer, the recorded dialogs and a ready label request.
class tst_GeraEtiqueta : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tresEtiquetas_primeiraMantemONumeroAsOutrasGanhamNovos();
    void isento_nenhumNumeroSorteado();
    void zeroEtiquetas_produzUmaEAtualizaATela();
    void telaDoChamador_atualizadaNaThreadPrincipal();
    void terminoPedido_naSegundaDeCinco_terceiraNaoComeca();
    void erroFinal_todaEtiquetaNaoFeita_data();
    void erroFinal_todaEtiquetaNaoFeita();
    void encerrarTodos_threadPrincipalParada_trabalhoTerminaSemEla();
    void doisTrabalhosDePorta_umDepoisDoOutro();
    void trabalhoSpool_naoEsperaATravaDaPorta();
    void layoutInexistente_mensagemEFimDoTrabalho_registrosFicam();
    void portaInacessivel_mensagemSemEstorno();
    void portaNaoPermitida_mensagemENadaGravado_data();
    void portaNaoPermitida_mensagemENadaGravado();
    void layoutSecundario_data();
    void layoutSecundario();
    void resolucaoDaEstacao_modeloDaResolucao();
    void naoImprime_registraEConfirma();
    void janelaReal_trabalhoEsperaOOperador();
    void etiquetaInterna_umaEtiquetaComAQuantidadePedida();
};

void tst_GeraEtiqueta::initTestCase()
{
    // The weight on the labels is expected as "12,345", with the decimal comma of this locale.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
}

void tst_GeraEtiqueta::tresEtiquetas_primeiraMantemONumeroAsOutrasGanhamNovos()
{
    PlantaTeste p;
    // setval marks 4520 as already used, so the next number drawn is 4521.
    p.db.exec(QStringLiteral("SELECT setval('kalda_pcp.sq_numero_caixa', 4520)"));
    PainelTeste painel;
    TEtiqueta e = p.etiqueta();
    e.qtdEtiquetas = 3;
    e.numeroCaixa = QStringLiteral("00000123");
    e.geraLoteEntrada = true;
    e.geraProducaoAutomatica = true;
    e.pnlConfirmaPesagem = &painel;
    QVERIFY(p.executar(e));
    // The first label keeps the number it was given and draws none. The other two take 4521 and
    // 4522 from the sequence, padded with zeros to eight digits.
    QCOMPARE(p.impressos(3), (QStringList{"^XA^FD00000123|12,345^FS^XZ\r\n", "^XA^FD00004521|12,345^FS^XZ\r\n",
                                          "^XA^FD00004522|12,345^FS^XZ\r\n"}));
    QCOMPARE(p.db.valor(QStringLiteral("select string_agg(numero_caixa::text, ',' order by id_lote_entrada)\n"
                                       "  from kalda_pcp.lote_entrada")).toString(),
             QStringLiteral("00000123,00004521,00004522")); // the box number as printed, zeros kept
    // each box its own log row, all from the same reading
    QCOMPARE(p.db.contar(QStringLiteral("select count(distinct id_lote_entrada) from kalda_pcp.producao_automatica\n"
                                        " where string_plc = '10500001234503%03%12345g'\n"
                                        "   and mensagem_erro = 'Gerado Lote Entrada (Saída de Produção)'\n"
                                        "   and origem_automatica = 0")),
             3);
    // The confirmation panel appears once per label and must be hidden again when the job is over.
    QCOMPARE(painel.mostrado, 3);
    QVERIFY(painel.isHidden());
    QVERIFY(p.mensagens().isEmpty());
}

void tst_GeraEtiqueta::isento_nenhumNumeroSorteado()
{
    PlantaTeste p;
    TEtiqueta e = p.etiqueta();
    e.qtdEtiquetas = 2;
    e.numeroCaixa = QStringLiteral("Isento");
    QVERIFY(p.executar(e));
    QCOMPARE(p.impressos(2), (QStringList{"^XA^FDIsento|12,345^FS^XZ\r\n", "^XA^FDIsento|12,345^FS^XZ\r\n"}));
    // is_called turns true at the first nextval, and a rollback does not undo that, so false
    // proves that no number was drawn, not even one thrown away.
    QCOMPARE(p.db.valor(QStringLiteral("select is_called from kalda_pcp.sq_numero_caixa")).toBool(), false);
}

void tst_GeraEtiqueta::zeroEtiquetas_produzUmaEAtualizaATela()
{
    PlantaTeste p;
    QStatusBar status;
    QProgressBar progresso;
    QStringList textos;
    // Clearing a status bar also emits messageChanged, with an empty text, which must not be
    // counted.
    connect(&status, &QStatusBar::messageChanged, this, [&](const QString &t) {
        if (!t.isEmpty())
            textos << t;
    });
    TEtiqueta e = p.etiqueta();
    e.qtdEtiquetas = 0;
    e.BarraStatus = &status;
    e.BarraProgressao = &progresso;
    QVERIFY(p.executar(e));
    QCOMPARE(p.impressos(1).size(), 1);
    // The first text still shows the requested quantity, 0; it is raised to 1 before the second
    // text and before the progress bar gets its maximum.
    QCOMPARE(textos, (QStringList{"Etiquetas : 1 de 0", "Etiquetas Impressas: 1 de 1"}));
    QCOMPARE(progresso.maximum(), 1);
    QCOMPARE(progresso.value(), 1);
}

void tst_GeraEtiqueta::telaDoChamador_atualizadaNaThreadPrincipal()
{
    PlantaTeste p;
    ConjuntoTeste rastreabilidade, resumo, pallet, saldo;
    // This dataset fails on every opening. The job has to report it and carry on with the label
    // and the remaining datasets.
    pallet.falharAoAbrir = true;
    saldo.Open();
    // Reopening a dataset loses its position, so the job has to find product 2070 again after each
    // refresh.
    saldo.Locate(QStringLiteral("CODIGO_PRODUTO"), QStringLiteral("2070"));
    TEtiqueta e = p.etiqueta();
    e.qtdEtiquetas = 2;
    e.Q_Rastreabilidade = &rastreabilidade;
    e.Q_Resumo = &resumo;
    e.Q_BuscaPallet = &pallet;
    e.Q_SaldoProducao = &saldo;
    QVERIFY(p.executar(e));
    QCOMPARE(rastreabilidade.aberturas, 2);
    QCOMPARE(resumo.aberturas, 2);
    // One opening made by the test itself plus one for each of the two labels.
    QCOMPARE(saldo.aberturas, 3);
    QCOMPARE(saldo.atual(), 1); // back on the product it showed
    // Screen datasets belong to the interface thread, so the job must pass their refresh to it,
    // including the one that fails.
    for (const ConjuntoTeste *c : {&rastreabilidade, &resumo, &pallet, &saldo})
        QVERIFY(!c->foraDaThreadPrincipal);
    QCOMPARE(p.mensagens(), (QStringList{"Problemas com a impressão da Etiqueta Pallet!",
                                         "Problemas com a impressão da Etiqueta Pallet!"}));
    QCOMPARE(p.fontes(), (QList<int>{20, 20}));
    // The failed refresh produced one message per label but held back neither of them.
    QCOMPARE(p.impressos(2).size(), 2);
}

void tst_GeraEtiqueta::terminoPedido_naSegundaDeCinco_terceiraNaoComeca()
{
    PlantaTeste p;
    QStatusBar status;
    TEtiqueta e = p.etiqueta();
    e.qtdEtiquetas = 5;
    e.geraLoteEntrada = true;
    e.BarraStatus = &status;
    // The job may start at once, but its screen steps need this thread's event loop, which does
    // not run until the wait below. The connection made after this call therefore misses no
    // message.
    const TRefGeraEtiqueta ref = TGeraEtiquetaTesteira::CriarEtq(e, false);
    // the status step of label 2 runs in this thread while the generator waits for it
    connect(&status, &QStatusBar::messageChanged, this, [&](const QString &t) {
        if (t == QLatin1String("Etiquetas Impressas: 2 de 5"))
            ref.Terminate();
    });
    // Waits while serving events. A blocking wait here would leave the job stuck at its first
    // status text.
    QTRY_VERIFY_WITH_TIMEOUT(ref.FprocessoTerminado(), 15000);
    QVERIFY(ref.aguardarFim(5000));
    // The stop takes effect between labels: the second was already printed and recorded, so it
    // counts, and the third is never begun.
    QCOMPARE(p.impressos(2).size(), 2);
    // Gives a third label time to arrive before the jobs are counted again.
    QTest::qWait(100);
    QCOMPARE(p.impressora.trabalhos().size(), 2);
    QCOMPARE(p.db.contar(QStringLiteral("select count(*) from kalda_pcp.lote_entrada")), 2);
    // A stopped job must give the port lock back, or the next port job would wait for ever.
    // tryLock takes the lock when it is free, hence the unlock right after.
    QVERIFY(SecaoCriticaPorta().tryLock());
    SecaoCriticaPorta().unlock();
}

// The caller records a box that left without its label from erroFinal alone: whatever kept
// the label from the printer, told to the operator or not, must show there.
void tst_GeraEtiqueta::erroFinal_todaEtiquetaNaoFeita_data()
{
    // caso chooses how the job is made to fail. An empty texto means that only the presence or
    // absence of an error is checked.
    QTest::addColumn<QString>("caso");
    QTest::addColumn<bool>("falha");
    QTest::addColumn<QString>("texto"); // part of erroFinal
    QTest::newRow("impressa") << "impressa" << false << QString();
    QTest::newRow("impressora fora, com mensagem") << "impressoraFora" << true << QString();
    QTest::newRow("layout inexistente")
        << "layoutInexistente" << true << "Verifique a existência do Layout";
    QTest::newRow("layout de exportação que falha")
        << "exportacao" << true << "Erro ao Imprimir Etiqueta";
    // The second label here is the one of the secondary layout. The first one prints, and
    // erroFinal must be filled all the same.
    QTest::newRow("segunda etiqueta falha") << "segundaFalha" << true << QString();
    QTest::newRow("parada antes da primeira") << "parada" << true << "interrompida";
}

void tst_GeraEtiqueta::erroFinal_todaEtiquetaNaoFeita()
{
    QFETCH(QString, caso);
    QFETCH(bool, falha);
    QFETCH(QString, texto);
    PlantaTeste p;
    TEtiqueta e = p.etiqueta();
    if (caso == QLatin1String("impressoraFora"))
        e.portaImpressora = QStringLiteral("127.0.0.1:%1").arg(PortaLivre());
    else if (caso == QLatin1String("layoutInexistente"))
        e.idLayoutImpressao = 999;
    else if (caso == QLatin1String("exportacao"))
        e.idLayoutImpressao = LAYOUT_EXPORTACAO;
    else if (caso == QLatin1String("segundaFalha"))
        e.idLayoutImpressaoSecundaria = LAYOUT_QUEBRADO;

    QThread chamador;
    TRefGeraEtiqueta ref;
    if (caso == QLatin1String("parada")) {
        // The caller was told to stop before its job began: its wait takes the job with it.
        // Another port job holds the printer lock, so the stop finds this one still waiting.
        SecaoCriticaPorta().lock();
        // The thread has to be started before the interruption is requested, because QThread
        // ignores a request made to a thread that is not running and start() clears an earlier
        // one.
        chamador.start();
        chamador.requestInterruption();
        // An object moved to the caller's thread, so that the lambda invoked on it runs there and
        // the job is created and awaited by the interrupted thread.
        auto *alvo = new QObject;
        alvo->moveToThread(&chamador);
        // This thread sleeps until the lambda returns, so ref can be captured by reference. No
        // events are served meanwhile, which means the job has to end without a screen step.
        QMetaObject::invokeMethod(
            alvo,
            [&ref, e, alvo] {
                ref = TGeraEtiquetaTesteira::CriarEtq(e, false);
                // Each call waits up to 100 ms. The loop ends because a wait made from an
                // interrupted thread also stops the job it waits for.
                while (!ref.aguardarTermino(100)) {
                }
                delete alvo;
            },
            Qt::BlockingQueuedConnection);
        // Released only after the job has ended, and by the thread that locked it, so the job
        // cannot have reached the printer in between.
        SecaoCriticaPorta().unlock();
    } else {
        ref = TGeraEtiquetaTesteira::CriarEtq(e, false);
    }
    QTRY_VERIFY_WITH_TIMEOUT(ref.FprocessoTerminado(), 15000);
    QVERIFY(ref.aguardarFim(5000));
    // In the other cases the thread was never started, and then quit and wait return at once.
    chamador.quit();
    chamador.wait();
    // The central rule: erroFinal is empty exactly when everything asked for was printed.
    QCOMPARE(!ref.erroFinal().isEmpty(), falha);
    if (!texto.isEmpty())
        QVERIFY2(ref.erroFinal().contains(texto), qPrintable(ref.erroFinal()));
    if (caso == QLatin1String("impressoraFora")) {
        // the operator saw why, and the caller gets the same words
        QVERIFY(!p.mensagens().isEmpty());
        QCOMPARE(ref.erroFinal(), p.mensagens().last().trimmed());
    }
    if (caso == QLatin1String("parada"))
        QVERIFY(p.impressora.trabalhos().isEmpty());
}

// The module going away stops its label jobs from the interface thread, which then serves
// nothing: a job must not wait for it.
void tst_GeraEtiqueta::encerrarTodos_threadPrincipalParada_trabalhoTerminaSemEla()
{
    PlantaTeste p;
    QStatusBar status;
    TEtiqueta e = p.etiqueta();
    e.qtdEtiquetas = 5;
    e.BarraStatus = &status; // a screen step on the interface thread for every label
    const TRefGeraEtiqueta ref = TGeraEtiquetaTesteira::CriarEtq(e, false);
    // Blocks the interface thread for up to ten seconds without serving events. A job waiting for
    // its status text to be shown would run into that limit and the call would fail.
    QVERIFY(TGeraEtiquetaTesteira::EncerrarTodos(10000));
    QVERIFY(ref.FprocessoTerminado());
    QCOMPARE(TGeraEtiquetaTesteira::TrabalhosAtivos(), 0);
    QVERIFY(ref.erroFinal().contains(QLatin1String("interrompida")));
    // How many labels got out before the stop depends on timing, so the check is only that the job
    // did not complete all five.
    QVERIFY(p.impressora.trabalhos().size() < 5);
    QVERIFY(SecaoCriticaPorta().tryLock());
    SecaoCriticaPorta().unlock();
}

void tst_GeraEtiqueta::doisTrabalhosDePorta_umDepoisDoOutro()
{
    PlantaTeste p;
    QStatusBar statusA, statusB;
    QStringList eventos;
    connect(&statusA, &QStatusBar::messageChanged, this, [&](const QString &t) {
        if (!t.isEmpty())
            eventos << QStringLiteral("A ") + t;
    });
    connect(&statusB, &QStatusBar::messageChanged, this, [&](const QString &t) {
        if (!t.isEmpty())
            eventos << QStringLiteral("B ") + t;
    });
    TEtiqueta a = p.etiqueta();
    a.qtdEtiquetas = 2;
    a.numeroCaixa = QStringLiteral("11111111");
    a.geraLoteEntrada = true;
    a.BarraStatus = &statusA;
    // The copy takes everything from a, so the number and the status bar have to be replaced to
    // tell the two jobs apart.
    TEtiqueta b = a;
    b.numeroCaixa = QStringLiteral("22222222");
    b.BarraStatus = &statusB;
    // Either job may win the port lock, whichever was created first, so the test reads the winner
    // from the first event and assumes no order.
    const TRefGeraEtiqueta ra = TGeraEtiquetaTesteira::CriarEtq(a, false);
    const TRefGeraEtiqueta rb = TGeraEtiquetaTesteira::CriarEtq(b, false);
    QTRY_VERIFY_WITH_TIMEOUT(ra.FprocessoTerminado() && rb.FprocessoTerminado(), 15000);
    QVERIFY(ra.aguardarFim(5000) && rb.aguardarFim(5000));
    // Three texts per job: the opening one and one for each of its two labels. Mixed prefixes in
    // the list would mean that the jobs overlapped.
    QCOMPARE(eventos.size(), 6);
    // whichever started first ran entirely before the other's first step
    const QString primeiro = eventos.first().left(1);
    const QString segundo = primeiro == QLatin1String("A") ? QStringLiteral("B") : QStringLiteral("A");
    QCOMPARE(eventos, (QStringList{primeiro + " Etiquetas : 1 de 2", primeiro + " Etiquetas Impressas: 1 de 2",
                                   primeiro + " Etiquetas Impressas: 2 de 2", segundo + " Etiquetas : 1 de 2",
                                   segundo + " Etiquetas Impressas: 1 de 2", segundo + " Etiquetas Impressas: 2 de 2"}));
    const QStringList impressos = p.impressos(4);
    QCOMPARE(impressos.size(), 4);
    const QString numero = primeiro == QLatin1String("A") ? QStringLiteral("11111111") : QStringLiteral("22222222");
    // A job's first label carries the given number and its second one drawn from the sequence, so
    // the winner's number is looked for at index 0. Indexes 2 and 3 belong to the other job; index
    // 1 proves nothing and is not checked.
    QVERIFY(impressos.at(0).contains(numero));
    QVERIFY(!impressos.at(2).contains(numero) && !impressos.at(3).contains(numero));
}

void tst_GeraEtiqueta::trabalhoSpool_naoEsperaATravaDaPorta()
{
    PlantaTeste p;
    MensagemRetida retida(p.dialogos);
    // a port job stopped at an operator message keeps the port lock
    TEtiqueta porta = p.etiqueta();
    // A layout that does not exist makes the job show a message, and the held answer stops it
    // there with the port lock taken.
    porta.idLayoutImpressao = 999;
    const TRefGeraEtiqueta rPorta = TGeraEtiquetaTesteira::CriarEtq(porta, false);
    // The other two jobs must not start before this point, or one of them could take the lock
    // first.
    QVERIFY(retida.aguardarChegada());

    TEtiqueta spool = p.etiqueta();
    spool.usaSpoolImpressora = true;
    spool.numeroCaixa = QStringLiteral("33333333");
    const TRefGeraEtiqueta rSpool = TGeraEtiquetaTesteira::CriarEtq(spool, false);
    TEtiqueta outraPorta = p.etiqueta();
    outraPorta.numeroCaixa = QStringLiteral("44444444");
    const TRefGeraEtiqueta rOutraPorta = TGeraEtiquetaTesteira::CriarEtq(outraPorta, false);

    // The spool job has to finish while the first job is still held, which it could not do if it
    // asked for the same lock.
    QTRY_VERIFY_WITH_TIMEOUT(rSpool.FprocessoTerminado(), 10000);
    QCOMPARE(p.impressos(1), QStringList{"^XA^FD33333333|12,345^FS^XZ\r\n"});
    // Gives the second port job time to finish wrongly before its flag is read.
    QTest::qWait(200);
    QVERIFY(!rPorta.FprocessoTerminado());
    QVERIFY(!rOutraPorta.FprocessoTerminado()); // waits for the port lock

    retida.liberar();
    QTRY_VERIFY_WITH_TIMEOUT(rPorta.FprocessoTerminado() && rOutraPorta.FprocessoTerminado(), 10000);
    QVERIFY(rPorta.aguardarFim(5000) && rSpool.aguardarFim(5000) && rOutraPorta.aguardarFim(5000));
    // The spool label and the second port job's label; the job with the missing layout prints
    // none.
    QCOMPARE(p.impressos(2).size(), 2);
}

void tst_GeraEtiqueta::layoutInexistente_mensagemEFimDoTrabalho_registrosFicam()
{
    PlantaTeste p;
    PainelTeste painel;
    TEtiqueta e = p.etiqueta();
    e.qtdEtiquetas = 2;
    e.geraLoteEntrada = true;
    e.idLayoutImpressao = 777;
    e.pnlConfirmaPesagem = &painel;
    QVERIFY(p.executar(e));
    // Two labels were requested but there is one message: the job ends at the first failure and
    // does not try the second.
    QCOMPARE(p.mensagens(), QStringList{"Verifique a existência do Layout Informado(777)!"});
    QCOMPARE(p.fontes(), QList<int>{20});
    // The box is recorded before its label is printed, and the failed print does not undo it. One
    // row also confirms that label 2 never began.
    QCOMPARE(p.db.contar(QStringLiteral("select count(*) from kalda_pcp.lote_entrada")), 1);
    QCOMPARE(painel.mostrado, 0);
    QTest::qWait(100);
    QCOMPARE(p.impressora.conexoes(), 0);
}

void tst_GeraEtiqueta::portaInacessivel_mensagemSemEstorno()
{
    PlantaTeste p;
    PainelTeste painel;
    TEtiqueta e = p.etiqueta();
    e.geraLoteEntrada = true;
    // Points at a local port where no printer listens, so the connection itself fails and not the
    // layout.
    e.portaImpressora = QStringLiteral("127.0.0.1:%1").arg(PortaLivre());
    e.pnlConfirmaPesagem = &painel;
    QVERIFY(p.executar(e));
    QCOMPARE(p.mensagens(), QStringList{QStringLiteral("Problemas ao abrir a porta %1 da impressora !").arg(e.portaImpressora)});
    QCOMPARE(p.fontes(), QList<int>{20});
    // The box keeps its record although its label was not printed.
    QCOMPARE(p.db.contar(QStringLiteral("select count(*) from kalda_pcp.lote_entrada")), 1);
    QCOMPARE(painel.mostrado, 0);
}

// A port name from the printer table that names nothing this installation allows fails like
// any other port: the operator is told why, no confirmation, and no file appears anywhere.
void tst_GeraEtiqueta::portaNaoPermitida_mensagemENadaGravado_data()
{
    QTest::addColumn<QString>("porta");
    // With the C++ escapes resolved, the name is \\srv\zebra.
    QTest::newRow("compartilhamento windows") << QStringLiteral("\\\\srv\\zebra");
    QTest::newRow("arquivo fora de qualquer pasta") << QStringLiteral("../etiqueta_recusada.prn");
    // It looks like a printer port, but the number puts it outside the accepted device names.
    QTest::newRow("porta que nao e dispositivo") << QStringLiteral("LPT10");
}

void tst_GeraEtiqueta::portaNaoPermitida_mensagemENadaGravado()
{
    QFETCH(QString, porta);
    PlantaTeste p;
    PainelTeste painel;
    TEtiqueta e = p.etiqueta();
    e.geraLoteEntrada = true;
    e.portaImpressora = porta;
    e.pnlConfirmaPesagem = &painel;
    QVERIFY(p.executar(e));
    const QStringList mensagens = p.mensagens();
    QCOMPARE(mensagens.size(), 1);
    // A refused name has a message of its own, different from that of a port that does not answer.
    // The reason follows on the next line and is not compared word for word.
    QVERIFY2(mensagens.at(0).startsWith(QStringLiteral("Problemas ao abrir conexão com a porta %1 da impressora !\n").arg(porta)),
             qPrintable(mensagens.at(0)));
    QCOMPARE(p.fontes(), QList<int>{20});
    QCOMPARE(painel.mostrado, 0);
    // Treating the name as a file to write would have created it, for the second row one level
    // above the working directory.
    QVERIFY(!QFileInfo::exists(porta));
    QCOMPARE(p.impressora.conexoes(), 0);
}

void tst_GeraEtiqueta::layoutSecundario_data()
{
    QTest::addColumn<double>("primario");
    QTest::addColumn<double>("secundario");
    QTest::addColumn<QStringList>("impressos");
    QTest::addColumn<int>("mensagens");
    // The primary label goes out first, and the secondary repeats the same box number.
    QTest::newRow("os dois") << LAYOUT_CAIXA << LAYOUT_SEGUNDA
                             << QStringList{"^XA^FD00000055|12,345^FS^XZ\r\n", "^XA^FDSEC 00000055^FS^XZ\r\n"} << 0;
    // The id is cut to a whole number, so 0.7 becomes 0, which means no secondary layout. Rounding
    // would give 1 and send the job looking for a layout.
    QTest::newRow("secundário 0,7 é nenhum") << LAYOUT_CAIXA << 0.7
                                             << QStringList{"^XA^FD00000055|12,345^FS^XZ\r\n"} << 0;
    // The broken primary gives one message and ends the label there; trying the secondary too
    // would put its text in the printer.
    QTest::newRow("primário falha: secundário não sai") << LAYOUT_QUEBRADO << LAYOUT_SEGUNDA << QStringList{} << 1;
}

void tst_GeraEtiqueta::layoutSecundario()
{
    QFETCH(double, primario);
    QFETCH(double, secundario);
    QFETCH(QStringList, impressos);
    QFETCH(int, mensagens);
    PlantaTeste p;
    TEtiqueta e = p.etiqueta();
    e.numeroCaixa = QStringLiteral("00000055");
    e.idLayoutImpressao = primario;
    e.idLayoutImpressaoSecundaria = secundario;
    QVERIFY(p.executar(e));
    QCOMPARE(p.impressos(impressos.size()), impressos);
    QCOMPARE(p.mensagens().size(), mensagens);
    // The message passes on the database's own error, which names the missing column and so tells
    // the operator what to correct in the layout.
    if (mensagens)
        QVERIFY2(p.mensagens().at(0).contains(QStringLiteral("coluna_inexistente")), qPrintable(p.mensagens().at(0)));
}

void tst_GeraEtiqueta::resolucaoDaEstacao_modeloDaResolucao()
{
    // The workstation's printer prints at 300 dpi for the session's company; the row of
    // another company for the same workstation says nothing of it.
    PlantaTeste p;
    p.db.exec(QStringLiteral("UPDATE kalda_ven.layout_exp SET layout_etiqueta_300dpi = '^XA^FD300^FS^XZ', "
                             "layout_etiqueta_600dpi = '^XA^FD600^FS^XZ' WHERE id_layout_exp = 900"));
    // Both rows are for ESTACAO01. Company 1 has '2', which is 300 dpi, and company 2 has '3', so
    // a label reading 600 would mean that the company was ignored.
    p.db.exec(QStringLiteral("INSERT INTO kalda_pcp.parametro_balanca (id_parametro_balanca, estacao, codigo_empresa, "
                             "resolucao_impressora_zebra) VALUES (71, 'ESTACAO01', 1, '2'), (72, 'ESTACAO01', 2, '3')"));
    TEtiqueta e = p.etiqueta();
    QVERIFY(p.executar(e));
    QCOMPARE(p.impressos(1), QStringList{QStringLiteral("^XA^FD300^FS^XZ\r\n")});
}

void tst_GeraEtiqueta::naoImprime_registraEConfirma()
{
    PlantaTeste p;
    PainelTeste painel;
    TEtiqueta e = p.etiqueta();
    // Turns off the printing alone: the box is still recorded and the panel still confirms it,
    // with no connection to the printer.
    e.imprimeTesteira = false;
    e.geraLoteEntrada = true;
    e.pnlConfirmaPesagem = &painel;
    QVERIFY(p.executar(e));
    QCOMPARE(p.db.contar(QStringLiteral("select count(*) from kalda_pcp.lote_entrada")), 1);
    QCOMPARE(painel.mostrado, 1);
    QCOMPARE(p.impressora.conexoes(), 0);
}

void tst_GeraEtiqueta::janelaReal_trabalhoEsperaOOperador()
{
    PlantaTeste p;
    setDialogos(nullptr); // the real dialogs: the generator's message goes to the interface thread
    TEtiqueta e = p.etiqueta();
    e.idLayoutImpressao = 555;
    const TRefGeraEtiqueta ref = TGeraEtiquetaTesteira::CriarEtq(e, false);
    // The window's modal loop runs inside this thread's event processing: look and answer
    // from a timer.
    QString texto;
    int fonte = 0;
    bool som = false;
    // Starts as true so that the test fails if the window never appears and the operator code
    // never gets to set it.
    bool terminadoAntesDoOk = true;
    // A std::function, because it has to name itself to try again. It is captured by reference and
    // must live until the window has been answered.
    std::function<void()> operador = [&] {
        // Null until the window is open, and also when another kind of modal window is active; in
        // both cases it looks again 10 ms later.
        auto *janela = qobject_cast<TF_MensagemPadrao *>(QApplication::activeModalWidget());
        if (!janela) {
            QTimer::singleShot(10, operador);
            return;
        }
        texto = janela->lblMsg->text();
        fonte = janela->lblMsg->font().pointSize();
        som = janela->DisparaSomErro;
        // Keeps the window open for a while, so that a job that did not wait for the answer would
        // have time to finish and be noticed.
        QTest::qWait(100);
        terminadoAntesDoOk = ref.FprocessoTerminado();
        // Return presses the window's default button, which ends its modal loop and lets the job
        // continue.
        QTest::keyClick(janela, Qt::Key_Return);
    };
    QTimer::singleShot(10, operador);
    QTRY_VERIFY_WITH_TIMEOUT(ref.FprocessoTerminado(), 10000);
    QVERIFY(ref.aguardarFim(5000));
    QCOMPARE(texto, QStringLiteral("Verifique a existência do Layout Informado(555)!"));
    QCOMPARE(fonte, 20);
    QVERIFY(som);
    QVERIFY(!terminadoAntesDoOk); // the job waited for the operator
}

void tst_GeraEtiqueta::etiquetaInterna_umaEtiquetaComAQuantidadePedida()
{
    PlantaTeste p;
    // The template prints each parameter in a place of its own, so one label shows where every
    // value came from.
    p.db.exec(QStringLiteral(
        "INSERT INTO kalda_ven.layout_exp (id_layout_exp, descricao, ativo, novo_layout, sql, layout_etiqueta) VALUES\n"
        " (910, 'Interna', 1, 1,\n"
        "  'select :QUANTIDADE_ETIQUETAS::int as qtd, :EMPRESA::text as empresa, :CODIGO_BARRA::text as barra,\n"
        "          :NUMERO_CAIXA::text as caixa, :LOTE_EXTRA::text as lote',\n"
        "  '^XA<<QTD>>|<<EMPRESA>>|<<BARRA>>|<<CAIXA>>|<<LOTE>>^XZ')"));
    // extra parameters: one the catalogue already has (the catalogue's wins), one of its own
    TConsultaConjuntoDados adicionais(QStringLiteral(
        "select * from (values ('NUMERO_CAIXA', 'outro'), ('LOTE_EXTRA', 'L-77')) v(parametro, valor)"));
    // Opened here, on the caller's side, before the job receives it.
    adicionais.Open();
    TEtiqueta e = p.etiqueta();
    e.idLayoutImpressao = 910;
    // For this kind of label the quantity is a value printed on it, not the number of labels to
    // produce.
    e.qtdEtiquetas = 5;
    e.numeroCaixa = QStringLiteral("Isento");
    e.codigoBarrasEtiquetaInterna = QStringLiteral("7891234");
    e.Q_ParametrosAdicionais = &adicionais;
    // The second argument, true, asks for the internal label; the other tests that call CriarEtq
    // pass false.
    const TRefGeraEtiqueta ref = TGeraEtiquetaTesteira::CriarEtq(e, true);
    QTRY_VERIFY_WITH_TIMEOUT(ref.FprocessoTerminado(), 10000);
    QVERIFY(ref.aguardarFim(5000));
    QVERIFY2(p.mensagens().isEmpty(), qPrintable(p.mensagens().join(QLatin1Char('\n'))));
    // QTD is the 5 requested, the barcode comes from the request, the box stays Isento although
    // the extra row says "outro", and L-77 comes from the extra parameters.
    QCOMPARE(p.impressos(1), QStringList{"^XA5|1050|7891234|Isento|L-77^XZ\r\n"});
    // Waits for further copies before counting, since five labels instead of one would also have
    // passed the comparison of the first.
    QTest::qWait(100);
    QCOMPARE(p.impressora.trabalhos().size(), 1);
}

// QTEST_MAIN creates a QApplication when Qt Widgets is in use, which the status bars, the progress
// bar and the real message window need.
QTEST_MAIN(tst_GeraEtiqueta)
#include "tst_GeraEtiqueta.moc"
