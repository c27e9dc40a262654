/*
 * Carries dialog requests to the interface thread and brings back the button pressed.
 * CaixaMensagem, and TratarExcecao when no handler is set, fill a request and pass it to the
 * installed implementation; the real one uses the exhibitor registered for that kind, or a message
 * box. From another thread the request goes through ExecutarNaThreadPrincipal, where waiter and
 * step share a state whose phase, read and changed under its mutex, decides whether the step runs
 * or is dropped. Handlers and exhibitors are copied under their lock and called after its release.
 */
#include "Dialogos.h"

#include <QApplication>
#include <QAtomicPointer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>
#include <memory>

DialogosOperador::~DialogosOperador() = default;

namespace {

QMutex mutexExibidores;
QHash<int, std::function<int(const PedidoDialogo &)>> exibidores;

class DialogosReais : public DialogosOperador
{
public:
    int exibir(const PedidoDialogo &pedido) override
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return QMessageBox::NoButton;
        if (QThread::currentThread() != app->thread()) {
            // A stop does not wait for the operator: the window stays until answered, but the
            // thread that asked goes on (and the answer then reads as no button).
            auto resposta = std::make_shared<QAtomicInt>(QMessageBox::NoButton);
            // The queued step also holds the shared answer, so a window answered after this thread
            // gave up still writes to valid memory. Until then the value read is the initial
            // NoButton.
            ExecutarNaThreadPrincipal(
                [resposta, pedido] { resposta->storeRelease(mostrar(pedido)); },
                ThreadAtualDeveParar, false);
            return resposta->loadAcquire();
        }
        return mostrar(pedido);
    }

private:
    static int mostrar(const PedidoDialogo &pedido)
    {
        std::function<int(const PedidoDialogo &)> f;
        {
            QMutexLocker l(&mutexExibidores);
            // A kind with no exhibitor yields an empty function, which leads to the message box
            // below. The lock ends before the call because an exhibitor may keep a modal window
            // open for long, and RegistrarExibidor would block meanwhile.
            f = exibidores.value(pedido.tipo);
        }
        if (f)
            return f(pedido);
        QMessageBox caixa(pedido.icone, pedido.titulo, pedido.texto, pedido.botoes);
        if (pedido.padrao != QMessageBox::NoButton)
            caixa.setDefaultButton(pedido.padrao);
        return caixa.exec();
    }
};

DialogosReais reais;
QAtomicPointer<DialogosOperador> instalados;

QAtomicInt encerrando;

// One step handed to the interface thread.
struct PassoPrincipal
{
    // Pendente moves to EmCurso and then Feito when the step runs, or to Descartado when either
    // side drops it; nothing leaves Feito or Descartado.
    enum Fase { Pendente, EmCurso, Feito, Descartado };
    QMutex mutex;
    QWaitCondition mudou;
    Fase fase = Pendente;
};

QMutex mutexTratador;
std::function<void(const QString &)> tratador;

} // namespace

DialogosOperador &Dialogos()
{
    DialogosOperador *d = instalados.loadAcquire();
    return d ? *d : reais;
}

void setDialogos(DialogosOperador *d)
{
    instalados.storeRelease(d);
}

void setEncerrandoModulo(bool e)
{
    encerrando.storeRelease(e ? 1 : 0);
}

bool EncerrandoModulo()
{
    return encerrando.loadAcquire() != 0;
}

bool ThreadAtualDeveParar()
{
    return QThread::currentThread()->isInterruptionRequested();
}

bool ExecutarNaThreadPrincipal(std::function<void()> passo, const std::function<bool()> &parar,
                               bool esperarEmCurso)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        // Queueing and waiting here would block the very thread that has to run the step. On this
        // path an exception from the step reaches the caller, while one from a queued step is
        // swallowed.
        passo();
        return true;
    }
    auto estado = std::make_shared<PassoPrincipal>();
    QMetaObject::invokeMethod(
        app,
        [estado, passo = std::move(passo)] {
            {
                QMutexLocker l(&estado->mutex);
                if (estado->fase != PassoPrincipal::Pendente)
                    return;
                if (EncerrandoModulo()) {
                    estado->fase = PassoPrincipal::Descartado;
                    estado->mudou.wakeAll();
                    return;
                }
                estado->fase = PassoPrincipal::EmCurso;
            }
            try {
                passo();
            } catch (...) {
                // the caller learns only that the step ended
            }
            QMutexLocker l(&estado->mutex);
            estado->fase = PassoPrincipal::Feito;
            estado->mudou.wakeAll();
        },
        Qt::QueuedConnection);
    QMutexLocker l(&estado->mutex);
    while (estado->fase == PassoPrincipal::Pendente || estado->fase == PassoPrincipal::EmCurso) {
        // Neither the shutdown flag nor parar wakes this condition, so the wait times out every 20
        // ms to look at both.
        estado->mudou.wait(&estado->mutex, 20);
        if (estado->fase == PassoPrincipal::Feito || estado->fase == PassoPrincipal::Descartado)
            break;
        if (!EncerrandoModulo() && !(parar && parar()))
            continue;
        if (estado->fase == PassoPrincipal::Pendente) {
            // Marked under the mutex, so the queued call finds it and returns: a false result from
            // here means the step never runs.
            estado->fase = PassoPrincipal::Descartado;
            return false;
        }
        if (!esperarEmCurso)
            return false;
    }
    return estado->fase == PassoPrincipal::Feito;
}

void RegistrarExibidor(PedidoDialogo::Tipo tipo, std::function<int(const PedidoDialogo &)> exibidor)
{
    QMutexLocker l(&mutexExibidores);
    if (exibidor)
        exibidores.insert(tipo, std::move(exibidor));
    else
        exibidores.remove(tipo);
}

int CaixaMensagem(const QString &texto, const QString &titulo, QMessageBox::Icon icone,
                  QMessageBox::StandardButtons botoes, QMessageBox::StandardButton padrao)
{
    PedidoDialogo p;
    p.tipo = PedidoDialogo::Caixa;
    p.texto = texto;
    p.titulo = titulo;
    p.icone = icone;
    p.botoes = botoes;
    p.padrao = padrao;
    return Dialogos().exibir(p);
}

void setTratadorExcecao(std::function<void(const QString &)> t)
{
    QMutexLocker l(&mutexTratador);
    tratador = std::move(t);
}

void TratarExcecao(const QString &mensagem)
{
    std::function<void(const QString &)> t;
    {
        QMutexLocker l(&mutexTratador);
        t = tratador;
    }
    if (t) {
        t(mensagem);
        return;
    }
    PedidoDialogo p;
    p.tipo = PedidoDialogo::Erro;
    p.titulo = QStringLiteral("Mensagem");
    p.texto = mensagem;
    p.textoTecnico = mensagem;
    p.icone = QMessageBox::Critical;
    Dialogos().exibir(p);
}
