#pragma once
// A caller's dataset as the label generator sees it: re-opened after each label, positioned on
// a product, walked row by row. Callers pass their own implementation or a TConsultaConjuntoDados.

#include "BancoDados.h"

#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class TConjuntoDados
{
public:
    virtual ~TConjuntoDados();
    virtual void Open() = 0;  // throws on failure
    virtual void Close() = 0;
    virtual bool Active() const = 0;
    virtual bool IsEmpty() const = 0; // no current row
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool Eof() const = 0;
    virtual QVariant FieldByName(const QString &campo) const = 0; // current row; throws if no such field
    virtual bool Locate(const QString &campo, const QVariant &valor) = 0;
};

// A dataset over one statement. Open() runs it on the connection of `alias` for the calling
// thread and keeps the rows, so it can be re-opened from whichever thread the step runs in.
class TConsultaConjuntoDados : public TConjuntoDados
{
public:
    explicit TConsultaConjuntoDados(const QString &sql, const QVariantMap &parametros = {},
                                    const QString &alias = ALIAS_BANCO);
    void Open() override;
    void Close() override;
    bool Active() const override { return m_ativo; }
    bool IsEmpty() const override { return !m_ativo || m_atual < 0 || m_atual >= m_linhas.size(); }
    void First() override;
    void Next() override;
    bool Eof() const override { return !m_ativo || m_atual >= m_linhas.size(); }
    QVariant FieldByName(const QString &campo) const override;
    bool Locate(const QString &campo, const QVariant &valor) override;
    int RecordCount() const { return m_linhas.size(); }

private:
    QString m_sql;
    QVariantMap m_parametros;
    QString m_alias;
    bool m_ativo = false;
    QList<QSqlRecord> m_linhas;
    int m_atual = -1;
};
