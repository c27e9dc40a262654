// The error dialog: the ERP's translation, the raw text when it fails, the online-accounting
// branch with its list and clearing, copying the technical information, Enter.

#include "BancoDados.h"
#include "BancoTeste.h"
#include "Modal.h"
#include "U_Erro.h"

#include <QClipboard>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <memory>

// Runs TF_Erro in both its branches: an ordinary message goes to the recorded error dialog, and
// one carrying CTB_ONLINE goes to the accounting list. The init slot gives each test its own
// BancoTeste and DialogosGravados, and cleanup drops them. A test feeds a message to Translate, or
// fills the form's fields itself, and then compares the recorded requests, the form's contents,
// the clipboard or the database tables. Modal windows are watched through VigiaModal, whose
// callback reads the list while it is open.
class TesteErro : public QObject
{
    Q_OBJECT

    std::unique_ptr<BancoTeste> db;
    std::unique_ptr<DialogosGravados> dialogos;

    // The tests normally run as kalda_user, so the form meets that role's permissions. This helper
    // leaves the role only for one piece of setup, such as a DROP or REVOKE, and takes it back
    // afterwards.
    void comoSuperusuario(const QString &sql)
    {
        db->exec(QStringLiteral("RESET ROLE"));
        db->exec(sql);
        // The last argument, false, makes the role last for the session; with true it would end
        // with the current transaction and the test would go on under the login role.
        db->exec(QStringLiteral("SELECT set_config('role', 'kalda_user', false)"));
    }

    // The rows go in out of order on purpose. Two share the timestamp of 1 March, so only the kind
    // separates them: CTE (NF 11) comes before NFS (NF 12), and NF 77 of 2 March ends last. The
    // 300-character description is longer than the list shows.
    void inconsistenciasPendentes()
    {
        db->exec(QStringLiteral(
            "INSERT INTO kalda_fis.inconsistencia_pendente (codigo_empresa, data, chave, especie, documento, descricao_erro)"
            " VALUES (1, '2024-03-02 10:00', 'NF 77', 'NFE', '000077', 'Conta contábil não parametrizada'),"
            "        (1, '2024-03-01 09:00', 'NF 12', 'NFS', '000012', repeat('x', 300)),"
            "        (1, '2024-03-01 09:00', 'NF 11', 'CTE', '000011', 'Centro de custo inativo')"));
    }

private slots:
    void init()
    {
        // Tests leave their dropped functions, revoked grants and added rows behind, so each one
        // counts on starting from the demo data as the BancoTeste made here provides it.
        db = std::make_unique<BancoTeste>(QStringLiteral("erp_demo"));
        db->anexar();
        dialogos = std::make_unique<DialogosGravados>();
    }

    void cleanup()
    {
        // Teardown reverses init: the recorder goes first, the database it was created after goes
        // last.
        dialogos.reset();
        db.reset();
    }

    // The user sees the translation in both the dialog and Memo1, while the raw message, query
    // name included, must survive unchanged as the technical text.
    void translate_mostraAMensagemDoErp()
    {
        TF_Erro erro;
        const QString bruto = QStringLiteral("Q_InsereLoteEntrada: ERROR:  duplicate key value violates unique constraint");
        erro.Translate(bruto);
        const QList<PedidoDialogo> p = dialogos->pedidos();
        QCOMPARE(p.size(), 1);
        QCOMPARE(p.at(0).tipo, PedidoDialogo::Erro);
        QCOMPARE(p.at(0).texto, QStringLiteral("Registro já cadastrado."));
        QCOMPARE(p.at(0).textoTecnico, bruto);
        QCOMPARE(erro.Memo1->toPlainText(), QStringLiteral("Registro já cadastrado."));
        QCOMPARE(erro.sMensagemTecnica, bruto);
    }

    // Translation can fail in two ways: there is no main connection to ask, or the connection
    // works but the function it needs is gone. Both must end in the same fallback.
    void translate_traducaoFalha_mostraOTextoBruto_data()
    {
        QTest::addColumn<bool>("semConexao");
        QTest::newRow("sem conexão") << true;
        QTest::newRow("rotina de tradução ausente") << false;
    }

    void translate_traducaoFalha_mostraOTextoBruto()
    {
        QFETCH(bool, semConexao);
        if (semConexao)
            DesanexarConexaoPrincipal();
        else
            comoSuperusuario(QStringLiteral("DROP FUNCTION kalda.pkg_erro_mensagem_erro(text)"));
        TF_Erro erro;
        // The wording has no bearing on which failure is set up; it only has to come back
        // unaltered in the dialog and in Memo1.
        const QString bruto = QStringLiteral("could not connect to server: Connection refused");
        erro.Translate(bruto);
        const QList<PedidoDialogo> p = dialogos->pedidos();
        QCOMPARE(p.size(), 1);
        QCOMPARE(p.at(0).texto, bruto);
        QCOMPARE(erro.Memo1->toPlainText(), bruto);
    }

