// Statements, per-thread connections and the ERP stand-in itself.

#include "BancoDados.h"
#include "BancoTeste.h"
#include "EnderecoBanco.h"
#include "U_KALDA.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSqlField>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <QSqlDriver>
#include <QSqlError>
#include <atomic>
#include <functional>
#include <libpq-fe.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

const QString OUTRA_SESSAO = QStringLiteral("outra_sessao");

// The first value `sql` reads on the calling thread's connection for `alias`.
QVariant primeiroValor(const char *sql, const QString &alias = ALIAS_BANCO)
{
    Consulta q(QStringLiteral("Q_Valor"), QString::fromUtf8(sql), alias);
    q.exec();
    q.next();
    return q.value(0);
}

// False when the calling thread has a session under "Data_Base".
bool semSessaoNaThread()
{
    try {
        BancoDados();
        return false;
    } catch (const ErroConexao &) {
        return true;
    }
}

// A ConexaoThread opened on a thread of its own: what it raised, and whether the thread was
// left with a session under "Data_Base".
struct AberturaNaThread
{
    bool terminou = false;
    QString erro;
    bool deConexao = false;
    bool registrada = true;
};

AberturaNaThread abrirNaThread(const std::function<void()> &antes = {})
{
    AberturaNaThread a;
    QThread *t = QThread::create([&] {
        if (antes)
            antes();
        try {
            ConexaoThread conexao;
        } catch (const ErroBanco &e) {
            a.erro = QString::fromUtf8(e.what());
            a.deConexao = FalhaDeConexao(e);
        }
        a.registrada = !semSessaoNaThread();
    });
    t->start();
    a.terminou = t->wait(30000);
    if (a.terminou)
        delete t;
    return a;
}

// A number read on the calling thread's other session (a ConexaoThread on OUTRA_SESSAO).
int valorEmOutraSessao(const char *sql)
{
    return primeiroValor(sql, OUTRA_SESSAO).toInt();
}

// A TCP port on 127.0.0.1 that leads to the run's server (which listens on a local socket only),
// as a workstation reaches its database over the network.
class PonteTcp
{
public:
    explicit PonteTcp(const QString &pastaSocket)
        : m_destino((pastaSocket + QStringLiteral("/.s.PGSQL.5432")).toLocal8Bit())
    {
        m_escuta = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(m_escuta, reinterpret_cast<sockaddr *>(&a), n) != 0 || ::listen(m_escuta, 8) != 0 ||
            ::getsockname(m_escuta, reinterpret_cast<sockaddr *>(&a), &n) != 0)
            return;
        m_porta = ntohs(a.sin_port);
        m_aceitar = std::thread([this] {
            for (;;) {
                const int cliente = ::accept(m_escuta, nullptr, nullptr);
                if (cliente < 0)
                    return;
                const int servidor = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un u{};
                u.sun_family = AF_UNIX;
                qstrncpy(u.sun_path, m_destino.constData(), sizeof u.sun_path);
                if (::connect(servidor, reinterpret_cast<sockaddr *>(&u), sizeof u) != 0) {
                    ::close(cliente);
                    ::close(servidor);
                    continue;
                }
                m_fds << cliente << servidor;
                m_copias.emplace_back(&PonteTcp::copiar, cliente, servidor);
                m_copias.emplace_back(&PonteTcp::copiar, servidor, cliente);
            }
        });
    }
    ~PonteTcp()
    {
        ::shutdown(m_escuta, SHUT_RDWR);
        ::close(m_escuta);
        if (m_aceitar.joinable())
            m_aceitar.join();
        for (const int fd : std::as_const(m_fds))
            ::shutdown(fd, SHUT_RDWR);
        for (std::thread &t : m_copias)
            t.join();
        for (const int fd : std::as_const(m_fds))
            ::close(fd);
    }
    quint16 porta() const { return m_porta; }

private:
    static void copiar(int de, int para)
    {
        char b[8192];
        for (;;) {
            const ssize_t n = ::read(de, b, sizeof b);
            if (n <= 0 || ::send(para, b, size_t(n), MSG_NOSIGNAL) != n)
                break;
        }
        ::shutdown(para, SHUT_WR);
    }
    QByteArray m_destino;
    int m_escuta = -1;
    quint16 m_porta = 0;
    std::thread m_aceitar;
    std::vector<std::thread> m_copias;
    QList<int> m_fds;
};

// The libpq session under a Qt connection.
PGconn *sessaoLibpq(const QSqlDatabase &db)
{
    return *static_cast<PGconn *const *>(db.driver()->handle().constData());
}

// The keepalive settings of a session's socket: on, idle seconds before the first probe.
QPair<int, int> keepalive(PGconn *c)
{
    const int fd = PQsocket(c);
    int ligado = 0;
    int ocioso = 0;
    socklen_t n = sizeof ligado;
    ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &ligado, &n);
    n = sizeof ocioso;
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &ocioso, &n);
    return {ligado, ocioso};
}

} // namespace

class tst_BancoDados : public QObject
{
    Q_OBJECT

private slots:
    void consultaComErro_levaNomeEMensagemDoServidor();
    void threadSemConexao_recusaDataBase();
    void conexaoThread_mesmaSessaoDoHost();
    void conexaoThread_servidorInalcancavel_erroSemConexaoPendurada();
    void conexaoThread_sessaoEncerradaNaConfiguracao_servidorInalcancavel();
    void conexaoThread_listaDeServidores_abreNoQueResponde_data();
    void conexaoThread_listaDeServidores_abreNoQueResponde();
    void conexaoPrincipal_listaDeServidores_reabertaComAListaToda();
    void conexaoReaproveitavel_proximoTrabalhoRetomaASessao();
    void conexaoReaproveitavel_derrubadaPeloServidor_outraNoLugar();
    void conexaoReaproveitavel_transacaoDeixadaAberta_naoVolta();
    void transacao_semCommit_desfaz();
    void transacao_inicioVaiComOPrimeiroComando_data();
    void transacao_inicioVaiComOPrimeiroComando();
    void comandoAdiado_vaiComOProximoOuComOCommit_data();
    void comandoAdiado_vaiComOProximoOuComOCommit();
    void lote_umaIdaEVoltaEAsLinhasDeCadaComando_data();
    void lote_umaIdaEVoltaEAsLinhasDeCadaComando();
    void lote_falhaLevantadaComONomeDoComando();
    void comandoAdiado_objetoSaiAntesDoEnvio_vaiMesmoAssim();
    void comandoAdiado_ligacaoPerdida_falhaNaHora();
    void ligacaoPerdida_erroDeConexao_data();
    void ligacaoPerdida_erroDeConexao();
    void consultaSobreviveASessao_falhaSemTocarNela_data();
    void consultaSobreviveASessao_falhaSemTocarNela();
    void passoIsolado_falhaNaoEncerraATransacao_data();
    void passoIsolado_falhaNaoEncerraATransacao();
    void passoIsolado_falhaDoQueJaEstavaNaFila_levantada();
    void esquema_aplicadoDuasVezes_semErro();
    void valores_voltamComOTipoDoDriver_data();
    void valores_voltamComOTipoDoDriver();
    void textos_viajamComoParametros_data();
    void textos_viajamComoParametros();
    void textoComNul_recusadoSemCortar();
    void consultaRepetida_preparadaSoQuandoPede_data();
    void consultaRepetida_preparadaSoQuandoPede();
    void conexaoReaproveitavel_comandosFicamPreparadosEntreTrabalhos();
    void comandoPreparado_descartadoOuTabelaMudou_data();
    void comandoPreparado_descartadoOuTabelaMudou();
    void registroBloqueado_esperaLimitadaOuCancelada_data();
    void registroBloqueado_esperaLimitadaOuCancelada();
    void sessoesPelaRede_comKeepaliveETempoDeEsperaPorBloqueio();
};

