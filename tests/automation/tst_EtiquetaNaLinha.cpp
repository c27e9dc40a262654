// When a box label cannot be made on the running line: the real worker and PLC client library
// against line-sim's Modbus PLC, the production cycle on the real database and the label
// generator printing to a real TCP printer. Every good box that leaves without its label must
// show as ERROR_9992 in the log, and a stop must not wait for a label that cannot be made.

#include "Automacao.h"
#include "BancoTeste.h"
#include "CLPSimulado.h"
#include "CatalogoErros.h"
#include "EstacaoLinhaTeste.h"
#include "ImpressorasTeste.h"
#include "Leituras.h"
#include "Relogio.h"
#include "ServidorModbus.h"
#include "U_GeraEtiquetaProducao.h"
#include "U_ThreadLeitura.h"

#include <QSqlQuery>
#include <QTest>
#include <optional>

namespace {

const QString OK = QStringLiteral("Gerado Lote Entrada");

// The demo plant's "Velor" line fed with the demo's good boxes only.
struct Linha
{
    BancoTeste db{QStringLiteral("erp_demo")};
    DialogosGravados dialogos;
    RelogioSemConfirmacao relogio;
    std::optional<ImpressoraTcp> impressora{std::in_place};
    QString enderecoImpressora = impressora->endereco();
    ServidorModbus servidor{256};
    std::optional<CLPSimulado> clp;
    QStringList leituras;
    EstacaoTeste estacao;
    TThreadLeitura *trabalhador = nullptr;

    bool preparar(int caixas)
    {
        db.anexar();
        setRelogio(&relogio);
        if (!servidor.iniciar())
            return false;
        clp.emplace(servidor);
        db.exec("DELETE FROM kalda_pcp.producao_automatica");
        db.exec("DELETE FROM kalda_pcp.lote_entrada");
        db.exec("UPDATE kalda_pcp.parametro_balanca SET plc_tag_server = :s WHERE estacao = "
                "'ESTACAO01' AND codigo_empresa = 1",
                {{QStringLiteral("s"), QStringLiteral("127.0.0.1:%1").arg(servidor.porta())}});
        QSqlQuery q(db.host());
        q.exec(
            QStringLiteral(
                "SELECT leitura FROM kalda_pcp.v_demo_leitura_caixa WHERE id_linha_producao = 10 "
                "AND resultado = '%1' ORDER BY sequencia LIMIT %2")
                .arg(OK)
                .arg(caixas));
        while (q.next())
            leituras << q.value(0).toString();
        if (leituras.size() != caixas)
            return false;
        clp->setLeituras(leituras);
        return true;
    }

    QSqlRecord registro(const QString &sql)
    {
        QSqlQuery q(db.host());
        q.exec(sql);
        q.next();
        return q.record();
    }

    void iniciar()
    {
        ContextoEstacao ctx;
        ctx.linha = registro("SELECT * FROM kalda_pcp.linha_producao WHERE id_linha_producao = 10");
        ctx.parametros = registro("SELECT * FROM kalda_pcp.parametros WHERE codigo_empresa = 1");
        ctx.parametrosProducao = registro(
            QStringLiteral("SELECT '%1'::varchar porta_impressora_1").arg(enderecoImpressora));
        ctx.estacao = QStringLiteral("ESTACAO01");
        trabalhador = new TThreadLeitura(ctx, &estacao);
        trabalhador->iniciar();
        clp->iniciar();
    }

    void parar()
    {
        if (trabalhador && !estacao.terminou) {
            trabalhador->DesconectarThread();
            trabalhador->solicitarTermino();
        }
    }

    ~Linha()
    {
        parar();
        QTRY_VERIFY_WITH_TIMEOUT(estacao.terminou || !trabalhador, 10000);
        setRelogio(nullptr);
    }
};

} // namespace

class tst_EtiquetaNaLinha : public QObject
{
    Q_OBJECT

private slots:
    void impressoraMorreNoMeio_toda_caixaSemEtiquetaTemDuasLinhas9992();
    void paradaDuranteEtiqueta_etiquetaDaCaixaGravadaSaiAntesDoFim();
};

