#pragma once
// A compressed plant day: a PLC ("Velor") line and a scale/reader line at once on one
// database, each run by its own station process (kalda-host with its unattended operator),
// with the devices simulated here (line-sim's classes) and the faults of an ordinary day:
// the periodic worker restart shortened, PostgreSQL restarted inside a box and in a quiet
// spell, the idle sessions ended, the printer dropping a label's connection, reader and scale
// bytes in UART-like bursts, random gaps between boxes. Afterwards it reconciles what the
// lines presented with what the database and the printers hold, and what the screens showed.
// Used by the plant-day test (few boxes) and by `scripts/bench dia` (thousands).

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

struct ConfigDia
{
    QString kaldaHost;                // the host program (its module beside it)
    int caixas = 40;                  // boxes presented on both lines together
    double fracaoSerial = 0.3;        // share of them on the scale/reader line
    int intervaloMinMs = 0;           // random gap between boxes, per line
    int intervaloMaxMs = 300;
    int intervaloReinicioMs = 5000;   // the PLC station's periodic worker restart (0: their default)
    // The scale/reader station's (0: its default; -1: the PLC station's).
    int intervaloReinicioSerialMs = -1;
    int pausaConfirmacaoMs = -1;      // the label's confirmation pause (-1: the station's default)
    int rajadaBytes = 8;              // reader and scale bytes per burst (0: whole strings)
    int rajadaUs = 8300;              // between bursts
    bool semTextoFim = false;         // the reader and scale set up without a stop text
    int cortesImpressora = 2;         // label connections the printers drop during the day
    bool reinicioNaCaixa = true;      // PostgreSQL restarted while a box waits on a row lock
    bool reinicioQuieto = true;       // PostgreSQL restarted while both lines are quiet
    bool sessoesEncerradas = true;    // the idle sessions ended while both lines are quiet
    int pausaQuietaMs = 12000;        // the quiet spells' gap
    int leituraAposMs = 150;          // scale line: the reader reads this long after the box lands
    int permanenciaMs = 2500;         // scale line: how long a box stays on the platform
    int janelaPesagemMs = 1500;       // scale line: its weighing window (the demo's is 7 s)
    // Failovers in place of the restarts: a streaming standby beside the server (commits wait
    // for it), both given to the stations as one libpq host list (a postgresql:// URI when
    // `conexaoUri`). The primary crashes inside a box and again with the line moving; each time
    // the standby is promoted `esperaPromocaoMs` later and the crashed one's place becomes its
    // standby.
    bool trocaPrimario = false;
    bool conexaoUri = false;
    // false: the stations' role may not read the cluster's identity, so their journals are
    // named after the configured list of servers.
    bool identidadeCluster = true;
    int esperaPromocaoMs = 2000;
    unsigned semente = 1;
    std::function<void(const QString &)> registro; // progress lines
};

struct ResultadoDia
{
    QString erro;                    // the day could not be run (set-up, a process)
    int apresentadas = 0;
    int perdidas = 0;                // no trace, or recorded with neither label nor word
    int emDobro = 0;                 // recorded, labelled or rejected more than once
    int errosFalsos = 0;             // an error row for a box recorded and labelled
    int falhasInjetadas = 0;
    int rejeitadas = 0;              // good boxes rejected (one reject row, not recorded)
    int semEtiqueta = 0;             // recorded, label failed with its ERROR_9992 row
    QMap<QString, int> codigos;      // codes of the rejects and of the false errors
    QStringList linhasSemCaixa;      // log rows of no presented box (code: count)
    QStringList problemas;           // one line per box that is not right (first ones)
    QStringList tela;                // what the screens failed to show
    int mensagensOperador = 0;       // dialogs the operators closed
    QStringList mensagens;           // their first texts
    std::vector<double> temposMs;    // presented -> label at the printer, per labelled box
    double segundos = 0;             // the day's length
    int trocasPrimario = 0;
    // Per failover: from the crash (and from the promotion) to the first label at a printer
    // after the promotion (-1: none came).
    std::vector<double> esperasMs;
    std::vector<double> esperasAposPromocaoMs;
    // The figures, one per line.
    QString relatorio() const;
    // What the day got wrong, one text each: boxes presented short of `caixas`, doubled, false
    // errors, and the screens'.
    QStringList falhas(int caixas) const;
    // Lost boxes and good ones rejected.
    QStringList perdasERejeicoes() const;
};

ResultadoDia ExecutarDiaPlanta(const ConfigDia &config);
