// Printer output against real ports: a TCP label printer, files standing in for devices, the
// system printer writing PDF and a spooled IPP printer.

#include "CodificacaoAnsi.h"
#include "ImpressorasTeste.h"
#include "SaidaImpressora.h"
#include "U_EtiquetaZPL.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct MensagensGravadas
{
    QList<QPair<QString, int>> itens;
    MostradorMensagem mostrador()
    {
        return [this](const QString &t, int f) { itens << qMakePair(t, f); };
    }
};

QByteArray lerArquivo(const QString &caminho)
{
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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
    Ajuste(const char *nome, const QString &valor) : m_nome(nome) { qputenv(nome, valor.toUtf8()); }
    ~Ajuste() { qunsetenv(m_nome); }

private:
    const char *m_nome;
};

} // namespace

class tst_SaidaImpressora : public QObject
{
    Q_OBJECT

private slots:
    void enviarTextoPorta_impressoraTcp_recebeUtf8ComCrLf();
    void enviarTextoPorta_LPT1_recebeCedilhaEmUtf8();
    void enviarTextoPorta_textoEmBranco_naoAbreAPorta();
    void enviarTextoPorta_portaInacessivel_erroDoPasso_data();
    void enviarTextoPorta_portaInacessivel_erroDoPasso();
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
    void enviarArquivoPorta_arquivoIlegivel_mostraMensagemDeLeitura();
    void enviarArquivoPorta_PRN_imprimeNaImpressoraDoSistema();
    void enviarArquivoSpool_impressoraIpp_recebeOArquivoByteAByte();
    void enviarArquivoSpool_semImpressora_mensagemECodigoNaoZero_data();
    void enviarArquivoSpool_semImpressora_mensagemECodigoNaoZero();
    void enviarArquivoSpool_arquivoInexistente_mensagemDeTransferencia();

private:
    QTemporaryDir m_dir;
};

void tst_SaidaImpressora::enviarTextoPorta_impressoraTcp_recebeUtf8ComCrLf()
{
    ImpressoraTcp impressora;
    EnviarTextoPorta(QStringLiteral("^XA^FDAçúcar mascavo^FS^XZ"), impressora.endereco());
    QVERIFY(impressora.aguardarTrabalhos(1));
    QCOMPARE(impressora.trabalhos().at(0), QStringLiteral("^XA^FDAçúcar mascavo^FS^XZ\r\n").toUtf8());
}

void tst_SaidaImpressora::enviarTextoPorta_LPT1_recebeCedilhaEmUtf8()
{
    const QString dispositivo = m_dir.filePath(QStringLiteral("lp0"));
    Ajuste lpt1("KALDA_PORTAS_LPT1", dispositivo);
    EnviarTextoPorta(QStringLiteral("ç"), QStringLiteral("LPT1"));
    QCOMPARE(lerArquivo(dispositivo), QByteArray("\xC3\xA7\r\n"));

    // "PRN" is opened as the device PRN (LPT1's device unless configured): only the file
    // senders print it through the system printer.
    QFile::remove(dispositivo);
    EnviarTextoPorta(QStringLiteral("^XA^XZ"), QStringLiteral("PRN"));
    QCOMPARE(lerArquivo(dispositivo), QByteArray("^XA^XZ\r\n"));
}

void tst_SaidaImpressora::enviarTextoPorta_textoEmBranco_naoAbreAPorta()
{
    ImpressoraTcp impressora;
    EnviarTextoPorta(QStringLiteral("  \r\n  "), impressora.endereco());
    EnviarTextoPorta(QString(), m_dir.filePath(QStringLiteral("nao/existe")));
    QTest::qWait(100);
    QCOMPARE(impressora.conexoes(), 0);
}

void tst_SaidaImpressora::enviarTextoPorta_portaInacessivel_erroDoPasso_data()
{
    QTest::addColumn<QString>("porta");
    QTest::addColumn<QString>("erro");
    const QString livre = QStringLiteral("127.0.0.1:%1").arg(PortaLivre());
    QTest::newRow("tcp sem impressora") << livre
                                        << QStringLiteral("Problemas ao abrir a porta %1 da impressora !").arg(livre);
    const QString pasta = m_dir.filePath(QStringLiteral("sem/pasta/lp0"));
    QTest::newRow("caminho inexistente") << pasta
                                         << QStringLiteral("Problemas ao abrir a porta %1 da impressora !").arg(pasta);
    QTest::newRow("porta vazia") << QString() << QStringLiteral("Problemas ao abrir conexão com a porta  da impressora !");
}

void tst_SaidaImpressora::enviarTextoPorta_portaInacessivel_erroDoPasso()
{
    QFETCH(QString, porta);
    QFETCH(QString, erro);
    try {
        EnviarTextoPorta(QStringLiteral("^XA^FDx^FS^XZ"), porta);
        QFAIL("EnviarTextoPorta should have raised");
    } catch (const std::exception &e) {
        QCOMPARE(QString::fromUtf8(e.what()), erro);
    }
}

void tst_SaidaImpressora::enviarTextoPorta_TSPRN_imprimeNaImpressoraDoSistema()
{
    const QString pdf = m_dir.filePath(QStringLiteral("sistema.pdf"));
    Ajuste saida("KALDA_IMPRESSORA_SISTEMAPDF", pdf);
    EnviarTextoPorta(QStringLiteral("^XA\r\n^FDCaixa 00004521^FS\r\n^XZ"), QStringLiteral("TSPRN"));
    const QByteArray conteudo = lerArquivo(pdf);
    QVERIFY(conteudo.startsWith("%PDF"));
    QVERIFY(conteudo.contains("/Type /Page"));
}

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
    QTest::newRow("LPT10 não é dispositivo") << "LPT10" << "" << "LPT10";
}

