// Faults while a box is being recorded, on the "Velor" line end to end: the real worker and
// PLC client library against line-sim's Modbus PLC, the real database and a real TCP label
// printer. Each fault is injected at every statement of an accepted box in turn (a box that
// joins a separation lot, so its lot and pre-label are written too); the box is then
// presented again. After each injection the database and the printer must agree with the
// line: the box recorded exactly once with its success row, nothing of the failed attempt
// left behind but error rows, lots weighing the sum of their boxes, and one box label.

#include "Automacao.h"
#include "BancoDados.h"
#include "BancoTeste.h"
#include "CLPSimulado.h"
#include "DiarioCaixas.h"
#include "ImpressorasTeste.h"
#include "Relogio.h"
#include "ServidorModbus.h"
#include "U_ThreadLeitura.h"

#include <QMutex>
#include <QPointer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

namespace {

// The label's 800 ms confirmation pause passes at once; other pauses are real.
class RelogioSemConfirmacao : public Relogio
{
public:
    void dormir(int ms) override
    {
        if (ms < 800)
            Relogio::dormir(ms);
    }
};

class EstacaoTeste : public QObject, public EstacaoAutomacao
{
public:
    QObject *objetoEstacao() override { return this; }
    void StatusAutomacao(const QString &texto) override { status << texto; }
    void ExecutaBotaoAtualizar() override {}
    void ErroAutomacao(bool) override { ++erros; }
    void ExecutarDepoisThread(Automacao *) override { ++terminados; }
    QStringList status;
    int erros = 0;
    int terminados = 0;
};

enum class Falha {
    Nenhuma,
    ComandoFalha,   // the server refuses the statement (the transaction is aborted)
    SessaoEncerrada // the server ends the worker's backend (as an administrator or a restart)
};

// Statements the worker's thread runs, counted from the first commit of the run (the first
// box of the fixture); the fault hits the `alvo`-th of them, once.
struct Injecao
{
    QMutex mutex;
    Falha falha = Falha::Nenhuma;
    int alvo = 0;
    int contados = 0;
    bool depoisPrimeiroCommit = false;
    QStringList nomes; // of the statements counted
    QString atingido;

