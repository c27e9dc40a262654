// A compressed plant day with the faults of an ordinary one mixed in (DiaPlanta.h): a PLC
// line and a scale/reader line at once on one database, each station its own kalda-host
// process with its unattended operator; the periodic worker restart every few seconds;
// PostgreSQL restarted inside a box and in a quiet spell; the idle sessions ended; the
// printers dropping a label's connection; reader and scale bytes in UART bursts; random gaps.
// Every presented box must end with exactly one outcome, none twice, no error row for a box
// recorded and labelled, and the screens must show the log again by themselves.
//
// DIA_CAIXAS sets the boxes (default 36); DIA_REINICIO_SERIAL the scale line's restart
// interval (ms; default the PLC line's); DIA_MANTER_PASTA=1 keeps the day's folder (the
// stations' output, the labels, the server's log).

#include "DiaPlanta.h"

#include <QTest>

class tst_DiaPlanta : public QObject
{
    Q_OBJECT

private slots:
    void plantDay_everyBoxOneOutcome_noFalseErrors_screensComeBack()
    {
        ConfigDia config;
        config.kaldaHost = QStringLiteral(PA_KALDA_HOST);
        config.caixas = qEnvironmentVariableIsSet("DIA_CAIXAS") ? qEnvironmentVariableIntValue("DIA_CAIXAS") : 36;
        // Both stations restart their worker every few seconds (DIA_REINICIO_SERIAL: the scale
        // line's own interval, ms).
        if (qEnvironmentVariableIsSet("DIA_REINICIO_SERIAL"))
            config.intervaloReinicioSerialMs = qEnvironmentVariableIntValue("DIA_REINICIO_SERIAL");
        config.registro = [](const QString &t) { qInfo("%s", qUtf8Printable(t)); };
        const ResultadoDia r = ExecutarDiaPlanta(config);
        qInfo("%s", qUtf8Printable(r.relatorio()));
        QVERIFY2(r.erro.isEmpty(), qUtf8Printable(r.erro));

        // Every reconciliation at once, so one run tells all that is wrong.
        QStringList falhas = r.falhas(config.caixas);
        // Every box of the day is a good one: a reject is the station's fault, not the box's.
        falhas << r.perdasERejeicoes();
        QVERIFY2(falhas.isEmpty(), qUtf8Printable(falhas.join(QStringLiteral("; "))));
        QVERIFY(r.falhasInjetadas >= 4);
    }
};

QTEST_GUILESS_MAIN(tst_DiaPlanta)
#include "tst_DiaPlanta.moc"
