// line-sim: the end of a boxing line without the hardware. Devices:
//  - the conveyor PLC, a Modbus TCP server presenting boxes to the station (ready/busy
//    handshake on its write item);
//  - a raw TCP label printer that stores every job it receives as a file;
//  - on request, the scale/reader end of a line: a serial barcode reader and a scale on
//    pseudo-terminals (their paths are printed) and the same scale over TCP.
// It prints one line per event on stdout, starting with the addresses it listens on.

#include "BalancaSimulada.h"
#include "CLPSimulado.h"
#include "ImpressoraRaw.h"
#include "Leituras.h"
#include "LinhaSerial.h"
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

// One lock covers stdout and stderr together, so when both go to the same terminal each line is
// written and flushed whole before the next one starts.
std::mutex mutexSaida;
// Index 0 is the read end watched by the event loop and index 1 the write end used by the signal
// handler. It is global because a signal handler receives only the signal number. Both stay -1
// until main fills them, which happens before the handlers are installed.
int pipeSinal[2] = {-1, -1};

void escrever(FILE *saida, const QString &linha)
{
    // Taken before the time is read, so the order of the lines on the output is also the order in
    // which their times were taken.
    std::lock_guard<std::mutex> l(mutexSaida);
    const QByteArray b = (QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + linha + QLatin1Char('\n')).toUtf8();
    std::fwrite(b.constData(), 1, b.size(), saida);
    std::fflush(saida); // whoever reads the pipe sees each event at once
}

// Has the shape of the callback that the devices receive through setRegistro, so their events and
// those of main share one stream and one time format.
void registro(const QString &linha)
{
    escrever(stdout, linha);
}

// Goes to stderr so that a program consuming the events on stdout does not have to tell them apart
// from argument and startup errors.
void aviso(const QString &linha)
{
    escrever(stderr, linha);
}

// Runs in signal context, where Qt calls, locks and stdio are not allowed. It therefore only
// writes one byte to the pipe; the notifier in main turns that byte into a quit() inside the event
// loop.
void aoSinal(int)
{
    const char c = 1;
    // The result can be ignored: the pipe is non-blocking, so a full one makes write fail instead
    // of hanging the handler, and a full pipe already has a byte waiting to wake the loop.
    [[maybe_unused]] const auto n = ::write(pipeSinal[1], &c, 1);
}

// Accepts 0 to 65535, with 0 asking for a free port. On failure porta keeps its old value and
// nothing is printed; the callers word the message.
bool lerPorta(const QString &texto, quint16 &porta)
{
    bool ok = false;
    const uint v = texto.toUInt(&ok);
    // The range is tested on the 32-bit value, before narrowing: 65536 cast to quint16 would
    // become 0 and quietly mean a free port.
    if (!ok || v > 65535)
        return false;
    porta = static_cast<quint16>(v);
    return true;
}

// Both limits are inclusive. valor is written only on success, and the message names the option,
// so the caller needs to add just a general one.
bool lerInteiro(const QCommandLineParser &p, const QString &opcao, int minimo, int maximo, int &valor)
{
    bool ok = false;
    const int v = p.value(opcao).toInt(&ok);
    // ok has to be tested besides the range, because toInt returns 0 for text such as "abc" and 0
    // lies within the limits of several options.
    if (!ok || v < minimo || v > maximo) {
        aviso(QStringLiteral("Valor inválido em --%1: %2").arg(opcao, p.value(opcao)));
        return false;
    }
    valor = v;
    return true;
}

