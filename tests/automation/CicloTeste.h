#pragma once
// Fixture of the production cycle tests: the demo plant in a private database, a station
// snapshot of one of its lines, an AmbienteCiclo that records what the cycle asks of the
// worker, a real TCP label printer, and the cycle running in a thread of its own with its own
// connection, as in the worker, while this (interface) thread serves the label generator.

#include "AmbienteCiclo.h"
#include "BancoDados.h"
#include "BancoTeste.h"
#include "CicloProducao.h"
#include "ImpressorasTeste.h"

#include <QMutex>
#include <QSqlQuery>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QWaitCondition>
#include <exception>
#include <functional>
#include <memory>

class AmbienteTeste : public AmbienteCiclo
{
public:
    ContextoEstacao ctx;
    QString fornecedor;
    bool resultadoImpressao = true;

    const ContextoEstacao &contexto() const override { return ctx; }
    QString esteira() const override { return fornecedor; }
    void Sincronizar() override { registrar(QStringLiteral("Sincronizar")); }
    void Aguardando() override { registrar(QStringLiteral("Aguardando")); }
    void ExecutaBotaoAtualizar() override { registrar(QStringLiteral("ExecutaBotaoAtualizar")); }
    bool ImpressaoErro(int qtd, double idioma, const QString &numeroCaixa) override
    {
        registrar(QStringLiteral("ImpressaoErro(%1,%2,%3)").arg(qtd).arg(idioma).arg(numeroCaixa));
        return resultadoImpressao;
    }
    bool terminado() const override { return false; }

    QStringList chamadas() const
    {
        QMutexLocker l(&m_mutex);
        return m_chamadas;
    }
    void limpar()
    {
        QMutexLocker l(&m_mutex);
        m_chamadas.clear();
    }

private:
    void registrar(const QString &c)
    {
        QMutexLocker l(&m_mutex);
        m_chamadas << c;
    }
    mutable QMutex m_mutex;
    QStringList m_chamadas;
};

// The worker's side: its own connection and the cycle, running one task at a time.
class ThreadCiclo : public QThread
{
public:
    using Tarefa = std::function<void(CicloProducao &)>;

    explicit ThreadCiclo(AmbienteCiclo &ambiente) : m_ambiente(ambiente)
    {
        start();
        executar([](CicloProducao &) {});
    }

    ~ThreadCiclo() override
    {
        {
            QMutexLocker l(&m_mutex);
            m_fim = true;
            m_condicao.wakeAll();
        }
        wait();
    }

    // Runs `tarefa` in the cycle's thread; this thread keeps its events going meanwhile
    // (the label generator runs its screen steps here). What the task raises is raised here.
    void executar(const Tarefa &tarefa)
    {
        {
            QMutexLocker l(&m_mutex);
            m_tarefa = tarefa;
            m_feita = false;
            m_erro = nullptr;
            m_condicao.wakeAll();
        }
        for (;;) {
            {
                QMutexLocker l(&m_mutex);
                if (m_feita)
                    break;
            }
            QTest::qWait(2);
        }
        if (m_erro)
            std::rethrow_exception(m_erro);
    }

    CicloProducao *ciclo() const { return m_ciclo; }

protected:
    void run() override
    {
        std::unique_ptr<ConexaoThread> conexao;
        std::unique_ptr<CicloProducao> ciclo;
        std::exception_ptr erroInicio;
        try {
            conexao = std::make_unique<ConexaoThread>();
            ciclo = std::make_unique<CicloProducao>(m_ambiente);
            m_ciclo = ciclo.get();
        } catch (...) {
            erroInicio = std::current_exception();
        }
        for (;;) {
            Tarefa tarefa;
            {
                QMutexLocker l(&m_mutex);
                while (!m_tarefa && !m_fim)
                    m_condicao.wait(&m_mutex);
                if (m_fim)
                    break;
                tarefa = std::move(m_tarefa);
                m_tarefa = nullptr;
            }
            std::exception_ptr erro = erroInicio;
            if (!erro) {
                try {
                    tarefa(*ciclo);
                } catch (...) {
                    erro = std::current_exception();
                }
            }
            QMutexLocker l(&m_mutex);
            m_erro = erro;
            m_feita = true;
        }
        ciclo.reset(); // its statements go before the connection
        conexao.reset();
    }

private:
    AmbienteCiclo &m_ambiente;
    CicloProducao *m_ciclo = nullptr;
    QMutex m_mutex;
    QWaitCondition m_condicao;
    Tarefa m_tarefa;
    bool m_feita = false;
    bool m_fim = false;
    std::exception_ptr m_erro;
};

