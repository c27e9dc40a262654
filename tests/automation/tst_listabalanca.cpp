// The workstation's scale items as the worker reads them: the default item with its INDICE
// and the list of the workstation's ports that INDICE points into.

#include "BancoDados.h"
#include "BancoTeste.h"
#include "Q_Balanca.h"

#include <QTest>

// Fills one workstation with scale items and checks which default, INDICE and port list the two
// queries return for them. Qt Test calls init() and cleanup() around each data row, so a row has
// its own database and sees no items of an earlier one. init() writes the headers and the items
// that must stay out; the test then adds the row's items under header 1, whose station and company
// both queries are bound to. Q_Balanca is expected to give the default item, Q_ListaBalanca one
// line per distinct PORTA.
class TstListaBalanca : public QObject
{
    Q_OBJECT

    std::unique_ptr<BancoTeste> db;

    // Items as "id|porta|ip|ip_porta|comunicacao|padrao", separated by ";"; empty is NULL.
    void gravarItens(const QString &itens, int cabecalho)
    {
        // Empty pieces are dropped between items but kept between fields, so a blank field holds
        // its place: "901|COM0||||1" gives 901, COM0, three empty texts and 1, the six fields
        // checked below.
        for (const QString &item : itens.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QStringList c = item.split(QLatin1Char('|'));
            QVERIFY(c.size() == 6);
            auto valor = [](const QString &t) { return t.isEmpty() ? QVariant() : QVariant(t); };
            // The fields are bound as text or null, hence the casts to numeric. id_balanca is
            // fixed at 1, the scale init() inserts.
            db->exec(QStringLiteral("INSERT INTO kalda_pcp.parametro_balanca_item (id_parametro_balanca_item,"
                                    " id_parametro_balanca, id_balanca, porta, ip, ip_porta, comunicacao, padrao)"
                                    " VALUES (:id::numeric, :cab::numeric, 1, :porta, :ip, :ipp::numeric, :com, :pad::numeric)"),
                     {{QStringLiteral("id"), c[0]}, {QStringLiteral("cab"), cabecalho},
                      {QStringLiteral("porta"), valor(c[1])}, {QStringLiteral("ip"), valor(c[2])},
                      {QStringLiteral("ipp"), valor(c[3])}, {QStringLiteral("com"), valor(c[4])},
                      {QStringLiteral("pad"), c[5]}});
        }
    }

private slots:
    void init()
    {
        db = std::make_unique<BancoTeste>();
        db->anexar();
        db->exec(QStringLiteral("INSERT INTO kalda_pcp.balanca (id_balanca, nome_modelo_balanca, rotina) VALUES (1, 'B', 'G')"));
        // Header 2 differs from header 1 in the station alone and header 3 in the company alone,
        // so each half of the filter has items that it must keep out by itself.
        db->exec(QStringLiteral("INSERT INTO kalda_pcp.parametro_balanca (id_parametro_balanca, estacao, codigo_empresa)"
                                " VALUES (1, 'ESTACAO_T', 1), (2, 'OUTRA', 1), (3, 'ESTACAO_T', 2)"));
        // Other workstations' and companies' items never count.
        gravarItens(QStringLiteral("901|COM0||||1;902|AAA||||0"), 2);
        // COM0 sorts before COM1 and the item is marked as default: if it got through, a second
        // default would appear and the later ports would move by one.
        gravarItens(QStringLiteral("911|COM0||||1"), 3);
    }
    void cleanup() { db.reset(); }

