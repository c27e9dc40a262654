// The statement a thread of the station is running, cancelled from another thread (a stop, the
// module's unload): each session the module opens registers its cancel handle here.
#include "BancoDados.h"

#include <QMultiHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <libpq-fe.h>

namespace {
// Keeps one libpq cancel handle per registered session, filed under the thread that opened it, so
// that another thread can interrupt what that session runs. A session's own thread adds and
// removes its handle; the two cancelling functions walk the shared table. PQcancel runs with the
// mutex held, so a handle cannot be freed while a cancel is using it.
struct Cancelamentos
{
    QMutex mutex;
    QMultiHash<const QThread *, PGcancel *> porThread;
};
Cancelamentos &cancelamentos()
{
    static Cancelamentos c;
    return c;
}
} // namespace

void ConexaoThread::registrarCancelamento()
{
    PGconn *c = m_conexao->pg();
    m_cancelamento = c ? PQgetCancel(c) : nullptr;
    if (!m_cancelamento)
        return;
    Cancelamentos &r = cancelamentos();
    QMutexLocker l(&r.mutex);
    r.porThread.insert(QThread::currentThread(), m_cancelamento);
}

void ConexaoThread::esquecerCancelamento()
{
    if (!m_cancelamento)
        return;
    {
        Cancelamentos &r = cancelamentos();
        QMutexLocker l(&r.mutex);
        // Taken out of the table before PQfreeCancel: once the lock is released no canceller can
        // reach the handle. The key is the calling thread, so this must run in the thread that
        // registered it.
        r.porThread.remove(QThread::currentThread(), m_cancelamento);
    }
    PQfreeCancel(m_cancelamento);
    m_cancelamento = nullptr;
}

void CancelarTodosOsComandos()
{
    Cancelamentos &r = cancelamentos();
    QMutexLocker l(&r.mutex);
    for (PGcancel *c : std::as_const(r.porThread)) {
        char erro[256] = {};
        if (!PQcancel(c, erro, int(sizeof erro)))
            qWarning("Cancelamento do comando em curso recusado: %s", erro);
    }
}

void CancelarComandoDaThread(const QThread *thread)
{
    Cancelamentos &r = cancelamentos();
    QMutexLocker l(&r.mutex);
    // Entries with equal keys are adjacent in a QMultiHash, so the walk ends at the first other
    // key; an unregistered thread gives cend() at once.
    for (auto it = r.porThread.constFind(thread); it != r.porThread.cend() && it.key() == thread; ++it) {
        char erro[256] = {};
        if (!PQcancel(it.value(), erro, int(sizeof erro)))
            qWarning("Cancelamento do comando em curso recusado: %s", erro);
    }
}
