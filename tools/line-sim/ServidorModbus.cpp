/*
 * Serves a bank of holding registers over Modbus TCP from a single thread, which polls a wake-up
 * descriptor, the listening socket and the clients. Requests are handled one at a time through one
 * libmodbus context, pointed at the client in turn. atender() applies the simulated faults in a
 * fixed order (recycling, delay, unit filter, forced exception, refused write) before the normal
 * reply and the callbacks. The registers are shared with other threads under m_mutexMapa, and the
 * fault settings are atomics or have their own mutexes, so both can change while the server runs.
 */
#include "ServidorModbus.h"

#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ServidorModbus::ServidorModbus(int quantidadeRegistros) : m_quantidade(quantidadeRegistros)
{
    // Only holding registers are allocated; the counts for coils, discrete inputs and input
    // registers are 0. A failed allocation is reported later by iniciar().
    m_mapa = modbus_mapping_new(0, 0, m_quantidade, 0);
}

ServidorModbus::~ServidorModbus()
{
    parar();
    modbus_mapping_free(m_mapa);
}

QString ServidorModbus::erro() const
{
    return m_erro;
}

bool ServidorModbus::iniciar(const QString &host, quint16 porta)
{
    parar();
    m_erro.clear();
    if (!m_mapa) {
        m_erro = QStringLiteral("Sem memória para os registradores");
        return false;
    }
    const QByteArray h = host.toLatin1();
    m_ctx = modbus_new_tcp(h.constData(), porta);
    if (!m_ctx) {
        m_erro = QStringLiteral("Endereço inválido: %1").arg(host);
        return false;
    }
    m_escuta = modbus_tcp_listen(m_ctx, 16);
    if (m_escuta < 0) {
        m_erro = QStringLiteral("Não foi possível escutar em %1:%2 (%3)")
                     .arg(host)
                     .arg(porta)
                     .arg(QString::fromLocal8Bit(modbus_strerror(errno)));
        // Each failure path releases what it acquired, because parar() returns early when no
        // thread was started and would not free it.
        modbus_free(m_ctx);
        m_ctx = nullptr;
        return false;
    }
    sockaddr_storage endereco{};
    socklen_t tamanho = sizeof endereco;
    // With port 0 the system picks a free one, so the real number is read back from the socket.
    getsockname(m_escuta, reinterpret_cast<sockaddr *>(&endereco), &tamanho);
    m_porta = ntohs(reinterpret_cast<sockaddr_in *>(&endereco)->sin_port);
    if (!m_despertar.abrir()) {
        m_erro = QString::fromLocal8Bit(std::strerror(errno));
        ::close(m_escuta);
        m_escuta = -1;
        modbus_free(m_ctx);
        m_ctx = nullptr;
        return false;
    }
    // Cleared before the thread starts, since a value left by an earlier parar() would end its
    // loop at once.
    m_parar = false;
    m_ativo = true;
    m_thread = std::thread([this] { executar(); });
    return true;
}

void ServidorModbus::parar()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> l(m_mutexAtraso);
        // Set under the delay's mutex so that aguardarAtraso() cannot test the flag, miss the
        // notification and then sleep the whole delay.
        m_parar = true;
    }
    m_cvAtraso.notify_all();
    // The condition variable ends a reply delay; this ends a poll(), which has no timeout of its
    // own.
    m_despertar.despertar();
    // The sockets and the context are released only after the join because the thread uses them
    // until it ends. For the same reason parar() must not be called from a callback, which runs on
    // that thread.
    m_thread.join();
    m_despertar.fechar();
    ::close(m_escuta);
    m_escuta = -1;
    modbus_free(m_ctx);
    m_ctx = nullptr;
    m_ativo = false;
}

quint16 ServidorModbus::registro(int endereco) const
{
    std::lock_guard<std::mutex> l(m_mutexMapa);
    if (!m_mapa || endereco < 0 || endereco >= m_quantidade)
        return 0;
    return m_mapa->tab_registers[endereco];
}

void ServidorModbus::definirRegistro(int endereco, quint16 valor)
{
    definirRegistros(endereco, {valor});
}

void ServidorModbus::definirRegistros(int endereco, const QVector<quint16> &valores)
{
    // One lock for the whole block, the same one held during a reply, so a client's read sees all
    // the new values or none. Addresses outside the bank are skipped one by one: with 10
    // registers, three values from address 8 store only 8 and 9.
    std::lock_guard<std::mutex> l(m_mutexMapa);
    for (int i = 0; i < valores.size(); ++i) {
        const int e = endereco + i;
        if (m_mapa && e >= 0 && e < m_quantidade)
            m_mapa->tab_registers[e] = valores[i];
    }
}

