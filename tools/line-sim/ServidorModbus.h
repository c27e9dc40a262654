#pragma once
// A Modbus TCP server with a bank of holding registers, run in its own thread: the conveyor
// PLC of the simulator and of the tests. Any number of clients; replies in arrival order.

#include "Despertador.h"

#include <QString>
#include <QVector>

#include <atomic>
#include <chrono>
#include <map>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct _modbus;
struct _modbus_mapping_t;

class ServidorModbus
{
public:
    explicit ServidorModbus(int quantidadeRegistros = 1024);
    ~ServidorModbus();
    ServidorModbus(const ServidorModbus &) = delete;
    ServidorModbus &operator=(const ServidorModbus &) = delete;

    // Listens on host:porta (0 = a free port). False with erro() when it cannot.
    bool iniciar(const QString &host = QStringLiteral("127.0.0.1"), quint16 porta = 0);
    // Closes the listening socket and every client at once, like a PLC switched off.
    // The registers keep their values; iniciar() again brings it back.
    void parar();
    bool ativo() const { return m_ativo; }
    quint16 porta() const { return m_porta; }
    QString erro() const;

    int quantidadeRegistros() const { return m_quantidade; }
    quint16 registro(int endereco) const;
    void definirRegistro(int endereco, quint16 valor);
    void definirRegistros(int endereco, const QVector<quint16> &valores);

    // Waits this long before each reply (a PLC that answers late); 0 = at once.
    void setAtrasoResposta(int ms) { m_atrasoMs = ms; }
    // Called on the server's thread after a client wrote holding registers, one call per
    // register, with the value already stored and the reply already sent. Once this returns,
    // the previous function is no longer running.
    void setAoEscrever(std::function<void(int endereco, quint16 valor)> f);

    // Called on the server's thread after a client read holding registers (the reply sent),
    // with the first address and the count.
    void setAoLer(std::function<void(int inicio, int quantidade)> f);
    // The next `vezes` writes to `endereco` (of `valor` only, or of any value when -1) are
    // refused with a Modbus exception and not stored: a PLC that turns a write down.
    void recusarEscritas(int endereco, int valor, int vezes);

    // Answers only unit `unidade` (-1: every unit, the default). A request for another unit
    // gets no answer at all, like a server that does not know it, or with `excecaoGateway`
    // the gateway's exception 0x0B (target device failed to respond).
    void setUnidade(int unidade, bool excecaoGateway = false);
    // The next `vezes` requests (-1: every request until called again with 0)
    // are answered with the Modbus exception `codigo` and change nothing.
    // `funcao` non-zero: only requests of that function code get the exception.
    void responderExcecao(int codigo, int vezes, int funcao = 0);
    // A PLC that recycles its connections: a client's connection is closed, its request left
    // unanswered, at every `requisicoes`-th request it sends (0: never), and at the first
    // request that arrives `ms` or more after it connected (0: never).
    void setReciclarConexao(int requisicoes, int ms);
    quint64 conexoesAceitas() const { return m_aceitas; }
    quint64 conexoesRecicladas() const { return m_recicladas; }

    int clientesConectados() const { return m_clientes; }
    quint64 requisicoesRecebidas() const { return m_requisicoes; }
    quint64 respostasEnviadas() const { return m_respostas; }

private:
    void executar();
    void atender(int fd, std::vector<int> &fechar);
    bool aguardarAtraso();

    const int m_quantidade;
    _modbus_mapping_t *m_mapa = nullptr;
    mutable std::mutex m_mutexMapa;
    _modbus *m_ctx = nullptr;
    int m_escuta = -1;
    Despertador m_despertar;
    std::thread m_thread;
    std::atomic<bool> m_parar{false};
    std::atomic<bool> m_ativo{false};
    std::mutex m_mutexAtraso;
    std::condition_variable m_cvAtraso;
    std::atomic<int> m_atrasoMs{0};
    std::atomic<int> m_clientes{0};
    std::atomic<quint64> m_requisicoes{0};
    std::atomic<quint64> m_respostas{0};
    quint16 m_porta = 0;
    QString m_erro;
    std::mutex m_mutexCallback;
    std::function<void(int, quint16)> m_aoEscrever;
    std::function<void(int, int)> m_aoLer;
    std::mutex m_mutexRecusa;
    int m_recusaEndereco = -1;
    int m_recusaValor = -1;
    int m_recusaVezes = 0;
    std::atomic<int> m_unidade{-1};
    std::atomic<bool> m_excecaoGateway{false};
    std::mutex m_mutexExcecao;
    int m_excecaoCodigo = 0;
    int m_excecaoVezes = 0;
    int m_excecaoFuncao = 0;
    std::atomic<int> m_reciclarRequisicoes{0};
    std::atomic<int> m_reciclarMs{0};
    std::atomic<quint64> m_aceitas{0};
    std::atomic<quint64> m_recicladas{0};
    struct Cliente
    {
        quint64 requisicoes = 0;
        std::chrono::steady_clock::time_point inicio;
    };
    std::map<int, Cliente> m_estadoClientes; // server thread only
};