    // The marker is placed at the start, in the middle and at the end, so a check that looked only
    // at the beginning of the message would fail two of the rows.
    void contabilidadeOnline_emQualquerPosicao_listaELimpa_data()
    {
        QTest::addColumn<QString>("mensagem");
        QTest::newRow("no início") << QStringLiteral("CTB_ONLINE: lançamento sem conta");
        QTest::newRow("no meio") << QStringLiteral("ORA-20001: erro CTB_ONLINE ao contabilizar a nota");
        QTest::newRow("no fim") << QStringLiteral("Falha na contabilização CTB_ONLINE");
    }

    void contabilidadeOnline_emQualquerPosicao_listaELimpa()
    {
        QFETCH(QString, mensagem);
        inconsistenciasPendentes();
        TF_Erro erro;
        QString titulo;
        QStringList chaves;
        QString descricaoLonga;
        QStringList cabecalhos;
        {
            // The grid is read while the window is open and copied into locals. The comparisons
            // wait for the test body because a failing check inside the lambda would return from
            // the lambda alone.
            VigiaModal vigia([&](QWidget *w) {
                auto *lista = qobject_cast<TF_InconsistenciaContabil *>(w);
                QVERIFY(lista);
                titulo = lista->windowTitle();
                for (int c = 0; c < lista->Grade->columnCount(); ++c)
                    cabecalhos << lista->Grade->horizontalHeaderItem(c)->text();
                for (int l = 0; l < lista->Grade->rowCount(); ++l)
                    chaves << lista->Grade->item(l, 2)->text();
                // Row 1 is NF 12 after sorting, the row with 300 characters; the list must cut it
                // to 250.
                descricaoLonga = lista->Grade->item(1, 5)->text();
            });
            erro.Translate(mensagem);
            QCOMPARE(vigia.abertas(), 1);
        }
        QCOMPARE(titulo, QStringLiteral("Inconsistências Contábeis"));
        QCOMPARE(cabecalhos, (QStringList{"Empresa", "Data", "Chave", "Espécie", "Documento", "Descrição"}));
        QCOMPARE(chaves, (QStringList{"NF 11", "NF 12", "NF 77"})); // by date, then kind
        QCOMPARE(descricaoLonga, QString(250, QLatin1Char('x')));
        QVERIFY(dialogos->pedidos().isEmpty()); // no error dialog in this branch
        // Both tables are counted, since the clearing has to remove the pending rows as well as
        // the listed ones.
        QCOMPARE(db->contar(QStringLiteral("SELECT count(*) FROM kalda_fis.inconsistencia_contabilizacao")), 0);
        QCOMPARE(db->contar(QStringLiteral("SELECT count(*) FROM kalda_fis.inconsistencia_pendente")), 0);
    }

    // With nothing pending, empty tables would look the same whether or not the clearing ran,
    // hence the replaced function. It runs with the caller's rights, so kalda_user needs INSERT on
    // the trace table, and SELECT for the count at the end.
    void contabilidadeOnline_semInconsistencias_naoMostraListaMasLimpa()
    {
        // The clearing routine leaves a trace, so the test sees it ran.
        comoSuperusuario(QStringLiteral(
            "CREATE TABLE kalda_fis.chamadas (rotina text);"
            "GRANT INSERT, SELECT ON kalda_fis.chamadas TO kalda_user;"
            "CREATE OR REPLACE FUNCTION kalda_fis.pkg_inconsistencia_contabil_zera_inconsistencia() RETURNS void"
            " LANGUAGE sql AS $$ INSERT INTO kalda_fis.chamadas VALUES ('zera') $$"));
        TF_Erro erro;
        {
            VigiaModal vigia({});
            erro.Translate(QStringLiteral("CTB_ONLINE"));
            QCOMPARE(vigia.abertas(), 0);
        }
        QVERIFY(dialogos->pedidos().isEmpty());
        QCOMPARE(db->contar(QStringLiteral("SELECT count(*) FROM kalda_fis.chamadas")), 1);
    }