void tst_BancoDados::consultaComErro_levaNomeEMensagemDoServidor()
{
    BancoTeste db;
    db.anexar();
    try {
        Consulta q(QStringLiteral("Q_Teste"), QStringLiteral("SELECT 1 FROM kalda.nao_existe"));
        q.exec();
        QFAIL("no error");
    } catch (const ErroBanco &e) {
        QCOMPARE(e.consulta(), QStringLiteral("Q_Teste"));
        QVERIFY2(e.mensagem().contains("nao_existe"), qPrintable(e.mensagem()));
        QVERIFY(QString::fromUtf8(e.what()).startsWith("Q_Teste: "));
    }
}

void tst_BancoDados::threadSemConexao_recusaDataBase()
{
    BancoTeste db;
    db.anexar();
    QString erro;
    QThread *t = QThread::create([&] {
        try {
            BancoDados();
        } catch (const ErroBanco &e) {
            erro = e.mensagem();
        }
    });
    t->start();
    QVERIFY(t->wait(5000));
    delete t;
    QVERIFY2(erro.contains("Data_Base"), qPrintable(erro));
}

void tst_BancoDados::conexaoThread_mesmaSessaoDoHost()
{
    BancoTeste db;
    db.anexar(2);
    QString erro;
    QVariant empresa, role;
    QString zonaServidor;
    QDateTime agora;
    QThread *t = QThread::create([&] {
        try {
            ConexaoThread conexao;
            empresa = EmpresaAtual();
            Consulta q("Q", "SELECT current_setting('TimeZone'), current_user");
            q.exec();
            q.next();
            zonaServidor = q.value(0).toString();
            role = q.value(1);
            agora = DataHoraServidor();
            // the thread's connection writes where the host reads
            Consulta("Q", "INSERT INTO kalda.config_kalda (utiliza_rendimento) VALUES (5)").exec();
        } catch (const std::exception &e) {
            erro = QString::fromUtf8(e.what());
        }
    });
    t->start();
    QVERIFY(t->wait(10000));
    delete t;
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    QCOMPARE(empresa.toInt(), 2);
    QCOMPARE(role.toString(), QStringLiteral("kalda_user"));
    QVERIFY(qAbs(agora.secsTo(QDateTime::currentDateTime())) < 5);
    QCOMPARE(db.contar("SELECT utiliza_rendimento FROM kalda.config_kalda"), 5);
    // closed when the thread's object went away (the server ends the backend a moment after
    // the client closed it)
    QTRY_COMPARE(db.contar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"), 1);
}

void tst_BancoDados::conexaoThread_servidorInalcancavel_erroSemConexaoPendurada()
{
    BancoTeste db;
    db.anexar();
    DefinirParametrosConexao({QStringLiteral("SERVER NAME=/tmp/sem-servidor-aqui"),
                              QStringLiteral("DATABASE NAME=") + db.nome(),
                              QStringLiteral("USER NAME=postgres")});
    const AberturaNaThread a = abrirNaThread();
    QVERIFY(a.terminou);
    QVERIFY(a.erro.startsWith("ConexaoThread: "));
    QVERIFY(a.deConexao);
    QVERIFY(!a.registrada);
}

// The server ends the new session while it is being set up (a restart, idle sessions ended):
// the thread hears that the server cannot be reached yet, as for a refused connection, so a
// worker waits for it instead of stopping the line on a failed set-up.
void tst_BancoDados::conexaoThread_sessaoEncerradaNaConfiguracao_servidorInalcancavel()
{
    BancoTeste db;
    db.anexar();
    const QString servidor = db.servidor();
    const QString banco = db.nome();
    std::atomic<QThread *> alvo{nullptr};
    std::atomic<bool> encerrada{false};
    setObservadorComandos([&](const QString &nome) {
        if (nome != QLatin1String("Q_TimeZone") || QThread::currentThread() != alvo.load() || encerrada.exchange(true))
            return;
        // the newest session of the database but the administrator's: the one being set up
        {
            QSqlDatabase adm = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("encerra_nova"));
            adm.setHostName(servidor);
            adm.setDatabaseName(banco);
            adm.setUserName(QStringLiteral("postgres"));
            if (adm.open()) {
                QSqlQuery q(adm);
                q.exec(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                                      "AND pid <> pg_backend_pid() ORDER BY backend_start DESC LIMIT 1"));
                const int pid = q.next() ? q.value(0).toInt() : 0;
                q.exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid));
                for (int i = 0; i < 500; ++i) {
                    q.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1").arg(pid));
                    if (q.next() && q.value(0).toInt() == 0)
                        break;
                    QThread::msleep(10);
                }
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("encerra_nova"));
    });
    struct SemObservador
    {
        ~SemObservador() { setObservadorComandos({}); }
    } semObservador;
    const AberturaNaThread a = abrirNaThread([&alvo] { alvo = QThread::currentThread(); });
    QVERIFY(a.terminou);
    QVERIFY(encerrada.load());
    QVERIFY2(a.erro.startsWith("ConexaoThread: "), qPrintable(a.erro));
    QVERIFY(a.deConexao);
    QVERIFY(!a.registrada);
    // the half set-up session was closed, not kept
    QTRY_COMPARE(db.contar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"), 1);
}

namespace {

// A libpq option of a session as it was asked for (for the host: the whole list).
QString opcaoLibpq(PGconn *c, const char *nome)
{
    QString valor;
    PQconninfoOption *opcoes = PQconninfo(c);
    for (PQconninfoOption *o = opcoes; o && o->keyword; ++o)
        if (qstrcmp(o->keyword, nome) == 0)
            valor = QString::fromUtf8(o->val);
    PQconninfoFree(opcoes);
    return valor;
}

const QString SEM_SERVIDOR = QStringLiteral("/tmp/sem-servidor-aqui");

} // namespace

// A primary and its standbys are given as libpq's lists: the station's own sessions get the
// whole lists (a port per host, or one for all) and ask for a server that takes writes, so a
// reconnect finds whichever of them is the primary.
void tst_BancoDados::conexaoThread_listaDeServidores_abreNoQueResponde_data()
{
    QTest::addColumn<QString>("servidores"); // %1: the run's server
    QTest::addColumn<QString>("portas");
    QTest::newRow("o primeiro fora, sem porta") << SEM_SERVIDOR + QStringLiteral(",%1") << QString();
    QTest::newRow("uma porta para todos") << SEM_SERVIDOR + QStringLiteral(",%1") << QStringLiteral("5432");
    QTest::newRow("uma porta por servidor") << QStringLiteral("%1,%1") << QStringLiteral("5999,5432");
    QTest::newRow("lista de portas com espaços") << QStringLiteral("%1,%1") << QStringLiteral("5999, 5432");
    QTest::newRow("três servidores") << SEM_SERVIDOR + QStringLiteral(",%1,%1") << QStringLiteral("5432,5999,5432");
}

void tst_BancoDados::conexaoThread_listaDeServidores_abreNoQueResponde()
{
    QFETCH(QString, servidores);
    QFETCH(QString, portas);
    BancoTeste db;
    db.anexar();
    servidores = servidores.arg(db.servidor());
    QStringList parametros;
    for (const QString &p : db.parametrosHost())
        if (!p.startsWith(QLatin1String("SERVER NAME=")))
            parametros << p;
    parametros << QStringLiteral("SERVER NAME=") + servidores << QStringLiteral("PORT=") + portas;
    DefinirParametrosConexao(parametros);
    QString erro, banco, hosts, atributos, endereco;
    QThread *t = QThread::create([&] {
        try {
            ConexaoThread conexao;
            banco = primeiroValor("SELECT current_database()").toString();
            hosts = opcaoLibpq(conexao.conexao().pg(), "host");
            atributos = opcaoLibpq(conexao.conexao().pg(), "target_session_attrs");
            endereco = EnderecoConfigurado(conexao.conexao());
        } catch (const std::exception &e) {
            erro = QString::fromUtf8(e.what());
        }
    });
    t->start();
    QVERIFY(t->wait(30000));
    delete t;
    DefinirParametrosConexao({});
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    QCOMPARE(banco, db.nome());
    QCOMPARE(hosts, servidores);
    QCOMPARE(atributos, QStringLiteral("read-write"));
    QString semEspacos = portas;
    QCOMPARE(endereco, servidores + QLatin1Char(':') + semEspacos.remove(QLatin1Char(' ')));
}

