#pragma once
// Tests meet the module's modal windows (preview, inconsistency list) here: a watcher sees
// each one that opens, lets the test look at it, then closes it.

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>

class VigiaModal
{
public:
    // `ver` runs for every modal window while it is open; the window is closed afterwards.
    explicit VigiaModal(std::function<void(QWidget *)> ver) : m_ver(std::move(ver))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w || !w->isVisible())
                return;
            ++m_abertas;
            if (m_ver)
                m_ver(w);
            w->close();
        });
        m_timer.start();
    }
    int abertas() const { return m_abertas; }

private:
    std::function<void(QWidget *)> m_ver;
    QTimer m_timer;
    int m_abertas = 0;
};
