// line-sim: the conveyor PLC's handshake and the raw printer, in-process and as the program.

#include "BancoTeste.h"
#include "CLPSimulado.h"
#include "ImpressoraRaw.h"
#include "Leituras.h"
#include "ServidorModbus.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <modbus/modbus.h>

#include <csignal>
#include <mutex>

namespace {

// The station's side, straight over libmodbus.
class Estacao
{
public:
    // Allocates the libmodbus context only; nothing is sent until conectar, so the unit can be set
    // in between.
    explicit Estacao(quint16 porta) : m_ctx(modbus_new_tcp("127.0.0.1", porta)) {}
    // Closes before freeing, because modbus_free releases the context without closing its socket.
    ~Estacao()
    {
        modbus_close(m_ctx);
        modbus_free(m_ctx);
    }
    bool conectar() { return modbus_connect(m_ctx) == 0; }
    // Opens a new connection on the same context, so a unit set earlier stays in force. The result
    // is not reported; the caller finds out from its next read.
    void reconectar()
    {
        modbus_close(m_ctx);
        modbus_connect(m_ctx);
    }
    // Without this call a libmodbus TCP request carries unit 255.
    void unidade(int u) { modbus_set_slave(m_ctx, u); }
    void limite(int ms) { modbus_set_response_timeout(m_ctx, 0, uint32_t(ms) * 1000); }
    // Returns -1 for any failure, be it a timeout, an exception reply or a closed connection. A
    // register holds 0 to 65535, so -1 cannot be mistaken for a value.
    int ler(int registro)
    {
        uint16_t v = 0;
        return modbus_read_registers(m_ctx, registro, 1, &v) == 1 ? v : -1;
    }
    // Fetches the whole data block in one request, which counts once towards the recycling limit
    // tested below. A failure gives a marker text that matches no reading used here.
    QString leitura(int base)
    {
        uint16_t v[CLPSimulado::QTDE_DADOS];
        if (modbus_read_registers(m_ctx, base, CLPSimulado::QTDE_DADOS, v) != CLPSimulado::QTDE_DADOS)
            return QStringLiteral("<erro>");
        QString s;
        // One character per register, with 0xFFFF in the unused ones: 0x41, 0x42, 0x43, 0xFFFF and
        // so on reads as ABC.
        for (uint16_t c : v) {
            if (c != 0xFFFF)
                s += QChar(char16_t(c));
        }
        return s;
    }
    // True only when the server confirms the write. An exception reply makes libmodbus return -1,
    // so a refused write comes back as false.
    bool escrever(int registro, int valor) { return modbus_write_register(m_ctx, registro, uint16_t(valor)) == 1; }

private:
    // Owned by this object, which closes and frees it; pass an Estacao by reference so that there
    // is one owner.
    modbus_t *m_ctx;
};

// Collects the simulator's messages. The callback may run outside the test's thread, so both it
// and copia take the mutex.
struct Log
{
    std::mutex mutex;
    QStringList linhas;
    std::function<void(const QString &)> receptor()
    {
        return [this](const QString &l) {
            std::lock_guard<std::mutex> g(mutex);
            linhas << l;
        };
    }
    QStringList copia()
    {
        // The returned copy is made before the guard is released, so the caller can go through it
        // without a lock.
        std::lock_guard<std::mutex> g(mutex);
        return linhas;
    }
};

// A file that cannot be opened gives an empty array, so comparing it with expected content fails
// instead of stopping the test.
QByteArray lerArquivo(const QString &caminho)
{
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Works at two levels: first the server, the PLC and the printer as objects in this process, then
// the built line-sim program through QProcess. In process, the server is started before the PLC,
// and Estacao connects to the port the server reports. Estacao's calls block the test's thread, so
// the server has to answer from another one.
class TstLineSim : public QObject
{
    Q_OBJECT

private slots:
    // Walks through the whole handshake. Identifier 1 means a box is on offer; the station reads
    // it, writes 0 to take it and 1 to ask for the next.
    void plc_handshake_presentsClearsOnZeroNextOnOne()
    {
        ServidorModbus servidor(256);
        CLPSimulado clp(servidor);
        Log log;
        // Set before iniciar so that the first box presented is logged too.
        clp.setRegistro(log.receptor());
        const QString caixa1 = QStringLiteral("000001234000000004211012%12345g");
        const QString caixa2 = QStringLiteral("ABC");
        clp.setLeituras({caixa1, caixa2});
        QVERIFY(servidor.iniciar());
        QCOMPARE(servidor.registro(clp.mapa().identificador), quint16(0)); // nothing before start
        clp.iniciar();
        const MapaCLP m = clp.mapa();
        Estacao e(servidor.porta());
        QVERIFY(e.conectar());

        QCOMPARE(e.ler(m.identificador), 1);
        QCOMPARE(e.leitura(m.dados), caixa1);
        QVERIFY(e.escrever(m.escrita, 1)); // the station's start: the waiting box stays
        QCOMPARE(e.ler(m.identificador), 1);
        QCOMPARE(e.leitura(m.dados), caixa1);

        QVERIFY(e.escrever(m.escrita, 0)); // busy
        // The box is taken because its data was read above; a 0 without that read leaves it on
        // offer, as the next test shows.
        QCOMPARE(e.ler(m.identificador), 0);
        QVERIFY(e.escrever(m.escrita, 0)); // repeated busy changes nothing
        // Two zeros were written but one box was taken.
        QCOMPARE(clp.caixasRetiradas(), 1);

        QVERIFY(e.escrever(m.escrita, 1)); // ready: next box, shorter, no leftovers
        QCOMPARE(e.ler(m.identificador), 1);
        QCOMPARE(e.leitura(m.dados), caixa2);
        // ABC fills offsets 0 to 2. Offset 3 held a character of the longer first box, so this
        // shows that the old tail was cleared.
        QCOMPARE(e.ler(m.dados + 3), 0xFFFF);

        QVERIFY(e.escrever(m.escrita, 0));
        QVERIFY(e.escrever(m.escrita, 1)); // no more boxes
        // The write itself is accepted; the empty queue shows as an identifier that stays 0.
        QCOMPARE(e.ler(m.identificador), 0);
        QCOMPARE(clp.caixasApresentadas(), 2);

        const QStringList linhas = log.copia();
        // Ready was written three times and logged three times. Busy was written three times too,
        // but the repeated one is not logged, which leaves two lines.
        QCOMPARE(linhas.filter(QStringLiteral("estação pronta (1)")).size(), 3);
        QCOMPARE(linhas.filter(QStringLiteral("estação ocupada (0)")).size(), 2);
        QVERIFY(linhas.contains(QStringLiteral("PLC: caixa 1 apresentada: ") + caixa1));
        QVERIFY(linhas.contains(QStringLiteral("PLC: sem caixas para apresentar")));
    }

    // A 0 takes a box only if its data registers were read while it was on offer. Otherwise a
    // station that stops between seeing the identifier and reading the data would lose a box.
    void plc_zeroBeforeTheBoxWasRead_boxStaysOnOfferAndIsTakenOnce()
    {
        ServidorModbus servidor(256);
        CLPSimulado clp(servidor);
        Log log;
        clp.setRegistro(log.receptor());
        clp.setLeituras({QStringLiteral("CAIXA1"), QStringLiteral("CAIXA2")});
        QVERIFY(servidor.iniciar());
        clp.iniciar();
        const MapaCLP m = clp.mapa();
        Estacao e(servidor.porta());
        QVERIFY(e.conectar());

        // A station stopping: it saw the identifier but never read the box.
        QCOMPARE(e.ler(m.identificador), 1);
        QVERIFY(e.escrever(m.escrita, 0));
        // Still 1 after the 0, unlike in the test above where the data had been read.
        QCOMPARE(e.ler(m.identificador), 1);
        QCOMPARE(clp.caixasRetiradas(), 0);
        QVERIFY(log.copia().contains(
            QStringLiteral("PLC: caixa 1 mantida: a estação não leu os seus dados")));

        // The next run gets the same box, and its "0" takes it.
        QVERIFY(e.escrever(m.escrita, 1));
        QCOMPARE(e.leitura(m.dados), QStringLiteral("CAIXA1"));
        QVERIFY(e.escrever(m.escrita, 0));
        QCOMPARE(e.ler(m.identificador), 0);
        QCOMPARE(clp.caixasRetiradas(), 1);
        QVERIFY(e.escrever(m.escrita, 1));
        QCOMPARE(e.leitura(m.dados), QStringLiteral("CAIXA2"));
        // Two, not three: offering CAIXA1 again does not count as a new presentation.
        QCOMPARE(clp.caixasApresentadas(), 2);
    }

    void server_refusedWrites_exceptionNotStoredOnlyThatValueOnlyThatOften()
    {
        ServidorModbus servidor(256);
        QVERIFY(servidor.iniciar());
        Estacao e(servidor.porta());
        QVERIFY(e.conectar());
        servidor.definirRegistro(101, 7);
        // Refuse the value 1 on register 101, twice. The four writes of 101 below go refused,
        // stored, refused, stored.
        servidor.recusarEscritas(101, 1, 2);
        QVERIFY(!e.escrever(101, 1));
        // The 7 set beforehand is intact, so the refusal came before the value was stored.
        QCOMPARE(servidor.registro(101), quint16(7));
        // Writing a different value does not use up one of the two refusals.
        QVERIFY(e.escrever(101, 0)); // another value goes through
        QCOMPARE(servidor.registro(101), quint16(0));
        QVERIFY(e.escrever(102, 1)); // another register too
        QVERIFY(!e.escrever(101, 1));
        QVERIFY(e.escrever(101, 1)); // refused twice, then stored again
        QCOMPARE(servidor.registro(101), quint16(1));
        QCOMPARE(e.ler(101), 1); // an exception leaves the connection usable
    }

    // With repetition on, the two readings go round as X, Y, X, Y, so the loop passes the end of
    // the list once.
    void plc_repeatAndInterval_wrapAroundAfterTheGap()
    {
        ServidorModbus servidor(256);
        CLPSimulado clp(servidor);
        clp.setLeituras({QStringLiteral("X"), QStringLiteral("Y")}, true);
        clp.setIntervalo(50);
        QVERIFY(servidor.iniciar());
        clp.iniciar();
        const MapaCLP m = clp.mapa();
        Estacao e(servidor.porta());
        QVERIFY(e.conectar());
        QCOMPARE(e.leitura(m.dados), QStringLiteral("X")); // a box is read before it is taken
        const QStringList esperadas{QStringLiteral("Y"), QStringLiteral("X"), QStringLiteral("Y")};
        for (const QString &proxima : esperadas) {
            QVERIFY(e.escrever(m.escrita, 0));
            QVERIFY(e.escrever(m.escrita, 1));
            // Polls because the next box appears only after the 50 ms interval; a single read
            // straight after the 1 could still find 0.
            QTRY_COMPARE(e.ler(m.identificador), 1);
            QCOMPARE(e.leitura(m.dados), proxima);
        }
    }

    // Moves the three addresses away from the defaults and then uses literal numbers, so a default
    // address left in the PLC code would show. The data block starts right after the two control
    // registers.
    void plc_customRegisterMap()
    {
        ServidorModbus servidor(64);
        MapaCLP mapa;
        mapa.identificador = 0;
        mapa.escrita = 1;
        mapa.dados = 2;
        CLPSimulado clp(servidor, mapa);
        clp.setLeituras({QStringLiteral("Z1")});
        QVERIFY(servidor.iniciar());
        clp.iniciar();
        Estacao e(servidor.porta());
        QVERIFY(e.conectar());
        QCOMPARE(e.ler(0), 1);
        QCOMPARE(e.leitura(2), QStringLiteral("Z1"));
        // The box goes away because its data was read on the line before.
        QVERIFY(e.escrever(1, 0));
        QCOMPARE(e.ler(0), 0);
    }

    // Each connection is one print job, stored as a file when the sender disconnects.
    void printer_storesEveryJobByteForByte()
    {
        QTemporaryDir pasta;
        // A file from an earlier run is kept, and numbering continues after it.
        QFile antigo(QDir(pasta.path()).filePath(QStringLiteral("etiqueta-000007.prn")));
        QVERIFY(antigo.open(QIODevice::WriteOnly));
        antigo.write("antiga");
        antigo.close();

        ImpressoraRaw impressora(pasta.path());
        QVERIFY2(impressora.iniciar(), qPrintable(impressora.erro()));
        // Sent below as its first 10 bytes and then the rest, with another sender's data in
        // between, so the pieces must be joined per connection.
        const QByteArray zpl = QByteArrayLiteral("^XA^FO50,50^A0N,40,40^FDCaixa 0001^FS^XZ\r\n");
        QByteArray binario;
        // Every byte value from 0 to 255, including zero and line ends, which a text conversion
        // would alter.
        for (int i = 0; i < 256; ++i)
            binario += char(i);
        const QByteArray grande = QByteArray(200000, 'Z');

        // Two senders at once, and a large job in pieces.
        QTcpSocket a, b, c;
        for (QTcpSocket *s : {&a, &b, &c}) {
            s->connectToHost(QHostAddress::LocalHost, impressora.porta());
            QVERIFY(s->waitForConnected(3000));
        }
        a.write(zpl.left(10));
        QVERIFY(a.waitForBytesWritten(3000));
        b.write(binario);
        QVERIFY(b.waitForBytesWritten(3000));
        a.write(zpl.mid(10));
        c.write(grande);
        // No event loop runs here, so the waiting call is what pushes the data out. The large job
        // may need several rounds, hence the inner loop.
        for (QTcpSocket *s : {&a, &b, &c}) {
            while (s->bytesToWrite() > 0)
                QVERIFY(s->waitForBytesWritten(3000));
        }
        b.disconnectFromHost();
        // Waits for this job before closing the others, which fixes it as the first new file.
        QTRY_COMPARE(impressora.etiquetasRecebidas(), 1);
        a.disconnectFromHost();
        c.disconnectFromHost();
        QTRY_COMPARE(impressora.etiquetasRecebidas(), 3);

        const QStringList arquivos = impressora.arquivos();
        // The earlier file is number 7, so the first new one is 8.
        QCOMPARE(QFileInfo(arquivos[0]).fileName(), QStringLiteral("etiqueta-000008.prn"));
        QCOMPARE(lerArquivo(arquivos[0]), binario);
        // The other two senders close together and either may be stored first, so their contents
        // are compared as a set.
        QSet<QByteArray> conteudos{lerArquivo(arquivos[1]), lerArquivo(arquivos[2])};
        QCOMPARE(conteudos, (QSet<QByteArray>{zpl, grande}));
        QCOMPARE(lerArquivo(antigo.fileName()), QByteArray("antiga"));
        // A connection that sends nothing stores nothing.
        QTcpSocket vazio;
        vazio.connectToHost(QHostAddress::LocalHost, impressora.porta());
        QVERIFY(vazio.waitForConnected(3000));
        vazio.disconnectFromHost();
        impressora.parar();
        // Checked after parar instead of polled, since a count that must not change gives nothing
        // to wait for.
        QCOMPARE(impressora.etiquetasRecebidas(), 3);
    }

    // A reading is the code in nine digits, the serial in ten, 110, the pieces in two, then % and
    // the weight in grams with a g. Code 1234, serial 42, 12 pieces and 12.345 kg give 000001234,
    // 0000000042, 110, 12 and %12345g. An empty expected text means the input must be refused.
    void preLabelReading_layout_data()
    {
        QTest::addColumn<QString>("codigo");
        QTest::addColumn<qulonglong>("id");
        QTest::addColumn<int>("pecas");
        QTest::addColumn<double>("pesoKg");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("padded") << QStringLiteral("1234") << 42ULL << 12 << 12.345
                                << QStringLiteral("000001234" "0000000042" "110" "12" "%12345g");
        QTest::newRow("full width") << QStringLiteral("999999999") << 9999999999ULL << 99 << 999.999
                                    << QStringLiteral("999999999" "9999999999" "110" "99" "%999999g");
        // 0.0015 kg is 1.5 g, which rounds to 2. The weight is not padded, unlike the other
        // numbers.
        QTest::newRow("grams rounded") << QStringLiteral("7") << 1ULL << 1 << 0.0015 << QStringLiteral("000000007" "0000000001" "110" "01" "%2g");
        QTest::newRow("code too long") << QStringLiteral("1234567890") << 1ULL << 1 << 1.0 << QString();
        QTest::newRow("code not digits") << QStringLiteral("AB12") << 1ULL << 1 << 1.0 << QString();
        // Eleven digits, one more than the serial's field; the full-width row has the largest that
        // fits.
        QTest::newRow("serial too long") << QStringLiteral("1") << 10000000000ULL << 1 << 1.0 << QString();
        QTest::newRow("pieces too many") << QStringLiteral("1") << 1ULL << 100 << 1.0 << QString();
        QTest::newRow("no weight") << QStringLiteral("1") << 1ULL << 1 << 0.0 << QString();
        // The fixed parts take 24 characters and % and g two more, which leaves six digits for the
        // weight. 999999 g makes exactly 32 characters; 1000 kg is 1000000 g and makes 33.
        QTest::newRow("weight past 32 characters") << QStringLiteral("1") << 1ULL << 1 << 1000.0 << QString();
    }
    void preLabelReading_layout()
    {
        QFETCH(QString, codigo);
        QFETCH(qulonglong, id);
        QFETCH(int, pecas);
        QFETCH(double, pesoKg);
        QFETCH(QString, esperado);
        // A null and an empty QString compare equal, so either one counts as a refusal.
        QCOMPARE(LeituraPreEtiqueta(codigo, id, pecas, pesoKg), esperado);
    }

    void readingsFile_skipsBlankAndCommentsRefusesTooLong()
    {
        QTemporaryDir pasta;
        const QString caminho = QDir(pasta.path()).filePath(QStringLiteral("leituras.txt"));
        QFile f(caminho);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Mixes CRLF and LF ends, a comment, an empty line and a reading with spaces around it;
        // two readings must remain, trimmed.
        f.write("# caixas do turno\r\n000001234000000004211012%12345g\r\n\r\n  ABC  \n");
        f.close();
        // Filled beforehand to show that the file's readings are added after those already in the
        // list.
        QStringList leituras{QStringLiteral("linha de comando")};
        QString erro;
        QVERIFY(LerArquivoLeituras(caminho, leituras, erro));
        QCOMPARE(leituras, (QStringList{QStringLiteral("linha de comando"),
                                        QStringLiteral("000001234000000004211012%12345g"), QStringLiteral("ABC")}));

        // Append keeps the valid lines ahead of the bad one, which at 33 characters is one over
        // the limit.
        QVERIFY(f.open(QIODevice::Append));
        f.write(QByteArray(33, '9') + "\n");
        f.close();
        QStringList outras;
        QVERIFY(!LerArquivoLeituras(caminho, outras, erro));
        QVERIFY(erro.contains(QString(33, QLatin1Char('9'))));
        // The two valid lines come first in the file, yet nothing is added: a bad line refuses the
        // whole file.
        QVERIFY(outras.isEmpty());
        QVERIFY(!LerArquivoLeituras(QDir(pasta.path()).filePath(QStringLiteral("nao-existe")), outras, erro));
    }

    void readingsFromDatabase_pendingPreLabelsOfTheLineInOrder()
    {
        BancoTeste db;
        // Code 1234 fits the numeric field of a reading, while ABC does not and has to end in a
        // warning.
        db.exec(QStringLiteral("INSERT INTO kalda_ven.produto (sequencial_produto, codigo_produto) VALUES (501, '1234'), (502, 'ABC')"));
        // Inserted with 43 ahead of 42 so that the result shows ordering by id, not by insertion.
        db.exec(QStringLiteral(
            "INSERT INTO kalda_pcp.pre_etiqueta (id_pre_etiqueta, sequencial_produto, id_linha_producao, peso_liquido, tara, pecas)"
            " VALUES (43, 501, 10, 10.0, 0.5, 6),"
            "        (42, 501, 10, 12.0, 0.345, 12),"
            "        (44, 501, 10, 9.0, 0, 4),"   // already produced
            "        (45, 501, 20, 9.0, 0, 4),"   // another line
            "        (46, 502, 10, 9.0, 0, 4)")); // code that does not fit
        // The row that marks pre-label 44 as already produced.
        db.exec(QStringLiteral("INSERT INTO kalda_pcp.lote_entrada (id_lote_entrada, id_pre_etiqueta) VALUES (1, 44)"));
        const QString conexao = QStringLiteral("host=%1 dbname=%2 user=postgres").arg(BancoTeste::socket(), db.nome());
        QStringList leituras;
        QString erro;
        QStringList avisos;
        QVERIFY2(LeiturasDoBanco(conexao, 10, leituras, erro, avisos), qPrintable(erro));
        // The weight is net plus tare: 12.0 + 0.345 kg gives 12345 g and 10.0 + 0.5 kg gives 10500
        // g. The 6 pieces of label 43 become 06.
        QCOMPARE(leituras, (QStringList{QStringLiteral("000001234000000004211012%12345g"),
                                        QStringLiteral("000001234000000004311006%10500g")}));
        // Only 46 is warned about; 44 and 45 are left out without a message.
        QCOMPARE(avisos.size(), 1);
        QVERIFY(avisos[0].contains(QStringLiteral("46")));

        // A failed connection is reported through the return value and the error text.
        QVERIFY(!LeiturasDoBanco(QStringLiteral("host=%1 dbname=nao_existe user=postgres").arg(BancoTeste::socket()),
                                 10, leituras, erro, avisos));
        QVERIFY(erro.startsWith(QStringLiteral("Banco de dados: ")));
    }

    void program_runsBothDevicesLogsHandshakeEndsOnSigterm()
    {
        QTemporaryDir pasta;
        QProcess sim;
        // The program must be in the same directory as this test's executable.
        sim.setProgram(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("line-sim")));
        // Port 0 lets the system choose free ports, so the test cannot clash with another process.
        // The real numbers are then read from the program's output.
        sim.setArguments({QStringLiteral("--plc-porta"), QStringLiteral("0"), QStringLiteral("--impressora-porta"),
                          QStringLiteral("0"), QStringLiteral("--leitura"), QStringLiteral("CAIXA1"),
                          QStringLiteral("--leitura"), QStringLiteral("CAIXA2"), QStringLiteral("--pasta-etiquetas"),
                          pasta.path()});
        sim.start();
        QVERIFY(sim.waitForStarted(5000));
        QByteArray saida;
        const QRegularExpression rePlc(QStringLiteral("PLC Modbus TCP em 127\\.0\\.0\\.1:(\\d+)"));
        const QRegularExpression reImp(QStringLiteral("Impressora TCP raw em 127\\.0\\.0\\.1:(\\d+)"));
        // Gives 0 until the matching line has been printed, which keeps the wait below going.
        auto portaDe = [&](const QRegularExpression &re) {
            const auto m = re.match(QString::fromUtf8(saida));
            return m.hasMatch() ? m.captured(1).toUShort() : quint16(0);
        };
        // Each poll first adds whatever output has arrived and then tests all of it, since the two
        // lines may come in separate pieces.
        QTRY_VERIFY_WITH_TIMEOUT((saida += sim.readAllStandardOutput(), portaDe(rePlc) && portaDe(reImp)), 5000);

        Estacao e(portaDe(rePlc));
        QVERIFY(e.conectar());
        // No register options are passed, so these are the default addresses: 100 identifier, 101
        // station's write, 110 data.
        QCOMPARE(e.ler(100), 1);
        QCOMPARE(e.leitura(110), QStringLiteral("CAIXA1"));
        QVERIFY(e.escrever(101, 0));
        QVERIFY(e.escrever(101, 1));
        QCOMPARE(e.leitura(110), QStringLiteral("CAIXA2"));

        QTcpSocket impressora;
        impressora.connectToHost(QHostAddress::LocalHost, portaDe(reImp));
        QVERIFY(impressora.waitForConnected(3000));
        impressora.write("^XA^FDteste^FS^XZ");
        QVERIFY(impressora.waitForBytesWritten(3000));
        impressora.disconnectFromHost();
        // The folder starts empty, so numbering begins at 1.
        const QString arquivo = QDir(pasta.path()).filePath(QStringLiteral("etiqueta-000001.prn"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(arquivo), 5000);
        QCOMPARE(lerArquivo(arquivo), QByteArray("^XA^FDteste^FS^XZ"));

        ::kill(pid_t(sim.processId()), SIGTERM);
        QVERIFY(sim.waitForFinished(5000));
        // A process killed outright by SIGTERM would be reported as CrashExit. NormalExit with
        // code 0 shows that the program handled the signal and ended by itself.
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
        // Picks up the lines printed since the ports were found, including those written while
        // shutting down.
        saida += sim.readAllStandardOutput();
        const QString texto = QString::fromUtf8(saida);
        QVERIFY2(texto.contains(QStringLiteral("PLC: estação ocupada (0)")), qPrintable(texto));
        QVERIFY(texto.contains(QStringLiteral("PLC: estação pronta (1)")));
        QVERIFY(texto.contains(QStringLiteral("PLC: caixa 2 apresentada: CAIXA2")));
        // The job sent above is 17 characters long, one byte each.
        QVERIFY(texto.contains(QStringLiteral("Impressora: etiqueta recebida (17 bytes)")));
        QVERIFY(texto.contains(QStringLiteral("Simulador encerrado.")));
    }

    // The program's PLC as a plant's may be: one unit only, late replies, a connection closed
    // every few requests.
    void program_plcFaultOptions_unitDelayRecycle()
    {
        QProcess sim;
        sim.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("line-sim")),
                  {QStringLiteral("--plc-porta"), QStringLiteral("0"), QStringLiteral("--sem-impressora"),
                   QStringLiteral("--leitura"), QStringLiteral("CAIXA1"), QStringLiteral("--plc-unidade"),
                   QStringLiteral("1"), QStringLiteral("--plc-atraso"), QStringLiteral("60"),
                   QStringLiteral("--plc-reciclar"), QStringLiteral("3")});
        QVERIFY(sim.waitForStarted(5000));
        QByteArray saida;
        const QRegularExpression rePlc(QStringLiteral("PLC Modbus TCP em 127\\.0\\.0\\.1:(\\d+)"));
        quint16 porta = 0;
        // Without a match the capture is empty and converts to 0, so polling goes on until the
        // port line has arrived.
        QTRY_VERIFY_WITH_TIMEOUT((saida += sim.readAllStandardOutput(),
                                  porta = rePlc.match(QString::fromUtf8(saida)).captured(1).toUShort()) != 0,
                                 5000);
        {
            Estacao outra(porta); // asks for unit 255
            // 300 ms, passed on as 300000 microseconds, keeps the expected failure short.
            outra.limite(300);
            QVERIFY(outra.conectar());
            QCOMPARE(outra.ler(100), -1);
        }
        // A new connection, so the count of requests starts again and the failed read above is not
        // part of it.
        Estacao e(porta);
        e.unidade(1);
        e.limite(3000);
        QVERIFY(e.conectar());
        QElapsedTimer t;
        t.start();
        QCOMPARE(e.ler(100), 1);
        // The configured delay is 60 ms; the lower bound leaves some room for timer precision.
        QVERIFY(t.elapsed() >= 50);
        QCOMPARE(e.leitura(110), QStringLiteral("CAIXA1"));
        QCOMPARE(e.ler(100), -1); // the third request of the connection closes it
        e.reconectar();
        // Works again because the limit applies per connection: this is the first request of the
        // new one.
        QCOMPARE(e.ler(100), 1);
        sim.terminate();
        QVERIFY(sim.waitForFinished(5000));
    }

