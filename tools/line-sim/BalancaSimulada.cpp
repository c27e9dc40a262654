/*
 * Plays a weighing scale that repeats its current reading at a fixed interval, on a serial line
 * and to connected TCP clients. The caller opens the serial side or the listening socket, calls
 * iniciar(), then changes the load with colocar() and retirar(); a worker thread turns that state
 * into protocol strings and sends them. m_mutex guards the weight, the client sockets and the log
 * callback, while m_mutexEnvio covers one whole periodic send. The worker takes m_mutexEnvio first
 * and m_mutex inside it, so new code must keep that order.
 */
#include "BalancaSimulada.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Codes 1 to 255 give a single byte and anything else gives none, so a format with 0 as its start
// or end code has no delimiter there.
QByteArray caracter(int codigo)
{
    return codigo > 0 && codigo < 256 ? QByteArray(1, char(codigo)) : QByteArray();
}

} // namespace

// Case and surrounding spaces are ignored, so ` Colchetes ` is accepted. An unknown name returns
// false and leaves `protocolo` as it was.
bool LerProtocoloBalanca(const QString &nome, FormatoBalanca::Protocolo &protocolo)
{
    const QString n = nome.trimmed().toLower();
    if (n == QLatin1String("posicional"))
        protocolo = FormatoBalanca::Posicional;
    else if (n == QLatin1String("repeticao"))
        protocolo = FormatoBalanca::Repeticao;
    else if (n == QLatin1String("colchetes"))
        protocolo = FormatoBalanca::Colchetes;
    else
        return false;
    return true;
}

// Builds one reading. With 3 decimals and 6 digits, 12.345 kg becomes `012345` for Repeticao, the
// same digits after the stable or oscillating character for Posicional, and `[12.345]` for
// Colchetes, or `[U12.345]` while unstable. Repeticao carries no sign of stability. Negative
// weights are sent as zero.
QByteArray StringPeso(const FormatoBalanca &formato, double kg, bool estavel)
{
    const int decimais = std::clamp(formato.decimais, 0, 6);
    const double valor = std::max(0.0, kg);
    QByteArray corpo;
    if (formato.protocolo == FormatoBalanca::Colchetes) {
        corpo = '[' + QByteArray(estavel ? "" : "U") + QByteArray::number(valor, 'f', decimais) + ']';
    } else {
        const auto unidades = static_cast<long long>(std::llround(valor * std::pow(10.0, decimais)));
        // The weight is sent as a whole number of its smallest unit, without a decimal separator.
        // Padding only adds zeros: a number longer than `digitos` is not cut.
        const QByteArray digitos = QByteArray::number(unidades).rightJustified(std::max(1, formato.digitos), '0');
        if (formato.protocolo == FormatoBalanca::Posicional)
            corpo = QByteArray(1, estavel ? formato.estavel : formato.oscilando) + digitos;
        else
            corpo = digitos;
    }
    return caracter(formato.inicio) + corpo + caracter(formato.fim);
}

BalancaSimulada::BalancaSimulada(const FormatoBalanca &formato) : m_formato(formato) {}

// The worker polls the listening socket, so it has to be stopped before that socket is closed.
BalancaSimulada::~BalancaSimulada()
{
    parar();
    if (m_escuta >= 0)
        ::close(m_escuta);
}

bool BalancaSimulada::abrirSerial()
{
    if (!m_serial.abrir()) {
        m_erro = m_serial.erro();
        return false;
    }
    return true;
}

