#pragma once
// A named statement of a form, read whole into memory with a current row: what the form's
// design-time queries are for the screen (list sources, parameter rows, the grid's rows).
// Rows are copies, so a snapshot handed to another thread never touches the connection.

#include <QHash>
#include <QList>
#include <QObject>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <functional>

class ConjuntoDados : public QObject
{
    Q_OBJECT
public:
    ConjuntoDados(const QString &nome, const QString &sql, QObject *parent = nullptr);

    const QString &nome() const { return m_nome; }
    const QString &sql() const { return m_sql; }

    // Parameters are kept between openings, like a query component's.
    void ParamByName(const QString &parametro, const QVariant &valor);

    // Runs the statement on "Data_Base" of the calling thread; the first row becomes current.
    // A failure raises ErroBanco and leaves the set closed.
    void Open();
    void Close();
    // Runs the statement like Open, handing each row to `linha` as it arrives instead of
    // keeping it (for sets too large to hold twice); the set stays closed.
    void Percorrer(const std::function<void(const QSqlRecord &)> &linha);
    bool Active() const { return m_ativo; }
    bool IsEmpty() const { return m_registros.isEmpty(); }
    int RecordCount() const { return int(m_registros.size()); }

    // Current row, -1 when there is none.
    int RecNo() const { return m_atual; }
    void setRecNo(int linha); // emits AfterScroll when the row changes

    // Copy of the current row; an empty record (with the columns, if opened) when there is none.
    QSqlRecord Registro() const;
    QVariant FieldByName(const QString &coluna) const;
    const QList<QSqlRecord> &Registros() const { return m_registros; }
    int Abertura() const { return m_aberturas; } // how many times it was opened

signals:
    void AfterOpen();
    void AfterScroll(); // the current row changed (also when the set opens)

private:
    QString m_nome;
    QString m_sql;
    QHash<QString, QVariant> m_parametros;
    QList<QSqlRecord> m_registros;
    QSqlRecord m_colunas;
    int m_atual = -1;
    bool m_ativo = false;
    int m_aberturas = 0;
};

// Every column of a row as name -> value (lower-case names), for code that prefers a map.
QVariantMap MapaRegistro(const QSqlRecord &registro);
