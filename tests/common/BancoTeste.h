#pragma once
// Test fixtures shared by every test: a private database per test, cloned from the run's
// templates, with a connection that plays the ERP host's session; a dialog recorder; a clock
// the test drives.

#include "Conexao.h"
#include "Dialogos.h"
#include "Relogio.h"

#include <QList>
#include <QMutex>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <functional>

class BancoTeste
{
public:
    // modelo: "erp_template" (ERP objects only) or "erp_demo" (with the demo plant);
    // servidor: socket folder of another server with the same templates (default: the run's)
    explicit BancoTeste(const QString &modelo = QStringLiteral("erp_template"),
                        const QString &servidor = {});
    ~BancoTeste();
    BancoTeste(const BancoTeste &) = delete;
    BancoTeste &operator=(const BancoTeste &) = delete;

    static QString socket(); // folder of the run's server socket
    const QString &servidor() const
    {
        return m_servidor;
    } // folder of this database's server socket
    // Folder of the station journals of this database (KALDA_DIARIO_PASTA while it exists).
    const QString &pastaDiario() const { return m_pastaDiario; }
    const QString &nome() const { return m_nome; }

    // The host's session: open, configured like the ERP host does (time zone, role, company 1).
    QSqlDatabase &host() { return m_host; }

    // Makes this database the module's "Data_Base" for the calling thread and gives
    // ConexaoThread its parameters, as DBSync would (without going through the entry point).
    void anexar(int empresa = 1);
    // The *BDE* rows the host writes before DBSync.
    void gravarParametrosHost(const QStringList &extras = {});
    QStringList parametrosHost() const;

    // Runs SQL on the host session; fails the test (throws) on error.
    void exec(const QString &sql, const QVariantMap &binds = {});
    QVariant valor(const QString &sql, const QVariantMap &binds = {});
    int contar(const QString &sql, const QVariantMap &binds = {});

private:
    QString m_servidor;
    QString m_nome;
    QString m_conexao;
    QSqlDatabase m_host;
    QString m_pastaDiario;
};

// A test's own look at one of the module's sessions, beside the statement layer (its fault
// hook does not see these): a Qt connection to the same database as the same user, the server
// process behind it, and a statement run on it as it is.
QSqlDatabase AbrirComoQt(Conexao &conexao, const QString &nomeConexao);
int ProcessoDaSessao(Conexao &conexao);
// The server's error ("" when it ran).
QString ExecutarNaSessao(Conexao &conexao, const QString &sql);

// Answers and records every operator dialog.
class DialogosGravados : public DialogosOperador
{
public:
    DialogosGravados();
    ~DialogosGravados() override;
    int exibir(const PedidoDialogo &pedido) override;
    QList<PedidoDialogo> pedidos() const;
    void limpar();
    // Answer for the next dialogs (default: Ok, or the default button when given).
    std::function<int(const PedidoDialogo &)> resposta;

private:
    mutable QMutex m_mutex;
    QList<PedidoDialogo> m_pedidos;
};

// A clock the test sets and advances; sleeps advance it at once.
class RelogioTeste : public Relogio
{
public:
    RelogioTeste();
    ~RelogioTeste() override;
    QDateTime agora() const override;
    qint64 milissegundos() const override;
    void dormir(int ms) override;
    void definir(const QDateTime &agora);
    void avancar(qint64 ms);
    // When set, agora() asks it (e.g. server time plus an offset).
    std::function<QDateTime()> fonte;

private:
    mutable QMutex m_mutex;
    QDateTime m_agora;
    qint64 m_ms = 0;
};
