// One server session of the module and its round trips (pipeline of the BEGIN owed, the
// deferred statements and whatever goes with them).
#include "Conexao.h"

#include "BancoDados.h"
#include "BancoDadosInterno.h"
#include "EnderecoBanco.h"

#include <QSqlDriver>
#include <libpq-fe.h>
#include <poll.h>

// Runs statements over a libpq session that is either owned or borrowed from a QSqlDatabase.
// Methods reach the session through pg(), which notices when a borrowed one was replaced and drops
// the state queued for the old one. A BEGIN and deferred statements wait in the object until
// executar() sends them ahead of the caller's own statements, in one pipeline when possible.
// Failures of that round trip are worded by ErroLibpq() and raised by levantar(), which checks the
// link to choose the exception type.
QString ErroLibpq(PGconn *c, const PGresult *r)
{
    if (r) {
        const char *primaria = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        const char *estado = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        const QString servidor = primaria ? QString::fromUtf8(primaria).trimmed() : QString();
        // What the operator must understand, with the server's own words after it.
        if (estado && qstrcmp(estado, "55P03") == 0)
            return banco_interno::TEXTO_ESPERA_BLOQUEIO + QStringLiteral(" (%1).").arg(servidor);
        // 57014 is PostgreSQL's query_canceled, the state a statement ends with after PQcancel
        // from another thread.
        if (estado && qstrcmp(estado, "57014") == 0)
            return QStringLiteral("Comando cancelado antes de terminar (%1).").arg(servidor);
        if (!servidor.isEmpty())
            return servidor;
    }
    return QString::fromUtf8(c ? PQerrorMessage(c) : "sem conexão com o banco de dados").trimmed();
}

std::shared_ptr<Conexao> Conexao::abrir(const QList<QPair<QByteArray, QByteArray>> &opcoes, const QString &servidores,
                                        const QString &portas)
{
    std::vector<const char *> chaves;
    std::vector<const char *> valores;
    for (const auto &o : opcoes) {
        chaves.push_back(o.first.constData());
        valores.push_back(o.second.constData());
    }
    // libpq reads both arrays up to a null keyword. The pointers belong to `opcoes`, which
    // outlives the call.
    chaves.push_back(nullptr);
    valores.push_back(nullptr);
    PGconn *c = PQconnectdbParams(chaves.data(), valores.data(), 0);
    if (!c || PQstatus(c) != CONNECTION_OK) {
        // The message lives inside the PGconn, so it is copied before PQfinish, which is needed
        // even after a failed connection.
        const QString erro = ErroLibpq(c, nullptr);
        PQfinish(c);
        throw ErroConexao(QStringLiteral("ConexaoThread"), erro);
    }
    std::shared_ptr<Conexao> conexao(new Conexao);
    conexao->m_pg = c;
    conexao->m_propria = true;
    conexao->m_servidores = servidores;
    conexao->m_portas = portas;
    return conexao;
}

// m_pg stays null here; the first pg() that finds the owner's session open sees a change and
// adopts it.
std::shared_ptr<Conexao> Conexao::emprestar(const QSqlDatabase &db)
{
    std::shared_ptr<Conexao> conexao(new Conexao);
    conexao->m_emprestada = db;
    return conexao;
}

Conexao::~Conexao()
{
    fechar();
}

// Safe to repeat, as the destructor does after an explicit call: both handles end up empty and
// pg() then returns null. Only an own session is finished; a borrowed one stays open for its
// owner.
void Conexao::fechar()
{
    esquecerEstado();
    if (m_propria && m_pg)
        PQfinish(m_pg);
    m_pg = nullptr;
    m_emprestada = QSqlDatabase();
}

void Conexao::reaberta()
{
    esquecerEstado();
    // Cleared because a new PGconn may get the old one's address, which pg() could not tell apart
    // by comparing pointers.
    m_pg = nullptr;
}

void Conexao::esquecerEstado()
{
    // Nothing queued for a session may go out on another one.
    m_inicioPendente = false;
    m_adiados.clear();
    descartarAdiados();
    m_preparados.clear();
    ++m_geracao;
}

PGconn *Conexao::pg()
{
    if (m_propria)
        return m_pg;
    PGconn *c = nullptr;
    if (m_emprestada.isValid() && m_emprestada.isOpen() && m_emprestada.driver()) {
        const QVariant v = m_emprestada.driver()->handle();
        // The driver names the handle's type after libpq's struct (pg_conn*); older ones PGconn*.
        if (v.isValid() && (qstrcmp(v.typeName(), "pg_conn*") == 0 || qstrcmp(v.typeName(), "PGconn*") == 0))
            c = *static_cast<PGconn *const *>(v.constData());
    }
    if (c != m_pg) {
        // The owner closed it or opened another: what was owed to the old one is gone.
        esquecerEstado();
        m_pg = c;
    }
    return c;
}

