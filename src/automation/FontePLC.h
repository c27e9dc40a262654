#pragma once
// The PLC link as the source of the worker's box readings.

#include "LigacaoPLC.h"
#include "ProcessadorCaixa.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

// The PLC link as the worker's source of readings. Beyond the poll it keeps the handshake
// sound on a line that fails:
//  - the station's "1" (ready) and "0" (busy) are kept, in order, until the PLC confirmed
//    them, and no poll goes out while one is pending: a box is never taken again because
//    its "0" was lost, nor the line left waiting for a "1" that never arrived;
//  - a request that fails is tried again at once (the library reconnects); a PLC that answers
//    again within TempoAteQueda() ms was a hiccup: counted (falhasMomentaneas), nothing
//    logged. One that stays silent longer is reported once (ligacaoPerdida, with the reason
//    when the server refuses the unit) and asked again after a pause that doubles up to
//    PausaMaxima(); the first answer reports ligacaoRetomada, and the polls go on at their
//    usual pace;
//  - a box whose reading fails (a data item that is no character) is handed over once: the
//    same data on offer again gives no box until the PLC presents another one;
//  - a "0" (busy) sent again after a refusal is held at least TempoMinimoOcupado() ms before
//    the "1" (ready) that follows it, so a PLC that samples its item slowly sees it;
//  - a line that has given no box for TempoAteOcioso() ms is polled every IntervaloOcioso()
//    ms instead: a stopped line costs the station little CPU, and only the first box after
//    the pause waits for the longer interval. A box, or the PLC answering again, brings the
//    usual pace back.
// Everything but Pronto() and Desconectar() runs on the worker thread.
class FontePLC : public FonteLeitura
{
public:
    static constexpr int PAUSA_INICIAL = 100;        // ms before the first new attempt
    static constexpr int PAUSA_MAXIMA_PADRAO = 2000; // setting PLC/PausaMaximaReconexao
    static constexpr int INTERVALO_OCIOSO_PADRAO = 40;  // setting PLC/IntervaloOcioso
    static constexpr int TEMPO_ATE_OCIOSO_PADRAO = 2000; // setting PLC/TempoAteOcioso
    static constexpr int TEMPO_ATE_QUEDA_PADRAO = 2000;  // setting PLC/TempoAteQueda
    static constexpr int TEMPO_MINIMO_OCUPADO_PADRAO = 50; // setting PLC/TempoMinimoOcupado

    struct Eventos
    {
        // Once per outage, TempoAteQueda() ms after it began. `motivo` is "" or, for a server
        // that refuses the unit, the operator's text saying so.
        std::function<void(const QString &motivo)> ligacaoPerdida;
        std::function<void()> ligacaoRetomada; // the PLC answered again after an outage
        // A failure that recovered before it was an outage; the count since the start.
        std::function<void(int total)> falhasMomentaneas;
        std::function<bool()> parar;           // the worker was told to stop
    };

    FontePLC(std::unique_ptr<LigacaoPLC> ligacao, Eventos eventos);

    // The pending writes first; then one poll. "" while the PLC does not answer.
    QString ObterLeituraCaixa(QString &vERRO) override;
    // The usual pause between polls (the idle one on a line without boxes for a while), or the
    // reconnection pause while the link is down. Ends early on a stop.
    void AguardarProximaLeitura() override;
    // The stop's "0" (interface thread): one attempt, the worker is not waited for.
    void Pronto(bool pronto) override;
    void Desconectar() override;
    // The run's end: the link goes with it (a worker replaced by the periodic restart kept it
    // for the box in hand).
    void Fechar() override { Desconectar(); }

    // Worker thread: the station is ready ("1") or busy ("0"). Sent at once; when the PLC
    // does not confirm it, it stays pending and goes out before the next poll.
    void Escrever(bool pronto);
    // Sends what is pending, in order. True when nothing is left.
    bool ConfirmarEscritas();
    int EscritasPendentes() const { return int(m_pendentes.size()); }

    bool LigacaoPerdida() const { return m_perdida; }
    bool Falhando() const { return m_falhando; }
    int FalhasMomentaneas() const { return m_falhasMomentaneas; }
    int TempoAteQueda() const { return m_tempoAteQueda; }
    void setTempoAteQueda(int ms) { m_tempoAteQueda = qMax(0, ms); }
    int TempoMinimoOcupado() const { return m_tempoMinimoOcupado; }
    void setTempoMinimoOcupado(int ms) { m_tempoMinimoOcupado = qMax(0, ms); }
    // The operator's text for a failure code of the library ("" when it needs none).
    static QString MotivoFalha(int32_t falha, const QString &servidor);
    int PausaAtual() const { return m_pausa; }
    int PausaMaxima() const { return m_pausaMaxima; }
    void setPausaMaxima(int ms);
    int IntervaloOcioso() const { return m_intervaloOcioso; }
    int TempoAteOcioso() const { return m_tempoAteOcioso; }
    // `intervalo` no longer than the usual one keeps the usual pace.
    void setOcioso(int intervalo, int tempoAte);
    LigacaoPLC *ligacao() const { return m_ligacao.get(); }

private:
    bool parar() const;
    void falhou();
    void respondeu();
    void retomou();
    void dormir(int ms);

    std::unique_ptr<LigacaoPLC> m_ligacao;
    Eventos m_eventos;
    QList<bool> m_pendentes;        // true = "1"
    bool m_ocupadoRecusado = false; // the pending "0" went out once and was not confirmed
    bool m_ultimoPronto = false;    // last state the worker asked for
    QString m_ultimaLeitura;        // the box last taken, for a "0" sent again
    bool m_perdida = false;   // the outage was reported
    bool m_falhando = false;  // the last request failed
    qint64 m_inicioFalha = 0; // monotonic ms of the first failure of the current outage
    int m_falhasMomentaneas = 0;
    qint64 m_ocupadoReenviado = -1; // monotonic ms of a "0" sent again, until the "1" follows
    bool m_caixaFalhaEntregue = false; // a failed reading was handed over...
    QString m_dadosCaixaFalha;         // ...with these data, still on offer
    int m_pausa = PAUSA_INICIAL;
    int m_pausaMaxima = PAUSA_MAXIMA_PADRAO;
    int m_intervaloOcioso = INTERVALO_OCIOSO_PADRAO;
    int m_tempoAteOcioso = TEMPO_ATE_OCIOSO_PADRAO;
    int m_tempoAteQueda = TEMPO_ATE_QUEDA_PADRAO;
    int m_tempoMinimoOcupado = TEMPO_MINIMO_OCUPADO_PADRAO;
    qint64 m_ultimaCaixa = -1; // monotonic ms of the last box or of the first poll
};
