// Printer output against real ports: a TCP label printer, files standing in for devices, the
// system printer writing PDF and a spooled IPP printer.

#include "CodificacaoAnsi.h"
#include "ImpressorasTeste.h"
#include "SaidaImpressora.h"
#include "U_EtiquetaZPL.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Collects what a sender tells the operator, as pairs of text and number in order of arrival, so a
// test can check both the wording and how often it was shown.
struct MensagensGravadas
{
    QList<QPair<QString, int>> itens;
    // The returned function holds a pointer to this object, so the object must stay in place and
    // outlive the sender call that uses it.
    MostradorMensagem mostrador()
    {
        return [this](const QString &t, int f) { itens << qMakePair(t, f); };
    }
};

// Gives an empty array both for a missing file and for an empty one. Tests that need to tell the
// two apart use QFile::exists instead.
QByteArray lerArquivo(const QString &caminho)
{
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The content is on disk when this returns, because the local QFile closes at the end of the
// function. A QVERIFY that fails here marks the test as failed but leaves only this helper; the
// calling test goes on.
void gravarArquivo(const QString &caminho, const QByteArray &dados)
{
    QFile f(caminho);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(dados);
}

// Environment settings for one test, removed when it ends.
class Ajuste
{
public:
    // Only the pointer to the name is kept, so the name must outlive the object; the callers pass
    // string literals.
    Ajuste(const char *nome, const QString &valor) : m_nome(nome) { qputenv(nome, valor.toUtf8()); }
    // The variable is removed, not set back to an earlier value. A setting that has to survive the
    // test, such as the folder set in initTestCase, must be saved and restored by hand.
    ~Ajuste() { qunsetenv(m_nome); }

private:
    const char *m_nome;
};

} // namespace

// Qt Test runs the private slots in the order declared, initTestCase first, and calls a test once
// for each row of the slot with the same name plus "_data". The tests share one temporary folder
// and the process environment, so each one uses its own file names and must leave the environment
// as it found it, or later tests change behaviour.
class tst_SaidaImpressora : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void enviarTextoPorta_impressoraTcp_recebeUtf8ComCrLf();
    void enviarTextoPorta_LPT1_recebeCedilhaEmUtf8();
    void enviarTextoPorta_textoEmBranco_naoAbreAPorta();
    void enviarTextoPorta_portaInacessivel_erroDoPasso_data();
    void enviarTextoPorta_portaInacessivel_erroDoPasso();
    void enviarTextoPorta_impressoraFechaNoMeio_erroAoFechar_data();
    void enviarTextoPorta_impressoraFechaNoMeio_erroAoFechar();
    void enviarTextoPorta_TSPRN_imprimeNaImpressoraDoSistema();
    void caminhoPorta_data();
    void caminhoPorta();
    void windows1252_data();
    void windows1252();
    void enviarArquivoPorta_tresLinhas_chegamNumaLinhaComCrLf();
    void enviarArquivoPorta_bytesAnsi_chegamIguais();
    void enviarArquivoPorta_arquivoVazio_sucessoSemEnvio();
    void enviarArquivoPorta_arquivoInexistente_falhaSemMensagem();
    void enviarArquivoPorta_portaInacessivel_mostraMensagemEFalha();
    void enviarArquivoPorta_impressoraNaoLe_umaMensagemSoUmaEspera();
    void enviarArquivoPorta_arquivoIlegivel_mostraMensagemDeLeitura();
    void enviarArquivoPorta_PRN_imprimeNaImpressoraDoSistema();
    void enviarArquivoSpool_impressoraIpp_recebeOArquivoByteAByte();
    void enviarArquivoSpool_semImpressora_mensagemECodigoNaoZero_data();
    void enviarArquivoSpool_semImpressora_mensagemECodigoNaoZero();
    void enviarArquivoSpool_arquivoInexistente_mensagemDeTransferencia();
    void portaNaoPermitida_erroAoOperadorENadaEscrito_data();
    void portaNaoPermitida_erroAoOperadorENadaEscrito();
    void portaPermitida_chegaAoDestino_data();
    void portaPermitida_chegaAoDestino();
    void compartilhamentoMapeadoParaFila_impressoraIppRecebe();
    void portaDeDispositivo_soLinhaDeImpressora_data();
    void portaDeDispositivo_soLinhaDeImpressora();

private:
    // Lives as long as the test object and is deleted with its contents. It is also the folder
    // where the senders may write files, so a path inside it is accepted as a port.
    QTemporaryDir m_dir;
};

void tst_SaidaImpressora::initTestCase()
{
    // A failure here keeps the other tests from running, which is wanted because nearly all of
    // them build paths in this folder.
    QVERIFY(m_dir.isValid());
    // files standing in for devices live in the folder this installation allows
    qputenv("KALDA_IMPRESSORA_PASTAARQUIVOS", m_dir.path().toUtf8());
}

void tst_SaidaImpressora::enviarTextoPorta_impressoraTcp_recebeUtf8ComCrLf()
{
    ImpressoraTcp impressora;
    EnviarTextoPorta(QStringLiteral("^XA^FDAçúcar mascavo^FS^XZ"), impressora.endereco());
    // Waiting comes first because the job is received apart from the send; reading at(0) from a
    // list that is still empty would abort the program.
    QVERIFY(impressora.aguardarTrabalhos(1));
    QCOMPARE(impressora.trabalhos().at(0), QStringLiteral("^XA^FDAçúcar mascavo^FS^XZ\r\n").toUtf8());
}

