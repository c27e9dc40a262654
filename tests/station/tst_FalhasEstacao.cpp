// The station form with its real worker on the "Velor" line when the run cannot go on: the
// PLC's set-up fails, or the worker cannot open its own database session. Either way the
// station ends as at rest (button "Iniciar", timer off, line and date free, closable), the
// operator sees the reason once, and the log gets one row. The PLC is line-sim's Modbus PLC
// through the real client library; the database is the run's PostgreSQL.

#include "Automacao.h"
#include "BancoDados.h"
#include "BancoTeste.h"
#include "CLPSimulado.h"
#include "CatalogoErros.h"
#include "ContadoresLinha.h"
#include "Dialogos.h"
#include "GradeProducao.h"
#include "ImpressorasTeste.h"
#include "ServidorModbus.h"
#include "U_ProducaoAutomatizada.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <mutex>

namespace {

const QString LINHA_CLP = QStringLiteral("Encaixotamento Cortes Nobres"); // line 10, "Velor"
const QString ADVERTENCIA = QStringLiteral(".:: Advertência ::.");

void escolherLinha(TF_ProducaoAutomatizada &f, const QString &descricao)
{
    const int i = f.DBLookupComboBox1->findText(descricao);
    QVERIFY2(i >= 0, qPrintable(descricao));
    f.DBLookupComboBox1->setCurrentIndex(i);
    emit f.DBLookupComboBox1->activated(i);
}

void verificarEmRepouso(const TF_ProducaoAutomatizada &f)
{
    QCOMPARE(f.btnInicio->text(), QStringLiteral("Iniciar"));
    QCOMPARE(f.edtprogresso->text(), QStringLiteral("Parado"));
    QVERIFY(f.pnInicio->isEnabled());
    QVERIFY(!f.TimerThread->isActive());
    QVERIFY(f.DBLookupComboBox1->isEnabled());
    QVERIFY(f.cxDateEdit1->isEnabled());
    QVERIFY(f.FechamentoPelaMoldura());
    QVERIFY(f.AutomacaoAtual() == nullptr);
}

} // namespace

class TesteFalhasEstacao : public QObject
{
    Q_OBJECT

    std::unique_ptr<BancoTeste> db;
    std::unique_ptr<DialogosGravados> dialogos;
    ServidorModbus servidor{256};
    std::unique_ptr<CLPSimulado> clp;

    std::unique_ptr<TF_ProducaoAutomatizada> abrir()
    {
        auto f = std::make_unique<TF_ProducaoAutomatizada>();
        f->show();
        if (!QTest::qWaitForWindowExposed(f.get()))
            qWarning("station window not exposed");
        f->activateWindow();
        QApplication::setActiveWindow(f.get());
        return f;
    }
    // Statements the host's session may not run (it works under the ERP role).
    bool admin(const QString &sql, const QString &banco = {})
    {
        bool ok = false;
        {
            QSqlDatabase a =
                QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin_falhas"));
            a.setHostName(db->servidor());
            a.setDatabaseName(banco.isEmpty() ? db->nome() : banco);
            a.setUserName(QStringLiteral("postgres"));
            if (a.open()) {
                QSqlQuery q(a);
                ok = q.exec(sql);
                if (!ok)
                    qWarning("%s", qPrintable(q.lastError().text()));
            }
            a.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("admin_falhas"));
        return ok;
    }
    int linhas(const QString &condicao, const QVariantMap &binds = {})
    {
        return db->contar(
            QStringLiteral(
                "SELECT count(*) FROM kalda_pcp.producao_automatica WHERE id_linha_producao = 10 "
                "AND id_pre_etiqueta IS NULL AND ") +
                condicao,
            binds);
    }

private slots:
    void initTestCase()
    {
        qputenv("ClientName", "ESTACAO01");
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        QVERIFY2(servidor.iniciar(), qPrintable(servidor.erro()));
    }
    void cleanupTestCase() { servidor.parar(); }

