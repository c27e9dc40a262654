/*
 * Accepts raw TCP connections and turns what they carried into numbered files. iniciar() opens the
 * listening socket and the wake-up pipe and starts one thread; executar() there polls them
 * together with the clients, gathers bytes per socket and passes a finished job to gravar(). Other
 * threads reach it through atomics for stopping and for cutting jobs, and through m_mutex for the
 * file list, the numbering and the callbacks. parar() must join the thread before the descriptors
 * it polls are closed.
 */
#include "ImpressoraRaw.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <map>
#include <set>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

ImpressoraRaw::ImpressoraRaw(const QString &pasta) : m_pasta(QDir(pasta).absolutePath()) {}

ImpressoraRaw::~ImpressoraRaw()
{
    parar();
}

bool ImpressoraRaw::iniciar(const QString &host, quint16 porta)
{
    parar();
    m_erro.clear();
    if (!QDir().mkpath(m_pasta)) {
        m_erro = QStringLiteral("Não foi possível criar a pasta %1").arg(m_pasta);
        return false;
    }
    {
        // Continue after the files a previous run left, never over them.
        std::lock_guard<std::mutex> l(m_mutex);
        static const QRegularExpression re(QStringLiteral("^etiqueta-(\\d+)\\.prn$"));
        // With etiqueta-000003.prn and etiqueta-000012.prn in the folder, m_numero becomes 12 and
        // the next label is 000013. Taking the maximum also keeps the count of an earlier start of
        // this object.
        for (const QString &nome : QDir(m_pasta).entryList(QDir::Files)) {
            const auto m = re.match(nome);
            if (m.hasMatch())
                m_numero = std::max(m_numero, m.captured(1).toInt());
        }
    }
    addrinfo dicas{};
    dicas.ai_family = AF_UNSPEC;
    dicas.ai_socktype = SOCK_STREAM;
    // Numeric host and port only, so no name lookup can delay the start; a host name such as
    // localhost ends in the error below.
    dicas.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *res = nullptr;
    const QByteArray h = host.toLatin1();
    const QByteArray p = QByteArray::number(porta);
    if (getaddrinfo(h.constData(), p.constData(), &dicas, &res) != 0 || !res) {
        m_erro = QStringLiteral("Endereço inválido: %1").arg(host);
        return false;
    }
    m_escuta = socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int um = 1;
    if (m_escuta >= 0)
        setsockopt(m_escuta, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    if (m_escuta < 0 || bind(m_escuta, res->ai_addr, res->ai_addrlen) != 0 || listen(m_escuta, 16) != 0) {
        m_erro = QStringLiteral("Não foi possível escutar em %1:%2 (%3)")
                     .arg(host)
                     .arg(porta)
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (m_escuta >= 0)
            ::close(m_escuta);
        m_escuta = -1;
        freeaddrinfo(res);
        return false;
    }
    freeaddrinfo(res);
    sockaddr_storage endereco{};
    socklen_t tamanho = sizeof endereco;
    // Asks the socket for its port, since with porta 0 the system picks it at bind.
    getsockname(m_escuta, reinterpret_cast<sockaddr *>(&endereco), &tamanho);
    m_porta = endereco.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&endereco)->sin6_port)
                                             : ntohs(reinterpret_cast<sockaddr_in *>(&endereco)->sin_port);
    if (!m_despertar.abrir()) {
        m_erro = QString::fromLocal8Bit(std::strerror(errno));
        ::close(m_escuta);
        m_escuta = -1;
        return false;
    }
    m_parar = false;
    m_thread = std::thread([this] { executar(); });
    return true;
}

void ImpressoraRaw::parar()
{
    if (!m_thread.joinable())
        return;
    // The flag goes first, so the thread finds it set when the pipe wakes it. The descriptors are
    // closed after the join, as poll() may still be using them.
    m_parar = true;
    m_despertar.despertar();
    m_thread.join();
    m_despertar.fechar();
    ::close(m_escuta);
    m_escuta = -1;
}

void ImpressoraRaw::cortarProximos(int trabalhos, int bytes)
{
    // The size is stored before the count, so a connection that claims a cut from the new count
    // does not use the previous size.
    m_bytesCorte = std::max(1, bytes);
    m_cortar = std::max(0, trabalhos);
}