void tst_SaidaImpressora::enviarTextoPorta_LPT1_recebeCedilhaEmUtf8()
{
    // The file is not created beforehand: sending to the port has to create it.
    const QString dispositivo = m_dir.filePath(QStringLiteral("lp0"));
    Ajuste lpt1("KALDA_PORTAS_LPT1", dispositivo);
    EnviarTextoPorta(QStringLiteral("ç"), QStringLiteral("LPT1"));
    // "ç" is U+00E7, which UTF-8 writes as the two bytes C3 A7; the line ending is added by the
    // sender.
    QCOMPARE(lerArquivo(dispositivo), QByteArray("\xC3\xA7\r\n"));

    // "PRN" is opened as the device PRN (LPT1's device unless configured): only the file
    // senders print it through the system printer.
    QFile::remove(dispositivo);
    EnviarTextoPorta(QStringLiteral("^XA^XZ"), QStringLiteral("PRN"));
    // The file was removed after the first label, so this content can only come from the second
    // send.
    QCOMPARE(lerArquivo(dispositivo), QByteArray("^XA^XZ\r\n"));
}

// A text of only blanks and a null text both count as nothing to print. The second port is a path
// in a folder that does not exist, so an attempt to open it would raise and fail the test.
void tst_SaidaImpressora::enviarTextoPorta_textoEmBranco_naoAbreAPorta()
{
    ImpressoraTcp impressora;
    EnviarTextoPorta(QStringLiteral("  \r\n  "), impressora.endereco());
    EnviarTextoPorta(QString(), m_dir.filePath(QStringLiteral("nao/existe")));
    // Gives a stray connection time to show up before the count is read; without the wait a zero
    // would prove little.
    QTest::qWait(100);
    QCOMPARE(impressora.conexoes(), 0);
}

void tst_SaidaImpressora::enviarTextoPorta_portaInacessivel_erroDoPasso_data()
{
    QTest::addColumn<QString>("porta");
    QTest::addColumn<QString>("erro");
    // The first row depends on nothing listening at the port that PortaLivre returns.
    const QString livre = QStringLiteral("127.0.0.1:%1").arg(PortaLivre());
    QTest::newRow("tcp sem impressora") << livre
                                        << QStringLiteral("Problemas ao abrir a porta %1 da impressora !").arg(livre);
    // The path lies inside the allowed folder, so it passes the permission check and fails only
    // when opened, its parent folders being absent.
    const QString pasta = m_dir.filePath(QStringLiteral("sem/pasta/lp0"));
    QTest::newRow("caminho inexistente dentro da pasta")
        << pasta << QStringLiteral("Problemas ao abrir a porta %1 da impressora !").arg(pasta);
    // An empty port fails at an earlier step, with a different text. The two spaces in a row are
    // where the port's name would stand.
    QTest::newRow("porta vazia") << QString() << QStringLiteral("Problemas ao abrir conexão com a porta  da impressora !");
}

void tst_SaidaImpressora::enviarTextoPorta_portaInacessivel_erroDoPasso()
{
    QFETCH(QString, porta);
    QFETCH(QString, erro);
    try {
        EnviarTextoPorta(QStringLiteral("^XA^FDx^FS^XZ"), porta);
        // Without this line a send that raises nothing would pass the test unnoticed.
        QFAIL("EnviarTextoPorta should have raised");
    } catch (const std::exception &e) {
        QCOMPARE(QString::fromUtf8(e.what()), erro);
    }
}

void tst_SaidaImpressora::enviarTextoPorta_impressoraFechaNoMeio_erroAoFechar_data()
{
    // Bytes the printer reads of a 2 002-byte label before it drops the connection.
    QTest::addColumn<int>("lidos");
    QTest::newRow("primeiro byte") << 1;
    QTest::newRow("meio") << 1000;
    // Leaves 4 of the 2002 bytes unread: the "XZ" that ends the label and the CR LF after it. Even
    // so small a loss has to be reported.
    QTest::newRow("antes do fim") << 1998;
}

void tst_SaidaImpressora::enviarTextoPorta_impressoraFechaNoMeio_erroAoFechar()
{
    QFETCH(int, lidos);
    ImpressoraTcp impressora;
    // The cut applies to the first connection only; the label sent at the end of this test uses
    // the same printer and arrives whole.
    impressora.cortarConexao(1, lidos);
    // Every byte fits in the socket buffers: writing succeeds, only the end can tell.
    const QString etiqueta =
        QStringLiteral("^XA") + QString(1994, QLatin1Char('x')) + QStringLiteral("^XZ");
    try {
        EnviarTextoPorta(etiqueta, impressora.endereco());
        QFAIL("EnviarTextoPorta should have raised");
    } catch (const std::exception &e) {
        // The text must be the one for closing the port, not the one for sending data: the sender
        // learns of the loss only when it ends the connection.
        QCOMPARE(QString::fromUtf8(e.what()), MensagemFecharPorta());
    }
    QCOMPARE(impressora.cortados().size(), 1);
    // Confirms that the printer really stopped where the row says, so the error above belongs to
    // that cut.
    QCOMPARE(impressora.cortados().at(0).size(), lidos);
    // The next label to a printer that behaves goes through whole.
    EnviarTextoPorta(etiqueta, impressora.endereco());
    QVERIFY(impressora.aguardarTrabalhos(1));
    // The second label is at index 0 because a connection that was cut is kept in cortados and not
    // among the finished jobs.
    QCOMPARE(impressora.trabalhos().at(0), (etiqueta + QStringLiteral("\r\n")).toUtf8());
}

