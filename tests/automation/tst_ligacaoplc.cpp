// The PLC link: the real libWTClient.so against the real Modbus server of line-sim, with the
// tag names read from the test database; a recording stand-in of the library where the PLC
// cannot produce the value (text values, call order).

#include "BancoTeste.h"
#include "CLPSimulado.h"
#include "CatalogoErros.h"
#include "FontePLC.h"
#include "ServidorModbus.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QFile>
#include <QTcpServer>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// Register addresses in the simulated PLC. The data items start at DADOS and take the 32 registers
// 110 to 141, so a register used for something else has to stay out of that range as well as off
// 100 and 101.
constexpr int IDENT = 100;
constexpr int ESCRITA = 101;
constexpr int DADOS = 110;

// Expected error texts go through MensagemErro, so a case names just the code and follows the
// catalogue when a wording changes.
QString erro(const char *codigo)
{
    return MensagemErro(QString::fromLatin1(codigo));
}

// Binding to port 0 lets the system pick an unused port, and closing the socket frees it again.
// The number is not reserved after the return: one case relies on nobody listening there, another
// passes it to a server that it starts itself.
quint16 portaLivre()
{
    QTcpServer t;
    t.listen(QHostAddress::LocalHost, 0);
    const quint16 p = t.serverPort();
    t.close();
    return p;
}

// Registers of a reading: one character code each, 0xFFFF after its end.
QVector<quint16> registros(const QString &leitura)
{
    // Starting from 0xFFFF everywhere makes the unused tail read as empty. "AB" gives 65, 66 and
    // then 0xFFFF thirty times. A text longer than QTDE_DADOS is cut by the loop's second
    // condition.
    QVector<quint16> r(LigacaoPLC::QTDE_DADOS, 0xFFFF);
    for (int k = 0; k < leitura.size() && k < r.size(); ++k)
        r[k] = leitura.at(k).unicode();
    return r;
}

// A stand-in of the library that records what reaches it and answers from a table.
struct Falso
{
    // Address as ConnectOPC received it, so after any cutting or suffix the link applies.
    QByteArray servidor;
    QList<QByteArray> nomes;         // AddOPCItem names in order; item handle = index + 1
    QHash<int32_t, WTValor> valores; // item handle -> value read
    QSet<int32_t> falhas;            // item handles whose read fails
    QList<QPair<int32_t, QByteArray>> escritas;
    QList<int32_t> removidos;
    int gruposRemovidos = 0;
    int desconexoes = 0;
    // Counts identifier and data reads alike, failed ones included.
    int leituras = 0;
    int escritasRecusadas = 0; // the next writes the library refuses
    bool conecta = true;
};
// The lambdas below capture nothing, so they reach their record through this one object. init()
// replaces it before each case, which keeps handles, counters and planned failures from carrying
// over.
Falso falso;

// Answers with fixed handles: connection 7, group 3, and items numbered from 1 in the order they
// are added. A case can therefore plant a value for an item without asking the link for its
// handle.
FuncoesWTClient funcoesFalsas()
{
    FuncoesWTClient f;
    f.ConnectOPC = [](const char *, const char *s, int32_t) -> int32_t {
        falso.servidor = s;
        return falso.conecta ? 7 : -1;
    };
    f.AddOPCGroup = [](int32_t c, const char *, int32_t *, float *) -> int32_t { return c == 7 ? 3 : -1; };
    // Two names on offer here and in GetOPCItemName below. They come out again through
    // ItensServidor(), which the real Modbus library leaves empty.
    f.NumberOfOPCItems = [](int32_t) -> int32_t { return 2; };
    f.GetOPCItemName = [](int32_t, int32_t i, char *nome, int32_t tamanho) {
        std::strncpy(nome, i == 0 ? "Canal1.Ident" : "Canal1.Dados", size_t(tamanho));
    };
    f.AddOPCItem = [](int32_t, int32_t, const char *nome) -> int32_t {
        falso.nomes << QByteArray(nome);
        // The size after the append is the handle: the first item gets 1, the second 2. Cases that
        // use H_IDENT or hDado() depend on this numbering and on the order in which Configurar
        // adds its items.
        return int32_t(falso.nomes.size());
    };
    f.ReadOPCItem = [](int32_t, int32_t, int32_t item, WTValor *v, int64_t *h, int32_t *q) -> int32_t {
        // Counted before the outcome is decided, so that a case can tell how far a reading went
        // even when it ended in a failure.
        ++falso.leituras;
        *h = 0;
        *q = WT_QUALIDADE_BOA;
        *v = falso.valores.value(item, WTValor{});
        // The planted value has already been copied out when a failure is returned. The return
        // code alone marks the item as bad, so a link that ignored it would pick up a plausible
        // character.
        return falso.falhas.contains(item) ? -1 : 0;
    };
    f.ConvertFileTimeToVBDate = [](const int64_t *, double *d) { *d = 0; };
    f.WriteOPCItem = [](int32_t, int32_t, int32_t item, const WTValor *v, int32_t) -> int32_t {
        // A refused write uses up one refusal and is not recorded, so escritas holds just the
        // accepted ones. With escritasRecusadas at 1, the first write fails and the second is the
        // first entry.
        if (falso.escritasRecusadas > 0) {
            --falso.escritasRecusadas;
            return WT_FALHA_COMUNICACAO;
        }
        // Records the text member of the value, so the comparisons are made with "0" and "1" as
        // bytes and not as numbers.
        falso.escritas << qMakePair(item, QByteArray(v->texto));
        return 0;
    };
    f.RemoveOPCItem = [](int32_t, int32_t, int32_t item) { falso.removidos << item; };
    f.RemoveOPCGroup = [](int32_t, int32_t) { ++falso.gruposRemovidos; };
    f.DisconnectOPC = [](int32_t) { ++falso.desconexoes; };
    return f;
}

// The value starts zeroed and the copy stops one byte short of the buffer, so the text stays
// terminated even when it is too long. Characters outside Latin-1 do not survive the conversion.
WTValor texto(const QString &t)
{
    WTValor v{};
    v.tipo = WT_TEXTO;
    const QByteArray b = t.toLatin1();
    std::strncpy(v.texto, b.constData(), WT_TAMANHO_TEXTO - 1);
    return v;
}

WTValor inteiro(int i)
{
    WTValor v{};
    v.tipo = WT_INTEIRO;
    v.inteiro = i;
    return v;
}

