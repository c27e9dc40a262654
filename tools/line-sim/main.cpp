// line-sim: the end of a boxing line without the hardware. Devices:
//  - the conveyor PLC, a Modbus TCP server presenting boxes to the station (ready/busy
//    handshake on its write item);
//  - a raw TCP label printer that stores every job it receives as a file.
// Further devices (serial reader and scale, TCP scale) plug in beside these in main().
// It prints one line per event on stdout, starting with the addresses it listens on.

#include "CLPSimulado.h"
#include "ImpressoraRaw.h"
#include "Leituras.h"
#include "ServidorModbus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex mutexSaida;
int pipeSinal[2] = {-1, -1};

void escrever(FILE *saida, const QString &linha)
{
    std::lock_guard<std::mutex> l(mutexSaida);
    const QByteArray b = (QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + linha + QLatin1Char('\n')).toUtf8();
    std::fwrite(b.constData(), 1, b.size(), saida);
    std::fflush(saida); // whoever reads the pipe sees each event at once
}

void registro(const QString &linha)
{
    escrever(stdout, linha);
}

void aviso(const QString &linha)
{
    escrever(stderr, linha);
}

void aoSinal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(pipeSinal[1], &c, 1);
}

bool lerPorta(const QString &texto, quint16 &porta)
{
    bool ok = false;
    const uint v = texto.toUInt(&ok);
    if (!ok || v > 65535)
        return false;
    porta = static_cast<quint16>(v);
    return true;
}