// TSPRN sends the text to the system printer, which the setting below turns into a PDF file. The
// test checks the file's signature and the presence of a page, not the text drawn on it.
void tst_SaidaImpressora::enviarTextoPorta_TSPRN_imprimeNaImpressoraDoSistema()
{
    const QString pdf = m_dir.filePath(QStringLiteral("sistema.pdf"));
    Ajuste saida("KALDA_IMPRESSORA_SISTEMAPDF", pdf);
    EnviarTextoPorta(QStringLiteral("^XA\r\n^FDCaixa 00004521^FS\r\n^XZ"), QStringLiteral("TSPRN"));
    const QByteArray conteudo = lerArquivo(pdf);
    QVERIFY(conteudo.startsWith("%PDF"));
    QVERIFY(conteudo.contains("/Type /Page"));
}

// DOS names count from 1 and Linux devices from 0, so LPT1 becomes /dev/lp0 and COM12 becomes
// /dev/ttyS11. Letter case and a trailing colon make no difference, and a configured path replaces
// the computed one.
void tst_SaidaImpressora::caminhoPorta_data()
{
    QTest::addColumn<QString>("porta");
    QTest::addColumn<QString>("configurado");
    QTest::addColumn<QString>("caminho");
    QTest::newRow("LPT1") << "LPT1" << "" << "/dev/lp0";
    QTest::newRow("lpt2 com dois pontos") << "lpt2:" << "" << "/dev/lp1";
    QTest::newRow("COM3") << "COM3" << "" << "/dev/ttyS2";
    QTest::newRow("COM12") << "COM12" << "" << "/dev/ttyS11";
    QTest::newRow("PRN segue LPT1") << "PRN" << "" << "/dev/lp0";
    QTest::newRow("LPT1 configurada") << "LPT1" << "/dev/usb/lp0" << "/dev/usb/lp0";
    QTest::newRow("caminho linux") << "/dev/usb/lp1" << "" << "/dev/usb/lp1";
    // A name that is not a known device comes back unchanged. It is then up to the sender to
    // accept it as a file or refuse it, as the LPT10 row of portaNaoPermitida shows.
    QTest::newRow("LPT10 não é dispositivo") << "LPT10" << "" << "LPT10";
}

void tst_SaidaImpressora::caminhoPorta()
{
    QFETCH(QString, porta);
    QFETCH(QString, configurado);
    QFETCH(QString, caminho);
    // Held by pointer so that the variable is set only for rows that configure one, yet stays set
    // until the test ends. A plain object inside the if would be gone before CaminhoPorta runs.
    std::unique_ptr<Ajuste> ajuste;
    if (!configurado.isEmpty())
        ajuste = std::make_unique<Ajuste>("KALDA_PORTAS_LPT1", configurado);
    QCOMPARE(CaminhoPorta(porta), caminho);
}

void tst_SaidaImpressora::windows1252_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << "^XA^XZ" << QByteArray("^XA^XZ");
    QTest::newRow("latin-1") << "çãé" << QByteArray("\xE7\xE3\xE9");
    // These characters and those of the next row sit in the range 80 to 9F, where Windows-1252
    // differs from Latin-1. An encoder that only did Latin-1 would pass the row above and fail
    // here.
    QTest::newRow("euro e aspas") << "€“”" << QByteArray("\x80\x93\x94");
    QTest::newRow("Ž e Ÿ") << "ŽŸ" << QByteArray("\x8E\x9F");
    // A character the code page lacks becomes a question mark instead of stopping the conversion.
    QTest::newRow("fora da página") << "字" << QByteArray("?");
}

void tst_SaidaImpressora::windows1252()
{
    QFETCH(QString, texto);
    QFETCH(QByteArray, bytes);
    QCOMPARE(CodificarAnsi(texto), bytes);
    // The replaced character cannot be recovered: "?" decodes to "?" and not to the original, so
    // that row is checked in one direction only.
    if (!bytes.contains('?'))
        QCOMPARE(DecodificarAnsi(bytes), texto);
    // every byte survives a read and a write, also the five unassigned ones
    QByteArray todos;
    // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        todos.append(static_cast<char>(b));
    // The unassigned bytes are 81, 8D, 8F, 90 and 9D. If decoding turned them into a replacement
    // character, a file read and written again would change.
    QCOMPARE(CodificarWindows1252(DecodificarWindows1252(todos)), todos);
}

