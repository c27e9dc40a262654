// The network scale's client socket against a real local TCP server.
#include "BancoTeste.h"
#include "Dispositivos.h"
#include "Rotinas.h"
#include "U_RotinaBalanca.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// Builds the settings shared by the tests; only address and port vary. Neither is checked here, so
// an empty address or an out-of-range port reaches ConfigurarPortaBalanca unchanged.
TParametrizacaoPeriferico parametrosRede(const QString &ip, int porta)
{
    TParametrizacaoPeriferico p;
    p.Parametrizado = true;
    p.balancaComunicacao = QStringLiteral("I");
    p.balancaIP = ip;
    p.balancaIpPorta = porta;
    return p;
}

// A port nothing listens on: one the system just handed out and took back.
int portaLivre()
{
    QTcpServer s;
    // Port 0 lets the system choose a free port. A failed listen returns 0, which the caller must
    // rule out before using the result.
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 0;
    const int p = s.serverPort();
    s.close();
    return p;
}

} // namespace

// Each test builds its own dialog recorder, clock and socket, so dialog counts and elapsed time
// never carry over from one test to the next.
class TstSocket : public QObject
{
    Q_OBJECT

private slots:
    void conecta_eQuadroDaBalancaViraPeso()
    {
        DialogosGravados dialogos;
        RelogioTeste relogio;
        QTcpServer servidor;
        QVERIFY(servidor.listen(QHostAddress::LocalHost, 0));
        TClientSocket socket;

        const TParametrizacaoPeriferico p =
            parametrosRede(QStringLiteral("127.0.0.1"), servidor.serverPort());
        // For a network scale the False result does not mean failure; VerificarConexaoSocket below
        // is what tells whether the connection exists.
        QVERIFY(!ConfigurarPortaBalanca(&socket, p)); // serial ports only report True
        QCOMPARE(relogio.milissegundos(),
                 qint64(250)); // the pause goes through the station's clock
        QVERIFY(VerificarConexaoSocket(&socket));
        QVERIFY(socket.Active());
        QCOMPARE(socket.Host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(socket.Port(), int(servidor.serverPort()));
        QVERIFY(dialogos.pedidos().isEmpty());

        // The server only queues the client once the event loop runs, hence the retrying check.
        // The socket taken from the queue stays owned by the server, so the test does not delete
        // it.
        QTRY_VERIFY(servidor.hasPendingConnections());
        QTcpSocket *balanca = servidor.nextPendingConnection();
        QSignalSpy leitura(&socket, &TClientSocket::Read);
        // The stream starts mid-flow: the end byte of an earlier frame, one whole frame, then the
        // first characters of the next. The parser has to pick out the middle one.
        balanca->write("\x03\x02S0012345\x03\x02S00");
        balanca->flush();
        QTRY_VERIFY(leitura.count() > 0);

        TBalanca parser;
        // The eight characters of "S0012345" lie between the start byte 2 and the end byte 3.
        // Positions count from 1: character 1 is the stability flag, characters 2 to 8 are the
        // weight "0012345", and three decimals turn 12345 into 12.345.
        parser.setTamanhoBuffer(8);
        parser.setCaracterInicioString(2);
        parser.setPosicaoInicioPeso(2);
        parser.setTamanhoPeso(7);
        parser.setCasasDecimaisPeso(3);
        parser.setUtilizaEstabilizacaoBalanca(1);
        parser.setPosicaoCaracterEstabilizacao(1);
        parser.setCaracterPesoEstavel(QStringLiteral("S"));
        const QString quadro = parser.geraStringLeitura(socket.ReceiveText());
        QCOMPARE(quadro, QStringLiteral("S0012345"));
        parser.processarString(quadro);
        QCOMPARE(parser.Peso(), 12.345);
        QVERIFY(parser.PesoEstavel());

        // closing drops the connection on both sides
        QSignalSpy desconectou(balanca, &QTcpSocket::disconnected);
        // Active drops at once on this side, but the server's socket reports the disconnection
        // only after events are processed, so that check retries.
        FecharDispositivo(&socket);
        QVERIFY(!socket.Active());
        QTRY_VERIFY(desconectou.count() > 0);
    }

    void conexaoRecusada_avisaComEnderecoEPorta()
    {
        DialogosGravados dialogos;
        RelogioTeste relogio;
        const int porta = portaLivre();
        QVERIFY(porta > 0);
        TClientSocket socket;
        // A refused connection stays silent during configuration; the single warning comes from
        // VerificarConexaoSocket.
        ConfigurarPortaBalanca(&socket, parametrosRede(QStringLiteral("127.0.0.1"), porta));
        QVERIFY(dialogos.pedidos().isEmpty());
        QVERIFY(!VerificarConexaoSocket(&socket));
        QCOMPARE(dialogos.pedidos().size(), 1);
        const PedidoDialogo d = dialogos.pedidos().first();
        QCOMPARE(
            d.texto,
            QStringLiteral("Porta de Comunicação parametrizada \"127.0.0.1:%1\" não existe ou está "
                           "indisponível.")
                .arg(porta));
        QCOMPARE(d.titulo, QStringLiteral(".:: Advertência ::."));
        QCOMPARE(d.icone, QMessageBox::Warning);
    }

    // Supplies the rows for the test of the same name, which runs once per row. Both are rejected
    // while configuring, before any connection check.
    void semEndereco_avisaNaAbertura_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("porta");
        QTest::addColumn<QString>("mensagem");
        QTest::newRow("sem endereco")
            << "" << 0
            << QStringLiteral("Não foi possível abrir a porta de comunicação \":0\n"
                              "Endereço do servidor não informado.");
        // 70000 is above the TCP limit of 65535. The message must show the number as given; cut to
        // 16 bits it would become 4464, a valid port.
        QTest::newRow("porta fora da faixa")
            << "127.0.0.1" << 70000
            << QStringLiteral("Não foi possível abrir a porta de comunicação "
                              "\"127.0.0.1:70000\nPorta TCP inválida: 70000.");
    }
    void semEndereco_avisaNaAbertura()
    {
        QFETCH(QString, ip);
        QFETCH(int, porta);
        QFETCH(QString, mensagem);
        DialogosGravados dialogos;
        RelogioTeste relogio;
        TClientSocket socket;
        QVERIFY(!ConfigurarPortaBalanca(&socket, parametrosRede(ip, porta)));
        QCOMPARE(dialogos.pedidos().size(), 1);
        QCOMPARE(dialogos.pedidos().first().texto, mensagem);
        QCOMPARE(dialogos.pedidos().first().titulo, QStringLiteral(".:: Advertência ::."));
        QVERIFY(!socket.Active());
    }

