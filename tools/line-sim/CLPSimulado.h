#pragma once
// The conveyor PLC's side of the box handshake, on top of a ServidorModbus:
//  - a box is presented by writing its reading, one character code per data register
//    (0xFFFF after the end), and then the identifier register := 1;
//  - the station writes 0 (busy) on the write register once it read the box's data: the
//    identifier goes back to 0 and the box counts as taken. A "0" before any data item of
//    the box was read (a station stopping while the box waits) leaves the box on offer;
//  - the station writes 1 (ready): once the presented box was taken, the next one is
//    presented (after the optional interval). A "1" while a box is still waiting does not
//    skip it (the station also writes "1" when it starts).

#include "ServidorModbus.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct MapaCLP
{
    int identificador = 100; // identifier item
    int escrita = 101;       // the station's ready/busy item
    int dados = 110;         // base of the 32 data items
};

class CLPSimulado
{
public:
    static constexpr int QTDE_DADOS = 32;

    explicit CLPSimulado(ServidorModbus &servidor, const MapaCLP &mapa = {});
    ~CLPSimulado();
    CLPSimulado(const CLPSimulado &) = delete;
    CLPSimulado &operator=(const CLPSimulado &) = delete;

    // Readings to present, in order (at most 32 characters each; longer ones are cut).
    void setLeituras(const QStringList &leituras, bool repetir = false);
    // Pause between the station's "1" and the next box (a gap on the conveyor).
    void setIntervalo(int ms);
    // Draws each gap instead (random gaps, a quiet spell); called with the simulator's lock
    // held, so it must not call back into it.
    void setGeradorIntervalo(std::function<int()> gerador);
    // Receives each line of the simulator's log (ready/busy transitions, boxes presented).
    void setRegistro(std::function<void(const QString &)> registro);

    // Presents the first box.
    void iniciar();

    const MapaCLP &mapa() const { return m_mapa; }
    int caixasApresentadas() const;
    int caixasRetiradas() const;
    QString caixaAtual() const;
    // Reads of the identifier while no box was on offer (the station's polls that found none).
    int leiturasSemCaixa() const;

private:
    void aoEscrever(int endereco, quint16 valor);
    void aoLer(int inicio, int quantidade);
    void apresentarProxima(); // with m_mutex held
    void log(const QString &linha);
    void temporizador();

    ServidorModbus &m_servidor;
    const MapaCLP m_mapa;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    QStringList m_leituras;
    bool m_repetir = false;
    int m_intervaloMs = 0;
    std::function<int()> m_geradorIntervalo;
    int m_pausaPendente = 0; // gap before the pending box
    int m_proxima = 0;
    int m_apresentadas = 0;
    int m_retiradas = 0;
    int m_leiturasSemCaixa = 0;
    bool m_aguardandoRetirada = false; // a box is presented and not yet taken
    bool m_dadosLidos = false;         // a data item of the presented box was read
    bool m_apresentacaoPendente = false;
    int m_ultimaEscrita = -1;
    QString m_atual;
    bool m_encerrar = false;
    std::function<void(const QString &)> m_registro;
    std::thread m_thread;
};