// Line breaks inside the file are dropped and a single CR LF closes the label, so three lines
// reach the printer as one. The break at the end of the file does not add a second one.
void tst_SaidaImpressora::enviarArquivoPorta_tresLinhas_chegamNumaLinhaComCrLf()
{
    ImpressoraTcp impressora;
    const QString arquivo = m_dir.filePath(QStringLiteral("etiqueta_3linhas"));
    gravarArquivo(arquivo, "^XA\r\n^FO50,50^FDCaixa^FS\r\n^XZ\r\n");
    MensagensGravadas m;
    // The result reads the other way round from what one may expect: EnviarArquivoPorta returns
    // false on success and true on failure.
    QCOMPARE(EnviarArquivoPorta(arquivo, impressora.endereco(), m.mostrador()), false);
    QVERIFY(impressora.aguardarTrabalhos(1));
    QCOMPARE(impressora.trabalhos().at(0), QByteArray("^XA^FO50,50^FDCaixa^FS^XZ\r\n"));
    QVERIFY(m.itens.isEmpty());
}

// Bytes from a file go out as they are, unlike text given to EnviarTextoPorta, which is encoded as
// UTF-8. E7 stays E7 here and would be C3 A7 there.
void tst_SaidaImpressora::enviarArquivoPorta_bytesAnsi_chegamIguais()
{
    const QString dispositivo = m_dir.filePath(QStringLiteral("ansi_lp"));
    const QString arquivo = m_dir.filePath(QStringLiteral("etiqueta_ansi"));
    // The literal is split after \xFA because a hex escape takes every hex digit that follows, and
    // the "ca" of "car" would be read as part of the number. This file breaks its lines with LF
    // alone and has no break at the end.
    gravarArquivo(arquivo, "^FDA\xE7\xFA""car \x80 5^FS\n^XZ");
    MensagensGravadas m;
    QCOMPARE(EnviarArquivoPorta(arquivo, dispositivo, m.mostrador()), false);
    QCOMPARE(lerArquivo(dispositivo), QByteArray("^FDA\xE7\xFA""car \x80 5^FS^XZ\r\n"));
}

void tst_SaidaImpressora::enviarArquivoPorta_arquivoVazio_sucessoSemEnvio()
{
    ImpressoraTcp impressora;
    const QString arquivo = m_dir.filePath(QStringLiteral("etiqueta_vazia"));
    gravarArquivo(arquivo, "");
    MensagensGravadas m;
    // An empty file is a success with nothing to do: no message, and the port is not opened.
    QCOMPARE(EnviarArquivoPorta(arquivo, impressora.endereco(), m.mostrador()), false);
    QTest::qWait(100);
    QCOMPARE(impressora.conexoes(), 0);
    QVERIFY(m.itens.isEmpty());
}

void tst_SaidaImpressora::enviarArquivoPorta_arquivoInexistente_falhaSemMensagem()
{
    ImpressoraTcp impressora;
    MensagensGravadas m;
    // A missing file is reported through the return value alone. A caller that wants the operator
    // to know has to say so itself; compare the unreadable file further on, which does show a
    // message.
    QCOMPARE(EnviarArquivoPorta(m_dir.filePath(QStringLiteral("nao_existe")), impressora.endereco(), m.mostrador()), true);
    QVERIFY(m.itens.isEmpty());
    QCOMPARE(impressora.conexoes(), 0);
}

void tst_SaidaImpressora::enviarArquivoPorta_portaInacessivel_mostraMensagemEFalha()
{
    const QString arquivo = m_dir.filePath(QStringLiteral("etiqueta_porta"));
    gravarArquivo(arquivo, "^XA^XZ");
    const QString porta = QStringLiteral("127.0.0.1:%1").arg(PortaLivre());
    MensagensGravadas m;
    QCOMPARE(EnviarArquivoPorta(arquivo, porta, m.mostrador()), true);
    QCOMPARE(m.itens.size(), 1);
    // The same text that EnviarTextoPorta raises for this port, here passed to the callback
    // instead of thrown.
    QCOMPARE(m.itens.at(0).first, QStringLiteral("Problemas ao abrir a porta %1 da impressora !").arg(porta));
    QCOMPARE(m.itens.at(0).second, 20);
}

void tst_SaidaImpressora::enviarArquivoPorta_impressoraNaoLe_umaMensagemSoUmaEspera()
{
    // A printer that takes the connection and never reads: the label does not fit in the
    // sockets' buffers, the write gives up after Impressora/TempoLimiteTcp and says so once;
    // closing does not wait a second time nor add its own message.
    QTcpServer impressora; // connections wait in the backlog, nothing is ever read
    // With no port given, the system picks a free one, read back below with serverPort().
    QVERIFY(impressora.listen(QHostAddress::LocalHost));
    const QString arquivo = m_dir.filePath(QStringLiteral("etiqueta_grande"));
    // The filler alone is 33,554,432 bytes, chosen to exceed what the sockets on both ends can
    // hold.
    gravarArquivo(arquivo, QByteArray("^XA") + QByteArray(32 * 1024 * 1024, 'x') + QByteArray("^XZ"));
    // A short limit keeps the test quick, since the sender has to run into it.
    qputenv("KALDA_IMPRESSORA_TEMPOLIMITETCP", "300");
    MensagensGravadas m;
    const bool falhou =
        EnviarArquivoPorta(arquivo, QStringLiteral("127.0.0.1:%1").arg(impressora.serverPort()), m.mostrador());
    // Removed before the first check, because a QVERIFY that fails returns at once and would leave
    // the short limit in force for the tests that follow.
    qunsetenv("KALDA_IMPRESSORA_TEMPOLIMITETCP");
    QVERIFY(falhou);
    QCOMPARE(m.itens.size(), 1);
    QCOMPARE(m.itens.at(0).first, MensagemEnviarDados());
}