    // Each row must end the program with code 2 and a message: a reading of 33 characters, a port
    // above 65535, a file that does not exist, a unit or recycling count out of range, and both
    // devices switched off.
    void program_badArguments_exitWithMessage_data()
    {
        QTest::addColumn<QStringList>("argumentos");
        QTest::newRow("reading too long") << QStringList{QStringLiteral("--leitura"), QString(33, QLatin1Char('1'))};
        QTest::newRow("bad port") << QStringList{QStringLiteral("--plc-porta"), QStringLiteral("70000")};
        QTest::newRow("missing readings file") << QStringList{QStringLiteral("--leituras"), QStringLiteral("/nao/existe")};
        QTest::newRow("unit above 255") << QStringList{QStringLiteral("--plc-unidade"), QStringLiteral("256")};
        QTest::newRow("negative recycling") << QStringList{QStringLiteral("--plc-reciclar"), QStringLiteral("-1")};
        QTest::newRow("nothing to run") << QStringList{QStringLiteral("--sem-plc"), QStringLiteral("--sem-impressora")};
    }
    void program_badArguments_exitWithMessage()
    {
        QFETCH(QStringList, argumentos);
        QProcess sim;
        // The printer port 0 is added to every row so that a fixed port already in use cannot be
        // the reason for the exit.
        sim.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("line-sim")),
                  argumentos + QStringList{QStringLiteral("--impressora-porta"), QStringLiteral("0")});
        // A program that accepted the bad argument would keep running and fail here by timeout.
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitCode(), 2);
        QVERIFY(!sim.readAllStandardError().isEmpty());
    }
};

// Creates a QCoreApplication, so no display is needed; applicationDirPath, used above to find
// line-sim, depends on that object.
QTEST_GUILESS_MAIN(TstLineSim)
#include "tst_linesim.moc"
