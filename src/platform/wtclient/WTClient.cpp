// PLC client library over Modbus TCP. See WTClient.h for the mapping and the guarantees.

#define WTCLIENT_BIBLIOTECA
#include "WTClient.h"

#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr uint16_t REGISTRO_VAZIO = 0xFFFF;
constexpr uint32_t TEMPO_LIMITE_PADRAO_MS = 500;

struct Grupo
{
    int32_t taxaAtualizacao = 0;
    float bandaMorta = 0.0f;
    std::map<int32_t, int> itens; // item handle -> register address
};

struct Conexao
{
    std::mutex mutex; // one request at a time on this connection
    modbus_t *ctx = nullptr;
    bool ligado = false;    // TCP connection open
    bool encerrada = false; // DisconnectOPC ran: every later call fails
    int32_t bufferizado = 0;
    int32_t proximoGrupo = 1;
    int32_t proximoItem = 1;
    std::map<int32_t, Grupo> grupos;

    ~Conexao()
    {
        if (ctx) {
            if (ligado)
                modbus_close(ctx);
            modbus_free(ctx);
        }
    }
};

std::mutex mutexTabela;
std::map<int32_t, std::shared_ptr<Conexao>> conexoes;
int32_t proximaConexao = 1; // handles are never reused, so a stale one cannot reach a new PLC

std::shared_ptr<Conexao> buscar(int32_t handle)
{
    std::lock_guard<std::mutex> l(mutexTabela);
    const auto it = conexoes.find(handle);
    return it == conexoes.end() ? nullptr : it->second;
}

uint32_t tempoLimiteMs()
{
    const char *env = std::getenv("WTCLIENT_TIMEOUT_MS");
    if (!env || !*env)
        return TEMPO_LIMITE_PADRAO_MS;
    char *fim = nullptr;
    const long v = std::strtol(env, &fim, 10);
    if (*fim != '\0' || v <= 0)
        return TEMPO_LIMITE_PADRAO_MS;
    return static_cast<uint32_t>(v < 10 ? 10 : (v > 60000 ? 60000 : v));
}

std::string aparar(const char *s)
{
    std::string t = s ? s : "";
    const auto ini = t.find_first_not_of(" \t");
    if (ini == std::string::npos)
        return {};
    const auto fim = t.find_last_not_of(" \t");
    return t.substr(ini, fim - ini + 1);
}

bool somenteDigitos(const std::string &s)
{
    if (s.empty())
        return false;
    for (char ch : s) {
        if (ch < '0' || ch > '9')
            return false;
    }
    return true;
}

// "host:port" or "[v6]:port"
bool separarServidor(const char *servidor, std::string &host, std::string &porta)
{
    const std::string s = aparar(servidor);
    const auto dp = s.rfind(':');
    if (dp == std::string::npos)
        return false;
    host = s.substr(0, dp);
    porta = s.substr(dp + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty() || !somenteDigitos(porta) || porta.size() > 5)
        return false;
    const long p = std::strtol(porta.c_str(), nullptr, 10);
    return p >= 1 && p <= 65535;
}

// "N" or "N[k]" -> N + k; -1 for anything else
int enderecoItem(const char *nome)
{
    if (!nome)
        return -1;
    const char *p = nome;
    auto espacos = [&p] {
        while (*p == ' ' || *p == '\t')
            ++p;
    };
    auto numero = [&p](long &v) {
        if (*p < '0' || *p > '9')
            return false;
        v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (*p - '0');
            if (v > 65535)
                return false;
            ++p;
        }
        return true;
    };
    long base = 0;
    long deslocamento = 0;
    espacos();
    if (!numero(base))
        return -1;
    espacos();
    if (*p == '[') {
        ++p;
        espacos();
        if (!numero(deslocamento))
            return -1;
        espacos();
        if (*p != ']')
            return -1;
        ++p;
        espacos();
    }
    if (*p != '\0' || base + deslocamento > 65535)
        return -1;
    return static_cast<int>(base + deslocamento);
}

int64_t horarioAtual()
{
    using namespace std::chrono;
    // Windows file time: 100 ns units since 1601-01-01 UTC
    constexpr int64_t DE_1601_A_1970 = 116444736000000000LL;
    const auto d = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return DE_1601_A_1970 + d / 100;
}