void tst_SaidaImpressora::enviarArquivoPorta_arquivoIlegivel_mostraMensagemDeLeitura()
{
    ImpressoraTcp impressora;
    // A folder exists but cannot be opened as a file, which gives a read error that does not
    // depend on the user's permissions.
    const QString pasta = m_dir.filePath(QStringLiteral("uma_pasta"));
    QVERIFY(QDir().mkpath(pasta));
    MensagensGravadas m;
    QCOMPARE(EnviarArquivoPorta(pasta, impressora.endereco(), m.mostrador()), true);
    QCOMPARE(m.itens.size(), 1);
    QCOMPARE(m.itens.at(0).first, QStringLiteral("Problemas ao ler o arquivo de impressão \"%1\"!").arg(pasta));
    QCOMPARE(m.itens.at(0).second, 20);
    // The file is read before the port is opened, so a file that fails to read does not reach the
    // printer at all.
    QCOMPARE(impressora.conexoes(), 0);
}

void tst_SaidaImpressora::enviarArquivoPorta_PRN_imprimeNaImpressoraDoSistema()
{
    const QString pdf = m_dir.filePath(QStringLiteral("prn.pdf"));
    const QString lpt = m_dir.filePath(QStringLiteral("prn_lp0"));
    Ajuste saida("KALDA_IMPRESSORA_SISTEMAPDF", pdf);
    // LPT1 points to a file of its own so that a label sent to the device instead of the system
    // printer would leave a trace, which the last check looks for.
    Ajuste lpt1("KALDA_PORTAS_LPT1", lpt);
    const QString arquivo = m_dir.filePath(QStringLiteral("etiqueta_prn"));
    gravarArquivo(arquivo, "^XA\r\n^FDCaixa^FS\r\n^XZ");
    MensagensGravadas m;
    QCOMPARE(EnviarArquivoPorta(arquivo, QStringLiteral("PRN"), m.mostrador()), false);
    QVERIFY(lerArquivo(pdf).startsWith("%PDF"));
    QVERIFY(!QFile::exists(lpt));
}

void tst_SaidaImpressora::enviarArquivoSpool_impressoraIpp_recebeOArquivoByteAByte()
{
    ImpressoraIpp impressora;
    QVERIFY2(impressora.iniciada(), qPrintable(impressora.erro()));
    // With an empty destination in the call, the spool sender takes the printer from this setting.
    Ajuste spool("KALDA_IMPRESSORA_SPOOL", impressora.uri());
    QByteArray dados("^XA\r\n^FO50,50^A0N,40,40^FDA\xE7\xFA""car^FS\r\n^XZ\r\n");
    // Adds 300 lines of 59 bytes, 17,700 in all, so the job has to be sent in more than one piece.
    for (int i = 0; i < 300; ++i)
        dados += "^FO10,10^FDlinha de enchimento para passar de um bloco^FS\r\n";
    const QString arquivo = m_dir.filePath(QStringLiteral("etiqueta_spool"));
    gravarArquivo(arquivo, dados);
    MensagensGravadas m;
    const int codigo = EnviarArquivoSpool(arquivo, QString(), m.mostrador());
    // Checked before the code so that a failure prints the message the operator would see.
    // value(0) is used because the text may be evaluated even when the list is empty, where at(0)
    // would abort.
    QVERIFY2(m.itens.isEmpty(), qPrintable(m.itens.value(0).first));
    QCOMPARE(codigo, 0);
    QVERIFY(impressora.aguardarTrabalhos(1));
    // Spooling keeps the file exactly, line breaks included, whereas the port sender joins the
    // lines.
    QCOMPARE(impressora.trabalhos().at(0), dados);
}

// Three ways of having no printer lead to the same message: no destination at all, a name that no
// queue has, and an address where nothing answers.
void tst_SaidaImpressora::enviarArquivoSpool_semImpressora_mensagemECodigoNaoZero_data()
{
    QTest::addColumn<QString>("destino");
    QTest::newRow("sem impressora padrão") << QString();
    QTest::newRow("impressora inexistente") << QStringLiteral("ImpressoraInexistente");
    QTest::newRow("endereço sem impressora") << QStringLiteral("ipp://127.0.0.1:%1/ipp/print").arg(PortaLivre());
}