void ServidorModbus::setAoEscrever(std::function<void(int, quint16)> f)
{
    // The server holds this mutex while it runs a callback, so a callback that called this setter
    // or setAoLer() would deadlock.
    std::lock_guard<std::mutex> l(m_mutexCallback);
    m_aoEscrever = std::move(f);
}

void ServidorModbus::setAoLer(std::function<void(int, int)> f)
{
    std::lock_guard<std::mutex> l(m_mutexCallback);
    m_aoLer = std::move(f);
}

void ServidorModbus::recusarEscritas(int endereco, int valor, int vezes)
{
    std::lock_guard<std::mutex> l(m_mutexRecusa);
    m_recusaEndereco = endereco;
    m_recusaValor = valor;
    m_recusaVezes = vezes;
}

void ServidorModbus::setUnidade(int unidade, bool excecaoGateway)
{
    // Stored before the unit because atender() reads them in the opposite order: a request that
    // sees the new unit also sees its flag.
    m_excecaoGateway = excecaoGateway;
    m_unidade = unidade;
}

void ServidorModbus::responderExcecao(int codigo, int vezes, int funcao)
{
    std::lock_guard<std::mutex> l(m_mutexExcecao);
    m_excecaoCodigo = codigo;
    m_excecaoVezes = vezes;
    m_excecaoFuncao = funcao;
}

void ServidorModbus::setReciclarConexao(int requisicoes, int ms)
{
    m_reciclarRequisicoes = requisicoes;
    m_reciclarMs = ms;
}

void ServidorModbus::executar()
{
    std::vector<int> clientes;
    std::vector<pollfd> fds;
    while (!m_parar) {
        fds.clear();
        // Positions matter below: 0 is the wake-up descriptor, 1 the listening socket, and clients
        // start at 2. The list is rebuilt each round because clients come and go.
        fds.push_back({m_despertar.leitura(), POLLIN, 0});
        fds.push_back({m_escuta, POLLIN, 0});
        for (int c : clientes)
            fds.push_back({c, POLLIN, 0});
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
                clientes.push_back(c);
                // The new client is not in `fds` yet, so its first request is served in the next
                // round.
                m_estadoClientes[c] = {0, std::chrono::steady_clock::now()};
                ++m_clientes;
                ++m_aceitas;
            }
        }
        // Closing waits until the loop ends, so no descriptor is closed while later entries of
        // `fds` are still being served.
        std::vector<int> fechar;
        for (size_t i = 2; i < fds.size() && !m_parar; ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                atender(fds[i].fd, fechar);
        }
        for (int c : fechar) {
            ::close(c);
            // The system can give the same descriptor number to a later client, which must start
            // with fresh counters.
            m_estadoClientes.erase(c);
            std::erase(clientes, c);
            --m_clientes;
        }
    }
    for (int c : clientes)
        ::close(c);
    m_estadoClientes.clear();
    m_clientes = 0;
}

bool ServidorModbus::aguardarAtraso()
{
    const int ms = m_atrasoMs;
    if (ms <= 0)
        return true;
    std::unique_lock<std::mutex> l(m_mutexAtraso);
    // This holds up the only server thread, so the other clients wait as well. False means the
    // server is stopping and the request gets no reply.
    m_cvAtraso.wait_for(l, std::chrono::milliseconds(ms), [this] { return m_parar.load(); });
    return !m_parar;
}