// The host's session given a list: reopened by the station after the server went away, with
// the whole list (never only the host that answered last) and asking for the primary.
void tst_BancoDados::conexaoPrincipal_listaDeServidores_reabertaComAListaToda()
{
    BancoTeste db;
    const QString lista = SEM_SERVIDOR + QLatin1Char(',') + db.servidor();
    QSqlDatabase host = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("host_lista"));
    host.setHostName(lista);
    host.setDatabaseName(db.nome());
    host.setUserName(QStringLiteral("postgres"));
    QVERIFY2(host.open(), qPrintable(host.lastError().text()));
    AnexarConexaoPrincipal(host);
    QVERIFY(QSqlQuery(QStringLiteral("SELECT 1"), host).next());
    db.exec("SELECT set_config('role', 'none', false)");
    db.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                           "WHERE datname = current_database() AND pid <> pg_backend_pid()"));
    QTRY_VERIFY_WITH_TIMEOUT(!QSqlQuery(QStringLiteral("SELECT 1"), host).isActive(), 5000);
    QVERIFY(ReabrirConexaoPrincipal());
    QSqlQuery q(QStringLiteral("SELECT current_database()"), host);
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), db.nome());
    QCOMPARE(opcaoLibpq(sessaoLibpq(host), "host"), lista);
    QCOMPARE(opcaoLibpq(sessaoLibpq(host), "target_session_attrs"), QStringLiteral("read-write"));
    DesanexarConexaoPrincipal();
    host.close();
    host = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("host_lista"));
}

namespace {

// One short job on a thread of its own with a connection kept between jobs, like a label's.
// Returns the server process that served it; `passo` runs on the job's connection.
int trabalhoCurto(QString &erro, const std::function<void()> &passo = {})
{
    int pid = 0;
    QThread *t = QThread::create([&] {
        try {
            ConexaoThread conexao(ALIAS_BANCO, ConexaoThread::Reaproveitavel);
            Consulta q("Q", "SELECT pg_backend_pid(), KALDA.PKG_KALDA_GET_EMPRESA(), current_user");
            q.exec();
            q.next();
            pid = q.value(0).toInt();
            if (q.value(1).toInt() != 2 || q.value(2).toString() != QLatin1String("kalda_user"))
                erro = QStringLiteral("sessão sem empresa ou papel: %1 %2").arg(q.value(1).toString(), q.value(2).toString());
            if (passo)
                passo();
        } catch (const std::exception &e) {
            erro = QString::fromUtf8(e.what());
        }
    });
    t->start();
    t->wait(10000);
    delete t;
    return pid;
}

} // namespace

void tst_BancoDados::conexaoReaproveitavel_proximoTrabalhoRetomaASessao()
{
    BancoTeste db;
    db.anexar(2);
    QString erro;
    const int primeiro = trabalhoCurto(erro);
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    QCOMPARE(ConexoesOciosas(), 1);
    const int segundo = trabalhoCurto(erro);
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    QCOMPARE(segundo, primeiro);
    QCOMPARE(ConexoesOciosas(), 1);

    // Another session (DBSync again with other parameters): the kept connection is closed.
    QStringList outros = db.parametrosHost();
    outros << QStringLiteral("PORT=5432");
    DefinirParametrosConexao(outros);
    QCOMPARE(ConexoesOciosas(), 0);
    QTRY_COMPARE(db.contar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"), 1);
}

void tst_BancoDados::conexaoReaproveitavel_derrubadaPeloServidor_outraNoLugar()
{
    BancoTeste db;
    db.anexar(2);
    QString erro;
    const int primeiro = trabalhoCurto(erro);
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    // The server ends the waiting session (restart, idle timeout, an administrator).
    db.exec("SELECT set_config('role', 'none', false)");
    db.exec("SELECT pg_terminate_backend(:pid)", {{QStringLiteral("pid"), primeiro}});
    QTRY_COMPARE(db.contar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + QString::number(primeiro)), 0);
    const int segundo = trabalhoCurto(erro);
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    QVERIFY(segundo != primeiro);
    QCOMPARE(ConexoesOciosas(), 1);
}

void tst_BancoDados::conexaoReaproveitavel_transacaoDeixadaAberta_naoVolta()
{
    BancoTeste db;
    db.anexar(2);
    QString erro;
    trabalhoCurto(erro, [] {
        Consulta(QStringLiteral("Q_Inicio"), QStringLiteral("BEGIN")).exec();
        Consulta(QStringLiteral("Q_Insere"), QStringLiteral("INSERT INTO kalda.config_kalda (utiliza_rendimento) VALUES (7)")).exec();
    });
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    // Closed, so the server undid the job's half: nothing of it reaches the next job.
    QCOMPARE(ConexoesOciosas(), 0);
    QTRY_COMPARE(db.contar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"), 1);
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.config_kalda"), 0);
}

void tst_BancoDados::transacao_semCommit_desfaz()
{
    BancoTeste db;
    db.anexar();
    {
        Transacao t;
        Consulta("Q", "INSERT INTO kalda.config_kalda (utiliza_rendimento) VALUES (1)").exec();
    }
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.config_kalda"), 0);
    {
        Transacao t;
        Consulta("Q", "INSERT INTO kalda.config_kalda (utiliza_rendimento) VALUES (1)").exec();
        t.commit();
    }
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.config_kalda"), 1);
}

void tst_BancoDados::transacao_inicioVaiComOPrimeiroComando_data()
{
    QTest::addColumn<QString>("primeiro"); // "" none
    QTest::addColumn<bool>("confirmar");
    QTest::addColumn<int>("linhas");      // kept after the transaction
    QTest::addColumn<bool>("falha");      // the first statement fails
    QTest::newRow("confirmada") << "INSERT INTO kalda.config_kalda (utiliza_rendimento) VALUES (1)" << true << 1 << false;
    QTest::newRow("desfeita") << "INSERT INTO kalda.config_kalda (utiliza_rendimento) VALUES (1)" << false << 0 << false;
    QTest::newRow("primeiro comando falha") << "INSERT INTO kalda.nao_existe VALUES (1)" << true << 0 << true;
    QTest::newRow("nenhum comando") << "" << true << 0 << false;
}

void tst_BancoDados::transacao_inicioVaiComOPrimeiroComando()
{
    // The BEGIN travels with the first statement: that statement and the next ones are in the
    // transaction (one transaction time), a failure of the first one is its own, and afterwards
    // the connection is outside any transaction whatever happened.
    QFETCH(QString, primeiro);
    QFETCH(bool, confirmar);
    QFETCH(int, linhas);
    QFETCH(bool, falha);
    BancoTeste db;
    db.anexar();
    auto agora = [] { return primeiroValor("SELECT now()::text").toString(); };
    {
        Transacao t;
        QVERIFY(EmTransacao());
        if (!primeiro.isEmpty()) {
            try {
                Consulta(QStringLiteral("Q_Primeiro"), primeiro).exec();
                QVERIFY(!falha);
                const QString antes = agora();
                QThread::msleep(5);
                QCOMPARE(agora(), antes);
                Consulta(QStringLiteral("Q_Segundo"), QStringLiteral("INSERT INTO kalda.config_kalda (utiliza_rendimento) VALUES (2)")).exec();
            } catch (const ErroBanco &e) {
                QVERIFY2(falha, qPrintable(e.mensagem()));
                QCOMPARE(e.consulta(), QStringLiteral("Q_Primeiro"));
            }
        }
        if (confirmar && !falha)
            t.commit();
    }
    QVERIFY(!EmTransacao());
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.config_kalda"), linhas ? linhas + 1 : 0);
    // The connection goes on as before: a statement outside any transaction commits by itself.
    const QString antes = agora();
    QThread::msleep(5);
    QVERIFY(agora() != antes);
}

void tst_BancoDados::comandoAdiado_vaiComOProximoOuComOCommit_data()
{
    QTest::addColumn<QString>("adiado");
    QTest::addColumn<bool>("seguinte"); // another statement runs after it
    QTest::addColumn<QString>("fim");   // "commit", "rollback" or "" (the transaction goes)
    QTest::addColumn<int>("linhas");    // kept afterwards
    QTest::addColumn<bool>("falha");    // the deferred statement fails
    const QString insere = QStringLiteral("INSERT INTO kalda.config_kalda (utiliza_rendimento) VALUES (:v)");
    const QString falha = QStringLiteral("INSERT INTO kalda.config_kalda (utiliza_rendimento) VALUES (:v::numeric / 0)");
    QTest::newRow("com o seguinte, confirmada") << insere << true << "commit" << 2 << false;
    QTest::newRow("só com o commit") << insere << false << "commit" << 1 << false;
    QTest::newRow("com o seguinte, desfeita") << insere << true << "" << 0 << false;
    QTest::newRow("desfeita antes de sair") << insere << false << "rollback" << 0 << false;
    QTest::newRow("falha no seguinte") << falha << true << "commit" << 0 << true;
    QTest::newRow("falha no commit") << falha << false << "commit" << 0 << true;
}

void tst_BancoDados::comandoAdiado_vaiComOProximoOuComOCommit()
{
    // A deferred statement reaches the server only with the next statement of its transaction
    // (or its commit), ahead of it; its failure is raised there under its own name, and
    // nothing of the transaction stays.
    QFETCH(QString, adiado);
    QFETCH(bool, seguinte);
    QFETCH(QString, fim);
    QFETCH(int, linhas);
    QFETCH(bool, falha);
    BancoTeste db;
    db.anexar();
    ConexaoThread conexaoOutra(OUTRA_SESSAO);
    // The deferred statement's lock, seen from another session.
    auto bloqueado = [] {
        return valorEmOutraSessao("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = 4242") > 0;
    };
    QString erroDe;
    try {
        Transacao t;
        Consulta(QStringLiteral("Q_Trava"), QStringLiteral("SELECT pg_advisory_xact_lock(4242)")).execAdiado();
        Consulta(QStringLiteral("Q_Adiado"), adiado).bind(QStringLiteral("v"), 1).execAdiado();
        QVERIFY(!bloqueado());
        if (seguinte) {
            Consulta q(QStringLiteral("Q_Seguinte"), QStringLiteral("INSERT INTO kalda.config_kalda (utiliza_rendimento) "
                                                                    "SELECT count(*) + 1 FROM kalda.config_kalda RETURNING utiliza_rendimento"));
            q.exec();
            QVERIFY(bloqueado());
            // It ran after the deferred one and saw its row.
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 2);
        }
        if (fim == QLatin1String("commit"))
            t.commit();
        else if (fim == QLatin1String("rollback"))
            t.rollback();
    } catch (const ErroBanco &e) {
        erroDe = e.consulta();
    }
    QCOMPARE(erroDe, falha ? QStringLiteral("Q_Adiado") : QString());
    QVERIFY(!EmTransacao());
    QVERIFY(!bloqueado());
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.config_kalda"), linhas);
    // The next statement carries nothing left behind, and outside a transaction a deferred
    // statement runs at once.
    Consulta(QStringLiteral("Q_Fora"), QStringLiteral("INSERT INTO kalda.config_kalda (utiliza_rendimento) VALUES (9)")).execAdiado();
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.config_kalda WHERE utiliza_rendimento = 9"), 1);
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.config_kalda"), linhas + 1);
}

