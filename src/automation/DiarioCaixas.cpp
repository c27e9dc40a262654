#include "DiarioCaixas.h"

#include "BancoDados.h"
#include "Configuracao.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

QString DiarioCaixas::Arquivo(int linha)
{
    QString pasta = Configuracao(QStringLiteral("Diario/Pasta")).toString().trimmed();
    if (pasta.isEmpty())
        pasta = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                QStringLiteral("/kalda-estacao");
    return QDir(pasta).filePath(QStringLiteral("diario-linha-%1.sqlite").arg(linha));
}

DiarioCaixas::DiarioCaixas(int linha)
{
    static QAtomicInteger<quint64> contador;
    m_conexao = QStringLiteral("diario-caixas#%1").arg(++contador);
    const QString arquivo = Arquivo(linha);
    QDir().mkpath(QFileInfo(arquivo).absolutePath());
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_conexao);
    m_db.setDatabaseName(arquivo);
    // Two stations of a line never share a workstation; a second opener waits a little.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!m_db.open()) {
        const QString msg = m_db.lastError().text();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_conexao);
        throw Erro(
            QStringLiteral("Diário de caixas \"%1\" não pode ser aberto: %2").arg(arquivo, msg));
    }
    const bool sincronizar = Configuracao(QStringLiteral("Diario/Sincronizar"), false).toBool();
    QSqlQuery q(m_db);
    const QStringList comandos = {
        QStringLiteral("PRAGMA journal_mode=WAL"),
        sincronizar ? QStringLiteral("PRAGMA synchronous=FULL")
                    : QStringLiteral("PRAGMA synchronous=OFF"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS caixa ("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " leitura TEXT NOT NULL,"
                       " erro_leitura TEXT NOT NULL,"
                       " instante TEXT NOT NULL,"
                       " estado INTEGER NOT NULL DEFAULT 0,"
                       " id_producao REAL NOT NULL DEFAULT 0,"
                       " sucesso INTEGER NOT NULL DEFAULT 0)"),
    };
    for (const QString &c : comandos) {
        if (!q.exec(c)) {
            const QString msg = q.lastError().text();
            q = QSqlQuery();
            m_db.close();
            m_db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_conexao);
            throw Erro(QStringLiteral("Diário de caixas \"%1\" não pode ser aberto: %2")
                           .arg(arquivo, msg));
        }
    }
    auto preparar = [this](const QString &sql) {
        auto consulta = std::make_unique<QSqlQuery>(m_db);
        if (!consulta->prepare(sql))
            throw Erro(QStringLiteral("Diário de caixas: %1").arg(consulta->lastError().text()));
        return consulta;
    };
    m_registrar = preparar(
        QStringLiteral("INSERT INTO caixa (leitura, erro_leitura, instante) VALUES (?, ?, ?)"));
    m_gravando = preparar(
        QStringLiteral("UPDATE caixa SET estado = 1, id_producao = ?, sucesso = ? WHERE id = ?"));
    m_gravada = preparar(QStringLiteral("UPDATE caixa SET estado = 2 WHERE id = ?"));
    m_concluir = preparar(QStringLiteral("DELETE FROM caixa WHERE id = ?"));
}

DiarioCaixas::~DiarioCaixas()
{
    m_registrar.reset();
    m_gravando.reset();
    m_gravada.reset();
    m_concluir.reset();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_conexao);
}

void DiarioCaixas::exec(QSqlQuery &q)
{
    if (!q.exec())
        throw Erro(QStringLiteral("Diário de caixas: %1").arg(q.lastError().text()));
}

qint64 DiarioCaixas::registrar(const QString &leitura, const QString &erroLeitura)
{
    // An empty text is kept as an empty text, not as null.
    m_registrar->bindValue(0, leitura.isEmpty() ? QStringLiteral("") : leitura);
    m_registrar->bindValue(1, erroLeitura.isEmpty() ? QStringLiteral("") : erroLeitura);
    m_registrar->bindValue(2, QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    exec(*m_registrar);
    return m_registrar->lastInsertId().toLongLong();
}

void DiarioCaixas::completar(qint64 id, const QString &leitura, const QString &erroLeitura)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("UPDATE caixa SET leitura = ?, erro_leitura = ? WHERE id = ?"));
    q.bindValue(0, leitura.isEmpty() ? QStringLiteral("") : leitura);
    q.bindValue(1, erroLeitura.isEmpty() ? QStringLiteral("") : erroLeitura);
    q.bindValue(2, id);
    exec(q);
}

void DiarioCaixas::gravando(qint64 id, double idProducao, bool sucesso)
{
    m_gravando->bindValue(0, idProducao);
    m_gravando->bindValue(1, sucesso ? 1 : 0);
    m_gravando->bindValue(2, id);
    exec(*m_gravando);
}

void DiarioCaixas::gravada(qint64 id)
{
    m_gravada->bindValue(0, id);
    exec(*m_gravada);
}

void DiarioCaixas::concluir(qint64 id)
{
    m_concluir->bindValue(0, id);
    exec(*m_concluir);
}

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
        e.leitura = q.value(1).toString();
        e.erroLeitura = q.value(2).toString();
        e.instante = QDateTime::fromString(q.value(3).toString(), Qt::ISODateWithMs);
        e.estado = Estado(q.value(4).toInt());
        e.idProducao = q.value(5).toDouble();
        e.sucesso = q.value(6).toInt() != 0;
        lista.append(e);
    }
    return lista;
}
