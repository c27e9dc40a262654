// The database fails over while a PLC line runs (DiaPlanta.h with a standby): the stations are
// given the primary and its standby as one libpq host list with target_session_attrs; the
// primary crashes once while a box waits inside its transaction and once with the line
// moving, each time the standby is promoted and the crashed one's place rebuilt as its
// standby. The stations must find the new primary by themselves, keep one journal per line
// (named after the cluster's identity, or after the configured list when their role may not
// read it), and every presented box end with exactly one outcome: none lost, none doubled,
// no error row for a recorded box; no dialog for the operator.
//
// TROCA_CAIXAS sets the boxes (default 40); DIA_MANTER_PASTA=1 keeps the day's folder.

#include "DiaPlanta.h"

#include <QTest>

class tst_TrocaPrimario : public QObject
{
    Q_OBJECT

private slots:
    void failover_stationFindsNewPrimary_everyBoxOnce_data()
    {
        QTest::addColumn<bool>("uri");
        QTest::addColumn<bool>("identidadeCluster");
        QTest::newRow("URI, diário pela identidade do cluster") << true << true;
        QTest::newRow("palavras-chave, diário pela lista de servidores") << false << false;
    }
    void failover_stationFindsNewPrimary_everyBoxOnce()
    {
        QFETCH(bool, uri);
        QFETCH(bool, identidadeCluster);
        ConfigDia config;
        config.kaldaHost = QStringLiteral(PA_KALDA_HOST);
        config.caixas = qEnvironmentVariableIsSet("TROCA_CAIXAS") ? qEnvironmentVariableIntValue("TROCA_CAIXAS") : 40;
        config.fracaoSerial = 0; // the scale/reader station runs, its line idle
        config.trocaPrimario = true;
        config.conexaoUri = uri;
        config.identidadeCluster = identidadeCluster;
        config.reinicioNaCaixa = true; // inside a box: a failover now
        config.reinicioQuieto = false;
        config.sessoesEncerradas = false;
        config.cortesImpressora = 0;
        config.intervaloReinicioMs = 0;
        config.intervaloMaxMs = 200;
        config.registro = [](const QString &t) { qInfo("%s", qUtf8Printable(t)); };
        const ResultadoDia r = ExecutarDiaPlanta(config);
        qInfo("%s", qUtf8Printable(r.relatorio()));
        QVERIFY2(r.erro.isEmpty(), qUtf8Printable(r.erro));

        QStringList falhas = r.falhas(config.caixas) + r.perdasERejeicoes();
        if (r.trocasPrimario != 2)
            falhas << QStringLiteral("trocas de primário: %1 de 2").arg(r.trocasPrimario);
        // The switch asks nothing of the operator: the status says the station waits.
        if (r.mensagensOperador != 0)
            falhas << QStringLiteral("mensagens ao operador: %1 (%2)").arg(r.mensagensOperador).arg(r.mensagens.join(QStringLiteral(" | ")));
        QVERIFY2(falhas.isEmpty(), qUtf8Printable(falhas.join(QStringLiteral("; "))));
    }
};

QTEST_GUILESS_MAIN(tst_TrocaPrimario)
#include "tst_TrocaPrimario.moc"
