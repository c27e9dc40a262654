// The station form on the demo plant: line list, start rules, running and stopped states,
// the periodic restart, the end of a worker, closing, and the coloured log grid.

#include "Automacao.h"
#include "BancoDados.h"
#include "BancoTeste.h"
#include "ConjuntoDados.h"
#include "GradeProducao.h"
#include "U_ProducaoAutomatizada.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <memory>
#include <vector>

namespace {

// Expected backgrounds of pnInicio: green when a line is chosen and can be started, dark red while
// running, grey while no line is chosen.
const QColor VERDE(0, 128, 0);
const QColor VERMELHO_ESCURO(204, 0, 0);
const QColor CINZA(160, 160, 164);

// Records what the form asks of a worker; the real worker replaces it once it exists.
struct AutomacaoTeste : Automacao
{
    // Keeps its own copy of the context it was created with, so tests can check exactly which
    // line, station and parameters the form handed over.
    explicit AutomacaoTeste(const ContextoEstacao &i) : instantaneo(i) {}
    // Answers from the copied line record, as chosen at the start. A line with a null supplier
    // gives an empty string.
    QString vEsteira() const override { return instantaneo.linha.value(QStringLiteral("FORNECEDOR_ESTEIRA_AUTOMAT")).toString(); }
    void LimparVariaveisCaixa() override { ++limpezas; }
    void setUtilizaRendimento(const QVariant &v) override { rendimento = v; }
    void setIdioma(double i) override { idioma = i; }
    // Stays true once started, even after a disconnect or a request to end, because it only looks
    // at the counter.
    bool iniciada() const override { return inicios > 0; }
    void iniciar() override { ++inicios; }
    void DesconectarThread() override { ++desconexoes; }
    void EscreverTagPLC(const QString &v) override { tags << v; }
    // Becomes true when the form asks for the end or when a test calls solicitarTermino itself to
    // imitate a worker that stopped on its own.
    bool terminoSolicitado() const override { return termino > 0; }
    void solicitarTermino() override { ++termino; }

    ContextoEstacao instantaneo;
    int limpezas = 0, inicios = 0, desconexoes = 0, termino = 0;
    QVariant rendimento;
    // Starts at -1 so that the later check for 0 proves setIdioma was called and did not just find
    // a default.
    double idioma = -1;
    QStringList tags;
};

// Reads the palette, not the painted pixels, so it does not depend on the window having been
// redrawn.
QColor corPainel(const TF_ProducaoAutomatizada &f)
{
    return f.pnInicio->palette().color(QPalette::Window);
}

// Chooses a line as the operator would. Changing the index from code does not make Qt emit
// activated, which is reserved for user action, so the helper emits it afterwards, when the combo
// already shows the new line.
void escolherLinha(TF_ProducaoAutomatizada &f, const QString &descricao)
{
    const int i = f.DBLookupComboBox1->findText(descricao);
    // A failed check returns from this helper only; the test is marked as failed but its body goes
    // on with the line that was current before.
    QVERIFY2(i >= 0, qPrintable(descricao));
    f.DBLookupComboBox1->setCurrentIndex(i);
    emit f.DBLookupComboBox1->activated(i);
}

} // namespace

// Tests the form against the demo database with its workers replaced. The factory set in init
// creates an AutomacaoTeste for each run the form starts and appends it to automacoes, so the size
// of that vector counts the runs and its order is their order. Tests choose a line, press the
// button or F10, and compare the screen, the counters in the worker and the recorded dialogs. The
// end of a worker is not automatic here: a test has to call ExecutarDepoisThread itself.
class TesteEstacao : public QObject
{
    Q_OBJECT

    std::unique_ptr<BancoTeste> db;
    std::unique_ptr<DialogosGravados> dialogos;
    // Owns the workers, while the form only holds plain pointers to them. Each sits behind its own
    // unique_ptr, so a reference to the first stays valid when a restart makes the vector grow.
    // They live until the next init, longer than the form.
    std::vector<std::unique_ptr<AutomacaoTeste>> automacoes;

    // Opens the form and waits until it is on screen, since key and focus tests need an active
    // window. An interval of 0 keeps the form's own; a positive one is set before show, ahead of
    // any start.
    std::unique_ptr<TF_ProducaoAutomatizada> abrir(int intervaloTimer = 0)
    {
        auto f = std::make_unique<TF_ProducaoAutomatizada>();
        if (intervaloTimer > 0)
            f->setIntervaloTimerThread(intervaloTimer);
        f->show();
        // Only a warning, because QVERIFY contains a plain return and cannot be used in a function
        // that returns a value.
        if (!QTest::qWaitForWindowExposed(f.get()))
            qWarning("station window not exposed");
        f->activateWindow();
        QApplication::setActiveWindow(f.get());
        return f;
    }

private slots:
    void initTestCase()
    {
        // Set before any form exists: this name appears in edtestacao and matches the estacao
        // column of the scale parameters.
        qputenv("ClientName", "ESTACAO01");
        // The grid texts are compared in Brazilian format, such as 1.235,350, so the result must
        // not depend on the machine's locale.
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    }

    void init()
    {
        db = std::make_unique<BancoTeste>(QStringLiteral("erp_demo"));
        db->anexar();
        dialogos = std::make_unique<DialogosGravados>();
        automacoes.clear();
        // Hands the form a plain pointer and keeps ownership in automacoes. Deleting a worker
        // through that pointer would free it twice.
        setFabricaAutomacao([this](const ContextoEstacao &i, EstacaoAutomacao *) {
            automacoes.push_back(std::make_unique<AutomacaoTeste>(i));
            return automacoes.back().get();
        });
    }

    void cleanup()
    {
        // The factory captures this fixture, so it is taken out of its global place once the test
        // is over.
        setFabricaAutomacao({});
        dialogos.reset();
        db.reset();
    }