void tst_SaidaImpressora::enviarArquivoSpool_semImpressora_mensagemECodigoNaoZero()
{
    QFETCH(QString, destino);
    // no scheduler on this machine: an unreachable server socket makes sure of it
    Ajuste servidor("CUPS_SERVER", m_dir.filePath(QStringLiteral("cups.sock")));
    Ajuste spool("KALDA_IMPRESSORA_SPOOL", destino);
    const QString arquivo = m_dir.filePath(QStringLiteral("etiqueta_sem_impressora"));
    gravarArquivo(arquivo, "^XA^XZ");
    MensagensGravadas m;
    QVERIFY(EnviarArquivoSpool(arquivo, QString(), m.mostrador()) != 0);
    QCOMPARE(m.itens.size(), 1);
    // Only the beginning is compared, so text after this part is left free.
    QVERIFY2(m.itens.at(0).first.startsWith(QStringLiteral("Impressora Padrão não localizada !\rCaso não exista "
                                                           "impressora Padrão Instale uma ou use impressão "
                                                           "diretamente para porta da Impressora selecionando "
                                                           "por exemplo a porta \"LPT1\"!")),
             qPrintable(m.itens.at(0).first));
    QCOMPARE(m.itens.at(0).second, 9);
}

void tst_SaidaImpressora::enviarArquivoSpool_arquivoInexistente_mensagemDeTransferencia()
{
    ImpressoraIpp impressora;
    QVERIFY2(impressora.iniciada(), qPrintable(impressora.erro()));
    MensagensGravadas m;
    // Here the printer is named in the call and not by the setting. It is up and reachable, so the
    // missing file is the only cause of the error.
    const int codigo = EnviarArquivoSpool(m_dir.filePath(QStringLiteral("nao_existe")), impressora.uri(), m.mostrador());
    QCOMPARE(m.itens.size(), 1);
    QCOMPARE(codigo, 2); // ENOENT, like the copy that finds no source
    // The returned code is repeated at the end of the message, so both must change together.
    QCOMPARE(m.itens.at(0).first,
             QStringLiteral("Problemas ao transferir dados da impressão para fila de Impressão!\r\rCódigo Técnico do Erro => 2"));
    QCOMPARE(m.itens.at(0).second, 9);
    // Leaves time for a job to arrive, so that the empty list means none was sent.
    QTest::qWait(300);
    QVERIFY(impressora.trabalhos().isEmpty());
}

// A port name from the ERP's tables that names nothing the installation allows is an error to
// the operator (the step's text and the reason), and nothing is written anywhere.
void tst_SaidaImpressora::portaNaoPermitida_erroAoOperadorENadaEscrito_data()
{
    // The paths built from m_dir are only patterns; the test moves them to a folder made for each
    // row.
    QTest::addColumn<QString>("porta");
    QTest::addColumn<QString>("pasta");    // the allowed folder, relative to the test's; "-": none
    QTest::addColumn<QString>("intocado"); // a file that must stay as it is (relative)
    QTest::newRow("arquivo sem pasta configurada")
        << m_dir.filePath(QStringLiteral("etiqueta.prn")) << "-"
        << "etiqueta.prn";
    QTest::newRow("LPT10 sem pasta configurada") << "LPT10"
                                                 << "-"
                                                 << "";
    QTest::newRow("compartilhamento nao mapeado") << "\\\\srv\\zebra"
                                                  << "permitida"
                                                  << "";
    // Starting from the allowed folder, ".." leads to alvo.txt right beside it, so the name has to
    // be judged after it is resolved.
    QTest::newRow("sobe da pasta com ..") << "../alvo.txt"
                                          << "permitida"
                                          << "alvo.txt";
    QTest::newRow("caminho absoluto fora da pasta")
        << m_dir.filePath(QStringLiteral("alvo.txt")) << "permitida"
        << "alvo.txt";
    // The link itself is inside the allowed folder but its target is not: where the path ends up
    // decides, not where it starts.
    QTest::newRow("link para fora da pasta") << "link"
                                             << "permitida"
                                             << "alvo.txt";
    // Devices a label must never reach, whether or not files are allowed.
    QTest::newRow("/dev/null com pasta de arquivos") << "/dev/null"
                                                     << "permitida"
                                                     << "";
    QTest::newRow("/dev/zero") << "/dev/zero"
                               << "-"
                               << "";
    QTest::newRow("/dev/ptmx abriria um terminal novo") << "/dev/ptmx"
                                                        << "-"
                                                        << "";
    QTest::newRow("console virtual /dev/tty1") << "/dev/tty1"
                                               << "-"
                                               << "";
}