bool garantirLigacao(Conexao &c)
{
    if (c.ligado)
        return true;
    if (modbus_connect(c.ctx) == -1)
        return false;
    // One register per request: Nagle would hold each small request back.
    const int fd = modbus_get_socket(c.ctx);
    const int um = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
    c.ligado = true;
    return true;
}

// A request failed. A Modbus exception is a complete answer and leaves the stream in step;
// anything else (time limit, reset, garbled reply) may leave a late reply in the socket, so
// the connection is dropped and the next request opens a fresh one.
void falhou(Conexao &c)
{
    const int e = errno;
    const bool excecao = e >= EMBXILFUN && e <= EMBXGTAR;
    if (!excecao && c.ligado) {
        modbus_close(c.ctx);
        c.ligado = false;
    }
}

int localizarItem(Conexao &c, int32_t grupo, int32_t item)
{
    const auto g = c.grupos.find(grupo);
    if (g == c.grupos.end())
        return -1;
    const auto i = g->second.itens.find(item);
    return i == g->second.itens.end() ? -1 : i->second;
}

void valorVazio(WTValor *valor)
{
    if (!valor)
        return;
    std::memset(valor, 0, sizeof *valor);
    valor->tipo = WT_VAZIO;
}

// Value to store in a register; false when it is not one.
bool registroDoValor(const WTValor *valor, uint16_t &registro)
{
    if (!valor)
        return false;
    long v = 0;
    switch (valor->tipo) {
    case WT_VAZIO:
        registro = REGISTRO_VAZIO;
        return true;
    case WT_INTEIRO:
        v = valor->inteiro;
        break;
    case WT_TEXTO: {
        char texto[WT_TAMANHO_TEXTO];
        std::memcpy(texto, valor->texto, sizeof texto);
        texto[WT_TAMANHO_TEXTO - 1] = '\0';
        const std::string t = aparar(texto);
        if (t.empty()) {
            registro = REGISTRO_VAZIO;
            return true;
        }
        if (!somenteDigitos(t) || t.size() > 5)
            return false;
        v = std::strtol(t.c_str(), nullptr, 10);
        break;
    }
    default:
        return false;
    }
    // 0xFFFF is the empty value: no integer may collide with it
    if (v < 0 || v >= REGISTRO_VAZIO)
        return false;
    registro = static_cast<uint16_t>(v);
    return true;
}

} // namespace