    void reconfigurar_fechaAConexaoAnterior()
    {
        DialogosGravados dialogos;
        RelogioTeste relogio;
        // Both servers listen at the same time, so their ports are certain to differ.
        QTcpServer a, b;
        QVERIFY(a.listen(QHostAddress::LocalHost, 0));
        QVERIFY(b.listen(QHostAddress::LocalHost, 0));
        TClientSocket socket;
        ConfigurarPortaBalanca(&socket,
                               parametrosRede(QStringLiteral("127.0.0.1"), a.serverPort()));
        QVERIFY(VerificarConexaoSocket(&socket));
        QTRY_VERIFY(a.hasPendingConnections());
        QTcpSocket *primeira = a.nextPendingConnection();
        QSignalSpy caiu(primeira, &QTcpSocket::disconnected);

        // Reuses the socket without closing it first: configuring must itself drop the link to the
        // first server, which the spy on that server's end confirms.
        ConfigurarPortaBalanca(&socket,
                               parametrosRede(QStringLiteral("127.0.0.1"), b.serverPort()));
        QVERIFY(VerificarConexaoSocket(&socket));
        QCOMPARE(socket.Port(), int(b.serverPort()));
        QTRY_VERIFY(caiu.count() > 0);
        QVERIFY(dialogos.pedidos().isEmpty());
    }
};

// Runs with a core application only: there is an event loop for the sockets and retrying checks,
// but no widgets, so warnings are read from the recorder.
QTEST_GUILESS_MAIN(TstSocket)
#include "tst_socket.moc"
