// Statements of the station's sessions over libpq: their own `:name` parameters, prepared
// statements, deferred statements, and the rows of their last result.
#include "Consulta.h"

#include "BancoDados.h"
#include "BancoDadosInterno.h"
#include "Conexao.h"
#include "ConversaoPq.h"

#include <QAtomicInteger>
#include <QSqlField>
#include <libpq-fe.h>

using namespace conversao_pq;

namespace {
// One counter for the whole process, so a name given to a session's shared statement can never
// equal one that a Consulta prepared for itself on the same session. Atomic because statements may
// be prepared from several threads.
QAtomicInteger<quint64> contadorPreparados;

// The values' texts as libpq takes them; a null for SQL NULL.
void textosParametros(const QList<QVariant> &valores, QList<QByteArray> &textos, std::vector<bool> &nulos)
{
    // Values travel apart from the statement, as text the server converts to each
    // parameter's type.
    textos.resize(valores.size());
    // The null flags travel beside the texts because an empty text is a valid value and must not
    // turn into SQL NULL.
    nulos.assign(size_t(valores.size()), false);
    for (qsizetype i = 0; i < valores.size(); ++i) {
        bool nulo = false;
        textos[i] = textoParametro(valores.at(i), nulo);
        nulos[size_t(i)] = nulo;
    }
}

} // namespace

Consulta::Consulta(const QString &nome, const QString &sql, const QString &alias, Preparo preparo)
    : Consulta(nome, sql, BancoDados(alias), preparo)
{
}

// The shared pointer keeps the session alive as long as the statement, and counts as a user when
// the session is to be put aside for another job. shared_from_this() requires that a shared_ptr
// already owns the Conexao.
Consulta::Consulta(const QString &nome, const QString &sql, Conexao &conexao, Preparo preparo)
    : m_nome(nome), m_conexao(conexao.shared_from_this()), m_preparo(preparo)
{
    traduzir(sql);
}

Consulta::~Consulta()
{
    // The session remembers this object by pointer while it holds a batch's answer, so it must be
    // told before the object goes.
    esquecerRespostaDoLote();
    liberarResultado();
    // Set only for statements prepared on a host's session; those on the module's own sessions
    // belong to the session and outlive this object.
    if (m_nomePreparado.isEmpty())
        return;
    PGconn *c = m_conexao->pg();
    // A statement prepared on a session that has gone (or that is in a failed transaction)
    // dies with its session.
    if (c && m_geracaoPreparada == m_conexao->geracao() && PQstatus(c) == CONNECTION_OK &&
        PQtransactionStatus(c) != PQTRANS_INERROR)
        PQclear(PQexec(c, "DEALLOCATE " + m_nomePreparado));
}

// Copies the text in one pass and numbers names by first appearance, ignoring case: "a = :Id or b
// = :id or c = :x" becomes "a = $1 or b = $1 or c = $2". The position in m_parametros plus one is
// the number sent to the server.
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
                    // A doubled quote is a quote character inside the text, as in 'd''água', so
                    // the scan goes on instead of ending there.
                    if (j + 1 < n && t.at(j + 1) == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // Steps past the closing quote; the limit matters when the text ends without one and j
            // already equals n.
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
            // Both colons are consumed together. Taken singly, the second one in "::int" would
            // look like the start of a parameter named "int".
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

// Also rewinds the cursor to before the first row. usarResultado() does not do so itself and
// counts on this having run.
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
    // Values reach libpq as C strings, which end at the first null character; the rest of the text
    // would be lost silently.
    if (valor.typeId() == QMetaType::QString && valor.toString().contains(QChar(0)))
        throw ErroBanco(m_nome, QStringLiteral("O valor de \"%1\" contém um caractere nulo.").arg(parametro));
    const qsizetype k = m_parametros.indexOf(parametro.toLower());
    if (k < 0)
        throw ErroBanco(m_nome, QStringLiteral("Parâmetro \"%1\" não encontrado.").arg(parametro));
    // Values stay bound after a run, so a repeated statement needs only the changed ones bound
    // again.
    m_valores[k] = valor;
    return *this;
}