// Listens on a numeric IPv4 or IPv6 address; AI_NUMERICHOST rules out name lookups. On failure it
// sets m_erro, releases what it opened and leaves m_escuta unchanged.
bool BalancaSimulada::escutarTcp(const QString &host, quint16 porta)
{
    addrinfo dicas{};
    dicas.ai_family = AF_UNSPEC;
    dicas.ai_socktype = SOCK_STREAM;
    dicas.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *res = nullptr;
    const QByteArray h = host.toLatin1();
    const QByteArray p = QByteArray::number(porta);
    if (getaddrinfo(h.constData(), p.constData(), &dicas, &res) != 0 || !res) {
        m_erro = QStringLiteral("Endereço inválido: %1").arg(host);
        return false;
    }
    const int s = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int um = 1;
    // Lets a new run bind the port while connections of an earlier one are still in TIME_WAIT.
    if (s >= 0)
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    if (s < 0 || bind(s, res->ai_addr, res->ai_addrlen) != 0 || listen(s, 8) != 0) {
        m_erro = QStringLiteral("Não foi possível escutar em %1:%2 (%3)")
                     .arg(host)
                     .arg(porta)
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (s >= 0)
            ::close(s);
        freeaddrinfo(res);
        return false;
    }
    freeaddrinfo(res);
    sockaddr_storage endereco{};
    socklen_t tamanho = sizeof endereco;
    // Asks for the port really bound, which differs from `porta` when that is 0 and the system
    // chose one.
    getsockname(s, reinterpret_cast<sockaddr *>(&endereco), &tamanho);
    m_portaTcp = endereco.ss_family == AF_INET6
                     ? ntohs(reinterpret_cast<sockaddr_in6 *>(&endereco)->sin6_port)
                     : ntohs(reinterpret_cast<sockaddr_in *>(&endereco)->sin_port);
    m_escuta = s;
    return true;
}

// Restarts cleanly if already running. No thread is started when the wake-up channel cannot be
// opened, and an interval below 1 ms is raised to 1.
void BalancaSimulada::iniciar(int intervaloMs)
{
    parar();
    if (!m_despertar.abrir())
        return;
    m_parar = false;
    m_thread = std::thread([this, intervaloMs] { executar(std::max(1, intervaloMs)); });
}

void BalancaSimulada::parar()
{
    if (!m_thread.joinable())
        return;
    // The flag is set before the wake-up, so the worker sees it as soon as poll returns. The
    // wake-up channel and the clients are closed only after the join, when the worker can no
    // longer use them. The listening socket stays open for another iniciar().
    m_parar = true;
    m_despertar.despertar();
    m_thread.join();
    m_despertar.fechar();
    std::lock_guard<std::mutex> l(m_mutex);
    for (int c2 : m_socketsClientes)
        ::close(c2);
    m_socketsClientes.clear();
    m_clientes = 0;
}

// The next `leiturasAssentamento` readings are sent as unstable before the weight settles; a
// negative count means none.
void BalancaSimulada::colocar(double kg, int leiturasAssentamento)
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_peso = kg;
    m_assentamento = std::max(0, leiturasAssentamento);
    m_passo = 0;
}

void BalancaSimulada::retirar()
{
    colocar(0, 0);
}

double BalancaSimulada::peso() const
{
    std::lock_guard<std::mutex> l(m_mutex);
    return m_peso;
}

void BalancaSimulada::setRegistro(std::function<void(const QString &)> registro)
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_registro = std::move(registro);
}

void BalancaSimulada::log(const QString &linha)
{
    // The callback is copied under the lock and called outside it, so it may itself call peso() or
    // colocar(), which take the same mutex.
    std::function<void(const QString &)> r;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        r = m_registro;
    }
    if (r)
        r(linha);
}

QByteArray BalancaSimulada::proximaString()
{
    std::lock_guard<std::mutex> l(m_mutex);
    if (m_assentamento > 0) {
        // Still swinging around the weight, a few grams either side.
        --m_assentamento;
        // The swing alternates and shrinks with each reading. For 10 kg and two settling readings
        // the values are 10.008, then 9.996, and from the third on a stable 10.
        const double desvio = (++m_passo % 2 ? 1 : -1) * 0.004 * (m_assentamento + 1);
        return StringPeso(m_formato, m_peso + desvio, false);
    }
    return StringPeso(m_formato, m_peso, true);
}