    // Without SELECT on the table the listing query fails. No list may open, the failure itself
    // becomes the one recorded dialog, naming Q_Inconsistencias, and the clearing must still
    // happen.
    void contabilidadeOnline_falhaAoListar_limpaEMostraAFalha()
    {
        inconsistenciasPendentes();
        comoSuperusuario(QStringLiteral("REVOKE SELECT ON kalda_fis.inconsistencia_contabilizacao FROM kalda_user"));
        TF_Erro erro;
        {
            VigiaModal vigia({});
            erro.Translate(QStringLiteral("CTB_ONLINE: erro"));
            QCOMPARE(vigia.abertas(), 0);
        }
        const QList<PedidoDialogo> p = dialogos->pedidos();
        QCOMPARE(p.size(), 1);
        QVERIFY2(p.at(0).textoTecnico.contains(QLatin1String("Q_Inconsistencias")), qPrintable(p.at(0).textoTecnico));
        // The role kalda_user can no longer read this table, so the count has to run under the
        // login role.
        db->exec(QStringLiteral("RESET ROLE"));
        QCOMPARE(db->contar(QStringLiteral("SELECT count(*) FROM kalda_fis.inconsistencia_contabilizacao")), 0);
    }

    void copiar_data()
    {
        QTest::addColumn<QString>("exibida");
        QTest::addColumn<QString>("tecnica");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("com mensagem técnica")
            << QStringLiteral("Registro já cadastrado.") << QStringLiteral("ERROR: duplicate key")
            << QStringLiteral("****** Mensagem Exibida ******\nRegistro já cadastrado.\n\n"
                              "****** Mensagem Técnica ******\nERROR: duplicate key\n");
        // An empty technical message keeps its heading, followed by an empty line, so the copied
        // text has the same layout in both cases.
        QTest::newRow("mensagem técnica vazia")
            << QStringLiteral("Erro") << QString()
            << QStringLiteral("****** Mensagem Exibida ******\nErro\n\n****** Mensagem Técnica ******\n\n");
    }

    void copiar()
    {
        QFETCH(QString, exibida);
        QFETCH(QString, tecnica);
        QFETCH(QString, esperado);
        TF_Erro erro;
        erro.Memo1->setPlainText(exibida);
        // The fields are filled directly, without Translate, so the copied text depends on nothing
        // but these two values.
        erro.sMensagemTecnica = tecnica;
        erro.Copiarinformaestcnicas1->trigger();
        QCOMPARE(QApplication::clipboard()->text(), esperado);
    }

    // Qt reports the main Enter as Key_Return and the keypad one as Key_Enter, so both are tried.
    // Focus matters too, because a text editor can take the key for itself before the dialog sees
    // it.
    void enter_fechaODialogo_data()
    {
        QTest::addColumn<int>("tecla");
        QTest::addColumn<bool>("focoNoTexto");
        QTest::newRow("Enter no texto") << int(Qt::Key_Return) << true;
        QTest::newRow("Enter no botão") << int(Qt::Key_Return) << false;
        QTest::newRow("Enter do teclado numérico") << int(Qt::Key_Enter) << true;
    }

    void enter_fechaODialogo()
    {
        QFETCH(int, tecla);
        QFETCH(bool, focoNoTexto);
        TF_Erro erro;
        erro.Memo1->setPlainText(QStringLiteral("Mensagem"));
        erro.show();
        // Focus and key events need a window that is really on screen, so the test waits for it
        // before activating.
        QVERIFY(QTest::qWaitForWindowExposed(&erro));
        erro.activateWindow();
        QApplication::setActiveWindow(&erro);
        QWidget *alvo = focoNoTexto ? static_cast<QWidget *>(erro.Memo1) : erro.SpeedButton1;
        alvo->setFocus();
        QTest::keyClick(alvo, Qt::Key(tecla));
        QTRY_VERIFY(!erro.isVisible());
        QCOMPARE(erro.result(), int(QDialog::Accepted));
    }

    // Follows an exception from a guarded handler to the dialog: Protegido catches the ErroBanco,
    // the installed handler passes it to F_Erro, and the technical text joins query name and
    // message as "MainTable: violates...".
    void excecaoEmManipulador_chegaAoDialogoTraduzida()
    {
        TF_Erro erro;
        F_Erro = &erro;
        InstalarDialogoErro();
        Protegido([] { throw ErroBanco(QStringLiteral("MainTable"), QStringLiteral("violates foreign key constraint")); });
        // The global hooks are undone before the comparisons. A failing QCOMPARE returns at once,
        // and F_Erro would then go on pointing at a local that no longer exists.
        setTratadorExcecao(nullptr);
        RegistrarExibidor(PedidoDialogo::Erro, nullptr);
        F_Erro = nullptr;
        const QList<PedidoDialogo> p = dialogos->pedidos();
        QCOMPARE(p.size(), 1);
        QCOMPARE(p.at(0).texto, QStringLiteral("Registro referenciado por outro cadastro."));
        QCOMPARE(p.at(0).textoTecnico, QStringLiteral("MainTable: violates foreign key constraint"));
    }
};

QTEST_MAIN(TesteErro)
#include "tst_erro.moc"
