#pragma once
// A second copy of a box label, asked from the station grid when a label was torn or lost: the
// box's own row is read back, the label generator prints it through its second-copy path (the
// box is marked, printed, and unmarked when the print fails) and the station's log gets a row
// of its own saying what happened.

#include <QSqlRecord>
#include <QString>
#include <QVariant>

struct TEtiqueta;

class TReimpressaoEtiqueta
{
public:
    enum Situacao { Recusada, Cancelada, Impressa, NaoImpressa };
    struct Resultado
    {
        Situacao situacao = Recusada;
        QString mensagem;    // what the operator was told (refusals and failures)
        QVariant idRegistro; // the log row written for the attempt; null when none
    };

    // idProducaoAutomatica: the grid row; estacao and portaImpressora: the workstation's.
    TReimpressaoEtiqueta(double idProducaoAutomatica, const QString &estacao,
                         const QString &portaImpressora);

    // Reads the row and its box; empty when a second copy may be printed, else the reason.
    QString Recusa();
    // Refuses with a message, asks for confirmation, prints and writes the log row. Must run in
    // the interface thread: the generator's screen steps and messages need its event loop.
    Resultado Executar();

    // The label record of the box for the generator (valid after Recusa() returned empty).
    TEtiqueta Etiqueta() const;
    const QSqlRecord &Caixa() const { return m_caixa; }

    // Texts of the log rows.
    static QString TextoRegistro(const QString &numeroCaixa, bool impressa);

private:
    QVariant gravarRegistro(bool impressa) const;

    double m_id;
    QString m_estacao;
    QString m_porta;
    QSqlRecord m_caixa;
};
