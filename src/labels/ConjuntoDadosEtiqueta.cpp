/*
 * Runs a stored statement and walks its rows in memory, so no query stays open between calls.
 * Open() must come first, and m_atual then moves from 0 up to the row count, which means the end.
 */
#include "ConjuntoDadosEtiqueta.h"

TConjuntoDados::~TConjuntoDados() = default;

TConsultaConjuntoDados::TConsultaConjuntoDados(const QString &sql, const QVariantMap &parametros,
                                               const QString &alias)
    : m_sql(sql), m_parametros(parametros), m_alias(alias)
{
}

void TConsultaConjuntoDados::Open()
{
    // Opening an active dataset keeps the old rows; Close() first to get fresh ones.
    if (m_ativo)
        return;
    Consulta q(QStringLiteral("TConsultaConjuntoDados"), m_sql, m_alias);
    for (auto it = m_parametros.cbegin(); it != m_parametros.cend(); ++it)
        q.bind(it.key(), it.value());
    q.exec();
    QList<QSqlRecord> linhas;
    while (q.next())
        linhas << q.record();
    // The rows are taken over only after the whole read, so a failing query leaves the dataset
    // closed.
    m_linhas = std::move(linhas);
    m_ativo = true;
    m_atual = 0;
}

void TConsultaConjuntoDados::Close()
{
    m_ativo = false;
    m_linhas.clear();
    m_atual = -1;
}

void TConsultaConjuntoDados::First()
{
    if (m_ativo)
        m_atual = 0;
}

void TConsultaConjuntoDados::Next()
{
    if (m_ativo && m_atual < m_linhas.size())
        ++m_atual;
}

QVariant TConsultaConjuntoDados::FieldByName(const QString &campo) const
{
    if (IsEmpty())
        return QVariant();
    const QSqlRecord &r = m_linhas.at(m_atual);
    const int i = r.indexOf(campo);
    if (i < 0)
        throw Erro(QStringLiteral("Campo \"%1\" não encontrado.").arg(campo));
    return r.value(i);
}

// Compares as text from the first row on, and leaves the position unchanged when nothing matches.
bool TConsultaConjuntoDados::Locate(const QString &campo, const QVariant &valor)
{
    if (!m_ativo)
        return false;
    for (int i = 0; i < m_linhas.size(); ++i) {
        const QSqlRecord &r = m_linhas.at(i);
        const int c = r.indexOf(campo);
        if (c >= 0 && r.value(c).toString() == valor.toString()) {
            m_atual = i;
            return true;
        }
    }
    return false;
}
