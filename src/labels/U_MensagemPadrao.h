#pragma once
// The operator message window of the label subsystem: large red text, always on top, modal,
// with the error sound, closed only with Ok (or Enter).

#include "Dialogos.h"

#include <QDialog>
#include <QObject>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QSoundEffect;

class TF_MensagemPadrao : public QDialog
{
    Q_OBJECT
public:
    explicit TF_MensagemPadrao(QWidget *parent = nullptr);

    QFrame *pnlMsg;
    QLabel *lblMsg;
    QPushButton *btnOk;
    QPushButton *btnSim;
    QPushButton *btnNao;
    bool DisparaSomErro = false;

    void TocarSomErro();

public slots:
    // Esc and the title bar must not dismiss a label problem: only the buttons close the window.
    void reject() override;

protected:
    void showEvent(QShowEvent *e) override;
};

// Shows `texto` (trimmed; CR starts a new line) with the font size in points, playing the error
// sound when `som`. Returns when the operator closed the window. Interface thread only.
void MostrarMensagemPadrao(const QString &texto, int tamanhoFonte, bool som);

// The request for the message window through Dialogos(), from any thread; blocks until closed.
PedidoDialogo PedidoMensagemPadrao(const QString &texto, int tamanhoFonte, bool som);
bool SomDoPedido(const PedidoDialogo &pedido); // the request carries the sound as its icon
void MensagemPadrao(const QString &texto, int tamanhoFonte, bool som = true);

// Makes the real dialogs show PedidoDialogo::JanelaMensagem in TF_MensagemPadrao. Idempotent.
void RegistrarMensagemPadrao();

// The error sound: the WAV file of the setting MensagemPadrao/ArquivoSom (default: Erro.wav in
// the host's folder) through QSoundEffect; the system beep when the file is missing, there is no
// audio output, or the file cannot be played. Lives in the interface thread.
class TTocadorSomErro : public QObject
{
    Q_OBJECT
public:
    static TTocadorSomErro &instancia();
    // Frees the player (interface thread). The application outlives the module, so the module
    // must not leave an object of its own among the application's children.
    static void liberar();
    static bool existe();
    static QString ArquivoSom();
    void tocar();

signals:
    void bip();             // the system beep replaced the file
    void arquivoTocado();   // playback of the file started

private:
    explicit TTocadorSomErro(QObject *parent);
    void emitirBip();
    QSoundEffect *m_efeito = nullptr;
};
