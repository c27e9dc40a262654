/*
 * Shows a message in a modal, fixed-size dialog and plays an error sound, with the system beep as
 * the fallback. A call to MensagemPadrao registers the display function once and hands Dialogos()
 * a request; that function unpacks the request and runs the dialog through MostrarMensagemPadrao.
 * The wish for a sound travels as the request's icon and ends up in DisparaSomErro, which has to
 * be set before the dialog is shown because showEvent reads it. The sound player is one shared
 * object, created on first use and kept until liberar() or the application destroys it.
 */
#include "U_MensagemPadrao.h"

#include "Configuracao.h"

#include <QApplication>
#include <QAudioDevice>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMediaDevices>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QSoundEffect>
#include <QThread>
#include <QUrl>

TF_MensagemPadrao::TF_MensagemPadrao(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("F_MensagemPadrao"));
    setWindowTitle(QStringLiteral("Mensagem"));
    setFixedSize(710, 295);

    pnlMsg = new QFrame(this);
    pnlMsg->setObjectName(QStringLiteral("pnlMsg"));
    pnlMsg->setGeometry(0, 0, 710, 295);
    pnlMsg->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlMsg->setLineWidth(3);

    lblMsg = new QLabel(pnlMsg);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    lblMsg->setGeometry(12, 12, 682, 242);
    lblMsg->setAlignment(Qt::AlignCenter);
    lblMsg->setWordWrap(true);
    lblMsg->setTextFormat(Qt::PlainText);
    QFont fonte(QStringLiteral("Verdana"));
    fonte.setBold(true);
    fonte.setPixelSize(19);
    lblMsg->setFont(fonte);
    QPalette paleta = lblMsg->palette();
    paleta.setColor(QPalette::WindowText, Qt::red);
    lblMsg->setPalette(paleta);

    QFont fonteBotao(QStringLiteral("MS Sans Serif"));
    fonteBotao.setBold(true);
    fonteBotao.setPixelSize(16);
    auto botao = [&](const char *nome, const QString &texto, int x, int resultado) {
        auto *b = new QPushButton(texto, pnlMsg);
        b->setObjectName(QString::fromLatin1(nome));
        b->setGeometry(x, 256, 137, 28);
        b->setFont(fonteBotao);
        // done() is called directly with the button's result, because reject() is overridden to do
        // nothing and a button routed through it could not close the window.
        connect(b, &QPushButton::clicked, this, [this, resultado] { done(resultado); });
        return b;
    };
    btnOk = botao("btnOk", QStringLiteral("Ok"), 287, QDialog::Accepted);
    btnOk->setDefault(true);
    btnOk->setAutoDefault(true);
    btnSim = botao("btnSim", QStringLiteral("&Sim"), 144, QDialog::Accepted);
    btnNao = botao("btnNao", QStringLiteral("&Não"), 430, QDialog::Rejected);
}

// QDialog turns both Esc and a close request into reject(). With an empty body the dialog stays
// visible, and QDialog then ignores the close event.
void TF_MensagemPadrao::reject()
{
}

void TF_MensagemPadrao::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    btnOk->setFocus();
    if (DisparaSomErro)
        TocarSomErro();
    // Painted at once, before the sound or anything else keeps the interface thread busy.
    QCoreApplication::processEvents();
}

void TF_MensagemPadrao::TocarSomErro()
{
    TTocadorSomErro::instancia().tocar();
}

void MostrarMensagemPadrao(const QString &texto, int tamanhoFonte, bool som)
{
    TF_MensagemPadrao f;
    QFont fonte = f.lblMsg->font();
    // setPointSize replaces the pixel size of 19 set in the constructor; zero or a negative size
    // keeps that default.
    if (tamanhoFonte > 0)
        fonte.setPointSize(tamanhoFonte);
    f.lblMsg->setFont(fonte);
    QString t = texto.trimmed();
    // The CR LF pairs go first: if single CRs were replaced before them, "a\r\nb" would become
    // "a\n\nb" and show an empty line.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    f.lblMsg->setText(t);
    f.DisparaSomErro = som;
    f.btnSim->hide();
    f.btnNao->hide();
    f.btnOk->show();
    f.exec();
}