QByteArray Consulta::preparar(PGconn *c)
{
    const QByteArray nomePreparado = "kalda_" + QByteArray::number(++contadorPreparados);
    PGresult *p = PQprepare(c, nomePreparado.constData(), m_sql.constData(), int(m_valores.size()), nullptr);
    const bool ok = PQresultStatus(p) == PGRES_COMMAND_OK;
    // The message has to be taken before PQclear, which frees the result it is read from.
    const QString erro = ok ? QString() : ErroLibpq(c, p);
    PQclear(p);
    if (!ok)
        m_conexao->levantar(m_nome, erro);
    return nomePreparado;
}

// The statement's name on `c` when it runs prepared there ("" to send its text), preparing it
// at its first run on a session of the module's own, at its second on the host's.
QByteArray Consulta::nomeParaExecutar(PGconn *c, bool paraDepois)
{
    if (m_preparo == Avulsa)
        return {};
    if (m_conexao->propria()) {
        // The session keeps names by SQL text, so another Consulta with the same text reuses the
        // statement already prepared there.
        QByteArray nome = m_conexao->preparado(m_sql);
        if (nome.isEmpty()) {
            nome = preparar(c);
            m_conexao->guardarPreparado(m_sql, nome);
        }
        return nome;
    }
    // This object's own prepared statement goes with it, maybe before a deferred run goes out.
    if (paraDepois)
        return {};
    // The counter moves only while no name exists: the first run makes it 1 and goes out as text,
    // the second makes it 2 and prepares.
    if (m_nomePreparado.isEmpty() && ++m_execucoesAvulsas < 2)
        return {};
    // A new generation means another server session, where the old name is unknown; the statement
    // is prepared again.
    if (m_nomePreparado.isEmpty() || m_geracaoPreparada != m_conexao->geracao()) {
        m_nomePreparado = preparar(c);
        m_geracaoPreparada = m_conexao->geracao();
    }
    return m_nomePreparado;
}

// Fills what a command needs to go out. It may itself make a round trip to prepare the statement,
// hence the connection check first.
void Consulta::montar(QByteArray &nomePreparado, QList<QByteArray> &textos, std::vector<bool> &nulos, bool paraDepois)
{
    PGconn *c = m_conexao->pg();
    if (!c || PQstatus(c) != CONNECTION_OK)
        throw ErroConexao(m_nome, c ? ErroLibpq(c, nullptr)
                                    : QStringLiteral("Conexão com o banco de dados não está aberta."));
    textosParametros(m_valores, textos, nulos);
    nomePreparado = nomeParaExecutar(c, paraDepois);
}

// Queues the statement with the values bound now, already turned into text, so a later bind() does
// not alter the queued run. When the session takes no deferred statements it runs at once.
Consulta &Consulta::execAdiado()
{
    if (!m_conexao->aceitaAdiado())
        return exec();
    banco_interno::observar(m_nome);
    esquecerRespostaDoLote();
    liberarResultado();
    Conexao::Comando a;
    a.nome = m_nome;
    a.sql = m_sql;
    montar(a.nomePreparado, a.textos, a.nulos, true);
    m_conexao->adiar(std::move(a));
    return *this;
}

