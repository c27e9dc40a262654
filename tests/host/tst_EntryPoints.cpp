// The module's entry points: attaching the host's session, opening the station, releasing.

#include "BancoDados.h"
#include "BancoTeste.h"
#include "EntryPoints.h"
#include "U_Datamodule_Library.h"
#include "U_Erro.h"
#include "U_KALDA.h"
#include "U_ProducaoAutomatizada.h"

#include <QApplication>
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

private:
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

QTEST_MAIN(tst_EntryPoints)
#include "tst_EntryPoints.moc"