    void init() { prepararBanco(); }
    // The demo plant's database on the run's server (or on `servidor`), the PLC's box waiting.
    void prepararBanco(const QString &servidorBanco = {})
    {
        db = std::make_unique<BancoTeste>(QStringLiteral("erp_demo"), servidorBanco);
        db->anexar();
        dialogos = std::make_unique<DialogosGravados>();
        clp = std::make_unique<CLPSimulado>(servidor);
        clp->setLeituras({QStringLiteral("000001001000000000111012%12000g")});
        clp->iniciar(); // a box waits: nothing may take it
        db->exec(QStringLiteral("UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = :s "
                                "WHERE estacao = 'ESTACAO01' AND codigo_empresa = 1"),
                 {{QStringLiteral("s"), QStringLiteral("127.0.0.1:%1").arg(servidor.porta())}});
        db->exec(QStringLiteral("DELETE FROM kalda_pcp.producao_automatica"));
    }
    void sessaoDaTelaEncerrada_telaReabreSemDialogos_gradeEContadoresVoltam_data();
    void sessaoDaTelaEncerrada_telaReabreSemDialogos_gradeEContadoresVoltam();

    void cleanup()
    {
        clp.reset();
        dialogos.reset();
        db.reset();
    }

    void plcSetupFails_stationStaysAtRest_reasonShownOnceAndLogged_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("codigo");
        QTest::newRow("PLC unreachable")
            << QStringLiteral(
                   "UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = '127.0.0.1:1'")
            << QStringLiteral("ERROR_9995");
        QTest::newRow("tag names unreadable")
            << QStringLiteral("ALTER TABLE kalda_pcp.parametro_balanca RENAME COLUMN "
                              "plc_tag_read_item1 TO plc_tag_read_item1_x")
            << QStringLiteral("ERROR_9994");
        QTest::newRow("identifier item refused")
            << QStringLiteral(
                   "UPDATE kalda_pcp.parametro_balanca SET plc_tag_identificador = 'Tag.Ident'")
            << QStringLiteral("ERROR_9996");
        QTest::newRow("data items refused")
            << QStringLiteral(
                   "UPDATE kalda_pcp.parametro_balanca SET plc_tag_read_item1 = 'Tag.Dados'")
            << QStringLiteral("ERROR_9993");
    }
    void plcSetupFails_stationStaysAtRest_reasonShownOnceAndLogged()
    {
        QFETCH(QString, sql);
        QFETCH(QString, codigo);
        auto f = abrir();
        escolherLinha(*f, LINHA_CLP);
        QVERIFY(admin(sql));

        QTest::keyClick(f.get(), Qt::Key_F10);
        verificarEmRepouso(*f);
        QCOMPARE(dialogos->pedidos().size(), 1);
        QCOMPARE(dialogos->pedidos().constFirst().texto, MensagemErro(codigo));
        QCOMPARE(dialogos->pedidos().constFirst().titulo, ADVERTENCIA);
        QCOMPARE(linhas(QStringLiteral("mensagem_erro = :m"),
                        {{QStringLiteral("m"), MensagemErro(codigo)}}),
                 1);

        // The ended worker changes nothing afterwards, and no restart comes by itself.
        QTest::qWait(200);
        verificarEmRepouso(*f);
        QCOMPARE(db->contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica")),
                 1);
        QCOMPARE(dialogos->pedidos().size(), 1);
        QCOMPARE(clp->caixasRetiradas(), 0);

        // The operator may try again: the same failure, told and logged again.
        QTest::keyClick(f.get(), Qt::Key_F10);
        verificarEmRepouso(*f);
        QCOMPARE(dialogos->pedidos().size(), 2);
        QCOMPARE(linhas(QStringLiteral("mensagem_erro = :m"),
                        {{QStringLiteral("m"), MensagemErro(codigo)}}),
                 2);
    }

    void workerSessionRefused_stationBackAtRest_reasonShownAndLogged_data()
    {
        QTest::addColumn<QString>("parametro");
        QTest::addColumn<QString>("motivo");
        QTest::addColumn<bool>("papelLimitado");
        QTest::newRow("wrong database") << QStringLiteral("DATABASE NAME=base_que_nao_existe")
                                        << QStringLiteral("base_que_nao_existe") << false;
        QTest::newRow("role missing") << QStringLiteral("USER NAME=papel_que_nao_existe")
                                      << QStringLiteral("papel_que_nao_existe") << false;
        QTest::newRow("connection limit reached") << QStringLiteral("USER NAME=estacao_sem_vaga")
                                                  << QStringLiteral("too many connections") << true;
    }
    void workerSessionRefused_stationBackAtRest_reasonShownAndLogged()
    {
        QFETCH(QString, parametro);
        QFETCH(QString, motivo);
        QFETCH(bool, papelLimitado);
        if (papelLimitado) {
            QVERIFY(admin(QStringLiteral("DROP ROLE IF EXISTS estacao_sem_vaga")));
            QVERIFY(admin(QStringLiteral("CREATE ROLE estacao_sem_vaga LOGIN CONNECTION LIMIT 0")));
        }
        struct RemoverPapel
        {
            TesteFalhasEstacao *t;
            bool ativo;
            ~RemoverPapel()
            {
                if (ativo)
                    t->admin(QStringLiteral("DROP ROLE IF EXISTS estacao_sem_vaga"));
            }
        } remover{this, papelLimitado};
        // The screen keeps the host's session; only the connections opened from the session's
        // parameters (the worker's) meet the refusal.
        QStringList parametros = db->parametrosHost();
        const QString chave = parametro.left(parametro.indexOf(QLatin1Char('=')) + 1);
        for (QString &p : parametros) {
            if (p.startsWith(chave))
                p = parametro;
        }
        DefinirParametrosConexao(parametros);
        FecharConexoesOciosas();

        auto f = abrir();
        escolherLinha(*f, LINHA_CLP);
        QTest::keyClick(f.get(), Qt::Key_F10);
        QTRY_COMPARE_WITH_TIMEOUT(f->btnInicio->text(), QStringLiteral("Iniciar"), 10000);
        verificarEmRepouso(*f);
        QTRY_COMPARE(dialogos->pedidos().size(), 1);
        const PedidoDialogo aviso = dialogos->pedidos().constFirst();
        QCOMPARE(aviso.titulo, ADVERTENCIA);
        QVERIFY2(aviso.texto.startsWith(QStringLiteral(
                     "Não foi possível abrir a conexão da automação com o banco de dados")),
                 qPrintable(aviso.texto));
        QVERIFY2(aviso.texto.contains(motivo), qPrintable(aviso.texto));
        QCOMPARE(linhas(QStringLiteral("mensagem_erro LIKE :m"),
                        {{QStringLiteral("m"), MensagemErro(QStringLiteral("ERROR_9999")) +
                                                   QStringLiteral(" - %") + motivo + '%'}}),
                 1);
        QCOMPARE(db->contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica")),
                 1);
        // The stop's "0" came before anyone read the waiting box: the PLC still offers it.
        QCOMPARE(clp->caixasRetiradas(), 0);
        QCOMPARE(int(servidor.registro(clp->mapa().identificador)), 1);
        db->anexar();
    }

    // The periodic restart is no stop of the line: the PLC hears no "busy" from it. (It did: a
    // box on offer whose data the PLC saw read then counted as taken while no worker took it,
    // and left the line without a trace.)
    void reinicioPeriodico_linhaDoClp_nenhumOcupadoAoClp()
    {
        QStringList registro;
        std::mutex mutexRegistro;
        const auto escritas = [&] {
            std::lock_guard<std::mutex> l(mutexRegistro);
            return registro;
        };
        // the PLC (which logs here) goes before the log, after the station
        struct SemClp
        {
            std::unique_ptr<CLPSimulado> &clp;
            ~SemClp() { clp.reset(); }
        } semClp{clp};
        clp.reset(); // (its end detaches it from the server)
        clp = std::make_unique<CLPSimulado>(servidor);
        clp->setLeituras({QStringLiteral("000001001000000000111012%12000g")});
        clp->setRegistro([&](const QString &t) {
            std::lock_guard<std::mutex> l(mutexRegistro);
            registro << t;
        });
        clp->iniciar();
        ImpressoraTcp impressora;
        db->exec(QStringLiteral("UPDATE kalda_pcp.parametro_balanca SET porta_impressora_1 = :p "
                                "WHERE estacao = 'ESTACAO01' AND codigo_empresa = 1"),
                 {{QStringLiteral("p"), impressora.endereco()}});
        auto f = abrir();
        escolherLinha(*f, LINHA_CLP);
        f->btnInicioClick();
        // The worker took the box and told the PLC it is ready again: the line is its own.
        QTRY_VERIFY2_WITH_TIMEOUT(escritas().contains(QStringLiteral("PLC: sem caixas para apresentar")),
                                  qPrintable(escritas().join(QStringLiteral(" | ")) + QStringLiteral(" / tela: ") +
                                             f->edtprogresso->text() + QStringLiteral(" / diálogos: ") +
                                             QString::number(dialogos->pedidos().size()) +
                                             (dialogos->pedidos().isEmpty() ? QString() : dialogos->pedidos().constFirst().texto)),
                                  30000);
        const qsizetype antes = escritas().size();
        const Automacao *antigo = f->AutomacaoAtual();
        f->TimerThreadTimer();
        QVERIFY(f->AutomacaoAtual() != antigo);
        QCOMPARE(f->btnInicio->text(), QStringLiteral("Parar"));
        // the new worker takes the line and says "ready" (the same value: not logged again)
        QTest::qWait(1500);
        QVERIFY2(!escritas().mid(antes).contains(QStringLiteral("PLC: estação ocupada (0)")),
                 qPrintable(escritas().mid(antes).join(QStringLiteral(" | "))));
        f->btnInicioClick();
        QTRY_COMPARE_WITH_TIMEOUT(f->btnInicio->text(), QStringLiteral("Iniciar"), 10000);
    }
};