    void indiceAndPortList_data()
    {
        QTest::addColumn<QString>("itens");
        QTest::addColumn<int>("item");   // the default item found, 0 = none
        QTest::addColumn<int>("indice"); // -1 = NULL
        QTest::addColumn<QStringList>("portas");
        // For each expected port, the lowest id among the items that use it.
        QTest::addColumn<QList<int>>("menores");

        QTest::newRow("serial default, network item")
            << QStringLiteral("1|COM1|||S|1;2||127.0.0.1|4001|I|0") << 1 << 0
            << QStringList{QStringLiteral("COM1"), QString()} << QList<int>{1, 2};
        QTest::newRow("network default after the ports")
            << QStringLiteral("1|COM1|||S|0;2||127.0.0.1|4001|I|1") << 2 << 1
            << QStringList{QStringLiteral("COM1"), QString()} << QList<int>{1, 2};
        // Item 1 is on COM3, the last of the sorted ports, so its INDICE is 2 and the ids read 2,
        // 3, 1.
        QTest::newRow("serial ports in port order")
            << QStringLiteral("1|COM3|||S|1;2|COM1|||S|0;3|COM2|||S|0") << 1 << 2
            << QStringList{QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3")}
            << QList<int>{2, 3, 1};
        QTest::newRow("network items by port, then address")
            << QStringLiteral("1|COM2|||S|0;2||10.0.0.2|4001|I|0;3||10.0.0.1|4002|I|1") << 3 << 2
            << QStringList{QStringLiteral("COM2"), QString()} << QList<int>{1, 2};
        QTest::newRow("same network port, addresses in order")
            << QStringLiteral("1||10.0.0.2|4001|I|1;2||10.0.0.1|4001|I|0") << 1 << 1
            << QStringList{QString()} << QList<int>{1};
        // Items 4 and 7 share COM1, which counts once: default 7 gets INDICE 0 and the list shows
        // id 4 for that port.
        QTest::newRow("one port, two items")
            << QStringLiteral("4|COM1|||I|0;7|COM1|||S|1;9|COM2|||S|0") << 7 << 0
            << QStringList{QStringLiteral("COM1"), QStringLiteral("COM2")} << QList<int>{4, 9};
        QTest::newRow("address without TCP port")
            << QStringLiteral("1|COM1|||S|0;2||10.0.0.9||I|1") << 2 << 1
            << QStringList{QStringLiteral("COM1"), QString()} << QList<int>{1, 2};
        // Without port or address the default has a NULL INDICE, yet it still adds the empty PORTA
        // line to the list.
        QTest::newRow("item without any address")
            << QStringLiteral("1|COM1|||S|0;2|||||1") << 2 << -1
            << QStringList{QStringLiteral("COM1"), QString()} << QList<int>{1, 2};
        QTest::newRow("no default item")
            << QStringLiteral("1|COM1|||S|0") << 0 << -1 << QStringList{QStringLiteral("COM1")}
            << QList<int>{1};
    }
    void indiceAndPortList()
    {
        QFETCH(QString, itens);
        QFETCH(int, item);
        QFETCH(int, indice);
        QFETCH(QStringList, portas);
        QFETCH(QList<int>, menores);
        gravarItens(itens, 1);

        Consulta b(QStringLiteral("Q_Balanca"), Q_Balanca);
        b.bind(QStringLiteral("CODIGO_EMPRESA"), 1).bind(QStringLiteral("NOME_ESTACAO"), QStringLiteral("ESTACAO_T")).exec();
        if (item == 0) {
            QVERIFY(!b.next());
        } else {
            QVERIFY(b.next());
            QCOMPARE(b.value(QStringLiteral("ID_PARAMETRO_BALANCA_ITEM")).toInt(), item);
            const QVariant i = b.value(QStringLiteral("INDICE"));
            // A null QVariant converts to 0, which is a real INDICE, so null has to become -1
            // before the comparison.
            QCOMPARE(i.isNull() ? -1 : i.toInt(), indice);
            QCOMPARE(b.value(QStringLiteral("NOME_MODELO_BALANCA")).toString(), QStringLiteral("B"));
            QVERIFY(!b.next());
        }

        Consulta l(QStringLiteral("Q_ListaBalanca"), Q_ListaBalanca);
        l.bind(QStringLiteral("CODIGO_EMPRESA"), 1).bind(QStringLiteral("NOME_ESTACAO"), QStringLiteral("ESTACAO_T")).exec();
        QStringList lidas;
        QList<int> ids;
        int linha = 0;
        while (l.next()) {
            // The lines must be numbered from 0 without gaps, in the order the query returns them.
            QCOMPARE(l.value(QStringLiteral("INDICE")).toInt(), linha++);
            lidas << l.value(QStringLiteral("PORTA")).toString();
            ids << l.value(QStringLiteral("ID_PARAMETRO_BALANCA_ITEM")).toInt();
        }
        QCOMPARE(lidas, portas);
        QCOMPARE(ids, menores);
    }
};

QTEST_MAIN(TstListaBalanca)
#include "tst_listabalanca.moc"
