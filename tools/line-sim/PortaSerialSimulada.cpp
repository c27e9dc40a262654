#include "PortaSerialSimulada.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

PortaSerialSimulada::~PortaSerialSimulada()
{
    desligar();
}

bool PortaSerialSimulada::abrir()
{
    desligar();
    termios modo;
    std::memset(&modo, 0, sizeof modo);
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

void PortaSerialSimulada::setRajadas(int bytes, int intervaloUs)
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_bytesRajada = std::max(0, bytes);
    m_intervaloRajadaUs = std::max(0, intervaloUs);
}

void PortaSerialSimulada::escrever(const QByteArray &dados)
{
    // Held across the bursts: two frames never interleave, as on one wire.
    std::lock_guard<std::mutex> l(m_mutex);
    if (m_mestre < 0)
        return;
    const qsizetype rajada = m_bytesRajada > 0 ? m_bytesRajada : dados.size();
    qsizetype enviado = 0;
    while (enviado < dados.size()) {
        if (enviado > 0 && m_intervaloRajadaUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(m_intervaloRajadaUs));
        const qsizetype ate = std::min(dados.size(), enviado + rajada);
        while (enviado < ate) {
            const ssize_t n = ::write(m_mestre, dados.constData() + enviado, size_t(ate - enviado));
            if (n <= 0)
                return;
            enviado += n;
        }
    }
}

void PortaSerialSimulada::desligar()
{
    std::lock_guard<std::mutex> l(m_mutex);
    if (m_escravo >= 0)
        ::close(m_escravo);
    if (m_mestre >= 0)
        ::close(m_mestre);
    m_escravo = m_mestre = -1;
}

bool PortaSerialSimulada::aguardarAbertura(const std::function<bool()> &continuar) const
{
    const QByteArray caminho = m_caminho.toLocal8Bit();
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0)
        return false;
    bool aberta = false;
    if (::inotify_add_watch(fd, caminho.constData(), IN_OPEN) >= 0) {
        while (!aberta && continuar()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
                alignas(inotify_event) char eventos[4096];
                aberta = ::read(fd, eventos, sizeof eventos) > 0;
            }
        }
    }
    ::close(fd);
    return aberta;
}
