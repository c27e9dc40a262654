/*
 * Runs a named statement with its stored parameters and either keeps the rows in memory behind a
 * current-row index or streams them to a callback. Opening closes the set first and fills the
 * members only once the last row is fetched, then signals. Row accessors work from memory alone.
 */
#include "ConjuntoDados.h"

#include "BancoDados.h"

#include <QSqlField>

ConjuntoDados::ConjuntoDados(const QString &nome, const QString &sql, QObject *parent)
    : QObject(parent), m_nome(nome), m_sql(sql)
{
    setObjectName(nome);
}

void ConjuntoDados::ParamByName(const QString &parametro, const QVariant &valor)
{
    m_parametros.insert(parametro, valor);
}

void ConjuntoDados::Open()
{
    Close();
    Consulta q(m_nome, m_sql);
    for (auto it = m_parametros.cbegin(); it != m_parametros.cend(); ++it)
        q.bind(it.key(), it.value());
    q.exec();
    QList<QSqlRecord> registros;
    while (q.next())
        registros << q.record();
    // Column names outlast an empty result: with values nulled, this is the blank row Registro
    // returns when no row is current.
    m_colunas = q.record();
    for (int i = 0; i < m_colunas.count(); ++i)
        m_colunas.setNull(i);
    m_registros = std::move(registros);
    m_atual = m_registros.isEmpty() ? -1 : 0;
    m_ativo = true;
    ++m_aberturas;
    // Emitted last, so slots see the new rows; AfterScroll fires even for an empty result, with
    // RecNo at -1.
    emit AfterOpen();
    emit AfterScroll();
}

void ConjuntoDados::Percorrer(const std::function<void(const QSqlRecord &)> &linha)
{
    Close();
    Consulta q(m_nome, m_sql);
    for (auto it = m_parametros.cbegin(); it != m_parametros.cend(); ++it)
        q.bind(it.key(), it.value());
    q.exec();
    while (q.next())
        linha(q.record());
    ++m_aberturas;
}

void ConjuntoDados::Close()
{
    m_registros.clear();
    m_atual = -1;
    m_ativo = false;
}

void ConjuntoDados::setRecNo(int linha)
{
    // With 3 rows, -1 or 3 is ignored: the current row stays and nothing is emitted.
    if (linha < 0 || linha >= m_registros.size() || linha == m_atual)
        return;
    m_atual = linha;
    emit AfterScroll();
}

QSqlRecord ConjuntoDados::Registro() const
{
    if (m_atual < 0)
        return m_colunas;
    return m_registros.at(m_atual);
}

QVariant ConjuntoDados::FieldByName(const QString &coluna) const
{
    // With no current row the name is not checked; an unknown column raises ErroBanco only when
    // there is one.
    if (m_atual < 0)
        return QVariant();
    const QSqlRecord &r = m_registros.at(m_atual);
    const int i = r.indexOf(coluna);
    if (i < 0)
        throw ErroBanco(m_nome, QStringLiteral("Campo \"%1\" não encontrado.").arg(coluna));
    return r.value(i);
}

QVariantMap MapaRegistro(const QSqlRecord &registro)
{
    // Column names differing only in case share a key; the later one's value wins.
    QVariantMap m;
    for (int i = 0; i < registro.count(); ++i)
        m.insert(registro.fieldName(i).toLower(), registro.value(i));
    return m;
}