// Handles the stand-in gives during a full set-up.
constexpr int32_t H_ESCRITA = 1;
// Set-up adds the write item first, then the identifier, then the data items. If Configurar
// changed that order, these handles would have to change with it.
constexpr int32_t H_IDENT = 2;
constexpr int32_t hDado(int k)
{
    // Data item 0 has handle 3 and item 31 has handle 34, the last of the 34 items.
    return 3 + k;
}

} // namespace

// Lets WTValor travel through the test data tables, in addColumn, newRow and QFETCH. The macro
// specialises a template, so it has to stay at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(WTValor)

class TstLigacaoPLC : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<BancoTeste> db;
    // The register count is part of several cases: addresses 0 to 255 exist, while 256, 900, 1099
    // and 1177 do not. Enlarging the map would turn their expected read errors into successful
    // reads.
    ServidorModbus clp{256};
    // Records the message boxes asked for during a case. Because init() clears it, a case can
    // check that there was none, or exactly one.
    DialogosGravados dialogos;

    QString servidorTag() const { return QStringLiteral("127.0.0.1:%1").arg(clp.porta()); }

    // The arguments go identifier, read, write, while the register numbers run 100, 110, 101. All
    // four are strings, so a swapped pair compiles and only shows up as a wrong register.
    void gravarTags(const QString &servidor, const QString &ident, const QString &leitura, const QString &escrita)
    {
        // Removes the rows of all workstations, not just this one. A case that needs further rows
        // has to insert them after calling this method.
        db->exec(QStringLiteral("DELETE FROM kalda_pcp.parametro_balanca"));
        db->exec(QStringLiteral("INSERT INTO kalda_pcp.parametro_balanca (id_parametro_balanca, estacao, codigo_empresa,"
                                " plc_comunicacao, plc_tag_server, plc_tag_identificador, plc_tag_read_item1, plc_tag_write_item1)"
                                " VALUES (1, 'ESTACAO01', 1, 'MODBUS TCP', :s, :i, :r, :w)"),
                 {{QStringLiteral("s"), servidor}, {QStringLiteral("i"), ident}, {QStringLiteral("r"), leitura},
                  {QStringLiteral("w"), escrita}});
    }
    void gravarTagsPadrao()
    {
        gravarTags(servidorTag(), QString::number(IDENT), QString::number(DADOS), QString::number(ESCRITA));
    }
    void apresentar(int identificador, const QVector<quint16> &dados)
    {
        // Data first, identifier last. With the identifier still 0 from init(), a poll that falls
        // between the two calls finds no box, instead of a box with the previous data.
        clp.definirRegistros(DADOS, dados);
        clp.definirRegistro(IDENT, quint16(identificador));
    }