void tst_SaidaImpressora::caminhoPorta()
{
    QFETCH(QString, porta);
    QFETCH(QString, configurado);
    QFETCH(QString, caminho);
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
    QTest::newRow("euro e aspas") << "€“”" << QByteArray("\x80\x93\x94");
    QTest::newRow("Ž e Ÿ") << "ŽŸ" << QByteArray("\x8E\x9F");
    QTest::newRow("fora da página") << "字" << QByteArray("?");
}

void tst_SaidaImpressora::windows1252()
{
    QFETCH(QString, texto);
    QFETCH(QByteArray, bytes);
    QCOMPARE(CodificarAnsi(texto), bytes);
    if (!bytes.contains('?'))
        QCOMPARE(DecodificarAnsi(bytes), texto);
    // every byte survives a read and a write, also the five unassigned ones
    QByteArray todos;
    for (int b = 0; b < 256; ++b)
        todos.append(static_cast<char>(b));
    QCOMPARE(CodificarWindows1252(DecodificarWindows1252(todos)), todos);
}

void tst_SaidaImpressora::enviarArquivoPorta_tresLinhas_chegamNumaLinhaComCrLf()
{
    ImpressoraTcp impressora;
    const QString arquivo = m_dir.filePath(QStringLiteral("etiqueta_3linhas"));
    gravarArquivo(arquivo, "^XA\r\n^FO50,50^FDCaixa^FS\r\n^XZ\r\n");
    MensagensGravadas m;
    QCOMPARE(EnviarArquivoPorta(arquivo, impressora.endereco(), m.mostrador()), false);
    QVERIFY(impressora.aguardarTrabalhos(1));
    QCOMPARE(impressora.trabalhos().at(0), QByteArray("^XA^FO50,50^FDCaixa^FS^XZ\r\n"));
    QVERIFY(m.itens.isEmpty());
}

void tst_SaidaImpressora::enviarArquivoPorta_bytesAnsi_chegamIguais()
{
    const QString dispositivo = m_dir.filePath(QStringLiteral("ansi_lp"));
    const QString arquivo = m_dir.filePath(QStringLiteral("etiqueta_ansi"));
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
    QCOMPARE(EnviarArquivoPorta(arquivo, impressora.endereco(), m.mostrador()), false);
    QTest::qWait(100);
    QCOMPARE(impressora.conexoes(), 0);
    QVERIFY(m.itens.isEmpty());
}

void tst_SaidaImpressora::enviarArquivoPorta_arquivoInexistente_falhaSemMensagem()
{
    ImpressoraTcp impressora;
    MensagensGravadas m;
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
    QCOMPARE(m.itens.at(0).first, QStringLiteral("Problemas ao abrir a porta %1 da impressora !").arg(porta));
    QCOMPARE(m.itens.at(0).second, 20);
}

void tst_SaidaImpressora::enviarArquivoPorta_arquivoIlegivel_mostraMensagemDeLeitura()
{
    ImpressoraTcp impressora;
    const QString pasta = m_dir.filePath(QStringLiteral("uma_pasta"));
    QVERIFY(QDir().mkpath(pasta));
    MensagensGravadas m;
    QCOMPARE(EnviarArquivoPorta(pasta, impressora.endereco(), m.mostrador()), true);
    QCOMPARE(m.itens.size(), 1);
    QCOMPARE(m.itens.at(0).first, QStringLiteral("Problemas ao ler o arquivo de impressão \"%1\"!").arg(pasta));
    QCOMPARE(m.itens.at(0).second, 20);
    QCOMPARE(impressora.conexoes(), 0);
}

void tst_SaidaImpressora::enviarArquivoPorta_PRN_imprimeNaImpressoraDoSistema()
{
    const QString pdf = m_dir.filePath(QStringLiteral("prn.pdf"));
    const QString lpt = m_dir.filePath(QStringLiteral("prn_lp0"));
    Ajuste saida("KALDA_IMPRESSORA_SISTEMAPDF", pdf);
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
    Ajuste spool("KALDA_IMPRESSORA_SPOOL", impressora.uri());
    QByteArray dados("^XA\r\n^FO50,50^A0N,40,40^FDA\xE7\xFA""car^FS\r\n^XZ\r\n");
    for (int i = 0; i < 300; ++i)
        dados += "^FO10,10^FDlinha de enchimento para passar de um bloco^FS\r\n";
    const QString arquivo = m_dir.filePath(QStringLiteral("etiqueta_spool"));
    gravarArquivo(arquivo, dados);
    MensagensGravadas m;
    const int codigo = EnviarArquivoSpool(arquivo, QString(), m.mostrador());
    QVERIFY2(m.itens.isEmpty(), qPrintable(m.itens.value(0).first));
    QCOMPARE(codigo, 0);
    QVERIFY(impressora.aguardarTrabalhos(1));
    QCOMPARE(impressora.trabalhos().at(0), dados);
}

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
    const int codigo = EnviarArquivoSpool(m_dir.filePath(QStringLiteral("nao_existe")), impressora.uri(), m.mostrador());
    QCOMPARE(m.itens.size(), 1);
    QCOMPARE(codigo, 2); // ENOENT, like the copy that finds no source
    QCOMPARE(m.itens.at(0).first,
             QStringLiteral("Problemas ao transferir dados da impressão para fila de Impressão!\r\rCódigo Técnico do Erro => 2"));
    QCOMPARE(m.itens.at(0).second, 9);
    QTest::qWait(300);
    QVERIFY(impressora.trabalhos().isEmpty());
}

QTEST_MAIN(tst_SaidaImpressora)
#include "tst_SaidaImpressora.moc"
