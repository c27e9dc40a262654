/*
 * Creates a pseudo-terminal pair and writes the simulated device's bytes to its master end.
 * escrever() either writes at once or, in burst mode, appends to m_fila for a sender thread that
 * cuts the queue into timed pieces. m_mutex guards the descriptors and m_mutexEnvio the queue and
 * burst state; the two are never held together. abrir() must come before the first write, as data
 * written without an open pair is dropped.
 */
#include "PortaSerialSimulada.h"

#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

PortaSerialSimulada::~PortaSerialSimulada()
{
    // The sender goes first: it writes to the master, and destroying a joinable std::thread would
    // end the program.
    pararEnvio();
    desligar();
}

bool PortaSerialSimulada::abrir()
{
    desligar();
    termios modo;
    std::memset(&modo, 0, sizeof modo);
    // Raw mode keeps the terminal layer from echoing or translating bytes, so a CR LF arrives as
    // sent. The speed is only a setting: a pseudo-terminal does not pace its data by it.
    cfmakeraw(&modo);
    cfsetspeed(&modo, B9600);
    char nome[256] = {};
    int mestre = -1, escravo = -1;
    if (openpty(&mestre, &escravo, nome, &modo, nullptr) != 0) {
        m_erro = QStringLiteral("Não foi possível criar o pseudo-terminal: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::fcntl(mestre, F_SETFL, ::fcntl(mestre, F_GETFL) | O_NONBLOCK);
    ::fcntl(mestre, F_SETFD, FD_CLOEXEC);
    ::fcntl(escravo, F_SETFD, FD_CLOEXEC);
    std::lock_guard<std::mutex> l(m_mutex);
    m_mestre = mestre;
    m_escravo = escravo;
    m_caminho = QString::fromLocal8Bit(nome);
    m_erro.clear();
    return true;
}

bool PortaSerialSimulada::aberta() const
{
    std::lock_guard<std::mutex> l(m_mutex);
    return m_mestre >= 0;
}

void PortaSerialSimulada::escrever(const QByteArray &dados)
{
    {
        std::lock_guard<std::mutex> l(m_mutexEnvio);
        if (m_rajadaBytes > 0) {
            m_fila += dados;
            m_cvEnvio.notify_all();
            return;
        }
    }
    escreverAgora(dados);
}

void PortaSerialSimulada::escreverAgora(const QByteArray &dados)
{
    std::lock_guard<std::mutex> l(m_mutex);
    if (m_mestre < 0)
        return;
    qsizetype enviado = 0;
    while (enviado < dados.size()) {
        const ssize_t n =
            ::write(m_mestre, dados.constData() + enviado, size_t(dados.size() - enviado));
        // The master is non-blocking, so a full buffer fails here instead of stalling the caller,
        // and the rest of `dados` is dropped. A partial write is continued from `enviado`.
        if (n <= 0)
            return;
        enviado += n;
    }
}

void PortaSerialSimulada::setRajadas(int bytes, double intervaloMs)
{
    // The old sender is joined before the settings change, so a running sender works with one
    // burst size and interval throughout.
    pararEnvio();
    std::lock_guard<std::mutex> l(m_mutexEnvio);
    m_rajadaBytes = qMax(0, bytes);
    m_rajadaMs = qMax(0.0, intervaloMs);
    m_maiorPausa = 0;
    m_encerrarEnvio = false;
    if (m_rajadaBytes > 0)
        m_envio = std::thread([this] { enviarRajadas(); });
}

void PortaSerialSimulada::pararEnvio()
{
    {
        std::lock_guard<std::mutex> l(m_mutexEnvio);
        m_encerrarEnvio = true;
        m_cvEnvio.notify_all();
    }
    // A sender inside its sleep is not woken by the notification, so the join can last about one
    // burst interval.
    if (m_envio.joinable())
        m_envio.join();
}

void PortaSerialSimulada::enviarRajadas()
{
    using relogio = std::chrono::steady_clock;
    // Read before taking the lock: the value was set before this thread was created and stays
    // fixed while it runs.
    const auto intervalo = std::chrono::duration_cast<relogio::duration>(
        std::chrono::duration<double, std::milli>(m_rajadaMs));
    std::unique_lock<std::mutex> l(m_mutexEnvio);
    for (;;) {
        m_cvEnvio.wait(l, [this] { return m_encerrarEnvio || !m_fila.isEmpty(); });
        if (m_encerrarEnvio)
            return;
        // One write: its bursts go out on a fixed beat; the next write starts when it comes.
        m_enviando = true;
        // Deadlines are absolute, so one late burst does not shift the others. With 8 bytes every
        // 10 ms, 20 queued bytes go out as 8, 8 and 4 at 0, 10 and 20 ms. If the second leaves at
        // 13 ms, the third is still due at 20 and the longest pause is 13.
        auto proxima = relogio::now();
        auto anterior = proxima;
        bool primeira = true;
        while (!m_fila.isEmpty() && !m_encerrarEnvio) {
            const QByteArray rajada = m_fila.left(m_rajadaBytes);
            m_fila.remove(0, rajada.size());
            // Unlocked while sleeping and writing so escrever() can keep queuing; data added
            // meanwhile continues on the same beat.
            l.unlock();
            std::this_thread::sleep_until(proxima);
            const auto agora = relogio::now();
            escreverAgora(rajada);
            l.lock();
            // The first burst has no predecessor in this run, so idle time between writes is not
            // counted as a pause.
            if (!primeira)
                m_maiorPausa = qMax(
                    m_maiorPausa, std::chrono::duration<double, std::milli>(agora - anterior).count());
            primeira = false;
            anterior = agora;
            proxima += intervalo;
        }
        m_enviando = false;
        m_cvEnvio.notify_all();
    }
}

bool PortaSerialSimulada::aguardarEnvio(int ms) const
{
    std::unique_lock<std::mutex> l(m_mutexEnvio);
    // An empty queue is not enough: the last burst leaves m_fila before it is written, and
    // m_enviando covers that gap.
    return m_cvEnvio.wait_for(l, std::chrono::milliseconds(ms),
                              [this] { return m_fila.isEmpty() && !m_enviando; });
}

double PortaSerialSimulada::maiorPausaRajadas() const
{
    std::lock_guard<std::mutex> l(m_mutexEnvio);
    return m_maiorPausa;
}

void PortaSerialSimulada::zerarMaiorPausaRajadas()
{
    std::lock_guard<std::mutex> l(m_mutexEnvio);
    m_maiorPausa = 0;
}

void PortaSerialSimulada::desligar()
{
    std::lock_guard<std::mutex> l(m_mutex);
    if (m_escravo >= 0)
        ::close(m_escravo);
    if (m_mestre >= 0)
        ::close(m_mestre);
    // -1 marks the pair as closed, which makes later writes do nothing and a second call harmless.
    m_escravo = m_mestre = -1;
}

bool PortaSerialSimulada::aguardarAbertura(const std::function<bool()> &continuar) const
{
    const QByteArray caminho = m_caminho.toLocal8Bit();
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0)
        return false;
    bool aberta = false;
    // Only opens that happen after the watch is set are noticed; a program already holding the
    // port does not end the wait.
    if (::inotify_add_watch(fd, caminho.constData(), IN_OPEN) >= 0) {
        while (!aberta && continuar()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
                alignas(inotify_event) char eventos[4096];
                // The events are not parsed: any successful read counts as the opening.
                aberta = ::read(fd, eventos, sizeof eventos) > 0;
            }
        }
    }
    ::close(fd);
    return aberta;
}
