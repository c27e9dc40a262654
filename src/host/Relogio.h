#pragma once
// The one clock of the module: local time, a monotonic count and sleeps. Tests install their
// own to drive long intervals (periodic restart, weighing windows, the clock check) at once.

#include <QDateTime>

class Relogio
{
public:
    virtual ~Relogio();
    virtual QDateTime agora() const;      // local date and time
    virtual qint64 milissegundos() const; // monotonic, for intervals
    virtual void dormir(int ms);
};

// The installed clock (the system clock unless a test installed another).
Relogio &RelogioAtual();
// Installs `r` (not owned); nullptr restores the system clock.
void setRelogio(Relogio *r);