void ServidorModbus::atender(int fd, std::vector<int> &fechar)
{
    uint8_t pedido[MODBUS_TCP_MAX_ADU_LENGTH];
    modbus_set_socket(m_ctx, fd);
    const int n = modbus_receive(m_ctx, pedido);
    if (n < 0) {
        fechar.push_back(fd); // the client left or sent garbage
        return;
    }
    if (n == 0)
        return; // addressed to another unit
    // Counted before the filters, so requests that are later left unanswered are included.
    ++m_requisicoes;
    Cliente &cliente = m_estadoClientes[fd];
    ++cliente.requisicoes;
    const int aCada = m_reciclarRequisicoes;
    const int idadeMs = m_reciclarMs;
    // With 3 requests per connection, two are answered and the third closes it; a reconnecting
    // client starts again from zero.
    if ((aCada > 0 && cliente.requisicoes % quint64(aCada) == 0) ||
        (idadeMs > 0 && std::chrono::steady_clock::now() - cliente.inicio >= std::chrono::milliseconds(idadeMs))) {
        ++m_recicladas;
        fechar.push_back(fd);
        return;
    }
    if (!aguardarAtraso())
        return;

    // Over TCP the header is 7 bytes: pedido[6] is the unit, pedido[7] the function code, and the
    // address follows at 8 and 9.
    const int h = modbus_get_header_length(m_ctx);
    const int unidade = m_unidade;
    if (unidade >= 0 && pedido[h - 1] != unidade) {
        if (m_excecaoGateway) {
            if (modbus_reply_exception(m_ctx, pedido, MODBUS_EXCEPTION_GATEWAY_TARGET) < 0)
                fechar.push_back(fd);
            else
                ++m_respostas;
        }
        return;
    }
    {
        std::lock_guard<std::mutex> l(m_mutexExcecao);
        // A negative count is never decremented and so lasts until replaced; 0 turns the exception
        // off.
        if (m_excecaoVezes != 0 && (m_excecaoFuncao == 0 || pedido[h] == m_excecaoFuncao)) {
            if (m_excecaoVezes > 0)
                --m_excecaoVezes;
            if (modbus_reply_exception(m_ctx, pedido, unsigned(m_excecaoCodigo)) < 0)
                fechar.push_back(fd);
            else
                ++m_respostas;
            return;
        }
    }
    const int funcao = pedido[h];
    // These defaults stay for other function codes, so neither callback is called for them.
    int inicio = -1;
    int quantidade = 0;
    int lidoInicio = -1;
    int lidos = 0;
    if (funcao == 0x06) { // write single register
        // Modbus sends the high byte first: 0x01 and 0x2C give address 300.
        inicio = (pedido[h + 1] << 8) | pedido[h + 2];
        quantidade = 1;
    } else if (funcao == 0x10) { // write multiple registers
        inicio = (pedido[h + 1] << 8) | pedido[h + 2];
        quantidade = (pedido[h + 3] << 8) | pedido[h + 4];
    } else if (funcao == 0x03) { // read holding registers
        lidoInicio = (pedido[h + 1] << 8) | pedido[h + 2];
        lidos = (pedido[h + 3] << 8) | pedido[h + 4];
    }
    if (quantidade > 0) {
        std::lock_guard<std::mutex> l(m_mutexRecusa);
        const int valor = funcao == 0x06 ? ((pedido[h + 3] << 8) | pedido[h + 4]) : -1;
        // A block write is refused whole if it covers the address: start 10 with 4 registers
        // covers 10 to 13, so 13 matches and 14 does not.
        if (m_recusaVezes > 0 && inicio <= m_recusaEndereco &&
            m_recusaEndereco < inicio + quantidade &&
            (m_recusaValor < 0 || m_recusaValor == valor)) {
            --m_recusaVezes;
            if (modbus_reply_exception(m_ctx, pedido, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE) < 0)
                fechar.push_back(fd);
            else
                ++m_respostas;
            return;
        }
    }
    std::vector<std::pair<int, quint16>> escritos;
    {
        std::lock_guard<std::mutex> l(m_mutexMapa);
        // This call decodes the request, updates the registers and sends the reply, all under the
        // lock that registro() and definirRegistros() take.
        if (modbus_reply(m_ctx, pedido, n, m_mapa) < 0) {
            fechar.push_back(fd);
            return;
        }
        // An exception reply for an address outside the bank also counts as sent, so the range is
        // checked again before reading back. The values are copied so the callbacks can run
        // without the map's lock and may use the register methods.
        if (inicio >= 0 && inicio + quantidade <= m_quantidade) {
            for (int i = 0; i < quantidade; ++i)
                escritos.emplace_back(inicio + i, m_mapa->tab_registers[inicio + i]);
        }
    }
    ++m_respostas;
    // Called under the lock so setAoEscrever() returns only once no call is in flight.
    std::lock_guard<std::mutex> l(m_mutexCallback);
    if (m_aoEscrever) {
        for (const auto &[endereco, valor] : escritos)
            m_aoEscrever(endereco, valor);
    }
    if (m_aoLer && lidos > 0)
        m_aoLer(lidoInicio, lidos);
}
