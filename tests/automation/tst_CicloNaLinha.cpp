// The demo's simulated day on the "Velor" line end to end: the real worker and PLC client
// library against line-sim's Modbus PLC, the production cycle on the real database, and the
// label generator printing to a real TCP printer: every reading ends as the demo says, good
// boxes get their box label and rejected ones their error label.

#include "Automacao.h"
#include "BancoTeste.h"
#include "CLPSimulado.h"
#include "CatalogoErros.h"
#include "EstacaoLinhaTeste.h"
#include "ImpressorasTeste.h"
#include "Leituras.h"
#include "Relogio.h"
#include "ServidorModbus.h"
#include "U_ThreadLeitura.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTest>

class tst_CicloNaLinha : public QObject
{
    Q_OBJECT

private slots:
    void diaSimulado_linhaDoCLP_linhasEEtiquetas();
};

void tst_CicloNaLinha::diaSimulado_linhaDoCLP_linhasEEtiquetas()
{
    BancoTeste db(QStringLiteral("erp_demo"));
    db.anexar();
    DialogosGravados dialogos;
    RelogioSemConfirmacao relogio;
    setRelogio(&relogio);
    ImpressoraTcp impressora;
    ServidorModbus servidor(256);
    QVERIFY2(servidor.iniciar(), qPrintable(servidor.erro()));
    CLPSimulado clp(servidor);

    // The demo station's earlier log is not this day's; the workstation's PLC is the simulator.
    db.exec("DELETE FROM kalda_pcp.producao_automatica");
    db.exec("DELETE FROM kalda_pcp.lote_entrada");
    db.exec("UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = :s WHERE estacao = 'ESTACAO01' AND codigo_empresa = 1",
            {{QStringLiteral("s"), QStringLiteral("127.0.0.1:%1").arg(servidor.porta())}});

    // The readings the demo feeds line-sim, which must be the demo view's, in its order.
    QStringList leituras;
    QString erro;
    QVERIFY2(LerArquivoLeituras(QStringLiteral(PA_SOURCE_DIR "/db/demo/leituras-plc.txt"), leituras, erro), qPrintable(erro));
    QStringList daVisao;
    QStringList esperados;
    {
        QSqlQuery q(db.host());
        QVERIFY(q.exec("SELECT leitura, resultado FROM kalda_pcp.v_demo_leitura_caixa WHERE id_linha_producao = 10 ORDER BY sequencia"));
        while (q.next()) {
            daVisao << q.value(0).toString();
            esperados << q.value(1).toString();
        }
    }
    QCOMPARE(leituras, daVisao);
    QVERIFY(leituras.size() > 10);
    clp.setLeituras(leituras);

    auto registro = [&](const QString &sql) {
        QSqlQuery q(db.host());
        q.exec(sql);
        q.next();
        return q.record();
    };
    ContextoEstacao ctx;
    ctx.linha = registro("SELECT * FROM kalda_pcp.linha_producao WHERE id_linha_producao = 10");
    ctx.parametros = registro("SELECT * FROM kalda_pcp.parametros WHERE codigo_empresa = 1");
    ctx.parametrosProducao = registro(QStringLiteral("SELECT '%1'::varchar porta_impressora_1").arg(impressora.endereco()));
    ctx.estacao = QStringLiteral("ESTACAO01");

    EstacaoTeste estacao;
    auto *trabalhador = new TThreadLeitura(ctx, &estacao);
    trabalhador->iniciar();
    clp.iniciar();
    QTRY_COMPARE_WITH_TIMEOUT(db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica"), int(leituras.size()), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(clp.caixasRetiradas(), int(leituras.size()), 10000);
    trabalhador->DesconectarThread();
    trabalhador->solicitarTermino();
    QTRY_VERIFY_WITH_TIMEOUT(estacao.terminou, 10000);

    QStringList obtidos;
    {
        QSqlQuery q(db.host());
        QVERIFY(q.exec("SELECT mensagem_erro FROM kalda_pcp.producao_automatica ORDER BY id_producao_automatica"));
        while (q.next()) {
            const QString m = q.value(0).toString();
            obtidos << (m.startsWith(QLatin1String("ERROR_")) ? m.left(10) : m);
        }
    }
    QCOMPARE(obtidos, esperados);
    // Every row of a box names the line and the workstation that read it.
    QCOMPARE(db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica"
                       " WHERE id_linha_leitura = 10 AND estacao_leitura = 'ESTACAO01'"),
             int(leituras.size()));
    const int boas = int(esperados.count(QStringLiteral("Gerado Lote Entrada")));
    QCOMPARE(db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), boas);
    QCOMPARE(estacao.erros, 0);
    for (const PedidoDialogo &p : dialogos.pedidos())
        qWarning("dialogo: %s", qUtf8Printable(p.texto));
    QVERIFY(dialogos.pedidos().isEmpty());

    // One label per box: the box label for a good one, the error label (line 10 prints them)
    // for a rejected one.
    QVERIFY(impressora.aguardarTrabalhos(int(leituras.size()), 10000));
    int etiquetasCaixa = 0;
    int etiquetasErro = 0;
    for (const QByteArray &t : impressora.trabalhos()) {
        const QString zpl = QString::fromUtf8(t);
        etiquetasErro += zpl.contains(QLatin1String("CAIXA REJEITADA"));
        if (!zpl.contains(QStringLiteral("PESO LÍQUIDO")))
            continue;
        ++etiquetasCaixa;
        // Its GS1-128 weight (kg, three decimals) is the net weight printed on it.
        const QRegularExpressionMatch liquido = QRegularExpression(QStringLiteral("\\^FD(\\d+),(\\d{3}) kg\\^FS")).match(zpl);
        const QRegularExpressionMatch gs1 = QRegularExpression(QStringLiteral("\\(3103\\)(\\d{6})")).match(zpl);
        QVERIFY2(liquido.hasMatch() && gs1.hasMatch(), qPrintable(zpl));
        QCOMPARE(gs1.captured(1).toInt(), liquido.captured(1).toInt() * 1000 + liquido.captured(2).toInt());
    }
    QCOMPARE(etiquetasCaixa, boas);
    QCOMPARE(etiquetasErro, int(leituras.size()) - boas);
    setRelogio(nullptr);
}

QTEST_MAIN(tst_CicloNaLinha)
#include "tst_CicloNaLinha.moc"