extern "C" {

int32_t ConnectOPC(const char *maquina, const char *servidor, int32_t bufferizado)
{
    (void)maquina; // always the local machine
    std::string host;
    std::string porta;
    if (!separarServidor(servidor, host, porta))
        return -1;
    auto c = std::make_shared<Conexao>();
    c->bufferizado = bufferizado;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        c->ctx = modbus_new_tcp(host.c_str(), static_cast<int>(std::strtol(porta.c_str(), nullptr, 10)));
    else
        c->ctx = modbus_new_tcp_pi(host.c_str(), porta.c_str());
    if (!c->ctx)
        return -1;
    const uint32_t ms = tempoLimiteMs();
    // The same limit bounds the connect, the wait for a reply and the gap between its bytes.
    modbus_set_response_timeout(c->ctx, ms / 1000, (ms % 1000) * 1000);
    modbus_set_byte_timeout(c->ctx, ms / 1000, (ms % 1000) * 1000);
    modbus_set_error_recovery(c->ctx, MODBUS_ERROR_RECOVERY_NONE);
    if (!garantirLigacao(*c))
        return -1;
    std::lock_guard<std::mutex> l(mutexTabela);
    if (proximaConexao == INT32_MAX)
        return -1;
    const int32_t handle = proximaConexao++;
    conexoes.emplace(handle, std::move(c));
    return handle;
}

int32_t AddOPCGroup(int32_t conexao, const char *nomeGrupo, int32_t *taxaAtualizacao, float *bandaMorta)
{
    (void)nomeGrupo;
    const auto c = buscar(conexao);
    if (!c)
        return -1;
    std::lock_guard<std::mutex> l(c->mutex);
    if (c->encerrada)
        return -1;
    Grupo g;
    if (taxaAtualizacao)
        g.taxaAtualizacao = *taxaAtualizacao;
    if (bandaMorta)
        g.bandaMorta = *bandaMorta;
    const int32_t handle = c->proximoGrupo++;
    c->grupos.emplace(handle, std::move(g));
    return handle;
}

int32_t NumberOfOPCItems(int32_t conexao)
{
    return buscar(conexao) ? 0 : -1;
}

void GetOPCItemName(int32_t conexao, int32_t indice, char *nome, int32_t tamanho)
{
    (void)conexao;
    (void)indice;
    if (nome && tamanho > 0)
        nome[0] = '\0';
}

int32_t AddOPCItem(int32_t conexao, int32_t grupo, const char *nomeItem)
{
    const int endereco = enderecoItem(nomeItem);
    if (endereco < 0)
        return -1;
    const auto c = buscar(conexao);
    if (!c)
        return -1;
    std::lock_guard<std::mutex> l(c->mutex);
    const auto g = c->grupos.find(grupo);
    if (c->encerrada || g == c->grupos.end())
        return -1;
    const int32_t handle = c->proximoItem++;
    g->second.itens.emplace(handle, endereco);
    return handle;
}

int32_t ReadOPCItem(int32_t conexao, int32_t grupo, int32_t item, WTValor *valor, int64_t *horario,
                    int32_t *qualidade)
{
    valorVazio(valor);
    if (horario)
        *horario = horarioAtual();
    if (qualidade)
        *qualidade = WT_QUALIDADE_RUIM;
    const auto c = buscar(conexao);
    if (!c)
        return -1;
    std::lock_guard<std::mutex> l(c->mutex);
    if (c->encerrada)
        return -1;
    const int endereco = localizarItem(*c, grupo, item);
    if (endereco < 0 || !garantirLigacao(*c))
        return -1;
    uint16_t registro = 0;
    if (modbus_read_registers(c->ctx, endereco, 1, &registro) != 1) {
        falhou(*c);
        return -1;
    }
    if (valor && registro != REGISTRO_VAZIO) {
        valor->tipo = WT_INTEIRO;
        valor->inteiro = registro;
    }
    if (horario)
        *horario = horarioAtual();
    if (qualidade)
        *qualidade = WT_QUALIDADE_BOA;
    return 0;
}

void ConvertFileTimeToVBDate(const int64_t *horario, double *data)
{
    if (!horario || !data)
        return;
    // 864e9 file-time units a day; 109205 days from 1601-01-01 to 1899-12-30
    *data = static_cast<double>(*horario) / 864000000000.0 - 109205.0;
}

int32_t WriteOPCItem(int32_t conexao, int32_t grupo, int32_t item, const WTValor *valor, int32_t assincrono)
{
    (void)assincrono;
    uint16_t registro = 0;
    if (!registroDoValor(valor, registro))
        return -1;
    const auto c = buscar(conexao);
    if (!c)
        return -1;
    std::lock_guard<std::mutex> l(c->mutex);
    if (c->encerrada)
        return -1;
    const int endereco = localizarItem(*c, grupo, item);
    if (endereco < 0 || !garantirLigacao(*c))
        return -1;
    if (modbus_write_register(c->ctx, endereco, registro) != 1) {
        falhou(*c);
        return -1;
    }
    return 0;
}

void RemoveOPCItem(int32_t conexao, int32_t grupo, int32_t item)
{
    const auto c = buscar(conexao);
    if (!c)
        return;
    std::lock_guard<std::mutex> l(c->mutex);
    const auto g = c->grupos.find(grupo);
    if (g != c->grupos.end())
        g->second.itens.erase(item);
}

void RemoveOPCGroup(int32_t conexao, int32_t grupo)
{
    const auto c = buscar(conexao);
    if (!c)
        return;
    std::lock_guard<std::mutex> l(c->mutex);
    c->grupos.erase(grupo);
}

void DisconnectOPC(int32_t conexao)
{
    std::shared_ptr<Conexao> c;
    {
        std::lock_guard<std::mutex> l(mutexTabela);
        const auto it = conexoes.find(conexao);
        if (it == conexoes.end())
            return;
        c = std::move(it->second);
        conexoes.erase(it);
    }
    // Waits for a request in progress on another thread; the object itself goes when the
    // last caller lets go of it.
    std::lock_guard<std::mutex> l(c->mutex);
    c->encerrada = true;
    c->grupos.clear();
    if (c->ligado) {
        modbus_close(c->ctx);
        c->ligado = false;
    }
}

} // extern "C"