// Waits for a periodic send in progress, so none follows once silence has been set. The worker
// goes on accepting clients, and enviar() is not held back.
void BalancaSimulada::setSilenciosa(bool silenciosa)
{
    std::lock_guard<std::mutex> envio(m_mutexEnvio);
    m_silenciosa = silenciosa;
}

void BalancaSimulada::enviar(const QByteArray &dados)
{
    enviarTodos(dados);
}

void BalancaSimulada::enviarTodos(const QByteArray &dados)
{
    // When fragmenting, a 9-byte string goes out as 4 and then 5 bytes with a 5 ms pause between
    // them, so a reader has to cope with partial strings. Otherwise the second part is empty and
    // skipped.
    const bool fragmentar = m_fragmentar && dados.size() > 1;
    const qsizetype meio = dados.size() / 2;
    const QByteArray partes[2] = {fragmentar ? dados.left(meio) : dados,
                                  fragmentar ? dados.mid(meio) : QByteArray()};
    for (const QByteArray &parte : partes) {
        if (parte.isEmpty())
            continue;
        m_serial.escrever(parte);
        std::lock_guard<std::mutex> l(m_mutex);
        for (auto it = m_socketsClientes.begin(); it != m_socketsClientes.end();) {
            // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE. A client whose
            // buffer is full stays connected and misses this data; other errors remove it from the
            // list.
            const ssize_t n = ::send(*it, parte.constData(), size_t(parte.size()),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                ::close(*it);
                it = m_socketsClientes.erase(it);
                continue;
            }
            ++it;
        }
        m_clientes = int(m_socketsClientes.size());
        if (fragmentar && &parte == &partes[0])
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void BalancaSimulada::executar(int intervaloMs)
{
    using relogio = std::chrono::steady_clock;
    auto proximo = relogio::now();
    std::vector<pollfd> fds;
    char lixo[512];
    while (!m_parar) {
        const auto agora = relogio::now();
        if (agora >= proximo) {
            std::lock_guard<std::mutex> envio(m_mutexEnvio);
            if (!m_silenciosa)
                enviarTodos(proximaString());
            // Counted from this round's start and not from the previous deadline, so a delay does
            // not cause a burst of late strings.
            proximo = agora + std::chrono::milliseconds(intervaloMs);
        }
        const int espera = int(std::chrono::duration_cast<std::chrono::milliseconds>(proximo - relogio::now()).count());
        fds.clear();
        // The wake-up descriptor is always at index 0, which is why the loop over the results
        // starts at 1. The list is rebuilt every round, so a client accepted now is polled from
        // the next one.
        fds.push_back({m_despertar.leitura(), POLLIN, 0});
        if (m_escuta >= 0)
            fds.push_back({m_escuta, POLLIN, 0});
        {
            std::lock_guard<std::mutex> l(m_mutex);
            for (int c : m_socketsClientes)
                fds.push_back({c, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), std::max(0, espera)) < 0 && errno != EINTR)
            break;
        if (m_parar)
            break;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == m_escuta) {
                const int c = accept4(m_escuta, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c >= 0) {
                    std::lock_guard<std::mutex> l(m_mutex);
                    m_socketsClientes.push_back(c);
                    m_clientes = int(m_socketsClientes.size());
                }
                // Logged only after the lock above is released, because log() takes m_mutex
                // itself.
                if (c >= 0)
                    log(QStringLiteral("Balança TCP: estação conectada"));
                continue;
            }
            // The station sends nothing: whatever it does is read and dropped; an end closes.
            const ssize_t n = ::recv(fds[i].fd, lixo, sizeof lixo, MSG_DONTWAIT);
            // Zero bytes means the peer closed its side. EAGAIN and EINTR only mean there is
            // nothing to read now, so the client is kept.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                std::lock_guard<std::mutex> l(m_mutex);
                ::close(fds[i].fd);
                std::erase(m_socketsClientes, fds[i].fd);
                m_clientes = int(m_socketsClientes.size());
            }
        }
    }
}
