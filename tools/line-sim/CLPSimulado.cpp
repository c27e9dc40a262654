/*
 * Plays the conveyor controller by reacting to what a station reads and writes on the Modbus
 * server. The server's callbacks drive it: a write on the station's item may take the current box
 * or ask for the next, and a read marks the box's data as seen. The next box is presented at once
 * or, after a gap, on the timer thread. These paths and the public methods share the state under
 * m_mutex, which log() and apresentarProxima() expect to be held already.
 */
#include "CLPSimulado.h"

#include <chrono>

CLPSimulado::CLPSimulado(ServidorModbus &servidor, const MapaCLP &mapa)
    : m_servidor(servidor), m_mapa(mapa)
{
    m_servidor.definirRegistro(m_mapa.identificador, 0);
    m_servidor.setAoEscrever([this](int endereco, quint16 valor) { aoEscrever(endereco, valor); });
    m_servidor.setAoLer([this](int inicio, int quantidade) { aoLer(inicio, quantidade); });
    // Started last, once the callbacks are set; m_thread is also the last member declared, so the
    // mutex and condition variable it uses already exist.
    m_thread = std::thread([this] { temporizador(); });
}

CLPSimulado::~CLPSimulado()
{
    m_servidor.setAoEscrever({});
    m_servidor.setAoLer({});
    {
        // Set under the lock so that the timer cannot test its condition, miss the change and then
        // sleep through the notification.
        std::lock_guard<std::mutex> l(m_mutex);
        m_encerrar = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void CLPSimulado::setLeituras(const QStringList &leituras, bool repetir)
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_leituras = leituras;
    m_repetir = repetir;
    m_proxima = 0;
}

void CLPSimulado::setIntervalo(int ms)
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_intervaloMs = ms;
}

void CLPSimulado::setGeradorIntervalo(std::function<int()> gerador)
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_geradorIntervalo = std::move(gerador);
}

void CLPSimulado::setRegistro(std::function<void(const QString &)> registro)
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_registro = std::move(registro);
}

void CLPSimulado::iniciar()
{
    std::lock_guard<std::mutex> l(m_mutex);
    apresentarProxima();
}

int CLPSimulado::caixasApresentadas() const
{
    std::lock_guard<std::mutex> l(m_mutex);
    return m_apresentadas;
}

int CLPSimulado::caixasRetiradas() const
{
    std::lock_guard<std::mutex> l(m_mutex);
    return m_retiradas;
}

int CLPSimulado::leiturasSemCaixa() const
{
    std::lock_guard<std::mutex> l(m_mutex);
    return m_leiturasSemCaixa;
}

QString CLPSimulado::caixaAtual() const
{
    std::lock_guard<std::mutex> l(m_mutex);
    return m_atual;
}

void CLPSimulado::log(const QString &linha)
{
    if (m_registro)
        m_registro(linha);
}

void CLPSimulado::apresentarProxima()
{
    // Cleared first, so that when iniciar() presents a box during a gap, the timer wakes to
    // nothing pending and does not present a second one.
    m_apresentacaoPendente = false;
    // A box on offer is never overwritten: the next one waits for its removal.
    if (m_aguardandoRetirada && !m_atual.isEmpty()) {
        log(QStringLiteral("PLC: caixa %1 ainda não retirada; a próxima espera").arg(m_apresentadas));
        return;
    }
    if (m_proxima >= m_leituras.size()) {
        if (!m_repetir || m_leituras.isEmpty()) {
            m_aguardandoRetirada = false;
            m_atual.clear();
            log(QStringLiteral("PLC: sem caixas para apresentar"));
            return;
        }
        m_proxima = 0;
    }
    m_atual = m_leituras.at(m_proxima++).left(QTDE_DADOS);
    // All 32 registers are written, so a short reading leaves nothing of a longer one before it:
    // "AB" gives 0x41, 0x42 and thirty times 0xFFFF.
    QVector<quint16> dados(QTDE_DADOS, 0xFFFF);
    for (int k = 0; k < m_atual.size(); ++k)
        dados[k] = m_atual.at(k).unicode();
    // Data first: a reader never sees the identifier at 1 over the previous box's data.
    m_servidor.definirRegistros(m_mapa.dados, dados);
    m_servidor.definirRegistro(m_mapa.identificador, 1);
    m_aguardandoRetirada = true;
    m_dadosLidos = false;
    ++m_apresentadas;
    log(QStringLiteral("PLC: caixa %1 apresentada: %2").arg(m_apresentadas).arg(m_atual));
}

void CLPSimulado::aoEscrever(int endereco, quint16 valor)
{
    if (endereco != m_mapa.escrita)
        return;
    std::lock_guard<std::mutex> l(m_mutex);
    // m_ultimaEscrita starts at -1, which no quint16 equals, so the first write is logged whatever
    // its value; repeats of a value are not.
    if (valor != m_ultimaEscrita) {
        if (valor == 1)
            log(QStringLiteral("PLC: estação pronta (1)"));
        else if (valor == 0)
            log(QStringLiteral("PLC: estação ocupada (0)"));
        else
            log(QStringLiteral("PLC: valor inesperado no item de escrita: %1").arg(valor));
    }
    m_ultimaEscrita = valor;
    if (valor == 0) {
        if (m_aguardandoRetirada && !m_dadosLidos) {
            log(QStringLiteral("PLC: caixa %1 mantida: a estação não leu os seus dados")
                    .arg(m_apresentadas));
        } else if (m_aguardandoRetirada) {
            m_servidor.definirRegistro(m_mapa.identificador, 0);
            m_aguardandoRetirada = false;
            ++m_retiradas;
            log(QStringLiteral("PLC: caixa %1 retirada, identificador zerado").arg(m_apresentadas));
        }
    } else if (valor == 1 && !m_aguardandoRetirada && !m_apresentacaoPendente) {
        // Reached when no box waits and no gap is running, so a repeated 1 during a gap neither
        // draws another interval nor restarts it.
        const int pausa = m_geradorIntervalo ? m_geradorIntervalo() : m_intervaloMs;
        if (pausa <= 0) {
            apresentarProxima();
        } else {
            m_pausaPendente = pausa;
            m_apresentacaoPendente = true;
            m_cv.notify_all();
        }
    }
}

void CLPSimulado::aoLer(int inicio, int quantidade)
{
    std::lock_guard<std::mutex> l(m_mutex);
    if (!m_aguardandoRetirada && inicio <= m_mapa.identificador && m_mapa.identificador < inicio + quantidade)
        ++m_leiturasSemCaixa;
    // True when the two ranges overlap. With the default map, reading 11 registers from 100
    // reaches 110 and counts as reading the data; 10 registers end at 109 and do not.
    if (m_aguardandoRetirada && inicio < m_mapa.dados + QTDE_DADOS &&
        m_mapa.dados < inicio + quantidade)
        m_dadosLidos = true;
}

void CLPSimulado::temporizador()
{
    std::unique_lock<std::mutex> l(m_mutex);
    while (!m_encerrar) {
        m_cv.wait(l, [this] { return m_encerrar || m_apresentacaoPendente; });
        if (m_encerrar)
            break;
        const auto ate = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_pausaPendente);
        // Waits with the mutex released, so reads and writes go on during the gap. Only m_encerrar
        // ends it early; other notifications leave the deadline as it was.
        m_cv.wait_until(l, ate, [this] { return m_encerrar; });
        if (!m_encerrar && m_apresentacaoPendente)
            apresentarProxima();
    }
}