QStringList ImpressoraRaw::arquivos() const
{
    std::lock_guard<std::mutex> l(m_mutex);
    return m_arquivos;
}

void ImpressoraRaw::setAoReceber(std::function<void(const QString &, qint64)> f)
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_aoReceber = std::move(f);
}

void ImpressoraRaw::setAoTerminarTrabalho(std::function<void(qint64)> f)
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_aoTerminar = std::move(f);
}

QString ImpressoraRaw::gravar(const QByteArray &dados)
{
    std::lock_guard<std::mutex> l(m_mutex);
    const QString nome = QDir(m_pasta).filePath(
        QStringLiteral("etiqueta-%1.prn").arg(++m_numero, 6, 10, QLatin1Char('0')));
    // Written under another name and renamed: whoever watches the folder sees whole labels.
    // Not synced to disk: a printer keeps no file, and a flush per label here would compete
    // for the disk with the station's database on the same machine.
    const QString temporario = QDir(m_pasta).filePath(QLatin1Char('.') + QFileInfo(nome).fileName() +
                                                      QStringLiteral(".tmp"));
    QFile f(temporario);
    const bool escrito = f.open(QIODevice::WriteOnly) && f.write(dados) == dados.size() && f.flush();
    f.close();
    if (!escrito || !QFile::rename(temporario, nome)) {
        QFile::remove(temporario);
        return {};
    }
    m_arquivos << nome;
    ++m_recebidas;
    // Runs with m_mutex held: the callback must not call arquivos() or the setters, which lock the
    // same mutex.
    if (m_aoReceber)
        m_aoReceber(nome, dados.size());
    return nome;
}

void ImpressoraRaw::executar()
{
    std::map<int, QByteArray> trabalhos; // socket -> bytes received so far
    std::set<int> aCortar;               // sockets of jobs this printer will drop
    std::vector<pollfd> fds;
    char buffer[16384];
    while (!m_parar) {
        fds.clear();
        fds.push_back({m_despertar.leitura(), POLLIN, 0});
        fds.push_back({m_escuta, POLLIN, 0});
        for (const auto &t : trabalhos)
            fds.push_back({t.first, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (m_parar)
            break;
        if (fds[1].revents & POLLIN) {
            const int c = accept4(m_escuta, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                trabalhos.emplace(c, QByteArray());
                // Takes one cut from the counter without going below zero, even if
                // cortarProximos() changes it meanwhile; a failed exchange reloads n and tries
                // again.
                for (int n = m_cortar.load(); n > 0;)
                    if (m_cortar.compare_exchange_weak(n, n - 1)) {
                        aCortar.insert(c);
                        break;
                    }
            }
        }
        // Clients start at index 2, after the pipe and the listening socket. A connection accepted
        // just above is not in fds yet and is polled on the next round.
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int fd = fds[i].fd;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                // With a limit of 1000, a marked job goes on waiting after a first piece of 600
                // bytes, and a second one brings it to 1200 and the reset. A marked job that
                // closes before the limit is stored like the others.
                trabalhos[fd].append(buffer, n);
                if (!aCortar.count(fd) || trabalhos[fd].size() < m_bytesCorte.load())
                    continue;
                // Reset, not closed: the sender sees the link drop mid-label.
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::close(fd);
                trabalhos.erase(fd);
                aCortar.erase(fd);
                ++m_cortados;
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // End of the job (or a broken connection: keep what arrived, the label may
            // still be readable and nothing is thrown away silently).
            if (!trabalhos[fd].isEmpty()) {
                {
                    // The lock is confined to this block because gravar() takes the same
                    // non-recursive mutex.
                    std::lock_guard<std::mutex> l(m_mutex);
                    if (m_aoTerminar)
                        m_aoTerminar(trabalhos[fd].size());
                }
                gravar(trabalhos[fd]);
            }
            ::close(fd);
            // Must go with the close: the system may give the same descriptor number to the next
            // connection, and emplace() would then keep the old bytes.
            trabalhos.erase(fd);
            aCortar.erase(fd);
        }
    }
    // On stopping, jobs whose sender has not closed are stored with what arrived, without calling
    // m_aoTerminar.
    for (const auto &t : trabalhos) {
        if (!t.second.isEmpty())
            gravar(t.second);
        ::close(t.first);
    }
}
