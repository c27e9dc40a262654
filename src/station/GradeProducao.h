#pragma once
// The station's log grid: the columns of MainTable as the operator sees them, and whole rows
// coloured by the error code at the start of their message.

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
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

// The day's log rows, newest first. A day may reach tens of thousands of rows and the worker
// refreshes the grid after every box, so rows are kept compactly (repeated texts shared) and a
// refresh merges the rows it read instead of replacing the whole day.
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
    ~ModeloProducaoAutomatica() override;

    // The whole day (rows newest first, as MainTable gives them).
    void definirRegistros(const QList<QSqlRecord> &registros);
    // The same, row by row as a query delivers them: iniciarCarga, acrescentar for each row,
    // concluirCarga (the grid shows the new day from there).
    void iniciarCarga();
    void acrescentar(const QSqlRecord &registro);
    void concluirCarga();
    // Rows read again from the identifier `desde` on (newest first): rows from there on that
    // are not among them are gone, the others are updated in place or inserted. Returns the
    // rows (of the model, after the merge) that were inserted or changed.
    QList<int> mesclarRegistros(const QList<QSqlRecord> &registros, double desde);

    // Identifier of the row `deslocamento` places below the newest (the oldest when there are
    // fewer); -1 when the grid is empty.
    double idRecente(int deslocamento) const;

    // The rows as records with the id and the shown columns (for checks and reports).
    QSqlRecord registro(int linha) const;
    QList<QSqlRecord> registros() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The text a cell shows.
    static QString TextoCelula(const Coluna &coluna, const QVariant &valor);

    // One row: the identifier and the eleven shown columns in their types (numbers as
    // doubles, NaN for null; times in milliseconds).
    struct Linha
    {
        double id = 0;
        qint64 registro = 0;
        bool temRegistro = false;
        QString serial;
        QString produto;
        QString descricao;
        double peso = 0;
        double tara = 0;
        double liquido = 0;
        double qtd = 0;
        double op = 0;
        QString numero;
        QString mensagem;
        bool mensagemNula = true;
        quint8 cor = 0; // 0 normal, 1 light red, 2 light yellow
        bool operator==(const Linha &o) const;
    };

private:
    Linha linhaDe(const QSqlRecord &r);
    QVariant valor(const Linha &l, int coluna) const;
    int armazenada(int linha) const { return int(m_linhas.size()) - 1 - linha; }
    QString compartilhado(const QString &texto);

    // Oldest first, so the rows of each new box are appended; row r of the model is
    // m_linhas[size - 1 - r].
    QList<Linha> m_linhas;
    // Texts that repeat from row to row (products, descriptions, messages) stored once.
    QHash<QString, QString> m_textos;
    QList<Linha> m_carga; // rows of a load in progress, newest first
};