/*
 * Keeps a station's boxes in a local SQLite file until their outcome is settled, so that a crash
 * or a power cut does not lose a box already taken. An entry is inserted by registrar, may be
 * filled in by completar, passes through gravando and gravada, and is deleted by concluir;
 * whatever pendentes still returns is unfinished. These calls share one connection and the
 * statements that abrir prepares on it. The file's name comes from line, station and database
 * identity, which keeps the entries of different databases apart. PosseDiario is a separate lock
 * beside the file: DiarioCaixas does not check it, so its user has to obtain it first.
 */
#include "DiarioCaixas.h"

#include "BancoDados.h"
#include "Configuracao.h"
#include "EnderecoBanco.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>
#include <QVariant>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// SQLite's result codes for a file that is not (or no longer) a readable database.
bool arquivoIlegivel(const QSqlError &e)
{
    // 26 is SQLITE_NOTADB and 11 is SQLITE_CORRUPT. Passing conditions such as a busy file must
    // not match here, because the constructor moves a matching file away and starts an empty
    // journal.
    const QString codigo = e.nativeErrorCode();
    return codigo == QLatin1String("26") || codigo == QLatin1String("11");
}

// A type of its own lets the constructor catch damage alone; any other Erro from abrir() leaves
// the file where it is and goes on to the caller.
class ErroDiarioIlegivel : public Erro
{
public:
    using Erro::Erro;
};

} // namespace

QString DiarioCaixas::Pasta()
{
    QString pasta = Configuracao(QStringLiteral("Diario/Pasta")).toString().trimmed();
    // A setting made only of spaces counts as unset, because the value was trimmed.
    if (pasta.isEmpty())
        pasta = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                QStringLiteral("/kalda-estacao");
    return pasta;
}

QString DiarioCaixas::IdentidadeBanco()
{
    // The cluster's system identifier survives a failover to a physical replica and tells two
    // servers apart whatever address they are reached by; a role that may not read it falls
    // back to the address of the session's server, or to the configured list of servers when
    // there are several (a failover must find the same journal).
    Consulta q(QStringLiteral("Q_IdentidadeBanco"),
               QStringLiteral("SELECT current_database(), "
                              "has_function_privilege('pg_catalog.pg_control_system()', 'EXECUTE'), "
                              "COALESCE(host(inet_server_addr()), ''), current_setting('port')"));
    q.exec();
    if (!q.next())
        throw Erro(QStringLiteral("O banco de dados não informou sua identificação."));
    const QString banco = q.value(0).toString();
    const QString privilegio = q.value(1).toString();
    // The privilege is asked for first because a refused call would raise an error, and in
    // PostgreSQL an error also aborts a transaction in progress. The three spellings cover a
    // boolean delivered as text or as a number.
    if (privilegio == QLatin1String("t") || privilegio == QLatin1String("true") || privilegio == QLatin1String("1")) {
        Consulta sistema(QStringLiteral("Q_IdentidadeSistema"),
                         QStringLiteral("SELECT system_identifier::text FROM pg_catalog.pg_control_system()"));
        sistema.exec();
        if (sistema.next() && !sistema.value(0).toString().isEmpty())
            return QStringLiteral("sistema=%1;banco=%2").arg(sistema.value(0).toString(), banco);
    }
    // A primary and its standbys: the list as configured, the same whichever of them answered.
    const Conexao &sessao = BancoDados();
    if (VariosServidores(sessao.hostName()))
        return QStringLiteral("servidores=%1;banco=%2").arg(EnderecoConfigurado(sessao), banco);
    // inet_server_addr() is null over a Unix-domain socket and arrives here as empty text, so the
    // session's host name takes its place.
    QString servidor = q.value(2).toString();
    if (servidor.isEmpty())
        servidor = sessao.hostName();
    return QStringLiteral("servidor=%1:%2;banco=%3").arg(servidor, q.value(3).toString(), banco);
}

QString DiarioCaixas::Arquivo(int linha, const QString &estacao)
{
    return Arquivo(linha, estacao, IdentidadeBanco());
}

QString DiarioCaixas::Arquivo(int linha, const QString &estacao, const QString &identidadeBanco)
{
    const QByteArray resumo = QCryptographicHash::hash(
        (identidadeBanco + QLatin1Char('\n') + estacao.trimmed()).toUtf8(), QCryptographicHash::Sha256);
    return QDir(Pasta()).filePath(QStringLiteral("diario-linha-%1-%2.sqlite")
                                      .arg(linha)
                                      .arg(QString::fromLatin1(resumo.toHex().left(16))));
}