void tst_BancoDados::lote_umaIdaEVoltaEAsLinhasDeCadaComando_data()
{
    QTest::addColumn<bool>("transacao");
    QTest::addColumn<QVariant>("valorDepois"); // value bound before exec()
    QTest::addColumn<bool>("fimAntes");        // the transaction ends (commit) before exec()
    QTest::addColumn<int>("chamadas");         // nextval calls the server made in all
    QTest::newRow("mesmos valores: linhas do lote") << true << QVariant(7) << false << 1;
    QTest::newRow("outros valores: pergunta de novo") << true << QVariant(8) << false << 2;
    QTest::newRow("mesmo número, outro texto: pergunta de novo") << true << QVariant(QStringLiteral("07")) << false << 2;
    QTest::newRow("transação terminou: pergunta de novo") << true << QVariant(7) << true << 2;
    QTest::newRow("fora de transação: pergunta de novo") << false << QVariant(7) << false << 2;
}

void tst_BancoDados::lote_umaIdaEVoltaEAsLinhasDeCadaComando()
{
    // A batch goes out when it is sent, with the BEGIN its transaction owes, and each of its
    // statements holds its rows at once. Inside the transaction, exec() with the values the
    // statement was sent with takes those rows (the server is not asked twice: nextval counts
    // the asks); with other values, or once the transaction ended, exec() asks as usual.
    QFETCH(bool, transacao);
    QFETCH(QVariant, valorDepois);
    QFETCH(bool, fimAntes);
    QFETCH(int, chamadas);
    BancoTeste db;
    db.anexar();
    ConexaoThread conexaoOutra(OUTRA_SESSAO);
    auto ultimo = [] {
        return valorEmOutraSessao("SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM kalda_pcp.sq_lote_entrada");
    };
    Consulta lida(QStringLiteral("Q_Lida"), QStringLiteral("SELECT nextval('kalda_pcp.sq_lote_entrada') n, :v::text v"));
    Consulta outra(QStringLiteral("Q_Outra"), QStringLiteral("SELECT :w::int * 2"));
    {
        std::unique_ptr<Transacao> t;
        if (transacao)
            t = std::make_unique<Transacao>();
        Lote lote;
        lote.adicionar(lida.bind(QStringLiteral("v"), 7)).adicionar(outra.bind(QStringLiteral("w"), 21));
        QCOMPARE(ultimo(), 0); // nothing before it is sent
        lote.enviar();
        QCOMPARE(ultimo(), 1);
        QCOMPARE(EmTransacao(), transacao);
        QVERIFY(lida.next());
        QCOMPARE(lida.value(QStringLiteral("n")).toInt(), 1);
        QVERIFY(outra.next());
        QCOMPARE(outra.value(0).toInt(), 42);
        QVERIFY(!outra.next());
        if (fimAntes) {
            t->commit();
            t.reset();
        }
        lida.bind(QStringLiteral("v"), valorDepois).exec();
        QVERIFY(lida.next());
        QCOMPARE(lida.value(QStringLiteral("v")).toString(), valorDepois.toString());
        QCOMPARE(lida.value(QStringLiteral("n")).toInt(), chamadas);
        if (t)
            t->commit();
    }
    QCOMPARE(ultimo(), chamadas);
}

void tst_BancoDados::lote_falhaLevantadaComONomeDoComando()
{
    // The statement that failed raises under its own name, whichever place it had in the
    // batch; nothing of the transaction stays.
    BancoTeste db;
    db.anexar();
    Consulta insere(QStringLiteral("Q_Insere"), QStringLiteral("INSERT INTO kalda.config_kalda (utiliza_rendimento) VALUES (:v)"));
    Consulta falha(QStringLiteral("Q_Falha"), QStringLiteral("SELECT 1 / (:zero)::int"));
    QString erroDe;
    try {
        Transacao t;
        Lote lote;
        lote.adicionar(insere.bind(QStringLiteral("v"), 1)).adicionar(falha.bind(QStringLiteral("zero"), 0));
        lote.enviar();
        t.commit();
    } catch (const ErroBanco &e) {
        erroDe = e.consulta();
        QVERIFY(!FalhaDeConexao(e));
    }
    QCOMPARE(erroDe, QStringLiteral("Q_Falha"));
    QVERIFY(!EmTransacao());
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.config_kalda"), 0);
}

namespace {
// A test database and the session an isolated step runs on: the host's, or a connection of
// the module's own.
struct SessaoDoPasso
{
    explicit SessaoDoPasso(bool propria) : alias(propria ? OUTRA_SESSAO : ALIAS_BANCO)
    {
        db.anexar();
        if (propria)
            conexao.emplace(OUTRA_SESSAO);
    }
    BancoTeste db;
    std::optional<ConexaoThread> conexao;
    const QString alias;
};
} // namespace

