// A "Velor" line whose PLC fails while the day runs: the real worker, production cycle and
// PLC client library against line-sim's Modbus PLC, the real database and a TCP label
// printer. Whatever the fault, every box the PLC presented ends with exactly one outcome,
// an outage leaves one log row and one status line and no label, and the line goes on by
// itself once the PLC answers again.

#include "Automacao.h"
#include "BancoTeste.h"
#include "CLPSimulado.h"
#include "CatalogoErros.h"
#include "EstacaoLinhaTeste.h"
#include "ImpressorasTeste.h"
#include "Leituras.h"
#include "FontePLC.h"
#include "Relogio.h"
#include "ServidorModbus.h"
#include "U_ThreadLeitura.h"

#include <QPointer>
#include <QSqlQuery>
#include <QTest>
#include <algorithm>

namespace {

const QString TEXTO_SEM_PLC = QStringLiteral("Sem comunicação com o CLP - tentando reconectar...");
const QString TEXTO_EXECUTANDO = QStringLiteral("Aguardando a pesagem...");

enum class Falha {
    ConexaoRecusada, // the PLC's port refuses connections, then it is back
    SemResposta,     // the PLC accepts requests and does not answer them
    ProntoRecusado,  // the station's next "1" is turned down once
    OcupadoRecusado, // the station's next "0" is turned down once
    Reciclagem,      // the PLC closes the connection at every 37th request, for 6 s
    Excecoes,        // three single exception replies, some time apart
    RespostaLenta,   // every reply 100 ms late for 4 s, below the response time limit
};

} // namespace

Q_DECLARE_METATYPE(Falha)

class tst_FalhasLinha : public QObject
{
    Q_OBJECT

    RelogioSemConfirmacao relogio;

    static QSqlRecord registroDe(BancoTeste &db, const QString &sql)
    {
        QSqlQuery q(db.host());
        q.exec(sql);
        q.next();
        return q.record();
    }
    static ContextoEstacao contextoLinha10(BancoTeste &db)
    {
        ContextoEstacao ctx;
        ctx.linha = registroDe(db, QStringLiteral("SELECT * FROM kalda_pcp.linha_producao WHERE id_linha_producao = 10"));
        ctx.parametros = registroDe(db, QStringLiteral("SELECT * FROM kalda_pcp.parametros WHERE codigo_empresa = 1"));
        ctx.parametrosProducao = registroDe(db, QStringLiteral("SELECT '127.0.0.1:1'::varchar porta_impressora_1"));
        ctx.estacao = QStringLiteral("ESTACAO01");
        return ctx;
    }
    // The same, printing on `impressora`.
    static ContextoEstacao contextoLinha10(BancoTeste &db, const ImpressoraTcp &impressora)
    {
        ContextoEstacao ctx = contextoLinha10(db);
        ctx.parametrosProducao = registroDe(
            db, QStringLiteral("SELECT '%1'::varchar porta_impressora_1").arg(impressora.endereco()));
        return ctx;
    }

private slots:
    void initTestCase()
    {
        // Long enough that a healthy reply on a loaded machine is never taken for a dead PLC.
        qputenv("WTCLIENT_TIMEOUT_MS", "1000");
        setRelogio(&relogio);
    }
    void cleanupTestCase()
    {
        setRelogio(nullptr);
        qunsetenv("WTCLIENT_TIMEOUT_MS");
    }

