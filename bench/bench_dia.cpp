// A compressed plant day of thousands of boxes with the faults of an ordinary day mixed in
// (DiaPlanta.h): both lines at once, each station its own kalda-host process. Prints the
// boxes presented, lost, doubled, false errors, faults injected and the time from a box
// presented to its label at the printer (median, p99), then the details.
//
// Environment (defaults in brackets): DIA_CAIXAS [5000] boxes; DIA_FRACAO_SERIAL [0.12] share
// on the scale/reader line (its weighing window DIA_JANELA_PESAGEM [1200] ms, a box stays on
// the platform DIA_PERMANENCIA [2200] ms);
// DIA_INTERVALO_MAX [60] ms of random gap at most; DIA_REINICIO [10000] ms between the
// stations' worker restarts (DIA_REINICIO_SERIAL [the same] for the scale/reader station's); DIA_PAUSA_CONFIRMACAO [100] ms of label confirmation pause (the
// station's own is 800: a line of 5 000 boxes would take over an hour); DIA_CORTES [6] label
// connections the printers drop; DIA_RAJADA_BYTES [8] / DIA_RAJADA_US [8300] serial bursts;
// DIA_SEM_TEXTO_FIM=1 reader and scale without a stop text; DIA_BANCO=0 no server restart
// nor session ended; DIA_SEMENTE [1].

#include "DiaPlanta.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

int inteiro(const char *nome, int padrao)
{
    return qEnvironmentVariableIsSet(nome) ? qEnvironmentVariableIntValue(nome) : padrao;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ConfigDia c;
    c.kaldaHost = QStringLiteral(PA_KALDA_HOST);
    c.caixas = inteiro("DIA_CAIXAS", 5000);
    c.fracaoSerial = qEnvironmentVariableIsSet("DIA_FRACAO_SERIAL") ? qEnvironmentVariable("DIA_FRACAO_SERIAL").toDouble() : 0.12;
    c.permanenciaMs = inteiro("DIA_PERMANENCIA", 2200);
    c.janelaPesagemMs = inteiro("DIA_JANELA_PESAGEM", 1200);
    c.leituraAposMs = inteiro("DIA_LEITURA_APOS", c.leituraAposMs);
    c.intervaloMaxMs = inteiro("DIA_INTERVALO_MAX", 60);
    c.intervaloReinicioMs = inteiro("DIA_REINICIO", 10000);
    c.intervaloReinicioSerialMs = inteiro("DIA_REINICIO_SERIAL", -1);
    c.pausaConfirmacaoMs = inteiro("DIA_PAUSA_CONFIRMACAO", 100);
    c.cortesImpressora = inteiro("DIA_CORTES", 6);
    c.rajadaBytes = inteiro("DIA_RAJADA_BYTES", 8);
    c.rajadaUs = inteiro("DIA_RAJADA_US", 8300);
    c.semTextoFim = inteiro("DIA_SEM_TEXTO_FIM", 0) != 0;
    c.semente = unsigned(inteiro("DIA_SEMENTE", 1));
    // DIA_BANCO=0: no restart of the server and no session ended (the rest of the day as is).
    c.reinicioNaCaixa = c.reinicioQuieto = c.sessoesEncerradas = inteiro("DIA_BANCO", 1) != 0;
    c.registro = [](const QString &t) { std::fprintf(stderr, "%s\n", qUtf8Printable(t)); };
    const ResultadoDia r = ExecutarDiaPlanta(c);
    std::printf("%s\n", qUtf8Printable(r.relatorio()));
    return r.erro.isEmpty() ? 0 : 1;
}