Consulta &Consulta::exec()
{
    banco_interno::observar(m_nome);
    Conexao::Comando este;
    este.nome = m_nome;
    este.sql = m_sql;
    if (m_respondida) {
        // The batch's rows answer the very values it went out with.
        textosParametros(m_valores, este.textos, este.nulos);
        // With id = 7 sent in the batch and 7 still bound, the rows received are used without a
        // new run; with 8 bound the statement is sent. The comparison must precede the forgetting,
        // which clears the batch's values, and makes the answer good for one exec() only.
        const bool mesmos = este.textos == m_textosLote && este.nulos == m_nulosLote;
        esquecerRespostaDoLote();
        if (mesmos && m_resultado) {
            m_linha = -1;
            return *this;
        }
    }
    liberarResultado();
    montar(este.nomePreparado, este.textos, este.nulos, false);
    PGconn *c = m_conexao->pg();
    // Taken before the run, because what matters is whether the statement started outside a
    // transaction. The name is likewise copied before `este` is moved into the list.
    const bool foraDeTransacao = !m_conexao->emTransacao();
    const QByteArray nomePreparado = este.nomePreparado;
    QList<Conexao::Comando> comandos{std::move(este)};
    m_conexao->executar(comandos);
    PGresult *r = comandos.first().resultado;
    if (Conexao::falhou(r) && m_conexao->propria() && !nomePreparado.isEmpty()) {
        // A lost or outdated prepared statement is forgotten; outside a transaction nothing was
        // aborted, so it runs again as text.
        const QByteArray sqlstate = m_conexao->esquecerPreparadoPerdido(m_sql, r);
        if (!sqlstate.isEmpty() && foraDeTransacao) {
            PQclear(r);
            // PostgreSQL reports this state when a cached plan's result type has changed. The
            // statement still exists on the server under its name, so it is dropped there too.
            if (sqlstate == "0A000")
                PQclear(PQexec(c, "DEALLOCATE " + nomePreparado));
            const Conexao::Comando &k = comandos.first();
            std::vector<const char *> valores(k.nulos.size());
            // These pointers lead into the command's own texts, so `comandos` must outlive the
            // call below. A null pointer is SQL NULL, while an empty text stays an empty string.
            for (size_t i = 0; i < valores.size(); ++i)
                valores[i] = k.nulos[i] ? nullptr : k.textos.at(qsizetype(i)).constData();
            r = PQexecParams(c, m_sql.constData(), int(valores.size()), nullptr, valores.data(), nullptr, nullptr, 0);
        }
    }
    if (Conexao::falhou(r)) {
        const QString erro = ErroLibpq(c, r);
        PQclear(r);
        m_conexao->levantar(m_nome, erro);
    }
    usarResultado(r);
    return *this;
}

// Takes ownership of the result and overwrites the pointer, so an earlier result must have been
// released. A command without rows leaves zero lines and no columns.
void Consulta::usarResultado(pg_result *r)
{
    m_resultado = r;
    m_linhas = PQntuples(r);
    m_colunas = QSqlRecord();
    const int colunas = PQnfields(r);
    for (int i = 0; i < colunas; ++i)
        m_colunas.append(QSqlField(QString::fromUtf8(PQfname(r, i)), tipoColuna(PQftype(r, i))));
}

// With `guardar` the values sent are kept too, and the next exec() may use these rows; without it
// the rows can be read but exec() runs the statement again.
void Consulta::receberDoLote(pg_result *r, QList<QByteArray> textos, std::vector<bool> nulos, bool guardar)
{
    usarResultado(r);
    if (!guardar)
        return;
    m_respondida = true;
    m_textosLote = std::move(textos);
    m_nulosLote = std::move(nulos);
    m_conexao->lembrarRespondida(this);
}

// Drops only the right to reuse the answer; the rows stay until liberarResultado(). Repeated calls
// do nothing.
void Consulta::esquecerRespostaDoLote()
{
    if (!m_respondida)
        return;
    m_respondida = false;
    m_textosLote.clear();
    m_nulosLote.clear();
    m_conexao->esquecerRespondida(this);
}

bool Consulta::next()
{
    // With two rows the cursor goes from -1 to 0 and 1 (true), then 2 (false), where it stays, so
    // further calls remain false.
    if (!m_resultado || m_linha >= m_linhas)
        return false;
    ++m_linha;
    return m_linha < m_linhas;
}

QVariant Consulta::value(const QString &coluna) const
{
    // An unknown column name is an error, whereas a missing current row gives an invalid QVariant
    // through the overload by index.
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
    // Without a current row the record still carries the columns' names and types, with no values.
    if (m_resultado && m_linha >= 0 && m_linha < m_linhas) {
        for (int i = 0; i < r.count(); ++i)
            r.setValue(i, valorColuna(m_resultado, m_linha, i, r.field(i).metaType()));
    }
    return r;
}

int Consulta::numRowsAffected() const
{
    // libpq gives the count as text, empty for commands that have none, which becomes 0; -1 means
    // there is no result at all.
    return m_resultado ? QByteArray(PQcmdTuples(m_resultado)).toInt() : -1;
}
