// Serial ports over real pseudo-terminals: configuration from the parameters, the reader's
// packets (also as a port's hardware hands them over, in bursts), "PORT.INI", port checks, probing and detection of a scale on another port.
#include "BancoTeste.h"
#include "Dispositivos.h"
#include "LacoEventos.h"
#include "PortaSerialSimulada.h"
#include "PseudoTerminal.h"
#include "Rotinas.h"
#include "U_RotinaBalanca.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <QThread>
#include <memory>

namespace {

// Drives the station's serial port code over pseudo-terminals and a simulated port instead of real
// hardware. Parameters go into ConfigurarPortaBalanca or ConfigurarPortaLeitor, which set up and
// open a TComPort; the text it receives reaches a TComDataPacket, whose Packet signal hands out
// pieces that a TBalanca reads as a weight. Tests share PORT.INI in a temporary folder, the list
// of candidate ports and some environment variables. The first two are reset before each test, the
// KALDA_ variables by the tests that set them. Results that arrive through the event loop are
// awaited, not read at once.
const QString ESTACAO = QStringLiteral("ESTACAO_T");

// Gives the scale and the reader the same port at 9600 baud, 8 data bits and 1 stop bit, and
// leaves parity and flow control at the record's initial values. Parametrizado has to be true:
// with a default record the configuration takes its settings from PORT.INI, as portIni_idaEVolta
// shows.
TParametrizacaoPeriferico parametrosSerial(const QString &porta)
{
    TParametrizacaoPeriferico p;
    p.Parametrizado = true;
    p.PortaComunicacao = porta;
    p.BitsSegundos = 9600;
    p.BitsDados = 8;
    p.BitsParada = 1;
    p.PortaComunicacaoLeitor = porta;
    p.BitsSegundosLeitor = 9600;
    p.BitsDadosLeitor = 8;
    p.BitsParadaLeitor = 1;
    return p;
}

// The warning is compared as a whole, so the quotes around the port name and the final full stop
// matter.
QString mensagemPorta(const QString &porta)
{
    return QStringLiteral("Porta de Comunicação parametrizada \"") + porta +
           QStringLiteral("\" não existe ou está indisponível.");
}

} // namespace

// The temporary folder is a member so that it lasts for the whole run; TMPDIR keeps pointing at it
// until the test object is destroyed.
class TstPortas : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // The two parts are joined without adding a separator, so one of them has to bring it. The
    // folder is asked for on each call, which is why the path follows the TMPDIR set in
    // initTestCase.
    QString arquivoIni() const { return PastaTemporaria() + ARQUIVO_PORTA; }