// The reading of a box: product code, serial, temperature and line-type codes, pieces, weight.
inline QString leituraCaixa(const QString &codigo, const QString &serial, const QString &pecas,
                            const QString &gramas)
{
    return codigo.rightJustified(9, QLatin1Char('0')) + serial.rightJustified(10, QLatin1Char('0')) +
           QStringLiteral("11%") + pecas + QStringLiteral("%") + gramas + QStringLiteral("g");
}

class CicloTeste
{
public:
    explicit CicloTeste(int linha = 10, const QStringList &preparo = {}) : m_linha(linha)
    {
        db.anexar();
        // The demo's earlier day of the station log is not this test's: the rows a test
        // looks at are the cycle's own.
        db.exec(QStringLiteral("DELETE FROM kalda_pcp.producao_automatica"));
        db.exec(QStringLiteral("DELETE FROM kalda_pcp.lote_entrada"));
        for (const QString &sql : preparo)
            db.exec(sql);
        iniciar();
    }

    // Station snapshot of the line as the form would hand it over, and a new worker.
    void iniciar()
    {
        thread.reset();
        ambiente.ctx.linha = registro(QStringLiteral("SELECT * FROM kalda_pcp.linha_producao WHERE id_linha_producao = %1").arg(m_linha));
        ambiente.ctx.parametros = registro(QStringLiteral("SELECT * FROM kalda_pcp.parametros WHERE codigo_empresa = 1"));
        ambiente.ctx.parametrosProducao =
            registro(QStringLiteral("SELECT '%1'::varchar porta_impressora_1").arg(impressora.endereco()));
        ambiente.ctx.estacao = QStringLiteral("ESTACAO01");
        ambiente.fornecedor = ambiente.ctx.linha.value(QStringLiteral("fornecedor_esteira_automat")).toString();
        thread = std::make_unique<ThreadCiclo>(ambiente);
    }

    CicloProducao *ciclo() const { return thread->ciclo(); }

    QSqlRecord registro(const QString &sql)
    {
        QSqlQuery q(db.host());
        if (!q.exec(sql) || !q.next())
            return QSqlRecord();
        return q.record();
    }

    // One box through the cycle; the message of the newest log row.
    QString caixa(const QString &leitura, const QString &erroLeitura = QString())
    {
        thread->executar([&](CicloProducao &c) {
            c.LimparVariaveisCaixa();
            c.ProcessarCaixa(leitura, erroLeitura);
        });
        return ultimaMensagem();
    }

    QString ultimaMensagem()
    {
        return db.valor(QStringLiteral("SELECT mensagem_erro FROM kalda_pcp.producao_automatica "
                                       "ORDER BY id_producao_automatica DESC LIMIT 1"))
            .toString();
    }

    QSqlRecord ultimoLog()
    {
        return registro(QStringLiteral("SELECT * FROM kalda_pcp.producao_automatica ORDER BY id_producao_automatica DESC LIMIT 1"));
    }

    QSqlRecord ultimaCaixa()
    {
        return registro(QStringLiteral("SELECT * FROM kalda_pcp.lote_entrada ORDER BY id_lote_entrada DESC LIMIT 1"));
    }

    // Candidate orders the cycle's session wrote under CLAUSULA_IN key 9.
    int candidatas(const QString &filtro = QString())
    {
        return db.contar(QStringLiteral("SELECT count(*) FROM kalda.clausula_in_dados WHERE chave = 9 ") + filtro);
    }

    BancoTeste db{QStringLiteral("erp_demo")};
    DialogosGravados dialogos;
    RelogioTeste relogio; // the label's confirmation pause passes at once
    ImpressoraTcp impressora;
    AmbienteTeste ambiente;
    std::unique_ptr<ThreadCiclo> thread;

private:
    int m_linha;
};

// Code of a log message ("ERROR_0005") or the message itself for a good box.
inline QString codigoMensagem(const QString &mensagem)
{
    return mensagem.startsWith(QLatin1String("ERROR_")) ? mensagem.left(10) : mensagem;
}