    void aoMostrar_semLinhaEscolhida_painelCinzaEF10Inerte()
    {
        auto f = abrir();
        // The first line by description is current: its conveyor decides the caption.
        QCOMPARE(f->windowTitle(), QStringLiteral("Produção Automática - Velor"));
        QCOMPARE(f->LinhaSelecionada().value(QStringLiteral("id_linha_producao")).toInt(), 10);
        QCOMPARE(f->DBLookupComboBox1->currentText(), QString());
        QCOMPARE(f->cxDateEdit1->date(), db->valor(QStringLiteral("SELECT CURRENT_DATE")).toDate());
        QCOMPARE(f->edtestacao->text(), QStringLiteral("ESTACAO01"));
        QCOMPARE(f->edtprogresso->text(), QStringLiteral("Aguardando iniciar o processo..."));
        QVERIFY(!f->pnInicio->isEnabled());
        QCOMPARE(corPainel(*f), CINZA);
        QVERIFY(!f->TimerThread->isActive());
        // The default interval between restarts, in milliseconds: 25 minutes.
        QCOMPARE(f->TimerThread->interval(), 1500000);
        QCOMPARE(f->ModeloMainTable->rowCount(), 0); // the grid waits for the first refresh

        QTest::keyClick(f.get(), Qt::Key_F10);
        // F10 goes to the form and then to the combo, because the key may arrive at either,
        // depending on the focus. Neither may start a run.
        QTest::keyClick(f->DBLookupComboBox1, Qt::Key_F10);
        QCOMPARE(f->btnInicio->text(), QStringLiteral("Iniciar"));
        QCOMPARE(f->edtprogresso->text(), QStringLiteral("Aguardando iniciar o processo..."));
        QVERIFY(automacoes.empty());

        QTest::keyClick(f.get(), Qt::Key_Escape); // Esc does not close the station
        QVERIFY(f->isVisible());
        QVERIFY(dialogos->pedidos().isEmpty());
    }

    void listaDeLinhas_ativasAutomatizadasPermitidasDoUsuario()
    {
        db->exec(QStringLiteral("INSERT INTO kalda.empresas_permitidas VALUES (3) ON CONFLICT DO NOTHING"));
        db->exec(QStringLiteral(
            "INSERT INTO kalda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa,"
            " utiliza_esteira_automatizada, fornecedor_esteira_automat, imprime_etiqueta_erro, timeout_pesagem) VALUES"
            " (40, 1, 'Linha Inativa', 0, 1, NULL, 1, 7000),"
            " (50, 2, 'Linha Empresa Sem Permissão', 1, 1, NULL, 1, 7000),"
            " (60, 1, 'Linha De Outro Usuário', 1, 1, NULL, 1, 7000),"
            " (70, 3, 'Linha Costelas', 1, 1, 'Velor', 0, 5000)"));
        db->exec(QStringLiteral("INSERT INTO kalda_pcp.usuario_linha_producao VALUES (40, session_user),"
                                " (50, session_user), (60, 'outro'), (70, session_user)"));
        auto f = abrir();
        QStringList textos;
        for (int i = 0; i < f->DBLookupComboBox1->count(); ++i)
            textos << f->DBLookupComboBox1->itemText(i);
        QCOMPARE(textos, (QStringList{QStringLiteral("Encaixotamento Cortes Nobres"),
                                      QStringLiteral("Encaixotamento Miúdos"), QStringLiteral("Linha Costelas"),
                                      QStringLiteral("TODAS")}));

        // TODAS is not a stored line but must still give a complete record: id 0, company 1 and
        // usable defaults, with null for the supplier, the warehouse and the error label layout.
        escolherLinha(*f, QStringLiteral("TODAS"));
        const QSqlRecord todas = f->LinhaSelecionada();
        QCOMPARE(todas.value(QStringLiteral("id_linha_producao")).toDouble(), 0.0);
        QCOMPARE(todas.value(QStringLiteral("codigo_empresa")).toDouble(), 1.0);
        QCOMPARE(todas.value(QStringLiteral("utiliza_esteira_automatizada")).toDouble(), 1.0);
        QCOMPARE(todas.value(QStringLiteral("imprime_etiqueta_erro")).toDouble(), 1.0);
        QCOMPARE(todas.value(QStringLiteral("timeout_pesagem")).toDouble(), 7000.0);
        QVERIFY(todas.value(QStringLiteral("fornecedor_esteira_automat")).isNull());
        QVERIFY(todas.value(QStringLiteral("codigo_almoxarifado_producao")).isNull());
        QVERIFY(todas.value(QStringLiteral("id_layout_pre_etq_erro")).isNull());
        // Pins the number of columns, so a field added to or lost from the line query is noticed
        // here.
        QCOMPARE(f->LinhaSelecionada().count(), 22);
    }

    void iniciarEParar_data()
    {
        QTest::addColumn<QString>("linha");
        QTest::addColumn<QStringList>("tagsAoParar");
        QTest::newRow("balança serial") << QStringLiteral("Encaixotamento Miúdos") << QStringList();
        // On the PLC line the stop also tells the PLC the station is busy.
        QTest::newRow("Velor") << QStringLiteral("Encaixotamento Cortes Nobres") << QStringList{QStringLiteral("0")};
    }

