// libWTClient.so against a real Modbus TCP server on loopback.

#include "BibliotecaWT.h"
#include "ServidorModbus.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

// Gives host and port without a unit or options, so connections made with it use the library's
// defaults for both.
QByteArray servidorDe(const ServidorModbus &s)
{
    return QByteArrayLiteral("127.0.0.1:") + QByteArray::number(s.porta());
}

// A loopback port with nothing listening on it.
quint16 portaLivre()
{
    // Port 0 lets the system pick a free port. Closing the listener afterwards leaves a number
    // where a connection attempt is refused.
    QTcpServer t;
    t.listen(QHostAddress::LocalHost, 0);
    const quint16 p = t.serverPort();
    t.close();
    return p;
}

// Connections that are expected to answer get a roomy time limit: on a loaded machine a
// loopback reply may take longer than the library's default, and the test must not take that
// for a dead PLC.
constexpr int LIMITE_FOLGADO_MS = 5000;

// Sets the library's time limit for connections opened while it lives.
struct TempoLimite
{
    // The variable has to be set before ConnectOPC to affect that connection, so create this
    // object first.
    explicit TempoLimite(int ms) { qputenv("WTCLIENT_TIMEOUT_MS", QByteArray::number(ms)); }
    // Goes back to the roomy limit that initTestCase sets, not to whatever was there before, so
    // two of these should not be nested.
    ~TempoLimite() { qputenv("WTCLIENT_TIMEOUT_MS", QByteArray::number(LIMITE_FOLGADO_MS)); }
};

// Hang guard only: a dead PLC must give an error, never block the station.
constexpr qint64 SEM_TRAVAR_MS = 5000;

} // namespace

// Drives the library through its C operations against Modbus servers running in this process. The
// usual path is connect, add a group, add items by register name, read or write, disconnect; each
// step needs the handle of the step before. Simple tests share one server and preset the registers
// they use, while tests that count requests, delay answers or stop the server create their own.
// Failures are judged by return code and by the quality reported with the value.
class TstWTClient : public QObject
{
    Q_OBJECT

private:
    // Loaded once in initTestCase and used by all tests, so a failed load ends the run there.
    BibliotecaWT wt;
    // Shared by tests that need nothing special from the server. Registers keep their content from
    // one test to the next, so a test sets those it relies on.
    ServidorModbus servidor{1024};

    struct Ligacao
    {
        // Both start at -1, the value a refused call returns, so a handle that was not obtained
        // fails in later calls.
        int32_t conexao = -1;
        int32_t grupo = -1;
    };
    // Checks nothing itself: after a failed connection the group call gets -1 and fails as well,
    // which the calling test then notices.
    Ligacao conectar()
    {
        Ligacao l;
        l.conexao = wt.ConnectOPC("", servidorDe(servidor).constData(), -1);
        int32_t taxa = 0;
        float banda = 0.0f;
        l.grupo = wt.AddOPCGroup(l.conexao, "", &taxa, &banda);
        return l;
    }
    // Folds a read into one number: the register's value, -1 if the read failed, or -2 if it
    // succeeded without giving an integer, as for an empty register. Register values are not
    // negative, so the three cases cannot be confused.
    int32_t ler(const Ligacao &l, int32_t item, WTValor *valor = nullptr)
    {
        WTValor v{};
        int64_t horario = 0;
        int32_t qualidade = -1;
        const int32_t rc = wt.ReadOPCItem(l.conexao, l.grupo, item, &v, &horario, &qualidade);
        // Copied before the return code is looked at, so the caller also sees what a failed read
        // left in the value.
        if (valor)
            *valor = v;
        if (rc != 0)
            return -1;
        return v.tipo == WT_INTEIRO ? v.inteiro : -2;
    }

private slots:
    void initTestCase()
    {
        // Set before any connection is opened, because the limit applies to connections opened
        // afterwards.
        qputenv("WTCLIENT_TIMEOUT_MS", QByteArray::number(LIMITE_FOLGADO_MS));
        QVERIFY2(wt.carregar(), qPrintable(wt.lib.errorString()));
        QVERIFY2(servidor.iniciar(), qPrintable(servidor.erro()));
    }
    void cleanupTestCase() { servidor.parar(); }

