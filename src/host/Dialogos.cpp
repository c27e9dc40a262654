#include "Dialogos.h"

#include <QApplication>
#include <QAtomicPointer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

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
            int resposta = QMessageBox::NoButton;
            QMetaObject::invokeMethod(
                app, [&] { resposta = mostrar(pedido); }, Qt::BlockingQueuedConnection);
            return resposta;
        }
        return mostrar(pedido);
    }

private:
    static int mostrar(const PedidoDialogo &pedido)
    {
        std::function<int(const PedidoDialogo &)> f;
        {
            QMutexLocker l(&mutexExibidores);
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