    void antes(const QString &nome)
    {
        if (!qobject_cast<TThreadLeitura *>(QThread::currentThread()))
            return; // the label generator's own thread
        Falha agir = Falha::Nenhuma;
        {
            QMutexLocker l(&mutex);
            if (!depoisPrimeiroCommit) {
                depoisPrimeiroCommit = nome == QLatin1String("COMMIT");
                return;
            }
            nomes << nome;
            if (++contados == alvo) {
                agir = falha;
                atingido = nome;
            }
        }
        if (agir == Falha::ComandoFalha) {
            // A real server error inside the box's transaction, then the statement fails.
            QSqlQuery q(BancoDados());
            q.exec(QStringLiteral("DO $$BEGIN RAISE EXCEPTION 'falha injetada'; END$$"));
            throw ErroBanco(nome, q.lastError().databaseText());
        }
        if (agir == Falha::SessaoEncerrada) {
            QSqlQuery q(BancoDados());
            q.exec(QStringLiteral("SELECT pg_terminate_backend(pg_backend_pid())"));
        }
    }
};

// Serials of the demo's lot day (db/demo/800_lote.sql): the first box opens the lot and is
// taken as a sample, the second one is an accepted box of that lot.
constexpr qint64 PRIMEIRA = 1000101;
constexpr qint64 SEGUNDA = 1000102;

QString leitura(qint64 serial)
{
    return QStringLiteral("000001007") + QString::number(serial).rightJustified(10, QLatin1Char('0')) +
           QStringLiteral("11%04%10800g");
}

// One line with a fresh plant, its PLC, its printer and its station.
class Linha
{
public:
    Linha()
    {
        db.anexar();
        db.exec(QStringLiteral("DELETE FROM kalda_pcp.producao_automatica"));
        db.exec(QStringLiteral("DELETE FROM kalda_pcp.lote_entrada"));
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

    void pararEstacao()
    {
        if (!trabalhador)
            return;
        const int antes = estacao.terminados;
        trabalhador->DesconectarThread();
        trabalhador->solicitarTermino();
        QTRY_VERIFY_WITH_TIMEOUT(estacao.terminados > antes, 15000);
    }

    BancoTeste db{QStringLiteral("erp_demo")};
    ServidorModbus servidor{256};
    CLPSimulado clp{servidor};
    ImpressoraTcp impressora;
    EstacaoTeste estacao;
    ContextoEstacao ctx;
    QPointer<TThreadLeitura> trabalhador;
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

private:
    // Runs the two boxes and the re-presented second one with `falha` at statement `alvo`
    // (0: none); `nomes` receives the names of the statements counted.
    void executar(Falha falha, int alvo, QStringList &nomes);

    RelogioSemConfirmacao m_relogio;
    DialogosGravados m_dialogos;
};

void tst_FalhasCaixa::initTestCase()
{
    setRelogio(&m_relogio);
}

void tst_FalhasCaixa::cleanupTestCase()
{
    setObservadorComandos({});
    setRelogio(nullptr);
}

void tst_FalhasCaixa::executar(Falha falha, int alvo, QStringList &nomes)
{
    Injecao injecao;
    injecao.falha = falha;
    injecao.alvo = alvo;
    setObservadorComandos([&injecao](const QString &nome) { injecao.antes(nome); });
    struct Limpar
    {
        ~Limpar() { setObservadorComandos({}); }
    } limpar;

    Linha linha;
    const QString contexto = QStringLiteral("falha no comando %1").arg(alvo);
    linha.clp.setLeituras({leitura(PRIMEIRA), leitura(SEGUNDA), leitura(SEGUNDA)});
    linha.iniciarEstacao();
    linha.clp.iniciar();

    // Every box presented is taken; a fault that ends the run is followed by a new start,
    // as the operator would do.
    QDeadlineTimer prazo(60000);
    int inicios = 1;
    while (linha.clp.caixasRetiradas() < 3 && !prazo.hasExpired()) {
        if (linha.estacao.terminados >= inicios) {
            linha.iniciarEstacao();
            ++inicios;
        }
        QTest::qWait(20);
    }
    QVERIFY2(linha.clp.caixasRetiradas() == 3, qPrintable(contexto));
    // The re-presented box is recorded and labelled (or its label failure logged).
    QTRY_VERIFY2_WITH_TIMEOUT(linha.db.contar(QStringLiteral(
                                  "SELECT count(*) FROM kalda_pcp.producao_automatica "
                                  "WHERE id_pre_etiqueta = %1 AND id_lote_entrada IS NOT NULL").arg(SEGUNDA)) >= 1,
                              qPrintable(contexto), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(linha.impressora.aguardarTrabalhos(2, 100), 15000);
    linha.pararEstacao();

    BancoTeste &db = linha.db;
    const QString onde = QStringLiteral(" (%1, comando \"%2\")").arg(contexto, injecao.atingido);
    // The box is in lote_entrada exactly once, with exactly one success row naming it.
    const int caixas = db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.lote_entrada WHERE id_pre_etiqueta = %1").arg(SEGUNDA));
    QVERIFY2(caixas == 1, qPrintable(QStringLiteral("caixas: %1").arg(caixas) + onde));
    QVERIFY2(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica pa "
                                      "JOIN kalda_pcp.lote_entrada le ON le.id_lote_entrada = pa.id_lote_entrada "
                                      "WHERE pa.mensagem_erro = 'Gerado Lote Entrada' AND le.id_pre_etiqueta = %1")
                              .arg(SEGUNDA)) == 1,
             qPrintable(QStringLiteral("linha de sucesso") + onde));
    // A fault leaves an error row of the failed attempt; no fault, none.
    const int erros = db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica "
                                               "WHERE id_pre_etiqueta = %1 AND mensagem_erro LIKE 'ERROR%'").arg(SEGUNDA));
    QVERIFY2(falha == Falha::Nenhuma ? erros == 0 : erros >= 1, qPrintable(QStringLiteral("erros: %1").arg(erros) + onde));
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
    QVERIFY2(etiquetasCaixa == 1, qPrintable(QStringLiteral("etiquetas de caixa: %1").arg(etiquetasCaixa) + onde));
    // The station's journal has nothing left to do.
    {
        DiarioCaixas diario(10);
        QVERIFY2(diario.pendentes().isEmpty(), qPrintable(QStringLiteral("diário") + onde));
    }
    // A lost connection does not stop the station; a refused statement still does.
    if (falha == Falha::SessaoEncerrada)
        QVERIFY2(linha.estacao.erros == 0, qPrintable(QStringLiteral("estação parou") + onde));
    if (falha == Falha::SessaoEncerrada)
        QVERIFY2(linha.estacao.status.contains(QStringLiteral("Aguardando o banco de dados...")) || injecao.atingido.isEmpty(),
                 qPrintable(QStringLiteral("aviso de banco indisponível") + onde));
    QMutexLocker l(&injecao.mutex);
    nomes = injecao.nomes;
}