    void connect_readsAndWritesHoldingRegisters()
    {
        servidor.definirRegistro(10, 7);
        servidor.definirRegistro(13, 65);
        const Ligacao l = conectar();
        QVERIFY(l.conexao > 0);
        QVERIFY(l.grupo > 0);
        const int32_t i10 = wt.AddOPCItem(l.conexao, l.grupo, "10");
        // The number in brackets is added to the base address: 10[3] is register 13, preset to 65
        // above.
        const int32_t i13 = wt.AddOPCItem(l.conexao, l.grupo, "10[3]");
        QVERIFY(i10 > 0 && i13 > 0 && i10 != i13);

        WTValor v{};
        int64_t horario = 0;
        int32_t qualidade = 0;
        QCOMPARE(wt.ReadOPCItem(l.conexao, l.grupo, i13, &v, &horario, &qualidade), 0);
        QCOMPARE(v.tipo, WT_INTEIRO);
        QCOMPARE(v.inteiro, 65);
        QCOMPARE(qualidade, WT_QUALIDADE_BOA);
        double data = 0;
        wt.ConvertFileTimeToVBDate(&horario, &data);
        // An OLE date counts days from 1899-12-30, with the time of day as the fraction. The
        // reading's time must therefore lie between today's UTC day number and the next.
        const double hoje = QDate(1899, 12, 30).daysTo(QDateTime::currentDateTimeUtc().date());
        QVERIFY2(data >= hoje && data < hoje + 1.0, qPrintable(QString::number(data)));

        const WTValor um = BibliotecaWT::texto("1");
        QCOMPARE(wt.WriteOPCItem(l.conexao, l.grupo, i10, &um, 0), 0);
        // Checked on the server side, so the write is proven without relying on the library's own
        // read. The text "1" arrives as the number 1.
        QCOMPARE(servidor.registro(10), quint16(1));
        // Reading back after the write must give the new value, not one fetched earlier.
        QCOMPARE(ler(l, i10), 1);
        const WTValor zero = BibliotecaWT::texto("0");
        QCOMPARE(wt.WriteOPCItem(l.conexao, l.grupo, i10, &zero, 0), 0);
        QCOMPARE(servidor.registro(10), quint16(0));
        wt.DisconnectOPC(l.conexao);
    }

    // A name is an address, optionally with an index in brackets, and the two are summed: 110[31]
    // is 110 + 31 = 141. Blanks are allowed around a number but not inside it, and the sum may not
    // pass 65535.
    void itemName_mapsToRegister_data()
    {
        QTest::addColumn<QByteArray>("nome");
        QTest::addColumn<int>("registro"); // -1: the name is refused
        QTest::newRow("address") << QByteArray("100") << 100;
        QTest::newRow("zero") << QByteArray("0") << 0;
        QTest::newRow("blanks around") << QByteArray(" 7 ") << 7;
        QTest::newRow("leading zeros") << QByteArray("0042") << 42;
        QTest::newRow("data item 0") << QByteArray("110[0]") << 110;
        QTest::newRow("data item 31") << QByteArray("110[31]") << 141;
        QTest::newRow("blanks in brackets") << QByteArray("110[ 5 ]") << 115;
        QTest::newRow("last register") << QByteArray("65535") << 65535;
        // The base alone is valid; the sum, 65536, no longer fits a 16-bit Modbus address.
        QTest::newRow("past the last") << QByteArray("65535[1]") << -1;
        QTest::newRow("too big") << QByteArray("100000") << -1;
        QTest::newRow("empty") << QByteArray("") << -1;
        QTest::newRow("letters") << QByteArray("Tag.Ident") << -1;
        QTest::newRow("negative") << QByteArray("-1") << -1;
        QTest::newRow("two numbers") << QByteArray("1 0") << -1;
        QTest::newRow("open bracket") << QByteArray("10[") << -1;
        QTest::newRow("empty brackets") << QByteArray("10[]") << -1;
        QTest::newRow("trailing text") << QByteArray("10[1]x") << -1;
    }
    void itemName_mapsToRegister()
    {
        QFETCH(QByteArray, nome);
        QFETCH(int, registro);
        const Ligacao l = conectar();
        const int32_t item = wt.AddOPCItem(l.conexao, l.grupo, nome.constData());
        if (registro < 0) {
            QCOMPARE(item, -1);
        } else {
            QVERIFY(item > 0);
            // The shared server has 1024 registers, so for 65535 the test stops at the name being
            // accepted.
            if (registro < servidor.quantidadeRegistros()) {
                servidor.definirRegistro(registro, 4242);
                QCOMPARE(ler(l, item), 4242);
                // Clears the register again, since the server and its registers are shared with
                // the other tests.
                servidor.definirRegistro(registro, 0);
            }
        }
        wt.DisconnectOPC(l.conexao);
    }

    // Register value 0xFFFF stands for "no value" and gives WT_VAZIO with inteiro at 0. The kind
    // must be checked to tell it from a real zero.
    void read_registerValueToValue_data()
    {
        QTest::addColumn<int>("registro");
        QTest::addColumn<int>("tipo");
        QTest::addColumn<int>("inteiro");
        QTest::newRow("0xFFFF is empty") << 0xFFFF << WT_VAZIO << 0;
        QTest::newRow("zero") << 0 << WT_INTEIRO << 0;
        QTest::newRow("letter A") << 65 << WT_INTEIRO << 65;
        // 0xFFFE must come out as 65534: registers are unsigned, and a signed reading would give
        // -2.
        QTest::newRow("largest value") << 0xFFFE << WT_INTEIRO << 0xFFFE;
    }
    void read_registerValueToValue()
    {
        QFETCH(int, registro);
        QFETCH(int, tipo);
        QFETCH(int, inteiro);
        servidor.definirRegistro(20, quint16(registro));
        const Ligacao l = conectar();
        const int32_t item = wt.AddOPCItem(l.conexao, l.grupo, "20");
        WTValor v{};
        // An empty register makes ler return -2, which is a successful read, so just -1 counts as
        // failure here.
        QVERIFY(ler(l, item, &v) != -1);
        QCOMPARE(v.tipo, tipo);
        QCOMPARE(v.inteiro, inteiro);
        wt.DisconnectOPC(l.conexao);
    }

