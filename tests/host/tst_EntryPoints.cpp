// The module's entry points: attaching the host's session, opening the station, releasing.

#include "BancoDados.h"
#include "BancoTeste.h"
#include "EntryPoints.h"
#include "U_Datamodule_Library.h"
#include "U_Erro.h"
#include "U_KALDA.h"
#include "U_ProducaoAutomatizada.h"
#include "U_ThreadLeitura.h"

#include "CLPSimulado.h"
#include "ImpressorasTeste.h"
#include "ServidorModbus.h"
#include "U_GeraEtiquetaProducao.h"
#include "U_MensagemPadrao.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

class tst_EntryPoints : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void carga_semAplicacao_adiaAteDBSync();
    void dbsync_leEConsomeParametros_idioma_data();
    void dbsync_leEConsomeParametros_idioma();
    void dbsync_semLinhas_listaVaziaIdiomaUmConexaoAnexada();
    void dbsync_outraThreadAbreConexaoComOsParametros();
    void modal_relogios_data();
    void modal_relogios();
    void naoModal_relogioErrado_abreSemAviso();
    void duasAberturasNaoModais_formulariosIndependentes();
    void localizador_semArquivo_semErro_comArquivo_segundoIdioma();
    void libExit_liberaObjetosNaOrdem();
    void libExit_linhaRodandoFormularioAbertoSomTocado_nadaDoModuloFica();
    void libExit_etiquetaEsperandoRegistroBloqueado_threadsTerminamAntesDeVoltar();

private:
    // The demo's line 10 running on a station form opened without waiting: its boxes presented
    // over and over by `clp` on `servidor`, its labels sent to `impressora`.
    void rodarLinhaDemo(ServidorModbus &servidor, CLPSimulado &clp, const QString &impressora,
                        QPointer<TF_ProducaoAutomatizada> &form);
    BancoTeste *m_db = nullptr;
    DialogosGravados *m_dialogos = nullptr;
};

void tst_EntryPoints::init()
{
    m_db = new BancoTeste(QStringLiteral("erp_demo"));
    m_dialogos = new DialogosGravados;
}

void tst_EntryPoints::cleanup()
{
    LibExit();
    delete m_dialogos;
    delete m_db;
    // Windows left open by a test; a child window goes with its parent.
    QList<QPointer<QWidget>> janelas;
    for (QWidget *w : QApplication::topLevelWidgets())
        janelas << w;
    for (const QPointer<QWidget> &w : janelas)
        if (w && !w->parentWidget())
            delete w.data();
}

void tst_EntryPoints::carga_semAplicacao_adiaAteDBSync()
{
    // The test program linked the module before its QApplication existed.
    QVERIFY(!ModuloInicializado());
    DBSync(0, &m_db->host(), 0);
    QVERIFY(ModuloInicializado());
    QVERIFY(F_Erro);
    QVERIFY(DataModule_Library);
}

void tst_EntryPoints::dbsync_leEConsomeParametros_idioma_data()
{
    QTest::addColumn<QStringList>("extras");
    QTest::addColumn<int>("idioma");
    QTest::newRow("ausente") << QStringList() << 1;
    QTest::newRow("vazio") << QStringList{"LANGUAGE="} << 1;
    QTest::newRow("texto") << QStringList{"LANGUAGE=Inglês"} << 1;
    QTest::newRow("espanhol") << QStringList{"LANGUAGE=2"} << 2;
    QTest::newRow("ingles") << QStringList{"LANGUAGE=3"} << 3;
    QTest::newRow("fora da lista") << QStringList{"LANGUAGE=9"} << 1;
}

void tst_EntryPoints::dbsync_leEConsomeParametros_idioma()
{
    QFETCH(QStringList, extras);
    QFETCH(int, idioma);
    m_db->gravarParametrosHost(extras);
    DBSync(0, &m_db->host(), 0);
    QCOMPARE(DataModule_Library->idiomaAtivo(), idioma);
    QCOMPARE(ParametroConexao("DATABASE NAME"), m_db->nome());
    QVERIFY(!DataModule_Library->Params().join('\n').contains("*BDE*"));
    QCOMPARE(m_db->contar("SELECT count(*) FROM kalda.kalda_session"), 0);
    // nothing the host wrote carries a password
    QVERIFY(!DataModule_Library->Params().join('\n').contains("PASSWORD", Qt::CaseInsensitive));
}

void tst_EntryPoints::dbsync_semLinhas_listaVaziaIdiomaUmConexaoAnexada()
{
    DBSync(0, &m_db->host(), 0);
    QVERIFY(DataModule_Library->Params().isEmpty());
    QCOMPARE(DataModule_Library->idiomaAtivo(), 1);
    QVERIFY(ConexaoPrincipalAnexada());
    QCOMPARE(EmpresaAtual().toInt(), 1); // runs on the host's session
}