PedidoDialogo PedidoMensagemPadrao(const QString &texto, int tamanhoFonte, bool som)
{
    PedidoDialogo p;
    p.tipo = PedidoDialogo::JanelaMensagem;
    p.titulo = QStringLiteral("Mensagem");
    p.texto = texto;
    p.tamanhoFonte = tamanhoFonte;
    p.icone = som ? QMessageBox::Critical : QMessageBox::NoIcon;
    p.botoes = QMessageBox::Ok;
    p.padrao = QMessageBox::Ok;
    return p;
}

bool SomDoPedido(const PedidoDialogo &pedido)
{
    return pedido.icone == QMessageBox::Critical;
}

void MensagemPadrao(const QString &texto, int tamanhoFonte, bool som)
{
    RegistrarMensagemPadrao();
    Dialogos().exibir(PedidoMensagemPadrao(texto, tamanhoFonte, som));
}

void RegistrarMensagemPadrao()
{
    static QMutex mutex;
    static bool registrado = false;
    // The lock is held until the display function is registered, so a second thread that finds the
    // flag set can rely on the registration being complete.
    QMutexLocker l(&mutex);
    if (registrado)
        return;
    registrado = true;
    RegistrarExibidor(PedidoDialogo::JanelaMensagem, [](const PedidoDialogo &p) {
        MostrarMensagemPadrao(p.texto, p.tamanhoFonte, SomDoPedido(p));
        return int(QMessageBox::Ok);
    });
}

// ---------------------------------------------------------------------------------------------

TTocadorSomErro::TTocadorSomErro(QObject *parent) : QObject(parent) {}

namespace {
// QPointer turns null when the application destroys the player as its child, so instancia() then
// creates a new one and liberar() has nothing to delete.
QPointer<TTocadorSomErro> unico;
}

void TTocadorSomErro::liberar()
{
    delete unico.data();
    unico.clear();
}

bool TTocadorSomErro::existe()
{
    return !unico.isNull();
}

TTocadorSomErro &TTocadorSomErro::instancia()
{
    if (!unico) {
        unico = new TTocadorSomErro(QCoreApplication::instance());
        if (QCoreApplication::instance())
            unico->moveToThread(QCoreApplication::instance()->thread());
    }
    return *unico;
}

QString TTocadorSomErro::ArquivoSom()
{
    const QString padrao = QCoreApplication::instance()
                               ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Erro.wav"))
                               : QStringLiteral("Erro.wav");
    return Configuracao(QStringLiteral("MensagemPadrao/ArquivoSom"), padrao).toString().trimmed();
}

void TTocadorSomErro::emitirBip()
{
    QApplication::beep();
    emit bip();
}

void TTocadorSomErro::tocar()
{
    try {
        const QString arquivo = ArquivoSom();
        // A blank setting trims to an empty name and ends in the beep here, as does a path that is
        // a folder.
        if (arquivo.isEmpty() || !QFileInfo(arquivo).isFile() ||
            QMediaDevices::defaultAudioOutput().isNull()) {
            emitirBip();
            return;
        }
        if (!m_efeito) {
            m_efeito = new QSoundEffect(this);
            // An unreadable or broken file shows up only once loading ends.
            connect(m_efeito, &QSoundEffect::statusChanged, this, [this] {
                if (m_efeito->status() == QSoundEffect::Error)
                    emitirBip();
            });
        }
        const QUrl url = QUrl::fromLocalFile(arquivo);
        // The source is set only when the path changed, so the sample already loaded serves the
        // next message too.
        if (m_efeito->source() != url)
            m_efeito->setSource(url);
        // A file that failed in an earlier call keeps its source and its Error status, so
        // statusChanged does not fire again; the beep for this call has to come from here.
        if (m_efeito->status() == QSoundEffect::Error) {
            emitirBip();
            return;
        }
        m_efeito->play();
        emit arquivoTocado();
    } catch (...) {
        // a sound must never stand between the operator and the message
    }
}