    // Writing mirrors reading: an empty value or empty text stores 0xFFFF, so it reads back as
    // empty. Numbers from 0 to 65534 are stored as they are, and anything else is refused.
    void write_valueToRegister_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QByteArray>("texto");
        QTest::addColumn<int>("inteiro");
        QTest::addColumn<int>("registro"); // -1: refused, register untouched
        QTest::newRow("text 1") << WT_TEXTO << QByteArray("1") << 0 << 1;
        QTest::newRow("text 0") << WT_TEXTO << QByteArray("0") << 0 << 0;
        QTest::newRow("text with blanks") << WT_TEXTO << QByteArray(" 1 ") << 0 << 1;
        QTest::newRow("integer") << WT_INTEIRO << QByteArray() << 7 << 7;
        QTest::newRow("empty value") << WT_VAZIO << QByteArray() << 0 << 0xFFFF;
        QTest::newRow("empty text") << WT_TEXTO << QByteArray("") << 0 << 0xFFFF;
        QTest::newRow("letters") << WT_TEXTO << QByteArray("A") << 0 << -1;
        QTest::newRow("decimal") << WT_TEXTO << QByteArray("1.5") << 0 << -1;
        // 65535 is 0xFFFF, which would read back as empty. It is refused instead of silently
        // changing its meaning.
        QTest::newRow("text 65535 collides with empty") << WT_TEXTO << QByteArray("65535") << 0 << -1;
        QTest::newRow("negative integer") << WT_INTEIRO << QByteArray() << -1 << -1;
        // 70000 does not fit 16 bits; cut down it would be stored as 4464.
        QTest::newRow("integer too big") << WT_INTEIRO << QByteArray() << 70000 << -1;
        QTest::newRow("unknown kind") << 9 << QByteArray() << 0 << -1;
    }
    void write_valueToRegister()
    {
        QFETCH(int, tipo);
        QFETCH(QByteArray, texto);
        QFETCH(int, inteiro);
        QFETCH(int, registro);
        // A known content that no row writes, so a refused write can be seen to have left the
        // register alone.
        servidor.definirRegistro(30, 1234);
        const Ligacao l = conectar();
        const int32_t item = wt.AddOPCItem(l.conexao, l.grupo, "30");
        WTValor v = BibliotecaWT::texto(texto.constData());
        // Set after texto, which marks the value as text. The row decides the kind, including the
        // unknown kind 9.
        v.tipo = tipo;
        v.inteiro = inteiro;
        QCOMPARE(wt.WriteOPCItem(l.conexao, l.grupo, item, &v, 0), registro < 0 ? -1 : 0);
        QCOMPARE(int(servidor.registro(30)), registro < 0 ? 1234 : registro);
        wt.DisconnectOPC(l.conexao);
    }

    // Covers each part of the server name: host, port, optional unit after a slash and optional
    // time limit after a question mark. A bad part must fail the connection instead of being
    // replaced by a default.
    void serverName_malformedOrUnreachable_connectReturnsMinusOne_data()
    {
        QTest::addColumn<QByteArray>("endereco");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("no port") << QByteArray("127.0.0.1");
        QTest::newRow("empty port") << QByteArray("127.0.0.1:");
        QTest::newRow("no host") << QByteArray(":502");
        QTest::newRow("port too big") << QByteArray("127.0.0.1:70000");
        QTest::newRow("port not a number") << QByteArray("127.0.0.1:abc");
        QTest::newRow("unit not a number") << QByteArray("127.0.0.1:502/x");
        // The Modbus unit identifier is a single byte, so 255 is the largest.
        QTest::newRow("unit above 255") << QByteArray("127.0.0.1:502/256");
        QTest::newRow("time limit not a number") << QByteArray("127.0.0.1:502/1?resposta=abc");
        QTest::newRow("unknown option") << QByteArray("127.0.0.1:502?outra=1");
        // A well-formed name whose port refuses the connection, so this row reaches the network.
        QTest::newRow("nothing listening") << QByteArray("127.0.0.1:") + QByteArray::number(portaLivre());
    }
    void serverName_malformedOrUnreachable_connectReturnsMinusOne()
    {
        QFETCH(QByteArray, endereco);
        QElapsedTimer t;
        t.start();
        QCOMPARE(wt.ConnectOPC("", endereco.constData(), -1), -1);
        QVERIFY(t.elapsed() < SEM_TRAVAR_MS);
        // A failed connection has no handle: nothing else accepts -1.
        int32_t taxa = 0;
        float banda = 0;
        QCOMPARE(wt.AddOPCGroup(-1, "", &taxa, &banda), -1);
        QCOMPARE(wt.AddOPCItem(-1, -1, "1"), -1);
        // Starts as the integer 5, so that finding WT_VAZIO afterwards proves the failed read
        // cleared the value.
        WTValor v = BibliotecaWT::inteiro(5);
        int64_t h = 0;
        int32_t q = -1;
        QCOMPARE(wt.ReadOPCItem(-1, -1, -1, &v, &h, &q), -1);
        QCOMPARE(v.tipo, WT_VAZIO);
        QCOMPARE(q, WT_QUALIDADE_RUIM);
        // Disconnecting a handle that does not exist must simply return.
        wt.DisconnectOPC(-1);
    }

    void silentServer_readFailsAfterTimeLimit()
    {
        // Accepts TCP (the kernel's backlog) but never answers: a PLC that hangs.
        QTcpServer mudo;
        QVERIFY(mudo.listen(QHostAddress::LocalHost, 0));
        // Created before ConnectOPC, so the read and the write below each give up after a short
        // wait.
        TempoLimite limite(100);
        const QByteArray nome = "127.0.0.1:" + QByteArray::number(mudo.serverPort());
        const int32_t c = wt.ConnectOPC("", nome.constData(), -1);
        // An accepted TCP connection is enough for a handle. The missing Modbus answers show up at
        // the first read.
        QVERIFY(c > 0);
        // Null is accepted for the rate and deadband arguments when the caller has no use for
        // them.
        const int32_t g = wt.AddOPCGroup(c, "", nullptr, nullptr);
        const int32_t item = wt.AddOPCItem(c, g, "1");
        QElapsedTimer t;
        t.start();
        WTValor v{};
        int64_t h = 0;
        int32_t q = 0;
        // A server that took the connection and never answered does not serve the unit.
        QCOMPARE(wt.ReadOPCItem(c, g, item, &v, &h, &q), WT_FALHA_UNIDADE);
        QCOMPARE(q, WT_QUALIDADE_CONFIGURACAO);
        const WTValor um = BibliotecaWT::texto("1");
        QCOMPARE(wt.WriteOPCItem(c, g, item, &um, 0), WT_FALHA_UNIDADE);
        // The time covers both the failed read and the failed write.
        QVERIFY(t.elapsed() < SEM_TRAVAR_MS);
        wt.DisconnectOPC(c);
    }

    // The items of a group are read in as few requests as their addresses allow; each value
    // a request brought serves its item once.
    void groupedReads_oneRequestPerRunOfItems_data()
    {
        QTest::addColumn<int>("identificador");
        QTest::addColumn<int>("escrita");
        QTest::addColumn<int>("dados");
        QTest::addColumn<int>("requisicoes"); // for the identifier and the 32 data items
        // The items cover registers 100 to 141 with a gap of eight (102 to 109), so one request
        // can bring all of them.
        QTest::newRow("demo map: 100, 101, 110-141") << 100 << 101 << 110 << 1;
        QTest::newRow("identifier next to the data") << 300 << 299 << 301 << 1;
        QTest::newRow("data far from the identifier") << 100 << 101 << 400 << 2;
        // Registers 102 to 117 lie unused between the runs. Sixteen are still read along, giving
        // one request for 100 to 149; the next row has one more and splits.
        QTest::newRow("16 registers between: read along") << 100 << 101 << 118 << 1;
        QTest::newRow("17 registers between: two runs") << 100 << 101 << 119 << 2;
    }
    void groupedReads_oneRequestPerRunOfItems()
    {
        QFETCH(int, identificador);
        QFETCH(int, escrita);
        QFETCH(int, dados);
        QFETCH(int, requisicoes);
        // A server of its own, so the request counter holds this test's requests and nothing else.
        ServidorModbus clp(1024);
        QVERIFY(clp.iniciar());
        QVector<quint16> valores;
        for (int k = 0; k < 32; ++k)
            valores << quint16('a' + k % 26);
        clp.definirRegistros(dados, valores);
        clp.definirRegistro(identificador, 1);
        Ligacao l;
        const QByteArray nome = "127.0.0.1:" + QByteArray::number(clp.porta());
        l.conexao = wt.ConnectOPC("", nome.constData(), -1);
        l.grupo = wt.AddOPCGroup(l.conexao, "", nullptr, nullptr);
        const int32_t ident = wt.AddOPCItem(l.conexao, l.grupo, QByteArray::number(identificador).constData());
        // Not read by the poll, but its register lies next to the identifier and so is fetched in
        // the same run.
        const int32_t esc = wt.AddOPCItem(l.conexao, l.grupo, QByteArray::number(escrita).constData());
        QList<int32_t> itens;
        for (int k = 0; k < 32; ++k)
            itens << wt.AddOPCItem(l.conexao, l.grupo,
                                   (QByteArray::number(dados) + '[' + QByteArray::number(k) + ']').constData());
        // One round of the station's reading: the identifier first, then the 32 data items. That
        // is 33 calls, served by one or two requests.
        auto poll = [&] {
            QCOMPARE(ler(l, ident), 1);
            for (int k = 0; k < 32; ++k)
                QCOMPARE(ler(l, itens[k]), int(valores[k]));
        };
        poll();
        QCOMPARE(clp.requisicoesRecebidas(), quint64(requisicoes));
        // The next poll asks again: a value is given once.
        clp.definirRegistro(dados + 3, 'Z');
        valores[3] = 'Z';
        poll();
        // The first round used up the kept values, so the second costs the same number of requests
        // again.
        QCOMPARE(clp.requisicoesRecebidas(), quint64(2 * requisicoes));
        // A write drops the value kept for its item.
        QCOMPARE(ler(l, ident), 1);
        const WTValor sete = BibliotecaWT::texto("7");
        QCOMPARE(wt.WriteOPCItem(l.conexao, l.grupo, esc, &sete, 0), 0);
        QCOMPARE(ler(l, esc), 7);
        wt.DisconnectOPC(l.conexao);
    }

    // A server without the registers between two items: the reads narrow to what it has.
    void groupedReads_gapRefused_narrowsToAdjacentThenSingle()
    {
        ServidorModbus clp(16); // registers 0 to 15
        QVERIFY(clp.iniciar());
        clp.definirRegistro(5, 55);
        clp.definirRegistro(15, 150);
        Ligacao l;
        const QByteArray nome = "127.0.0.1:" + QByteArray::number(clp.porta());
        l.conexao = wt.ConnectOPC("", nome.constData(), -1);
        l.grupo = wt.AddOPCGroup(l.conexao, "", nullptr, nullptr);
        const int32_t a = wt.AddOPCItem(l.conexao, l.grupo, "5");
        // The nine registers between 5 and 15 are within what would be read along, so the items
        // start out as candidates for one run.
        const int32_t b = wt.AddOPCItem(l.conexao, l.grupo, "15");
        // Register 16 directly follows 15, so a run over all three items includes an address the
        // server does not have.
        const int32_t fora = wt.AddOPCItem(l.conexao, l.grupo, "16[0]"); // not in this PLC
        QCOMPARE(ler(l, a), 55);
        QCOMPARE(ler(l, b), 150);
        WTValor v{};
        int64_t h = 0;
        int32_t q = 0;
        // The missing register fails with the exception code and its own quality, while its
        // neighbours have just been read correctly.
        QCOMPARE(wt.ReadOPCItem(l.conexao, l.grupo, fora, &v, &h, &q), WT_FALHA_EXCECAO);
        QCOMPARE(q, WT_QUALIDADE_FALHA_DISPOSITIVO);
        // Read again after the refusal, to show that one bad item does not spoil the others in the
        // group.
        QCOMPARE(ler(l, a), 55);
        QCOMPARE(ler(l, b), 150);
        QCOMPARE(clp.clientesConectados(), 1); // exceptions keep the connection
        wt.DisconnectOPC(l.conexao);
    }

    // The unit id in the server name; a server that answers another unit only, by silence or
    // with a gateway exception, is told apart from a dead one.
    void unitId_fromServerName_data()
    {
        // The suffix is appended to host and port. excecaoGateway selects how the server treats a
        // unit other than 1: an exception when true, silence when false.
        QTest::addColumn<QByteArray>("sufixo");
        QTest::addColumn<bool>("excecaoGateway");
        QTest::addColumn<int>("esperado");
        QTest::newRow("unit 1 asked, served") << QByteArray("/1") << false << 0;
        QTest::newRow("no unit (255), silent") << QByteArray() << false << int(WT_FALHA_UNIDADE);
        QTest::newRow("unit 2, silent") << QByteArray("/2") << false << int(WT_FALHA_UNIDADE);
        QTest::newRow("unit 2, gateway exception") << QByteArray("/2") << true << int(WT_FALHA_UNIDADE);
        // Unit and time limit can be combined, with the unit first.
        QTest::newRow("unit 1 with a time limit") << QByteArray("/1?resposta=300") << false << 0;
    }
    void unitId_fromServerName()
    {
        QFETCH(QByteArray, sufixo);
        QFETCH(bool, excecaoGateway);
        QFETCH(int, esperado);
        ServidorModbus clp(64);
        QVERIFY(clp.iniciar());
        clp.setUnidade(1, excecaoGateway);
        clp.definirRegistro(7, 77);
        // Keeps the rows with a silent server short. It has to exist before ConnectOPC is called.
        TempoLimite limite(200);
        const QByteArray nome = "127.0.0.1:" + QByteArray::number(clp.porta()) + sufixo;
        Ligacao l;
        l.conexao = wt.ConnectOPC("", nome.constData(), -1);
        // Connecting succeeds even when the unit is wrong, because that is first noticed when a
        // request gets no proper answer.
        QVERIFY(l.conexao > 0);
        l.grupo = wt.AddOPCGroup(l.conexao, "", nullptr, nullptr);
        const int32_t item = wt.AddOPCItem(l.conexao, l.grupo, "7");
        WTValor v{};
        int64_t h = 0;
        int32_t q = 0;
        QCOMPARE(wt.ReadOPCItem(l.conexao, l.grupo, item, &v, &h, &q), esperado);
        if (esperado == 0) {
            QCOMPARE(v.inteiro, 77);
            QCOMPARE(q, WT_QUALIDADE_BOA);
        } else {
            // The quality points to the configuration, not to lost communication: the server is
            // there, but the unit in the name is not served.
            QCOMPARE(q, WT_QUALIDADE_CONFIGURACAO);
            const WTValor um = BibliotecaWT::texto("1");
            QCOMPARE(wt.WriteOPCItem(l.conexao, l.grupo, item, &um, 0), esperado);
        }
        wt.DisconnectOPC(l.conexao);
    }

    // The response time limit of the server name wins over the library's default.
    void responseLimit_fromServerName_data()
    {
        // The server will delay its answers by 400 ms: a limit of 100 expires, one of 3000 does
        // not. The environment's 5000 would let both rows pass, so the failure at 100 proves that
        // the name's limit applies.
        QTest::addColumn<int>("limite");
        QTest::addColumn<int>("esperado");
        QTest::newRow("limit below the delay") << 100 << int(WT_FALHA_COMUNICACAO);
        QTest::newRow("limit above the delay") << 3000 << 0;
    }
    void responseLimit_fromServerName()
    {
        QFETCH(int, limite);
        QFETCH(int, esperado);
        ServidorModbus clp(64);
        QVERIFY(clp.iniciar());
        clp.definirRegistro(3, 33);
        Ligacao l;
        const QByteArray nome = "127.0.0.1:" + QByteArray::number(clp.porta()) + "?resposta=" +
                                QByteArray::number(limite);
        l.conexao = wt.ConnectOPC("", nome.constData(), -1);
        l.grupo = wt.AddOPCGroup(l.conexao, "", nullptr, nullptr);
        const int32_t item = wt.AddOPCItem(l.conexao, l.grupo, "3");
        QCOMPARE(ler(l, item), 33); // answered once: a later silence is no unit problem
        // Set after the first good answer, so the timeout counts as lost communication
        // (WT_FALHA_COMUNICACAO) and not as a wrong unit.
        clp.setAtrasoResposta(400);
        WTValor v{};
        int64_t h = 0;
        int32_t q = 0;
        QCOMPARE(wt.ReadOPCItem(l.conexao, l.grupo, item, &v, &h, &q), esperado);
        if (esperado != 0)
            QCOMPARE(q, WT_QUALIDADE_SEM_COMUNICACAO);
        wt.DisconnectOPC(l.conexao);
    }

    // A PLC that closes the connection every few requests: one request fails each time, the
    // next one opens a new connection and gets its answer.
    void recycledConnection_oneFailureThenTheNextRequestReconnects()
    {
        ServidorModbus clp(64);
        QVERIFY(clp.iniciar());
        clp.definirRegistro(9, 99);
        // With 5 here, every fifth request on a connection goes unanswered, as the expected list
        // below shows.
        clp.setReciclarConexao(5, 0);
        Ligacao l;
        const QByteArray nome = "127.0.0.1:" + QByteArray::number(clp.porta());
        l.conexao = wt.ConnectOPC("", nome.constData(), -1);
        l.grupo = wt.AddOPCGroup(l.conexao, "", nullptr, nullptr);
        const int32_t item = wt.AddOPCItem(l.conexao, l.grupo, "9");
        QList<int> lidos;
        for (int i = 0; i < 12; ++i)
            lidos << ler(l, item);
        // Four answers and a failure, twice, then two more answers make the 12 reads. The failed
        // request is not repeated by the library; the caller's next read reconnects.
        QCOMPARE(lidos, QList<int>({99, 99, 99, 99, -1, 99, 99, 99, 99, -1, 99, 99}));
        // The first connection plus one new one after each of the two failures.
        QCOMPARE(clp.conexoesAceitas(), quint64(3));
        wt.DisconnectOPC(l.conexao);
    }

    void serverDiesMidRun_errorsThenRecoversWhenItReturns()
    {
        ServidorModbus clp(64);
        QVERIFY(clp.iniciar());
        // Kept because the restart below must use the same port for the old handles to find the
        // server.
        const quint16 porta = clp.porta();
        clp.definirRegistro(5, 55);
        const QByteArray nome = "127.0.0.1:" + QByteArray::number(porta);
        const int32_t c = wt.ConnectOPC("", nome.constData(), -1);
        const int32_t g = wt.AddOPCGroup(c, "", nullptr, nullptr);
        const int32_t item = wt.AddOPCItem(c, g, "5");
        // Wraps the existing handles so that ler can be used; no new connection is made.
        Ligacao l{c, g};
        QCOMPARE(ler(l, item), 55);

        clp.parar();
        QElapsedTimer t;
        t.start();
        // The first read after the stop meets the broken connection, and the next one has to try a
        // new one.
        QCOMPARE(ler(l, item), -1);
        QCOMPARE(ler(l, item), -1); // the reconnection is refused
        const WTValor zero = BibliotecaWT::texto("0");
        QCOMPARE(wt.WriteOPCItem(c, g, item, &zero, 0), -1);
        QVERIFY(t.elapsed() < SEM_TRAVAR_MS);

        // The PLC comes back on the same address: the same handles work again.
        if (!clp.iniciar(QStringLiteral("127.0.0.1"), porta))
            QSKIP("the port was taken by another process meanwhile");
        // No new ConnectOPC call: the library reconnects by itself, and the group and item handles
        // remain valid.
        QCOMPARE(ler(l, item), 55);
        QCOMPARE(wt.WriteOPCItem(c, g, item, &zero, 0), 0);
        QCOMPARE(clp.registro(5), quint16(0));
        wt.DisconnectOPC(c);
    }

    // A request that timed out may still be answered later. That answer must not be matched to a
    // newer request; the different values 111 and 222 would reveal it.
    void lateReply_isNotTakenForTheNextAnswer()
    {
        ServidorModbus clp(64);
        QVERIFY(clp.iniciar());
        clp.definirRegistro(1, 111);
        clp.definirRegistro(2, 222);
        TempoLimite limite(1000); // roomy enough for a loaded machine, well below the delay
        const QByteArray nome = "127.0.0.1:" + QByteArray::number(clp.porta());
        Ligacao l;
        l.conexao = wt.ConnectOPC("", nome.constData(), -1);
        l.grupo = wt.AddOPCGroup(l.conexao, "", nullptr, nullptr);
        const int32_t a = wt.AddOPCItem(l.conexao, l.grupo, "1");
        const int32_t b = wt.AddOPCItem(l.conexao, l.grupo, "2");
        QCOMPARE(ler(l, a), 111);
        // The server counts a reply once it has sent it, which may be after the client has
        // read it: the count must include that reply before it serves as the baseline.
        QTRY_COMPARE(clp.respostasEnviadas(), clp.requisicoesRecebidas());

        // Three times the client's limit, so the next read is sure to give up before the answer
        // leaves.
        clp.setAtrasoResposta(3000);
        const quint64 respostas = clp.respostasEnviadas();
        QCOMPARE(ler(l, a), -1); // gave up after 1 s
        // Let the late answer to A go out before asking for B.
        QTRY_COMPARE_WITH_TIMEOUT(clp.respostasEnviadas(), respostas + 1, 8000);
        clp.setAtrasoResposta(0);
        QCOMPARE(ler(l, b), 222);
        // Alternating between the two items shows that requests and answers have not slipped out
        // of step by one.
        QCOMPARE(ler(l, a), 111);
        QCOMPARE(ler(l, b), 222);
        wt.DisconnectOPC(l.conexao);
    }

    // A Modbus exception is a complete answer, so the connection is still in step and need not be
    // closed.
    void modbusException_failsThatReadOnly_connectionKept()
    {
        ServidorModbus clp(16);
        QVERIFY(clp.iniciar());
        clp.definirRegistro(3, 33);
        const QByteArray nome = "127.0.0.1:" + QByteArray::number(clp.porta());
        Ligacao l;
        l.conexao = wt.ConnectOPC("", nome.constData(), -1);
        l.grupo = wt.AddOPCGroup(l.conexao, "", nullptr, nullptr);
        const int32_t fora = wt.AddOPCItem(l.conexao, l.grupo, "500"); // not in this PLC's map
        const int32_t dentro = wt.AddOPCItem(l.conexao, l.grupo, "3");
        QCOMPARE(ler(l, fora), -1);
        QCOMPARE(ler(l, dentro), 33);
        // Still one client, so the good read after the exception did not need a second connection.
        QCOMPARE(clp.clientesConectados(), 1);
        wt.DisconnectOPC(l.conexao);
        // The server notices the closed socket a little later, so the count is polled instead of
        // compared once.
        QTRY_COMPARE(clp.clientesConectados(), 0);
    }

    // Two threads share one connection. Each register holds a value derived from its address, 200
    // + r holds 1000 + r, so an answer given to the wrong request is detected.
    void twoThreadsAtOnce_everyAnswerBelongsToItsRequest()
    {
        for (int r = 0; r < 16; ++r)
            servidor.definirRegistro(200 + r, quint16(1000 + r));
        const Ligacao l = conectar();
        QVector<int32_t> itens;
        for (int r = 0; r < 16; ++r)
            itens << wt.AddOPCItem(l.conexao, l.grupo, QByteArray::number(200 + r).constData());
        // Outside the registers 200 to 215 that are being checked, so the writes do not alter an
        // expected value.
        const int32_t escrita = wt.AddOPCItem(l.conexao, l.grupo, "250");
        // Both threads add to it. Errors are counted and compared after the join, because QCOMPARE
        // would merely return from the function it stands in.
        std::atomic<int> erradas{0};
        auto leitor = [&](int deslocamento) {
            for (int i = 0; i < 400; ++i) {
                // The offset makes the threads start at different registers: one at 0, the other
                // at 7.
                const int r = (i + deslocamento) % 16;
                WTValor v{};
                int64_t h = 0;
                int32_t q = 0;
                if (wt.ReadOPCItem(l.conexao, l.grupo, itens[r], &v, &h, &q) != 0 || v.inteiro != 1000 + r)
                    ++erradas;
            }
        };
        std::thread outra([&] { leitor(7); });
        // This thread reads and writes, like the station's interface thread.
        for (int i = 0; i < 200; ++i) {
            const WTValor val = BibliotecaWT::inteiro(i % 2);
            if (wt.WriteOPCItem(l.conexao, l.grupo, escrita, &val, 0) != 0)
                ++erradas;
        }
        leitor(0);
        // The thread uses this function's locals by reference, so it must end before they go away
        // and before the count is read.
        outra.join();
        QCOMPARE(erradas.load(), 0);
        wt.DisconnectOPC(l.conexao);
    }

    // Disconnecting must end another thread's reading with an error code, without a crash or a
    // wrong value, and the old handles must stay dead afterwards.
    void disconnectWhileAnotherThreadReads_noUseAfterFree_oldHandleDead()
    {
        servidor.definirRegistro(300, 3);
        const Ligacao l = conectar();
        const int32_t item = wt.AddOPCItem(l.conexao, l.grupo, "300");
        std::atomic<bool> primeira{false};
        std::atomic<int> falhasDepois{0};
        std::atomic<int> erradas{0};
        // Reads until the disconnection shows (or a hang guard): a fixed number of reads may all
        // finish before the main thread gets to disconnect on a busy machine.
        std::thread leitor([&] {
            QElapsedTimer guarda;
            guarda.start();
            while (falhasDepois == 0 && guarda.elapsed() < SEM_TRAVAR_MS) {
                WTValor v{};
                int64_t h = 0;
                int32_t q = 0;
                const int32_t rc = wt.ReadOPCItem(l.conexao, l.grupo, item, &v, &h, &q);
                // Set after a read has returned, whatever its result, so the main thread
                // disconnects while the loop is already running.
                primeira = true;
                // A failure is the expected end of the loop. A successful read with a value other
                // than 3 is what counts as an error.
                if (rc != 0)
                    ++falhasDepois;
                else if (v.inteiro != 3)
                    ++erradas;
            }
        });
        QTRY_VERIFY(primeira.load());
        wt.DisconnectOPC(l.conexao);
        // After the join no other thread uses the old handle, so what follows runs without
        // competition.
        leitor.join();
        QCOMPARE(erradas.load(), 0);
        // At least one read must have failed; otherwise the loop ended by its time guard without
        // noticing the disconnection.
        QVERIFY(falhasDepois > 0);
        // Handles are not reused: the old one does not reach a new connection.
        const Ligacao nova = conectar();
        QVERIFY(nova.conexao != l.conexao);
        // A new connection is open at this point, so -1 shows that the old handles are not
        // redirected to it.
        QCOMPARE(ler(l, item), -1);
        // These calls with dead handles must return without effect; the new connection is closed
        // last.
        wt.RemoveOPCItem(l.conexao, l.grupo, item);
        wt.RemoveOPCGroup(l.conexao, l.grupo);
        wt.DisconnectOPC(l.conexao);
        wt.DisconnectOPC(nova.conexao);
    }

    // Removal works at two levels: removing an item ends that item, and removing a group ends the
    // items in it and lets no new ones in, while the connection stays open.
    void removedItemAndGroup_readsFail()
    {
        const Ligacao l = conectar();
        const int32_t item = wt.AddOPCItem(l.conexao, l.grupo, "1");
        // Any integer will do, since other tests may have used this register; a failed or empty
        // read would be negative.
        QVERIFY(ler(l, item) >= 0);
        wt.RemoveOPCItem(l.conexao, l.grupo, item);
        QCOMPARE(ler(l, item), -1);
        // The same name can be added again after removal. This item is left in place, so the
        // group's removal is what ends it.
        const int32_t outro = wt.AddOPCItem(l.conexao, l.grupo, "1");
        wt.RemoveOPCGroup(l.conexao, l.grupo);
        QCOMPARE(ler(l, outro), -1);
        QCOMPARE(wt.AddOPCItem(l.conexao, l.grupo, "1"), -1);
        wt.DisconnectOPC(l.conexao);
    }

    void itemNames_serverOffersNone()
    {
        const Ligacao l = conectar();
        // Zero means a live connection that offers no names; after disconnecting, the same call
        // returns -1.
        QCOMPARE(wt.NumberOfOPCItems(l.conexao), 0);
        char nome[101];
        // Filling the buffer with x makes visible which bytes the library touches: a NUL goes into
        // the first, and the second must still be x.
        std::memset(nome, 'x', sizeof nome);
        wt.GetOPCItemName(l.conexao, 0, nome, 100);
        QCOMPARE(nome[0], '\0');
        QCOMPARE(nome[1], 'x'); // nothing written past what was offered
        wt.DisconnectOPC(l.conexao);
        QCOMPARE(wt.NumberOfOPCItems(l.conexao), -1);
    }

    // A day has 864000000000 units of 100 ns. The OLE epoch is 109205 days after 1601-01-01 and
    // 2000-01-01 is 145731 days after it, so their difference gives 36526.
    void fileTimeToOleDate_data()
    {
        QTest::addColumn<qint64>("horario");
        QTest::addColumn<double>("data");
        // 100 ns units since 1601-01-01 UTC -> days since 1899-12-30
        QTest::newRow("OLE epoch") << qint64(94353120000000000LL) << 0.0;
        QTest::newRow("2000-01-01") << qint64(125911584000000000LL) << 36526.0;
        // 432000000000 units are twelve hours, half a day, hence the .5.
        QTest::newRow("2000-01-01 12:00") << qint64(125911584000000000LL + 432000000000LL) << 36526.5;
    }
    void fileTimeToOleDate()
    {
        QFETCH(qint64, horario);
        QFETCH(double, data);
        // qint64 and int64_t can be distinct types of the same size, so a copy provides a pointer
        // of the type the library expects.
        const int64_t h = horario;
        // Starts at -1 so that the epoch row, whose result is 0.0, shows that the library wrote
        // the output.
        double d = -1;
        wt.ConvertFileTimeToVBDate(&h, &d);
        QCOMPARE(d, data);
    }
};

// The QCoreApplication made here gives carregar the program's folder and the QTRY checks an event
// loop.
QTEST_GUILESS_MAIN(TstWTClient)
#include "tst_wtclient.moc"
