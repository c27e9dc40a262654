#pragma once
// The station's log grid: the columns of MainTable as the operator sees them, and whole rows
// coloured by the error code at the start of their message.

#include <QAbstractTableModel>
#include <QColor>
#include <QList>
#include <QSqlRecord>
#include <QVariant>

// Legend and row colours.
inline const QColor COR_ERROR_9999(255, 117, 117); // light red: every other code
inline const QColor COR_ERROR_0005(255, 255, 128); // light yellow: box already used

// The code a log message carries: characters 7 to 10 of the trimmed text when it contains
// "ERROR" (the digits of a message that starts with ERROR_nnnn), 0 when there is none or it
// is not a number.
int CodigoErroMensagem(const QVariant &mensagem);
// Background of a row with that message; invalid = normal painting.
QColor CorLinhaMensagem(const QVariant &mensagem);

class ModeloProducaoAutomatica : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Coluna
    {
        const char *titulo;
        const char *campo;
        int largura;       // pixels; the last column takes the rest
        bool peso;         // format ",0.000;-,0.000"
        bool cabecalhoDireita;
    };
    static const QList<Coluna> &Colunas();
    enum { ColMensagem = 10 };

    explicit ModeloProducaoAutomatica(QObject *parent = nullptr);
    void definirRegistros(const QList<QSqlRecord> &registros);
    const QList<QSqlRecord> &registros() const { return m_registros; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The text a cell shows.
    static QString TextoCelula(const Coluna &coluna, const QVariant &valor);

private:
    QList<QSqlRecord> m_registros;
    QList<QColor> m_cores;
};