DiarioCaixas::DiarioCaixas(const QString &arquivo) : m_arquivo(arquivo)
{
    // Qt's connection names are shared by the whole process, and adding a name already in use
    // replaces the earlier connection. The counter gives each journal object its own, starting
    // with "diario-caixas#1".
    static QAtomicInteger<quint64> contador;
    m_conexao = QStringLiteral("diario-caixas#%1").arg(++contador);
    QDir().mkpath(QFileInfo(m_arquivo).absolutePath());
    try {
        abrir();
    } catch (const ErroDiarioIlegivel &e) {
        // Kept for whoever investigates, out of the way of the line.
        const QString sufixo =
            QStringLiteral(".danificado-%1").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")));
        // abrir() has already closed the connection when it reports an unreadable file, so nothing
        // here still holds the file open under its old name.
        const QString guardado = m_arquivo + sufixo;
        if (!QFile::rename(m_arquivo, guardado))
            throw Erro(QStringLiteral("Diário de caixas \"%1\" danificado (%2) e não pode ser renomeado.")
                           .arg(m_arquivo, e.mensagem()));
        // SQLite finds these companions by the database's name. Left behind, they would sit beside
        // the new journal; renamed alike, they stay with the damaged file they belong to.
        for (const char *extra : {"-wal", "-shm"}) {
            const QString nome = m_arquivo + QLatin1String(extra);
            if (QFile::exists(nome))
                QFile::rename(nome, guardado + QLatin1String(extra));
        }
        // Creates a fresh file under the old name. A second failure is not caught here and leaves
        // the constructor.
        abrir();
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("INSERT INTO aviso (texto) VALUES (?)"));
        q.addBindValue(QStringLiteral("O diário de caixas da estação estava danificado e não pôde ser lido (%1). "
                                      "Ele foi guardado como \"%2\" e um novo diário foi iniciado. Caixas que "
                                      "estavam pendentes nele não foram conferidas: confira as últimas caixas da linha.")
                           .arg(e.mensagem().trimmed(), guardado));
        exec(q);
    }
}