void tst_SaidaImpressora::portaNaoPermitida_erroAoOperadorENadaEscrito()
{
    QFETCH(QString, porta);
    QFETCH(QString, pasta);
    QFETCH(QString, intocado);
    // A new folder for each row, holding alvo.txt and, beside it, the allowed folder with a link
    // to that file. No row can then see what another one left.
    QTemporaryDir base;
    QVERIFY(QDir(base.path()).mkpath(QStringLiteral("permitida")));
    gravarArquivo(base.filePath(QStringLiteral("alvo.txt")), "original");
    QVERIFY(QFile::link(base.filePath(QStringLiteral("alvo.txt")),
                        base.filePath(QStringLiteral("permitida/link"))));
    porta.replace(m_dir.path(), base.path());
    // Later tests still need the folder set in initTestCase, and Ajuste would remove the variable
    // instead of restoring it.
    const QByteArray anterior = qgetenv("KALDA_IMPRESSORA_PASTAARQUIVOS");
    qputenv("KALDA_IMPRESSORA_PASTAARQUIVOS",
            pasta == QLatin1String("-") ? QByteArray() : base.filePath(pasta).toUtf8());
    const QDir trabalho = QDir::current();
    // With the allowed folder as current directory, a relative name opened by mistake, such as
    // LPT10, would create its file where the listing at the end looks.
    QDir::setCurrent(base.filePath(QStringLiteral("permitida")));
    QString erro;
    try {
        EnviarTextoPorta(QStringLiteral("^XA^FDx^FS^XZ"), porta);
    } catch (const std::exception &e) {
        erro = QString::fromUtf8(e.what());
    }
    MensagensGravadas m;
    const QString arquivo = base.filePath(QStringLiteral("etiqueta_recusada"));
    gravarArquivo(arquivo, "^XA^XZ");
    // The same port goes through both senders: one throws and the other calls the callback, and
    // the texts must be equal.
    const bool falhou = EnviarArquivoPorta(arquivo, porta, m.mostrador());
    // Directory and setting are restored before any check, since a check that fails leaves the
    // function at once.
    QDir::setCurrent(trabalho.path());
    qputenv("KALDA_IMPRESSORA_PASTAARQUIVOS", anterior);

    const QStringList linhas = erro.split(QLatin1Char('\n'));
    // One line for the step and one for the reason. If nothing was raised, erro is empty and
    // splits into a single line, so this also catches a port that was accepted.
    QCOMPARE(linhas.size(), 2);
    QCOMPARE(linhas.at(0), MensagemAtribuirPorta(porta));
    QVERIFY2(linhas.at(1).contains(QStringLiteral("porta")) ||
                 linhas.at(1).contains(QStringLiteral("pasta")),
             qPrintable(linhas.at(1)));
    QVERIFY(falhou);
    QCOMPARE(m.itens.size(), 1);
    QCOMPARE(m.itens.at(0).first, erro);
    QCOMPARE(m.itens.at(0).second, 20);
    // nothing was created or overwritten
    QCOMPARE(lerArquivo(base.filePath(QStringLiteral("alvo.txt"))), QByteArray("original"));
    // alvo.txt exists from the start and was compared just above; any other name in the row must
    // not exist at all.
    if (!intocado.isEmpty() && intocado != QLatin1String("alvo.txt"))
        QVERIFY(!QFile::exists(base.filePath(intocado)));
    // QDir::System also lists broken links and special files, so anything created besides the
    // original link shows up.
    const QStringList criados = QDir(base.filePath(QStringLiteral("permitida")))
                                    .entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::System);
    QCOMPARE(criados, QStringList{QStringLiteral("link")});
}

void tst_SaidaImpressora::portaPermitida_chegaAoDestino_data()
{
    QTest::addColumn<QString>("porta");
    QTest::addColumn<QString>(
        "mapa"); // Impressora/Compartilhamentos; "TCP" stands for the test printer
    QTest::addColumn<QString>(
        "arquivo"); // where the label lands, relative to the allowed folder; "": TCP
    QTest::newRow("arquivo dentro da pasta") << "etiquetas.prn"
                                             << ""
                                             << "etiquetas.prn";
    // The "@" stands for the allowed folder. The path goes down into "sub" and back up, ending at
    // etiqueta2.prn in the folder itself, so ".." is accepted while the result stays inside.
    QTest::newRow("caminho absoluto dentro da pasta") << "@/sub/../etiqueta2.prn"
                                                      << ""
                                                      << "etiqueta2.prn";
    // Share names match whatever the letter case and the direction of the slashes.
    QTest::newRow("compartilhamento mapeado para host:porta") << "\\\\SRV\\Etiquetadora"
                                                              << "//srv/etiquetadora=TCP"
                                                              << "";
    // Entries are separated by ";" and the one that applies is the second, so the search must go
    // past a share that does not match. A relative target is placed in the allowed folder.
    QTest::newRow("compartilhamento mapeado para arquivo")
        << "\\\\srv\\arquivo"
        << "\\\\outro\\x=a.prn;\\\\srv\\arquivo=mapeado.prn"
        << "mapeado.prn";
}

void tst_SaidaImpressora::portaPermitida_chegaAoDestino()
{
    QFETCH(QString, porta);
    QFETCH(QString, mapa);
    QFETCH(QString, arquivo);
    // The folder must exist for the system to resolve "sub/..".
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("sub")));
    porta.replace(QLatin1Char('@'), m_dir.path());
    ImpressoraTcp impressora;
    // The printer picks its address when it starts, so the row can only carry a placeholder. The
    // copy is needed because replace() changes the string it is called on.
    Ajuste compartilhamentos("KALDA_IMPRESSORA_COMPARTILHAMENTOS",
                             QString(mapa).replace(QStringLiteral("TCP"), impressora.endereco()));
    EnviarTextoPorta(QStringLiteral("^XA^XZ"), porta);
    if (arquivo.isEmpty()) {
        QVERIFY(impressora.aguardarTrabalhos(1));
        QCOMPARE(impressora.trabalhos().at(0), QByteArray("^XA^XZ\r\n"));
    } else {
        QCOMPARE(lerArquivo(m_dir.filePath(arquivo)), QByteArray("^XA^XZ\r\n"));
    }
}

