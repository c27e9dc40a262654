/*
 * Keeps the latest text of the line's reader, serial scale and socket under one mutex, so that
 * writers and readers in different threads see whole values. A change made by a setter or a reset
 * raises the version and wakes the waiters through mudou(). A consumer notes Versao(), reads the
 * texts, and passes the noted number to Aguardar() when it found nothing new.
 */
#include "RetornosDispositivos.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

QString AparaTexto(const QString &texto)
{
    qsizetype i = 0;
    qsizetype fim = texto.size();
    while (i < fim && texto.at(i).unicode() <= 32)
        ++i;
    while (fim > i && texto.at(fim - 1).unicode() <= 32)
        --fim;
    return texto.mid(i, fim - i);
}

QString RetornosDispositivos::vRetornoComPortLeitor() const
{
    QMutexLocker l(&m_mutex);
    return m_leitor;
}

QString RetornosDispositivos::vRetornoComPortBalanca() const
{
    QMutexLocker l(&m_mutex);
    return m_balanca;
}

QString RetornosDispositivos::vRetornossClientBalanca() const
{
    QMutexLocker l(&m_mutex);
    return m_socket;
}

QString RetornosDispositivos::RetirarLeitor()
{
    // Emptying by swap does not count as a change: no version moves and no waiter wakes.
    QMutexLocker l(&m_mutex);
    QString r;
    r.swap(m_leitor);
    return r;
}

void RetornosDispositivos::setvRetornoComPortLeitor(const QString &texto)
{
    QMutexLocker l(&m_mutex);
    m_leitor = texto;
    mudou();
}

void RetornosDispositivos::setvRetornoComPortBalanca(const QString &texto)
{
    QMutexLocker l(&m_mutex);
    m_balanca = texto;
    ++m_versaoBalanca;
    mudou();
}

void RetornosDispositivos::setvRetornossClientBalanca(const QString &texto)
{
    QMutexLocker l(&m_mutex);
    m_socket = texto;
    m_socketPendente += texto;
    // With 4000 characters pending and 200 arriving, the oldest 104 are dropped.
    if (m_socketPendente.size() > TAMANHO_MAXIMO_SOCKET)
        m_socketPendente = m_socketPendente.right(TAMANHO_MAXIMO_SOCKET);
    mudou();
}

QString RetornosDispositivos::RetirarTextoSocket()
{
    QMutexLocker l(&m_mutex);
    QString r;
    r.swap(m_socketPendente);
    return r;
}

void RetornosDispositivos::LimparLeitorBalanca()
{
    QMutexLocker l(&m_mutex);
    m_leitor.clear();
    m_balanca.clear();
    m_socketPendente.clear();
    // The reset also counts as a change of the serial scale, so a version noted before it is out
    // of date.
    ++m_versaoBalanca;
    mudou();
}

void RetornosDispositivos::LimparBalanca()
{
    QMutexLocker l(&m_mutex);
    m_balanca.clear();
    m_socketPendente.clear();
    ++m_versaoBalanca;
    mudou();
}

quint64 RetornosDispositivos::Versao() const
{
    QMutexLocker l(&m_mutex);
    return m_versao;
}

quint64 RetornosDispositivos::VersaoBalanca() const
{
    QMutexLocker l(&m_mutex);
    return m_versaoBalanca;
}

void RetornosDispositivos::Aguardar(quint64 vista, int ms) const
{
    QMutexLocker l(&m_mutex);
    // Compared under the mutex that mudou() needs, so a change made since the caller noted `vista`
    // returns at once instead of being slept through.
    if (m_versao != vista || m_encerrado || ms <= 0)
        return;
    // One wait: a spurious wake-up only makes the caller look once more.
    m_condicao.wait(&m_mutex, QDeadlineTimer(ms));
}

void RetornosDispositivos::Encerrar()
{
    QMutexLocker l(&m_mutex);
    m_encerrado = true;
    m_condicao.wakeAll();
}

bool RetornosDispositivos::Encerrado() const
{
    QMutexLocker l(&m_mutex);
    return m_encerrado;
}

void RetornosDispositivos::mudou()
{
    ++m_versao;
    m_condicao.wakeAll();
}
