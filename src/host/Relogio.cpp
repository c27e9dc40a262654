/*
 * Serves local time, interval counts and sleeps through one replaceable object, which RelogioAtual
 * looks up on each call.
 */
#include "Relogio.h"

#include <QAtomicPointer>
#include <QElapsedTimer>
#include <QThread>

Relogio::~Relogio() = default;

QDateTime Relogio::agora() const
{
    return QDateTime::currentDateTime();
}

qint64 Relogio::milissegundos() const
{
    // Started by the first call, so readings count from then and serve for differences.
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return t.elapsed();
}

void Relogio::dormir(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

namespace {
Relogio relogioSistema;
QAtomicPointer<Relogio> relogioInstalado;
} // namespace

Relogio &RelogioAtual()
{
    Relogio *r = relogioInstalado.loadAcquire();
    return r ? *r : relogioSistema;
}

void setRelogio(Relogio *r)
{
    relogioInstalado.storeRelease(r);
}