void DiarioCaixas::abrir()
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_conexao);
    m_db.setDatabaseName(m_arquivo);
    // Only the journal's owner writes; a reader (a test, a second station refused) waits a little.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    // Reads the error before fechar() drops the connection, and always throws, so the code after a
    // call to it runs only on success.
    auto falha = [this](const QSqlError &erro) {
        const QString msg = erro.text();
        const bool ilegivel = arquivoIlegivel(erro);
        fechar();
        const QString texto = QStringLiteral("Diário de caixas \"%1\" não pode ser aberto: %2").arg(m_arquivo, msg);
        if (ilegivel)
            throw ErroDiarioIlegivel(msg);
        throw Erro(texto);
    };
    if (!m_db.open())
        falha(m_db.lastError());
    {
        QSqlQuery q(m_db);
        // The journal exists for power cuts: never synchronous=OFF, whatever an old
        // Diario/Sincronizar says (it is no longer read).
        const QStringList comandos = {
            QStringLiteral("PRAGMA journal_mode=WAL"),
            QStringLiteral("PRAGMA synchronous=NORMAL"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS caixa ("
                           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " leitura TEXT NOT NULL,"
                           " erro_leitura TEXT NOT NULL,"
                           " instante TEXT NOT NULL,"
                           " estado INTEGER NOT NULL DEFAULT 0,"
                           " id_producao REAL NOT NULL DEFAULT 0,"
                           " sucesso INTEGER NOT NULL DEFAULT 0)"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS diario (identificador TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS aviso (id INTEGER PRIMARY KEY, texto TEXT NOT NULL)"),
        };
        // The order matters: the tables must exist before the statements on them are prepared
        // below. With WAL, synchronous=NORMAL keeps the file consistent after a power cut but may
        // lose the latest commits, which is why registrar and concluir switch to FULL.
        for (const QString &c : comandos) {
            if (!q.exec(c))
                falha(q.lastError());
        }
        // A file can open and accept the statements above and still have damaged pages; this check
        // finds them before any entry is relied on.
        if (!q.exec(QStringLiteral("PRAGMA quick_check")))
            falha(q.lastError());
        if (!q.next() || q.value(0).toString() != QLatin1String("ok")) {
            const QString resultado = q.value(0).toString();
            // Lets go of the statement still open on the connection, which fechar() is about to
            // close and remove.
            q = QSqlQuery();
            fechar();
            throw ErroDiarioIlegivel(resultado);
        }
        // Inserts an identifier only into an empty table, so reopening the file keeps the one it
        // has and the keys built from it stay the same.
        q.prepare(QStringLiteral("INSERT INTO diario (identificador) SELECT ? WHERE NOT EXISTS (SELECT 1 FROM diario)"));
        q.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (!q.exec())
            falha(q.lastError());
        if (!q.exec(QStringLiteral("SELECT identificador FROM diario")) || !q.next())
            falha(q.lastError());
        m_identificador = q.value(0).toString();
    }
    auto preparar = [this](const QString &sql) {
        auto consulta = std::make_unique<QSqlQuery>(m_db);
        if (!consulta->prepare(sql))
            throw Erro(QStringLiteral("Diário de caixas: %1").arg(consulta->lastError().text()));
        return consulta;
    };
    m_duravel = preparar(QStringLiteral("PRAGMA synchronous=FULL"));
    m_normal = preparar(QStringLiteral("PRAGMA synchronous=NORMAL"));
    m_registrar = preparar(
        QStringLiteral("INSERT INTO caixa (leitura, erro_leitura, instante) VALUES (?, ?, ?)"));
    m_gravando = preparar(
        QStringLiteral("UPDATE caixa SET estado = 1, id_producao = ?, sucesso = ? WHERE id = ?"));
    m_gravada = preparar(QStringLiteral("UPDATE caixa SET estado = 2 WHERE id = ?"));
    m_concluir = preparar(QStringLiteral("DELETE FROM caixa WHERE id = ?"));
}

// Statements go first, then the handle, then the connection: removeDatabase expects nothing to be
// using it. It may run before the statements exist, when the resets do nothing. Removing the name
// lets the constructor's second abrir() add it again.
void DiarioCaixas::fechar()
{
    m_duravel.reset();
    m_normal.reset();
    m_registrar.reset();
    m_gravando.reset();
    m_gravada.reset();
    m_concluir.reset();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_conexao);
}

DiarioCaixas::~DiarioCaixas()
{
    fechar();
}

// Identifier "abc" and id 7 give "abc:7". AUTOINCREMENT does not reuse the id of a deleted row,
// and a new file gets a new identifier, so a key keeps meaning one box even after its entry is
// gone or the journal is replaced.
QString DiarioCaixas::chave(qint64 id) const
{
    return m_identificador + QLatin1Char(':') + QString::number(id);
}

void DiarioCaixas::exec(QSqlQuery &q)
{
    if (!q.exec())
        throw Erro(QStringLiteral("Diário de caixas: %1").arg(q.lastError().text()));
}

qint64 DiarioCaixas::registrar(const QString &leitura, const QString &erroLeitura)
{
    // This one write reaches the disk before it returns: the line hears of the box next.
    exec(*m_duravel);
    // An empty text is kept as an empty text, not as null.
    m_registrar->bindValue(0, leitura.isEmpty() ? QStringLiteral("") : leitura);
    // Both columns are NOT NULL, so a null QString bound as it is would make the insert fail.
    m_registrar->bindValue(1, erroLeitura.isEmpty() ? QStringLiteral("") : erroLeitura);
    // pendentes() parses this text with the same format; the two must change together.
    m_registrar->bindValue(2, QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    exec(*m_registrar);
    const qint64 id = m_registrar->lastInsertId().toLongLong();
    exec(*m_normal);
    return id;
}

// Replaces the reading and its error but keeps the entry's instant and state. It runs at NORMAL,
// so a power cut right afterwards may bring back the texts that registrar stored. An unknown id
// changes nothing and raises no error.
void DiarioCaixas::completar(qint64 id, const QString &leitura, const QString &erroLeitura)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("UPDATE caixa SET leitura = ?, erro_leitura = ? WHERE id = ?"));
    q.bindValue(0, leitura.isEmpty() ? QStringLiteral("") : leitura);
    q.bindValue(1, erroLeitura.isEmpty() ? QStringLiteral("") : erroLeitura);
    q.bindValue(2, id);
    exec(q);
}

// Moves the entry to state 1 together with the production id and outcome, in one statement, so
// that recovery never sees the state without them. The id is stored as REAL, exact for whole
// numbers up to 2^53.
void DiarioCaixas::gravando(qint64 id, double idProducao, bool sucesso)
{
    m_gravando->bindValue(0, idProducao);
    m_gravando->bindValue(1, sucesso ? 1 : 0);
    m_gravando->bindValue(2, id);
    exec(*m_gravando);
}

// Only the state changes; the id and outcome stored by gravando stay readable through pendentes().
void DiarioCaixas::gravada(qint64 id)
{
    m_gravada->bindValue(0, id);
    exec(*m_gravada);
}