bool lerRegistro(const QCommandLineParser &p, const QString &opcao, int &valor)
{
    bool ok = false;
    const int v = p.value(opcao).toInt(&ok);
    if (!ok || v < 0 || v > 65535 - CLPSimulado::QTDE_DADOS) {
        aviso(QStringLiteral("Registrador inválido em --%1: %2").arg(opcao, p.value(opcao)));
        return false;
    }
    valor = v;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("line-sim"));
    std::signal(SIGPIPE, SIG_IGN); // a client that vanishes mid-reply must not end the simulator

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Simulador da linha de encaixotamento: PLC da esteira (Modbus TCP) e impressora de etiquetas (TCP raw)."));
    p.addHelpOption();
    const QList<QCommandLineOption> opcoes = {
        {QStringLiteral("host"), QStringLiteral("Endereço em que os dispositivos escutam (padrão 127.0.0.1)."), QStringLiteral("endereco"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("plc-porta"), QStringLiteral("Porta Modbus TCP do PLC (padrão 15020; 0 = porta livre)."), QStringLiteral("porta"), QStringLiteral("15020")},
        {QStringLiteral("sem-plc"), QStringLiteral("Não simula o PLC.")},
        {QStringLiteral("leitura"), QStringLiteral("Leitura de uma caixa (repetível), até 32 caracteres."), QStringLiteral("texto")},
        {QStringLiteral("leituras"), QStringLiteral("Arquivo com uma leitura por linha."), QStringLiteral("arquivo")},
        {QStringLiteral("db"), QStringLiteral("Gera as leituras das pré-etiquetas ainda não produzidas (conexão libpq, ex.: \"host=/tmp/x dbname=erp\")."), QStringLiteral("conexao")},
        {QStringLiteral("linha"), QStringLiteral("Linha de produção das pré-etiquetas (--db; padrão 10)."), QStringLiteral("id"), QStringLiteral("10")},
        {QStringLiteral("repetir"), QStringLiteral("Volta à primeira leitura depois da última.")},
        {QStringLiteral("intervalo"), QStringLiteral("Pausa em ms entre o \"pronto\" da estação e a próxima caixa (padrão 0)."), QStringLiteral("ms"), QStringLiteral("0")},
        {QStringLiteral("reg-identificador"), QStringLiteral("Registrador do identificador (padrão 100)."), QStringLiteral("n"), QStringLiteral("100")},
        {QStringLiteral("reg-escrita"), QStringLiteral("Registrador de escrita da estação (padrão 101)."), QStringLiteral("n"), QStringLiteral("101")},
        {QStringLiteral("reg-dados"), QStringLiteral("Primeiro dos 32 registradores de dados (padrão 110)."), QStringLiteral("n"), QStringLiteral("110")},
        {QStringLiteral("impressora-porta"), QStringLiteral("Porta da impressora TCP raw (padrão 19100; 0 = porta livre)."), QStringLiteral("porta"), QStringLiteral("19100")},
        {QStringLiteral("sem-impressora"), QStringLiteral("Não simula a impressora.")},
        {QStringLiteral("pasta-etiquetas"), QStringLiteral("Pasta onde a impressora guarda as etiquetas (padrão ./etiquetas)."), QStringLiteral("pasta"), QStringLiteral("etiquetas")},
    };
    p.addOptions(opcoes);
    p.process(app);

    const QString host = p.value(QStringLiteral("host"));
    std::unique_ptr<ServidorModbus> servidor;
    std::unique_ptr<CLPSimulado> clp;
    std::unique_ptr<ImpressoraRaw> impressora;

    if (!p.isSet(QStringLiteral("sem-plc"))) {
        QStringList leituras = p.values(QStringLiteral("leitura"));
        QString erro;
        if (!ValidarLeituras(leituras, erro)) {
            aviso(erro);
            return 2;
        }
        if (p.isSet(QStringLiteral("leituras")) &&
            !LerArquivoLeituras(p.value(QStringLiteral("leituras")), leituras, erro)) {
            aviso(erro);
            return 2;
        }
        if (p.isSet(QStringLiteral("db"))) {
            bool ok = false;
            const int linha = p.value(QStringLiteral("linha")).toInt(&ok);
            QStringList avisos;
            if (!ok || !LeiturasDoBanco(p.value(QStringLiteral("db")), linha, leituras, erro, avisos)) {
                aviso(ok ? erro : QStringLiteral("Linha inválida: %1").arg(p.value(QStringLiteral("linha"))));
                return 2;
            }
            for (const QString &a : avisos)
                aviso(a);
        }
        MapaCLP mapa;
        quint16 porta = 0;
        bool ok = false;
        const int intervalo = p.value(QStringLiteral("intervalo")).toInt(&ok);
        if (!lerPorta(p.value(QStringLiteral("plc-porta")), porta) ||
            !lerRegistro(p, QStringLiteral("reg-identificador"), mapa.identificador) ||
            !lerRegistro(p, QStringLiteral("reg-escrita"), mapa.escrita) ||
            !lerRegistro(p, QStringLiteral("reg-dados"), mapa.dados) || !ok || intervalo < 0) {
            aviso(QStringLiteral("Parâmetros do PLC inválidos."));
            return 2;
        }
        const int registros = std::max({mapa.identificador, mapa.escrita, mapa.dados + CLPSimulado::QTDE_DADOS}) + 1;
        servidor = std::make_unique<ServidorModbus>(registros);
        clp = std::make_unique<CLPSimulado>(*servidor, mapa);
        clp->setRegistro(registro);
        clp->setLeituras(leituras, p.isSet(QStringLiteral("repetir")));
        clp->setIntervalo(intervalo);
        if (!servidor->iniciar(host, porta)) {
            aviso(QStringLiteral("PLC: %1").arg(servidor->erro()));
            return 1;
        }
        registro(QStringLiteral("PLC Modbus TCP em %1:%2 (identificador %3, escrita %4, dados %5 a %6), %7 leitura(s)")
                     .arg(host)
                     .arg(servidor->porta())
                     .arg(mapa.identificador)
                     .arg(mapa.escrita)
                     .arg(mapa.dados)
                     .arg(mapa.dados + CLPSimulado::QTDE_DADOS - 1)
                     .arg(leituras.size()));
        clp->iniciar();
    }

    if (!p.isSet(QStringLiteral("sem-impressora"))) {
        quint16 porta = 0;
        if (!lerPorta(p.value(QStringLiteral("impressora-porta")), porta)) {
            aviso(QStringLiteral("Porta da impressora inválida."));
            return 2;
        }
        impressora = std::make_unique<ImpressoraRaw>(p.value(QStringLiteral("pasta-etiquetas")));
        impressora->setAoReceber([](const QString &arquivo, qint64 bytes) {
            registro(QStringLiteral("Impressora: etiqueta recebida (%1 bytes) em %2").arg(bytes).arg(arquivo));
        });
        if (!impressora->iniciar(host, porta)) {
            aviso(QStringLiteral("Impressora: %1").arg(impressora->erro()));
            return 1;
        }
        registro(QStringLiteral("Impressora TCP raw em %1:%2, etiquetas em %3")
                     .arg(host)
                     .arg(impressora->porta())
                     .arg(impressora->pasta()));
    }

    if (!servidor && !impressora) {
        aviso(QStringLiteral("Nenhum dispositivo a simular."));
        return 2;
    }

    // SIGINT/SIGTERM end the event loop; the devices close in their destructors.
    if (pipe2(pipeSinal, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    QSocketNotifier notificador(pipeSinal[0], QSocketNotifier::Read);
    QObject::connect(&notificador, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, aoSinal);
    std::signal(SIGTERM, aoSinal);
    const int rc = app.exec();
    clp.reset();
    servidor.reset();
    impressora.reset();
    registro(QStringLiteral("Simulador encerrado."));
    return rc;
}