void tst_BancoDados::passoIsolado_falhaNaoEncerraATransacao_data()
{
    QTest::addColumn<bool>("propria");  // a connection of the module's own, or the host's session
    QTest::addColumn<QString>("modo");  // how each step ends
    QTest::addColumn<bool>("primeiro"); // the first step is the transaction's first statement
    for (const bool propria : {false, true}) {
        for (const bool primeiro : {false, true}) {
            const char *sessao = propria ? "conexao propria" : "sessao do host";
            const char *onde = primeiro ? ", primeiro da transacao" : "";
            QTest::addRow("%s: passo sem falha%s", sessao, onde) << propria << "ok" << primeiro;
            QTest::addRow("%s: falha no servidor depois de gravar%s", sessao, onde) << propria << "servidor" << primeiro;
            QTest::addRow("%s: falha antes de qualquer comando%s", sessao, onde) << propria << "cliente" << primeiro;
            QTest::addRow("%s: falha ao ler o comando%s", sessao, onde) << propria << "leitura" << primeiro;
        }
    }
}

void tst_BancoDados::passoIsolado_falhaNaoEncerraATransacao()
{
    // Two steps whose failure their caller answers with a default, between writes of one
    // transaction: the transaction goes on and commits what came before, between and after
    // them; each step's own write stays only when it did not fail. Twice, so that on a session
    // of the module's own the second time the statements find themselves prepared.
    QFETCH(bool, propria);
    QFETCH(QString, modo);
    QFETCH(bool, primeiro);
    SessaoDoPasso sessao(propria);
    BancoTeste &db = sessao.db;
    const QString &alias = sessao.alias;
    const auto inserir = [&alias](int v) {
        Consulta(QStringLiteral("Q_Insere"), QStringLiteral("INSERT INTO kalda.config_kalda (utiliza_rendimento) VALUES (:v)"), alias,
                 Consulta::Preparada)
            .bind(QStringLiteral("v"), v)
            .exec();
    };
    // Fails on the server, while it runs.
    const auto dividirPorZero = [&alias] {
        Consulta(QStringLiteral("Q_Falha"), QStringLiteral("SELECT 1 / (:zero)::int"), alias, Consulta::Preparada)
            .bind(QStringLiteral("zero"), 0)
            .exec();
    };
    // Refused when the server reads it: it is prepared, in a round trip of its own ahead of
    // whatever the transaction queued, and the preparing fails.
    Consulta semColuna(QStringLiteral("Q_SemColuna"),
                       QStringLiteral("SELECT coluna_inexistente FROM kalda.config_kalda WHERE utiliza_rendimento = :v"), alias,
                       Consulta::Preparada);
    const auto passo = [&](int v) {
        return ExecutarIsolado(
            [&] {
                if (modo == QLatin1String("cliente"))
                    throw Erro(QStringLiteral("antes de qualquer comando"));
                // the step's first statement
                if (modo == QLatin1String("leitura"))
                    semColuna.bind(QStringLiteral("v"), v).exec();
                inserir(v);
                if (modo == QLatin1String("servidor"))
                    dividirPorZero();
            },
            alias);
    };
    const bool ok = modo == QLatin1String("ok");
    QStringList esperado;
    if (!primeiro)
        esperado << QStringLiteral("1");
    if (ok)
        esperado << QStringLiteral("2");
    esperado << QStringLiteral("3");
    if (ok)
        esperado << QStringLiteral("4");
    esperado << QStringLiteral("5");
    for (int vez = 1; vez <= 2; ++vez) {
        db.exec(QStringLiteral("DELETE FROM kalda.config_kalda"));
        QList<bool> passos;
        {
            Transacao t(alias);
            if (!primeiro)
                inserir(1);
            passos << passo(2);
            inserir(3);
            passos << passo(4);
            inserir(5);
            t.commit();
        }
        QVERIFY(!EmTransacao(alias));
        QCOMPARE(passos, QList<bool>({ok, ok}));
        QCOMPARE(db.valor(QStringLiteral("SELECT string_agg(utiliza_rendimento::text, ',' ORDER BY utiliza_rendimento) "
                                         "FROM kalda.config_kalda")).toString(),
                 esperado.join(QLatin1Char(',')));
    }
    // Outside a transaction the step just runs, and what it wrote before failing stays.
    db.exec(QStringLiteral("DELETE FROM kalda.config_kalda"));
    QVERIFY(!ExecutarIsolado(
        [&] {
            inserir(6);
            dividirPorZero();
        },
        alias));
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.config_kalda WHERE utiliza_rendimento = 6"), 1);
}

void tst_BancoDados::passoIsolado_falhaDoQueJaEstavaNaFila_levantada()
{
    // A statement the transaction had queued before the step fails when the step's savepoint
    // is set: that is not the step's failure, so it is raised under its own name, the step
    // does not run, and nothing of the transaction stays.
    for (const bool propria : {false, true}) {
        SessaoDoPasso sessao(propria);
        BancoTeste &db = sessao.db;
        const QString &alias = sessao.alias;
        QString erroDe;
        bool passoRodou = false;
        try {
            Transacao t(alias);
            Consulta(QStringLiteral("Q_Insere"), QStringLiteral("INSERT INTO kalda.config_kalda (utiliza_rendimento) VALUES (1)"), alias)
                .exec();
            Consulta(QStringLiteral("Q_AdiadoFalha"), QStringLiteral("INSERT INTO kalda.nao_existe VALUES (1)"), alias).execAdiado();
            ExecutarIsolado([&] { passoRodou = true; }, alias);
            t.commit();
        } catch (const ErroBanco &e) {
            erroDe = e.consulta();
        }
        QCOMPARE(erroDe, QStringLiteral("Q_AdiadoFalha"));
        QVERIFY(!passoRodou);
        QVERIFY(!EmTransacao(alias));
        QCOMPARE(db.contar("SELECT count(*) FROM kalda.config_kalda"), 0);
    }
}

void tst_BancoDados::comandoAdiado_objetoSaiAntesDoEnvio_vaiMesmoAssim()
{
    // On the host's session a statement object keeps its own prepared name, which goes with
    // the object: a statement deferred by an object already gone still runs.
    BancoTeste db;
    db.anexar();
    {
        Transacao t;
        for (int i = 0; i < 2; ++i) {
            Consulta q(QStringLiteral("Q_Insere"),
                       QStringLiteral("INSERT INTO kalda.config_kalda (utiliza_rendimento) VALUES (:v)"), ALIAS_BANCO,
                       Consulta::Preparada);
            q.bind(QStringLiteral("v"), i).exec(); // prepared
            q.bind(QStringLiteral("v"), 10 + i).execAdiado();
        }
        Consulta(QStringLiteral("Q_Seguinte"), QStringLiteral("SELECT 1")).exec();
        t.commit();
    }
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.config_kalda"), 4);
}

void tst_BancoDados::comandoAdiado_ligacaoPerdida_falhaNaHora()
{
    // On a connection the server ended, a deferred statement outside a transaction fails at
    // once, as exec() does, and nothing of it waits for the next connection.
    BancoTeste db;
    db.anexar();
    const QString alias = QStringLiteral("propria");
    QString erro;
    {
        ConexaoThread conexao(alias);
        Consulta pid(QStringLiteral("Q_Pid"), QStringLiteral("SELECT pg_backend_pid()"), alias);
        pid.exec();
        QVERIFY(pid.next());
        const int backend = pid.value(0).toInt();
        db.exec("SELECT set_config('role', 'none', false)");
        db.exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(backend));
        QTRY_COMPARE(db.contar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1").arg(backend)), 0);
        // The first statement finds the link broken.
        QVERIFY_THROWS_EXCEPTION(ErroConexao, Consulta(QStringLiteral("Q_Primeiro"), QStringLiteral("SELECT 1"), alias).exec());
        try {
            Consulta(QStringLiteral("Q_Adiado"), QStringLiteral("INSERT INTO kalda.config_kalda (utiliza_rendimento) VALUES (1)"),
                     alias)
                .execAdiado();
        } catch (const ErroBanco &e) {
            erro = e.consulta();
        }
    }
    QCOMPARE(erro, QStringLiteral("Q_Adiado"));
    {
        ConexaoThread conexao(alias);
        Transacao t(BancoDados(alias));
        Consulta(QStringLiteral("Q_Seguinte"), QStringLiteral("SELECT 1"), alias).exec();
        t.commit();
    }
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.config_kalda"), 0);
}