void tst_FalhasCaixa::falhaEmCadaComando_caixaGravadaUmaVez_data()
{
    QTest::addColumn<Falha>("falha");
    QTest::newRow("comando recusado pelo servidor") << Falha::ComandoFalha;
    QTest::newRow("sessão encerrada pelo servidor") << Falha::SessaoEncerrada;
}

void tst_FalhasCaixa::falhaEmCadaComando_caixaGravadaUmaVez()
{
    QFETCH(Falha, falha);
    // Without a fault: the statements of the accepted box, up to its commit.
    QStringList nomes;
    executar(Falha::Nenhuma, 0, nomes);
    if (QTest::currentTestFailed())
        return;
    const int fimCaixa = int(nomes.indexOf(QStringLiteral("COMMIT"))) + 1;
    QVERIFY2(fimCaixa > 5, qPrintable(nomes.join(QLatin1Char(' '))));
    for (int alvo = 1; alvo <= fimCaixa; ++alvo) {
        QStringList vistos;
        executar(falha, alvo, vistos);
        if (QTest::currentTestFailed()) {
            qWarning("comandos da caixa: %s", qPrintable(nomes.mid(0, fimCaixa).join(QLatin1Char(' '))));
            return;
        }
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
    if (linhaExiste) {
        db.exec(QStringLiteral("INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, id_pre_etiqueta, numero_caixa, producao) "
                               "VALUES (555, %1, '00000555', 1)").arg(SEGUNDA));
        db.exec(QStringLiteral("INSERT INTO kalda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, "
                               "id_pre_etiqueta, id_lote_entrada, string_plc, mensagem_erro) "
                               "VALUES (%1, 10, %2, 555, :s, 'Gerado Lote Entrada')").arg(idLinha).arg(SEGUNDA),
                {{QStringLiteral("s"), leitura(SEGUNDA)}});
    }
    {
        DiarioCaixas diario(10);
        const qint64 id = diario.registrar(leitura(SEGUNDA), QString());
        if (estado >= DiarioCaixas::Gravando)
            diario.gravando(id, idLinha, true);
        if (estado >= DiarioCaixas::Gravada)
            diario.gravada(id);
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
    DiarioCaixas diario(10);
    QVERIFY(diario.pendentes().isEmpty());
    // Recovered once: a second start writes nothing more.
    linha.iniciarEstacao();
    QTest::qWait(300);
    linha.pararEstacao();
    QCOMPARE(db.contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE mensagem_erro LIKE 'ERROR%'")), 1);
}

QTEST_MAIN(tst_FalhasCaixa)
#include "tst_FalhasCaixa.moc"