void tst_EtiquetaNaLinha::impressoraMorreNoMeio_toda_caixaSemEtiquetaTemDuasLinhas9992()
{
    Linha l;
    QVERIFY(l.preparar(8));
    const int caixas = int(l.leituras.size());
    // Boxes come some time apart, so the printer dies between two labels.
    l.clp->setIntervalo(400);
    l.iniciar();
    QTRY_VERIFY_WITH_TIMEOUT(l.impressora->trabalhos().size() >= 3, 30000);
    const int impressas = int(l.impressora->trabalhos().size());
    l.impressora.reset();

    QTRY_COMPARE_WITH_TIMEOUT(l.db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), caixas,
                              60000);
    const QString erro9992 = MensagemErro(QStringLiteral("ERROR_9992"));
    QTRY_COMPARE_WITH_TIMEOUT(
        l.db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE mensagem_erro = :m",
                    {{QStringLiteral("m"), erro9992}}),
        2 * (caixas - impressas), 20000);
    l.parar();
    QTRY_VERIFY_WITH_TIMEOUT(l.estacao.terminou, 10000);

    // Every box is recorded once with its success row; the ones without a label carry two
    // ERROR_9992 rows on their lot, the others none; nothing else went wrong.
    QCOMPARE(l.clp->caixasRetiradas(), caixas);
    QCOMPARE(
        l.db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE mensagem_erro = :m",
                    {{QStringLiteral("m"), OK}}),
        caixas);
    QSqlQuery q(l.db.host());
    QVERIFY(q.exec(
        "SELECT le.id_lote_entrada, count(pa.*) FILTER (WHERE pa.mensagem_erro LIKE 'ERROR_9992%') "
        "FROM kalda_pcp.lote_entrada le LEFT JOIN kalda_pcp.producao_automatica pa "
        "ON pa.id_lote_entrada = le.id_lote_entrada GROUP BY 1 ORDER BY 1"));
    QList<int> errosPorCaixa;
    while (q.next())
        errosPorCaixa << q.value(1).toInt();
    QList<int> esperado;
    for (int i = 0; i < caixas; ++i)
        esperado << (i < impressas ? 0 : 2);
    QCOMPARE(errosPorCaixa, esperado);
    QCOMPARE(l.db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica"),
             caixas + 2 * (caixas - impressas));
    // The operator was told about each failed label.
    QVERIFY(l.dialogos.pedidos().size() >= caixas - impressas);
    QCOMPARE(l.estacao.erros, 0);
}

void tst_EtiquetaNaLinha::paradaDuranteEtiqueta_etiquetaDaCaixaGravadaSaiAntesDoFim()
{
    Linha l;
    QVERIFY(l.preparar(3));
    // Another port job holds the printer lock (its operator has not answered yet): the
    // box's label job waits for it.
    SecaoCriticaPorta().lock();
    l.iniciar();
    QTRY_COMPARE_WITH_TIMEOUT(l.db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(TGeraEtiquetaTesteira::TrabalhosAtivos(), 1, 10000);

    // A stop does not take the label from a box that is recorded: the worker waits for it.
    l.parar();
    QTest::qWait(500);
    QVERIFY(!l.estacao.terminou);
    QCOMPARE(TGeraEtiquetaTesteira::TrabalhosAtivos(), 1);
    SecaoCriticaPorta().unlock();
    QTRY_VERIFY_WITH_TIMEOUT(l.estacao.terminou, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(TGeraEtiquetaTesteira::TrabalhosAtivos(), 0, 5000);

    // The box is recorded once, with its label and no failure row; no other box was taken.
    QCOMPARE(l.db.contar("SELECT count(*) FROM kalda_pcp.lote_entrada"), 1);
    QCOMPARE(
        l.db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE mensagem_erro = '" +
                    OK + "'"),
        1);
    QCOMPARE(l.db.contar("SELECT count(*) FROM kalda_pcp.producao_automatica WHERE mensagem_erro LIKE 'ERROR_%'"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(l.impressora->trabalhos().size(), 1, 5000);
}

QTEST_MAIN(tst_EtiquetaNaLinha)
#include "tst_EtiquetaNaLinha.moc"
