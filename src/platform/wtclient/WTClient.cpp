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
#include <set>
#include <string>
#include <vector>

namespace {

constexpr uint16_t REGISTRO_VAZIO = 0xFFFF;
constexpr uint32_t TEMPO_LIMITE_PADRAO_MS = 500;
constexpr int UNIDADE_PADRAO = 255;
constexpr int MAXIMO_REGISTROS_LEITURA = 125; // Modbus limit of one read
constexpr int LACUNA_MAXIMA = 16;              // registers read and dropped between two items
// A value brought by a grouped read serves the next read of its item only this soon after:
// the worker reads an identifier and then its data items at once, never much later.
constexpr auto VALIDADE_VALOR = std::chrono::milliseconds(1000);

using Relogio = std::chrono::steady_clock;

// How far a group's reads may reach beyond the item asked for.
enum class Agrupamento { ComLacunas, Adjacentes, Unico };

struct Guardado
{
    uint16_t registro = 0;
    Relogio::time_point lido;
};

struct Grupo
{
    int32_t taxaAtualizacao = 0;
    float bandaMorta = 0.0f;
    std::map<int32_t, int> itens; // item handle -> register address
    Agrupamento agrupamento = Agrupamento::ComLacunas;
    std::map<int, Guardado> guardados; // values of a grouped read not yet given to their item
};

struct Conexao
{
    std::mutex mutex; // one request at a time on this connection
    modbus_t *ctx = nullptr;
    bool ligado = false;    // TCP connection open
    bool encerrada = false; // DisconnectOPC ran: every later call fails
    bool respondeu = false; // the server answered a request since ConnectOPC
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

// A time limit in ms from text; 0 when the text is not a positive number.
uint32_t tempoLimiteDe(const std::string &texto)
{
    if (texto.empty() || texto.size() > 9)
        return 0;
    for (char ch : texto) {
        if (ch < '0' || ch > '9')
            return 0;
    }
    const long v = std::strtol(texto.c_str(), nullptr, 10);
    if (v <= 0)
        return 0;
    return static_cast<uint32_t>(v < 10 ? 10 : (v > 60000 ? 60000 : v));
}

uint32_t tempoLimitePadraoMs()
{
    const char *env = std::getenv("WTCLIENT_TIMEOUT_MS");
    const uint32_t ms = env ? tempoLimiteDe(env) : 0;
    return ms != 0 ? ms : TEMPO_LIMITE_PADRAO_MS;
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

struct EnderecoServidor
{
    std::string host;
    std::string porta;
    int unidade = UNIDADE_PADRAO;
    uint32_t tempoLimiteMs = 0; // 0: the default
};

// "host:port[/unit][?resposta=ms]" or "[v6]:port[/unit][?resposta=ms]"
bool separarServidor(const char *servidor, EnderecoServidor &e)
{
    std::string s = aparar(servidor);
    const auto interrogacao = s.find('?');
    if (interrogacao != std::string::npos) {
        const std::string opcao = s.substr(interrogacao + 1);
        const std::string chave = "resposta=";
        if (opcao.compare(0, chave.size(), chave) != 0)
            return false;
        e.tempoLimiteMs = tempoLimiteDe(opcao.substr(chave.size()));
        if (e.tempoLimiteMs == 0)
            return false;
        s = s.substr(0, interrogacao);
    }
    const auto barra = s.rfind('/');
    if (barra != std::string::npos) {
        const std::string unidade = s.substr(barra + 1);
        if (!somenteDigitos(unidade) || unidade.size() > 3)
            return false;
        e.unidade = static_cast<int>(std::strtol(unidade.c_str(), nullptr, 10));
        if (e.unidade > 255)
            return false;
        s = s.substr(0, barra);
    }
    std::string &host = e.host;
    std::string &porta = e.porta;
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
    // Small requests, each waited for: Nagle would hold them back.
    const int fd = modbus_get_socket(c.ctx);
    const int um = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
    c.ligado = true;
    return true;
}

// A request failed (errno `e`). A Modbus exception is a complete answer and leaves the stream
// in step; anything else (time limit, reset, garbled reply) may leave a late reply in the
// socket, so the connection is dropped and the next request opens a fresh one. Returns why.
int32_t falhou(Conexao &c, int e)
{
    const bool excecao = e >= EMBXILFUN && e <= EMBXGTAR;
    const bool estavaLigado = c.ligado;
    if (!excecao && c.ligado) {
        modbus_close(c.ctx);
        c.ligado = false;
    }
    if (e == EMBXGPATH || e == EMBXGTAR)
        return WT_FALHA_UNIDADE;
    if (excecao) {
        c.respondeu = true;
        return WT_FALHA_EXCECAO;
    }
    // The server took the connection and has never answered: it does not serve this unit
    // (a server behind a gateway, a PLC that only answers its own unit id).
    if (e == ETIMEDOUT && estavaLigado && !c.respondeu)
        return WT_FALHA_UNIDADE;
    return WT_FALHA_COMUNICACAO;
}

int32_t qualidadeDaFalha(int32_t falha)
{
    switch (falha) {
    case WT_FALHA_UNIDADE:
        return WT_QUALIDADE_CONFIGURACAO;
    case WT_FALHA_EXCECAO:
        return WT_QUALIDADE_FALHA_DISPOSITIVO;
    default:
        return WT_QUALIDADE_SEM_COMUNICACAO;
    }
}

// The registers one read brings for `endereco`: the run of the group's items around it.
void faixaLeitura(const Grupo &g, int endereco, int &inicio, int &quantidade)
{
    inicio = endereco;
    quantidade = 1;
    if (g.agrupamento == Agrupamento::Unico)
        return;
    const int passoMaximo = g.agrupamento == Agrupamento::ComLacunas ? LACUNA_MAXIMA + 1 : 1;
    std::set<int> enderecos;
    for (const auto &item : g.itens)
        enderecos.insert(item.second);
    // Runs from the lowest address up, each as long as the limit allows.
    int inicioFaixa = -1;
    int fimFaixa = -1;
    for (const int a : enderecos) {
        if (inicioFaixa < 0 || a - fimFaixa > passoMaximo || a - inicioFaixa >= MAXIMO_REGISTROS_LEITURA) {
            if (inicioFaixa >= 0 && inicioFaixa <= endereco && endereco <= fimFaixa)
                break;
            inicioFaixa = a;
        }
        fimFaixa = a;
    }
    if (inicioFaixa >= 0 && inicioFaixa <= endereco && endereco <= fimFaixa) {
        inicio = inicioFaixa;
        quantidade = fimFaixa - inicioFaixa + 1;
    }
}

// Reads the register of `endereco` for group `g`, from a value kept by an earlier grouped read
// or with a new one. 0 or a WT_FALHA_* code.
int32_t lerRegistro(Conexao &c, Grupo &g, int endereco, uint16_t &registro)
{
    const auto agora = Relogio::now();
    const auto guardado = g.guardados.find(endereco);
    if (guardado != g.guardados.end()) {
        const bool valido = agora - guardado->second.lido < VALIDADE_VALOR;
        registro = guardado->second.registro;
        g.guardados.erase(guardado); // given once: the next read of the item asks the server
        if (valido)
            return 0;
    }
    for (;;) {
        if (!garantirLigacao(c))
            return WT_FALHA_COMUNICACAO;
        int inicio = 0;
        int quantidade = 0;
        faixaLeitura(g, endereco, inicio, quantidade);
        uint16_t lidos[MAXIMO_REGISTROS_LEITURA];
        if (modbus_read_registers(c.ctx, inicio, quantidade, lidos) != quantidade) {
            const int e = errno;
            // Registers between or around the items the server does not have: ask for less.
            if ((e == EMBXILADD || e == EMBXILVAL) && quantidade > 1) {
                c.respondeu = true;
                g.agrupamento = g.agrupamento == Agrupamento::ComLacunas ? Agrupamento::Adjacentes
                                                                          : Agrupamento::Unico;
                continue;
            }
            g.guardados.clear(); // nothing read before a failure is given out after it
            return falhou(c, e);
        }
        c.respondeu = true;
        const auto lido = Relogio::now();
        g.guardados.clear();
        for (const auto &item : g.itens) {
            const int a = item.second;
            if (a != endereco && a >= inicio && a < inicio + quantidade)
                g.guardados[a] = {lidos[a - inicio], lido};
        }
        registro = lidos[endereco - inicio];
        return 0;
    }
}

int localizarItem(Conexao &c, int32_t grupo, int32_t item, Grupo **g = nullptr)
{
    const auto it = c.grupos.find(grupo);
    if (it == c.grupos.end())
        return -1;
    const auto i = it->second.itens.find(item);
    if (i == it->second.itens.end())
        return -1;
    if (g)
        *g = &it->second;
    return i->second;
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
    EnderecoServidor endereco;
    if (!separarServidor(servidor, endereco))
        return -1;
    const std::string &host = endereco.host;
    const std::string &porta = endereco.porta;
    auto c = std::make_shared<Conexao>();
    c->bufferizado = bufferizado;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        c->ctx = modbus_new_tcp(host.c_str(), static_cast<int>(std::strtol(porta.c_str(), nullptr, 10)));
    else
        c->ctx = modbus_new_tcp_pi(host.c_str(), porta.c_str());
    if (!c->ctx)
        return -1;
    modbus_set_slave(c->ctx, endereco.unidade);
    const uint32_t ms = endereco.tempoLimiteMs != 0 ? endereco.tempoLimiteMs : tempoLimitePadraoMs();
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
        return WT_FALHA_COMUNICACAO;
    std::lock_guard<std::mutex> l(c->mutex);
    if (c->encerrada)
        return WT_FALHA_COMUNICACAO;
    Grupo *g = nullptr;
    const int endereco = localizarItem(*c, grupo, item, &g);
    if (endereco < 0)
        return WT_FALHA_COMUNICACAO;
    uint16_t registro = 0;
    const int32_t rc = lerRegistro(*c, *g, endereco, registro);
    if (rc != 0) {
        if (qualidade)
            *qualidade = qualidadeDaFalha(rc);
        return rc;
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
        return WT_FALHA_COMUNICACAO;
    std::lock_guard<std::mutex> l(c->mutex);
    if (c->encerrada)
        return WT_FALHA_COMUNICACAO;
    Grupo *g = nullptr;
    const int endereco = localizarItem(*c, grupo, item, &g);
    if (endereco < 0 || !garantirLigacao(*c))
        return WT_FALHA_COMUNICACAO;
    g->guardados.erase(endereco); // what was read before the write is no longer there
    if (modbus_write_register(c->ctx, endereco, registro) != 1)
        return falhou(*c, errno);
    c->respondeu = true;
    return 0;
}

void RemoveOPCItem(int32_t conexao, int32_t grupo, int32_t item)
{
    const auto c = buscar(conexao);
    if (!c)
        return;
    std::lock_guard<std::mutex> l(c->mutex);
    const auto g = c->grupos.find(grupo);
    if (g != c->grupos.end()) {
        g->second.itens.erase(item);
        g->second.guardados.clear();
    }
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
