#pragma once
// A statement bound by name (":name"), run on a Conexao through libpq with its values as real
// parameters: they never become part of the statement's text. Rows come back with the types
// Qt's PostgreSQL driver gives (numeric as double, int8 as qlonglong/qulonglong, date, time,
// timestamp, bytea). Every failure raises ErroBanco carrying `nome` (ErroConexao when the
// link is gone).
//
// A statement object that lives across many runs (built once per worker) asks to be
// Preparada: prepared at its first run and kept so by its session for as long as the session
// lives, whichever object runs the same text (a label job on a kept connection finds it
// ready). On the host's session the object keeps its own prepared statement, which goes with
// it, from its second run on (an object run once there costs no extra round trip). Any other
// statement travels as text, in one round trip.

#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

class Conexao;
struct pg_conn;
struct pg_result;

inline const QString ALIAS_BANCO = QStringLiteral("Data_Base");

class Consulta
{
public:
    enum Preparo { Avulsa, Preparada };
    Consulta(const QString &nome, const QString &sql, const QString &alias = ALIAS_BANCO, Preparo preparo = Avulsa);
    Consulta(const QString &nome, const QString &sql, Conexao &conexao, Preparo preparo = Avulsa);
    ~Consulta();
    Consulta(const Consulta &) = delete;
    Consulta &operator=(const Consulta &) = delete;

    // `parametro` without the colon. A null QVariant binds SQL NULL. A text holding a NUL
    // character raises: the server's text types cannot hold it, and a cut value must never
    // be stored as if it were whole.
    Consulta &bind(const QString &parametro, const QVariant &valor);
    // Runs it now (with whatever its transaction still owes the server, in the same round
    // trip). A statement a batch answered inside this transaction (Lote) and whose values are
    // still those it was sent with takes the batch's rows instead of asking again.
    Consulta &exec();
    // Inside a transaction of its connection: the statement goes out with that connection's
    // next statement (or the commit), in the same round trip, for a statement whose answer
    // is not needed (its rows and count are not kept). Its failure raises there, carrying
    // this statement's name. Outside a transaction it runs at once, as exec().
    Consulta &execAdiado();
    bool next();
    QVariant value(const QString &coluna) const;
    QVariant value(int indice) const;
    // The columns of the last result, with the current row's values (empty values before the
    // first row and after the last).
    QSqlRecord record() const;
    int numRowsAffected() const;
    const QString &nome() const { return m_nome; }

private:
    friend class Conexao;
    friend class Lote;
    void traduzir(const QString &sql);
    void montar(QByteArray &nomePreparado, QList<QByteArray> &textos, std::vector<bool> &nulos, bool paraDepois);
    QByteArray nomeParaExecutar(pg_conn *c, bool paraDepois);
    QByteArray preparar(pg_conn *c);
    void usarResultado(pg_result *r);
    void liberarResultado();
    // A batch's answer: kept for this object's next exec() with the same values.
    void receberDoLote(pg_result *r, QList<QByteArray> textos, std::vector<bool> nulos, bool guardar);
    void esquecerRespostaDoLote();

    QString m_nome;
    std::shared_ptr<Conexao> m_conexao;
    Preparo m_preparo = Avulsa;
    QByteArray m_sql;              // with $n placeholders
    QStringList m_parametros;      // name of each $n (lower case)
    QList<QVariant> m_valores;     // bound value of each $n
    QByteArray m_nomePreparado;    // this object's own prepared statement (host's session)
    quint64 m_geracaoPreparada = 0; // of the session it was prepared on
    int m_execucoesAvulsas = 0;     // runs as text so far on the host's session
    pg_result *m_resultado = nullptr;
    int m_linha = -1;
    int m_linhas = 0;
    QSqlRecord m_colunas;
    bool m_respondida = false;     // the current result is a batch's answer for exec()
    QList<QByteArray> m_textosLote; // the values it went out with, as sent
    std::vector<bool> m_nulosLote;
};