private slots:
    // Qt Test runs this once, before any other slot, so the redirection is in place before the
    // first PORT.INI is written. If a check here fails, the remaining tests do not run.
    void initTestCase()
    {
        // PORT.INI of this run only, never the machine's shared temporary folder
        QVERIFY(m_tmp.isValid());
        qputenv("TMPDIR", m_tmp.path().toLocal8Bit());
        // Proves that the code under test really follows TMPDIR; otherwise init would delete a
        // PORT.INI outside this run's folder.
        QVERIFY(PastaTemporaria().startsWith(m_tmp.path()));
    }

    // Runs before each test function and also before each of its data rows, so a row starts
    // without the PORT.INI of the one before it.
    void init()
    {
        QFile::remove(arquivoIni());
        // QFile::remove does not delete a folder, and
        // fecharDispositivo_iniImpossivelFechaMesmoAssim leaves one at this path, so both removals
        // are needed.
        QDir(arquivoIni()).removeRecursively();
        // A failed check in deteccao returns before its own reset. Without this line the next test
        // would keep a candidate function that refers to local variables which no longer exist.
        DefinirPortasSeriaisCandidatas(nullptr);
    }

    // What the station asks of the port, for the scale and for the reader (their baud lists
    // differ).
    void configuracaoSerial_data()
    {
        QTest::addColumn<bool>("leitor");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("bitsDados");
        QTest::addColumn<double>("bitsParada");
        QTest::addColumn<int>("paridade");
        QTest::addColumn<int>("fluxo");
        QTest::addColumn<int>("baudEsperado");
        QTest::addColumn<int>("dadosEsperado");
        QTest::addColumn<int>("paradaEsperada");
        QTest::addColumn<int>("paridadeEsperada");
        QTest::addColumn<int>("fluxoEsperado");

        // the port starts at 4800 baud and 7 data bits, so "unchanged" shows
        const int O = QSerialPort::OneStop, OH = QSerialPort::OneAndHalfStop,
                  T = QSerialPort::TwoStop;
        // 115200 is accepted for the scale; the reader row further down asks for the same rate and
        // does not get it.
        QTest::newRow("balanca 115200")
            << false << 115200 << 8 << 1.0 << int(ppNenhum) << int(cfNenhum) << 115200 << 8 << O
            << int(QSerialPort::NoParity) << int(QSerialPort::NoFlowControl);
        QTest::newRow("balanca 56000")
            << false << 56000 << 8 << 1.0 << int(ppNenhum) << int(cfNenhum) << 56000 << 8 << O
            << int(QSerialPort::NoParity) << int(QSerialPort::NoFlowControl);
        // 12345 is not in the scale's list, so the port keeps its 4800, while the 8 data bits of
        // the same request are still applied. One refused value does not stop the others.
        QTest::newRow("balanca baud fora da lista")
            << false << 12345 << 8 << 1.0 << int(ppNenhum) << int(cfNenhum) << 4800 << 8 << O
            << int(QSerialPort::NoParity) << int(QSerialPort::NoFlowControl);
        // The configuration still succeeds and the port opens at its earlier 4800 baud. An
        // unsupported rate is therefore not reported as a failure.
        QTest::newRow("leitor 115200 fora da lista")
            << true << 115200 << 8 << 1.0 << int(ppNenhum) << int(cfNenhum) << 4800 << 8 << O
            << int(QSerialPort::NoParity) << int(QSerialPort::NoFlowControl);
        QTest::newRow("leitor 38400")
            << true << 38400 << 8 << 1.0 << int(ppNenhum) << int(cfNenhum) << 38400 << 8 << O
            << int(QSerialPort::NoParity) << int(QSerialPort::NoFlowControl);
        QTest::newRow("parada 1.5")
            << false << 9600 << 8 << 1.5 << int(ppNenhum) << int(cfNenhum) << 9600 << 8 << OH
            << int(QSerialPort::NoParity) << int(QSerialPort::NoFlowControl);
        QTest::newRow("parada 2") << false << 9600 << 8 << 2.0 << int(ppNenhum) << int(cfNenhum)
                                  << 9600 << 8 << T << int(QSerialPort::NoParity)
                                  << int(QSerialPort::NoFlowControl);
        // Only 1 and 1.5 have their own case in these rows; other values such as 0 and 1.25 end as
        // two stop bits.
        QTest::newRow("parada 0 vira 2")
            << false << 9600 << 8 << 0.0 << int(ppNenhum) << int(cfNenhum) << 9600 << 8 << T
            << int(QSerialPort::NoParity) << int(QSerialPort::NoFlowControl);
        QTest::newRow("leitor parada 1.25 vira 2")
            << true << 9600 << 8 << 1.25 << int(ppNenhum) << int(cfNenhum) << 9600 << 8 << T
            << int(QSerialPort::NoParity) << int(QSerialPort::NoFlowControl);
        QTest::newRow("5 bits") << false << 9600 << 5 << 1.0 << int(ppNenhum) << int(cfNenhum)
                                << 9600 << 5 << O << int(QSerialPort::NoParity)
                                << int(QSerialPort::NoFlowControl);
        // There is no 9-bit setting to map to, so the 7 data bits set before the call remain, just
        // as the baud rate does for an unlisted speed.
        QTest::newRow("9 bits fica")
            << false << 9600 << 9 << 1.0 << int(ppNenhum) << int(cfNenhum) << 9600 << 7 << O
            << int(QSerialPort::NoParity) << int(QSerialPort::NoFlowControl);
        QTest::newRow("paridade par")
            << false << 9600 << 8 << 1.0 << int(ppPar) << int(cfNenhum) << 9600 << 8 << O
            << int(QSerialPort::EvenParity) << int(QSerialPort::NoFlowControl);
        QTest::newRow("paridade impar")
            << true << 9600 << 8 << 1.0 << int(ppImpar) << int(cfNenhum) << 9600 << 8 << O
            << int(QSerialPort::OddParity) << int(QSerialPort::NoFlowControl);
        QTest::newRow("paridade marca")
            << false << 9600 << 8 << 1.0 << int(ppMarca) << int(cfNenhum) << 9600 << 8 << O
            << int(QSerialPort::MarkParity) << int(QSerialPort::NoFlowControl);
        QTest::newRow("paridade espaco")
            << false << 9600 << 8 << 1.0 << int(ppEspaco) << int(cfNenhum) << 9600 << 8 << O
            << int(QSerialPort::SpaceParity) << int(QSerialPort::NoFlowControl);
        QTest::newRow("fluxo hardware")
            << false << 9600 << 8 << 1.0 << int(ppNenhum) << int(cfHardware) << 9600 << 8 << O
            << int(QSerialPort::NoParity) << int(QSerialPort::HardwareControl);
        QTest::newRow("fluxo software")
            << true << 9600 << 8 << 1.0 << int(ppNenhum) << int(cfSoftware) << 9600 << 8 << O
            << int(QSerialPort::NoParity) << int(QSerialPort::SoftwareControl);
    }
    // Each row configures a fresh port on a new pseudo-terminal and then reads the settings back
    // from the TComPort, so the values compared are those the port ended with and not those that
    // were asked for.
    void configuracaoSerial()
    {
        QFETCH(bool, leitor);
        QFETCH(int, baud);
        QFETCH(int, bitsDados);
        QFETCH(double, bitsParada);
        QFETCH(int, paridade);
        QFETCH(int, fluxo);
        QFETCH(int, baudEsperado);
        QFETCH(int, dadosEsperado);
        QFETCH(int, paradaEsperada);
        QFETCH(int, paridadeEsperada);
        QFETCH(int, fluxoEsperado);

        DialogosGravados dialogos;
        PseudoTerminal pty;
        TComPort porta;
        // These two values have to be set before the configuration call. A port's own starting
        // values are 9600 baud and 8 bits, which many rows also ask for, so they would not tell
        // "left alone" from "applied".
        porta.setBaudRate(4800);
        porta.setDataBits(QSerialPort::Data7);
        TComDataPacket pacote;
        TParametrizacaoPeriferico p = parametrosSerial(pty.caminho());
        // Only the fields of the device under test are changed. If the reader took the scale's
        // fields by mistake, the row "leitor 38400" would end at the 9600 that parametrosSerial
        // put in BitsSegundos.
        if (leitor) {
            p.BitsSegundosLeitor = baud;
            p.BitsDadosLeitor = bitsDados;
            p.BitsParadaLeitor = bitsParada;
            p.ParidadeLeitor = TParidadePeriferico(paridade);
            p.ControleFluxoLeitor = TControleFluxo(fluxo);
            QVERIFY(ConfigurarPortaLeitor(&porta, &pacote, p));
        } else {
            p.BitsSegundos = baud;
            p.BitsDados = bitsDados;
            p.BitsParada = bitsParada;
            p.Paridade = TParidadePeriferico(paridade);
            p.ControleFluxo = TControleFluxo(fluxo);
            QVERIFY(ConfigurarPortaBalanca(&porta, p));
        }
        QVERIFY(porta.Connected());
        QCOMPARE(porta.Port(), pty.caminho());
        QCOMPARE(porta.BaudRate(), baudEsperado);
        QCOMPARE(int(porta.DataBits()), dadosEsperado);
        QCOMPARE(int(porta.StopBits()), paradaEsperada);
        QCOMPARE(int(porta.Parity()), paridadeEsperada);
        QCOMPARE(int(porta.FlowControl()), fluxoEsperado);
        // A port that opens must not raise a dialog, not even in the rows where a setting was
        // refused.
        QVERIFY(dialogos.pedidos().isEmpty());
        porta.Close();
    }

    // Covers the whole path of a barcode: bytes on the line, the port, the packet and the Packet
    // signal. Text before the start mark is dropped, and a code that arrives in two writes is put
    // together again.
    void leitor_pacotesSemOsTextosDeInicioEFim()
    {
        DialogosGravados dialogos;
        PseudoTerminal pty;
        TComPort porta;
        TComDataPacket pacote;
        TParametrizacaoPeriferico p = parametrosSerial(pty.caminho());
        p.StringInicioLeitor = QStringLiteral("\x02");
        p.StringFimLeitor = QStringLiteral("\r\n");
        QVERIFY(ConfigurarPortaLeitor(&porta, &pacote, p));
        QCOMPARE(pacote.ComPort(), &porta);
        QSignalSpy pacotes(&pacote, &TComDataPacket::Packet);

        // The literal is split after \x02 because a hexadecimal escape in C++ takes every hex
        // digit that follows; joined, the zeros would become part of the escape. The same holds
        // for the 99 in the next write.
        pty.escrever("lixo\x02"
                     "0000000001");
        // The first packet ends at CR LF. The second has its start mark and 99 but no end, so it
        // stays pending and the count remains 1.
        pty.escrever("234567890123456\r\n\x02"
                     "99");
        QTRY_COMPARE(pacotes.count(), 1);
        // The 10 digits of the first write and the 15 of the second form one 25-digit code,
        // without the start and end texts.
        QCOMPARE(pacotes.at(0).at(0).toString(), QStringLiteral("0000000001234567890123456"));
    }

    void portaInexistente_avisaENaoAbre_data()
    {
        QTest::addColumn<bool>("leitor");
        QTest::newRow("balanca") << false;
        QTest::newRow("leitor") << true;
    }
    // Both devices share one message, so the same checks serve the scale and the reader. A port
    // that cannot be opened gives a false result and exactly one dialog, with the parametrised
    // name quoted in it.
    void portaInexistente_avisaENaoAbre()
    {
        QFETCH(bool, leitor);
        DialogosGravados dialogos;
        TComPort porta;
        TComDataPacket pacote;
        // The path lies in this run's own folder and nothing creates it, so no device of the
        // machine can happen to answer there.
        const QString inexistente = m_tmp.filePath(QStringLiteral("nao-existe"));
        const TParametrizacaoPeriferico p = parametrosSerial(inexistente);
        QVERIFY(!(leitor ? ConfigurarPortaLeitor(&porta, &pacote, p)
                         : ConfigurarPortaBalanca(&porta, p)));
        QVERIFY(!porta.Connected());
        // The size is checked first because first() on an empty list is not allowed.
        QCOMPARE(dialogos.pedidos().size(), 1);
        const PedidoDialogo d = dialogos.pedidos().first();
        QCOMPARE(d.texto, mensagemPorta(inexistente));
        QCOMPARE(d.titulo, QStringLiteral(".:: Advertência ::."));
        QCOMPARE(d.icone, QMessageBox::Warning);
        QCOMPARE(d.botoes, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    // The configuration functions take a general object and find out at run time whether they can
    // handle it. A plain QObject, a client socket given as reader and a null pointer are all
    // refused with the same dialog, one for each call.
    void dispositivoDesconhecido_avisa()
    {
        DialogosGravados dialogos;
        QObject outro;
        TClientSocket socket;
        const TParametrizacaoPeriferico p = parametrosSerial(QStringLiteral("COM1"));
        QVERIFY(!ConfigurarPortaBalanca(&outro, p));
        QVERIFY(!ConfigurarPortaLeitor(&socket, nullptr, p));
        QVERIFY(!ConfigurarPortaBalanca(nullptr, p));
        QCOMPARE(dialogos.pedidos().size(), 3);
        for (const PedidoDialogo &d : dialogos.pedidos()) {
            QCOMPARE(d.texto,
                     QStringLiteral(
                         "Dispositivo desconhecido.\nEntre em contato com o suporte técnico!"));
            QCOMPARE(d.titulo, QStringLiteral(".:: Advertência ::."));
        }
    }

    // Uses three ports in turn, each in its own block so that it is destroyed before the next one
    // needs the pseudo-terminal. The first writes PORT.INI on closing, and the other two are
    // configured from it with a default record.
    void portIni_idaEVolta()
    {
        DialogosGravados dialogos;
        PseudoTerminal pty;
        {
            TComPort porta;
            TParametrizacaoPeriferico p = parametrosSerial(pty.caminho());
            // Each setting differs from a new port's starting value, so the later checks cannot
            // pass on defaults if the file was not read.
            p.BitsSegundos = 19200;
            p.BitsDados = 7;
            p.BitsParada = 1.5;
            p.Paridade = ppImpar;
            p.ControleFluxo = cfSoftware;
            QVERIFY(ConfigurarPortaBalanca(&porta, p));
            // Opening a port does not write the file; closing through FecharDispositivo does.
            QVERIFY(!QFileInfo::exists(arquivoIni()));
            FecharDispositivo(&porta);
            QVERIFY(!porta.Connected());
            QVERIFY(QFileInfo::exists(arquivoIni()));
        }
        {
            // not parametrised: the scale takes the stored settings but has no port name to open
            TComPort porta;
            // The result is false although the settings were loaded, including the port name that
            // is checked below. For the scale the parameters supply no name to open, and this is
            // not reported with a dialog.
            QVERIFY(!ConfigurarPortaBalanca(&porta, TParametrizacaoPeriferico()));
            QVERIFY(!porta.Connected());
            QCOMPARE(porta.Port(), pty.caminho());
            QCOMPARE(porta.BaudRate(), 19200);
            QCOMPARE(porta.DataBits(), QSerialPort::Data7);
            QCOMPARE(porta.StopBits(), QSerialPort::OneAndHalfStop);
            QCOMPARE(porta.Parity(), QSerialPort::OddParity);
            QCOMPARE(porta.FlowControl(), QSerialPort::SoftwareControl);
        }
        {
            // the reader takes the stored port name too, and opens it
            TComPort porta;
            TComDataPacket pacote;
            QVERIFY(ConfigurarPortaLeitor(&porta, &pacote, TParametrizacaoPeriferico()));
            QVERIFY(porta.Connected());
            QCOMPARE(porta.Port(), pty.caminho());
            QCOMPARE(porta.BaudRate(), 19200);
            // A plain Close is enough here, since the stored settings are not needed again.
            porta.Close();
        }
        // Covers all three blocks: the failed scale configuration stays silent, unlike a
        // parametrised port that does not exist.
        QVERIFY(dialogos.pedidos().isEmpty());
    }

    // Each setting is judged by itself. The port name is taken even though the five values after
    // it cannot be used, and those five leave the port as it was.
    void portIni_valoresIlegiveisNaoMudamAPorta()
    {
        QFile f(arquivoIni());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[ComPort]\nPort=COM9\nBaudRate=abc\nDataBits=9\nStopBits=3\nParity="
                "Quase\nFlowControl=\n");
        // Closing flushes the buffered text; the settings are read through another file object
        // that would otherwise find the file empty.
        f.close();
        TComPort porta;
        porta.LoadSettings(arquivoIni());
        QCOMPARE(porta.Port(), QStringLiteral("COM9"));
        // From here on the expected values are what a new TComPort starts with: 9600 baud, 8 data
        // bits, 1 stop bit, no parity and no flow control.
        QCOMPARE(porta.BaudRate(), 9600);
        QCOMPARE(porta.DataBits(), QSerialPort::Data8);
        QCOMPARE(porta.StopBits(), QSerialPort::OneStop);
        QCOMPARE(porta.Parity(), QSerialPort::NoParity);
        QCOMPARE(porta.FlowControl(), QSerialPort::NoFlowControl);
        // a missing file changes nothing either
        porta.LoadSettings(m_tmp.filePath(QStringLiteral("nenhum.ini")));
        QCOMPARE(porta.Port(), QStringLiteral("COM9"));
    }

    // Storing the settings is secondary to releasing the port: when PORT.INI cannot be written,
    // FecharDispositivo has to absorb the exception and still close.
    void fecharDispositivo_iniImpossivelFechaMesmoAssim()
    {
        PseudoTerminal pty;
        TComPort porta;
        porta.setPort(pty.caminho());
        porta.Open();
        QVERIFY(QDir().mkpath(arquivoIni())); // a folder where the file should go
        FecharDispositivo(&porta);
        QVERIFY(!porta.Connected());
        QVERIFY(QFileInfo(arquivoIni()).isDir());
        // Calling StoreSettings directly shows that this path does raise EComPort, so the close
        // above really met the failure and did not merely avoid it.
        QVERIFY_THROWS_EXCEPTION(EComPort, porta.StoreSettings(arquivoIni()));
    }

    // A QSerialPort belongs to the thread it was created in and has to be closed there. A call
    // from another thread must pass the work over to that thread.
    void fecharDispositivo_deOutraThreadFechaNaThreadDaPorta()
    {
        PseudoTerminal pty;
        TComPort porta;
        porta.setPort(pty.caminho());
        porta.Open();
        std::unique_ptr<QThread> t(QThread::create([&porta] { FecharDispositivo(&porta); }));
        t->start();
        // wait() blocks this thread without running its event loop. If FecharDispositivo waited
        // for the close to finish here, neither thread could go on and the 5 seconds would run
        // out, so it has to return before the close has happened.
        QVERIFY(t->wait(5000));
        // QTRY runs the event loop, which lets the close handed over by the other thread take
        // place.
        QTRY_VERIFY(!porta.Connected());
        QVERIFY(QFileInfo::exists(arquivoIni()));
    }

    void portaSerialExiste_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<bool>("existe");
        QTest::newRow("pseudo-terminal livre") << "livre" << true;
        QTest::newRow("nome COM configurado") << "com" << true;
        QTest::newRow("porta em uso") << "em uso" << false;
        QTest::newRow("arquivo comum") << "arquivo" << false;
        QTest::newRow("inexistente") << "inexistente" << false;
        QTest::newRow("vazio") << "vazio" << false;
    }
    // A port counts as existing only if it can be opened at that moment, which is why a busy port
    // gives false. The row "livre" matches none of the branches and uses the pseudo-terminal's
    // path unchanged.
    void portaSerialExiste()
    {
        QFETCH(QString, caso);
        QFETCH(bool, existe);
        PseudoTerminal pty;
        TComPort ocupada;
        QString nome = pty.caminho();
        if (caso == QLatin1String("com")) {
            // The variable maps the name COM77 to the pseudo-terminal, which lets a Windows-style
            // name stand for a device path.
            qputenv("KALDA_SERIAL_COM77", pty.caminho().toLocal8Bit());
            nome = QStringLiteral("COM77");
        } else if (caso == QLatin1String("em uso")) {
            // ocupada is declared outside the branch so that it still holds the port open while
            // the check runs.
            ocupada.setPort(pty.caminho());
            ocupada.Open();
        } else if (caso == QLatin1String("arquivo")) {
            // The file does exist, so a check that only looked for the path would wrongly answer
            // true.
            nome = m_tmp.filePath(QStringLiteral("arquivo-comum"));
            QFile f(nome);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (caso == QLatin1String("inexistente")) {
            nome = QStringLiteral("/dev/ttyNaoExiste99");
        } else if (caso == QLatin1String("vazio")) {
            nome.clear();
        }
        const bool r = PortaSerialExiste(nome);
        // the check leaves nothing open behind it
        bool reaberta = false;
        // Opening the port again would fail if the check had left it open, as the row "porta em
        // uso" shows. When the check answered false, nothing is reopened and reaberta stays false,
        // which equals existe in those rows too.
        if (r) {
            TComPort depois;
            depois.setPort(nome);
            depois.Open();
            reaberta = depois.Connected();
        }
        // The variable has to last until the reopening above, because COM77 is resolved again
        // there. It is removed before the comparisons, since a failing QCOMPARE returns at once
        // and would leave it set.
        qunsetenv("KALDA_SERIAL_COM77");
        QCOMPARE(r, existe);
        QCOMPARE(reaberta, existe);
    }

    // One TComPort is moved across three ports. Empty text has two meanings that the caller can
    // tell apart by Connected(): a silent port stays open, a missing one leaves the port closed.
    void testarPortaSerial_textoRecebidoOuVazio()
    {
        PseudoTerminal balanca;
        PseudoTerminal muda;
        TComPort porta;
        // This terminal opens but sends nothing, so the text is empty while the port remains open
        // on it.
        QVERIFY(TestarPortaSerial(&porta, muda.caminho()).isEmpty());
        QVERIFY(porta.Connected());
        QCOMPARE(porta.Port(), muda.caminho());

        balanca.transmitirContinuamente("\x02S0012345\x03");
        // The frame is sent over and over, so the text read may start in the middle of one or hold
        // several; looking for the frame inside it allows for both.
        QVERIFY(TestarPortaSerial(&porta, balanca.caminho()).contains(QStringLiteral("S0012345")));
        QCOMPARE(porta.Port(), balanca.caminho());

        QVERIFY(TestarPortaSerial(&porta, QStringLiteral("/dev/ttyNaoExiste99")).isEmpty());
        QVERIFY(!porta.Connected());
    }

    // Several ports of which only one has the scale; another port is the reader's, busy and
    // chatty, and must not be taken for the scale.
    void deteccao_data()
    {
        QTest::addColumn<int>("detectar");
        QTest::addColumn<int>("responde"); // index of the pseudo-terminal with the scale, -1: none
        QTest::addColumn<int>("portaFinal"); // index the port ends on
        QTest::addColumn<bool>("gravou");
        QTest::addColumn<bool>("aviso");
        // Index 0 is the configured port and the candidates are the reader's port, then 1 and 2.
        // Here 0 and 1 are silent and 2 answers, so the port ends on 2 and the new name is stored.
        QTest::newRow("balanca em outra porta grava") << 1 << 2 << 2 << true << false;
        // The scale answers where it was expected, so there is nothing new to store.
        QTest::newRow("balanca na porta configurada nao grava") << 1 << 0 << 0 << false << false;
        QTest::newRow("balanca na primeira candidata") << 1 << 1 << 1 << true << false;
        // With no answer anywhere, the port goes back to the configured one, the stored name stays
        // and the operator is warned once.
        QTest::newRow("nenhuma responde avisa") << 1 << -1 << 0 << false << true;
        // The scale is sending on port 2, but with detection off it is not looked for: the port
        // stays on 0 and no warning appears.
        QTest::newRow("deteccao desligada") << 0 << 2 << 0 << false << false;
    }
    // Detection has three visible effects, the port left open, the name in the item row and the
    // warning, and each data row checks them together.
    void deteccao()
    {
        QFETCH(int, detectar);
        QFETCH(int, responde);
        QFETCH(int, portaFinal);
        QFETCH(bool, gravou);
        QFETCH(bool, aviso);

        BancoTeste db;
        db.anexar();
        DialogosGravados dialogos;
        PseudoTerminal ptys[3];
        PseudoTerminal ptyLeitor;
        ptyLeitor.transmitirContinuamente("0000000001234567890123456\r\n");
        TComPort leitor;
        TComDataPacket pacoteLeitor;
        // The reader's port is opened before detection starts, so the search meets a port already
        // in use, as on a running station.
        QVERIFY(
            ConfigurarPortaLeitor(&leitor, &pacoteLeitor, parametrosSerial(ptyLeitor.caminho())));

        db.exec(
            QStringLiteral("INSERT INTO kalda_pcp.parametro_balanca (id_parametro_balanca, estacao,"
                           " codigo_empresa, bits_segundos, bits_dados, bits_parada) VALUES (1, "
                           ":e, 1, 9600, 8, 1)"),
            {{QStringLiteral("e"), ESTACAO}});
        db.exec(QStringLiteral(
                    "INSERT INTO kalda_pcp.parametro_balanca_item (id_parametro_balanca_item,"
                    " id_parametro_balanca, padrao, porta, comunicacao, detectar_porta_serial)"
                    " VALUES (5, 1, 1, :p, 'S', :d)"),
                {{QStringLiteral("p"), ptys[0].caminho()}, {QStringLiteral("d"), detectar}});
        const TParametrizacaoPeriferico p = CarregarParametrizacaoPeriferico(1, ESTACAO, 0);
        QCOMPARE(p.PortaComunicacao, ptys[0].caminho());

        // Replaces the machine's own list of serial ports, so no real device is probed. The
        // reader's port comes first, which makes the search meet it before the right one. The
        // configured port is not in the list and is known through the parameters.
        DefinirPortasSeriaisCandidatas([&] {
            return QStringList{ptyLeitor.caminho(), ptys[1].caminho(), ptys[2].caminho()};
        });
        if (responde >= 0)
            ptys[responde].transmitirContinuamente("\x02S0012345\x03");

        TComPort balanca;
        // Detection receives a port that is already configured and open on the parametrised name,
        // even when nothing answers there.
        QVERIFY(ConfigurarPortaBalanca(&balanca, p));
        DetectarPortaSerialBalanca(p, &balanca);

        QCOMPARE(balanca.Port(), ptys[portaFinal].caminho());
        QVERIFY(balanca.Connected());
        // The reader must not be disconnected by the search passing over its port.
        QVERIFY(leitor.Connected());
        const QString gravada =
            db.valor(QStringLiteral("SELECT porta FROM kalda_pcp.parametro_balanca_item WHERE "
                                    "id_parametro_balanca_item = 5"))
                .toString();
        // The stored name is checked in the database as well as on the port: when gravou is false,
        // the row must still hold the original name.
        QCOMPARE(gravada, gravou ? ptys[portaFinal].caminho() : ptys[0].caminho());
        QCOMPARE(dialogos.pedidos().size(), aviso ? 1 : 0);
        if (aviso) {
            QCOMPARE(dialogos.pedidos().first().texto,
                     QStringLiteral(
                         "Atenção! Balança não localizada! Verifique se a Balança está ligada e "
                         "conectada na Estação de Trabalho!!"));
            QCOMPARE(dialogos.pedidos().first().icone, QMessageBox::Warning);
        }
        // once found, the scale's data reaches the station through the port left open
        if (responde >= 0 && detectar == 1) {
            // The spy is created after detection has ended, so it counts only data that arrives
            // later and not what was read while probing.
            QSignalSpy dados(&balanca, &TComPort::RxChar);
            QTRY_VERIFY(dados.count() > 0);
        }
        DefinirPortasSeriaisCandidatas(nullptr);
    }

    // Unplugging a device has to end in one orderly close, with one error and one AfterClose,
    // without anyone calling Close.
    void dispositivoDesligado_portaFechaSozinha()
    {
        PseudoTerminal pty;
        TComPort porta;
        porta.setPort(pty.caminho());
        porta.Open();
        QSignalSpy fechou(&porta, &TComPort::AfterClose);
        QSignalSpy erros(&porta, &TComPort::ErroPorta);
        pty.desligar();
        QTRY_VERIFY(!porta.Connected());
        QTRY_COMPARE(fechou.count(), 1);
        QCOMPARE(erros.count(), 1);
        // The serial object underneath has to be closed as well; Connected() alone could turn
        // false while the device stayed open.
        QVERIFY(!porta.serial()->isOpen());
        // and nothing keeps firing
        QTest::qWait(50);
        QCOMPARE(erros.count(), 1);
    }

    void pacote_data()
    {
        QTest::addColumn<QString>("inicio");
        QTest::addColumn<QString>("fim");
        QTest::addColumn<QStringList>("pedacos");
        QTest::addColumn<QStringList>("pacotes");
        // The x and the y lie outside the marks and are dropped. abc is joined from both pieces,
        // and d comes from the second piece alone, so one piece can finish one packet and hold
        // another.
        QTest::newRow("inicio e fim")
            << "<"
            << ">" << QStringList{"x<ab", "c>y<d>"} << QStringList{"abc", "d"};
        // CR ends the first piece and LF begins the second, so the end text has to be searched in
        // the accumulated data and not in each piece.
        QTest::newRow("fim de dois caracteres partido")
            << ""
            << "\r\n"
            << QStringList{"123\r", "\n456\r\n"} << QStringList{"123", "456"};
        // When the text before the start mark is thrown away, the trailing ST must be kept,
        // because the X of the next piece completes the mark.
        QTest::newRow("inicio partido entre leituras")
            << "STX"
            << "!" << QStringList{"lixoST", "X12!"} << QStringList{"12"};
        // The second # ends packet a. Nothing follows b, so it is delivered only once the line has
        // been silent.
        QTest::newRow("so inicio corta no proximo inicio")
            << "#"
            << "" << QStringList{"#a#b"} << QStringList{"a", "b"};
        // without a stop text, pieces that follow each other closely are one packet
        QTest::newRow("sem inicio nem fim ate o silencio")
            << ""
            << "" << QStringList{"ab", "cd"} << QStringList{"abcd"};
        // The text before # is dropped, and the silence counts from the last piece, so both pieces
        // end up in one packet.
        QTest::newRow("so inicio termina no silencio")
            << "#"
            << "" << QStringList{"lixo#S 01", "2.345"} << QStringList{"S 012.345"};
        // Two adjacent marks deliver one empty packet; the receiver has to expect an empty text.
        QTest::newRow("pacote vazio entre textos") << "<"
                                                   << ">" << QStringList{"<>"} << QStringList{""};
        QTest::newRow("sem fim descarta depois do limite")
            << ""
            << "\n"
            << QStringList{QString(TComDataPacket::TAMANHO_MAXIMO + 1, QLatin1Char('x')), "ok\n"}
            << QStringList{"ok"};
    }
    // Feeds the pieces straight into HandleData, without a port. The event loop does not run
    // between the pieces, so no silence can be noticed before the last one is in.
    void pacote()
    {
        QFETCH(QString, inicio);
        QFETCH(QString, fim);
        QFETCH(QStringList, pedacos);
        QFETCH(QStringList, pacotes);
        TComDataPacket p;
        p.setStartString(inicio);
        p.setStopString(fim);
        QStringList obtidos;
        connect(&p, &TComDataPacket::Packet, this, [&](const QString &s) { obtidos << s; });
        for (const QString &t : pedacos)
            p.HandleData(t);
        QTRY_COMPARE(obtidos, pacotes);
        // Without a port the packet uses the silence given for a null one. Waiting three times
        // that long would reveal a late or duplicate packet.
        QTest::qWait(3 * SilencioPacoteMs(nullptr));
        QCOMPARE(obtidos, pacotes); // and nothing more
    }

    // A scale without a stop text, on a real line: a frame written whole is one packet; a frame
    // cut by a pause on the line gives packets that never read as another weight.
    void pacoteSemFim_quadroComPausa_nuncaOutroPeso_data()
    {
        QTest::addColumn<QByteArrayList>("pedacos");
        QTest::addColumn<QList<double>>("pesos");
        QTest::addColumn<QByteArray>("silencio"); // PacoteSerial/SilencioCaracteres; empty: default
        QTest::newRow("inteiro") << QByteArrayList{"S 012.345\r\n"} << QList<double>{12.345}
                                 << QByteArray();
        // Neither part may give a weight: "S 01" holds 2 of the 7 characters of the field, and
        // "2.345" has no S in the first position.
        QTest::newRow("partido no campo")
            << QByteArrayList{"S 01", "2.345\r\n"} << QList<double>{} << QByteArray();
        // The first part is the dangerous one: it begins with a valid S and holds "012.", which
        // could pass for 12. The field has only 4 of its 7 characters, so it must be refused.
        QTest::newRow("partido depois do ponto")
            << QByteArrayList{"S 012.", "345\r\n"} << QList<double>{} << QByteArray();
        // The field is complete before the pause, so the weight is read from the first packet, and
        // the lone CR LF adds none.
        QTest::newRow("partido depois do campo")
            << QByteArrayList{"S 012.345", "\r\n"} << QList<double>{12.345} << QByteArray();
        // a scale that pauses inside its frames: the installation sets a longer silence
        // (1000 character times at 9600 baud, about a second)
        QTest::newRow("pausa menor que o silencio configurado")
            << QByteArrayList{"S 01", "2.345\r\n"} << QList<double>{12.345} << QByteArray("1000");
    }
    // Sends the pieces with a pause between them, collects packets and weights separately, and
    // expects the bytes to be complete whatever the cuts while the weights are right or absent.
    void pacoteSemFim_quadroComPausa_nuncaOutroPeso()
    {
        QFETCH(QByteArrayList, pedacos);
        QFETCH(QList<double>, pesos);
        QFETCH(QByteArray, silencio);
        // Removing the variable matters even though the end of the test does it too: a row that
        // fails returns early and would leave its setting to this one.
        if (silencio.isEmpty())
            qunsetenv("KALDA_PACOTESERIAL_SILENCIOCARACTERES");
        else
            qputenv("KALDA_PACOTESERIAL_SILENCIOCARACTERES", silencio);
        PseudoTerminal pty;
        TComPort porta;
        porta.setPort(pty.caminho());
        porta.Open();
        TComDataPacket pacote;
        pacote.setComPort(&porta);
        TBalanca balanca;
        // Positions count from 1. In "S 012.345" the S at position 1 marks a stable weight and the
        // 7 characters from position 3 are "012.345".
        balanca.setPosicaoInicioPeso(3);
        balanca.setTamanhoPeso(7);
        balanca.setCasasDecimaisPeso(3);
        balanca.setUtilizaEstabilizacaoBalanca(1);
        balanca.setPosicaoCaracterEstabilizacao(1);
        balanca.setCaracterPesoEstavel(QStringLiteral("S"));
        QStringList recebidos;
        QList<double> obtidos;
        // Each packet is processed by itself, and StringProcessada decides whether it gave a
        // weight; without that test an unreadable packet could add a number to the list.
        connect(&pacote, &TComDataPacket::Packet, this, [&](const QString &s) {
            recebidos << s;
            balanca.processarString(s);
            if (balanca.StringProcessada())
                obtidos << balanca.Peso();
        });
        QByteArray tudo;
        for (const QByteArray &p : std::as_const(pedacos)) {
            // There is no pause before the first piece. From the second on, tudo holds what has
            // been sent so far and serves to recognise that the earlier piece was already
            // delivered.
            if (!tudo.isEmpty()) {
                // The pause on the line: with the default silence, until the station has cut the
                // packet (however late a loaded machine gets to it); with a long configured
                // silence, a tenth of a second.
                if (silencio.isEmpty())
                    QTRY_COMPARE(recebidos.join(QString()), QString::fromLatin1(tudo));
                else
                    QTest::qWait(100);
            }
            pty.escrever(p);
            tudo += p;
        }
        // The joined packets must equal the bytes sent, so a cut neither loses nor repeats
        // anything. Once this holds, the last packet has been processed and the weights can be
        // compared.
        QTRY_COMPARE(recebidos.join(QString()), QString::fromLatin1(tudo));
        QCOMPARE(obtidos, pesos);
        qunsetenv("KALDA_PACOTESERIAL_SILENCIOCARACTERES");
    }

    // Without a stop text on a real port: the bytes arrive in the bursts of the port's hardware
    // (a UART's FIFO of 8 bytes about 8.3 ms apart at 9600 baud, a USB adapter's flush every
    // 16 ms), and every frame is still one packet, whole: a barcode, and a scale frame that
    // reads as its weight.
    void pacoteSemFim_rajadasDaPorta_quadroInteiro_data()
    {
        QTest::addColumn<QByteArray>("inicio"); // start text; empty: none
        QTest::addColumn<QByteArray>("quadro");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<double>("intervaloMs");
        QTest::addColumn<double>("peso"); // a scale frame's weight; 0: a barcode
        QTest::addColumn<QByteArray>("silencioMs"); // PacoteSerial/SilencioMs; empty: default
        const QByteArray codigo = "0000203360000458023110"
                                  "04%";
        const QByteArray balanca = "S 012.345\r\n";
        QTest::newRow("leitor, UART 8 bytes a cada 8,3 ms")
            << QByteArray() << codigo << 8 << 8.3 << 0.0 << QByteArray();
        QTest::newRow("leitor, USB a cada 16 ms")
            << QByteArray() << codigo << 16 << 16.0 << 0.0 << QByteArray();
        QTest::newRow("leitor com texto de início, UART")
            << QByteArray("\x02") << codigo << 8 << 8.3 << 0.0 << QByteArray();
        // The frame has 11 bytes and the first burst carries 8, "S 012.34". The cut falls before
        // the last digit, so delivering the bursts separately would lose the weight.
        QTest::newRow("balança S 012.345 CR LF, UART 8 bytes a cada 8,3 ms")
            << QByteArray() << balanca << 8 << 8.3 << 12.345 << QByteArray();
        // Six bytes split the frame after the point, the same place as in "partido depois do
        // ponto", but here the gap is shorter than the silence and the frame must stay whole.
        QTest::newRow("balança, USB com o quadro partido entre duas entregas de 16 ms")
            << QByteArray() << balanca << 6 << 16.0 << 12.345 << QByteArray();
        // The 11 bytes are spread over about 160 ms, so the silence has to be counted anew from
        // each byte; counted from the first one, it would cut the frame.
        QTest::newRow("balança, byte a byte a cada 16 ms")
            << QByteArray() << balanca << 1 << 16.0 << 12.345 << QByteArray();
        // a silence set below the floor counts as the floor
        QTest::newRow("silêncio configurado abaixo do mínimo, USB")
            << QByteArray() << balanca << 6 << 16.0 << 12.345 << QByteArray("5");
        // the older setting in character times (5 at 9600 baud: about 6 ms) no longer cuts
        QTest::newRow("silêncio antigo de 5 caracteres, UART")
            << QByteArray() << codigo << 8 << 8.3 << 0.0 << QByteArray("caracteres:5");
    }
    // Sends five frames through a simulated port in timed bursts and judges each frame by itself.
    // A frame delayed by the machine is left out, because then a cut would be correct behaviour.
    void pacoteSemFim_rajadasDaPorta_quadroInteiro()
    {
        QFETCH(QByteArray, inicio);
        QFETCH(QByteArray, quadro);
        QFETCH(int, bytes);
        QFETCH(double, intervaloMs);
        QFETCH(double, peso);
        QFETCH(QByteArray, silencioMs);
        const QByteArray caracteres = "caracteres:";
        // One data column serves two settings: a value such as "caracteres:5" puts 5 into the
        // character-time variable, while a bare "5" goes into the millisecond one.
        if (silencioMs.startsWith(caracteres))
            qputenv("KALDA_PACOTESERIAL_SILENCIOCARACTERES", silencioMs.mid(caracteres.size()));
        else if (!silencioMs.isEmpty())
            qputenv("KALDA_PACOTESERIAL_SILENCIOMS", silencioMs);
        // The guard also runs when a check fails or the test is skipped, so the settings do not
        // leak into later rows.
        const auto restaurar = qScopeGuard([] {
            qunsetenv("KALDA_PACOTESERIAL_SILENCIOMS");
            qunsetenv("KALDA_PACOTESERIAL_SILENCIOCARACTERES");
        });
        constexpr int QUADROS = 5;

        PortaSerialSimulada dispositivo;
        QVERIFY2(dispositivo.abrir(), qPrintable(dispositivo.erro()));
        dispositivo.setRajadas(bytes, intervaloMs);
        TComPort porta;
        porta.setPort(dispositivo.caminho());
        porta.Open();
        QVERIFY(porta.Connected());
        TComDataPacket pacote;
        pacote.setComPort(&porta);
        pacote.setStartString(QString::fromLatin1(inicio));
        TBalanca balanca;
        balanca.setPosicaoInicioPeso(3);
        balanca.setTamanhoPeso(7);
        balanca.setCasasDecimaisPeso(3);
        balanca.setUtilizaEstabilizacaoBalanca(1);
        balanca.setPosicaoCaracterEstabilizacao(1);
        balanca.setCaracterPesoEstavel(QStringLiteral("S"));
        QStringList recebidos;
        QList<double> pesos;
        connect(&pacote, &TComDataPacket::Packet, this, [&](const QString &s) {
            recebidos << s;
            balanca.processarString(s);
            if (balanca.StringProcessada())
                pesos << balanca.Peso();
        });
        int julgados = 0;
        for (int i = 0; i < QUADROS; ++i) {
            // Both sizes are taken before sending, so that mid() later gives just the packets and
            // weights of this frame.
            const qsizetype antes = recebidos.size();
            const qsizetype pesosAntes = pesos.size();
            // The longest pause is measured per frame; without the reset, one delay would exclude
            // the frames that follow it as well.
            dispositivo.zerarMaiorPausaRajadas();
            dispositivo.escrever(inicio + quadro);
            // the port is read as the station reads it, while the bursts come
            QVERIFY(AguardarComLaco([&] { return recebidos.size() > antes; }, 5000));
            // If the frame was cut, its first piece ends the wait above while later bursts are
            // still on their way. Waiting for the whole transmission, and then for twice the
            // silence, brings in the remaining pieces, so they are counted against this frame.
            QVERIFY(dispositivo.aguardarEnvio(5000));
            // a frame cut into pieces: they all arrive before the next frame starts
            AguardarComLaco([] { return false; }, 2 * SILENCIO_PACOTE_PADRAO_MS);
            // a frame the machine held back longer than the silence is no test of the bursts
            if (dispositivo.maiorPausaRajadas() >= SILENCIO_PACOTE_MINIMO_MS)
                continue;
            // Counts the frames that had usable timing; this is what separates a real pass from a
            // run that checked nothing.
            ++julgados;
            QCOMPARE(recebidos.mid(antes), QStringList{QString::fromLatin1(quadro)});
            // A weight of 0 marks a barcode row. There the decoder still receives the packet, but
            // what it makes of it is not checked.
            if (peso > 0)
                QCOMPARE(pesos.mid(pesosAntes), QList<double>{peso});
        }
        // With no frame judged, passing would claim a result that was never tested, so the row is
        // reported as skipped.
        if (julgados == 0)
            QSKIP("the machine held the bursts back longer than the silence for every frame");
    }

    // The silence that ends a packet: milliseconds, never under the floor; the older
    // character-time setting only where it gives more.
    void silencioPacote_data()
    {
        QTest::addColumn<QByteArray>("ms");
        QTest::addColumn<QByteArray>("caracteres");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("esperado");
        QTest::newRow("padrão") << QByteArray() << QByteArray() << 9600 << SILENCIO_PACOTE_PADRAO_MS;
        QTest::newRow("configurado") << QByteArray("120") << QByteArray() << 9600 << 120;
        QTest::newRow("abaixo do mínimo") << QByteArray("6") << QByteArray() << 9600
                                          << SILENCIO_PACOTE_MINIMO_MS;
        // Unreadable text gives the default, whereas a readable but small number such as 6 is
        // raised to the floor.
        QTest::newRow("ilegível") << QByteArray("x") << QByteArray() << 9600
                                  << SILENCIO_PACOTE_PADRAO_MS;
        QTest::newRow("caracteres dão menos") << QByteArray() << QByteArray("5") << 9600
                                              << SILENCIO_PACOTE_PADRAO_MS;
        // A character takes 10 bit times, so 10 characters at 1200 baud last 83.3 ms, rounded up
        // to 84. That is more than the default, so the older setting decides here.
        QTest::newRow("caracteres a 1200 baud") << QByteArray() << QByteArray("10") << 1200 << 84;
        // 1000 characters of 10 bits at 9600 baud last 1041.7 ms, rounded up to 1042, which wins
        // over the configured 40. The larger of the two settings counts, not the newer one.
        QTest::newRow("caracteres dão mais") << QByteArray("40") << QByteArray("1000") << 9600
                                             << 1042;
    }
    // Checks the calculation alone. The port is not opened; its baud rate is enough to turn
    // character times into milliseconds.
    void silencioPacote()
    {
        QFETCH(QByteArray, ms);
        QFETCH(QByteArray, caracteres);
        QFETCH(int, baud);
        QFETCH(int, esperado);
        const auto restaurar = qScopeGuard([] {
            qunsetenv("KALDA_PACOTESERIAL_SILENCIOMS");
            qunsetenv("KALDA_PACOTESERIAL_SILENCIOCARACTERES");
        });
        // An empty column leaves the variable unset, so these rows test a missing setting and not
        // one with an empty value.
        if (!ms.isEmpty())
            qputenv("KALDA_PACOTESERIAL_SILENCIOMS", ms);
        if (!caracteres.isEmpty())
            qputenv("KALDA_PACOTESERIAL_SILENCIOCARACTERES", caracteres);
        TComPort porta;
        porta.setBaudRate(baud);
        QCOMPARE(SilencioPacoteMs(&porta), esperado);
    }
};

// Runs without a display: the dialogs that the code asks for are recorded by DialogosGravados, so
// no window has to be shown.
QTEST_GUILESS_MAIN(TstPortas)
#include "tst_portas.moc"
