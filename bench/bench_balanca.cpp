// Strings per second of the scale parser and of the network frame extractor.
#include "U_RotinaBalanca.h"

#include <QLocale>
#include <QStringList>
#include <benchmark/benchmark.h>

namespace {

// Describes strings such as S0012345: the stability character in position 1, then seven digits
// from position 2, the last three of them decimals, which stands for 12.345.
void configurarPosicional(TBalanca &b)
{
    b.setPosicaoInicioPeso(2);
    b.setTamanhoPeso(7);
    b.setCasasDecimaisPeso(3);
    b.setUtilizaEstabilizacaoBalanca(1);
    b.setPosicaoCaracterEstabilizacao(1);
    b.setCaracterPesoEstavel(QStringLiteral("S"));
}

// Counts one item per iteration; kIsRate divides that by the elapsed time. In the frame benchmark
// an iteration is one socket read, not one whole string.
void contarStrings(benchmark::State &estado)
{
    estado.SetItemsProcessed(estado.iterations());
    estado.counters["strings_por_segundo"] =
        benchmark::Counter(double(estado.iterations()), benchmark::Counter::kIsRate);
}

void BM_ProcessarString_Posicional(benchmark::State &estado)
{
    // Fixes the default locale, so number conversions that use it do not depend on the machine's
    // settings.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    TBalanca b;
    configurarPosicional(b);
    // a scale's stream: moving, then stable, with the odd damaged string
    const QStringList strings{QStringLiteral("M0012000\r\n"), QStringLiteral("M0012300\r\n"),
                              QStringLiteral("S0012345\r\n"), QStringLiteral("S0012345\r\n"),
                              QStringLiteral("S00#2345\r\n"), QStringLiteral("S0012345\r\n")};
    qsizetype i = 0;
    for (auto _ : estado) {
        b.processarString(strings.at(i));
        // Keeps the compiler from dropping a result that nothing else uses.
        benchmark::DoNotOptimize(b.Peso());
        i = (i + 1) % strings.size();
    }
    contarStrings(estado);
}
BENCHMARK(BM_ProcessarString_Posicional);

void BM_ProcessarString_Colchetes(benchmark::State &estado)
{
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    TBalanca b;
    // Bracketed strings need none of the position settings of configurarPosicional.
    b.setProtocoloCapturaPeso(2);
    b.setUtilizaEstabilizacaoBalanca(1);
    const QStringList strings{QStringLiteral("[U12.300]"), QStringLiteral("[12.345]"),
                              QStringLiteral("[12.345]"), QStringLiteral("[12.345]"),
                              QStringLiteral("[[12.345]")};
    qsizetype i = 0;
    for (auto _ : estado) {
        b.processarString(strings.at(i));
        benchmark::DoNotOptimize(b.Peso());
        i = (i + 1) % strings.size();
    }
    contarStrings(estado);
}
BENCHMARK(BM_ProcessarString_Colchetes);

void BM_GeraStringLeitura_EProcessar(benchmark::State &estado)
{
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    TBalanca b;
    configurarPosicional(b);
    // 8 is the length of S0012345, and 2 is the code of the \x02 that opens each frame below.
    b.setTamanhoBuffer(8);
    b.setCaracterInicioString(2);
    // socket reads cut anywhere in the stream
    const QStringList pedacos{QStringLiteral("\x02S00123"), QStringLiteral("45\x03\x02S0012"),
                              QStringLiteral("345\x03")};
    qsizetype i = 0;
    for (auto _ : estado) {
        const QString quadro = b.geraStringLeitura(pedacos.at(i));
        // Empty means that no frame is complete yet. The three pieces together carry two frames
        // and end on a frame's end, so the list can start over cleanly.
        if (!quadro.isEmpty())
            b.processarString(quadro);
        benchmark::DoNotOptimize(b.Peso());
        i = (i + 1) % pedacos.size();
    }
    contarStrings(estado);
}
BENCHMARK(BM_GeraStringLeitura_EProcessar);

} // namespace

BENCHMARK_MAIN();