void tst_EntryPoints::dbsync_outraThreadAbreConexaoComOsParametros()
{
    m_db->gravarParametrosHost({"LANGUAGE=1"});
    DBSync(0, &m_db->host(), 0);
    QString usuario, erro;
    QThread *t = QThread::create([&] {
        try {
            ConexaoThread c;
            usuario = UsuarioBanco();
        } catch (const std::exception &e) {
            erro = e.what();
        }
    });
    t->start();
    QVERIFY(t->wait(10000));
    delete t;
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    QCOMPARE(usuario, QStringLiteral("postgres"));
}

void tst_EntryPoints::modal_relogios_data()
{
    QTest::addColumn<qint64>("diferencaMs");
    QTest::addColumn<bool>("abre");
    const qint64 limite = 3LL * 3600 * 1000;
    QTest::newRow("iguais") << qint64(0) << true;
    QTest::newRow("exatamente 0,125 dia adiante") << limite << true;
    QTest::newRow("exatamente 0,125 dia atras") << -limite << true;
    QTest::newRow("pouco mais adiante") << limite + 2000 << false;
    QTest::newRow("pouco mais atras") << -limite - 2000 << false;
}

void tst_EntryPoints::modal_relogios()
{
    QFETCH(qint64, diferencaMs);
    QFETCH(bool, abre);
    DBSync(0, &m_db->host(), 0);
    RelogioTeste relogio;
    // The local clock is the server's, shifted: no drift between the two readings.
    relogio.fonte = [diferencaMs] { return DataHoraServidor().addMSecs(diferencaMs); };
    bool mostrado = false;
    QTimer::singleShot(0, this, [&] {
        if (auto *f = F_ProducaoAutomatizada.data(); f && f->isVisible()) {
            mostrado = true;
            f->reject();
        }
    });
    Ex_F_ProducaoAutomatizada(0, true);
    QCOMPARE(mostrado, abre);
    QVERIFY(F_ProducaoAutomatizada.isNull());
    const auto pedidos = m_dialogos->pedidos();
    if (abre) {
        QVERIFY(pedidos.isEmpty());
    } else {
        QCOMPARE(pedidos.size(), 1);
        QCOMPARE(pedidos[0].texto, QStringLiteral("Data/hora do servidor é muito diferente do computador local."));
        QCOMPARE(pedidos[0].botoes, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(pedidos[0].icone, QMessageBox::Warning);
    }
}

void tst_EntryPoints::naoModal_relogioErrado_abreSemAviso()
{
    DBSync(0, &m_db->host(), 0);
    RelogioTeste relogio;
    relogio.definir(QDateTime::currentDateTime().addDays(-2));
    Ex_F_ProducaoAutomatizada(0, false);
    QVERIFY(F_ProducaoAutomatizada);
    QVERIFY(F_ProducaoAutomatizada->isVisible());
    QVERIFY(m_dialogos->pedidos().isEmpty());
    F_ProducaoAutomatizada->close();
    QTRY_VERIFY(F_ProducaoAutomatizada.isNull()); // closing frees it
}

void tst_EntryPoints::duasAberturasNaoModais_formulariosIndependentes()
{
    DBSync(0, &m_db->host(), 0);
    Ex_F_ProducaoAutomatizada(0, false);
    QPointer<TF_ProducaoAutomatizada> primeiro = F_ProducaoAutomatizada.data();
    Ex_F_ProducaoAutomatizada(0, false);
    QPointer<TF_ProducaoAutomatizada> segundo = F_ProducaoAutomatizada.data();
    QVERIFY(primeiro && segundo);
    QVERIFY(primeiro != segundo);
    primeiro->close();
    QTRY_VERIFY(primeiro.isNull());
    QVERIFY(segundo);
    QCOMPARE(F_ProducaoAutomatizada.data(), segundo.data());
    segundo->close();
}

void tst_EntryPoints::localizador_semArquivo_semErro_comArquivo_segundoIdioma()
{
    QTemporaryDir dir;
    const QString arquivo = dir.filePath("traducaodevexpress.ini");
    qputenv("KALDA_LOCALIZADOR_ARQUIVO", arquivo.toUtf8());
    DBSync(0, &m_db->host(), 0);
    QVERIFY(!DataModule_Library->localizadorAtivo());
    LibExit();

    QFile f(arquivo);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[English]\nCancel=Cancel\n\n[Portugues (Brasil)]\nCancel=Desistir\n\n[Espanol]\nCancel=Cancelar\n");
    f.close();
    DBSync(0, &m_db->host(), 0);
    QVERIFY(DataModule_Library->localizadorAtivo());
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Desistir"));
    qunsetenv("KALDA_LOCALIZADOR_ARQUIVO");
}

void tst_EntryPoints::libExit_liberaObjetosNaOrdem()
{
    m_db->gravarParametrosHost({"LANGUAGE=1"});
    DBSync(0, &m_db->host(), 0);
    // A label job left its connection open for the next one.
    QThread *job = QThread::create([] {
        try {
            ConexaoThread c(ALIAS_BANCO, ConexaoThread::Reaproveitavel);
        } catch (const std::exception &e) {
            qWarning("%s", e.what());
        }
    });
    job->start();
    QVERIFY(job->wait(10000));
    delete job;
    QCOMPARE(ConexoesOciosas(), 1);
    QPointer<TF_Erro> erro = F_Erro;
    QPointer<TDataModule_Library> dm = DataModule_Library;
    LibExit();
    QVERIFY(!F_Erro && erro.isNull());
    QVERIFY(!DataModule_Library && dm.isNull());
    QVERIFY(!ConexaoPrincipalAnexada());
    // Nothing of the module is left to run once the host unloads it.
    QCOMPARE(ConexoesOciosas(), 0);
    QTRY_COMPARE(m_db->contar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"), 1);
    LibExit(); // a second release is harmless
}

void tst_EntryPoints::rodarLinhaDemo(ServidorModbus &servidor, CLPSimulado &clp, const QString &impressora,
                                     QPointer<TF_ProducaoAutomatizada> &form)
{
    QStringList leituras;
    {
        QSqlQuery q(m_db->host());
        QVERIFY(q.exec("SELECT leitura FROM kalda_pcp.v_demo_leitura_caixa WHERE id_linha_producao "
                       "= 10 ORDER BY sequencia"));
        while (q.next())
            leituras << q.value(0).toString();
    }
    clp.setLeituras(leituras, true);
    m_db->exec(
        "UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = :s, porta_impressora_1 = :p "
        "WHERE estacao = 'ESTACAO01' AND codigo_empresa = 1",
        {{QStringLiteral("s"), QStringLiteral("127.0.0.1:%1").arg(servidor.porta())},
         {QStringLiteral("p"), impressora}});
    const QString linha =
        m_db->valor("SELECT descricao FROM kalda_pcp.linha_producao WHERE id_linha_producao = 10")
            .toString();
    qputenv("ClientName", "ESTACAO01");
    m_db->gravarParametrosHost();
    DBSync(0, &m_db->host(), 0);
    Ex_F_ProducaoAutomatizada(0, false);
    form = F_ProducaoAutomatizada.data();
    QVERIFY(form);
    const int i = form->DBLookupComboBox1->findText(linha);
    QVERIFY(i >= 0);
    form->DBLookupComboBox1->setCurrentIndex(i);
    emit form->DBLookupComboBox1->activated(i);
    form->btnInicio->click();
    QCOMPARE(form->btnInicio->text(), QStringLiteral("Parar"));
    clp.iniciar();
}

// The host closes while the station runs its line (worker and label jobs busy, the printer
// gone, the station form open without waiting) after a message played the error sound: once
// LibExit returns nothing of the module may be left to run or to be freed by the application.
void tst_EntryPoints::libExit_linhaRodandoFormularioAbertoSomTocado_nadaDoModuloFica()
{
    ServidorModbus servidor(256);
    QVERIFY2(servidor.iniciar(), qPrintable(servidor.erro()));
    CLPSimulado clp(servidor);
    const int lotesAntes =
        m_db->contar("SELECT COALESCE(max(id_lote_entrada), 0) FROM kalda_pcp.lote_entrada");
    QPointer<TF_ProducaoAutomatizada> form;
    rodarLinhaDemo(servidor, clp, QStringLiteral("127.0.0.1:%1").arg(PortaLivre()), form);
    if (QTest::currentTestFailed())
        return;
    // Boxes are being handled and their labels fail at the dead printer.
    QTRY_VERIFY_WITH_TIMEOUT(m_db->contar("SELECT count(*) FROM kalda_pcp.producao_automatica "
                                          "WHERE mensagem_erro LIKE 'ERROR_9992%'") >= 2,
                             30000);

    // The real message window played its sound (the operator closed it).
    QTimer::singleShot(300, [] {
        if (QWidget *w = QApplication::activeModalWidget())
            w->close();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<TF_MensagemPadrao *>(w))
                m->done(QDialog::Accepted);
    });
    MostrarMensagemPadrao(QStringLiteral("Falha na impressora"), 20, true);
    QVERIFY(TTocadorSomErro::existe());

    LibExit();

    QVERIFY(form.isNull());
    QVERIFY(F_ProducaoAutomatizada.isNull());
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY2(w->objectName() != QLatin1String("F_ProducaoAutomatizada"),
                 "station form left open");
    QVERIFY(!TTocadorSomErro::existe());
    for (QObject *o : QCoreApplication::instance()->children())
        QVERIFY2(!qobject_cast<TTocadorSomErro *>(o), "sound player left with the application");
    QCOMPARE(TGeraEtiquetaTesteira::TrabalhosAtivos(), 0);
    // The worker and the label jobs closed their connections: only the host's is left.
    QTRY_COMPARE(
        m_db->contar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"),
        1);
    const int linhasNaSaida = m_db->contar("SELECT count(*) FROM kalda_pcp.producao_automatica");
    QTest::qWait(300);
    QCOMPARE(m_db->contar("SELECT count(*) FROM kalda_pcp.producao_automatica"), linhasNaSaida);
    // Every box recorded before the exit that has no label shows it.
    QVERIFY(m_db->contar("SELECT count(*) FROM kalda_pcp.lote_entrada WHERE id_lote_entrada > :a",
                         {{QStringLiteral("a"), lotesAntes}}) >= 2);
    QCOMPARE(m_db->contar("SELECT count(*) FROM kalda_pcp.lote_entrada le WHERE le.id_lote_entrada "
                          "> :a AND NOT EXISTS "
                          "(SELECT 1 FROM kalda_pcp.producao_automatica pa WHERE "
                          "pa.id_lote_entrada = le.id_lote_entrada "
                          "AND pa.mensagem_erro LIKE 'ERROR_9992%')",
                          {{QStringLiteral("a"), lotesAntes}}),
             0);
}

// The host closes while a label of the running line waits, with no lock timeout at all, for a
// layout row an ERP user keeps locked: LibExit must not return (and let the host unload the
// module) while that thread and the worker waiting for it still run the module's code.
void tst_EntryPoints::libExit_etiquetaEsperandoRegistroBloqueado_threadsTerminamAntesDeVoltar()
{
    qputenv("KALDA_BANCO_TEMPOESPERABLOQUEIO", "0");
    struct Restaurar
    {
        ~Restaurar() { qunsetenv("KALDA_BANCO_TEMPOESPERABLOQUEIO"); }
    } restaurar;
    // The ERP user's session holds every layout row.
    QSqlDatabase usuario = QSqlDatabase::cloneDatabase(m_db->host(), QStringLiteral("usuario_erp"));
    QVERIFY(usuario.open());
    QSqlQuery trava(usuario);
    QVERIFY(trava.exec("BEGIN"));
    QVERIFY(trava.exec("SELECT 1 FROM kalda_ven.layout_exp FOR UPDATE"));
    const int sessaoUsuario = [&] {
        QSqlQuery q(usuario);
        q.exec("SELECT pg_backend_pid()");
        q.next();
        return q.value(0).toInt();
    }();
    struct Soltar
    {
        QSqlDatabase &usuario;
        QSqlQuery &trava;
        ~Soltar()
        {
            trava.exec("ROLLBACK");
            trava = QSqlQuery();
            usuario.close();
            usuario = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("usuario_erp"));
        }
    } soltar{usuario, trava};

    ServidorModbus servidor(256);
    QVERIFY2(servidor.iniciar(), qPrintable(servidor.erro()));
    CLPSimulado clp(servidor);
    ImpressoraTcp impressora;
    QPointer<TF_ProducaoAutomatizada> form;
    rodarLinhaDemo(servidor, clp, impressora.endereco(), form);
    if (QTest::currentTestFailed())
        return;
    QPointer<TThreadLeitura> trabalhador = dynamic_cast<TThreadLeitura *>(form->AutomacaoAtual());
    QVERIFY(trabalhador);
    // A label printed and now waits on its layout's row (what it waits on shows to a superuser
    // only: asked on the ERP user's session, outside its transaction's snapshot of the view).
    const auto esperando = [] {
        QSqlDatabase admin = QSqlDatabase::cloneDatabase(QStringLiteral("usuario_erp"), QStringLiteral("admin_espera"));
        bool sim = false;
        if (admin.open()) {
            QSqlQuery q(admin);
            q.exec("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'");
            sim = q.next() && q.value(0).toInt() >= 1;
        }
        admin.close();
        return sim;
    };
    const bool esperou = QTest::qWaitFor(esperando, 30000);
    QSqlDatabase::removeDatabase(QStringLiteral("admin_espera"));
    QVERIFY(esperou);

    LibExit();

    // Nothing of the module runs any more: the worker is gone, and no session of the module is
    // left (the host's and the ERP user's only).
    QVERIFY(trabalhador.isNull());
    QCOMPARE(TGeraEtiquetaTesteira::TrabalhosAtivos(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_db->contar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                                          "current_database() AND pid <> %1")
                                               .arg(sessaoUsuario)),
                              1, 5000);
}

QTEST_MAIN(tst_EntryPoints)
#include "tst_EntryPoints.moc"
