#pragma once
// What the line benchmarks share around a worker: the station it reports to, and a wait that
// sleeps in the event loop as the station's interface thread does.

#include "Automacao.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <functional>

namespace bench {

// The station a benchmark's worker reports to: it counts errors and notes the worker's end.
class EstacaoBench : public QObject, public EstacaoAutomacao
{
public:
    QObject *objetoEstacao() override { return this; }
    void StatusAutomacao(const QString &) override {}
    void ExecutaBotaoAtualizar() override {}
    void ErroAutomacao(bool) override { ++erros; }
    void ExecutarDepoisThread(Automacao *) override { terminou = true; }
    int erros = 0;
    bool terminou = false;
};

// Waits until `condicao` holds (false after `ms`), looking at it every 20 ms from the event
// loop: a loop that woke every millisecond would take the cores from the line it measures.
inline bool esperar(const std::function<bool()> &condicao, int ms)
{
    QDeadlineTimer prazo(ms);
    while (!condicao()) {
        if (prazo.hasExpired())
            return false;
        QEventLoop laco;
        QTimer::singleShot(20, &laco, &QEventLoop::quit);
        laco.exec();
    }
    return true;
}

} // namespace bench
