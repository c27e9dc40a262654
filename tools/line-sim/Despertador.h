#pragma once
// A pipe a device's thread polls beside its sockets, so that another thread can wake it (to
// stop it) without waiting for the poll's time limit.

#include <fcntl.h>
#include <unistd.h>

class Despertador
{
public:
    Despertador() = default;
    ~Despertador() { fechar(); }
    Despertador(const Despertador &) = delete;
    Despertador &operator=(const Despertador &) = delete;

    // False with errno set when the pipe cannot be made.
    bool abrir()
    {
        fechar();
        return pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) == 0;
    }
    // The end to poll for POLLIN.
    int leitura() const { return m_fds[0]; }
    void despertar()
    {
        const char c = 0;
        [[maybe_unused]] const auto n = ::write(m_fds[1], &c, 1);
    }
    void fechar()
    {
        for (int &fd : m_fds) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }

private:
    int m_fds[2] = {-1, -1};
};
