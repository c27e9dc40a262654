// The operator message window: how it shows a text, that only Ok/Enter close it, the error
// sound's fallback, and the hand-over from a worker thread through Dialogos().

#include "U_MensagemPadrao.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <functional>

namespace {

// The message window once its modal loop runs (while it paints itself from its show event it
// is visible but not yet modal, and a click then would be lost).
TF_MensagemPadrao *janelaAberta()
{
    return qobject_cast<TF_MensagemPadrao *>(QApplication::activeModalWidget());
}

// Tries every 10 ms until the window is modal, then runs `acao` once. It returns at once and must
// be called before the blocking MostrarMensagemPadrao, whose modal loop is what lets the timer
// fire.
void quandoAberta(std::function<void(TF_MensagemPadrao *)> acao)
{
    QTimer::singleShot(10, [acao] {
        if (TF_MensagemPadrao *f = janelaAberta())
            acao(f);
        else
            quandoAberta(acao);
    });
}

// Runs `verificar` on the message window, then presses Enter.
void aoAbrir(std::function<void(TF_MensagemPadrao *)> verificar)
{
    quandoAberta([verificar](TF_MensagemPadrao *f) {
        // A failed check inside `verificar` returns from that lambda alone, so Enter is still
        // pressed and the test waiting in MostrarMensagemPadrao goes on.
        verificar(f);
        QTest::keyClick(f, Qt::Key_Return);
    });
}

// Sets an environment variable for one scope. The destructor removes it rather than restoring an
// earlier value, and just the pointer to the name is kept, so pass a string literal.
class Ajuste
{
public:
    Ajuste(const char *nome, const QString &valor) : m_nome(nome) { qputenv(nome, valor.toUtf8()); }
    ~Ajuste() { qunsetenv(m_nome); }

private:
    const char *m_nome;
};

} // namespace

class tst_MensagemPadrao : public QObject
{
    Q_OBJECT

private slots:
    void mostrar_textoAparadoEmLinhasVermelhoNegrito();
    void mostrar_soOkOuEnterFecham();
    void mostrar_tamanhoDaFonte_data();
    void mostrar_tamanhoDaFonte();
    void som_semArquivoOuArquivoInvalido_bipDoSistema_data();
    void som_semArquivoOuArquivoInvalido_bipDoSistema();
    void som_desligado_semBip();
    void dialogosReais_deOutraThread_esperaOOperador();

private:
    QTemporaryDir m_dir;
};

void tst_MensagemPadrao::mostrar_textoAparadoEmLinhasVermelhoNegrito()
{
    // Turns true at the end of the lambda; a check failing there returns early and leaves it
    // false, which stops the test at its last line.
    bool verificado = false;
    aoAbrir([&](TF_MensagemPadrao *f) {
        QCOMPARE(f->windowTitle(), QStringLiteral("Mensagem"));
        QCOMPARE(f->size(), QSize(710, 295));
        QVERIFY(f->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!(f->windowFlags() & Qt::WindowCloseButtonHint));
        QCOMPARE(f->lblMsg->text(), QStringLiteral("Problemas ao gerar Etiqueta Testeira!\nSequence X não existe!"));
        QVERIFY(f->lblMsg->font().bold());
        QCOMPARE(f->lblMsg->palette().color(QPalette::WindowText), QColor(Qt::red));
        QCOMPARE(f->lblMsg->alignment(), Qt::AlignCenter);
        QVERIFY(f->lblMsg->wordWrap());
        QVERIFY(f->btnOk->isVisible());
        QVERIFY(f->btnOk->isDefault());
        QVERIFY(!f->btnSim->isVisible());
        QVERIFY(!f->btnNao->isVisible());
        verificado = true;
    });
    // The two spaces at each end must be gone on the label, and the lone \r must have become \n.
    MostrarMensagemPadrao(QStringLiteral("  Problemas ao gerar Etiqueta Testeira!\rSequence X não existe!  "), 12, false);
    QVERIFY(verificado);
}

void tst_MensagemPadrao::mostrar_soOkOuEnterFecham()
{
    int rodadas = 0;
    quandoAberta([&](TF_MensagemPadrao *f) {
        QTest::keyClick(f, Qt::Key_Escape);
        // The states are stored here and checked after the click: a QVERIFY failing at this point
        // would return with the window still open and its modal loop still running.
        const bool ficouComEsc = f->isVisible();
        f->close();
        const bool ficouComFechar = f->isVisible();
        ++rodadas;
        QTest::mouseClick(f->btnOk, Qt::LeftButton);
        QVERIFY(ficouComEsc);
        QVERIFY(ficouComFechar);
    });
    MostrarMensagemPadrao(QStringLiteral("Informe o Lote!"), 35, false);
    QCOMPARE(rodadas, 1);
}