// Reads a base address and keeps room for a whole data block after it. The same limit applies to
// all three registers of the map. At the highest base allowed, 65535 - QTDE_DADOS, the register
// count computed in main is exactly 65536, the size of the Modbus address space.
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
        "Simulador da linha de encaixotamento: PLC da esteira (Modbus TCP), impressora de etiquetas (TCP raw) e, "
        "se pedidos, leitor de código de barras e balança seriais (pseudo-terminais) e balança TCP."));
    p.addHelpOption();
    // Options with a fourth field have a default, so value() gives text that goes through the same
    // checks as user input. Those without one, such as plc-unidade, rajadas and balanca-tcp-porta,
    // give an empty string when absent and must be guarded with isSet before they are parsed.
    const QList<QCommandLineOption> opcoes = {
        {QStringLiteral("host"), QStringLiteral("Endereço em que os dispositivos escutam (padrão 127.0.0.1)."), QStringLiteral("endereco"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("plc-porta"), QStringLiteral("Porta Modbus TCP do PLC (padrão 15020; 0 = porta livre)."), QStringLiteral("porta"), QStringLiteral("15020")},
        {QStringLiteral("sem-plc"), QStringLiteral("Não simula o PLC.")},
        {QStringLiteral("leitura"), QStringLiteral("Leitura de uma caixa (repetível), até 32 caracteres."), QStringLiteral("texto")},
        {QStringLiteral("leituras"), QStringLiteral("Arquivo com uma leitura por linha."), QStringLiteral("arquivo")},
        {QStringLiteral("db"), QStringLiteral("Gera as leituras das pré-etiquetas ainda não produzidas (conexão libpq, ex.: \"host=/tmp/x dbname=erp\")."), QStringLiteral("conexao")},
        {QStringLiteral("linha"), QStringLiteral("Linha de produção das pré-etiquetas (--db; padrão 10)."), QStringLiteral("id"), QStringLiteral("10")},
        {QStringLiteral("repetir"), QStringLiteral("Volta à primeira leitura depois da última.")},
        {QStringLiteral("aguardar-estacao"), QStringLiteral("A primeira caixa da linha serial espera a estação abrir o leitor.")},
        {QStringLiteral("intervalo"), QStringLiteral("Pausa em ms entre o \"pronto\" da estação e a próxima caixa (padrão 0)."), QStringLiteral("ms"), QStringLiteral("0")},
        {QStringLiteral("reg-identificador"), QStringLiteral("Registrador do identificador (padrão 100)."), QStringLiteral("n"), QStringLiteral("100")},
        {QStringLiteral("reg-escrita"), QStringLiteral("Registrador de escrita da estação (padrão 101)."), QStringLiteral("n"), QStringLiteral("101")},
        {QStringLiteral("reg-dados"), QStringLiteral("Primeiro dos 32 registradores de dados (padrão 110)."), QStringLiteral("n"), QStringLiteral("110")},
        {QStringLiteral("plc-atraso"), QStringLiteral("O PLC responde cada requisição com este atraso em ms (padrão 0)."), QStringLiteral("ms"), QStringLiteral("0")},
        {QStringLiteral("plc-unidade"), QStringLiteral("O PLC só responde a esta unidade Modbus (padrão: todas); às outras não responde."), QStringLiteral("n")},
        {QStringLiteral("plc-excecao-gateway"), QStringLiteral("Com --plc-unidade, responde às outras unidades com a exceção 0x0B (gateway).")},
        {QStringLiteral("plc-reciclar"), QStringLiteral("O PLC fecha a conexão a cada n requisições, sem responder a n-ésima (padrão 0: nunca)."), QStringLiteral("n"), QStringLiteral("0")},
        {QStringLiteral("plc-reciclar-ms"), QStringLiteral("O PLC fecha a conexão na primeira requisição que chega depois de ms desde que ela foi aberta (padrão 0: nunca)."), QStringLiteral("ms"), QStringLiteral("0")},
        {QStringLiteral("impressora-porta"), QStringLiteral("Porta da impressora TCP raw (padrão 19100; 0 = porta livre)."), QStringLiteral("porta"), QStringLiteral("19100")},
        {QStringLiteral("sem-impressora"), QStringLiteral("Não simula a impressora.")},
        {QStringLiteral("pasta-etiquetas"), QStringLiteral("Pasta onde a impressora guarda as etiquetas (padrão ./etiquetas)."), QStringLiteral("pasta"), QStringLiteral("etiquetas")},
        {QStringLiteral("serial"), QStringLiteral("Simula o leitor de código de barras e a balança em portas seriais (pseudo-terminais); as caixas são as leituras.")},
        {QStringLiteral("balanca-tcp-porta"), QStringLiteral("A balança também envia o peso por TCP nesta porta (0 = porta livre)."), QStringLiteral("porta")},
        {QStringLiteral("protocolo"), QStringLiteral("Strings da balança: posicional (padrão), repeticao ou colchetes."), QStringLiteral("nome"), QStringLiteral("posicional")},
        {QStringLiteral("inicio"), QStringLiteral("Código do caractere antes de cada string da balança (padrão 2; 0 = nenhum)."), QStringLiteral("n"), QStringLiteral("2")},
        {QStringLiteral("fim"), QStringLiteral("Código do caractere depois de cada string da balança (padrão 3; 0 = nenhum)."), QStringLiteral("n"), QStringLiteral("3")},
        {QStringLiteral("digitos"), QStringLiteral("Dígitos do peso (padrão 7)."), QStringLiteral("n"), QStringLiteral("7")},
        {QStringLiteral("decimais"), QStringLiteral("Casas decimais do peso (padrão 3)."), QStringLiteral("n"), QStringLiteral("3")},
        {QStringLiteral("fragmentar"), QStringLiteral("A balança TCP entrega cada string em dois pedaços.")},
        {QStringLiteral("rajadas"), QStringLiteral("As portas seriais entregam os bytes em rajadas, como o hardware: BYTES:MS (8:8.3 = UART 16550A a 9600 baud; 16:16 = adaptador USB)."), QStringLiteral("bytes:ms")},
        {QStringLiteral("envio-balanca"), QStringLiteral("Intervalo em ms entre as strings da balança (padrão 100)."), QStringLiteral("ms"), QStringLiteral("100")},
        {QStringLiteral("leitura-apos"), QStringLiteral("Ms entre a caixa chegar à balança e o leitor ler a pré-etiqueta (padrão 500)."), QStringLiteral("ms"), QStringLiteral("500")},
        {QStringLiteral("permanencia"), QStringLiteral("Ms que a caixa fica na balança depois de lida (padrão 9000)."), QStringLiteral("ms"), QStringLiteral("9000")},
    };
    p.addOptions(opcoes);
    // Ends the process by itself after --help or an unknown option, so the code below sees only
    // options that parsed.
    p.process(app);

    const QString host = p.value(QStringLiteral("host"));
    // clp is built on a reference to *servidor and so is declared after it: on an early return
    // locals are destroyed in reverse order, and the PLC logic goes before the server it uses.
    std::unique_ptr<ServidorModbus> servidor;
    std::unique_ptr<CLPSimulado> clp;
    std::unique_ptr<ImpressoraRaw> impressora;

    // The boxes of the run, for the PLC and for the scale/reader line alike.
    QStringList leituras = p.values(QStringLiteral("leitura"));
    {
        QString erro;
        // The same list goes through the command line, the file and the database, in that order,
        // and the sources can be combined. A failure in any of them ends the run with code 2
        // before a device is opened.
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
            // A bad --linha short-circuits the call, so the database is not contacted and erro has
            // no text; that is why the message below depends on ok. Without --db, --linha is not
            // checked at all.
            if (!ok || !LeiturasDoBanco(p.value(QStringLiteral("db")), linha, leituras, erro, avisos)) {
                aviso(ok ? erro : QStringLiteral("Linha inválida: %1").arg(p.value(QStringLiteral("linha"))));
                return 2;
            }
            // Warnings from the database do not stop the run, unlike erro.
            for (const QString &a : avisos)
                aviso(a);
        }
    }

    if (!p.isSet(QStringLiteral("sem-plc"))) {
        MapaCLP mapa;
        quint16 porta = 0;
        bool ok = false;
        const int intervalo = p.value(QStringLiteral("intervalo")).toInt(&ok);
        bool okFalhas = true;
        // Collects failures in okFalhas, which stays false once any value is bad, so several
        // options can be read in a row and judged by one test. The returned number must not be
        // used before that test, since unreadable text comes back as 0.
        auto inteiro = [&](const QString &nome, int maximo) {
            bool okValor = false;
            const int v = p.value(nome).toInt(&okValor);
            okFalhas = okFalhas && okValor && v >= 0 && v <= maximo;
            return v;
        };
        const int atraso = inteiro(QStringLiteral("plc-atraso"), 600000);
        const int reciclar = inteiro(QStringLiteral("plc-reciclar"), 1000000);
        const int reciclarMs = inteiro(QStringLiteral("plc-reciclar-ms"), 86400000);
        // -1 lies outside the 0 to 255 range of a Modbus unit and means that no unit was chosen,
        // in which case the PLC answers all of them.
        const int unidade = p.isSet(QStringLiteral("plc-unidade")) ? inteiro(QStringLiteral("plc-unidade"), 255) : -1;
        // Evaluation stops at the first bad value. lerRegistro prints its own message, so a bad
        // register gives two lines: the specific one and the general one below. Exit code 2 marks
        // unusable arguments; code 1 marks a device that could not be opened.
        if (!okFalhas || !lerPorta(p.value(QStringLiteral("plc-porta")), porta) ||
            !lerRegistro(p, QStringLiteral("reg-identificador"), mapa.identificador) ||
            !lerRegistro(p, QStringLiteral("reg-escrita"), mapa.escrita) ||
            !lerRegistro(p, QStringLiteral("reg-dados"), mapa.dados) || !ok || intervalo < 0) {
            aviso(QStringLiteral("Parâmetros do PLC inválidos."));
            return 2;
        }
        // Addresses start at 0, so the count is the highest address plus one. With the defaults
        // and 32 data registers: max(100, 101, 110 + 32) + 1 = 143, that is, addresses 0 to 142.
        const int registros = std::max({mapa.identificador, mapa.escrita, mapa.dados + CLPSimulado::QTDE_DADOS}) + 1;
        servidor = std::make_unique<ServidorModbus>(registros);
        clp = std::make_unique<CLPSimulado>(*servidor, mapa);
        clp->setRegistro(registro);
        clp->setLeituras(leituras, p.isSet(QStringLiteral("repetir")));
        clp->setIntervalo(intervalo);
        servidor->setAtrasoResposta(atraso);
        servidor->setUnidade(unidade, p.isSet(QStringLiteral("plc-excecao-gateway")));
        servidor->setReciclarConexao(reciclar, reciclarMs);
        // Listening starts only after the readings, delay, unit and recycling are set, so the
        // first client already meets the configured behaviour.
        if (!servidor->iniciar(host, porta)) {
            aviso(QStringLiteral("PLC: %1").arg(servidor->erro()));
            return 1;
        }
        // The port comes from the server and not from the option, because with port 0 the real
        // number exists only after listening. The last data address is inclusive: 110 + 32 - 1 =
        // 141.
        registro(QStringLiteral("PLC Modbus TCP em %1:%2 (identificador %3, escrita %4, dados %5 a %6), %7 leitura(s)")
                     .arg(host)
                     .arg(servidor->porta())
                     .arg(mapa.identificador)
                     .arg(mapa.escrita)
                     .arg(mapa.dados)
                     .arg(mapa.dados + CLPSimulado::QTDE_DADOS - 1)
                     .arg(leituras.size()));
        // Comes after the address line, so that line precedes the events of the first box.
        clp->iniciar();
    }

    if (!p.isSet(QStringLiteral("sem-impressora"))) {
        quint16 porta = 0;
        if (!lerPorta(p.value(QStringLiteral("impressora-porta")), porta)) {
            aviso(QStringLiteral("Porta da impressora inválida."));
            return 2;
        }
        impressora = std::make_unique<ImpressoraRaw>(p.value(QStringLiteral("pasta-etiquetas")));
        // Installed before the printer listens, so a job that arrives at once is also reported.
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

    // linhaSerial holds references to the other two and is declared last, so an early return
    // destroys it first.
    std::unique_ptr<BalancaSimulada> balanca;
    std::unique_ptr<LeitorSimulado> leitor;
    std::unique_ptr<LinhaSerial> linhaSerial;
    const bool serial = p.isSet(QStringLiteral("serial"));
    const bool tcp = p.isSet(QStringLiteral("balanca-tcp-porta"));
    // With only the TCP port requested there is a scale but no reader and no serial line: leitor
    // stays null and the box sequence below is skipped.
    if (serial || tcp) {
        FormatoBalanca formato;
        int envio = 0, leituraApos = 0, permanencia = 0, intervalo = 0;
        quint16 portaTcp = 0;
        bool ok = false;
        intervalo = p.value(QStringLiteral("intervalo")).toInt(&ok);
        if (!LerProtocoloBalanca(p.value(QStringLiteral("protocolo")), formato.protocolo)) {
            aviso(QStringLiteral("Protocolo de balança desconhecido: %1").arg(p.value(QStringLiteral("protocolo"))));
            return 2;
        }
        // Stops at the first bad value, and lerInteiro has then already named the option. The TCP
        // port is parsed only when it was given, since it has no default and empty text would be
        // rejected. envio starts at 1 ms, so the scale cannot be asked to send without a pause.
        if (!lerInteiro(p, QStringLiteral("inicio"), 0, 255, formato.inicio) ||
            !lerInteiro(p, QStringLiteral("fim"), 0, 255, formato.fim) ||
            !lerInteiro(p, QStringLiteral("digitos"), 1, 12, formato.digitos) ||
            !lerInteiro(p, QStringLiteral("decimais"), 0, 6, formato.decimais) ||
            !lerInteiro(p, QStringLiteral("envio-balanca"), 1, 60000, envio) ||
            !lerInteiro(p, QStringLiteral("leitura-apos"), 0, 600000, leituraApos) ||
            !lerInteiro(p, QStringLiteral("permanencia"), 0, 600000, permanencia) ||
            !ok || intervalo < 0 ||
            (tcp && !lerPorta(p.value(QStringLiteral("balanca-tcp-porta")), portaTcp))) {
            aviso(QStringLiteral("Parâmetros da balança inválidos."));
            return 2;
        }
        // The format goes in through the constructor, so it has to be fully validated by this
        // point.
        balanca = std::make_unique<BalancaSimulada>(formato);
        balanca->setFragmentar(p.isSet(QStringLiteral("fragmentar")));
        balanca->setRegistro(registro);
        if (serial) {
            leitor = std::make_unique<LeitorSimulado>();
            // If the reader fails the scale is not tried, so at most one of the two has failed;
            // joining both error texts shows whichever it was.
            if (!leitor->abrir() || !balanca->abrirSerial()) {
                aviso(QStringLiteral("Dispositivos seriais: %1").arg(leitor->erro() + balanca->erro()));
                return 1;
            }
            if (p.isSet(QStringLiteral("rajadas"))) {
                // "8:8.3" gives 8 bytes and 8.3 ms, close to the time 8 bytes of 10 bits take at
                // 9600 baud (80 / 9600 = 8.33 ms). value() returns an empty string for a missing
                // part, so "8" fails on the number check, while "8:8:3" fails on the part count.
                // The decimal separator is a point whatever the locale.
                const QStringList partes = p.value(QStringLiteral("rajadas")).split(QLatin1Char(':'));
                bool okBytes = false, okMs = false;
                const int bytes = partes.value(0).toInt(&okBytes);
                const double ms = partes.value(1).toDouble(&okMs);
                if (partes.size() != 2 || !okBytes || !okMs || bytes < 1 || bytes > 4096 || ms < 0 || ms > 10000) {
                    aviso(QStringLiteral("--rajadas: BYTES:MS, por exemplo 8:8.3."));
                    return 2;
                }
                // Reader and scale share one pacing. It concerns the serial ports only; splitting
                // on TCP is controlled by --fragmentar.
                leitor->setRajadas(bytes, ms);
                balanca->setRajadasSerial(bytes, ms);
            }
            registro(QStringLiteral("Leitor serial em %1").arg(leitor->caminho()));
            registro(QStringLiteral("Balança serial em %1").arg(balanca->caminhoSerial()));
        }
        if (tcp) {
            if (!balanca->escutarTcp(host, portaTcp)) {
                aviso(QStringLiteral("Balança TCP: %1").arg(balanca->erro()));
                return 1;
            }
            registro(QStringLiteral("Balança TCP em %1:%2").arg(host).arg(balanca->portaTcp()));
        }
        // The scale is started on its own, before any box sequence exists, because it also has to
        // work without the serial line.
        balanca->iniciar(envio);
        if (leitor) {
            QList<CaixaSerial> caixas;
            // as_const keeps the range-for from detaching the implicitly shared list, which would
            // copy it for nothing.
            for (const QString &l : std::as_const(leituras)) {
                CaixaSerial c;
                // A reading without the code and weight is dropped here with a warning, not
                // treated as an error, because the same list also feeds the PLC, which received it
                // unfiltered.
                if (CaixaDaLeitura(l, c))
                    caixas << c;
                else
                    aviso(QStringLiteral("Leitura sem código de 25 caracteres e peso ignorada: \"%1\"").arg(l));
            }
            linhaSerial = std::make_unique<LinhaSerial>(*balanca, *leitor);
            linhaSerial->setRegistro(registro);
            linhaSerial->setCaixas(caixas, p.isSet(QStringLiteral("repetir")));
            linhaSerial->setAguardarEstacao(p.isSet(QStringLiteral("aguardar-estacao")));
            linhaSerial->setTempos(leituraApos, permanencia, intervalo);
            // Counts the boxes that were accepted, so it can be lower than the number of readings
            // in the PLC line, and zero is allowed.
            registro(QStringLiteral("Linha serial: %1 caixa(s)").arg(caixas.size()));
            linhaSerial->iniciar();
        }
    }

    // Reached with --sem-plc and --sem-impressora when neither --serial nor --balanca-tcp-porta
    // was given; without this test the process would wait forever with nothing to serve.
    if (!servidor && !impressora && !balanca) {
        aviso(QStringLiteral("Nenhum dispositivo a simular."));
        return 2;
    }

    // SIGINT/SIGTERM end the event loop; the devices close in their destructors.
    if (pipe2(pipeSinal, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    // Turns the byte from the handler into an ordinary event, so quit() runs in the event loop and
    // not in signal context. The byte is never read back, as the first one already ends the
    // program.
    QSocketNotifier notificador(pipeSinal[0], QSocketNotifier::Read);
    QObject::connect(&notificador, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    // Installed only now that the pipe and its notifier exist. A signal that arrives earlier,
    // during startup, still has its default action and ends the process at once.
    std::signal(SIGINT, aoSinal);
    std::signal(SIGTERM, aoSinal);
    const int rc = app.exec();
    // Users go before what they use: the serial line before the scale and reader, the PLC logic
    // before its server. Closing them explicitly, and not at the end of main, also places the
    // final event line after the devices are gone.
    linhaSerial.reset();
    balanca.reset();
    leitor.reset();
    clp.reset();
    servidor.reset();
    impressora.reset();
    registro(QStringLiteral("Simulador encerrado."));
    return rc;
}
