#pragma once
// The supervisor's live counters in the station's bottom panel: for the line and date the grid
// shows, the boxes accepted, the boxes rejected with their three most frequent error codes, the
// failures that rejected no box (labels, PLC, station), the net kilograms and the boxes per
// minute over the last ten minutes. One statement reads them;
// refreshes asked in a burst (one per box) are coalesced into one reading.

#include <QDate>
#include <QFrame>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

class QLabel;
class QTimer;

namespace SqlContadores {
// Parameters: dia (date), id_linha_producao (0: every line).
extern const QString Q_ContadoresLinha;
} // namespace SqlContadores

struct ContagemLinha
{
    int aceitas = 0;
    int rejeitadas = 0;          // boxes turned away, each once
    int semEtiqueta = 0;         // recorded boxes whose label failed (also among the accepted)
    int falhasLigacao = 0;       // PLC link failures
    int falhasConfiguracao = 0;  // PLC set-up failures
    int falhasEstacao = 0;       // station failures with a box in hand
    double pesoLiquido = 0;   // kg of the accepted boxes
    int aceitasUltimos10 = 0; // accepted in the last ten minutes of the server's clock
    QList<QPair<QString, int>> principaisErros; // at most three, most frequent first

    double caixasPorMinuto() const { return aceitasUltimos10 / 10.0; }
};

// Reads the counters on "Data_Base" of the calling thread.
ContagemLinha LerContadoresLinha(double idLinhaProducao, const QDate &dia);

class TContadoresLinha : public QFrame
{
    Q_OBJECT
public:
    // origem gives the line and date to count when a coalesced refresh runs.
    using Origem = std::function<QPair<double, QDate>()>;
    explicit TContadoresLinha(Origem origem, QWidget *parent = nullptr);

    // Asks for a refresh; every request made before it runs is served by the same reading.
    void SolicitarAtualizacao();
    // Reads now (the pending refresh, if any, is dropped).
    void Atualizar();
    void setIntervaloAgrupamento(int ms);

    const ContagemLinha &Contagem() const { return m_contagem; }
    int Leituras() const { return m_leituras; }

    QLabel *lbAceitas = nullptr;
    QLabel *lbRejeitadas = nullptr;
    QLabel *lbPesoLiquido = nullptr;
    QLabel *lbRitmo = nullptr;
    QLabel *lbFalhas = nullptr;

signals:
    void Atualizado();
    // A reading failed because the session is gone (the screen opens it again).
    void SessaoPerdida();

private:
    void mostrar();

    Origem m_origem;
    QTimer *m_agrupamento = nullptr;
    ContagemLinha m_contagem;
    int m_leituras = 0;
};