private slots:
    void initTestCase()
    {
        db = std::make_unique<BancoTeste>();
        db->anexar();
        // This server keeps running for all the cases and its address is part of their tag rows,
        // so a case that has to stop its PLC brings a server of its own.
        QVERIFY2(clp.iniciar(), qPrintable(clp.erro()));
    }
    void init()
    {
        dialogos.limpar();
        falso = Falso();
        clp.setAtrasoResposta(0);
        // Zeroing the whole map also puts the identifier at 0, so a case starts with no box on
        // offer, whatever the one before it left behind.
        for (int r = 0; r < clp.quantidadeRegistros(); ++r)
            clp.definirRegistro(r, 0);
        gravarTagsPadrao();
    }
    void cleanupTestCase()
    {
        clp.parar();
        db.reset();
    }

    void setup_readsTagRowConnectsAndAddsThirtyFourItems()
    {
        LigacaoPLC plc;
        QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO01")), QString());
        QCOMPARE(plc.TagServer(), servidorTag());
        QCOMPARE(plc.TagIdent(), QStringLiteral("100"));
        QCOMPARE(plc.TagRead(), QStringLiteral("110"));
        QCOMPARE(plc.TagWrite(), QStringLiteral("101"));
        // The index of the last data item, not their number: the items run from 0 to 31. The 34
        // below are these 32 plus the identifier and the write item.
        QCOMPARE(plc.QtdeTagLeitura(), 31);
        QVERIFY(plc.Conectado());
        QCOMPARE(plc.ItensAdicionados(), 34);
        QVERIFY(plc.ItensServidor().isEmpty()); // Modbus offers no names
        QVERIFY(dialogos.pedidos().isEmpty());
        // The server's own count may lag behind the end of Configurar, so this is retried instead
        // of compared once.
        QTRY_COMPARE(clp.clientesConectados(), 1);
        // The ready/busy writes land on the write register.
        QVERIFY(plc.EscreverTagPLC(plc.TagWrite(), LigacaoPLC::SLOT_ESCRITA, QStringLiteral("1")));
        QCOMPARE(clp.registro(ESCRITA), quint16(1));
        // The slot chooses the item, not the name: with a made-up tag name the "0" still lands on
        // register 101.
        QVERIFY(plc.EscreverTagPLC(QStringLiteral("ignorado"), LigacaoPLC::SLOT_ESCRITA, QStringLiteral("0")));
        QCOMPARE(clp.registro(ESCRITA), quint16(0));
    }

    void setup_otherWorkstationOrCompany_readsItsOwnRow()
    {
        // A row for ESTACAO01 that leads nowhere, followed by two rows for ESTACAO02 that differ
        // in company. Picking by workstation alone or by company alone could end up at port 1 or
        // 2, so the right address shows that both columns are used.
        gravarTags(QStringLiteral("127.0.0.1:1"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"));
        db->exec(QStringLiteral("INSERT INTO kalda_pcp.parametro_balanca (id_parametro_balanca, estacao, codigo_empresa,"
                                " plc_tag_server, plc_tag_identificador, plc_tag_read_item1, plc_tag_write_item1)"
                                " VALUES (2, 'ESTACAO02', 1, :s, '100', '110', '101'),"
                                "        (3, 'ESTACAO02', 2, '127.0.0.1:2', '9', '9', '9')"),
                 {{QStringLiteral("s"), servidorTag()}});
        LigacaoPLC plc;
        QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO02")), QString());
        QCOMPARE(plc.TagServer(), servidorTag());
        QCOMPARE(plc.TagIdent(), QStringLiteral("100"));
    }

    void reading_fromRegisters_data()
    {
        QTest::addColumn<int>("identificador");
        QTest::addColumn<QVector<quint16>>("dados");
        QTest::addColumn<QString>("esperado");
        // The two literals join into 31 characters, so this box leaves the last item at 0xFFFF.
        // The "32 characters" row is the one that fills every item.
        const QString caixa = QStringLiteral("0000012340000000042110" "12%12345g");
        QTest::newRow("box") << 1 << registros(caixa) << caixa;
        QTest::newRow("32 characters") << 1 << registros(QString(32, QLatin1Char('7'))) << QString(32, QLatin1Char('7'));
        QTest::newRow("value 65 is A") << 1 << QVector<quint16>{65} + QVector<quint16>(31, 0xFFFF) << QStringLiteral("A");
        // An empty item in the middle is skipped and does not end the reading: 65, 0xFFFF, 66
        // gives "AB".
        QTest::newRow("empty items add nothing") << 1 << QVector<quint16>{65, 0xFFFF, 66} + QVector<quint16>(29, 0xFFFF)
                                                 << QStringLiteral("AB");
        // Item values are taken as UTF-16 codes: 0x00E7 is ç and 0x20AC is €. The second does not
        // fit in one byte, so a detour through Latin-1 would lose it.
        QTest::newRow("non-Latin code") << 1 << QVector<quint16>{0x00E7, 0x20AC} + QVector<quint16>(30, 0xFFFF)
                                        << QString::fromUtf8("ç€");
        // A box with nothing in it looks the same to the caller as no box: an empty reading and an
        // empty error.
        QTest::newRow("identifier 1, all items empty") << 1 << QVector<quint16>(32, 0xFFFF) << QString();
        QTest::newRow("identifier 0") << 0 << registros(caixa) << QString();
        // The identifier has to be exactly 1. Other values mean that no box is waiting; they are
        // not an error.
        QTest::newRow("identifier 2") << 2 << registros(caixa) << QString();
        QTest::newRow("identifier empty") << 0xFFFF << registros(caixa) << QString();
    }
    void reading_fromRegisters()
    {
        QFETCH(int, identificador);
        QFETCH(QVector<quint16>, dados);
        QFETCH(QString, esperado);
        LigacaoPLC plc;
        QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO01")), QString());
        // Presented after the set-up, so the values can only come from the poll itself and not
        // from something kept while connecting.
        apresentar(identificador, dados);
        QString vERRO;
        QCOMPARE(plc.ObterLeituraCaixa(vERRO), esperado);
        QCOMPARE(vERRO, QString());
    }

    // A control character (an item holding 0) is no character of a box's reading: the reading
    // gets the data tag's error, so the cycle logs it instead of storing the character.
    void reading_controlCharacter_error9997()
    {
        LigacaoPLC plc;
        QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO01")), QString());
        apresentar(1, QVector<quint16>{65, 0, 66} + QVector<quint16>(29, 0xFFFF));
        QString vERRO;
        // The reading comes back whole, with the 0 in the middle and the "B" after it. An
        // unreadable item ends the reading early; a control character raises the same error code
        // without cutting anything.
        QCOMPARE(plc.ObterLeituraCaixa(vERRO), QStringLiteral("A") + QChar(0) + QStringLiteral("B"));
        QCOMPARE(vERRO, MensagemErro(QStringLiteral("ERROR_9997")));
    }

    void reading_identifierUnreadable_error9996AndNoBox()
    {
        // 900 is a well-formed address, so set-up accepts it. It lies beyond the 256 registers, so
        // the failure appears on the first read. The data registers do hold "ABC", which must not
        // be returned without a readable identifier.
        gravarTags(servidorTag(), QStringLiteral("900"), QString::number(DADOS), QString::number(ESCRITA));
        LigacaoPLC plc;
        QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO01")), QString());
        apresentar(1, registros(QStringLiteral("ABC")));
        QString vERRO;
        QCOMPARE(plc.ObterLeituraCaixa(vERRO), QString());
        QCOMPARE(vERRO, erro("ERROR_9996"));
    }

    void reading_dataItemFailsHalfway_error9997KeepsCharactersSoFar()
    {
        // Items 253..255 exist in this PLC's map, 256 and after do not.
        gravarTags(servidorTag(), QString::number(IDENT), QStringLiteral("253"), QString::number(ESCRITA));
        LigacaoPLC plc;
        QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO01")), QString());
        // Written directly because apresentar() fills from DADOS, while this case's base is 253.
        // The fourth item asks for register 256, the read is refused, and the three characters
        // already gathered are kept next to the error.
        clp.definirRegistros(253, {'A', 'B', 'C'});
        clp.definirRegistro(IDENT, 1);
        QString vERRO;
        QCOMPARE(plc.ObterLeituraCaixa(vERRO), QStringLiteral("ABC"));
        QCOMPARE(vERRO, erro("ERROR_9997"));
    }

    void valueText_identifierAndDataItems_data()
    {
        QTest::addColumn<WTValor>("identificador");
        QTest::addColumn<QList<WTValor>>("dados");
        QTest::addColumn<QString>("esperado");
        QTest::addColumn<QString>("erroEsperado");
        // The codes of "A" and "B". Rows that expect an empty text with this data show that the
        // identifier was turned down, not that the data was missing.
        const QList<WTValor> ab{inteiro(65), inteiro(66)};
        QTest::newRow("text 1") << texto(QStringLiteral("1")) << ab << QStringLiteral("AB") << QString();
        // The identifier is compared as text with "1", with no trimming and no conversion to a
        // number or a truth value. The near misses here and below count as no box and give no
        // error.
        QTest::newRow("leading blank") << texto(QStringLiteral(" 1")) << ab << QString() << QString();
        QTest::newRow("leading zero") << texto(QStringLiteral("01")) << ab << QString() << QString();
        QTest::newRow("trailing blank") << texto(QStringLiteral("1 ")) << ab << QString() << QString();
        QTest::newRow("text True") << texto(QStringLiteral("True")) << ab << QString() << QString();
        // Unlike the identifier, a data item that arrives as text is converted to a number: "65"
        // becomes the code 65 and so "A".
        QTest::newRow("data as text 65") << inteiro(1) << QList<WTValor>{texto(QStringLiteral("65")), texto(QStringLiteral("66"))}
                                         << QStringLiteral("AB") << QString();
        // The 67 after the bad item would be a "C". It is missing from the expected text because
        // the reading stops at the first item that is not a code.
        QTest::newRow("letters keep what came before")
            << inteiro(1) << QList<WTValor>{inteiro(65), texto(QStringLiteral("AB")), inteiro(67)} << QStringLiteral("A")
            << erro("ERROR_9997");
        QTest::newRow("decimal is not a code") << inteiro(1) << QList<WTValor>{inteiro(65), texto(QStringLiteral("6.5"))}
                                               << QStringLiteral("A") << erro("ERROR_9997");
        QTest::newRow("negative code") << inteiro(1) << QList<WTValor>{inteiro(-1)} << QString() << erro("ERROR_9997");
        // 0x10000 is one more than the largest 16-bit code. Cut to 16 bits it would turn into 0,
        // so it has to be refused before any narrowing.
        QTest::newRow("code past UTF-16") << inteiro(1) << QList<WTValor>{inteiro(65), inteiro(0x10000)}
                                          << QStringLiteral("A") << erro("ERROR_9997");
    }
    void valueText_identifierAndDataItems()
    {
        QFETCH(WTValor, identificador);
        QFETCH(QList<WTValor>, dados);
        QFETCH(QString, esperado);
        QFETCH(QString, erroEsperado);
        LigacaoPLC plc(funcoesFalsas());
        QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO01")), QString());
        // Data items that a row leaves out are answered with an empty WTValor and add nothing to
        // the reading, which is why two planted values are enough for "AB".
        falso.valores.insert(H_IDENT, identificador);
        for (int k = 0; k < dados.size(); ++k)
            falso.valores.insert(hDado(k), dados[k]);
        QString vERRO;
        QCOMPARE(plc.ObterLeituraCaixa(vERRO), esperado);
        QCOMPARE(vERRO, erroEsperado);
    }

    void reading_dataReadFails_error9997StopsAtThatItem()
    {
        LigacaoPLC plc(funcoesFalsas());
        QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO01")), QString());
        falso.valores.insert(H_IDENT, inteiro(1));
        // Item k holds the digit k % 10, so the text shows where the reading stopped: "01234"
        // means that items 0 to 4 were taken.
        for (int k = 0; k < 32; ++k)
            falso.valores.insert(hDado(k), inteiro('0' + k % 10));
        falso.falhas.insert(hDado(5));
        // Reset after the set-up, so the count below covers this one poll.
        falso.leituras = 0;
        QString vERRO;
        QCOMPARE(plc.ObterLeituraCaixa(vERRO), QStringLiteral("01234"));
        QCOMPARE(vERRO, erro("ERROR_9997"));
        QCOMPARE(falso.leituras, 1 + 6); // identifier, items 0 to 5, nothing after the failure
    }

    void longNames_onlyFirst100CharactersReachTheLibrary()
    {
        // Cut at 100 characters these name registers 10 and 11 and the test server; whole,
        // they would name registers 1099 and 1177 (outside this PLC) and an invalid server.
        const QString ident = QString(98, QLatin1Char('0')) + QStringLiteral("10") + QStringLiteral("99");
        // 98 zeros, "11" and "77" make 102 characters. The first 100 read as register 11, the
        // whole as 1177. The identifier above is built the same way for 10 and 1099.
        const QString escrita = QString(98, QLatin1Char('0')) + QStringLiteral("11") + QStringLiteral("77");
        // Padded with blanks to 100 characters before the "99", so the cut leaves the true address
        // followed by blanks, which the real library has to accept.
        const QString servidor = servidorTag().leftJustified(100, QLatin1Char(' ')) + QStringLiteral("99");
        gravarTags(servidor, ident, QString::number(DADOS), escrita);
        LigacaoPLC plc;
        QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO01")), QString());
        QCOMPARE(plc.TagIdent(), ident); // kept whole; cut only on the way to the library
        clp.definirRegistros(DADOS, registros(QStringLiteral("XY")));
        clp.definirRegistro(10, 1);
        QString vERRO;
        QCOMPARE(plc.ObterLeituraCaixa(vERRO), QStringLiteral("XY"));
        QCOMPARE(vERRO, QString());
        QVERIFY(plc.EscreverTagPLC(escrita, LigacaoPLC::SLOT_ESCRITA, QStringLiteral("1")));
        QCOMPARE(clp.registro(11), quint16(1));

        LigacaoPLC registrado(funcoesFalsas());
        const QString longo = QString(150, QLatin1Char('7'));
        gravarTags(longo, longo, QStringLiteral("1"), longo);
        QCOMPARE(registrado.Configurar(1, QStringLiteral("ESTACAO01")), QString());
        QCOMPARE(falso.servidor, QByteArray(100, '7'));
        QCOMPARE(falso.nomes.at(0), QByteArray(100, '7'));
        QCOMPARE(falso.nomes.at(1), QByteArray(100, '7'));
        // Data item names are the base name with the item's index in brackets. They begin at
        // position 2, after the write item and the identifier, so item 31 is at position 33.
        QCOMPARE(falso.nomes.at(2), QByteArray("1[0]"));
        QCOMPARE(falso.nomes.at(33), QByteArray("1[31]"));
    }

    void stopWhileConnected_writesZeroReleasesEverythingSecondStopDoesNothing()
    {
        LigacaoPLC plc;
        QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO01")), QString());
        QVERIFY(plc.EscreverTagPLC(plc.TagWrite(), LigacaoPLC::SLOT_ESCRITA, QStringLiteral("1")));
        QTRY_COMPARE(clp.clientesConectados(), 1);
        // The form's stop: "0", then the disconnection.
        QVERIFY(plc.EscreverTagPLC(plc.TagWrite(), LigacaoPLC::SLOT_ESCRITA, QStringLiteral("0")));
        QCOMPARE(clp.registro(ESCRITA), quint16(0));
        plc.DesconectarThread();
        QVERIFY(!plc.Conectado());
        QCOMPARE(plc.Conexao(), -1);
        QCOMPARE(plc.ItensAdicionados(), 0);
        QTRY_COMPARE(clp.clientesConectados(), 0);
        // Second stop: nothing reaches the PLC any more.
        const quint64 pedidos = clp.requisicoesRecebidas();
        // A 5 that the link would not write itself. The register already held 0, so without this a
        // stray "0" from the second stop would leave no trace.
        clp.definirRegistro(ESCRITA, 5);
        QVERIFY(!plc.EscreverTagPLC(plc.TagWrite(), LigacaoPLC::SLOT_ESCRITA, QStringLiteral("0")));
        plc.DesconectarThread();
        apresentar(1, registros(QStringLiteral("A")));
        QString vERRO;
        QCOMPARE(plc.ObterLeituraCaixa(vERRO), QString());
        // Polling a stopped link is not an error. A worker still in its loop gets an empty reading
        // and an empty error, the same as when no box is waiting.
        QCOMPARE(vERRO, QString());
        // The request count also covers reads, which change no register. The values set just above
        // are placed in the server directly and do not count as requests.
        QCOMPARE(clp.requisicoesRecebidas(), pedidos);
        QCOMPARE(clp.registro(ESCRITA), quint16(5));
    }

    void stop_releasesEachItemGroupAndConnectionOnce()
    {
        {
            LigacaoPLC plc(funcoesFalsas());
            QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO01")), QString());
            QCOMPARE(plc.ItensServidor(), (QStringList{QStringLiteral("Canal1.Ident"), QStringLiteral("Canal1.Dados")}));
            plc.DesconectarThread();
            // Sorted on a copy, so the case requires that each handle is released once but leaves
            // the order of release open.
            QList<int32_t> removidos = falso.removidos;
            std::sort(removidos.begin(), removidos.end());
            QList<int32_t> todos;
            for (int32_t h = 1; h <= 34; ++h)
                todos << h;
            QCOMPARE(removidos, todos);
            QCOMPARE(falso.gruposRemovidos, 1);
            QCOMPARE(falso.desconexoes, 1);
            plc.DesconectarThread();
        }
        // Neither the second stop nor the destruction releases anything again.
        QCOMPARE(falso.removidos.size(), 34);
        QCOMPARE(falso.gruposRemovidos, 1);
        QCOMPARE(falso.desconexoes, 1);
    }

    void destroyedWhileConnected_releasesTheConnection()
    {
        {
            LigacaoPLC plc;
            // No DesconectarThread() here: leaving the scope has to close the connection by
            // itself, and the server seeing its client go is the proof.
            QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO01")), QString());
            QTRY_COMPARE(clp.clientesConectados(), 1);
        }
        QTRY_COMPARE(clp.clientesConectados(), 0);
    }

    void libraryUnusable_error9994NoBoxNoConnection_data()
    {
        QTest::addColumn<QByteArray>("conteudo"); // empty: no file at all
        QTest::newRow("file missing") << QByteArray();
        QTest::newRow("not a library") << QByteArray("isto não é uma biblioteca");
    }
    void libraryUnusable_error9994NoBoxNoConnection()
    {
        QFETCH(QByteArray, conteudo);
        QTemporaryDir pasta;
        const QString caminho = QDir(pasta.path()).filePath(QStringLiteral("libWTClient.so"));
        // In the missing-file row the folder stays empty, but caminho is still needed, because the
        // failure detail names the full path that was tried.
        if (!conteudo.isEmpty()) {
            QFile f(caminho);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(conteudo);
        }
        LigacaoPLC plc(pasta.path());
        QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO01")), erro("ERROR_9994"));
        // The wording for a missing file is compared in full. For a file that cannot be loaded the
        // case just asks that some detail is given.
        if (conteudo.isEmpty())
            QCOMPARE(plc.DetalheFalha(),
                     QStringLiteral("Ocorreu uma falha na carga da biblioteca dinâmica \"%1\"!").arg(caminho));
        else
            QVERIFY(!plc.DetalheFalha().isEmpty());
        QVERIFY(!plc.Conectado());
        QVERIFY(plc.TagServer().isEmpty()); // stopped before the tag names
        QVERIFY(dialogos.pedidos().isEmpty());
        QCOMPARE(clp.clientesConectados(), 0);
        QString vERRO;
        // After a failed set-up the link must still take the calls of a normal run: a poll gives
        // nothing, a write returns false and a stop goes through.
        QCOMPARE(plc.ObterLeituraCaixa(vERRO), QString());
        QVERIFY(!plc.EscreverTagPLC(QString(), LigacaoPLC::SLOT_ESCRITA, QStringLiteral("1")));
        plc.DesconectarThread();
    }

    void defaultFolder_isTheRunningProgramsFolder()
    {
        // Every LigacaoPLC built here without arguments depends on this file standing next to the
        // test program. If it is missing, this check says so more directly than the ERROR_9994 of
        // the other cases.
        QVERIFY(QFileInfo::exists(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libWTClient.so"))));
        LigacaoPLC plc;
        QCOMPARE(plc.CarregarBiblioteca(), QString());
        QCOMPARE(plc.DetalheFalha(), QString());
    }

    void tagNamesUnreadable_error9994()
    {
        // A thread without a database connection: the statement cannot run.
        QString resultado;
        QString detalhe;
        std::thread t([&] {
            LigacaoPLC plc;
            resultado = plc.Configurar(1, QStringLiteral("ESTACAO01"));
            detalhe = plc.DetalheFalha();
        });
        // The two results are written by the other thread through references, so they may be read
        // only after the join.
        t.join();
        QCOMPARE(resultado, erro("ERROR_9994"));
        QVERIFY(!detalhe.isEmpty());
        QVERIFY(dialogos.pedidos().isEmpty());
    }

    void serverUnreachableOrNotSetUp_error9995WithWarningBox_data()
    {
        QTest::addColumn<bool>("comLinha");
        QTest::addColumn<QString>("servidor");
        // portaLivre() has closed its socket again, so a connection to this port is refused.
        QTest::newRow("nothing listening") << true << QStringLiteral("127.0.0.1:%1").arg(portaLivre());
        QTest::newRow("server tag empty") << true << QString();
        // With no row the server name is empty too, so this ends in the same error and the same
        // box as an empty server tag.
        QTest::newRow("no tag row for the workstation") << false << QString();
    }
    void serverUnreachableOrNotSetUp_error9995WithWarningBox()
    {
        QFETCH(bool, comLinha);
        QFETCH(QString, servidor);
        if (comLinha)
            gravarTags(servidor, QString::number(IDENT), QString::number(DADOS), QString::number(ESCRITA));
        else
            db->exec(QStringLiteral("DELETE FROM kalda_pcp.parametro_balanca"));
        LigacaoPLC plc;
        QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO01")), erro("ERROR_9995"));
        QVERIFY(!plc.Conectado());
        const auto pedidos = dialogos.pedidos();
        QCOMPARE(pedidos.size(), 1);
        QCOMPARE(pedidos[0].tipo, PedidoDialogo::Caixa);
        // Spelled out instead of taken from erro(), so this fixes the text the user sees, code
        // prefix included. The other set-up errors are only returned; this one also opens a box.
        QCOMPARE(pedidos[0].texto, QStringLiteral("ERROR_9995: Tag referente ao servidor divergente ou não parametrizada"));
        QCOMPARE(pedidos[0].titulo, QStringLiteral(".:: Advertência ::."));
        QCOMPARE(pedidos[0].icone, QMessageBox::Warning);
        QCOMPARE(pedidos[0].botoes, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    void badItemNames_setupFails_data()
    {
        QTest::addColumn<QString>("ident");
        QTest::addColumn<QString>("leitura");
        QTest::addColumn<QString>("escrita");
        QTest::addColumn<QString>("esperado");
        QTest::addColumn<int>("adicionados");
        // The expected count includes the item that was refused: the write item comes first, so
        // its failure gives 1, the identifier's gives 2 and the first data item's gives 3.
        QTest::newRow("write item not set") << QStringLiteral("100") << QStringLiteral("110") << QString()
                                            << erro("ERROR_9996") << 1;
        QTest::newRow("identifier not an address") << QStringLiteral("Ident") << QStringLiteral("110")
                                                   << QStringLiteral("101") << erro("ERROR_9996") << 2;
        QTest::newRow("data base not an address") << QStringLiteral("100") << QStringLiteral("Dados")
                                                  << QStringLiteral("101") << erro("ERROR_9993") << 3;
        // Modbus addresses end at 65535, so the base 65530 has room for six data items. Write
        // item, identifier, those six and the refused seventh make 9. Set-up checks the form of an
        // address, not whether this PLC has the register.
        QTest::newRow("data items past the last register") << QStringLiteral("100") << QStringLiteral("65530")
                                                           << QStringLiteral("101") << erro("ERROR_9993") << 9;
    }
    void badItemNames_setupFails()
    {
        QFETCH(QString, ident);
        QFETCH(QString, leitura);
        QFETCH(QString, escrita);
        QFETCH(QString, esperado);
        QFETCH(int, adicionados);
        gravarTags(servidorTag(), ident, leitura, escrita);
        LigacaoPLC plc;
        QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO01")), esperado);
        QCOMPARE(plc.ItensAdicionados(), adicionados);
        QVERIFY(dialogos.pedidos().isEmpty());
    }

    void pollInterval_defaultFourMillisecondsAndConfigurable()
    {
        // The link's waits run on this test clock, so the differences can be compared exactly,
        // with no allowance for a slow machine.
        RelogioTeste relogio;
        {
            LigacaoPLC plc;
            QCOMPARE(plc.IntervaloLeitura(), 4);
            const qint64 antes = relogio.milissegundos();
            plc.AguardarProximaLeitura();
            QCOMPARE(relogio.milissegundos() - antes, qint64(4));
            plc.setIntervaloLeitura(25);
            plc.AguardarProximaLeitura();
            // Measured from the same start as the first wait, so it is the sum 4 + 25.
            QCOMPARE(relogio.milissegundos() - antes, qint64(29));
        }
        qputenv("KALDA_PLC_INTERVALOLEITURA", "40");
        LigacaoPLC configurada;
        // Cleared before the value is checked: the link takes the setting while it is being
        // constructed. It also keeps the 40 out of the later cases, even if the comparison fails.
        qunsetenv("KALDA_PLC_INTERVALOLEITURA");
        QCOMPARE(configurada.IntervaloLeitura(), 40);
    }

    void plcDiesMidRun_error9996ThenReadsAgainWhenBack()
    {
        // Shortens the library's wait, so that the reads and writes against the stopped server end
        // soon.
        qputenv("WTCLIENT_TIMEOUT_MS", "200");
        ServidorModbus outro(256);
        QVERIFY(outro.iniciar());
        const quint16 porta = outro.porta();
        gravarTags(QStringLiteral("127.0.0.1:%1").arg(porta), QString::number(IDENT), QString::number(DADOS),
                   QString::number(ESCRITA));
        LigacaoPLC plc;
        // The result is kept and compared only after the variable is cleared. A failing QCOMPARE
        // leaves the function at once and would otherwise leave the short limit set for the
        // following cases.
        const QString r = plc.Configurar(1, QStringLiteral("ESTACAO01"));
        qunsetenv("WTCLIENT_TIMEOUT_MS");
        QCOMPARE(r, QString());
        outro.definirRegistros(DADOS, registros(QStringLiteral("OK")));
        outro.definirRegistro(IDENT, 1);
        QString vERRO;
        QCOMPARE(plc.ObterLeituraCaixa(vERRO), QStringLiteral("OK"));

        outro.parar();
        QCOMPARE(plc.ObterLeituraCaixa(vERRO), QString());
        QCOMPARE(vERRO, erro("ERROR_9996"));
        QVERIFY(!plc.EscreverTagPLC(plc.TagWrite(), LigacaoPLC::SLOT_ESCRITA, QStringLiteral("1")));

        // It has to be the same port, because the link goes back to the address it was set up
        // with. Between the stop and this start another process can take it, which says nothing
        // about the link, hence the skip.
        if (!outro.iniciar(QStringLiteral("127.0.0.1"), porta))
            QSKIP("the port was taken by another process meanwhile");
        vERRO.clear();
        // There is no second Configurar: the link has to find its way back on the next poll. The
        // box is still there because the server keeps its registers across the stop.
        QCOMPARE(plc.ObterLeituraCaixa(vERRO), QStringLiteral("OK"));
        QCOMPARE(vERRO, QString());
    }

    void stopWhileWorkerPolls_noFreedHandleUsed_readsEndQuietly()
    {
        LigacaoPLC plc;
        QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO01")), QString());
        plc.setIntervaloLeitura(1);
        apresentar(1, registros(QStringLiteral("CAIXA")));
        std::atomic<bool> parar{false};
        std::atomic<int> caixas{0};
        std::atomic<int> erradas{0};
        std::atomic<int> erros{0};
        std::thread trabalhador([&] {
            // No handshake takes place here, so the identifier stays 1 and the same box is read
            // over and over. Anything other than "CAIXA" or nothing is a reading torn by the
            // concurrent writes or the stop, and is counted as wrong.
            while (!parar) {
                QString vERRO;
                const QString leitura = plc.ObterLeituraCaixa(vERRO);
                if (!vERRO.isEmpty())
                    ++erros;
                if (leitura.isEmpty()) {
                    plc.AguardarProximaLeitura();
                } else if (leitura == QLatin1String("CAIXA")) {
                    ++caixas;
                } else {
                    ++erradas;
                }
            }
        });
        // The stop is only meaningful once the worker is truly reading, so at least one complete
        // box has to come first.
        QTRY_VERIFY(caixas > 0);
        // Writes from this thread while the worker reads through the same link. The last of the
        // twenty is i = 19 and writes "1", so the "0" after the loop really changes the register.
        for (int i = 0; i < 20; ++i)
            plc.EscreverTagPLC(plc.TagWrite(), LigacaoPLC::SLOT_ESCRITA, QString::number(i % 2));
        plc.EscreverTagPLC(plc.TagWrite(), LigacaoPLC::SLOT_ESCRITA, QStringLiteral("0"));
        plc.DesconectarThread(); // while the worker is still polling
        const int depois = caixas;
        // Leaves the worker time to poll the stopped link many times before it is told to end.
        // Those polls must bring neither boxes nor errors.
        QTest::qWait(20);
        parar = true;
        trabalhador.join();
        QCOMPARE(erradas.load(), 0);
        QCOMPARE(erros.load(), 0);
        QVERIFY(caixas - depois <= 1); // at most the reading that was in progress
        QCOMPARE(clp.registro(ESCRITA), quint16(0));
    }

    // A box whose first item is no character gives an empty reading with ERROR_9997: the
    // cycle then writes no "0" and the PLC keeps offering it. It is handed over once; the
    // identifier going back to 0, or other data, is another box.
    void unreadableBox_handedOverOncePerPresentedBox()
    {
        auto ligacao = std::make_unique<LigacaoPLC>(funcoesFalsas());
        QCOMPARE(ligacao->Configurar(1, QStringLiteral("ESTACAO01")), QString());
        // The source takes over the link, so Configurar and everything else that needs the link
        // directly has to happen before the move.
        FontePLC fonte(std::move(ligacao), {});
        falso.valores.insert(H_IDENT, texto(QStringLiteral("1")));
        falso.valores.insert(hDado(0), texto(QStringLiteral("X")));
        falso.valores.insert(hDado(1), inteiro('A'));
        // Joins reading and error into one text: "|" alone is a quiet poll, "|" followed by a
        // message is a failed box, and "CB|" is a good one.
        auto poll = [&] {
            QString vERRO;
            const QString leitura = fonte.ObterLeituraCaixa(vERRO);
            return leitura + QLatin1Char('|') + vERRO;
        };
        const QString falha = QLatin1Char('|') + erro("ERROR_9997");
        QCOMPARE(poll(), falha);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(poll(), QStringLiteral("|"));
        falso.valores.insert(H_IDENT, texto(QStringLiteral("0")));
        QCOMPARE(poll(), QStringLiteral("|"));
        falso.valores.insert(H_IDENT, texto(QStringLiteral("1")));
        QCOMPARE(poll(), falha); // presented again
        QCOMPARE(poll(), QStringLiteral("|"));
        // The change is in item 1, after the item that cannot be read. Telling the boxes apart
        // therefore takes all the data into account, not only the part before the failure.
        falso.valores.insert(hDado(1), inteiro('B'));
        QCOMPARE(poll(), falha); // other data under the same identifier
        QCOMPARE(poll(), QStringLiteral("|"));
        // A good box after it is a box as always.
        falso.valores.insert(hDado(0), inteiro('C'));
        // Item 0 is now a proper code, so the text is "C" plus the "B" planted above, with the
        // error gone.
        QCOMPARE(poll(), QStringLiteral("CB|"));
    }

    // A "0" sent again (the first one was refused) is held before the "1" that follows it;
    // a "0" that went out at once is not.
    void resentBusy_heldTheMinimumBeforeReady()
    {
        auto ligacao = std::make_unique<LigacaoPLC>(funcoesFalsas());
        QCOMPARE(ligacao->Configurar(1, QStringLiteral("ESTACAO01")), QString());
        FontePLC fonte(std::move(ligacao), {});
        QCOMPARE(fonte.TempoMinimoOcupado(), FontePLC::TEMPO_MINIMO_OCUPADO_PADRAO);
        fonte.setTempoMinimoOcupado(60);
        falso.valores.insert(H_IDENT, texto(QStringLiteral("1")));
        falso.valores.insert(hDado(0), inteiro('A'));
        RelogioTeste relogio;
        QString vERRO;
        QCOMPARE(fonte.ObterLeituraCaixa(vERRO), QStringLiteral("A"));
        qint64 antes = relogio.milissegundos();
        fonte.Escrever(false);
        fonte.Escrever(true);
        // The "0" was accepted on the first try, so no time passes on the test clock before the
        // "1".
        QCOMPARE(relogio.milissegundos() - antes, qint64(0));

        QCOMPARE(fonte.ObterLeituraCaixa(vERRO), QStringLiteral("A"));
        falso.escritas.clear();
        falso.escritasRecusadas = 1;
        fonte.Escrever(false); // refused: pending
        QCOMPARE(fonte.EscritasPendentes(), 1);
        antes = relogio.milissegundos();
        fonte.Escrever(true); // the box is still on offer: "0" again, held, then "1"
        QCOMPARE(fonte.EscritasPendentes(), 0);
        QCOMPARE(relogio.milissegundos() - antes, qint64(60));
        QCOMPARE(falso.escritas.size(), 2);
        // The refused "0" was not recorded, so this first entry is the repeated one. Its place
        // before the "1" is what the PLC needs in order to notice that the station was busy.
        QCOMPARE(falso.escritas[0].second, QByteArray("0"));
        QCOMPARE(falso.escritas[1].second, QByteArray("1"));
    }

    // The response time limit setting reaches the library with the server's address.
    void responseLimitSetting_reachesTheLibraryWithTheServer()
    {
        {
            LigacaoPLC plc(funcoesFalsas());
            QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO01")), QString());
            // With no limit set, nothing is appended and the address arrives exactly as the tag
            // row has it.
            QCOMPARE(falso.servidor, servidorTag().toLatin1()); // not set: the library's own
        }
        qputenv("KALDA_PLC_TEMPORESPOSTA", "1500");
        gravarTags(servidorTag() + QStringLiteral("/1"), QString::number(IDENT), QString::number(DADOS),
                   QString::number(ESCRITA));
        LigacaoPLC plc(funcoesFalsas());
        // Cleared as soon as the link exists, since the limit is taken in the constructor;
        // Configurar still applies it afterwards.
        qunsetenv("KALDA_PLC_TEMPORESPOSTA");
        QCOMPARE(plc.TempoResposta(), 1500);
        QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO01")), QString());
        QCOMPARE(falso.servidor, (servidorTag() + QStringLiteral("/1?resposta=1500")).toLatin1());
    }

    // The link against a Modbus server that is not line-sim (pymodbus), with the same map
    // and handshake: every box once, in order, the unit id and the response limit from the
    // settings.
    void independentServer_everyBoxOnceInOrder()
    {
        const QString script = QFINDTESTDATA("clp_independente.py");
        QVERIFY(!script.isEmpty());
        const quint16 porta = portaLivre();
        // The boxes have 31, 30 and 29 characters, each shorter than the one before, so a
        // character left over from the previous box would show at the end of a reading.
        const QStringList caixas{QStringLiteral("000001234000000004211012%12345g"),
                                 QStringLiteral("000001234000000004311006%6789g"),
                                 QStringLiteral("000001234000000004411001%700g")};
        QProcess servidor;
        servidor.start(QStringLiteral("/usr/bin/python3"),
                       QStringList{script, QString::number(porta)} + caixas);
        QVERIFY2(servidor.waitForStarted(), qPrintable(servidor.errorString()));
        // The checks below return from the function when they fail. The guard ends the server
        // process on those ways out too, and waits for it so that it does not outlive the case.
        auto encerrar = qScopeGuard([&] {
            servidor.kill();
            servidor.waitForFinished(5000);
        });
        QString saida;
        // Each read empties the pipe, so the pieces are gathered in saida. The word looked for may
        // arrive split in two, and the count at the end needs the earlier output as well.
        QTRY_VERIFY_WITH_TIMEOUT((saida += QString::fromUtf8(servidor.readAllStandardOutput()))
                                     .contains(QLatin1String("escutando")),
                                 20000);
        gravarTags(QStringLiteral("127.0.0.1:%1/1").arg(porta), QString::number(IDENT),
                   QString::number(DADOS), QString::number(ESCRITA));
        qputenv("KALDA_PLC_TEMPORESPOSTA", "3000");
        auto ligacao = std::make_unique<LigacaoPLC>();
        qunsetenv("KALDA_PLC_TEMPORESPOSTA");
        // The server may take a moment after its first line to accept connections.
        QString erroConfig;
        for (int i = 0; i < 50; ++i) {
            erroConfig = ligacao->Configurar(1, QStringLiteral("ESTACAO01"));
            if (erroConfig.isEmpty())
                break;
            // An attempt that cannot connect asks for a warning box, so the record is emptied
            // before the next try. The loop gives up after 50 attempts.
            dialogos.limpar();
            QTest::qWait(100);
        }
        QCOMPARE(erroConfig, QString());
        int perdas = 0;
        FontePLC::Eventos eventos;
        // Captures perdas by reference. The counter is declared before the source that keeps this
        // callback, so it outlives it.
        eventos.ligacaoPerdida = [&](const QString &) { ++perdas; };
        FontePLC fonte(std::move(ligacao), eventos);
        // The first "1" tells the PLC that the station is ready; without it the handshake does not
        // begin.
        fonte.Escrever(true);
        QStringList lidas;
        QElapsedTimer prazo;
        prazo.start();
        // Ends by itself after 60 seconds if a box goes missing, and the list comparison below
        // then shows which one.
        while (lidas.size() < caixas.size() && prazo.elapsed() < 60000) {
            QString vERRO;
            const QString leitura = fonte.ObterLeituraCaixa(vERRO);
            QCOMPARE(vERRO, QString());
            if (leitura.isEmpty()) {
                fonte.AguardarProximaLeitura();
                continue;
            }
            lidas << leitura;
            // Busy takes the box off offer, ready asks for the next. If the second write overtook
            // the first or the "0" were missed, the same box would be read twice and lidas would
            // no longer match.
            fonte.Escrever(false);
            fonte.Escrever(true);
        }
        QCOMPARE(lidas, caixas);
        QCOMPARE(perdas, 0);
        // The line for the last box may still be on its way when the loop ends, so the output is
        // collected until three of them have arrived.
        QTRY_COMPARE_WITH_TIMEOUT(
            int((saida += QString::fromUtf8(servidor.readAllStandardOutput())).count(QLatin1String("retirada "))),
            int(caixas.size()), 10000);
        // The total above would also be right if one box were taken twice and another skipped, so
        // each is counted by its own text.
        for (const QString &c : caixas)
            QCOMPARE(int(saida.count(QStringLiteral("retirada ") + c)), 1);
    }

    void handshakeWithSimulatedConveyor_boxesInOrderAndNoneSkipped()
    {
        // Declared before the simulator, which holds a reference to it, so it is destroyed after
        // it.
        ServidorModbus esteira(256);
        CLPSimulado simulado(esteira);
        QStringList log;
        std::mutex mutexLog;
        simulado.setRegistro([&](const QString &l) {
            // The log lines may arrive on another thread than the one running the case, so both
            // this callback and the checks at the end take the lock.
            std::lock_guard<std::mutex> g(mutexLog);
            log << l;
        });
        const QString caixa1 = QStringLiteral("000001234000000004211012%12345g");
        const QString caixa2 = QStringLiteral("000001234000000004311006%6789g");
        simulado.setLeituras({caixa1, caixa2});
        QVERIFY(esteira.iniciar());
        simulado.iniciar();
        // The addresses come from the simulator's own map and not from IDENT, DADOS and ESCRITA,
        // so both sides agree even if that map changes.
        gravarTags(QStringLiteral("127.0.0.1:%1").arg(esteira.porta()), QString::number(simulado.mapa().identificador),
                   QString::number(simulado.mapa().dados), QString::number(simulado.mapa().escrita));
        LigacaoPLC plc;
        QCOMPARE(plc.Configurar(1, QStringLiteral("ESTACAO01")), QString());
        auto escrever = [&](const char *v) {
            // A failing QVERIFY in here returns from the lambda only. The case is marked as failed
            // but goes on with its next step.
            QVERIFY(plc.EscreverTagPLC(plc.TagWrite(), LigacaoPLC::SLOT_ESCRITA, QString::fromLatin1(v)));
        };
        QString vERRO;
        escrever("1"); // run start: ready, the waiting box is not skipped
        QCOMPARE(plc.ObterLeituraCaixa(vERRO), caixa1);
        escrever("0"); // busy: the PLC clears its identifier
        // There is no wait after the write, so this needs the simulator to have cleared its
        // identifier before the next read is answered.
        QCOMPARE(plc.ObterLeituraCaixa(vERRO), QString());
        escrever("1"); // ready: next box
        QCOMPARE(plc.ObterLeituraCaixa(vERRO), caixa2);
        escrever("0");
        escrever("1");
        QCOMPARE(plc.ObterLeituraCaixa(vERRO), QString()); // no more boxes
        QCOMPARE(vERRO, QString());
        QCOMPARE(simulado.caixasRetiradas(), 2);
        // Held to the end of the function. It is released before the simulator and its server are
        // destroyed, since locals go in reverse order of declaration.
        std::lock_guard<std::mutex> g(mutexLog);
        QVERIFY(log.contains(QStringLiteral("PLC: estação pronta (1)")));
        QVERIFY(log.contains(QStringLiteral("PLC: estação ocupada (0)")));
    }
};

// Supplies main() with the application object. The class with Q_OBJECT is defined in a .cpp file,
// so the generated .moc has to be included after it.
QTEST_MAIN(TstLigacaoPLC)
#include "tst_ligacaoplc.moc"
