// The statements and transactions of the station's sessions, over libpq: `Consulta` (its own
// `:name` parameters, prepared statements, the pipeline of deferred and read-ahead statements)
// and `Transacao`.
#include "BancoDados.h"
#include "BancoDadosInterno.h"

#include "ConversaoPq.h"

#include <QAtomicInteger>
#include <QMutexLocker>
#include <QSqlDriver>
#include <QSqlField>
#include <QThread>
#include <algorithm>
#include <exception>
#include <libpq-fe.h>
#include <vector>

using namespace banco_interno;

namespace {
ObservadorComandos &observadorComandos()
{
    static ObservadorComandos o;
    return o;
}
QAtomicInteger<int> observadorAtivo;
} // namespace

void banco_interno::observar(const QString &nome)
{
    if (observadorAtivo.loadRelaxed())
        observadorComandos()(nome);
}

void setObservadorComandos(ObservadorComandos observador)
{
    observadorAtivo.storeRelease(0);
    observadorComandos() = std::move(observador);
    observadorAtivo.storeRelease(observadorComandos() ? 1 : 0);
}
using namespace conversao_pq;

namespace {

QString erroResultado(PGconn *c, const PGresult *r)
{
    if (r) {
        const char *primaria = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        const char *estado = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        const QString servidor = primaria ? QString::fromUtf8(primaria).trimmed() : QString();
        // What the operator must understand, with the server's own words after it.
        if (estado && qstrcmp(estado, "55P03") == 0)
            return TEXTO_ESPERA_BLOQUEIO + QStringLiteral(" (%1).").arg(servidor);
        if (estado && qstrcmp(estado, "57014") == 0)
            return QStringLiteral("Comando cancelado antes de terminar (%1).").arg(servidor);
        if (!servidor.isEmpty())
            return servidor;
    }
    return QString::fromUtf8(c ? PQerrorMessage(c) : "sem conexão com o banco de dados").trimmed();
}

QAtomicInteger<quint64> contadorPreparados;

} // namespace