QString Conexao::hostName() const
{
    return m_propria ? m_servidores : m_emprestada.hostName();
}

QString Conexao::enderecoConfigurado() const
{
    return m_propria ? m_servidores + QLatin1Char(':') + m_portas : EnderecoConfigurado(m_emprestada);
}

bool Conexao::reaproveitavel()
{
    PGconn *c = pg();
    // An owed BEGIN has not reached the server, so libpq still reports the session idle; the flag
    // has to be tested as well.
    return c && PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) == PQTRANS_IDLE && !m_inicioPendente;
}

bool Conexao::viva(qint64 ociosaMs)
{
    PGconn *c = pg();
    if (!c || PQstatus(c) != CONNECTION_OK)
        return false;
    // With a zero timeout poll only looks. Idle for 4999 ms with a silent socket returns true
    // without a round trip; 5000 ms, readable data or a poll error goes on to SELECT 1.
    if (ociosaMs < OCIOSA_SEM_VERIFICAR_MS) {
        pollfd p{PQsocket(c), POLLIN, 0};
        if (::poll(&p, 1, 0) == 0)
            return true;
    }
    // Sent directly and not through executar(), so an owed BEGIN stays owed. Inside a failed
    // transaction the server refuses it and the answer is false.
    PGresult *r = PQexec(c, "SELECT 1");
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
    PQclear(r);
    return ok;
}

bool Conexao::interrompida()
{
    PGconn *c = pg();
    if (!c || PQstatus(c) != CONNECTION_OK)
        return true;
    // A server that crashed (or stopped in immediate mode) warns its idle sessions and goes:
    // the first statement sent afterwards fails and libpq still calls the link good until it
    // reads from it again.
    return !PQconsumeInput(c) && PQstatus(c) != CONNECTION_OK;
}

void Conexao::levantar(const QString &nome, const QString &erro)
{
    if (interrompida())
        throw ErroConexao(nome, erro);
    throw ErroBanco(nome, erro);
}

// A null result counts as failed, since PQresultStatus gives PGRES_FATAL_ERROR for it; executar()
// relies on this for statements that got no answer.
bool Conexao::falhou(const PGresult *r)
{
    const ExecStatusType e = PQresultStatus(r);
    return e != PGRES_COMMAND_OK && e != PGRES_TUPLES_OK;
}

// Any status but idle counts, including a failed transaction that still awaits its rollback.
bool Conexao::emTransacao()
{
    PGconn *c = pg();
    return c && (m_inicioPendente || PQtransactionStatus(c) != PQTRANS_IDLE);
}

bool Conexao::tomarInicioPendente()
{
    const bool pendente = m_inicioPendente;
    m_inicioPendente = false;
    return pendente;
}

bool Conexao::aceitaAdiado()
{
    // Outside a transaction a statement kept for later would commit on its own.
    PGconn *c = pg();
    if (!c || PQstatus(c) != CONNECTION_OK || PQpipelineStatus(c) != PQ_PIPELINE_OFF)
        return false;
    const PGTransactionStatusType t = PQtransactionStatus(c);
    return t == PQTRANS_INTRANS || t == PQTRANS_INERROR || m_inicioPendente;
}

void Conexao::descartarAdiados()
{
    m_adiados.clear();
    // The list is emptied before the calls, so a statement that changes m_respondidas meanwhile
    // cannot disturb the loop.
    const QList<Consulta *> respondidas = std::exchange(m_respondidas, {});
    for (Consulta *q : respondidas)
        q->esquecerRespostaDoLote();
}

void Conexao::enviarAdiados()
{
    const QList<Consulta *> respondidas = std::exchange(m_respondidas, {});
    for (Consulta *q : respondidas)
        q->esquecerRespostaDoLote();
    // With nothing deferred, an owed BEGIN is left unsent: a transaction that ran no statement
    // costs no round trip here.
    if (m_adiados.isEmpty())
        return;
    QList<Comando> nenhum;
    // The list is empty, so everything sent is owed and the first failure raises before the caller
    // goes on to commit.
    executar(nenhum);
}

// Holds a plain pointer, used later by enviarAdiados() and descartarAdiados(): the statement must
// leave through esquecerRespondida() before it is destroyed.
void Conexao::lembrarRespondida(Consulta *q)
{
    if (!m_respondidas.contains(q))
        m_respondidas.append(q);
}

QByteArray Conexao::esquecerPreparadoPerdido(const QByteArray &sql, const PGresult *r)
{
    const char *codigo = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const QByteArray sqlstate = codigo ? QByteArray(codigo) : QByteArray();
    // 26000 means the server does not know the prepared name; 0A000 is what it answers when a
    // cached plan's result type changed. Other failures leave the prepared statement in place.
    if (sqlstate != "26000" && sqlstate != "0A000")
        return {};
    m_preparados.remove(sql);
    return sqlstate;
}