    void faultMidDay_everyBoxOnceOneOutageRowNoLabelForIt_data()
    {
        QTest::addColumn<Falha>("falha");
        QTest::addColumn<int>("linhasPerda");
        QTest::newRow("PLC refuses connections for 5 s") << Falha::ConexaoRecusada << 1;
        QTest::newRow("PLC does not answer for 3 s") << Falha::SemResposta << 1;
        QTest::newRow("ready write refused once") << Falha::ProntoRecusado << 0;
        QTest::newRow("busy write refused once") << Falha::OcupadoRecusado << 0;
        // Hiccups, not outages: no row, no status line.
        QTest::newRow("connection closed every 37 requests") << Falha::Reciclagem << 0;
        QTest::newRow("three single exception replies") << Falha::Excecoes << 0;
        QTest::newRow("replies 100 ms late") << Falha::RespostaLenta << 0;
    }
    void faultMidDay_everyBoxOnceOneOutageRowNoLabelForIt()
    {
        QFETCH(Falha, falha);
        QFETCH(int, linhasPerda);

        BancoTeste db(QStringLiteral("erp_demo"));
        db.anexar();
        DialogosGravados dialogos;
        ImpressoraTcp impressora;
        ServidorModbus servidor(256);
        QVERIFY2(servidor.iniciar(), qPrintable(servidor.erro()));
        const quint16 porta = servidor.porta();
        CLPSimulado clp(servidor);
        db.exec("DELETE FROM kalda_pcp.producao_automatica");
        db.exec("DELETE FROM kalda_pcp.lote_entrada");
        db.exec("UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = :s WHERE estacao = "
                "'ESTACAO01' AND codigo_empresa = 1",
                {{QStringLiteral("s"), QStringLiteral("127.0.0.1:%1").arg(porta)}});

        // The first boxes of the demo's day (good and rejected ones), with their outcomes.
        const int caixas = 12;
        QStringList leituras;
        QStringList esperados;
        {
            QSqlQuery q(db.host());
            QVERIFY(q.exec(
                QStringLiteral("SELECT leitura, resultado FROM kalda_pcp.v_demo_leitura_caixa "
                               "WHERE id_linha_producao = 10 ORDER BY sequencia LIMIT %1")
                    .arg(caixas)));
            while (q.next()) {
                leituras << q.value(0).toString();
                esperados << q.value(1).toString();
            }
        }
        QCOMPARE(leituras.size(), caixas);
        const int boas = int(esperados.count(QStringLiteral("Gerado Lote Entrada")));
        QVERIFY(boas > 0 && boas < caixas);
        clp.setLeituras(leituras);
        // Gaps between boxes, as on a real conveyor: the faults find the worker waiting for a
        // box as often as busy with one.
        clp.setIntervalo(200);

        const ContextoEstacao ctx = contextoLinha10(db, impressora);
        QCOMPARE(ctx.linha.value(QStringLiteral("IMPRIME_ETIQUETA_ERRO")).toInt(),
                 1); // a failure would print one

        EstacaoTeste estacao;
        QPointer<TThreadLeitura> trabalhador = new TThreadLeitura(ctx, &estacao);
        QCOMPARE(trabalhador->ErroPreparacao(), QString());
        trabalhador->iniciar();
        clp.iniciar();
        auto registradas = [&] {
            return db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE "
                             "mensagem_erro IS DISTINCT FROM :e",
                             {{QStringLiteral("e"), MensagemErro("ERROR_9996")}});
        };
        QTRY_VERIFY_WITH_TIMEOUT(registradas() >= 1, 30000);
        QVERIFY2(clp.caixasRetiradas() < caixas - 1, "the fault must hit a running line");

        const int escrita = clp.mapa().escrita;
        switch (falha) {
        case Falha::ConexaoRecusada:
            servidor.parar();
            QTest::qWait(5000); // the outage itself
            if (!servidor.iniciar(QStringLiteral("127.0.0.1"), porta))
                QSKIP("the PLC's port was taken by another process meanwhile");
            break;
        case Falha::SemResposta:
            servidor.setAtrasoResposta(2500);
            QTest::qWait(5000); // the outage itself, well beyond PLC/TempoAteQueda
            servidor.setAtrasoResposta(0);
            break;
        case Falha::Reciclagem:
            servidor.setReciclarConexao(37, 0);
            QTest::qWait(6000);
            servidor.setReciclarConexao(0, 0);
            break;
        case Falha::Excecoes:
            // Server device failures answering the line's reads: a refused ready or busy
            // write is retried on a path of its own, which counts no hiccup.
            for (int i = 0; i < 3; ++i) {
                servidor.responderExcecao(0x04, 1, 0x03);
                QTest::qWait(300);
            }
            break;
        case Falha::RespostaLenta:
            servidor.setAtrasoResposta(100);
            QTest::qWait(4000);
            servidor.setAtrasoResposta(0);
            break;
        case Falha::ProntoRecusado:
            servidor.recusarEscritas(escrita, 1, 1);
            break;
        case Falha::OcupadoRecusado:
            servidor.recusarEscritas(escrita, 0, 1);
            break;
        }