    // Walks one full run. The start locks the line and the date, starts the timer, takes the close
    // button off the frame and creates one worker; the stop undoes all of that and asks the worker
    // to end. The same path runs for a serial scale and for the PLC line, which differ only in the
    // tag written on stopping.
    void iniciarEParar()
    {
        QFETCH(QString, linha);
        QFETCH(QStringList, tagsAoParar);
        // This setting has to reach the worker through setUtilizaRendimento, which is why
        // rendimento is expected to be 1 further down.
        db->exec(QStringLiteral("UPDATE kalda.config_kalda SET utiliza_rendimento = 1"));
        auto f = abrir();
        QSignalSpy alternou(f.get(), &TF_ProducaoAutomatizada::AutomacaoAlternada);
        escolherLinha(*f, linha);
        QVERIFY(f->pnInicio->isEnabled());
        QCOMPARE(corPainel(*f), VERDE);

        // Sent to the combo because it is the widget the operator has just used; the shortcut must
        // work from there too.
        QTest::keyClick(f->DBLookupComboBox1, Qt::Key_F10);
        QCOMPARE(alternou.count(), 1);
        QCOMPARE(f->btnInicio->text(), QStringLiteral("Parar"));
        QCOMPARE(corPainel(*f), VERMELHO_ESCURO);
        QCOMPARE(f->edtprogresso->text(), QStringLiteral("Aguardando a pesagem..."));
        QCOMPARE(f->edtprogresso->palette().color(QPalette::Text), QColor(Qt::black));
        QVERIFY(!f->DBLookupComboBox1->isEnabled());
        QVERIFY(!f->cxDateEdit1->isEnabled());
        QVERIFY(f->TimerThread->isActive());
        QCOMPARE(f->TimerThread->interval(), 1500000);
        QVERIFY(!f->FechamentoPelaMoldura());
        // Checked on the native window as well as through the form's own flag, since the window
        // manager only sees the former.
        QVERIFY(!(f->windowHandle()->flags() & Qt::WindowCloseButtonHint));
        QCOMPARE(automacoes.size(), size_t(1));
        // This reference is used again after the stop to read the same worker's counters.
        AutomacaoTeste &a = *automacoes.front();
        QCOMPARE(a.instantaneo.linha.value(QStringLiteral("descricao")).toString(), linha);
        QCOMPARE(a.instantaneo.estacao, QStringLiteral("ESTACAO01"));
        QCOMPARE(a.instantaneo.parametros.value(QStringLiteral("codigo_empresa")).toDouble(), 1.0);
        QCOMPARE(a.inicios, 1);
        // The worker's box variables are cleared exactly once for the start.
        QCOMPARE(a.limpezas, 1);
        QCOMPARE(a.idioma, 0.0);
        QCOMPARE(a.rendimento.toDouble(), 1.0);

        // The window frame (or the window manager) cannot close a running station.
        QCloseEvent pedido;
        // An event built in code counts as coming from the program. Marking it spontaneous makes
        // it look like a click on the frame, the only kind of close refused during a run; a
        // close() call from the program is accepted.
        QSpontaneKeyEvent::setSpontaneous(&pedido);
        qApp->notify(f.get(), &pedido); // as the window system delivers it (sendEvent clears "spontaneous")
        QVERIFY(!pedido.isAccepted());
        QVERIFY(f->isVisible());

        f->btnInicio->click();
        QCOMPARE(alternou.count(), 2);
        // The argument of the signal carries the new state: false means stopped.
        QCOMPARE(alternou.at(1).at(0).toBool(), false);
        QCOMPARE(f->btnInicio->text(), QStringLiteral("Iniciar"));
        QCOMPARE(corPainel(*f), VERDE);
        QCOMPARE(f->edtprogresso->text(), QStringLiteral("Parado"));
        QCOMPARE(f->edtprogresso->palette().color(QPalette::Text), QColor(Qt::red));
        QVERIFY(f->DBLookupComboBox1->isEnabled());
        QVERIFY(f->cxDateEdit1->isEnabled());
        QVERIFY(!f->TimerThread->isActive());
        QVERIFY(f->FechamentoPelaMoldura());
        QVERIFY(f->windowHandle()->flags() & Qt::WindowCloseButtonHint);
        // A stop both disconnects the worker and asks it to end, each once. The worker object
        // still exists at this point, and its real end would be reported later.
        QCOMPARE(a.desconexoes, 1);
        QCOMPARE(a.termino, 1);
        QCOMPARE(a.tags, tagsAoParar);
        // Still one worker: stopping must not create another.
        QCOMPARE(automacoes.size(), size_t(1));
        QVERIFY(dialogos->pedidos().isEmpty());
    }

    // The second click is the delicate one: the stop has to work with no current worker, without
    // touching a null pointer or raising a dialog.
    void semTrabalhador_soAlternaATela()
    {
        // When no run can be created the screen still switches states.
        setFabricaAutomacao([](const ContextoEstacao &, EstacaoAutomacao *) -> Automacao * { return nullptr; });
        auto f = abrir();
        escolherLinha(*f, QStringLiteral("Encaixotamento Miúdos"));
        f->btnInicio->click();
        QCOMPARE(f->btnInicio->text(), QStringLiteral("Parar"));
        QVERIFY(!f->AutomacaoAtual());
        f->btnInicio->click();
        QCOMPARE(f->edtprogresso->text(), QStringLiteral("Parado"));
        QVERIFY(dialogos->pedidos().isEmpty());
    }

    void parametros_lidosUmaVezParaAEmpresaDaLinhaAoMostrar()
    {
        db->exec(QStringLiteral("INSERT INTO kalda.empresas_permitidas VALUES (2)"));
        db->exec(QStringLiteral("INSERT INTO kalda_pcp.parametros (codigo_empresa, producao, sif) VALUES (2, 7, '999')"));
        db->exec(QStringLiteral("UPDATE kalda_pcp.parametros SET sif = '1234', hora_inicio_dia = '2000-01-01 05:30' WHERE codigo_empresa = 1"));
        db->exec(QStringLiteral("INSERT INTO kalda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao,"
                                " ativa, utiliza_esteira_automatizada, imprime_etiqueta_erro) VALUES (80, 2, 'Linha Filial', 1, 1, 1)"));
        db->exec(QStringLiteral("INSERT INTO kalda_pcp.usuario_linha_producao VALUES (80, session_user)"));
        db->exec(QStringLiteral("UPDATE kalda_pcp.parametro_balanca SET porta_impressora_1 = '127.0.0.1:9100'"
                                " WHERE estacao = 'ESTACAO01' AND codigo_empresa = 1"));
        db->exec(QStringLiteral("INSERT INTO kalda_pcp.parametro_balanca (id_parametro_balanca, estacao, codigo_empresa,"
                                " porta_impressora_1) VALUES (902, 'ESTACAO01', 2, 'filial:9100'), (903, 'OUTRA', 1, 'outra:9100')"));
        auto f = abrir();
        QCOMPARE(f->RegistroParametros().value(QStringLiteral("codigo_empresa")).toDouble(), 1.0);
        QCOMPARE(f->RegistroParametros().value(QStringLiteral("sif")).toString(), QStringLiteral("1234"));
        // The stored value is a full timestamp; the query returns just the time, so 2000-01-01
        // 05:30 becomes 05:30.
        QCOMPARE(f->RegistroParametros().value(QStringLiteral("hora_inicio_dia")).toString(), QStringLiteral("05:30"));
        // Only the length is compared, five characters as in 05:30.
        QCOMPARE(f->RegistroParametros().value(QStringLiteral("hora_transacao")).toString().size(), 5);
        QCOMPARE(f->RegistroParametrosProducao().value(QStringLiteral("porta_impressora_1")).toString(),
                 QStringLiteral("127.0.0.1:9100"));

        escolherLinha(*f, QStringLiteral("Linha Filial"));
        QCOMPARE(f->LinhaSelecionada().value(QStringLiteral("codigo_empresa")).toDouble(), 2.0);
        // Abertura counts how often the query was opened, so 1 shows that changing the line did
        // not reopen it.
        QCOMPARE(f->Q_ParametrosEstacao->Abertura(), 1);
        QCOMPARE(f->Q_ParametrosProducao->Abertura(), 1);
        f->btnInicio->click();
        QCOMPARE(automacoes.size(), size_t(1));
        const ContextoEstacao &i = automacoes.front()->instantaneo;
        QCOMPARE(i.linha.value(QStringLiteral("id_linha_producao")).toDouble(), 80.0);
        QCOMPARE(i.parametros.value(QStringLiteral("codigo_empresa")).toDouble(), 1.0);
        QCOMPARE(i.parametrosProducao.value(QStringLiteral("porta_impressora_1")).toString(), QStringLiteral("127.0.0.1:9100"));
    }