// A finished box has no state of its own: its row is deleted, and so it no longer appears in
// pendentes().
void DiarioCaixas::concluir(qint64 id)
{
    // On the disk too: after a power cut a labelled box must not come back as unlabelled.
    exec(*m_duravel);
    m_concluir->bindValue(0, id);
    exec(*m_concluir);
    exec(*m_normal);
}

// Returns entries in every state, oldest first by id; a box registered and still being worked on
// is among them.
QList<DiarioCaixas::Entrada> DiarioCaixas::pendentes()
{
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT id, leitura, erro_leitura, instante, estado, id_producao, "
                               "sucesso FROM caixa ORDER BY id")))
        throw Erro(QStringLiteral("Diário de caixas: %1").arg(q.lastError().text()));
    QList<Entrada> lista;
    while (q.next()) {
        Entrada e;
        e.id = q.value(0).toLongLong();
        e.chave = chave(e.id);
        e.leitura = q.value(1).toString();
        e.erroLeitura = q.value(2).toString();
        e.instante = QDateTime::fromString(q.value(3).toString(), Qt::ISODateWithMs);
        // The number is cast unchecked, so the values of Estado must match the 0, 1 and 2 that the
        // statements write.
        e.estado = Estado(q.value(4).toInt());
        e.idProducao = q.value(5).toDouble();
        e.sucesso = q.value(6).toInt() != 0;
        lista.append(e);
    }
    return lista;
}

// Reading a notice does not remove it: it is returned again, even after a restart, until
// avisoDado() is called with its id.
QList<DiarioCaixas::Aviso> DiarioCaixas::avisos()
{
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT id, texto FROM aviso ORDER BY id")))
        throw Erro(QStringLiteral("Diário de caixas: %1").arg(q.lastError().text()));
    QList<Aviso> lista;
    while (q.next())
        lista.append({q.value(0).toLongLong(), q.value(1).toString()});
    return lista;
}

void DiarioCaixas::avisoDado(qint64 id)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("DELETE FROM aviso WHERE id = ?"));
    q.addBindValue(id);
    exec(q);
}

// ---------------------------------------------------------------------------------------------

PosseDiario::PosseDiario(const QString &arquivoDiario) : m_arquivo(arquivoDiario) {}

PosseDiario::~PosseDiario()
{
    // Closing the descriptor lets go of the lock; the file stays (removing it would let a
    // second opener lock a file the next one no longer sees).
    if (m_fd >= 0)
        ::close(m_fd);
}

// Tries once without waiting, and may be called again after a refusal: the descriptor stays open
// and only the lock is retried. The kernel drops the lock when the owning process dies, so a
// leftover ".dono" file does not block the next start. When this object already holds the lock,
// *pidDono is left untouched.
bool PosseDiario::tentar(qint64 *pidDono)
{
    if (m_obtida)
        return true;
    if (pidDono)
        *pidDono = 0;
    const QString nome = m_arquivo + QStringLiteral(".dono");
    if (m_fd < 0) {
        QDir().mkpath(QFileInfo(nome).absolutePath());
        // O_CLOEXEC keeps the descriptor out of programs started from here; one that inherited it
        // would keep the lock held after this process ended.
        m_fd = ::open(QFile::encodeName(nome).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0)
            throw Erro(QStringLiteral("Arquivo de posse do diário \"%1\" não pode ser aberto: %2")
                           .arg(nome, QString::fromLocal8Bit(strerror(errno))));
    }
    // A lock of the open file itself: another opening of it, in this process or another one,
    // does not get it while this one holds it.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        // A lock held elsewhere, or a call interrupted by a signal, counts as a refusal and not as
        // an error.
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw Erro(QStringLiteral("Arquivo de posse do diário \"%1\" não pode ser travado: %2")
                           .arg(nome, QString::fromLocal8Bit(strerror(errno))));
        if (pidDono) {
            QFile f(nome);
            if (f.open(QIODevice::ReadOnly))
                *pidDono = f.readAll().trimmed().toLongLong();
        }
        return false;
    }
    m_obtida = true;
    // Who holds it, for the message of a station refused.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Truncating first matters when the new number is shorter: "912" and its newline written over
    // "45678" would leave a stray "8" line, and the whole text would read as 0. A failed write is
    // ignored, since the lock is what counts.
    if (::ftruncate(m_fd, 0) == 0)
        (void)!::pwrite(m_fd, pid.constData(), size_t(pid.size()), 0);
    return true;
}