void tst_BancoDados::ligacaoPerdida_erroDeConexao_data()
{
    QTest::addColumn<QString>("passo");
    QTest::addColumn<bool>("derrubar"); // the server ends the session before the step
    QTest::addColumn<QString>("nome");  // of the statement the error carries
    QTest::newRow("comando") << "comando" << true << "Q_Passo";
    QTest::newRow("comando preparado") << "preparado" << true << "Q_Passo";
    QTest::newRow("lote") << "lote" << true << "Q_Passo";
    QTest::newRow("commit com comando adiado") << "adiado" << true << "Q_Adiado";
    QTest::newRow("commit") << "commit" << true << "Transacao";
    QTest::newRow("falha do próprio comando") << "comando" << false << "Q_Passo";
    QTest::newRow("falha do próprio comando em lote") << "lote" << false << "Q_Passo";
}

void tst_BancoDados::ligacaoPerdida_erroDeConexao()
{
    // A step the lost link made fail says so by its type (the worker waits for the database);
    // a statement that failed for what it asked does not.
    QFETCH(QString, passo);
    QFETCH(bool, derrubar);
    QFETCH(QString, nome);
    BancoTeste db;
    db.anexar();
    const QString alias = QStringLiteral("propria");
    ConexaoThread conexao(alias);
    Consulta pid(QStringLiteral("Q_Pid"), QStringLiteral("SELECT pg_backend_pid()"), alias);
    pid.exec();
    QVERIFY(pid.next());
    const int backend = pid.value(0).toInt();
    std::optional<Transacao> t;
    if (passo == QLatin1String("adiado") || passo == QLatin1String("commit")) {
        t.emplace(alias);
        Consulta(QStringLiteral("Q_Insere"), QStringLiteral("INSERT INTO kalda.config_kalda (utiliza_rendimento) VALUES (1)"), alias)
            .exec();
        if (passo == QLatin1String("adiado"))
            Consulta(QStringLiteral("Q_Adiado"), QStringLiteral("INSERT INTO kalda.config_kalda (utiliza_rendimento) VALUES (2)"),
                     alias)
                .execAdiado();
    }
    if (derrubar) {
        db.exec("SELECT set_config('role', 'none', false)");
        db.exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(backend));
        QTRY_COMPARE(db.contar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1").arg(backend)), 0);
    }
    const QString sql = derrubar ? QStringLiteral("SELECT 1") : QStringLiteral("SELECT 1 FROM kalda.nao_existe");
    QString erroDe;
    bool deConexao = false;
    try {
        if (passo == QLatin1String("comando")) {
            Consulta(QStringLiteral("Q_Passo"), sql, alias).exec();
        } else if (passo == QLatin1String("preparado")) {
            Consulta(QStringLiteral("Q_Passo"), sql, alias, Consulta::Preparada).exec();
        } else if (passo == QLatin1String("lote")) {
            Consulta a(QStringLiteral("Q_Passo"), sql, alias);
            Consulta b(QStringLiteral("Q_Outro"), QStringLiteral("SELECT 2"), alias);
            Lote lote;
            lote.adicionar(a).adicionar(b);
            lote.enviar();
        } else {
            t->commit();
        }
    } catch (const ErroBanco &e) {
        erroDe = e.consulta();
        deConexao = FalhaDeConexao(e);
    }
    QCOMPARE(erroDe, nome);
    QCOMPARE(deConexao, derrubar);
    t.reset();
    QCOMPARE(db.contar("SELECT count(*) FROM kalda.config_kalda"), 0);
}

void tst_BancoDados::consultaSobreviveASessao_falhaSemTocarNela_data()
{
    QTest::addColumn<bool>("reaproveitavel");
    QTest::newRow("conexão própria") << false;
    QTest::newRow("conexão de um trabalho curto") << true;
}

void tst_BancoDados::consultaSobreviveASessao_falhaSemTocarNela()
{
    // A statement object kept after its thread's session went: its next run fails as a lost
    // link, and a job's session it still holds is closed rather than kept for the next job.
    QFETCH(bool, reaproveitavel);
    BancoTeste db;
    db.anexar();
    const QString alias = QStringLiteral("propria");
    std::unique_ptr<Consulta> sobra;
    {
        ConexaoThread conexao(alias, reaproveitavel ? ConexaoThread::Reaproveitavel : ConexaoThread::Propria);
        sobra = std::make_unique<Consulta>(QStringLiteral("Q_Sobra"), QStringLiteral("SELECT :n::int"), alias,
                                           Consulta::Preparada);
        sobra->bind(QStringLiteral("n"), 1).exec();
        QVERIFY(sobra->next());
    }
    QCOMPARE(ConexoesOciosas(), 0);
    QTRY_COMPARE(db.contar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"), 1);
    QVERIFY_THROWS_EXCEPTION(ErroConexao, sobra->exec());
    sobra.reset();
}

void tst_BancoDados::esquema_aplicadoDuasVezes_semErro()
{
    // erp_demo already holds everything: applying it all again must change nothing.
    BancoTeste db(QStringLiteral("erp_demo"));
    const int linhas = db.contar("SELECT count(*) FROM kalda_pcp.linha_producao");
    QVERIFY(linhas > 0);
    for (int i = 0; i < 2; ++i) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(PA_SOURCE_DIR "/db/apply"),
                {QStringLiteral("--demo"), QStringLiteral("-h"), BancoTeste::socket(), QStringLiteral("-U"),
                 QStringLiteral("postgres"), QStringLiteral("-d"), db.nome()});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAll().constData());
    }
    QCOMPARE(db.contar("SELECT count(*) FROM kalda_pcp.linha_producao"), linhas);
}

void tst_BancoDados::valores_voltamComOTipoDoDriver_data()
{
    // A value bound to a parameter of the column's type comes back as Qt's PostgreSQL driver
    // returned it: numbers as double, int8 as an unsigned 64-bit integer when not negative.
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<QVariant>("valor");
    QTest::addColumn<QVariant>("esperado");
    const QDateTime local(QDate(2026, 12, 15), QTime(23, 30, 5));
    QTest::newRow("numeric") << "numeric" << QVariant(12.345) << QVariant(12.345);
    QTest::newRow("numeric grande") << "numeric" << QVariant(123456789013.0) << QVariant(123456789013.0);
    QTest::newRow("int4") << "int4" << QVariant(-7) << QVariant(-7);
    QTest::newRow("int8") << "int8" << QVariant(qlonglong(5000000000)) << QVariant(qulonglong(5000000000));
    QTest::newRow("int8 negativo") << "int8" << QVariant(qlonglong(-3)) << QVariant(qlonglong(-3));
    QTest::newRow("bool") << "bool" << QVariant(true) << QVariant(true);
    QTest::newRow("date") << "date" << QVariant(QDate(2026, 2, 28)) << QVariant(QDate(2026, 2, 28));
    QTest::newRow("timestamp") << "timestamp(0)" << QVariant(local) << QVariant(local);
    QTest::newRow("timestamptz") << "timestamptz" << QVariant(local) << QVariant(local);
    QTest::newRow("bytea") << "bytea" << QVariant(QByteArray("\x00\x01'\\", 4)) << QVariant(QByteArray("\x00\x01'\\", 4));
    QTest::newRow("varchar") << "varchar" << QVariant(QStringLiteral("Maminha exportação")) << QVariant(QStringLiteral("Maminha exportação"));
    QTest::newRow("nulo numeric") << "numeric" << QVariant() << QVariant(QMetaType(QMetaType::Double));
    QTest::newRow("nulo date") << "date" << QVariant() << QVariant(QMetaType(QMetaType::QDate));
}

