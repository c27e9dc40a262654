#pragma once
// One server session of the module, over libpq, with everything that belongs to it: the BEGIN
// that waits for the transaction's first statement, the statements deferred to its next round
// trip, the statements whose rows a batch brought, and the statements kept prepared on it.
// A session is used by one thread at a time; nothing about it lives outside this object.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <memory>
#include <vector>

struct pg_conn;
struct pg_result;
class Consulta;

class Conexao : public std::enable_shared_from_this<Conexao>
{
public:
    // A session of the module's own, opened from libpq's options (keywords and values);
    // closed when the object goes. Raises ErroConexao when the server cannot be reached.
    // `servidores`/`portas`: the address as configured (a list for a primary and its standbys).
    static std::shared_ptr<Conexao> abrir(const QList<QPair<QByteArray, QByteArray>> &opcoes,
                                          const QString &servidores, const QString &portas);
    // Someone else's session (the host's), worked on and never closed here. It keeps no
    // prepared statements: a statement object that asks to be prepared keeps its own, which
    // goes with the object. The session under `db` is looked up at each use, since its owner
    // may close and open it again.
    static std::shared_ptr<Conexao> emprestar(const QSqlDatabase &db);
    ~Conexao();
    Conexao(const Conexao &) = delete;
    Conexao &operator=(const Conexao &) = delete;

    // The libpq session (null when closed).
    pg_conn *pg();
    // Sessions opened by the module keep statements prepared for as long as they live.
    bool propria() const { return m_propria; }
    // Changes each time the session under a borrowed connection is another one.
    quint64 geracao() const { return m_geracao; }
    // Closes a session of the module's own now, or lets go of a borrowed one: its statements
    // fail from then on.
    void fechar();
    // The owner of a borrowed session opened it again: nothing of the old one is kept.
    void reaberta();

    // Open, healthy and outside any transaction: a next job may start on it.
    bool reaproveitavel();
    // True when it can run a statement now. One that ran nothing for less than a few seconds
    // (`ociosaMs`) and heard nothing from its server meanwhile is taken as it is; any other is
    // asked with a round trip. An idle session hears nothing from its server unless the server
    // is ending it, and libpq reports a session whose server restarted (or failed over, or
    // ended it for idling) as open until it is used.
    bool viva(qint64 ociosaMs);
    // The session is gone (the server ended it, restarted or cannot be reached): its
    // statements fail because of the link, not because of what they asked.
    bool interrompida();
    // Inside a transaction (its BEGIN may still be waiting for the first statement).
    bool emTransacao();

    // The hosts as configured (a libpq list for a primary and its standbys), and with their
    // ports ("hosts:ports"): the configured address, not the server that answered.
    QString hostName() const;
    QString enderecoConfigurado() const;

    // Long enough without a word from the server that only a round trip tells it is alive.
    static constexpr qint64 OCIOSA_SEM_VERIFICAR_MS = 5000;

private:
    friend class Consulta;
    friend class Lote;
    friend class Transacao;

    // A statement of a round trip: what to send and, after it, its result.
    struct Comando
    {
        QString nome;                 // raised with its error
        QByteArray nomePreparado;     // "" to send the text
        QByteArray sql;
        QList<QByteArray> textos;     // the values as sent
        std::vector<bool> nulos;
        pg_result *resultado = nullptr;
    };

    Conexao() = default;
    void esquecerEstado();
    // Raises the failure of statement `nome`: ErroConexao when the link went with it.
    [[noreturn]] void levantar(const QString &nome, const QString &erro);
    static bool falhou(const pg_result *r);

    // Transactions.
    void iniciarDepois() { m_inicioPendente = true; }
    bool inicioPendente() const { return m_inicioPendente; }
    bool tomarInicioPendente();
    // Statements whose answer nobody waits for, sent with the next round trip (inside a
    // transaction only).
    bool aceitaAdiado();
    void adiar(Comando comando) { m_adiados.append(std::move(comando)); }
    bool temAdiados() const { return !m_adiados.isEmpty(); }
    // The end of a transaction: at its rollback the deferred statements are dropped; before
    // its commit they go out. Either way answers kept for a later exec() are dropped.
    void descartarAdiados();
    void enviarAdiados();

    // One round trip: the BEGIN still owed, the deferred statements, then `comandos`; raises
    // the error of the first of those owed that failed (`todos`: of all). Each of `comandos`
    // gets its result (null when the link broke before it came, or an earlier one failed).
    void executar(QList<Comando> &comandos, bool todos = false);

    // Statements prepared on this session (its own only), by text.
    QByteArray preparado(const QByteArray &sql) const { return m_preparados.value(sql); }
    void guardarPreparado(const QByteArray &sql, const QByteArray &nome) { m_preparados.insert(sql, nome); }
    // A statement the session lost or whose tables changed shape: forgotten, so that its next
    // run prepares it anew. The failure's SQLSTATE when that was it, "" otherwise.
    QByteArray esquecerPreparadoPerdido(const QByteArray &sql, const pg_result *r);

    // Statements answered by a batch, whose next exec() with the same values takes the rows.
    void lembrarRespondida(Consulta *q);
    void esquecerRespondida(Consulta *q) { m_respondidas.removeAll(q); }

    pg_conn *m_pg = nullptr;     // own session, or the borrowed one last seen
    QSqlDatabase m_emprestada;   // the owner's handle of a borrowed session
    bool m_propria = false;
    quint64 m_geracao = 0;
    QString m_servidores;
    QString m_portas;
    bool m_inicioPendente = false;
    QList<Comando> m_adiados;
    QList<Consulta *> m_respondidas;
    QHash<QByteArray, QByteArray> m_preparados;
};

// The text libpq or the server gave for a failure of `c` (with `r`, the failed result).
QString ErroLibpq(pg_conn *c, const pg_result *r);