namespace {

// A statement the session no longer has (deallocated by someone else) or whose tables changed
// shape since it was prepared: the session forgets its name, so that its next run prepares it
// anew. The failure's SQLSTATE when that was it, "" otherwise.
QByteArray esquecerPreparadoPerdido(PGconn *c, const QByteArray &sql, const PGresult *r)
{
    const char *codigo = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const QByteArray sqlstate = codigo ? QByteArray(codigo) : QByteArray();
    if (sqlstate != "26000" && sqlstate != "0A000")
        return {};
    QMutexLocker l(&mutexSessoes);
    const auto it = sessoesProprias().find(c);
    if (it != sessoesProprias().end())
        it->nomes.remove(sql);
    return sqlstate;
}

// One statement of a pipeline: what to send and, after the round trip, its result.
struct ComandoPipeline
{
    QString nome;                 // raised with its error
    const QByteArray *nomePreparado = nullptr;
    const QByteArray *sql = nullptr;
    int n = 0;
    const char *const *valores = nullptr;
    PGresult *resultado = nullptr;
};

bool enviar(PGconn *c, const ComandoPipeline &k)
{
    return (k.nomePreparado->isEmpty()
                ? PQsendQueryParams(c, k.sql->constData(), k.n, nullptr, k.valores, nullptr, nullptr, 0)
                : PQsendQueryPrepared(c, k.nomePreparado->constData(), k.n, k.valores, nullptr, nullptr, 0)) == 1;
}

PGresult *executarUm(PGconn *c, const ComandoPipeline &k)
{
    return k.nomePreparado->isEmpty()
               ? PQexecParams(c, k.sql->constData(), k.n, nullptr, k.valores, nullptr, nullptr, 0)
               : PQexecPrepared(c, k.nomePreparado->constData(), k.n, k.valores, nullptr, nullptr, 0);
}

// The statements in order, in one round trip (pipeline); without pipeline support, one after
// the other, stopping at the first that fails. Each gets its result (null when the link broke
// before it came, or when an earlier one failed).
void executarJuntos(PGconn *c, QList<ComandoPipeline> &comandos)
{
    if (PQenterPipelineMode(c) != 1) {
        for (ComandoPipeline &k : comandos) {
            k.resultado = executarUm(c, k);
            const ExecStatusType e = PQresultStatus(k.resultado);
            if (e != PGRES_COMMAND_OK && e != PGRES_TUPLES_OK)
                break;
        }
        return;
    }
    bool enviado = true;
    for (const ComandoPipeline &k : std::as_const(comandos))
        enviado = enviado && enviar(c, k);
    enviado = enviado && PQpipelineSync(c) == 1;
    if (enviado) {
        // Each statement's result and the end of it (null), then the sync. A statement after
        // a failed one comes back as aborted.
        qsizetype atual = 0;
        for (int i = 0; i < 8 * (comandos.size() + 1); ++i) {
            PGresult *x = PQgetResult(c);
            if (!x) {
                if (++atual > comandos.size() || PQstatus(c) != CONNECTION_OK)
                    break;
                continue;
            }
            if (PQresultStatus(x) == PGRES_PIPELINE_SYNC) {
                PQclear(x);
                break;
            }
            if (atual < comandos.size() && !comandos[atual].resultado &&
                PQresultStatus(x) != PGRES_PIPELINE_ABORTED)
                comandos[atual].resultado = x;
            else
                PQclear(x);
        }
    }
    PQexitPipelineMode(c);
}

// The values' texts as libpq takes them (null for SQL NULL).
std::vector<const char *> ponteirosValores(const QList<QByteArray> &textos, const std::vector<bool> &nulos)
{
    std::vector<const char *> p(nulos.size());
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = nulos[i] ? nullptr : textos.at(qsizetype(i)).constData();
    return p;
}

// Runs the BEGIN still owed and the deferred statements of `c` ahead of `ultimo` in one round
// trip; raises the error of the first of them that failed. `ultimo`'s result is returned
// (null when none or when the link broke before it came).
PGresult *executarComPendentes(PGconn *c, ComandoPipeline *ultimo)
{
    const bool iniciar = iniciosPendentes().remove(c);
    const QList<ComandoAdiado> adiados = comandosAdiados().take(c);
    static const QByteArray inicio = QByteArrayLiteral("BEGIN");
    static const QByteArray semNome;
    QList<std::vector<const char *>> ponteiros;
    QList<ComandoPipeline> comandos;
    if (iniciar)
        comandos.append({QStringLiteral("Transacao"), &semNome, &inicio, 0, nullptr, nullptr});
    for (const ComandoAdiado &a : adiados)
        ponteiros.append(ponteirosValores(a.textos, a.nulos));
    for (qsizetype i = 0; i < adiados.size(); ++i) {
        const ComandoAdiado &a = adiados.at(i);
        comandos.append({a.nome, &a.nomePreparado, &a.sql, int(a.textos.size()), ponteiros.at(i).data(), nullptr});
    }
    if (ultimo)
        comandos.append(*ultimo);
    executarJuntos(c, comandos);

    auto liberar = [&] {
        for (ComandoPipeline &k : comandos)
            PQclear(k.resultado);
    };
    const qsizetype antesDoUltimo = comandos.size() - (ultimo ? 1 : 0);
    for (qsizetype i = 0; i < antesDoUltimo; ++i) {
        const ExecStatusType e = PQresultStatus(comandos[i].resultado);
        if (e != PGRES_COMMAND_OK && e != PGRES_TUPLES_OK) {
            if (!comandos[i].nomePreparado->isEmpty())
                esquecerPreparadoPerdido(c, *comandos[i].sql, comandos[i].resultado);
            const QString erro = erroResultado(c, comandos[i].resultado);
            const QString nome = comandos[i].nome;
            liberar();
            throw ErroBanco(nome, erro);
        }
    }
    // Rows read ahead go to the statements that keep them.
    for (qsizetype i = 0; i < adiados.size(); ++i) {
        if (Consulta *destino = adiados.at(i).destino) {
            ComandoPipeline &k = comandos[i + (iniciar ? 1 : 0)];
            entregarAntecipada(*destino, k.resultado);
            k.resultado = nullptr;
        }
    }
    PGresult *r = ultimo ? comandos.last().resultado : nullptr;
    if (ultimo)
        comandos.last().resultado = nullptr;
    liberar();
    return r;
}

} // namespace