void tst_BancoDados::valores_voltamComOTipoDoDriver()
{
    QFETCH(QString, tipo);
    QFETCH(QVariant, valor);
    QFETCH(QVariant, esperado);
    BancoTeste db;
    db.anexar();
    Consulta q(QStringLiteral("Q_Tipo"), QStringLiteral("SELECT :v::%1 v").arg(tipo));
    q.bind(QStringLiteral("v"), valor).exec();
    QVERIFY(q.next());
    const QVariant v = q.value(QStringLiteral("V"));
    QCOMPARE(v.metaType(), esperado.metaType());
    QCOMPARE(v.isNull(), esperado.isNull());
    if (!esperado.isNull())
        QCOMPARE(v, esperado);
    // int8 columns are reported as qlonglong, their values as qulonglong unless negative.
    QCOMPARE(q.record().field(0).metaType(),
             tipo == QLatin1String("int8") ? QMetaType(QMetaType::LongLong) : esperado.metaType());
}

void tst_BancoDados::textos_viajamComoParametros_data()
{
    // Texts that would change a statement pasted together with them.
    QTest::addColumn<QString>("texto");
    QTest::newRow("aspas") << "O'Brien'); DROP TABLE kalda.config_kalda; --";
    QTest::newRow("barra invertida") << "C:\\TEMP\\KALDA\\' \\";
    QTest::newRow("marcadores") << ":v $1 ::numeric ? %s";
    QTest::newRow("comentário") << "/* x */ -- y";
    QTest::newRow("controle") << QString::fromUtf8("\x01\x1b[0m\t\r\n");
}

void tst_BancoDados::textos_viajamComoParametros()
{
    QFETCH(QString, texto);
    BancoTeste db;
    db.anexar();
    // The same name twice, a cast, a quoted colon and comments around the parameter.
    Consulta q(QStringLiteral("Q_Texto"), QStringLiteral("SELECT :v::varchar a, /* :x */ ':v' b, -- :y\n"
                                                         " length(:v::varchar) c"));
    q.bind(QStringLiteral("v"), texto).exec();
    QVERIFY(q.next());
    QCOMPARE(q.value(QStringLiteral("a")).toString(), texto);
    QCOMPARE(q.value(QStringLiteral("b")).toString(), QStringLiteral(":v"));
    QCOMPARE(q.value(QStringLiteral("c")).toInt(), int(texto.size()));
    QCOMPARE(db.contar("SELECT count(*) FROM pg_tables WHERE schemaname = 'kalda' AND tablename = 'config_kalda'"), 1);
}

void tst_BancoDados::textoComNul_recusadoSemCortar()
{
    // The server's texts cannot hold NUL; a value cut at it must not be stored as if whole.
    BancoTeste db;
    db.anexar();
    Consulta q(QStringLiteral("Q_Nul"), QStringLiteral("SELECT :v::varchar"));
    try {
        q.bind(QStringLiteral("v"), QStringLiteral("0000010060005000001") + QChar(0) + QStringLiteral("11%04%12000g"));
        QFAIL("no error");
    } catch (const ErroBanco &e) {
        QCOMPARE(e.consulta(), QStringLiteral("Q_Nul"));
        QVERIFY2(e.mensagem().contains(QStringLiteral("nulo")), qPrintable(e.mensagem()));
    }
}

void tst_BancoDados::consultaRepetida_preparadaSoQuandoPede_data()
{
    QTest::addColumn<bool>("propria"); // a session of the module's own, or the host's
    QTest::addColumn<int>("preparo");  // Consulta::Preparo
    QTest::addColumn<int>("desde");    // the run from which it is prepared on the session (0: never)
    QTest::addColumn<int>("depois");   // statements prepared on the session after the object went
    QTest::newRow("sessão do host, avulsa") << false << int(Consulta::Avulsa) << 0 << 0;
    // run once there, a statement costs no round trip of its own to be prepared
    QTest::newRow("sessão do host, preparada") << false << int(Consulta::Preparada) << 2 << 0;
    QTest::newRow("conexão própria, avulsa") << true << int(Consulta::Avulsa) << 0 << 0;
    QTest::newRow("conexão própria, preparada") << true << int(Consulta::Preparada) << 1 << 1;
}

void tst_BancoDados::consultaRepetida_preparadaSoQuandoPede()
{
    // A statement that asks for it runs prepared: on a session of the module's own from its
    // first run, for as long as the session lives; on the host's session from its second run,
    // until the object goes. Any other travels as text every time.
    QFETCH(bool, propria);
    QFETCH(int, preparo);
    QFETCH(int, desde);
    QFETCH(int, depois);
    SessaoDoPasso sessao(propria);
    const QString &alias = sessao.alias;
    auto preparadas = [&alias] { return primeiroValor("SELECT count(*) FROM pg_prepared_statements", alias).toInt(); };
    {
        Consulta q(QStringLiteral("Q_Repetida"), QStringLiteral("SELECT :n::int + 1"), alias, Consulta::Preparo(preparo));
        for (int i = 1; i < 5; ++i) {
            q.bind(QStringLiteral("n"), i).exec();
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), i + 1);
            QCOMPARE(preparadas(), desde != 0 && i >= desde ? 1 : 0);
        }
    }
    QCOMPARE(preparadas(), depois);
}

void tst_BancoDados::conexaoReaproveitavel_comandosFicamPreparadosEntreTrabalhos()
{
    // Each label job builds its statements anew; on the kept connection a statement that asks
    // to be prepared is prepared by the first job and every later job finds it ready.
    BancoTeste db;
    db.anexar(2);
    QList<int> preparadas;
    auto trabalho = [&preparadas] {
        Consulta q(QStringLiteral("Q_Dobro"), QStringLiteral("SELECT :n::int * 2 AS dobro_preparado"), ALIAS_BANCO,
                   Consulta::Preparada);
        q.bind(QStringLiteral("n"), 21).exec();
        if (!q.next() || q.value(0).toInt() != 42)
            throw Erro(QStringLiteral("resultado errado"));
        preparadas << primeiroValor("SELECT count(*) FROM pg_prepared_statements WHERE statement LIKE "
                                    "'%dobro_preparado%' AND statement NOT LIKE '%pg_prepared_statements%'")
                          .toInt();
    };
    QString erro;
    const int pid = trabalhoCurto(erro, trabalho);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(trabalhoCurto(erro, trabalho), pid);
        QVERIFY2(erro.isEmpty(), qPrintable(erro));
    }
    QCOMPARE(preparadas, (QList<int>{1, 1, 1, 1}));
}

void tst_BancoDados::comandoPreparado_descartadoOuTabelaMudou_data()
{
    QTest::addColumn<QString>("mudanca");
    QTest::addColumn<bool>("emTransacao");
    QTest::addColumn<bool>("emLote"); // sent in a batch with another statement
    const QString altera = QStringLiteral("ALTER TABLE t_forma ADD COLUMN b int DEFAULT 7");
    QTest::newRow("descartado, fora de transação") << "DEALLOCATE ALL" << false << false;
    QTest::newRow("tabela mudou, fora de transação") << altera << false << false;
    QTest::newRow("descartado, em transação") << "DEALLOCATE ALL" << true << false;
    QTest::newRow("tabela mudou, em transação") << altera << true << false;
    QTest::newRow("descartado, em lote em transação") << "DEALLOCATE ALL" << true << true;
    QTest::newRow("tabela mudou, em lote em transação") << altera << true << true;
}

