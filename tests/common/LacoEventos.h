#pragma once
// Waiting with a real event loop. QTest::qWait (and every QTRY_ macro) sleeps 10 ms between
// its passes over the events: bytes a serial port hands over in bursts a few milliseconds
// apart pile up meanwhile and arrive as one, so no short silence is ever seen. A station's
// interface thread runs a real event loop; tests of packet timing wait with this instead.

#include <QEventLoop>
#include <QTimer>
#include <functional>

// Runs the calling thread's events until `condicao` holds (checked every 10 ms) or `ms` pass.
inline bool AguardarComLaco(const std::function<bool()> &condicao, int ms)
{
    if (condicao())
        return true;
    QEventLoop laco;
    QTimer verificar;
    verificar.setInterval(10);
    QObject::connect(&verificar, &QTimer::timeout, &laco, [&] {
        if (condicao())
            laco.quit();
    });
    QTimer::singleShot(ms, &laco, &QEventLoop::quit);
    verificar.start();
    laco.exec();
    return condicao();
}