    void processos_daLinhaEscolhidaComPesagemManual()
    {
        db->exec(QStringLiteral("INSERT INTO kalda_pcp.processo VALUES (1, 'Embalagem'), (2, 'Pesagem'), (3, 'Expedição')"));
        db->exec(QStringLiteral(
            "INSERT INTO kalda_pcp.linha_producao_processo (id_linha_producao_processo, id_linha_producao, id_processo,"
            " sequencia, pesagem_entrada, pesagem_saida, agrupar, imprimir_etiqueta, codigo_almoxarifado) VALUES"
            " (11, 20, 1, 2, 'A', 'M', 5, 1, 31), (12, 20, 2, 1, 'M', 'M', 5, 0, 32), (13, 20, 3, 3, 'A', 'A', 6, 0, 33),"
            " (14, 10, 1, 1, 'A', 'M', 1, 0, 41)"));
        auto f = abrir();
        escolherLinha(*f, QStringLiteral("Encaixotamento Miúdos"));
        QCOMPARE(f->Q_Processo->RecordCount(), 2);
        const QSqlRecord p = f->RegistroProcesso();
        // Row 12 has sequence 1 and row 11 has 2, so the later insert comes first: process 2,
        // warehouse 32.
        QCOMPARE(p.value(QStringLiteral("id_processo")).toDouble(), 2.0); // ordered by SEQUENCIA
        QCOMPARE(p.value(QStringLiteral("descricao_processo")).toString(), QStringLiteral("Pesagem"));
        QCOMPARE(p.value(QStringLiteral("desc_pesagem_entrada")).toString(), QStringLiteral("Manual"));
        QCOMPARE(p.value(QStringLiteral("desc_pesagem_saida")).toString(), QStringLiteral("Manual"));
        QCOMPARE(p.value(QStringLiteral("codigo_almoxarifado")).toDouble(), 32.0);
        // The value 2 matches the two rows with agrupar 5; row 13 has 6.
        QCOMPARE(p.value(QStringLiteral("possui_processo_irmao")).toDouble(), 2.0);
        QCOMPARE(f->Q_Processo->Registros().at(1).value(QStringLiteral("desc_pesagem_entrada")).toString(),
                 QStringLiteral("Automática"));
        escolherLinha(*f, QStringLiteral("Encaixotamento Cortes Nobres"));
        QCOMPARE(f->RegistroProcesso().value(QStringLiteral("codigo_almoxarifado")).toDouble(), 41.0);
    }

    // The rule these rows pin down: a message colours its row only if, leading spaces aside, it
    // starts with ERROR_ and a number other than zero. Code 5 has a colour of its own and the
    // other codes share the one of ERROR_9999.
    void corDaLinha_data()
    {
        QTest::addColumn<QVariant>("mensagem");
        QTest::addColumn<QColor>("cor");
        // A default QColor is invalid, which here stands for a row with no background of its own.
        const QColor normal;
        QTest::newRow("ERROR_9999") << QVariant(QStringLiteral("ERROR_9999: Erro geral")) << COR_ERROR_9999;
        QTest::newRow("ERROR_0005") << QVariant(QStringLiteral("ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)")) << COR_ERROR_0005;
        QTest::newRow("ERROR_0001") << QVariant(QStringLiteral("ERROR_0001: Não leitura de pré-etiqueta na balança")) << COR_ERROR_9999;
        QTest::newRow("sucesso") << QVariant(QStringLiteral("Gerado Lote Entrada")) << normal;
        QTest::newRow("código não numérico") << QVariant(QStringLiteral("ERROR_00X5: falha")) << normal;
        QTest::newRow("código zero") << QVariant(QStringLiteral("ERROR_0000: nada")) << normal;
        QTest::newRow("espaços antes do código") << QVariant(QStringLiteral("   ERROR_0012: Quantidade de peças acima do permitido")) << COR_ERROR_9999;
        QTest::newRow("código fora do início") << QVariant(QStringLiteral("Falha ERROR_0003")) << normal;
        // A null that still has the string type, so it is bound as a database NULL and not as an
        // empty text.
        QTest::newRow("sem mensagem") << QVariant(QMetaType(QMetaType::QString)) << normal;
    }

    void corDaLinha()
    {
        QFETCH(QVariant, mensagem);
        QFETCH(QColor, cor);
        db->exec(QStringLiteral("INSERT INTO kalda_pcp.producao_automatica (id_producao_automatica, id_linha_producao,"
                                " data_criacao, mensagem_erro) VALUES (99999999, 20, LOCALTIMESTAMP(0), :m)"),
                 {{QStringLiteral("m"), mensagem}});
        auto f = abrir();
        escolherLinha(*f, QStringLiteral("Encaixotamento Miúdos"));
        f->btnatualizar->click();
        QCOMPARE(f->ModeloMainTable->index(0, 0).data(Qt::DisplayRole).toString().isEmpty(), false);
        const int linha = 0; // newest first: ours
        // Makes sure that row 0 is the inserted one before its colours are judged; otherwise a
        // demo row could pass or fail in its place.
        QCOMPARE(f->ModeloMainTable->registros().at(linha).value(QStringLiteral("id_producao_automatica")).toInt(), 99999999);
        // Every cell of the row carries the colour, as the legend shows it.
        for (int c = 0; c < f->ModeloMainTable->columnCount(); ++c)
            QCOMPARE(f->ModeloMainTable->index(linha, c).data(Qt::BackgroundRole).value<QColor>(), cor);
        if (cor.isValid()) {
            // The legend panel has to show the same colour as the rows, so a change to one without
            // the other fails here.
            const QFrame *legenda = cor == COR_ERROR_0005 ? f->pnERROR_0005 : f->pnERROR_9999;
            QCOMPARE(legenda->palette().color(QPalette::Window), cor);
        }
        // And the grid paints it.
        QTableView *grade = f->cxGrid1DBTableView1;
        // Column 4, the gross weight, is blank because the inserted row has no lot, so text cannot
        // cover the background being sampled.
        const QRect celula = grade->visualRect(f->ModeloMainTable->index(linha, 4));
        QVERIFY(celula.isValid());
        const QImage pintura = grade->viewport()->grab().toImage();
        // Three pixels in from the corner keeps the sample clear of the cell border.
        const QColor pintada = pintura.pixelColor(celula.left() + 3, celula.top() + 3);
        QCOMPARE(pintada, cor.isValid() ? cor : QColor(Qt::white));
    }

