#pragma once
// Every dialog the module shows an operator goes through here, from any thread: the real
// implementation shows it on the interface thread and waits for the answer; tests install
// one that answers and records.

#include <QMessageBox>
#include <QString>
#include <exception>
#include <functional>

struct PedidoDialogo
{
    enum Tipo {
        Caixa,          // message box (device warnings, clock check, ...)
        JanelaMensagem, // the label subsystem's message window
        Erro            // the error dialog
    };
    Tipo tipo = Caixa;
    QString titulo;
    QString texto;
    QMessageBox::Icon icone = QMessageBox::Warning;
    QMessageBox::StandardButtons botoes = QMessageBox::Ok;
    QMessageBox::StandardButton padrao = QMessageBox::NoButton;
    int tamanhoFonte = 0;  // message window
    QString textoTecnico;  // error dialog
};

class DialogosOperador
{
public:
    virtual ~DialogosOperador();
    // Returns the button pressed (QMessageBox::StandardButton).
    virtual int exibir(const PedidoDialogo &pedido) = 0;
};

DialogosOperador &Dialogos();

// The module is going away (LibExit): waits on the interface thread give up, and work queued
// to it is dropped instead of run.
void setEncerrandoModulo(bool encerrando);
bool EncerrandoModulo();

// Runs `passo` on the interface thread and waits for it (at once when already there). The wait
// ends early when `parar` returns true or the module is going away: a step not yet started is
// then dropped; one already running is waited for only when `esperarEmCurso` (a modal dialog
// the operator still has open is not). True when the step ran to its end. Whatever `passo`
// captures must stay valid until it has run or been dropped: capture by value.
bool ExecutarNaThreadPrincipal(std::function<void()> passo, const std::function<bool()> &parar,
                               bool esperarEmCurso = true);
// The usual stop for such a wait: the calling thread was asked to end.
bool ThreadAtualDeveParar();
// Installs `d` (not owned); nullptr restores the real dialogs.
void setDialogos(DialogosOperador *d);

// Upper layers register how the real implementation shows their kind of dialog
// (called on the interface thread). Without one, a message box is shown.
void RegistrarExibidor(PedidoDialogo::Tipo tipo, std::function<int(const PedidoDialogo &)> exibidor);

// Shorthand for a message box.
int CaixaMensagem(const QString &texto, const QString &titulo,
                  QMessageBox::Icon icone = QMessageBox::Warning,
                  QMessageBox::StandardButtons botoes = QMessageBox::Ok,
                  QMessageBox::StandardButton padrao = QMessageBox::NoButton);

// Exceptions must never reach Qt's event loop: every event handler of the module's screens
// runs its body through Protegido(), which hands what escapes to the installed handler
// (the error dialog once DBSync ran).
void setTratadorExcecao(std::function<void(const QString &mensagem)> tratador);
void TratarExcecao(const QString &mensagem);

// Ends what the operator started after the operator was already told why (a dialog was
// shown): Protegido lets it pass silently.
class AbortoSilencioso : public std::exception
{
public:
    const char *what() const noexcept override { return "Operation aborted"; }
};

template <class F> void Protegido(F &&corpo)
{
    try {
        corpo();
    } catch (const AbortoSilencioso &) {
    } catch (const std::exception &e) {
        TratarExcecao(QString::fromUtf8(e.what()));
    } catch (...) {
        TratarExcecao(QStringLiteral("Erro desconhecido."));
    }
}
