// The worker on a scale/reader line, over real devices: the barcode reader and the scale of
// line-sim on pseudo-terminals, its scale over TCP, the demo plant's workstation parameters,
// and a recording production cycle that keeps every reading the worker hands it.

#include "BalancaSimulada.h"
#include "BancoDados.h"
#include "BancoTeste.h"
#include "CatalogoErros.h"
#include "CicloProducao.h"
#include "FonteDispositivos.h"
#include "ImpressorasTeste.h"
#include "LacoEventos.h"
#include "LinhaSerial.h"
#include "RetornosDispositivos.h"
#include "U_GeraEtiquetaProducao.h"
#include "U_ThreadLeitura.h"

#include <QLocale>
#include <QPointer>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace {

const QString ESTACAO = QStringLiteral("ESTACAO01");
const QString AGUARDANDO = QStringLiteral("ERP Disponível - Aguardando...");
const QString LENDO = QStringLiteral("Lendo Peso...");
// Pre-labels of the demo plant's scale/reader line (line 20).
const QString CAIXA1 = QStringLiteral("0000203360000458023110" "04%");
const QString CAIXA2 = QStringLiteral("0000203360000458024110" "05%");
constexpr int JANELA_MS = 7000; // the demo line's timeout_pesagem
// Boxes of the demo's day on line 20 that the real cycle records (pre-labels 2000001 and
// 2000006), with their gross weights.
const QString FIGADO = QStringLiteral("000002001" "0002000001" "11%10%");
constexpr double PESO_FIGADO = 10.05;
const QString RIM = QStringLiteral("000002003" "0002000006" "11%02%");
constexpr double PESO_RIM = 10.3;

struct CaixaRecebida
{
    QString retorno;
    QString erro;
};

// The production cycle as the worker drives it, keeping what it received.
class CicloGravado : public ProcessadorCaixa
{
public:
    CicloGravado(AmbienteCiclo &ambiente, std::shared_ptr<std::mutex> m, std::shared_ptr<QList<CaixaRecebida>> c)
        : m_ambiente(ambiente), m_mutex(std::move(m)), m_caixas(std::move(c))
    {
    }
    void LimparVariaveisCaixa() override {}
    void ProcessarCaixa(const QString &retorno, const QString &erroLeitura) override
    {
        {
            std::lock_guard<std::mutex> l(*m_mutex);
            m_caixas->append({retorno, erroLeitura});
        }
        m_ambiente.Aguardando(); // as the cycle does when a box ends
    }
    void GravarLinhaExcecao() override
    {
        std::lock_guard<std::mutex> l(*m_mutex);
        m_caixas->append({QStringLiteral("<falha>"), QString()});
    }
    QVariant LayoutEtiquetaErro() const override { return {}; }

private:
    AmbienteCiclo &m_ambiente;
    std::shared_ptr<std::mutex> m_mutex;
    std::shared_ptr<QList<CaixaRecebida>> m_caixas;
};

// The station form as the worker sees it.
class EstacaoTeste : public QObject, public EstacaoAutomacao
{
public:
    QObject *objetoEstacao() override { return this; }
    void StatusAutomacao(const QString &texto) override { status << texto; }
    void ExecutaBotaoAtualizar() override { ++atualizacoes; }
    void ErroAutomacao(bool) override { ++erros; }
    void ExecutarDepoisThread(Automacao *) override { ++fins; }

    QStringList status;
    int atualizacoes = 0;
    int erros = 0;
    int fins = 0;
};

QSqlRecord registro(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next())
        return {};
    return q.record();
}

} // namespace

// The database administrator's side of an outage, as the administrator, from another database:
// the host's session runs under the station's role, and a database cannot refuse connections
// to itself. Connections are allowed again when it goes.
class Administrador
{
public:
    explicit Administrador(BancoTeste &db) : m_db(db)
    {
        m_banco = db.valor(QStringLiteral("SELECT current_database()")).toString();
        m_admin = QSqlDatabase::cloneDatabase(db.host(), QStringLiteral("encerra_sessao"));
        m_admin.setDatabaseName(QStringLiteral("postgres"));
        m_aberta = m_admin.open();
    }
    ~Administrador()
    {
        aceitar();
        m_admin.close();
        m_admin = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("encerra_sessao"));
    }
    bool aberta() const { return m_aberta; }
    bool executar(const QString &sql)
    {
        QSqlQuery q(m_admin);
        const bool ok = q.exec(sql);
        if (!ok)
            qWarning("%s", qPrintable(q.lastError().text()));
        return ok;
    }
    bool recusar() { return executar(QStringLiteral("ALTER DATABASE \"%1\" WITH ALLOW_CONNECTIONS false").arg(m_banco)); }
    bool aceitar() { return executar(QStringLiteral("ALTER DATABASE \"%1\" WITH ALLOW_CONNECTIONS true").arg(m_banco)); }
    // Every other session of the station's user on this database (the worker's) is ended;
    // false when there was none or they did not go.
    bool encerrarSessoesDaEstacao()
    {
        const QString outras = QStringLiteral("FROM pg_stat_activity WHERE datname = '%1' "
                                              "AND usename = session_user AND pid <> %2")
                                   .arg(m_banco)
                                   .arg(m_db.valor(QStringLiteral("SELECT pg_backend_pid()")).toInt());
        if (m_db.contar(QStringLiteral("SELECT count(*) ") + outras) == 0 ||
            !executar(QStringLiteral("SELECT pg_terminate_backend(pid) ") + outras))
            return false;
        return QTest::qWaitFor([&] { return m_db.contar(QStringLiteral("SELECT count(*) ") + outras) == 0; }, 5000);
    }

private:
    BancoTeste &m_db;
    QString m_banco;
    QSqlDatabase m_admin;
    bool m_aberta = false;
};

// The test clock, counting the label's confirmation pauses (its default length).
class RelogioComPausas : public RelogioTeste
{
public:
    void dormir(int ms) override
    {
        if (ms == 800)
            ++pausasConfirmacao;
        RelogioTeste::dormir(ms);
    }
    std::atomic<int> pausasConfirmacao{0};
};

