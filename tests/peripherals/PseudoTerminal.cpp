/*
 * Opens a raw 9600-baud terminal pair in the constructor and plays the device on the non-blocking
 * master end. Sending runs either in the caller's thread or in one sender thread that repeats the
 * same bytes until an atomic flag is cleared. Both descriptors stay open until desligar(), which
 * the destructor also runs, and -1 marks them closed.
 */
#include "PseudoTerminal.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal()
{
    termios modo;
    std::memset(&modo, 0, sizeof modo);
    cfmakeraw(&modo);
    cfsetspeed(&modo, B9600);
    char nome[256] = {};
    if (openpty(&m_mestre, &m_escravo, nome, &modo, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    ::fcntl(m_mestre, F_SETFL, ::fcntl(m_mestre, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_mestre, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_escravo, F_SETFD, FD_CLOEXEC);
    m_caminho = QString::fromLocal8Bit(nome);
}

PseudoTerminal::~PseudoTerminal()
{
    pararTransmissao();
    desligar();
}

void PseudoTerminal::escrever(const QByteArray &dados)
{
    if (m_mestre < 0)
        return;
    qsizetype enviado = 0;
    while (enviado < dados.size()) {
        const ssize_t n =
            ::write(m_mestre, dados.constData() + enviado, size_t(dados.size() - enviado));
        if (n <= 0)
            return; // the station's side is full or gone: a device would just lose it too
        enviado += n;
    }
}

void PseudoTerminal::transmitirContinuamente(const QByteArray &dados, int intervaloMs)
{
    // Assigning to a std::thread that is still joinable ends the program, so an earlier sender is
    // joined first.
    pararTransmissao();
    m_transmitindo = true;
    m_transmissor = std::thread([this, dados, intervaloMs] {
        while (m_transmitindo) {
            escrever(dados);
            std::this_thread::sleep_for(std::chrono::milliseconds(intervaloMs));
        }
    });
}

void PseudoTerminal::pararTransmissao()
{
    m_transmitindo = false;
    if (m_transmissor.joinable())
        m_transmissor.join();
}

QByteArray PseudoTerminal::ler(int ms)
{
    QByteArray r;
    if (m_mestre < 0)
        return r;
    pollfd p{m_mestre, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN))
        return r;
    char buf[4096];
    // The master is non-blocking, so once the waiting bytes are taken read() fails with EAGAIN and
    // ends the loop.
    for (;;) {
        const ssize_t n = ::read(m_mestre, buf, sizeof buf);
        if (n <= 0)
            break;
        r.append(buf, n);
    }
    return r;
}

void PseudoTerminal::desligar()
{
    // The sender must be gone before the descriptors close, or it could write to a closed one.
    pararTransmissao();
    if (m_escravo >= 0)
        ::close(m_escravo);
    if (m_mestre >= 0)
        ::close(m_mestre);
    m_escravo = m_mestre = -1;
}
