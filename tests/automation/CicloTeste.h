#pragma once
// Fixture of the production cycle tests: the demo plant in a private database, a station
// snapshot of one of its lines and an AmbienteCiclo that records what the cycle asks of the
// worker.

#include "AmbienteCiclo.h"
#include "BancoTeste.h"
#include "CicloProducao.h"

#include <QSqlQuery>
#include <QStringList>
#include <memory>

class AmbienteTeste : public AmbienteCiclo
{
public:
    ContextoEstacao ctx;
    QString fornecedor;
    QStringList chamadas;
    bool resultadoImpressao = true;

    const ContextoEstacao &contexto() const override { return ctx; }
    QString esteira() const override { return fornecedor; }
    void Sincronizar() override { chamadas << QStringLiteral("Sincronizar"); }
    void Aguardando() override { chamadas << QStringLiteral("Aguardando"); }
    void ExecutaBotaoAtualizar() override { chamadas << QStringLiteral("ExecutaBotaoAtualizar"); }
    bool ImpressaoErro(int qtd, double idioma, const QString &numeroCaixa) override
    {
        chamadas << QStringLiteral("ImpressaoErro(%1,%2,%3)").arg(qtd).arg(idioma).arg(numeroCaixa);
        return resultadoImpressao;
    }
    bool terminado() const override { return false; }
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
        for (const QString &sql : preparo)
            db.exec(sql);
        iniciar();
    }

    // Station snapshot of the line as the form would hand it over, and a new cycle.
    void iniciar()
    {
        ambiente.ctx.linha = registro(QStringLiteral("SELECT * FROM kalda_pcp.linha_producao WHERE id_linha_producao = %1").arg(m_linha));
        ambiente.ctx.parametros = registro(QStringLiteral("SELECT * FROM kalda_pcp.parametros WHERE codigo_empresa = 1"));
        ambiente.ctx.estacao = QStringLiteral("ESTACAO01");
        ambiente.fornecedor = ambiente.ctx.linha.value(QStringLiteral("fornecedor_esteira_automat")).toString();
        ciclo = std::make_unique<CicloProducao>(ambiente);
    }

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
        ciclo->LimparVariaveisCaixa();
        ciclo->ProcessarCaixa(leitura, erroLeitura);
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

    BancoTeste db{QStringLiteral("erp_demo")};
    AmbienteTeste ambiente;
    std::unique_ptr<CicloProducao> ciclo;

private:
    int m_linha;
};

// Code of a log message ("ERROR_0005") or the message itself for a good box.
inline QString codigoMensagem(const QString &mensagem)
{
    return mensagem.startsWith(QLatin1String("ERROR_")) ? mensagem.left(10) : mensagem;
}