    // A new line, 77, keeps demo rows out of the first part, so the list can be compared exactly.
    // The rows differ in which related records exist, which decides where each column takes its
    // value from.
    void grade_mostraODiaDaLinha()
    {
        db->exec(QStringLiteral("INSERT INTO kalda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa,"
                                " utiliza_esteira_automatizada, imprime_etiqueta_erro) VALUES (77, 1, 'Linha Grade', 1, 1, 1)"));
        db->exec(QStringLiteral("INSERT INTO kalda_pcp.usuario_linha_producao VALUES (77, session_user)"));
        db->exec(QStringLiteral("INSERT INTO kalda_ven.produto (sequencial_produto, codigo_produto, descricao, tara_producao)"
                                " VALUES (9001, '900100001', 'Costela Bovina', 0), (9002, '900100002', 'Cupim Bovino', 1.2)"));
        db->exec(QStringLiteral("INSERT INTO kalda_pcp.pre_etiqueta (id_pre_etiqueta, sequencial_produto, peso_liquido, pecas)"
                                " VALUES (7000000001, 9001, 1200, 9), (7000000002, 9002, 15.5, 4)"));
        // The lot's values differ from the pre-label's (weight 1234.5 against 1200, quantity 10
        // against 9) so the test can tell which of the two was shown.
        db->exec(QStringLiteral("INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, numero_caixa, peso, quantidade, tara_total,"
                                " data_etiqueta, id_tabela_pcp) VALUES (501, 123456, 1234.5, 10, 0.85, LOCALTIMESTAMP(0), 4455)"));
        // Midnight of the database's current day. The row times are offsets from it, so they fall
        // on today whenever the test runs, and minus one hour is 23:00 yesterday.
        const QString d = QStringLiteral("date_trunc('day', LOCALTIMESTAMP(0))");
        db->exec(QStringLiteral(
            "INSERT INTO kalda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,"
            " id_lote_entrada, id_tabela_pcp, data_criacao, mensagem_erro, origem_automatica) VALUES"
            " (101, 77, 7000000001, 501, 1, %1 + interval '08:00:05', 'Gerado Lote Entrada', 1),"
            " (102, 77, 7000000002, NULL, 3344, %1 + interval '08:10:00', 'ERROR_0008: Peso abaixo do permitido', 1),"
            " (103, 77, NULL, NULL, NULL, %1 + interval '08:20:00', 'ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)', 1),"
            " (104, 77, 7999999999, NULL, NULL, %1 + interval '08:30:00', 'ERROR_0014: Linha de produção não está ativa ou não pertence a linha automática', 1),"
            " (105, 77, 7000000002, NULL, NULL, %1 - interval '1 hour', 'ERROR_0009: ontem', 1),"
            " (106, 77, 7000000002, NULL, NULL, %1 + interval '09:00:00', 'registro do gerador', 0),"
            " (107, 20, 7000000002, NULL, NULL, %1 + interval '09:10:00', 'outra linha', 1)").arg(d));
        auto f = abrir();
        escolherLinha(*f, QStringLiteral("Linha Grade"));
        f->btnatualizar->click();
        ModeloProducaoAutomatica *m = f->ModeloMainTable;
        QList<int> ids;
        for (const QSqlRecord &r : m->registros())
            ids << r.value(QStringLiteral("id_producao_automatica")).toInt();
        // Newest first; yesterday, the label generator's rows and other lines stay out; a row
        // whose pre-label is unknown still shows.
        QCOMPARE(ids, (QList<int>{104, 103, 102, 101}));

        QStringList cabecalhos;
        for (int c = 0; c < m->columnCount(); ++c)
            cabecalhos << m->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(cabecalhos, (QStringList{"Registro", "Serial", "Produto", "Descrição", "Peso Bruto", "Tara",
                                          "Peso Liquido", "Qtd", "OP", "Número", "Mensagem"}));
        auto texto = [m](int linha, int coluna) { return m->index(linha, coluna).data().toString(); };
        const QString hoje = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
        // The good box: lot weight plus the lot's tare (the product has none).
        QCOMPARE(texto(3, 0), hoje + QStringLiteral(" 08:00:05"));
        QCOMPARE(texto(3, 1), QStringLiteral("7000000001"));
        QCOMPARE(texto(3, 2), QStringLiteral("900100001"));
        QCOMPARE(texto(3, 3), QStringLiteral("Costela Bovina"));
        // 1234.5 plus the lot's tare of 0.85 gives 1235.35, shown with three decimals.
        QCOMPARE(texto(3, 4), QStringLiteral("1.235,350"));
        QCOMPARE(texto(3, 5), QStringLiteral("0,850"));
        QCOMPARE(texto(3, 6), QStringLiteral("1.234,500"));
        // The lot's quantity wins over the 9 pieces of the pre-label.
        QCOMPARE(texto(3, 7), QStringLiteral("10"));
        // The OP comes from the lot too; the log row itself holds 1.
        QCOMPARE(texto(3, 8), QStringLiteral("4455"));
        QCOMPARE(texto(3, 9), QStringLiteral("123456"));
        QCOMPARE(texto(3, 10), QStringLiteral("Gerado Lote Entrada"));
        // A rejected box: no lot, the product's tare, the pre-label's weight, the row's OP.
        QCOMPARE(texto(2, 4), QString());
        // Without a lot the tare falls back to the product's 1.2. The gross weight stays blank and
        // is not worked out from the pre-label.
        QCOMPARE(texto(2, 5), QStringLiteral("1,200"));
        QCOMPARE(texto(2, 6), QStringLiteral("15,500"));
        QCOMPARE(texto(2, 7), QStringLiteral("4"));
        QCOMPARE(texto(2, 8), QStringLiteral("3344"));
        // No pre-label: only the log's own columns.
        for (int c : {1, 2, 3, 4, 5, 6, 7, 8, 9})
            QCOMPARE(texto(1, c), QString());
        // The serial comes from the log row, so it shows even though no pre-label with that number
        // exists.
        QCOMPARE(texto(0, 1), QStringLiteral("7999999999"));
        QCOMPARE(m->headerData(4, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignRight, int(Qt::AlignRight));
        QCOMPARE(m->headerData(7, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignRight, int(Qt::AlignRight));
        QCOMPARE(m->headerData(8, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignRight, int(Qt::AlignRight));
        QCOMPARE(f->cxGrid1DBTableView1->columnWidth(3), 203);
        // The grid is a log, so its cells must not be editable.
        QVERIFY(!(m->flags(m->index(0, 0)) & Qt::ItemIsEditable));

        // "TODAS" lists every line of the day.
        escolherLinha(*f, QStringLiteral("TODAS"));
        f->btnatualizar->click();
        // Repeats the grid's conditions without the line filter, so the expected total follows
        // whatever the demo data holds for today.
        const int todas = db->contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE origem_automatica = 1"
                                                    " AND date_trunc('day', data_criacao) = CURRENT_DATE"));
        QCOMPARE(m->rowCount(), todas);
        // Five of the rows added above qualify (101 to 104 and 107), so more than five means demo
        // rows are listed as well.
        QVERIFY(todas > 5);
    }

    // After each box the worker asks for a refresh: the grid takes the new rows and the
    // changes of the latest ones without reading the whole day again, and requests that come
    // together make one refresh.
    void atualizacaoDoTrabalhador_novasEAlteradasSemRelerODia()
    {
        const QString d = QStringLiteral("date_trunc('day', LOCALTIMESTAMP(0))");
        // The minute counts from midnight and rises with the id in these calls, so the newest row
        // also has the highest id.
        auto inserir = [&](int id, int minuto, const QString &mensagem) {
            db->exec(QStringLiteral("INSERT INTO kalda_pcp.producao_automatica "
                                    "(id_producao_automatica, id_linha_producao,"
                                    " data_criacao, mensagem_erro) VALUES (:id, 20, %1 + :m * "
                                    "interval '1 minute', :msg)")
                         .arg(d),
                     {{QStringLiteral("id"), id},
                      {QStringLiteral("m"), minuto},
                      {QStringLiteral("msg"), mensagem}});
        };
        // Removes the demo log so that the row counts below are exact.
        db->exec(QStringLiteral("DELETE FROM kalda_pcp.producao_automatica"));
        for (int i = 1; i <= 60; ++i)
            inserir(90000000 + i, i, QStringLiteral("Gerado Lote Entrada"));
        auto f = abrir();
        escolherLinha(*f, QStringLiteral("Encaixotamento Miúdos"));
        f->btnatualizar->click();
        ModeloProducaoAutomatica *m = f->ModeloMainTable;
        QCOMPARE(m->rowCount(), 60);
        // The baseline for telling the two kinds of refresh apart: a full read raises this
        // counter, an incremental one leaves it alone.
        const int aberturas = f->MainTable->Abertura();
        // A model reset would make an attached view lose its selection and position, so the
        // incremental path must insert, change and remove rows instead.
        QSignalSpy resets(m, &QAbstractItemModel::modelReset);

        // Two new boxes; a recent row changes (its label failed) and another one is removed.
        inserir(90000062, 62, QStringLiteral("Gerado Lote Entrada"));
        inserir(
            90000061, 61,
            QStringLiteral("ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)"));
        db->exec(QStringLiteral("UPDATE kalda_pcp.producao_automatica SET mensagem_erro = "
                                "'ERROR_9992: Erro na impressão da etiqueta testeira'"
                                " WHERE id_producao_automatica = 90000060"));
        db->exec(QStringLiteral(
            "DELETE FROM kalda_pcp.producao_automatica WHERE id_producao_automatica = 90000059"));
        for (int i = 0; i < 3; ++i)
            f->ExecutaBotaoAtualizar();
        // 60 rows plus two new ones less the removed one. The refresh is not immediate, so the
        // check keeps the event loop running until the count is right.
        QTRY_COMPARE(m->rowCount(), 61);

        QCOMPARE(f->MainTable->Abertura(), aberturas); // the day was not read again
        QCOMPARE(resets.count(), 0);
        auto id = [m](int linha) {
            return qint64(
                m->registro(linha).value(QStringLiteral("id_producao_automatica")).toDouble());
        };
        // Row 3 is 90000058 because 59 was deleted, and row 60, the last of 61, is still the
        // oldest, untouched by the refresh.
        QCOMPARE((QList<qint64>{id(0), id(1), id(2), id(3), id(60)}),
                 (QList<qint64>{90000062, 90000061, 90000060, 90000058, 90000001}));
        QCOMPARE(m->index(1, ModeloProducaoAutomatica::ColMensagem).data().toString().left(10),
                 QStringLiteral("ERROR_0005"));
        // The colour must follow the message for a new row here and for a changed one below, where
        // row 2 held a success message before.
        QCOMPARE(m->index(1, 0).data(Qt::BackgroundRole).value<QColor>(), COR_ERROR_0005);
        QCOMPARE(m->index(2, ModeloProducaoAutomatica::ColMensagem).data().toString().left(10),
                 QStringLiteral("ERROR_9992"));
        QCOMPARE(m->index(2, 4).data(Qt::BackgroundRole).value<QColor>(), COR_ERROR_9999);
        QVERIFY(!m->index(0, 0).data(Qt::BackgroundRole).isValid());

        // The refresh button still reads the whole day, and both agree.
        const QList<QSqlRecord> incremental = m->registros();
        f->btnatualizar->click();
        QCOMPARE(f->MainTable->Abertura(), aberturas + 1);
        const QList<QSqlRecord> inteira = m->registros();
        QCOMPARE(inteira.size(), incremental.size());
        for (int i = 0; i < inteira.size(); ++i)
            QCOMPARE(inteira.at(i), incremental.at(i));
    }

    // A refresh of the worker while the grid shows another day (or was never filled) reads
    // the day the form is set to.
    void atualizacaoDoTrabalhador_outroDia_releODia()
    {
        db->exec(QStringLiteral(
            "INSERT INTO kalda_pcp.producao_automatica (id_producao_automatica, id_linha_producao,"
            " data_criacao, mensagem_erro) VALUES (1, 20, CURRENT_DATE - 1 + interval '10:00', "
            "'ontem')"));
        auto f = abrir();
        escolherLinha(*f, QStringLiteral("Encaixotamento Miúdos"));
        // The grid has not been filled yet, so there is nothing to add to and the request must
        // read the day in full: the first opening.
        f->ExecutaBotaoAtualizar();
        QTRY_VERIFY(f->MainTable->Abertura() == 1);
        // Now the grid holds today while the form is set to yesterday. Adding new rows would mix
        // two days, so the next request has to be a second full read.
        f->cxDateEdit1->setDate(f->cxDateEdit1->date().addDays(-1));
        f->ExecutaBotaoAtualizar();
        QTRY_COMPARE(f->MainTable->Abertura(), 2);
        QCOMPARE(f->ModeloMainTable->rowCount(), 1);
        QCOMPARE(f->ModeloMainTable->index(0, 10).data().toString(), QStringLiteral("ontem"));
    }

    // Only a refresh reads the log. A new date alone leaves the old rows in the grid and the start
    // panel enabled, until the button brings in the chosen day.
    void mudarAData_naoRecarregaAGrade()
    {
        db->exec(QStringLiteral("INSERT INTO kalda_pcp.producao_automatica (id_producao_automatica, id_linha_producao,"
                                " data_criacao, mensagem_erro) VALUES (1, 20, CURRENT_DATE - 1 + interval '10:00', 'ontem')"));
        auto f = abrir();
        escolherLinha(*f, QStringLiteral("Encaixotamento Miúdos"));
        f->btnatualizar->click();
        const QList<QSqlRecord> antes = f->ModeloMainTable->registros();
        QVERIFY(!antes.isEmpty());
        const int aberturas = f->MainTable->Abertura();

        f->cxDateEdit1->setDate(f->cxDateEdit1->date().addDays(-1));
        QCOMPARE(f->MainTable->Abertura(), aberturas);
        QCOMPARE(f->ModeloMainTable->registros().size(), antes.size());
        QVERIFY(f->pnInicio->isEnabled());

        f->btnatualizar->click();
        QCOMPARE(f->ModeloMainTable->rowCount(), 1);
        QCOMPARE(f->ModeloMainTable->index(0, 10).data().toString(), QStringLiteral("ontem"));
    }

    // On each tick the form stops the current worker and starts a new one. The signal therefore
    // fires three times in all: the operator's start, then a stop and a start from the tick.
    void tickDoTimer_umaParadaEUmInicio()
    {
        auto f = abrir(40);
        QSignalSpy alternou(f.get(), &TF_ProducaoAutomatizada::AutomacaoAlternada);
        escolherLinha(*f, QStringLiteral("Encaixotamento Miúdos"));
        // One tick is enough: stopped right after the form's own handler restarted it, so a
        // loaded machine cannot fit a second tick in before the check below.
        QTimer *timer = f->TimerThread;
        // Qt calls slots in the order they were connected. This one comes after the form's own, so
        // it stops the timer that the restart has just started again.
        connect(timer, &QTimer::timeout, f.get(), [timer] { timer->stop(); });
        f->btnInicio->click();
        QCOMPARE(f->TimerThread->interval(), 40);
        QTRY_COMPARE(automacoes.size(), size_t(2));
        QCOMPARE(alternou.count(), 3);
        QCOMPARE(alternou.at(1).at(0).toBool(), false);
        QCOMPARE(alternou.at(2).at(0).toBool(), true);
        AutomacaoTeste &velha = *automacoes.at(0);
        AutomacaoTeste &nova = *automacoes.at(1);
        QCOMPARE(velha.desconexoes, 1);
        QCOMPARE(velha.termino, 1);
        QCOMPARE(velha.inicios, 1);
        QCOMPARE(nova.inicios, 1);
        QCOMPARE(nova.termino, 0);
        // The form has moved on to the new worker, so only that one may be asked to stop from here
        // on.
        QCOMPARE(f->AutomacaoAtual(), &nova);

        // The replaced worker ends later: the new run's screen stays as it is.
        f->ExecutarDepoisThread(&velha);
        QCOMPARE(f->btnInicio->text(), QStringLiteral("Parar"));
        QCOMPARE(f->edtprogresso->text(), QStringLiteral("Aguardando a pesagem..."));
        QCOMPARE(f->AutomacaoAtual(), &nova);
        QCOMPARE(alternou.count(), 3);
    }

    // The interval can be set through the environment. Zero and text that is not a number both
    // fall back to the default, as a zero interval would restart without pause.
    void intervaloReinicio_daConfiguracao_data()
    {
        QTest::addColumn<QByteArray>("valor");
        QTest::addColumn<int>("intervalo");
        QTest::newRow("encurtado") << QByteArray("40") << 40;
        QTest::newRow("zero") << QByteArray("0") << 1500000;
        QTest::newRow("inválido") << QByteArray("abc") << 1500000;
    }

    void intervaloReinicio_daConfiguracao()
    {
        QFETCH(QByteArray, valor);
        QFETCH(int, intervalo);
        qputenv("KALDA_ESTACAO_INTERVALOREINICIO", valor);
        // Removes the variable when the test returns, also after a failed check, so later tests do
        // not open their forms with its value.
        struct Limpar
        {
            ~Limpar() { qunsetenv("KALDA_ESTACAO_INTERVALOREINICIO"); }
        } limpar;
        // Opened without an interval, because one passed here would override the setting under
        // test.
        auto f = abrir();
        QCOMPARE(f->IntervaloTimerThread(), intervalo);
        escolherLinha(*f, QStringLiteral("Encaixotamento Miúdos"));
        QTimer *timer = f->TimerThread;
        connect(timer, &QTimer::timeout, f.get(), [timer] { timer->stop(); });
        f->btnInicio->click();
        QCOMPARE(f->TimerThread->interval(), intervalo);
        // Waited for only with 40 ms; the default interval would take 25 minutes to fire.
        if (intervalo == 40)
            QTRY_COMPARE(automacoes.size(), size_t(2)); // the restart came from the setting
        f->btnInicio->click();
    }

    // The rows are the three ways a run can end. Only an error with restart keeps the screen in
    // the running state, leaving it to the timer to start the next worker.
    void fimDoTrabalhador_data()
    {
        QTest::addColumn<bool>("erro");
        QTest::addColumn<bool>("reiniciar");
        QTest::addColumn<QString>("botao");
        QTest::addColumn<QString>("status");
        QTest::newRow("parado pelo operador") << false << false << QStringLiteral("Iniciar") << QStringLiteral("Parado");
        QTest::newRow("erro") << true << false << QStringLiteral("Iniciar") << QStringLiteral("Parado");
        QTest::newRow("erro com reinício") << true << true << QStringLiteral("Parar") << QStringLiteral("Aguardando a pesagem...");
    }

    // The order matters: first the stop or the error, then ExecutarDepoisThread, which reports
    // that the worker has ended. In each case the form must let go of the worker without starting
    // it again.
    void fimDoTrabalhador()
    {
        QFETCH(bool, erro);
        QFETCH(bool, reiniciar);
        QFETCH(QString, botao);
        QFETCH(QString, status);
        auto f = abrir();
        escolherLinha(*f, QStringLiteral("Encaixotamento Miúdos"));
        f->btnInicio->click();
        AutomacaoTeste &a = *automacoes.at(0);
        if (!erro)
            f->btnInicio->click();
        else {
            a.solicitarTermino(); // the worker ended its run by itself
            f->ErroAutomacao(reiniciar);
        }
        f->ExecutarDepoisThread(&a);
        QCOMPARE(f->btnInicio->text(), botao);
        QCOMPARE(f->edtprogresso->text(), status);
        QVERIFY(!f->AutomacaoAtual()); // released: later stops and ticks find no worker
        QCOMPARE(a.inicios, 1);
        // Only the operator's stop disconnects the worker; one that ended by itself is not
        // disconnected by the form.
        QCOMPARE(a.desconexoes, erro ? 0 : 1);
        if (reiniciar) {
            // The timer is what will bring the station back, so it must keep running even though
            // there is no worker now.
            QVERIFY(f->TimerThread->isActive());
            f->btnInicio->click(); // a stop that finds no worker only resets the screen
            QCOMPARE(f->edtprogresso->text(), QStringLiteral("Parado"));
        }
        QVERIFY(dialogos->pedidos().isEmpty());
    }

    // With WA_DeleteOnClose the form deletes itself, so it is released from its unique_ptr first
    // to avoid a second deletion. The QPointer turns null when that happens, and nothing may use f
    // afterwards.
    void fecharParado_liberaOForm()
    {
        auto *f = abrir().release();
        f->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<TF_ProducaoAutomatizada> vivo(f);
        escolherLinha(*f, QStringLiteral("Encaixotamento Miúdos"));
        f->btnInicio->click();
        f->btnInicio->click();
        AutomacaoTeste *a = automacoes.at(0).get();
        QVERIFY(f->close());
        // The stopped worker ends after the form is gone: its end, queued through the form,
        // is dropped with it.
        bool chamado = false;
        // The form is the context of the queued call, and Qt discards calls still waiting for an
        // object that is destroyed. Without that context the lambda would run with a dangling f.
        QMetaObject::invokeMethod(
            f, [&chamado, f, a] { chamado = true; f->ExecutarDepoisThread(a); }, Qt::QueuedConnection);
        QTRY_VERIFY(vivo.isNull());
        // Gives a call that was wrongly kept time to arrive before the flag is checked.
        QTest::qWait(20);
        QVERIFY(!chamado);
        // Still one request, from the stop: closing a station that is already stopped must not ask
        // again.
        QCOMPARE(a->termino, 1);
    }

    // Unlike a close from the frame, this one is accepted during a run, so it has to do the work
    // of a stop: ask the worker to end, stop the timer and forget the worker. The form is not
    // deleted on close here, so it can still be inspected.
    void fecharExecutando_pedeOTerminoDoTrabalhador()
    {
        auto f = abrir();
        escolherLinha(*f, QStringLiteral("Encaixotamento Miúdos"));
        f->btnInicio->click();
        QVERIFY(f->close()); // closed by the program (the host), not by the frame
        QCOMPARE(automacoes.at(0)->termino, 1);
        QVERIFY(!f->TimerThread->isActive());
        QVERIFY(!f->AutomacaoAtual());
    }

    void erroDeConsulta_chegaAoDialogoDeErro()
    {
        auto f = abrir();
        escolherLinha(*f, QStringLiteral("Encaixotamento Miúdos"));
        f->btnatualizar->click();
        // The grid has to hold rows first; otherwise finding it empty after the failure would
        // prove nothing.
        QVERIFY(f->ModeloMainTable->rowCount() > 0);
        // The grant is withdrawn under the login role, and the session then returns to kalda_user
        // so that the next refresh meets the missing permission.
        db->exec(QStringLiteral("RESET ROLE"));
        db->exec(QStringLiteral("REVOKE SELECT ON kalda_pcp.producao_automatica FROM kalda_user"));
        db->exec(QStringLiteral("SELECT set_config('role', 'kalda_user', false)"));
        f->btnatualizar->click();
        const QList<PedidoDialogo> p = dialogos->pedidos();
        QCOMPARE(p.size(), 1);
        QCOMPARE(p.at(0).tipo, PedidoDialogo::Erro);
        // The dialog has to name the query that failed along with the server's reason, so the
        // operator's report points to the right place.
        QVERIFY2(p.at(0).texto.contains(QLatin1String("MainTable")), qPrintable(p.at(0).texto));
        QVERIFY(p.at(0).texto.contains(QLatin1String("permission denied")));
        // After a failed read the old rows are gone too, so the grid does not pass off earlier
        // data as the result of this refresh.
        QCOMPARE(f->ModeloMainTable->rowCount(), 0);
    }
};

QTEST_MAIN(TesteEstacao)
#include "tst_estacao.moc"