namespace {

// SQL NULL travels as a null pointer, which keeps it distinct from an empty text. `textos` and
// `nulos` must have the same length, and the pointers hold only while the texts live.
std::vector<const char *> ponteirosValores(const QList<QByteArray> &textos, const std::vector<bool> &nulos)
{
    std::vector<const char *> p(nulos.size());
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = nulos[i] ? nullptr : textos.at(qsizetype(i)).constData();
    return p;
}

} // namespace

void Conexao::executar(QList<Comando> &comandos, bool verificarTodos)
{
    PGconn *c = pg();
    QList<Comando> todos;
    // The flag is cleared before sending, so a BEGIN that fails is not sent again with a later
    // statement.
    if (tomarInicioPendente())
        todos.append({QStringLiteral("Transacao"), {}, QByteArrayLiteral("BEGIN"), {}, {}, nullptr});
    todos += std::exchange(m_adiados, {});
    // The first `devidos` entries are the BEGIN and the deferred statements. With an owed BEGIN,
    // two deferred and one of the caller's, it is 3 and the caller's result sits at index 3.
    const qsizetype devidos = todos.size();
    todos += std::exchange(comandos, {});

    QList<std::vector<const char *>> valores;
    for (const Comando &k : std::as_const(todos))
        valores.append(ponteirosValores(k.textos, k.nulos));
    auto enviar = [&](qsizetype i) {
        const Comando &k = todos.at(i);
        const int n = int(k.textos.size());
        return (k.nomePreparado.isEmpty()
                    ? PQsendQueryParams(c, k.sql.constData(), n, nullptr, valores.at(i).data(), nullptr, nullptr, 0)
                    : PQsendQueryPrepared(c, k.nomePreparado.constData(), n, valores.at(i).data(), nullptr, nullptr, 0)) == 1;
    };
    if (!c) {
    } else if (todos.size() == 1 || PQenterPipelineMode(c) != 1) {
        // One after the other, stopping at the first that fails.
        for (qsizetype i = 0; i < todos.size(); ++i) {
            const Comando &k = todos.at(i);
            const int n = int(k.textos.size());
            todos[i].resultado =
                k.nomePreparado.isEmpty()
                    ? PQexecParams(c, k.sql.constData(), n, nullptr, valores.at(i).data(), nullptr, nullptr, 0)
                    : PQexecPrepared(c, k.nomePreparado.constData(), n, valores.at(i).data(), nullptr, nullptr, 0);
            if (falhou(todos[i].resultado))
                break;
        }
    } else {
        bool enviado = true;
        for (qsizetype i = 0; i < todos.size(); ++i)
            enviado = enviado && enviar(i);
        // The sync ends the batch and makes the server answer it. If any send fails nothing is
        // read, all results stay null and the check below treats them as failures.
        enviado = enviado && PQpipelineSync(c) == 1;
        if (enviado) {
            // Each statement's result and the end of it (null), then the sync. A statement
            // after a failed one comes back as aborted.
            qsizetype atual = 0;
            // The bound keeps a broken link from looping forever. Three statements need 7 reads (a
            // result and a null each, then the sync) against a limit of 32.
            for (qsizetype i = 0; i < 8 * (todos.size() + 1); ++i) {
                PGresult *x = PQgetResult(c);
                if (!x) {
                    if (++atual > todos.size() || PQstatus(c) != CONNECTION_OK)
                        break;
                    continue;
                }
                if (PQresultStatus(x) == PGRES_PIPELINE_SYNC) {
                    PQclear(x);
                    break;
                }
                // Only a statement's first result is kept. One aborted by an earlier failure stays
                // null, the same as one never reached in the sequential branch.
                if (atual < todos.size() && !todos[atual].resultado && PQresultStatus(x) != PGRES_PIPELINE_ABORTED)
                    todos[atual].resultado = x;
                else
                    PQclear(x);
            }
        }
        PQexitPipelineMode(c);
    }

    // By default a failure among the caller's own statements is not raised here; it goes back in
    // `resultado` for the caller to judge.
    for (qsizetype i = 0; i < (verificarTodos ? todos.size() : devidos); ++i) {
        if (!falhou(todos[i].resultado))
            continue;
        if (!todos[i].nomePreparado.isEmpty())
            esquecerPreparadoPerdido(todos[i].sql, todos[i].resultado);
        const QString erro = ErroLibpq(c, todos[i].resultado);
        const QString nome = todos[i].nome;
        // Name and message were copied first, since raising leaves nobody else to free the
        // results; PQclear ignores the null ones.
        for (Comando &k : todos)
            PQclear(k.resultado);
        levantar(nome, erro);
    }
    for (qsizetype i = 0; i < devidos; ++i)
        PQclear(todos[i].resultado);
    // The caller takes over these results and must clear them; after a raise its list is left
    // empty.
    comandos = todos.mid(devidos);
}