void tst_SaidaImpressora::compartilhamentoMapeadoParaFila_impressoraIppRecebe()
{
    ImpressoraIpp impressora;
    QVERIFY2(impressora.iniciada(), qPrintable(impressora.erro()));
    // The "fila:" prefix sends the share to a print queue, given here by its address, instead of
    // to a host or a file.
    Ajuste compartilhamentos("KALDA_IMPRESSORA_COMPARTILHAMENTOS",
                             QStringLiteral("\\\\srv\\etiquetas=fila:") + impressora.uri());
    EnviarTextoPorta(QStringLiteral("^XA^FDç^FS^XZ"), QStringLiteral("\\\\srv\\etiquetas"));
    QVERIFY(impressora.aguardarTrabalhos(1));
    QCOMPARE(impressora.trabalhos().at(0), QStringLiteral("^XA^FDç^FS^XZ\r\n").toUtf8());
}

// A device path reaches a label only when the device is a printer's line, told by the device
// itself: a pseudo-terminal (a virtual serial port) receives the label, directly or through a
// link such as a port redirector or udev makes; a link with a harmless name leading to another
// device is refused.
void tst_SaidaImpressora::portaDeDispositivo_soLinhaDeImpressora_data()
{
    QTest::addColumn<QString>("alvo"); // "pts": the other end of the test's pseudo-terminal
    QTest::addColumn<bool>("viaLink");
    QTest::addColumn<bool>("recebe");
    QTest::newRow("pseudo-terminal") << "pts" << false << true;
    QTest::newRow("pseudo-terminal por link") << "pts" << true << true;
    QTest::newRow("link da impressora para /dev/null") << "/dev/null" << true << false;
    // /dev/tty is the controlling terminal of the process and not a printer's line, so it is
    // refused although the pseudo-terminals above are accepted.
    QTest::newRow("link da impressora para /dev/tty") << "/dev/tty" << true << false;
}

void tst_SaidaImpressora::portaDeDispositivo_soLinhaDeImpressora()
{
    QFETCH(QString, alvo);
    QFETCH(bool, viaLink);
    QFETCH(bool, recebe);
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int mestre = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(mestre >= 0);
    // The checks below return early when they fail, so closing is left to a guard that runs on
    // every way out.
    const auto fechaMestre = qScopeGuard([mestre] { ::close(mestre); });
    // Both calls must succeed before the other end can be opened.
    QVERIFY(::grantpt(mestre) == 0 && ::unlockpt(mestre) == 0);
    const QString escravo = QString::fromLocal8Bit(::ptsname(mestre));
    // The line set up raw, as a printer's serial port is; held open so the setting stays.
    const int linha = ::open(QFile::encodeName(escravo).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(linha >= 0);
    const auto fechaLinha = qScopeGuard([linha] { ::close(linha); });
    // In its default mode a terminal turns LF into CR LF on output, and the label's ending would
    // arrive as CR CR LF. Raw mode passes the bytes unchanged, which the comparison at the end
    // needs.
    termios modo;
    QVERIFY(::tcgetattr(linha, &modo) == 0);
    ::cfmakeraw(&modo);
    QVERIFY(::tcsetattr(linha, TCSANOW, &modo) == 0);

    QString porta = alvo == QLatin1String("pts") ? escravo : alvo;
    if (viaLink) {
        // The rows share m_dir, and creating a link fails if the name is taken, so the counter
        // gives each link a new name: impressora1, impressora2 and so on.
        static int links = 0;
        const QString link = m_dir.filePath(QStringLiteral("impressora%1").arg(++links));
        QVERIFY(QFile::link(porta, link));
        porta = link;
    }
    QString erro;
    try {
        EnviarTextoPorta(QStringLiteral("^XA^FDç^FS^XZ"), porta);
    } catch (const std::exception &e) {
        erro = QString::fromUtf8(e.what());
    }
    if (!recebe) {
        // The message names the port as the operator gave it, that is the link, and not the device
        // behind it.
        QCOMPARE(erro, MensagemAtribuirPorta(porta) + QStringLiteral("\nO dispositivo \"") + porta +
                           QStringLiteral("\" não é uma porta serial, paralela ou de impressora USB."));
        return;
    }
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    const QByteArray esperado = QStringLiteral("^XA^FDç^FS^XZ\r\n").toUtf8();
    QByteArray recebido;
    // Five seconds for the whole label, however many pieces it comes in. When they run out, the
    // comparison below shows what had arrived.
    QDeadlineTimer prazo(5000);
    while (recebido.size() < esperado.size() && !prazo.hasExpired()) {
        // Waiting in steps of 100 ms lets the loop check the deadline; a plain read would block
        // for good if nothing came.
        pollfd p{mestre, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char bytes[256];
        // One read may return only part of the 16 bytes expected, so the pieces are gathered until
        // the length is reached.
        const ssize_t n = ::read(mestre, bytes, sizeof bytes);
        if (n > 0)
            recebido.append(bytes, n);
    }
    QCOMPARE(recebido, esperado);
}

// Creates the application object before the tests run; printing and the event loop behind qWait
// depend on it. The .moc file is included because the class with Q_OBJECT is declared in a source
// file and not in a header.
QTEST_MAIN(tst_SaidaImpressora)
#include "tst_SaidaImpressora.moc"