void tst_MensagemPadrao::mostrar_tamanhoDaFonte_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<int>("tamanho");
    QTest::addColumn<bool>("umaLinha");
    QTest::newRow("Informe o Lote! em 35") << "Informe o Lote!" << 35 << true;
    QTest::newRow("longo em 9") << QString("Erro ao Imprimir Etiqueta. Verifique Lay-Out de Impressão !") << 9 << true;
    QTest::newRow("longo em 35") << QString("Erro ao Imprimir Etiqueta. Verifique Lay-Out de Impressão !") << 35 << false;
}

void tst_MensagemPadrao::mostrar_tamanhoDaFonte()
{
    QFETCH(QString, texto);
    QFETCH(int, tamanho);
    QFETCH(bool, umaLinha);
    aoAbrir([&](TF_MensagemPadrao *f) {
        QCOMPARE(f->lblMsg->font().pointSize(), tamanho);
        const QFontMetrics fm(f->lblMsg->font());
        // Measures the text as one unbroken line. Where `umaLinha` is false the text must really
        // be wider than the label, so that row covers the case that needs wrapping.
        QCOMPARE(fm.horizontalAdvance(texto) <= f->lblMsg->width(), umaLinha);
    });
    MostrarMensagemPadrao(texto, tamanho, false);
}

void tst_MensagemPadrao::som_semArquivoOuArquivoInvalido_bipDoSistema_data()
{
    QTest::addColumn<QString>("arquivo");
    QTest::newRow("arquivo inexistente") << m_dir.filePath(QStringLiteral("Erro.wav"));
    const QString invalido = m_dir.filePath(QStringLiteral("invalido.wav"));
    // `f` closes when this function returns, so the text is on disk before a row runs.
    QFile f(invalido);
    f.open(QIODevice::WriteOnly);
    f.write("isto não é um arquivo de som");
    QTest::newRow("arquivo inválido") << invalido;
}

void tst_MensagemPadrao::som_semArquivoOuArquivoInvalido_bipDoSistema()
{
    QFETCH(QString, arquivo);
    Ajuste som("KALDA_MENSAGEMPADRAO_ARQUIVOSOM", arquivo);
    // Must exist before the message is shown, or a beep sent during the call would go uncounted.
    QSignalSpy bip(&TTocadorSomErro::instancia(), &TTocadorSomErro::bip);
    aoAbrir([](TF_MensagemPadrao *) {});
    MostrarMensagemPadrao(QStringLiteral("Verifique a existência do Layout Informado(7)!"), 20, true);
    QTRY_COMPARE(bip.count(), 1);
}

void tst_MensagemPadrao::som_desligado_semBip()
{
    // The same missing file that beeps when sound is on, so the silence comes from the `false`
    // argument.
    Ajuste som("KALDA_MENSAGEMPADRAO_ARQUIVOSOM", m_dir.filePath(QStringLiteral("Erro.wav")));
    QSignalSpy bip(&TTocadorSomErro::instancia(), &TTocadorSomErro::bip);
    aoAbrir([](TF_MensagemPadrao *) {});
    MostrarMensagemPadrao(QStringLiteral("Sem som"), 20, false);
    // Gives a late beep time to arrive; a count of 0 taken at once would prove little.
    QTest::qWait(50);
    QCOMPARE(bip.count(), 0);
}

void tst_MensagemPadrao::dialogosReais_deOutraThread_esperaOOperador()
{
    RegistrarMensagemPadrao();
    QString mostrado;
    QAtomicInt respondido = 0;
    QThread *trabalhador = QThread::create([&] {
        MensagemPadrao(QStringLiteral("Problemas com a impressão da Etiqueta Pallet!"), 20);
        respondido = 1;
    });
    // the window's modal loop runs inside this thread's event processing: answer from a timer
    quandoAberta([&](TF_MensagemPadrao *f) {
        mostrado = f->lblMsg->text();
        // Long enough for a worker that did not wait to set `respondido`.
        QTest::qWait(50);
        QCOMPARE(int(respondido), 0); // the worker waits for the operator
        QTest::keyClick(f, Qt::Key_Enter);
    });
    trabalhador->start();
    // QTRY_COMPARE keeps this thread's events running, which the window needs; calling wait()
    // first would block the thread that has to show it.
    QTRY_COMPARE(int(respondido), 1);
    QVERIFY(trabalhador->wait(5000));
    QCOMPARE(mostrado, QStringLiteral("Problemas com a impressão da Etiqueta Pallet!"));
    // create() hands the thread to the caller, and it may be deleted here because wait() has seen
    // it finish.
    delete trabalhador;
}

QTEST_MAIN(tst_MensagemPadrao)
#include "tst_MensagemPadrao.moc"
