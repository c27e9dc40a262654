// A PLC line running while its database fails over twice (DiaPlanta.h with a streaming
// standby): once with a box inside its transaction, once with the line moving. The stations
// are given the primary and the standby as one libpq host list with
// target_session_attrs=read-write. Prints the boxes presented, lost, doubled and the longest
// time the line waited (from the primary's crash, and from the standby's promotion, to the
// first label printed after it), then the plant-day details.
//
// Environment (defaults in brackets): FAILOVER_CAIXAS [400] boxes; FAILOVER_PROMOCAO [2000] ms
// from the crash to the promotion; FAILOVER_URI=1 the host list as a postgresql:// URI;
// DIA_SEMENTE [1].

#include "DiaPlanta.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    auto inteiro = [](const char *nome, int padrao) {
        return qEnvironmentVariableIsSet(nome) ? qEnvironmentVariableIntValue(nome) : padrao;
    };
    ConfigDia c;
    c.kaldaHost = QStringLiteral(PA_KALDA_HOST);
    c.caixas = inteiro("FAILOVER_CAIXAS", 400);
    c.fracaoSerial = 0;
    c.trocaPrimario = true;
    c.conexaoUri = inteiro("FAILOVER_URI", 0) != 0;
    c.esperaPromocaoMs = inteiro("FAILOVER_PROMOCAO", 2000);
    c.reinicioQuieto = c.sessoesEncerradas = false;
    c.cortesImpressora = 0;
    c.intervaloReinicioMs = 0;
    c.semente = unsigned(inteiro("DIA_SEMENTE", 1));
    c.registro = [](const QString &t) { std::fprintf(stderr, "%s\n", qUtf8Printable(t)); };
    const ResultadoDia r = ExecutarDiaPlanta(c);
    std::printf("%s\n", qUtf8Printable(r.relatorio()));
    return r.erro.isEmpty() ? 0 : 1;
}