        QTRY_COMPARE_WITH_TIMEOUT(registradas(), caixas, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(clp.caixasRetiradas(), caixas, 10000);
        // The label jobs run screen steps on this thread: wait with the events flowing.
        QTRY_COMPARE_WITH_TIMEOUT(impressora.trabalhos().size(), caixas, 10000);
        trabalhador->EscreverTagPLC(QStringLiteral("0"));
        trabalhador->DesconectarThread();
        trabalhador->solicitarTermino();
        QTRY_VERIFY_WITH_TIMEOUT(estacao.terminou, 10000);

        // Every box once, in the order presented, with the outcome the demo gives it.
        QStringList obtidos;
        {
            QSqlQuery q(db.host());
            QVERIFY(q.exec("SELECT mensagem_erro FROM kalda_pcp.producao_automatica ORDER BY "
                           "id_producao_automatica"));
            while (q.next()) {
                const QString m = q.value(0).toString();
                if (m != MensagemErro("ERROR_9996"))
                    obtidos << (m.startsWith(QLatin1String("ERROR_")) ? m.left(10) : m);
            }
        }
        QCOMPARE(obtidos, esperados);
        QCOMPARE(db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), boas);
        QCOMPARE(clp.caixasApresentadas(), caixas);

        // The outage: one row without box data, one status line, then the running text again.
        QCOMPARE(
            db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE mensagem_erro = :e "
                      "AND id_linha_producao = 10 AND id_pre_etiqueta IS NULL",
                      {{QStringLiteral("e"), MensagemErro("ERROR_9996")}}),
            linhasPerda);
        QCOMPARE(db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica"),
                 caixas + linhasPerda);
        QCOMPARE(int(estacao.status.count(TEXTO_SEM_PLC)), linhasPerda);
        if (linhasPerda > 0)
            QCOMPARE(estacao.status.constLast(), TEXTO_EXECUTANDO);
        else
            QVERIFY(estacao.status.isEmpty());
        // What recovered at once is only counted, in the status line's tooltip.
        if (falha == Falha::Reciclagem || falha == Falha::Excecoes) {
            QVERIFY(!estacao.dicas.isEmpty());
            QVERIFY(estacao.dicas.constLast().startsWith(QStringLiteral("Falhas momentâneas")));
        }

        // One label per box and none for the PLC.
        QCOMPARE(impressora.trabalhos().size(), caixas);
        QCOMPARE(estacao.erros, 0);
        QVERIFY(dialogos.pedidos().isEmpty());
        QTRY_VERIFY(trabalhador.isNull());
    }

    // A server that does not serve the unit asked for (the tag server names none: 255): the
    // operator reads why once, one row is logged, and the station keeps trying.
    void unitNotServed_toldOnceLoggedOnceKeepsTrying_data()
    {
        QTest::addColumn<bool>("excecaoGateway");
        QTest::newRow("no answer for that unit") << false;
        QTest::newRow("gateway exception 0x0B") << true;
    }
    void unitNotServed_toldOnceLoggedOnceKeepsTrying()
    {
        QFETCH(bool, excecaoGateway);
        BancoTeste db(QStringLiteral("erp_demo"));
        db.anexar();
        DialogosGravados dialogos;
        ServidorModbus servidor(256);
        QVERIFY2(servidor.iniciar(), qPrintable(servidor.erro()));
        servidor.setUnidade(1, excecaoGateway);
        db.exec("DELETE FROM kalda_pcp.producao_automatica");
        db.exec("UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = :s WHERE estacao = "
                "'ESTACAO01' AND codigo_empresa = 1",
                {{QStringLiteral("s"), QStringLiteral("127.0.0.1:%1").arg(servidor.porta())}});
        EstacaoTeste estacao;
        QPointer<TThreadLeitura> trabalhador = new TThreadLeitura(contextoLinha10(db), &estacao);
        QCOMPARE(trabalhador->ErroPreparacao(), QString());
        trabalhador->iniciar();
        auto linhas = [&] {
            return db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE "
                             "mensagem_erro LIKE 'ERROR_9996%' AND mensagem_erro LIKE '%unidade 255%'");
        };
        QTRY_COMPARE_WITH_TIMEOUT(linhas(), 1, 30000);
        const quint64 requisicoes = servidor.requisicoesRecebidas();
        QTest::qWait(4000); // more attempts, with the pause between them
        QVERIFY(servidor.requisicoesRecebidas() > requisicoes);
        QCOMPARE(linhas(), 1);
        QCOMPARE(db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica"), 1);
        QCOMPARE(estacao.status.size(), 1);
        QVERIFY2(estacao.status.constFirst().contains(QStringLiteral("não responde pela unidade 255")),
                 qPrintable(estacao.status.constFirst()));
        QVERIFY(dialogos.pedidos().isEmpty());
        QCOMPARE(estacao.erros, 0);
        trabalhador->DesconectarThread();
        trabalhador->solicitarTermino();
        QTRY_VERIFY_WITH_TIMEOUT(estacao.terminou, 10000);
    }

    // A box whose data are not a reading (a NUL first item) stays on offer on a PLC that
    // ignores the station: one row and one label for it, not one per poll; the next box the
    // PLC presents is reported on its own.
    void unreadableBoxStaysOnOffer_oneRowAndLabelPerPresentedBox()
    {
        BancoTeste db(QStringLiteral("erp_demo"));
        db.anexar();
        ImpressoraTcp impressora;
        ServidorModbus servidor(256);
        QVERIFY2(servidor.iniciar(), qPrintable(servidor.erro()));
        db.exec("DELETE FROM kalda_pcp.producao_automatica");
        db.exec("UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = :s WHERE estacao = "
                "'ESTACAO01' AND codigo_empresa = 1",
                {{QStringLiteral("s"), QStringLiteral("127.0.0.1:%1").arg(servidor.porta())}});
        QVector<quint16> dados(LigacaoPLC::QTDE_DADOS, 0xFFFF);
        dados[0] = 0;
        dados[1] = 'A';
        servidor.definirRegistros(110, dados);
        servidor.definirRegistro(100, 1);
        ContextoEstacao ctx = contextoLinha10(db);
        ctx.parametrosProducao = registroDe(
            db, QStringLiteral("SELECT '%1'::varchar porta_impressora_1").arg(impressora.endereco()));
        EstacaoTeste estacao;
        QPointer<TThreadLeitura> trabalhador = new TThreadLeitura(ctx, &estacao);
        trabalhador->iniciar();
        auto linhas = [&] {
            return db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE "
                             "mensagem_erro LIKE 'ERROR_9997%'");
        };
        QTRY_COMPARE_WITH_TIMEOUT(linhas(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(impressora.trabalhos().size(), 1, 10000);
        const quint64 requisicoes = servidor.requisicoesRecebidas();
        QTest::qWait(1500);
        QVERIFY(servidor.requisicoesRecebidas() > requisicoes + 10); // polled all along
        QCOMPARE(linhas(), 1);
        QCOMPARE(impressora.trabalhos().size(), 1);

        // The PLC takes it away and presents another unreadable box.
        servidor.definirRegistro(100, 0);
        QTest::qWait(300);
        dados[1] = 'B';
        servidor.definirRegistros(110, dados);
        servidor.definirRegistro(100, 1);
        QTRY_COMPARE_WITH_TIMEOUT(linhas(), 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(impressora.trabalhos().size(), 2, 10000);
        QTest::qWait(1000);
        QCOMPARE(linhas(), 2);
        QCOMPARE(db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica"), 2);
        trabalhador->DesconectarThread();
        trabalhador->solicitarTermino();
        QTRY_VERIFY_WITH_TIMEOUT(estacao.terminou, 10000);
    }

    // A damaged reading from the PLC (a letter or a non-ASCII character where digits belong)
    // is that box's reject: one row with the reading written out and a code the operator
    // knows, its error label, and the station takes the next box, which is recorded.
    void damagedReading_oneRejectRowThenTheNextBoxIsRecorded_data()
    {
        QTest::addColumn<QString>("leitura");
        QTest::addColumn<QString>("erro");
        // the demo's first box: picanha, pre-label 1000001, 6 pieces, 15.23 kg
        const QString boa = QStringLiteral("000001001" "0001000001" "11%06%15230g");
        auto trocar = [&](int posicao, const QString &texto) {
            return QString(boa).replace(posicao - 1, texto.size(), texto);
        };
        auto ilegivel = [](const char *codigo, const char *campo, const QString &texto) {
            return MensagemLeituraIlegivel(QString::fromLatin1(codigo), QString::fromUtf8(campo), texto);
        };
        QTest::newRow("product code with a letter")
            << trocar(5, QStringLiteral("X")) << ilegivel("ERROR_0001", "código de produto", QStringLiteral("0000X1001"));
        QTest::newRow("product code with a non-ASCII character")
            << trocar(9, QStringLiteral("\u00b9"))
            << ilegivel("ERROR_0001", "código de produto", QStringLiteral("00000100\u00b9"));
        QTest::newRow("pre-label serial with a letter")
            << trocar(12, QStringLiteral("O"))
            << ilegivel("ERROR_0001", "número da pré-etiqueta", QStringLiteral("00O1000001"));
        QTest::newRow("pre-label serial with a non-ASCII character")
            << trocar(19, QStringLiteral("\u0661"))
            << ilegivel("ERROR_0001", "número da pré-etiqueta", QStringLiteral("000100000\u0661"));
        QTest::newRow("pieces with a letter")
            << trocar(23, QStringLiteral("O6")) << ilegivel("ERROR_0010", "quantidade de peças", QStringLiteral("O6"));
        QTest::newRow("pieces with a non-ASCII character")
            << trocar(24, QStringLiteral("\u00e9")) << ilegivel("ERROR_0010", "quantidade de peças", QStringLiteral("0\u00e9"));
    }
    void damagedReading_oneRejectRowThenTheNextBoxIsRecorded()
    {
        QFETCH(QString, leitura);
        QFETCH(QString, erro);
        const QString boa = QStringLiteral("000001001" "0001000001" "11%06%15230g");

        BancoTeste db(QStringLiteral("erp_demo"));
        db.anexar();
        DialogosGravados dialogos;
        ImpressoraTcp impressora;
        ServidorModbus servidor(256);
        QVERIFY2(servidor.iniciar(), qPrintable(servidor.erro()));
        CLPSimulado clp(servidor);
        db.exec("DELETE FROM kalda_pcp.producao_automatica");
        db.exec("DELETE FROM kalda_pcp.lote_entrada");
        db.exec("UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = :s WHERE estacao = "
                "'ESTACAO01' AND codigo_empresa = 1",
                {{QStringLiteral("s"), QStringLiteral("127.0.0.1:%1").arg(servidor.porta())}});
        clp.setLeituras({leitura, boa});
        clp.setIntervalo(100);

        const ContextoEstacao ctx = contextoLinha10(db, impressora);
        QCOMPARE(ctx.linha.value(QStringLiteral("IMPRIME_ETIQUETA_ERRO")).toInt(), 1);
        EstacaoTeste estacao;
        QPointer<TThreadLeitura> trabalhador = new TThreadLeitura(ctx, &estacao);
        QCOMPARE(trabalhador->ErroPreparacao(), QString());
        trabalhador->iniciar();
        clp.iniciar();
        QTRY_COMPARE_WITH_TIMEOUT(clp.caixasRetiradas(), 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica"), 2, 10000);
        // its error label and the good box's label
        QTRY_COMPARE_WITH_TIMEOUT(impressora.trabalhos().size(), 2, 10000);
        QVERIFY(!trabalhador.isNull());
        QCOMPARE(estacao.erros, 0);
        trabalhador->EscreverTagPLC(QStringLiteral("0"));
        trabalhador->DesconectarThread();
        trabalhador->solicitarTermino();
        QTRY_VERIFY_WITH_TIMEOUT(estacao.terminou, 10000);

        QSqlQuery q(db.host());
        QVERIFY(q.exec("SELECT string_plc, mensagem_erro, id_lote_entrada, id_pre_etiqueta "
                       "FROM kalda_pcp.producao_automatica ORDER BY id_producao_automatica"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), leitura);
        QCOMPARE(q.value(1).toString(), erro);
        QVERIFY(q.value(2).isNull());
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), boa);
        QVERIFY(!q.value(2).isNull());
        QCOMPARE(q.value(3).toLongLong(), 1000001);
        QCOMPARE(db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), 1);
        QVERIFY(dialogos.pedidos().isEmpty());
        QTRY_VERIFY(trabalhador.isNull());
    }

    void deadPlc_oneLossPausesDoubleUpToTheSetting_stopEndsThePauseAtOnce()
    {
        BancoTeste db(QStringLiteral("erp_demo"));
        db.anexar();
        ServidorModbus servidor(256);
        QVERIFY(servidor.iniciar());
        const quint16 porta = servidor.porta();
        db.exec("UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = :s WHERE estacao = "
                "'ESTACAO01' AND codigo_empresa = 1",
                {{QStringLiteral("s"), QStringLiteral("127.0.0.1:%1").arg(porta)}});
        auto ligacao = std::make_unique<LigacaoPLC>();
        QCOMPARE(ligacao->Configurar(1, QStringLiteral("ESTACAO01")), QString());
        int perdas = 0;
        int retomadas = 0;
        bool parar = false;
        FontePLC::Eventos eventos;
        eventos.ligacaoPerdida = [&](const QString &motivo) {
            ++perdas;
            QCOMPARE(motivo, QString()); // refused connections: no unit to blame
        };
        eventos.ligacaoRetomada = [&] { ++retomadas; };
        eventos.parar = [&] { return parar; };
        FontePLC fonte(std::move(ligacao), eventos);
        fonte.setPausaMaxima(700);
        fonte.setTempoAteQueda(1000);
        servidor.parar(); // refused at once: without the pause this would spin

        RelogioTeste teste; // sleeps advance it at once (until the end of this test)
        QList<qint64> pausas;
        QList<int> perdasAposTentativa;
        for (int i = 0; i < 7; ++i) {
            QString vERRO;
            QCOMPARE(fonte.ObterLeituraCaixa(vERRO), QString());
            QCOMPARE(vERRO, QString()); // no box error: nothing for the cycle to log or label
            perdasAposTentativa << perdas;
            const qint64 antes = teste.milissegundos();
            fonte.AguardarProximaLeitura();
            pausas << teste.milissegundos() - antes;
        }
        // Tried again at once, then after growing pauses; reported once the failures have
        // lasted PLC/TempoAteQueda (the 6th attempt, 1400 ms after the first).
        QCOMPARE(pausas, QList<qint64>({0, 100, 200, 400, 700, 700, 700}));
        QCOMPARE(perdasAposTentativa, QList<int>({0, 0, 0, 0, 0, 1, 1}));
        QCOMPARE(fonte.FalhasMomentaneas(), 0);
        // A ready write while down stays pending and no poll goes out before it.
        fonte.Escrever(true);
        QCOMPARE(fonte.EscritasPendentes(), 1);

        parar = true;
        const qint64 antes = teste.milissegundos();
        fonte.AguardarProximaLeitura();
        QCOMPARE(teste.milissegundos() - antes, qint64(0));
        parar = false;

        if (!servidor.iniciar(QStringLiteral("127.0.0.1"), porta))
            QSKIP("the PLC's port was taken by another process meanwhile");
        QString vERRO;
        QCOMPARE(fonte.ObterLeituraCaixa(vERRO), QString());
        QCOMPARE(retomadas, 1);
        QCOMPARE(fonte.EscritasPendentes(), 0);
        QCOMPARE(servidor.registro(101), quint16(1));
        const qint64 depois = teste.milissegundos();
        fonte.AguardarProximaLeitura();
        QCOMPARE(teste.milissegundos() - depois, qint64(fonte.ligacao()->IntervaloLeitura()));
    }

    // A line without boxes for a while is polled at the idle pace; the next box brings the
    // usual one back, and the idle pace waits again for a whole quiet spell.
    void quietLine_idlePaceAfterTheSpell_boxBringsUsualPaceBack()
    {
        BancoTeste db(QStringLiteral("erp_demo"));
        db.anexar();
        ServidorModbus servidor(256);
        QVERIFY(servidor.iniciar());
        db.exec("UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = :s WHERE estacao = "
                "'ESTACAO01' AND codigo_empresa = 1",
                {{QStringLiteral("s"), QStringLiteral("127.0.0.1:%1").arg(servidor.porta())}});
        qputenv("KALDA_PLC_TEMPOATEOCIOSO", "1000");
        auto ligacao = std::make_unique<LigacaoPLC>();
        QCOMPARE(ligacao->Configurar(1, QStringLiteral("ESTACAO01")), QString());
        FontePLC fonte(std::move(ligacao), {});
        qunsetenv("KALDA_PLC_TEMPOATEOCIOSO");
        QCOMPARE(fonte.TempoAteOcioso(), 1000);
        QCOMPARE(fonte.IntervaloOcioso(), FontePLC::INTERVALO_OCIOSO_PADRAO);
        const qint64 usual = fonte.ligacao()->IntervaloLeitura();

        RelogioTeste teste;
        // One poll and its pause; the pause's length.
        auto ciclo = [&](QString *leitura = nullptr) {
            QString vERRO;
            const QString l = fonte.ObterLeituraCaixa(vERRO);
            if (leitura)
                *leitura = l;
            const qint64 antes = teste.milissegundos();
            if (l.isEmpty())
                fonte.AguardarProximaLeitura();
            return teste.milissegundos() - antes;
        };
        QList<qint64> pausas;
        while (teste.milissegundos() < 1000)
            pausas << ciclo();
        QVERIFY(!pausas.isEmpty());
        QVERIFY(std::all_of(pausas.cbegin(), pausas.cend(), [&](qint64 p) { return p == usual; }));
        QCOMPARE(ciclo(), qint64(FontePLC::INTERVALO_OCIOSO_PADRAO));
        QCOMPARE(ciclo(), qint64(FontePLC::INTERVALO_OCIOSO_PADRAO));

        QVector<quint16> dados(LigacaoPLC::QTDE_DADOS, 0xFFFF); // 0xFFFF: no character
        dados[0] = 'A';
        servidor.definirRegistros(110, dados);
        servidor.definirRegistro(100, 1);
        QString leitura;
        QCOMPARE(ciclo(&leitura), qint64(0));
        QCOMPARE(leitura, QStringLiteral("A"));
        servidor.definirRegistro(100, 0);
        QCOMPARE(ciclo(), usual);
        teste.avancar(1000 - usual - 1); // 1 ms short of a quiet spell since the box
        QCOMPARE(ciclo(), usual);
        QCOMPARE(ciclo(), qint64(FontePLC::INTERVALO_OCIOSO_PADRAO));

        // Not slower than the usual pace: an idle interval below it is ignored.
        fonte.setOcioso(int(usual) - 1, 0);
        QCOMPARE(ciclo(), usual);
    }
};

QTEST_MAIN(tst_FalhasLinha)
#include "tst_FalhasLinha.moc"
