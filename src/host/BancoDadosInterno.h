#pragma once
// What the database layer's files share about the station's own sessions (not for callers).

#include "BancoDados.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QSqlError>
#include <QString>
#include <vector>

struct pg_conn;
typedef struct pg_conn PGconn;

struct pg_result;
// The rows read ahead for a statement, and their end with the connection's transaction.
void entregarAntecipada(Consulta &q, pg_result *r);
void descartarAntecipadas(const void *conexao);

namespace banco_interno {

// A statement that gave up waiting for a lock, as the operator reads it.
inline const QString TEXTO_ESPERA_BLOQUEIO = QStringLiteral(
    "Tempo de espera esgotado: um registro necessário está bloqueado por outra sessão do banco de dados");


QString mensagemServidor(const QSqlError &e);
// The libpq connection under a Qt connection (null when none).
PGconn *conexaoLibpq(const QSqlDatabase &db);

// Statements kept prepared for the life of a server session the module opened itself: a
// statement text run a second time on such a session is prepared there and stays so until the
// session is closed, whichever Consulta object runs it, so short jobs that come back on a kept
// connection (labels) find their statements ready. The host's own session is not one of them:
// it is not ours to fill with prepared statements.
struct SessaoPreparados
{
    QHash<QByteArray, QByteArray> nomes;  // statement text -> prepared name
    QHash<QByteArray, int> execucoes;     // statement texts run unprepared so far
};

// Distinct texts counted before the count starts over (texts built per call never repeat).
constexpr int TEXTOS_CONTADOS = 1000;

extern QMutex mutexSessoes;
QHash<const PGconn *, SessaoPreparados> &sessoesProprias();
void registrarSessaoPropria(const PGconn *c);
void esquecerSessaoPropria(const PGconn *c);

// Connections of this thread whose transaction's BEGIN waits for the transaction's first
// statement (Transacao).
QSet<const void *> &iniciosPendentes();

// A statement whose answer nobody waits for (Consulta::execAdiado): it goes out with the
// next statement or the commit of its connection's transaction, in the same round trip.
struct ComandoAdiado
{
    QString nome;
    QByteArray nomePreparado; // "" to send the text
    QByteArray sql;
    QList<QByteArray> textos;
    std::vector<bool> nulos;
    Consulta *destino = nullptr; // keeps the rows (Consulta::antecipar)
    bool leitura = false;        // read ahead (Consulta::antecipar): needless once unused
};

// Statements of this thread's connections that keep rows read ahead (Consulta::antecipar),
// until the end of the transaction.
QHash<const void *, QList<Consulta *>> &consultasAntecipadas();
// Deferred statements of this thread's connections, in the order they were asked for.
QHash<const void *, QList<ComandoAdiado>> &comandosAdiados();

// Open, healthy and with no transaction left behind: the next job may start on it.
bool reaproveitavel(const QSqlDatabase &db);

// A transaction's end (Transacao): at its rollback its deferred statements are dropped; before
// its commit the deferred writes go out and the reads ahead that nobody took are dropped.
void DescartarAdiados(const QSqlDatabase &db);
void ExecutarAdiados(const QSqlDatabase &db);

// The test hook of every statement about to run (setObservadorComandos).
void observar(const QString &nome);

} // namespace banco_interno