class TstDispositivos : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    std::unique_ptr<BancoTeste> db;
    std::unique_ptr<DialogosGravados> dialogos;
    std::unique_ptr<RelogioComPausas> relogio;
    std::unique_ptr<EstacaoTeste> estacao;
    std::shared_ptr<std::mutex> mutexCaixas;
    std::shared_ptr<QList<CaixaRecebida>> caixas;
    std::unique_ptr<BalancaSimulada> balanca;
    std::unique_ptr<LeitorSimulado> leitor;
    QPointer<TThreadLeitura> trabalhador;
    // The real production cycle's label printer (cicloReal).
    std::unique_ptr<ImpressoraTcp> impressora;

    QList<CaixaRecebida> recebidas() const
    {
        std::lock_guard<std::mutex> l(*mutexCaixas);
        return *caixas;
    }

    ContextoEstacao contexto(int linha = 20)
    {
        ContextoEstacao c;
        c.linha = registro(db->host(), QStringLiteral("SELECT * FROM kalda_pcp.linha_producao "
                                                      "WHERE id_linha_producao = %1")
                                           .arg(linha));
        c.parametros = registro(db->host(), QStringLiteral("SELECT * FROM kalda_pcp.parametros "
                                                           "WHERE codigo_empresa = 1"));
        c.estacao = ESTACAO;
        if (impressora)
            c.parametrosProducao = registro(
                db->host(), QStringLiteral("SELECT '%1'::varchar porta_impressora_1").arg(impressora->endereco()));
        return c;
    }

    // The real production cycle instead of the recording one, with a label printer and a day
    // without boxes yet: what the line did is read back from the database.
    void cicloReal()
    {
        setFabricaProcessadorCaixa({});
        impressora = std::make_unique<ImpressoraTcp>();
        db->exec(QStringLiteral("DELETE FROM kalda_pcp.producao_automatica"));
        db->exec(QStringLiteral("DELETE FROM kalda_pcp.lote_entrada"));
    }

    int linhasGravadas()
    {
        return db->contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica"));
    }

    // With the real cycle: the worker waits for the reader once `linhas` log rows are written.
    bool aguardandoLeitorComLinhas(int linhas)
    {
        return QTest::qWaitFor(
            [&] {
                return trabalhador && trabalhador->dispositivos() && fonte().aguardandoLeitor() &&
                       linhasGravadas() == linhas;
            },
            20000);
    }

    // The weighing window under way gets a scale packet of its own, then runs to its end.
    void pesarJanela() { pesarJanelaDe(fonte()); }
    void pesarJanelaDe(FonteDispositivos &d)
    {
        QTRY_VERIFY_WITH_TIMEOUT(d.pesagemAtiva(), 20000);
        const quint64 versao = d.retornos().VersaoBalanca();
        QTRY_VERIFY(d.retornos().VersaoBalanca() > versao);
        relogio->avancar(JANELA_MS);
    }

    // The station's periodic restart: the running worker told to stop, the next one built
    // and started at once (the station never waits for a worker).
    void reinicioPeriodico()
    {
        TThreadLeitura *antigo = trabalhador;
        if (!antigo->RepassarAoSucessor())
            antigo->DesconectarThread();
        antigo->solicitarTermino();
        iniciar();
    }

    // A box the real cycle records: read, weighed, its row with its lot entry.
    void gravarCaixa(const QString &codigo, double kg, int linhasAntes)
    {
        balanca->colocar(kg, 0);
        leitor->ler(codigo);
        pesarJanela();
        QTRY_COMPARE_WITH_TIMEOUT(linhasGravadas(), linhasAntes + 1, 20000);
        QCOMPARE(db->contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica "
                                           "WHERE string_plc LIKE :c || '%' AND id_lote_entrada IS NOT NULL"),
                            {{QStringLiteral("c"), codigo}}),
                 1);
    }

    // The serial scale and the reader of the demo workstation (COM1, COM2) on line-sim's
    // pseudo-terminals; the scale streams every 10 ms.
    void ligarSerial(const FormatoBalanca &formato = {})
    {
        balanca = std::make_unique<BalancaSimulada>(formato);
        QVERIFY2(balanca->abrirSerial(), qPrintable(balanca->erro()));
        leitor = std::make_unique<LeitorSimulado>();
        QVERIFY2(leitor->abrir(), qPrintable(leitor->erro()));
        qputenv("KALDA_SERIAL_COM1", balanca->caminhoSerial().toLocal8Bit());
        qputenv("KALDA_SERIAL_COM2", leitor->caminho().toLocal8Bit());
        balanca->iniciar(10);
    }

    // The same scale over TCP becomes the workstation's default item.
    void ligarTcp(const FormatoBalanca &formato = {})
    {
        balanca = std::make_unique<BalancaSimulada>(formato);
        QVERIFY2(balanca->escutarTcp(), qPrintable(balanca->erro()));
        leitor = std::make_unique<LeitorSimulado>();
        QVERIFY2(leitor->abrir(), qPrintable(leitor->erro()));
        qputenv("KALDA_SERIAL_COM2", leitor->caminho().toLocal8Bit());
        db->exec(QStringLiteral("UPDATE kalda_pcp.parametro_balanca_item SET padrao = 0 WHERE id_parametro_balanca_item = 1"));
        db->exec(QStringLiteral("UPDATE kalda_pcp.parametro_balanca_item SET padrao = 1, ip_porta = :p "
                                "WHERE id_parametro_balanca_item = 2"),
                 {{QStringLiteral("p"), balanca->portaTcp()}});
        balanca->iniciar(10);
    }

    TThreadLeitura *iniciar(int linha = 20)
    {
        trabalhador = new TThreadLeitura(contexto(linha), estacao.get());
        trabalhador->iniciar();
        return trabalhador;
    }

    FonteDispositivos &fonte() { return *trabalhador->dispositivos(); }

    // Waits until the worker waits for the reader of box `caixasAntes` + 1 (its per-box
    // reset is done).
    bool aguardandoLeitor(int caixasAntes)
    {
        return QTest::qWaitFor(
            [&] {
                return recebidas().size() == caixasAntes && trabalhador &&
                       trabalhador->dispositivos() && fonte().aguardandoLeitor();
            },
            5000);
    }

    // One box through reader and scale: read, weighed at `kg`, and the weighing window runs
    // to its end. `silenciar`: the scale stops sending before the window ends, so nothing it
    // sent reaches the next box.
    void pesarCaixa(const QString &codigo, double kg, bool silenciar = false)
    {
        leitor->ler(codigo);
        QTRY_VERIFY(fonte().pesagemAtiva());
        QTRY_COMPARE(fonte().Peso_Gravar(), kg);
        if (silenciar) {
            balanca->setSilenciosa(true);
            QTest::qWait(50); // what was on its way is delivered inside this window
        }
        relogio->avancar(JANELA_MS);
    }

    void parar()
    {
        if (!trabalhador)
            return;
        trabalhador->DesconectarThread();
        trabalhador->solicitarTermino();
        QTRY_VERIFY_WITH_TIMEOUT(trabalhador.isNull(), 10000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        qputenv("TMPDIR", m_tmp.path().toLocal8Bit()); // PORT.INI of this run
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    }

    void init()
    {
        db = std::make_unique<BancoTeste>(QStringLiteral("erp_demo"));
        db->anexar();
        dialogos = std::make_unique<DialogosGravados>();
        relogio = std::make_unique<RelogioComPausas>();
        estacao = std::make_unique<EstacaoTeste>();
        mutexCaixas = std::make_shared<std::mutex>();
        caixas = std::make_shared<QList<CaixaRecebida>>();
        setFabricaProcessadorCaixa([m = mutexCaixas, c = caixas](AmbienteCiclo &a) {
            return std::make_unique<CicloGravado>(a, m, c);
        });
    }

    void cleanup()
    {
        parar();
        setFabricaProcessadorCaixa({});
        impressora.reset();
        DefinirPortasSeriaisCandidatas(nullptr);
        qunsetenv("KALDA_SERIAL_COM1");
        qunsetenv("KALDA_SERIAL_COM2");
        balanca.reset();
        leitor.reset();
        estacao.reset();
        relogio.reset();
        dialogos.reset();
        db.reset();
    }

    void goodBox_serialScale_readerTextThenWeightInGrams()
    {
        ligarSerial();
        balanca->colocar(12.345, 2);
        iniciar();
        QVERIFY(aguardandoLeitor(0));
        QCOMPARE(fonte().parametroPeriferico().balancaComunicacao, QStringLiteral("S"));
        QVERIFY(fonte().ComPortLeitor()->Connected());
        QVERIFY(fonte().ComPortBalanca()->Connected());
        pesarCaixa(CAIXA1, 12.345);
        QTRY_COMPARE(recebidas().size(), 1);
        QCOMPARE(recebidas().at(0).retorno, CAIXA1 + QStringLiteral("12345g"));
        QCOMPARE(recebidas().at(0).erro, QString());
        QVERIFY(!fonte().pesagemAtiva());
        QCOMPARE(fonte().vLinhaProducao(), 20);
        QCOMPARE(fonte().vLimite(), JANELA_MS);
        QVERIFY(estacao->status.contains(AGUARDANDO));
        QVERIFY(estacao->status.contains(LENDO));
        QVERIFY(dialogos->pedidos().isEmpty());

        // the next box: the station waits again and the worker keeps running
        QVERIFY(aguardandoLeitor(1));
        balanca->colocar(13.998, 0);
        pesarCaixa(CAIXA2, 13.998);
        QTRY_COMPARE(recebidas().size(), 2);
        QCOMPARE(recebidas().at(1).retorno, CAIXA2 + QStringLiteral("13998g"));
    }

    // line-sim's scale/reader line (as the demo runs it: started before the station, waiting
    // for the station to open the reader): every box it puts on the scale and reads reaches
    // the cycle, in order, with its own weight; the first one is not read into the void.
    void simulatedLine_boxesInOrderWithTheirWeights()
    {
        ligarSerial();
        LinhaSerial linha(*balanca, *leitor);
        const QStringList leituras{CAIXA1 + QStringLiteral("12345g"), CAIXA2 + QStringLiteral("13998g")};
        QList<CaixaSerial> caixasLinha;
        for (const QString &l : leituras) {
            CaixaSerial c;
            QVERIFY(CaixaDaLeitura(l, c));
            caixasLinha << c;
        }
        linha.setCaixas(caixasLinha);
        linha.setTempos(30, 1000, 30);
        linha.setAguardarEstacao(true);
        linha.iniciar();
        QTest::qWait(300);
        QCOMPARE(linha.caixasLidas(), 0);
        iniciar();
        QVERIFY(aguardandoLeitor(0));
        for (int i = 0; i < caixasLinha.size(); ++i) {
            QTRY_VERIFY(fonte().pesagemAtiva());
            QTRY_COMPARE(fonte().Peso_Gravar(), caixasLinha.at(i).kg);
            relogio->avancar(JANELA_MS);
            QTRY_COMPARE(recebidas().size(), i + 1);
        }
        QCOMPARE(recebidas().at(0).retorno, leituras.at(0));
        QCOMPARE(recebidas().at(1).retorno, leituras.at(1));
        QCOMPARE(linha.caixasLidas(), 2);
    }

    // The weight text follows the station's decimal settings; the window keeps the last
    // weight the scale sent.
    void weight_inGramsWithTheDecimalSeparator_data()
    {
        QTest::addColumn<int>("decimais");
        QTest::addColumn<double>("kg");
        QTest::addColumn<QString>("gramas");
        QTest::newRow("12.345 kg") << 3 << 12.345 << QStringLiteral("12345g");
        QTest::newRow("12.3456 kg") << 4 << 12.3456 << QStringLiteral("12345,6g");
        QTest::newRow("0.5 kg") << 3 << 0.5 << QStringLiteral("500g");
    }
    void weight_inGramsWithTheDecimalSeparator()
    {
        QFETCH(int, decimais);
        QFETCH(double, kg);
        QFETCH(QString, gramas);
        db->exec(QStringLiteral("UPDATE kalda_pcp.parametro_balanca SET numero_decimais = :d"),
                 {{QStringLiteral("d"), decimais}});
        FormatoBalanca formato;
        formato.decimais = decimais;
        ligarSerial(formato);
        balanca->colocar(kg * 2, 0); // changes during the window: the last weight counts
        iniciar();
        QVERIFY(aguardandoLeitor(0));
        leitor->ler(CAIXA1);
        QTRY_VERIFY(fonte().pesagemAtiva());
        QTRY_COMPARE(fonte().Peso_Gravar(), kg * 2);
        balanca->colocar(kg, 0);
        QTRY_COMPARE(fonte().Peso_Gravar(), kg);
        relogio->avancar(JANELA_MS);
        QTRY_COMPARE(recebidas().size(), 1);
        QCOMPARE(recebidas().at(0).retorno, CAIXA1 + gramas);
        QCOMPARE(recebidas().at(0).erro, QString());
    }

    // Readings that never reach the scale: the reading and its error go to the cycle at once.
    void readingRejectedBeforeWeighing_data()
    {
        QTest::addColumn<QString>("lido");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("retorno");
        QTest::addColumn<QString>("erro");
        const QString curto = CAIXA1.left(24);
        QTest::newRow("24 characters")
            << curto << QString() << QStringLiteral("00000000000000000000000000000g")
            << MensagemErro(QStringLiteral("ERROR_0019")) + QStringLiteral(": ") + curto;
        const QString longo = CAIXA1 + QStringLiteral("9");
        QTest::newRow("26 characters")
            << longo << QString() << QStringLiteral("00000000000000000000000000000g")
            << MensagemErro(QStringLiteral("ERROR_0019")) + QStringLiteral(": ") + longo;
        const QString zeros = QStringLiteral("000020336" "0000000000" "11004%");
        QTest::newRow("ten zeros") << zeros << QString() << zeros << MensagemErro(QStringLiteral("ERROR_0001"));
        const QString semPre = QStringLiteral("000020336" "0000999999" "11004%");
        QTest::newRow("pre-label unknown") << semPre << QString() << semPre << MensagemErro(QStringLiteral("ERROR_0004"));
        QTest::newRow("line inactive")
            << CAIXA1 << QStringLiteral("UPDATE kalda_pcp.linha_producao SET ativa = 0 WHERE id_linha_producao = 20")
            << CAIXA1 << MensagemErro(QStringLiteral("ERROR_0014"));
        QTest::newRow("line not the user's")
            << CAIXA1 << QStringLiteral("DELETE FROM kalda_pcp.usuario_linha_producao WHERE id_linha_producao = 20")
            << CAIXA1 << MensagemErro(QStringLiteral("ERROR_0014"));
        // a damaged read: the box's reject, and the station goes on
        const QString letra = QStringLiteral("000020336" "00004A8023" "11004%");
        QTest::newRow("pre-label with a letter")
            << letra << QString() << letra
            << MensagemLeituraIlegivel(QStringLiteral("ERROR_0001"), QStringLiteral("número da pré-etiqueta"),
                                       QStringLiteral("00004A8023"));
        const QString acento = QStringLiteral("000020336" "00004\u00e98023" "11004%");
        QTest::newRow("pre-label with a non-ASCII character")
            << acento << QString() << acento
            << MensagemLeituraIlegivel(QStringLiteral("ERROR_0001"), QStringLiteral("número da pré-etiqueta"),
                                       QStringLiteral("00004\u00e98023"));
    }
    void readingRejectedBeforeWeighing()
    {
        QFETCH(QString, lido);
        QFETCH(QString, sql);
        QFETCH(QString, retorno);
        QFETCH(QString, erro);
        ligarSerial();
        balanca->colocar(10, 0);
        iniciar();
        QVERIFY(aguardandoLeitor(0));
        if (!sql.isEmpty())
            db->exec(sql); // after the start: the worker was built for its line
        leitor->ler(lido);
        QTRY_COMPARE(recebidas().size(), 1);
        QCOMPARE(recebidas().at(0).retorno, retorno);
        QCOMPARE(recebidas().at(0).erro, erro);
        QCOMPARE(relogio->milissegundos(), 0); // no weighing window
        QVERIFY(!estacao->status.contains(LENDO));
        // the station waits for the next box
        QVERIFY(aguardandoLeitor(1));
        QCOMPARE(estacao->erros, 0);
    }

    void noScalePacketDuringTheWindow_error0002AndTheReaderTextAlone()
    {
        ligarSerial();
        balanca->setSilenciosa(true);
        iniciar();
        QVERIFY(aguardandoLeitor(0));
        leitor->ler(CAIXA1);
        QTRY_VERIFY(fonte().pesagemAtiva());
        relogio->avancar(JANELA_MS - 1);
        QTest::qWait(60);
        QVERIFY(recebidas().isEmpty()); // the window runs to its end
        relogio->avancar(1);
        QTRY_COMPARE(recebidas().size(), 1);
        QCOMPARE(recebidas().at(0).retorno, CAIXA1);
        QCOMPARE(recebidas().at(0).erro, MensagemErro(QStringLiteral("ERROR_0002")));
    }

    // A malformed scale string is no weight, least of all the previous box's.
    void malformedScaleStrings_previousBoxWeightNotReused()
    {
        ligarSerial();
        balanca->colocar(10, 0);
        iniciar();
        QVERIFY(aguardandoLeitor(0));
        pesarCaixa(CAIXA1, 10, true);
        QTRY_COMPARE(recebidas().size(), 1);
        QCOMPARE(recebidas().at(0).retorno, CAIXA1 + QStringLiteral("10000g"));
        QVERIFY(aguardandoLeitor(1));
        leitor->ler(CAIXA2);
        QTRY_VERIFY(fonte().pesagemAtiva());
        balanca->enviar(QByteArrayLiteral("\x02S00A2345\x03"));
        QTRY_COMPARE(AparaTexto(fonte().retornos().vRetornoComPortBalanca()), QStringLiteral("S00A2345"));
        relogio->avancar(JANELA_MS);
        QTRY_COMPARE(recebidas().size(), 2);
        QCOMPARE(recebidas().at(1).retorno, CAIXA2);
        QCOMPARE(recebidas().at(1).erro, MensagemErro(QStringLiteral("ERROR_0002")));
    }

    // A barcode holding a control character is unusable like one of the wrong length; the text
    // stored with the error has the character written out.
    void readerTextWithAControlCharacter_error0019WithTheCharacterWrittenOut_data()
    {
        QTest::addColumn<QString>("lido");
        QTest::addColumn<QString>("mostrado");
        const QString nul = QStringLiteral("000020336") + QChar(0) +
                            QStringLiteral("000458023110"
                                           "04%");
        QTest::newRow("NUL nos 25") << nul
                                    << QStringLiteral("000020336\\x00000458023110"
                                                      "04%");
        const QString tab = QStringLiteral("0000203360000458023\t1004%");
        QTest::newRow("tabulacao") << tab << QStringLiteral("0000203360000458023\\x091004%");
    }
    void readerTextWithAControlCharacter_error0019WithTheCharacterWrittenOut()
    {
        QFETCH(QString, lido);
        QFETCH(QString, mostrado);
        QCOMPARE(lido.size(), 25);
        ligarSerial();
        iniciar();
        QVERIFY(aguardandoLeitor(0));
        leitor->ler(lido);
        QTRY_COMPARE(recebidas().size(), 1);
        QCOMPARE(recebidas().at(0).retorno, QStringLiteral("00000000000000000000000000000g"));
        QCOMPARE(recebidas().at(0).erro,
                 MensagemErro(QStringLiteral("ERROR_0019")) + QStringLiteral(": ") + mostrado);
        QVERIFY(!fonte().pesagemAtiva());
    }

    // Whatever a device sent, the box's log row is written: control characters written out,
    // texts cut to the columns' widths.
    void logRowOfAnyDeviceText_writtenWithinTheColumns()
    {
        RegistroProducaoAutomatica r;
        r.idLinhaProducao = 20.0;
        r.stringPlc = QStringLiteral("0000203360") + QChar(0) + QString(500, QLatin1Char('7'));
        r.mensagemErro = MensagemErro(QStringLiteral("ERROR_0019")) + QStringLiteral(": ") +
                         QString(4000, QLatin1Char('x'));
        double id = 0;
        try {
            id = GravaProducaoAutomatica(r);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        const QSqlRecord linha = registro(
            db->host(),
            QStringLiteral("SELECT string_plc, mensagem_erro FROM "
                           "kalda_pcp.producao_automatica WHERE id_producao_automatica = %1")
                .arg(qlonglong(id)));
        QVERIFY(!linha.isEmpty());
        const QString plc = linha.value(0).toString();
        QCOMPARE(plc.size(), 400);
        QVERIFY(plc.startsWith(QStringLiteral("0000203360\\x00777")));
        const QString mensagem = linha.value(1).toString();
        QCOMPARE(mensagem.size(), 4000);
        QVERIFY(mensagem.startsWith(MensagemErro(QStringLiteral("ERROR_0019")) +
                                    QStringLiteral(": xxx")));
    }

    // A window of 0 ms is one pass: what the scale sent before it opened is no weight of it.
    void timeoutZero_onePassWithoutAnEarlierFrame()
    {
        db->exec(QStringLiteral("UPDATE kalda_pcp.linha_producao SET timeout_pesagem = 0 WHERE id_linha_producao = 20"));
        db->exec(QStringLiteral("UPDATE kalda_pcp.parametro_balanca SET sleep = 5")); // each parse sleeps 5 ms
        ligarSerial();
        balanca->colocar(11.5, 0);
        iniciar();
        QVERIFY(aguardandoLeitor(0));
        QTRY_VERIFY(!fonte().retornos().vRetornoComPortBalanca().isEmpty());
        leitor->ler(CAIXA1);
        QTRY_COMPARE(recebidas().size(), 1);
        QCOMPARE(recebidas().at(0).retorno, CAIXA1);
        QCOMPARE(recebidas().at(0).erro, MensagemErro(QStringLiteral("ERROR_0002")));
        QVERIFY(relogio->milissegundos() <= 5); // one pass at most
    }

    void stopWhileWaitingForTheReader_endsWithoutABox()
    {
        ligarSerial();
        iniciar();
        QVERIFY(aguardandoLeitor(0));
        QPointer<TComPort> porta = fonte().ComPortLeitor();
        trabalhador->DesconectarThread();
        QVERIFY(!porta->Connected()); // closed by the stop itself: a new worker can open it
        trabalhador->solicitarTermino();
        QTRY_VERIFY(trabalhador.isNull());
        QVERIFY(recebidas().isEmpty());
        QCOMPARE(estacao->erros, 0);
        QCOMPARE(estacao->fins, 1);
    }

    // A stop cuts the window short: the box is still handed on, without a weight.
    void stopDuringTheWindow_boxGoesOnWithError0002()
    {
        ligarSerial();
        balanca->colocar(10, 0);
        iniciar();
        QVERIFY(aguardandoLeitor(0));
        leitor->ler(CAIXA1);
        QTRY_VERIFY(fonte().Peso_Gravar() > 0);
        trabalhador->DesconectarThread();
        trabalhador->solicitarTermino();
        QTRY_VERIFY(trabalhador.isNull());
        QCOMPARE(recebidas().size(), 1);
        QCOMPARE(recebidas().at(0).retorno, CAIXA1);
        QCOMPARE(recebidas().at(0).erro, MensagemErro(QStringLiteral("ERROR_0002")));
    }

    // A frame the scale sent before the window opened belongs to no box.
    void tcpScale_frameDeliveredBeforeTheWindow_notCounted()
    {
        ligarTcp();
        balanca->setSilenciosa(true);
        iniciar();
        QVERIFY(aguardandoLeitor(0));
        QCOMPARE(fonte().parametroPeriferico().balancaComunicacao, QStringLiteral("I"));
        QVERIFY(fonte().ssClientBalanca()->Active());
        balanca->enviar(StringPeso({}, 12.345, true));
        QTRY_VERIFY(!fonte().retornos().vRetornossClientBalanca().isEmpty());
        leitor->ler(CAIXA1);
        QTRY_VERIFY(fonte().pesagemAtiva());
        relogio->avancar(JANELA_MS);
        QTRY_COMPARE(recebidas().size(), 1);
        QCOMPARE(recebidas().at(0).retorno, CAIXA1);
        QCOMPARE(recebidas().at(0).erro, MensagemErro(QStringLiteral("ERROR_0002")));
    }

    // Seconds of random bytes (a scale's worth at 9600 baud) inside the window, then valid
    // frames again: the frame extractor finds its way back to them in the same window.
    void tcpScale_garbageThenValidFrames_weighsAgain()
    {
        ligarTcp();
        balanca->setSilenciosa(true);
        balanca->colocar(11.5, 0);
        iniciar();
        QVERIFY(aguardandoLeitor(0));
        leitor->ler(CAIXA1);
        QTRY_VERIFY(fonte().pesagemAtiva());
        QRandomGenerator aleatorio(14);
        for (int i = 0; i < 9; ++i) {
            QByteArray lixo(960, Qt::Uninitialized);
            for (char &c : lixo)
                c = char(aleatorio.bounded(256));
            balanca->enviar(lixo);
        }
        balanca->setSilenciosa(false);
        QTRY_COMPARE(fonte().Peso_Gravar(), 11.5);
        relogio->avancar(JANELA_MS);
        QTRY_COMPARE(recebidas().size(), 1);
        QCOMPARE(recebidas().at(0).retorno, CAIXA1 + QStringLiteral("11500g"));
        QCOMPARE(recebidas().at(0).erro, QString());
    }

    // Frames split across TCP segments are put together again.
    void tcpScale_fragmentedStream_weighs()
    {
        ligarTcp();
        balanca->setFragmentar(true);
        balanca->colocar(9.87, 3);
        iniciar();
        QVERIFY(aguardandoLeitor(0));
        pesarCaixa(CAIXA1, 9.87);
        QTRY_COMPARE(recebidas().size(), 1);
        QCOMPARE(recebidas().at(0).retorno, CAIXA1 + QStringLiteral("9870g"));
    }

    // The scale goes quiet after a box: what it sent before the next box's window opened
    // belongs to no box.
    void scaleSilentAfterAnEarlierBox_nextBoxWithoutWeight_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::newRow("serial") << false;
        QTest::newRow("tcp") << true;
    }
    void scaleSilentAfterAnEarlierBox_nextBoxWithoutWeight()
    {
        QFETCH(bool, tcp);
        if (tcp)
            ligarTcp();
        else
            ligarSerial();
        balanca->colocar(10, 0);
        iniciar();
        QVERIFY(aguardandoLeitor(0));
        pesarCaixa(CAIXA1, 10, true);
        QTRY_COMPARE(recebidas().size(), 1);
        QCOMPARE(recebidas().at(0).retorno, CAIXA1 + QStringLiteral("10000g"));
        QVERIFY(aguardandoLeitor(1));
        // the scale unloading: one more frame between the boxes, then silence
        balanca->enviar(StringPeso({}, 10.95, true));
        if (tcp)
            QTRY_VERIFY(
                fonte().retornos().vRetornossClientBalanca().contains(QStringLiteral("S0010950")));
        else
            QTRY_COMPARE(AparaTexto(fonte().retornos().vRetornoComPortBalanca()),
                         QStringLiteral("S0010950"));
        leitor->ler(CAIXA2);
        QTRY_VERIFY(fonte().pesagemAtiva());
        relogio->avancar(JANELA_MS);
        QTRY_COMPARE(recebidas().size(), 2);
        QCOMPARE(recebidas().at(1).retorno, CAIXA2);
        QCOMPARE(recebidas().at(1).erro, MensagemErro(QStringLiteral("ERROR_0002")));
    }

    void detection_scaleOnAnotherPort_configuredThereAndStored()
    {
        PortaSerialSimulada vazia; // the configured port: nothing answers there
        QVERIFY(vazia.abrir());
        ligarSerial();
        balanca->colocar(10.5, 0);
        db->exec(QStringLiteral("UPDATE kalda_pcp.parametro_balanca_item SET porta = :p, detectar_porta_serial = 1 "
                                "WHERE id_parametro_balanca_item = 1"),
                 {{QStringLiteral("p"), vazia.caminho()}});
        DefinirPortasSeriaisCandidatas([&] { return QStringList{vazia.caminho(), balanca->caminhoSerial()}; });
        iniciar();
        QCOMPARE(fonte().ComPortBalanca()->Port(), balanca->caminhoSerial());
        QCOMPARE(db->valor(QStringLiteral("SELECT porta FROM kalda_pcp.parametro_balanca_item "
                                          "WHERE id_parametro_balanca_item = 1")).toString(),
                 balanca->caminhoSerial());
        QVERIFY(dialogos->pedidos().isEmpty());
        QVERIFY(aguardandoLeitor(0));
        pesarCaixa(CAIXA1, 10.5);
        QTRY_COMPARE(recebidas().size(), 1);
        QCOMPARE(recebidas().at(0).retorno, CAIXA1 + QStringLiteral("10500g"));
    }

    // The default item's port row holds a network item (the smallest id of that port): the
    // serial scale still opens on the item's port.
    void defaultSerialItemSharingItsPortWithANetworkItem_opensTheItemsPort()
    {
        ligarSerial();
        balanca->colocar(8, 0);
        db->exec(QStringLiteral("UPDATE kalda_pcp.parametro_balanca_item SET porta = 'COM1', ip = NULL "
                                "WHERE id_parametro_balanca_item = 2"));
        db->exec(QStringLiteral("UPDATE kalda_pcp.parametro_balanca_item SET id_parametro_balanca_item = 5 "
                                "WHERE id_parametro_balanca_item = 1"));
        iniciar();
        QCOMPARE(fonte().ListaDeBalanca().size(), 1);
        QVERIFY(qobject_cast<TClientSocket *>(fonte().ListaDeBalanca().at(0)));
        QVERIFY(fonte().ComPortBalanca()->Connected());
        QVERIFY(aguardandoLeitor(0));
        pesarCaixa(CAIXA1, 8);
        QTRY_COMPARE(recebidas().size(), 1);
        QCOMPARE(recebidas().at(0).retorno, CAIXA1 + QStringLiteral("8000g"));
    }

    // Set-ups the station abandons: the operator is told, no worker is built, nothing logged.
    void workstationUnusable_toldAndNotStarted_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("mensagem");
        const QString semBalancas =
            QStringLiteral("ATENÇÃO! Não existem balanças parametrizadas. Por favor verifique.");
        QTest::newRow("no default item")
            << QStringLiteral("UPDATE kalda_pcp.parametro_balanca_item SET padrao = 0") << semBalancas;
        QTest::newRow("no items") << QStringLiteral("DELETE FROM kalda_pcp.parametro_balanca_item") << semBalancas;
        QTest::newRow("other workstation")
            << QStringLiteral("UPDATE kalda_pcp.parametro_balanca SET estacao = 'OUTRA'") << semBalancas;
        QTest::newRow("without serial port")
            << QStringLiteral("UPDATE kalda_pcp.parametro_balanca SET terminal_sem_porta_serial = 1")
            << QStringLiteral("ATENÇÃO! Terminal sem porta serial configurada. Por favor verifique.");
    }
    void workstationUnusable_toldAndNotStarted()
    {
        QFETCH(QString, sql);
        QFETCH(QString, mensagem);
        ligarSerial();
        db->exec(sql);
        const int linhas = db->contar(QStringLiteral("SELECT * FROM kalda_pcp.producao_automatica"));
        bool abortou = false;
        try {
            iniciar();
        } catch (const AbortoSilencioso &) {
            abortou = true;
        }
        QVERIFY(abortou);
        QVERIFY(trabalhador.isNull());
        QCOMPARE(dialogos->pedidos().size(), 1);
        QCOMPARE(dialogos->pedidos().at(0).texto, mensagem);
        QCOMPARE(dialogos->pedidos().at(0).titulo, QStringLiteral(".:: Advertência ::."));
        QCOMPARE(dialogos->pedidos().at(0).icone, QMessageBox::Warning);
        QCOMPARE(db->contar(QStringLiteral("SELECT * FROM kalda_pcp.producao_automatica")), linhas);
        QTest::qWait(20);
        QCOMPARE(estacao->fins, 0);
        // nothing stays open: the reader's port can be taken again
        QVERIFY(PortaSerialExiste(leitor->caminho()));
    }

    void scaleUnpluggedMidRun_portClosedNextBoxWithoutWeightWorkerGoesOn()
    {
        ligarSerial();
        balanca->colocar(10, 0);
        iniciar();
        QVERIFY(aguardandoLeitor(0));
        leitor->ler(CAIXA1);
        QTRY_COMPARE(fonte().Peso_Gravar(), 10.0);
        balanca->desligarSerial(); // while the box is on the scale
        QTRY_VERIFY(!fonte().ComPortBalanca()->Connected());
        relogio->avancar(JANELA_MS);
        QTRY_COMPARE(recebidas().size(), 1);
        QCOMPARE(recebidas().at(0).retorno, CAIXA1 + QStringLiteral("10000g"));
        QVERIFY(aguardandoLeitor(1));
        leitor->ler(CAIXA2);
        QTRY_VERIFY(fonte().pesagemAtiva());
        relogio->avancar(JANELA_MS);
        QTRY_COMPARE(recebidas().size(), 2);
        QCOMPARE(recebidas().at(1).retorno, CAIXA2);
        QCOMPARE(recebidas().at(1).erro, MensagemErro(QStringLiteral("ERROR_0002")));
        QVERIFY(!trabalhador.isNull());
        QCOMPARE(estacao->erros, 0);
        QVERIFY(dialogos->pedidos().isEmpty());
    }

    // The real cycle: a damaged reading is one reject row for that box, with the reading
    // written out and a code the operator knows, and the station records the next box.
    void damagedReading_oneRejectRowThenTheNextBoxIsRecorded_data()
    {
        QTest::addColumn<QString>("lido");
        QTest::addColumn<bool>("pesada"); // the pre-label was good: weighed before its reject
        QTest::addColumn<QString>("erro");
        const auto ilegivel = [](const char *codigo, const char *campo, const QString &texto) {
            return MensagemLeituraIlegivel(QString::fromLatin1(codigo), QString::fromUtf8(campo), texto);
        };
        QTest::newRow("product code with a letter")
            << QStringLiteral("00000200A" "0002000001" "11%10%") << true
            << ilegivel("ERROR_0001", "código de produto", QStringLiteral("00000200A"));
        QTest::newRow("product code with a non-ASCII character")
            << QStringLiteral("0000020\u00e71" "0002000001" "11%10%") << true
            << ilegivel("ERROR_0001", "código de produto", QStringLiteral("0000020\u00e71"));
        QTest::newRow("pre-label serial with a letter")
            << QStringLiteral("000002001" "00020O0001" "11%10%") << false
            << ilegivel("ERROR_0001", "número da pré-etiqueta", QStringLiteral("00020O0001"));
        QTest::newRow("pieces with a letter")
            << QStringLiteral("000002001" "0002000001" "11%1O%") << true
            << ilegivel("ERROR_0010", "quantidade de peças", QStringLiteral("1O"));
        QTest::newRow("pieces with a non-ASCII character")
            << QStringLiteral("000002001" "0002000001" "11%\u00bd0%") << true
            << ilegivel("ERROR_0010", "quantidade de peças", QStringLiteral("\u00bd0"));
    }
    void damagedReading_oneRejectRowThenTheNextBoxIsRecorded()
    {
        QFETCH(QString, lido);
        QFETCH(bool, pesada);
        QFETCH(QString, erro);
        QCOMPARE(lido.size(), 25);
        cicloReal();
        const bool etiquetaErro =
            db->contar(QStringLiteral("SELECT imprime_etiqueta_erro FROM kalda_pcp.linha_producao "
                                      "WHERE id_linha_producao = 20")) == 1;
        ligarSerial();
        balanca->colocar(PESO_FIGADO, 0);
        iniciar();
        QVERIFY(aguardandoLeitorComLinhas(0));

        leitor->ler(lido);
        if (pesada)
            pesarJanela();
        QTRY_COMPARE_WITH_TIMEOUT(linhasGravadas(), 1, 20000);
        QSqlQuery q(db->host());
        QVERIFY(q.exec(QStringLiteral("SELECT string_plc, mensagem_erro, id_lote_entrada, id_linha_producao "
                                      "FROM kalda_pcp.producao_automatica")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), lido + (pesada ? QStringLiteral("10050g") : QString()));
        QCOMPARE(q.value(1).toString(), erro);
        QVERIFY(q.value(2).isNull());
        QCOMPARE(q.value(3).toInt(), 20);
        q = QSqlQuery();

        // the station goes on: the next box (the same pre-label, read well) is recorded
        QVERIFY(aguardandoLeitorComLinhas(1));
        gravarCaixa(FIGADO, PESO_FIGADO, 1);
        QCOMPARE(db->contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.lote_entrada")), 1);
        QVERIFY(impressora->aguardarTrabalhos(etiquetaErro ? 2 : 1, 20000));
        QVERIFY(!trabalhador.isNull());
        QCOMPARE(estacao->erros, 0);
        QVERIFY(dialogos->pedidos().isEmpty());
    }

    // A scale below its zero sends its weight with a sign (STX "-0010050" ETX): the box is not
    // recorded with the digits read as a positive weight; it is rejected as unweighed.
    void negativeScaleReading_error0002NeverAPositiveWeight()
    {
        cicloReal();
        ligarSerial();
        balanca->setSilenciosa(true);
        iniciar();
        QVERIFY(aguardandoLeitorComLinhas(0));
        leitor->ler(FIGADO);
        QTRY_VERIFY(fonte().pesagemAtiva());
        const quint64 versao = fonte().retornos().VersaoBalanca();
        balanca->enviar(QByteArrayLiteral("\x02-0010050\x03"));
        QTRY_VERIFY(fonte().retornos().VersaoBalanca() > versao);
        relogio->avancar(JANELA_MS);
        QTRY_COMPARE_WITH_TIMEOUT(linhasGravadas(), 1, 20000);
        QSqlQuery q(db->host());
        QVERIFY(q.exec(QStringLiteral("SELECT string_plc, mensagem_erro, id_lote_entrada "
                                      "FROM kalda_pcp.producao_automatica")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), FIGADO + QStringLiteral("-10050g"));
        QCOMPARE(q.value(1).toString(), MensagemErro(QStringLiteral("ERROR_0002")));
        QVERIFY(q.value(2).isNull());
        q = QSqlQuery();
        QCOMPARE(db->contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.lote_entrada")), 0);
        QVERIFY(aguardandoLeitorComLinhas(1));
        QCOMPARE(estacao->erros, 0);
    }

    // The worker's session is ended on the server while the line waits for a box (an idle
    // session killed, a failover): the box read next goes to the journal before its pre-label
    // is looked up and is weighed while it is on the scale; once a session is back the same
    // box is checked, recorded with that weight and labelled, on its journal entry (no error
    // row for it). When the server refuses new sessions for a while, a second box read while
    // the worker waits for it is weighed then and recorded too, with its own weight, though
    // the scale holds another box by the time the database answers.
    void sessionEndedWhileWaiting_boxReadThenHasItsOutcome_data()
    {
        QTest::addColumn<bool>("recusando");
        // 0: no periodic restart; 1: after both boxes were read; 2: between them
        QTest::addColumn<int>("reinicio");
        QTest::newRow("sessão encerrada, nova sessão aceita") << false << 0;
        QTest::newRow("sessão encerrada, banco recusando; outra caixa lida na pausa") << true << 0;
        // the boxes read go to the next worker, which takes them up once the database answers
        QTest::newRow("banco recusando; reinício periódico depois de duas caixas lidas") << true << 1;
        // the next worker, with no session yet, takes the line and the devices and weighs the
        // box read after the restart
        QTest::newRow("banco recusando; reinício periódico entre as duas caixas") << true << 2;
    }
    void sessionEndedWhileWaiting_boxReadThenHasItsOutcome()
    {
        QFETCH(bool, recusando);
        QFETCH(int, reinicio);
        cicloReal();
        ligarSerial();
        balanca->colocar(PESO_FIGADO, 0);
        iniciar();
        QVERIFY(aguardandoLeitorComLinhas(0));
        Administrador admin(*db);
        QVERIFY(admin.aberta());
        if (recusando)
            QVERIFY(admin.recusar());
        QVERIFY(admin.encerrarSessoesDaEstacao());

        leitor->ler(FIGADO);
        pesarJanela();
        if (recusando) {
            // the worker waits for the database; the next box comes and is read meanwhile
            QTRY_VERIFY_WITH_TIMEOUT(estacao->status.contains(QStringLiteral("Aguardando o banco de dados...")), 20000);
            if (reinicio == 2) {
                reinicioPeriodico();
                QTRY_VERIFY_WITH_TIMEOUT(trabalhador && trabalhador->dispositivos(), 20000);
            }
            balanca->colocar(PESO_RIM, 0);
            leitor->ler(RIM);
            pesarJanela();
            // and leaves once weighed: the scale holds a box nobody read when the database is back
            QTRY_VERIFY(!fonte().pesagemAtiva());
            balanca->colocar(99.0, 0);
            QTest::qWait(300);
            QCOMPARE(linhasGravadas(), 0);
            if (reinicio == 1)
                reinicioPeriodico();
            QVERIFY(admin.aceitar());
        }
        // nothing is weighed again once the session is back
        QVERIFY(aguardandoLeitorComLinhas(recusando ? 2 : 1));
        QVERIFY(!fonte().pesagemAtiva());
        QSqlQuery q(db->host());
        QVERIFY(q.exec(QStringLiteral("SELECT string_plc, mensagem_erro, id_pre_etiqueta, id_lote_entrada "
                                      "FROM kalda_pcp.producao_automatica ORDER BY id_producao_automatica")));
        const QList<qint64> esperadas = recusando ? QList<qint64>{2000001, 2000006} : QList<qint64>{2000001};
        const QStringList leituras{FIGADO + QStringLiteral("10050g"), RIM + QStringLiteral("10300g")};
        for (const qint64 serial : esperadas) {
            QVERIFY(q.next());
            QCOMPARE(q.value(2).toLongLong(), serial);
            QCOMPARE(q.value(0).toString(), leituras.at(esperadas.indexOf(serial)));
            // recorded, with its success row and no error row
            QCOMPARE(q.value(1).toString(), QStringLiteral("Gerado Lote Entrada"));
            QVERIFY2(!q.value(3).isNull(), qPrintable(q.value(0).toString()));
        }
        QVERIFY(!q.next());
        q = QSqlQuery();
        QCOMPARE(db->contar(QStringLiteral("SELECT count(*) FROM kalda_pcp.lote_entrada")), int(esperadas.size()));
        QVERIFY(impressora->aguardarTrabalhos(int(esperadas.size()), 20000));
        // Boxes weighed during the outage left the line long ago: their labels do not hold the
        // next box with the confirmation's pause.
        QTRY_VERIFY(TGeraEtiquetaTesteira::TrabalhosAtivos() == 0);
        QCOMPARE(relogio->pausasConfirmacao.load(), 0);

        // the line goes on, and its boxes are confirmed as they pass
        if (!recusando) {
            gravarCaixa(RIM, PESO_RIM, 1);
            QTRY_COMPARE(relogio->pausasConfirmacao.load(), 1);
        }
        QVERIFY(!trabalhador.isNull());
        QCOMPARE(estacao->erros, 0);
        // one label per box
        QVERIFY(impressora->aguardarTrabalhos(2, 20000));
        QTest::qWait(300);
        QCOMPARE(impressora->trabalhos().size(), 2);
    }

    // A box weighed while the database was away is checked once the session is back; by then
    // it left the scale and the next box's barcode is on its way in: that barcode is the next
    // box's, and checking the box before must not drop it.
    void boxWeighedWithoutDatabase_nextBarcodeArrivingAsItIsChecked_kept()
    {
        cicloReal();
        db->exec(QStringLiteral("UPDATE kalda_pcp.parametro_balanca SET string_fim_leitor = NULL "
                                "WHERE estacao = 'ESTACAO01'"));
        ligarSerial();
        leitor->setFim(QByteArray());
        leitor->setRajadas(8, 8.3);
        balanca->colocar(PESO_FIGADO, 0);
        iniciar();
        QVERIFY(aguardandoLeitorComLinhas(0));
        struct SemObservador
        {
            ~SemObservador() { setObservadorComandos({}); }
        } semObservador;
        Administrador admin(*db);
        QVERIFY(admin.aberta());
        QVERIFY(admin.recusar());
        QVERIFY(admin.encerrarSessoesDaEstacao());

        leitor->ler(FIGADO);
        QVERIFY(leitor->aguardarEnvio(5000));
        pesarJanela();
        QTRY_VERIFY_WITH_TIMEOUT(estacao->status.contains(QStringLiteral("Aguardando o banco de dados...")), 20000);
        QTRY_VERIFY(!fonte().pesagemAtiva());
        // The box leaves; the next one lands, and its barcode comes in as the box before is checked.
        balanca->colocar(PESO_RIM, 0);
        std::atomic<bool> lido{false};
        setObservadorComandos([&](const QString &nome) {
            if (nome != QLatin1String("Q_PreEtiqueta") || lido.exchange(true))
                return;
            leitor->ler(RIM);
            QThread::msleep(12); // a burst or two on its way, the rest still to come
        });
        QVERIFY(admin.aceitar());
        QVERIFY(AguardarComLaco([&] { return lido.load() && linhasGravadas() >= 1; }, 20000));
        QVERIFY(leitor->aguardarEnvio(5000));
        QVERIFY(AguardarComLaco([&] { return fonte().pesagemAtiva() || linhasGravadas() >= 2; }, 10000));
        if (linhasGravadas() < 2)
            pesarJanela();
        QTRY_COMPARE_WITH_TIMEOUT(linhasGravadas(), 2, 20000);
        QSqlQuery q(db->host());
        QVERIFY(q.exec(QStringLiteral("SELECT string_plc, mensagem_erro, id_lote_entrada FROM kalda_pcp.producao_automatica "
                                      "ORDER BY id_producao_automatica")));
        const QStringList leituras{FIGADO + QStringLiteral("10050g"), RIM + QStringLiteral("10300g")};
        for (const QString &leitura : leituras) {
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toString(), leitura);
            QCOMPARE(q.value(1).toString(), QStringLiteral("Gerado Lote Entrada"));
            QVERIFY(!q.value(2).isNull());
        }
    }

    // The station's periodic restart replaces the worker while a box is on its way: the reader
    // and the scale stay open and go to the new worker, so a barcode read in between, or a box
    // being weighed, is handed over whole, once.
    void periodicRestart_boxOnItsWay_nothingLost_data()
    {
        QTest::addColumn<int>("momento");
        QTest::newRow("caixa lida logo após o reinício") << 0;
        QTest::newRow("reinício durante a janela de pesagem") << 1;
        QTest::newRow("outra caixa lida durante a janela da anterior") << 2;
    }
    void periodicRestart_boxOnItsWay_nothingLost()
    {
        QFETCH(int, momento);
        ligarSerial();
        balanca->colocar(12.345, 0);
        iniciar();
        QVERIFY(aguardandoLeitor(0));
        FonteDispositivos *d = &fonte();
        const QPointer<TThreadLeitura> antigo = trabalhador;
        QStringList esperadas;
        if (momento == 0) {
            reinicioPeriodico();
            leitor->ler(CAIXA1);
            esperadas << CAIXA1;
            pesarJanelaDe(*d);
        } else {
            leitor->ler(CAIXA1);
            esperadas << CAIXA1;
            QTRY_VERIFY(d->pesagemAtiva());
            reinicioPeriodico();
            if (momento == 2) {
                leitor->ler(CAIXA2);
                esperadas << CAIXA2;
                QTRY_COMPARE(d->retornos().vRetornoComPortLeitor(), CAIXA2);
            }
            // the window runs to its end though its worker was told to stop
            QTest::qWait(300);
            QVERIFY(d->pesagemAtiva());
            pesarJanelaDe(*d);
            if (momento == 2) {
                QTRY_COMPARE_WITH_TIMEOUT(recebidas().size(), 1, 20000);
                pesarJanelaDe(*d);
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(recebidas().size(), int(esperadas.size()), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(antigo.isNull(), 20000);
        // the new worker reads through the same devices, never closed
        QTRY_COMPARE(trabalhador->dispositivos(), d);
        QVERIFY(d->ComPortLeitor()->Connected());
        QVERIFY(d->ComPortBalanca()->Connected());
        QVERIFY(aguardandoLeitor(int(esperadas.size())));
        // the next box goes through the new worker
        balanca->colocar(13.998, 0);
        pesarCaixa(FIGADO, 13.998);
        QTRY_COMPARE_WITH_TIMEOUT(recebidas().size(), int(esperadas.size()) + 1, 20000);
        const QList<CaixaRecebida> lidas = recebidas();
        for (qsizetype i = 0; i < esperadas.size(); ++i) {
            QCOMPARE(lidas.at(i).retorno, esperadas.at(i) + QStringLiteral("12345g"));
            QCOMPARE(lidas.at(i).erro, QString());
        }
        QCOMPARE(lidas.last().retorno, FIGADO + QStringLiteral("13998g"));
        QCOMPARE(estacao->erros, 0);
        QVERIFY(dialogos->pedidos().isEmpty());
    }

    // A reader set up without a stop text on a real port, whose bytes come in the bursts of
    // the port's hardware: every barcode is read whole.
    void readerWithoutStopText_bursts_everyBarcodeWhole_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<double>("intervaloMs");
        QTest::newRow("UART, 8 bytes every 8.3 ms") << 8 << 8.3;
        QTest::newRow("USB adapter, every 16 ms") << 16 << 16.0;
    }
    void readerWithoutStopText_bursts_everyBarcodeWhole()
    {
        QFETCH(int, bytes);
        QFETCH(double, intervaloMs);
        db->exec(QStringLiteral("UPDATE kalda_pcp.parametro_balanca SET string_fim_leitor = NULL "
                                "WHERE estacao = 'ESTACAO01'"));
        ligarSerial();
        leitor->setFim(QByteArray());
        leitor->setRajadas(bytes, intervaloMs);
        balanca->colocar(10, 0);
        iniciar();
        const QStringList codigos{CAIXA1, CAIXA2, FIGADO, RIM, CAIXA1};
        QVERIFY(aguardandoLeitor(0));
        int julgadas = 0;
        for (const QString &codigo : codigos) {
            const qsizetype antes = recebidas().size();
            leitor->zerarMaiorPausaRajadas();
            leitor->ler(codigo);
            // the devices are read on this thread, as on the station's interface thread: a
            // real event loop while the bursts come; a barcode cut into pieces is no
            // pre-label and is rejected at once, without a window
            QVERIFY(AguardarComLaco([&] { return fonte().pesagemAtiva() || recebidas().size() > antes; }, 10000));
            QVERIFY(leitor->aguardarEnvio(5000));
            if (recebidas().size() == antes)
                pesarJanela();
            // every piece of a cut barcode has reached the worker
            AguardarComLaco([] { return false; }, 2 * SILENCIO_PACOTE_PADRAO_MS);
            QVERIFY(QTest::qWaitFor([&] { return recebidas().size() > antes && fonte().aguardandoLeitor(); }, 10000));
            // a barcode the machine held back longer than the silence is no test of the bursts
            if (leitor->maiorPausaRajadas() >= SILENCIO_PACOTE_MINIMO_MS)
                continue;
            ++julgadas;
            const QList<CaixaRecebida> caixasLidas = recebidas().mid(antes);
            QCOMPARE(caixasLidas.size(), 1);
            QCOMPARE(caixasLidas.at(0).retorno.left(25), codigo);
            QCOMPARE(caixasLidas.at(0).erro, QString());
        }
        if (julgadas == 0)
            QSKIP("the machine held the bursts back longer than the silence for every barcode");
    }
};

QTEST_MAIN(TstDispositivos)
#include "tst_dispositivos.moc"