void TesteFalhasEstacao::sessaoDaTelaEncerrada_telaReabreSemDialogos_gradeEContadoresVoltam_data()
{
    // How long the database refuses new sessions after the screen's one was ended; whether the
    // whole server crashed (stopped in immediate mode, its sessions only warned) and came back.
    QTest::addColumn<int>("recusa");
    QTest::addColumn<bool>("queda");
    QTest::newRow("servidor aceita logo") << 0 << false;
    QTest::newRow("servidor recusa por um tempo") << 1500 << false;
    QTest::newRow("servidor caiu e voltou") << 0 << true;
}

// The server ends the screen's session (the host's) while the line runs, as a restart, a crash
// or a failover does: the boxes recorded meanwhile reach the grid and the counters once the screen
// opened its session again by itself, with no dialog per box.
void TesteFalhasEstacao::sessaoDaTelaEncerrada_telaReabreSemDialogos_gradeEContadoresVoltam()
{
    QFETCH(int, recusa);
    QFETCH(bool, queda);
    // A crash takes a server of this test's own: the run's is shared.
    QTemporaryDir estado;
    auto pgCluster = [](const QStringList &argumentos) {
        return QProcess::execute(QStringLiteral(PA_SOURCE_DIR "/tests/pg-cluster"), argumentos) == 0;
    };
    struct ServidorProprio
    {
        std::function<void()> encerrar;
        ~ServidorProprio() { encerrar(); }
    } servidorProprio{[&] {
        if (!queda)
            return;
        db.reset();
        pgCluster({QStringLiteral("stop"), estado.path()});
    }};
    if (queda) {
        QVERIFY(pgCluster({QStringLiteral("start"), estado.path(), QStringLiteral(PA_SOURCE_DIR "/db")}));
        QFile host(estado.filePath(QStringLiteral("host")));
        QVERIFY(host.open(QIODevice::ReadOnly));
        prepararBanco(QString::fromUtf8(host.readAll()).trimmed());
        // The tests' servers commit without waiting for the disk: the set-up must survive the crash.
        QVERIFY(admin(QStringLiteral("CHECKPOINT")));
    }
    qputenv("KALDA_BANCO_PAUSARECONEXAOMAXIMA", "200");
    struct Restaurar
    {
        ~Restaurar() { qunsetenv("KALDA_BANCO_PAUSARECONEXAOMAXIMA"); }
    } restaurar;
    // What the station would show in the error dialog (the handler DBSync installs).
    QStringList excecoes;
    setTratadorExcecao([&excecoes](const QString &m) { excecoes << m; });
    struct SemTratador
    {
        ~SemTratador() { setTratadorExcecao(nullptr); }
    } semTratador;
    auto f = abrir();
    escolherLinha(*f, LINHA_CLP);
    f->btnatualizarClick();
    QCOMPARE(f->ModeloMainTable->rowCount(), 0);
    QStringList textos;
    connect(f->edtprogresso, &QLineEdit::textChanged, this, [&textos](const QString &t) { textos << t; });
    const QString antes = f->edtprogresso->text();

    const int sessao = db->valor(QStringLiteral("SELECT pg_backend_pid()")).toInt();
    // An administrator's session, open before the database refuses new ones.
    QSqlDatabase a = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin_tela"));
    a.setHostName(db->servidor());
    a.setDatabaseName(db->nome());
    a.setUserName(QStringLiteral("postgres"));
    QVERIFY(a.open());
    auto adm = [&a](const QString &sql) {
        QSqlQuery q(a);
        const bool ok = q.exec(sql);
        if (!ok)
            qWarning("%s", qPrintable(q.lastError().text()));
        return ok;
    };
    struct Fechar
    {
        QSqlDatabase &a;
        ~Fechar()
        {
            a.close();
            a = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("admin_tela"));
        }
    } fechar{a};
    // Whether the database takes new sessions is said from another database.
    const auto permitirSessoes = [this](bool sim) {
        return admin(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS %2").arg(db->nome(), sim ? "true" : "false"),
                     QStringLiteral("postgres"));
    };
    struct Permitir
    {
        std::function<bool(bool)> permitir;
        ~Permitir() { permitir(true); }
    } permitirNoFim{permitirSessoes};
    if (recusa > 0)
        QVERIFY(permitirSessoes(false));
    if (queda) {
        QVERIFY(pgCluster({QStringLiteral("crash"), db->servidor()}));
        QVERIFY(pgCluster({QStringLiteral("server-start"), estado.path()}));
        a.close();
        QVERIFY(a.open());
    } else {
        QVERIFY(adm(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(sessao)));
    }
    // Boxes keep being recorded (by the worker's own session); each asks the screen to refresh.
    QElapsedTimer fora;
    fora.start();
    for (int caixa = 1; caixa <= 3; ++caixa) {
        if (recusa > 0 && fora.elapsed() >= recusa)
            QVERIFY(permitirSessoes(true));
        QVERIFY(adm(QStringLiteral(
            "INSERT INTO kalda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, data_criacao, "
            "string_plc, mensagem_erro) VALUES (%1, 10, LOCALTIMESTAMP(0), 'caixa %1', 'ERROR_0004 - Pré-etiqueta inexistente')")
                        .arg(caixa)));
        f->ExecutaBotaoAtualizar();
        QTest::qWait(recusa > 0 ? recusa / 2 : 300);
    }
    if (recusa > 0)
        QVERIFY(permitirSessoes(true));

    QTRY_COMPARE_WITH_TIMEOUT(f->ModeloMainTable->rowCount(), 3, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(f->pnContadores->Contagem().rejeitadas, 3, 15000);
    QVERIFY2(textos.contains(QStringLiteral("Aguardando o banco de dados...")), qPrintable(textos.join(QLatin1Char('|'))));
    QTRY_COMPARE(f->edtprogresso->text(), antes);
    QVERIFY(!f->AguardandoBanco());
    for (const PedidoDialogo &p : dialogos->pedidos())
        qWarning("diálogo: %s", qUtf8Printable(p.texto));
    QVERIFY(dialogos->pedidos().isEmpty());
    QVERIFY2(excecoes.isEmpty(), qPrintable(excecoes.join(QLatin1Char('\n'))));
    // The screen's session is the host's, open again and set up as before.
    QCOMPARE(db->valor(QStringLiteral("SELECT current_user")).toString(), QStringLiteral("kalda_user"));
    QVERIFY(db->valor(QStringLiteral("SELECT pg_backend_pid()")).toInt() != sessao);
}

QTEST_MAIN(TesteFalhasEstacao)
#include "tst_FalhasEstacao.moc"