Consulta::Consulta(const QString &nome, const QString &sql, const QString &alias)
    : m_nome(nome), m_db(BancoDados(alias))
{
    traduzir(sql);
}

Consulta::Consulta(const QString &nome, const QString &sql, const QSqlDatabase &db) : m_nome(nome), m_db(db)
{
    traduzir(sql);
}

Consulta::~Consulta()
{
    descartarAntecipada();
    liberarResultado();
    if (m_nomePreparado.isEmpty())
        return;
    PGconn *c = conexaoLibpq(m_db);
    // A statement prepared on a connection that has gone (or that is in a failed transaction)
    // dies with its session.
    if (c && c == m_conexaoPreparada && PQstatus(c) == CONNECTION_OK &&
        PQtransactionStatus(c) != PQTRANS_INERROR) {
        PGresult *r = PQexec(c, "DEALLOCATE " + m_nomePreparado);
        PQclear(r);
    }
}

void Consulta::traduzir(const QString &sql)
{
    // ":name" becomes "$n" (the same name, the same n). Quoted texts, quoted names, comments
    // and "::" casts are left as they are.
    const QString &t = sql;
    QString saida;
    saida.reserve(t.size());
    const qsizetype n = t.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = t.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            qsizetype j = i + 1;
            while (j < n) {
                if (t.at(j) == c) {
                    if (j + 1 < n && t.at(j + 1) == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            j = qMin(j + 1, n);
            saida += t.mid(i, j - i);
            i = j;
        } else if (c == QLatin1Char('-') && i + 1 < n && t.at(i + 1) == QLatin1Char('-')) {
            qsizetype j = t.indexOf(QLatin1Char('\n'), i);
            if (j < 0)
                j = n;
            saida += t.mid(i, j - i);
            i = j;
        } else if (c == QLatin1Char('/') && i + 1 < n && t.at(i + 1) == QLatin1Char('*')) {
            qsizetype j = t.indexOf(QStringLiteral("*/"), i + 2);
            j = j < 0 ? n : j + 2;
            saida += t.mid(i, j - i);
            i = j;
        } else if (c == QLatin1Char(':') && i + 1 < n && t.at(i + 1) == QLatin1Char(':')) {
            saida += QStringLiteral("::");
            i += 2;
        } else if (c == QLatin1Char(':') && i + 1 < n && (t.at(i + 1).isLetterOrNumber() || t.at(i + 1) == QLatin1Char('_'))) {
            qsizetype j = i + 1;
            while (j < n && (t.at(j).isLetterOrNumber() || t.at(j) == QLatin1Char('_')))
                ++j;
            const QString nomeParametro = t.mid(i + 1, j - i - 1).toLower();
            qsizetype k = m_parametros.indexOf(nomeParametro);
            if (k < 0) {
                m_parametros << nomeParametro;
                k = m_parametros.size() - 1;
            }
            saida += QLatin1Char('$') + QString::number(k + 1);
            i = j;
        } else {
            saida += c;
            ++i;
        }
    }
    m_sql = saida.toUtf8();
    m_valores.resize(m_parametros.size());
}

void Consulta::liberarResultado()
{
    if (m_resultado)
        PQclear(m_resultado);
    m_resultado = nullptr;
    m_linha = -1;
    m_linhas = 0;
}

Consulta &Consulta::bind(const QString &parametro, const QVariant &valor)
{
    if (valor.typeId() == QMetaType::QString && valor.toString().contains(QChar(0)))
        throw ErroBanco(m_nome, QStringLiteral("O valor de \"%1\" contém um caractere nulo.").arg(parametro));
    const qsizetype k = m_parametros.indexOf(parametro.toLower());
    if (k < 0)
        throw ErroBanco(m_nome, QStringLiteral("Parâmetro \"%1\" não encontrado.").arg(parametro));
    m_valores[k] = valor;
    return *this;
}

// The statement's name on `c` when it runs prepared there ("" to send its text), preparing
// it when this run makes it worth it. `propria`: the session, not this object, keeps it.
QByteArray Consulta::nomeParaExecutar(PGconn *c, bool &propria)
{
    const int n = int(m_valores.size());
    auto preparar = [&]() -> QByteArray {
        const QByteArray nomePreparado = "kalda_" + QByteArray::number(++contadorPreparados);
        PGresult *p = PQprepare(c, nomePreparado.constData(), m_sql.constData(), n, nullptr);
        const bool ok = PQresultStatus(p) == PGRES_COMMAND_OK;
        const QString erro = ok ? QString() : erroResultado(c, p);
        PQclear(p);
        if (!ok)
            throw ErroBanco(m_nome, erro);
        return nomePreparado;
    };

    // On a session of the module's own, the session keeps the statement; elsewhere this object.
    propria = false;
    bool prepararNaSessao = false;
    QByteArray nomeSessao;
    {
        QMutexLocker l(&mutexSessoes);
        auto &sessoes = sessoesProprias();
        const auto it = sessoes.find(c);
        if (it != sessoes.end()) {
            propria = true;
            nomeSessao = it->nomes.value(m_sql);
            if (nomeSessao.isEmpty()) {
                if (it->execucoes.size() >= TEXTOS_CONTADOS)
                    it->execucoes.clear();
                prepararNaSessao = ++it->execucoes[m_sql] >= 2;
            }
        }
    }
    if (prepararNaSessao) {
        nomeSessao = preparar();
        QMutexLocker l(&mutexSessoes);
        const auto it = sessoesProprias().find(c);
        if (it != sessoesProprias().end()) {
            it->nomes.insert(m_sql, nomeSessao);
            it->execucoes.remove(m_sql);
        }
    }
    if (propria)
        return nomeSessao;
    if (c != m_conexaoPreparada)
        m_nomePreparado.clear();
    ++m_execucoes;
    // Run again: worth keeping prepared from now on.
    if (m_nomePreparado.isEmpty() && m_execucoes >= 2) {
        m_nomePreparado = preparar();
        m_conexaoPreparada = c;
    }
    return m_nomePreparado;
}

void Consulta::textosParametros(QList<QByteArray> &textos, std::vector<bool> &nulos) const
{
    // Values travel apart from the statement, as text the server converts to each
    // parameter's type.
    textos.resize(m_valores.size());
    nulos.assign(size_t(m_valores.size()), false);
    for (qsizetype i = 0; i < m_valores.size(); ++i) {
        bool nulo = false;
        textos[i] = textoParametro(m_valores.at(i), nulo);
        nulos[size_t(i)] = nulo;
    }
}

// Outside a transaction a statement kept for later would commit on its own.
static bool aceitaAdiado(const QSqlDatabase &db, PGconn *c)
{
    if (!c || !db.isOpen() || PQstatus(c) != CONNECTION_OK || PQpipelineStatus(c) != PQ_PIPELINE_OFF)
        return false;
    const PGTransactionStatusType t = PQtransactionStatus(c);
    return t == PQTRANS_INTRANS || t == PQTRANS_INERROR || iniciosPendentes().contains(c);
}

void *Consulta::paraDepois(bool leitura)
{
    PGconn *c = conexaoLibpq(m_db);
    if (!aceitaAdiado(m_db, c))
        return nullptr;
    ComandoAdiado a;
    a.nome = m_nome;
    bool propria = false;
    a.nomePreparado = nomeParaExecutar(c, propria);
    // This object's own prepared name dies with it, maybe before the queue goes out.
    if (!propria)
        a.nomePreparado.clear();
    a.sql = m_sql;
    textosParametros(a.textos, a.nulos);
    a.leitura = leitura;
    a.destino = leitura ? this : nullptr;
    comandosAdiados()[c].append(std::move(a));
    return c;
}

Consulta &Consulta::execAdiado()
{
    if (!aceitaAdiado(m_db, conexaoLibpq(m_db)))
        return exec();
    observar(m_nome);
    liberarResultado();
    paraDepois(false);
    return *this;
}

void banco_interno::DescartarAdiados(const QSqlDatabase &db)
{
    PGconn *c = conexaoLibpq(db);
    comandosAdiados().remove(c);
    descartarAntecipadas(c);
}

// Before the commit: the deferred writes go out; reads ahead that nobody took are dropped.
void banco_interno::ExecutarAdiados(const QSqlDatabase &db)
{
    PGconn *c = conexaoLibpq(db);
    descartarAntecipadas(c);
    const auto it = comandosAdiados().find(c);
    if (it == comandosAdiados().end())
        return;
    it->removeIf([](const ComandoAdiado &a) { return a.leitura; });
    if (it->isEmpty()) {
        comandosAdiados().erase(it);
        return;
    }
    executarComPendentes(c, nullptr);
}

Consulta &Consulta::exec()
{
    observar(m_nome);
    liberarResultado();
    PGconn *c = conexaoLibpq(m_db);
    if (!c || !m_db.isOpen())
        throw ErroBanco(m_nome, QStringLiteral("Conexão com o banco de dados não está aberta."));
    QList<QByteArray> textos;
    std::vector<bool> nulos;
    textosParametros(textos, nulos);
    // Rows read ahead with these very values (as sent): they are this run's.
    if (m_antecipada != Antecipada::Nao && m_conexaoAntecipada == c && m_textosAntecipados == textos &&
        m_nulosAntecipados == nulos) {
        if (m_antecipada == Antecipada::Pendente)
            executarComPendentes(c, nullptr);
        if (m_antecipada == Antecipada::Pronta) {
            pg_result *r = m_resultadoAntecipado;
            m_resultadoAntecipado = nullptr;
            descartarAntecipada();
            usarResultado(r);
            return *this;
        }
    }
    descartarAntecipada();
    const std::vector<const char *> ponteiros = ponteirosValores(textos, nulos);
    const int n = int(m_valores.size());
    bool propria = false;
    const QByteArray nomePreparado = nomeParaExecutar(c, propria);
    // The first statement of a transaction takes its BEGIN along, and deferred statements go
    // out ahead of it.
    const bool iniciar = iniciosPendentes().contains(c);
    const bool foraDeTransacao = !iniciar && PQtransactionStatus(c) == PQTRANS_IDLE;
    ComandoPipeline este{m_nome, &nomePreparado, &m_sql, n, ponteiros.data(), nullptr};
    PGresult *r = iniciar || comandosAdiados().contains(c) ? executarComPendentes(c, &este) : executarUm(c, este);
    ExecStatusType estado = PQresultStatus(r);
    if (propria && !nomePreparado.isEmpty() && estado != PGRES_TUPLES_OK && estado != PGRES_COMMAND_OK) {
        // A lost or outdated prepared statement is forgotten; outside a transaction nothing was
        // aborted, so it runs again as a new text.
        const QByteArray sqlstate = esquecerPreparadoPerdido(c, m_sql, r);
        if (!sqlstate.isEmpty() && foraDeTransacao) {
            PQclear(r);
            if (sqlstate == "0A000")
                PQclear(PQexec(c, "DEALLOCATE " + nomePreparado));
            r = PQexecParams(c, m_sql.constData(), n, nullptr, ponteiros.data(), nullptr, nullptr, 0);
            estado = PQresultStatus(r);
        }
    }
    if (estado != PGRES_TUPLES_OK && estado != PGRES_COMMAND_OK) {
        const QString erro = erroResultado(c, r);
        PQclear(r);
        throw ErroBanco(m_nome, erro);
    }
    usarResultado(r);
    return *this;
}

void Consulta::usarResultado(pg_result *r)
{
    m_resultado = r;
    m_linhas = PQntuples(r);
    m_colunas = QSqlRecord();
    const int colunas = PQnfields(r);
    for (int i = 0; i < colunas; ++i)
        m_colunas.append(QSqlField(QString::fromUtf8(PQfname(r, i)), tipoColuna(PQftype(r, i))));
}

Consulta &Consulta::antecipar()
{
    descartarAntecipada();
    void *c = paraDepois(true);
    if (!c)
        return *this; // exec() asks as usual
    m_antecipada = Antecipada::Pendente;
    textosParametros(m_textosAntecipados, m_nulosAntecipados);
    m_conexaoAntecipada = c;
    consultasAntecipadas()[c].append(this);
    return *this;
}

void Consulta::descartarAntecipada()
{
    if (m_antecipada == Antecipada::Nao)
        return;
    if (m_antecipada == Antecipada::Pendente) {
        // Still to go out: it goes, but nobody keeps its rows.
        const auto it = comandosAdiados().find(m_conexaoAntecipada);
        if (it != comandosAdiados().end()) {
            for (ComandoAdiado &a : *it) {
                if (a.destino == this)
                    a.destino = nullptr;
            }
        }
    }
    PQclear(m_resultadoAntecipado);
    m_resultadoAntecipado = nullptr;
    m_antecipada = Antecipada::Nao;
    m_textosAntecipados.clear();
    m_nulosAntecipados.clear();
    const auto it = consultasAntecipadas().find(m_conexaoAntecipada);
    if (it != consultasAntecipadas().end()) {
        it->removeAll(this);
        if (it->isEmpty())
            consultasAntecipadas().erase(it);
    }
    m_conexaoAntecipada = nullptr;
}

void entregarAntecipada(Consulta &q, pg_result *r)
{
    PQclear(q.m_resultadoAntecipado);
    q.m_resultadoAntecipado = r;
    q.m_antecipada = Consulta::Antecipada::Pronta;
}

void descartarAntecipadas(const void *conexao)
{
    const QList<Consulta *> antecipadas = consultasAntecipadas().take(conexao);
    for (Consulta *q : antecipadas)
        q->descartarAntecipada();
}

bool Consulta::next()
{
    if (!m_resultado || m_linha >= m_linhas)
        return false;
    ++m_linha;
    return m_linha < m_linhas;
}

QVariant Consulta::value(const QString &coluna) const
{
    const int i = m_colunas.indexOf(coluna);
    if (i < 0)
        throw ErroBanco(m_nome, QStringLiteral("Campo \"%1\" não encontrado.").arg(coluna));
    return value(i);
}

QVariant Consulta::value(int indice) const
{
    if (!m_resultado || m_linha < 0 || m_linha >= m_linhas || indice < 0 || indice >= m_colunas.count())
        return QVariant();
    return valorColuna(m_resultado, m_linha, indice, m_colunas.field(indice).metaType());
}

QSqlRecord Consulta::record() const
{
    QSqlRecord r = m_colunas;
    if (m_resultado && m_linha >= 0 && m_linha < m_linhas) {
        for (int i = 0; i < r.count(); ++i)
            r.setValue(i, valorColuna(m_resultado, m_linha, i, r.field(i).metaType()));
    }
    return r;
}

int Consulta::numRowsAffected() const
{
    return m_resultado ? QByteArray(PQcmdTuples(m_resultado)).toInt() : -1;
}