void tst_BancoDados::comandoPreparado_descartadoOuTabelaMudou()
{
    // A statement the session keeps prepared that the session lost, or whose table changed
    // shape: outside a transaction it runs again as new; inside one the transaction has
    // failed and says so; either way the next run works.
    QFETCH(QString, mudanca);
    QFETCH(bool, emTransacao);
    QFETCH(bool, emLote);
    BancoTeste db;
    db.anexar(2);
    QString erro;
    QString falhaNaTransacao;
    QList<int> colunas;
    trabalhoCurto(erro, [&] {
        Consulta(QStringLiteral("Q_Cria"), QStringLiteral("CREATE TEMP TABLE t_forma (a int)")).exec();
        Consulta(QStringLiteral("Q_Preenche"), QStringLiteral("INSERT INTO t_forma VALUES (1)")).exec();
        auto ler = [&] {
            Consulta q(QStringLiteral("Q_Forma"), QStringLiteral("SELECT * FROM t_forma WHERE a = :a"), ALIAS_BANCO,
                       Consulta::Preparada);
            q.bind(QStringLiteral("a"), 1).exec();
            colunas << q.record().count();
        };
        ler();
        ler();
        Consulta(QStringLiteral("Q_Mudanca"), mudanca).exec();
        if (emTransacao) {
            Transacao t;
            try {
                if (emLote) {
                    Consulta q(QStringLiteral("Q_Forma"), QStringLiteral("SELECT * FROM t_forma WHERE a = :a"), ALIAS_BANCO,
                               Consulta::Preparada);
                    Consulta seguinte(QStringLiteral("Q_Seguinte"), QStringLiteral("SELECT 1"));
                    Lote lote;
                    lote.adicionar(q.bind(QStringLiteral("a"), 1)).adicionar(seguinte);
                    lote.enviar();
                }
                ler();
            } catch (const ErroBanco &e) {
                falhaNaTransacao = e.consulta() + QStringLiteral(": ") + e.mensagem();
            }
            t.rollback();
            // The next transaction finds the statement again.
            Transacao outra;
            ler();
            outra.commit();
        } else {
            ler();
            ler();
        }
        ler();
    });
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    const int depois = mudanca.startsWith(QLatin1String("ALTER")) ? 2 : 1;
    if (emTransacao) {
        QVERIFY(falhaNaTransacao.startsWith(QLatin1String("Q_Forma: ")));
        QCOMPARE(colunas, (QList<int>{1, 1, depois, depois}));
    } else {
        QCOMPARE(falhaNaTransacao, QString());
        QCOMPARE(colunas, (QList<int>{1, 1, depois, depois, depois}));
    }
}

void tst_BancoDados::registroBloqueado_esperaLimitadaOuCancelada_data()
{
    // Banco/TempoEsperaBloqueio (ms; 0: no limit) and whether another thread cancels the wait.
    QTest::addColumn<int>("espera");
    QTest::addColumn<bool>("cancelar");
    QTest::addColumn<QString>("mensagem");
    QTest::newRow("tempo de espera esgotado") << 300 << false << "bloqueado por outra sessão";
    QTest::newRow("parada cancela o comando") << 0 << true << "Comando cancelado";
}

// An ERP user keeps a label layout's row locked: the label's mark on that row must not wait
// for him forever. It gives up after the setting's time, or when a stop cancels it, with a
// message the operator understands.
void tst_BancoDados::registroBloqueado_esperaLimitadaOuCancelada()
{
    QFETCH(int, espera);
    QFETCH(bool, cancelar);
    QFETCH(QString, mensagem);
    qputenv("KALDA_BANCO_TEMPOESPERABLOQUEIO", QByteArray::number(espera));
    struct Restaurar
    {
        ~Restaurar() { qunsetenv("KALDA_BANCO_TEMPOESPERABLOQUEIO"); }
    } restaurar;
    BancoTeste db(QStringLiteral("erp_demo"));
    db.anexar();
    const double layout = db.valor("SELECT min(id_layout_exp) FROM kalda_ven.layout_exp").toDouble();
    QVERIFY(layout > 0);
    // The ERP user's session holds the row.
    QSqlDatabase erp = QSqlDatabase::cloneDatabase(db.host(), QStringLiteral("usuario_erp"));
    QVERIFY(erp.open());
    QSqlQuery trava(erp);
    QVERIFY(trava.exec("BEGIN"));
    QVERIFY(trava.exec(QStringLiteral("SELECT 1 FROM kalda_ven.layout_exp WHERE id_layout_exp = %1 FOR UPDATE").arg(layout)));

    QString erro;
    QAtomicInteger<int> terminou;
    QThread *t = QThread::create([&] {
        try {
            ConexaoThread conexao;
            SetarDataUtilizacaoLayout(ALIAS_BANCO, layout);
        } catch (const std::exception &e) {
            erro = QString::fromUtf8(e.what());
        }
        terminou.storeRelease(1);
    });
    t->start();
    // The label's session waits on the row (what it waits on shows to a superuser only).
    QSqlDatabase admin = QSqlDatabase::cloneDatabase(db.host(), QStringLiteral("admin_espera"));
    QVERIFY(admin.open());
    const auto esperando = [&admin] {
        QSqlQuery q(admin);
        q.exec("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'");
        return q.next() && q.value(0).toInt() >= 1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(terminou.loadAcquire() || esperando(), 15000);
    admin.close();
    admin = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("admin_espera"));
    if (cancelar)
        CancelarComandoDaThread(t);
    const bool acabou = QTest::qWaitFor([&] { return terminou.loadAcquire() != 0; }, 20000);
    // Whatever happened, the row is let go and the thread ends.
    trava.exec("ROLLBACK");
    t->wait(30000);
    delete t;
    trava = QSqlQuery();
    erp.close();
    erp = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("usuario_erp"));
    QVERIFY2(acabou, "o comando esperou pelo registro bloqueado sem limite");
    QVERIFY2(erro.contains(mensagem), qPrintable(erro));
    QVERIFY2(erro.startsWith(QLatin1String("SetarDataUtilizacaoLayout")), qPrintable(erro));
    // The row was not marked by the statement that gave up.
    QVERIFY(db.valor(QStringLiteral("SELECT data_utilizacao IS NULL OR data_utilizacao < LOCALTIMESTAMP(0) - interval '1 minute' "
                                    "FROM kalda_ven.layout_exp WHERE id_layout_exp = %1").arg(layout)).toBool());
}

// A workstation reaches its database over TCP: every session of the station (its own and the
// host's it works on) probes a silent link, so a server or a link that vanished without a word
// is noticed while the line is quiet; the station's own sessions also give up waiting for a
// lock after the setting's time.
void tst_BancoDados::sessoesPelaRede_comKeepaliveETempoDeEsperaPorBloqueio()
{
    BancoTeste db;
    PonteTcp ponte(BancoTeste::socket());
    QVERIFY(ponte.porta() != 0);
    // The host's own session, opened by the host over the network without keepalives.
    QSqlDatabase host = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("host_rede"));
    host.setHostName(QStringLiteral("127.0.0.1"));
    host.setPort(ponte.porta());
    host.setDatabaseName(db.nome());
    host.setUserName(QStringLiteral("postgres"));
    QVERIFY2(host.open(), qPrintable(host.lastError().text()));
    QVERIFY(keepalive(sessaoLibpq(host)).second != 10);
    AnexarConexaoPrincipal(host);
    QStringList parametros;
    for (const QString &p : db.parametrosHost())
        if (!p.startsWith(QLatin1String("SERVER NAME=")) && !p.startsWith(QLatin1String("PORT=")))
            parametros << p;
    parametros << QStringLiteral("SERVER NAME=127.0.0.1") << QStringLiteral("PORT=%1").arg(ponte.porta());
    DefinirParametrosConexao(parametros);
    QCOMPARE(keepalive(sessaoLibpq(host)), qMakePair(1, 10));

    QPair<int, int> propria;
    QString espera;
    QString erro;
    QThread *t = QThread::create([&] {
        try {
            ConexaoThread conexao;
            propria = keepalive(conexao.conexao().pg());
            espera = primeiroValor("SELECT current_setting('lock_timeout')").toString();
        } catch (const std::exception &e) {
            erro = QString::fromUtf8(e.what());
        }
    });
    t->start();
    QVERIFY(t->wait(30000));
    delete t;
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    QCOMPARE(propria, qMakePair(1, 10));
    QCOMPARE(espera, QStringLiteral("5s"));

    DesanexarConexaoPrincipal();
    DefinirParametrosConexao({});
    host.close();
    host = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("host_rede"));
}

QTEST_MAIN(tst_BancoDados)
#include "tst_BancoDados.moc"
