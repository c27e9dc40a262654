/*
 * Prepares a database and a sample label, runs the label job against them, and gathers what it
 * showed and printed. The constructor inserts the rows that etiqueta() refers to by id; executar()
 * then drives the job, and the remaining queries read the recorded dialogs and the TCP printer. A
 * stand-alone dataset and a second database session serve tests of refreshing and of concurrent
 * stations.
 */
#include "PlantaTeste.h"

#include "BancoDados.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSqlError>
#include <QTest>

PlantaTeste::PlantaTeste(const QString &modelo) : db(modelo)
{
    db.anexar();
    // Applies to the whole process and matches nomeTerminal in etiqueta().
    qputenv("ClientName", "ESTACAO01");
    if (modelo != QLatin1String("erp_template")) {
        // The demo plant's day of boxes is not this test's: start the log and the boxes empty.
        db.exec(QStringLiteral("DELETE FROM kalda_pcp.producao_automatica"));
        db.exec(QStringLiteral("DELETE FROM kalda_pcp.lote_entrada"));
        return;
    }
    const QStringList sql{
        QStringLiteral("INSERT INTO kalda_fis.empresa (codigo_empresa, razao_social, sif) VALUES (1, 'Frigorífico Teste', '2146')"),
        QStringLiteral("INSERT INTO kalda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, codigo_fabrica)\n"
                       "VALUES (10, 1, 'Encaixotamento', 7)"),
        QStringLiteral("INSERT INTO kalda_pcp.parametro_numero_etiqueta (codigo_empresa, formato_numero_caixa, imprime_empresa)\n"
                       "VALUES (1, '', 0)"),
        QStringLiteral("INSERT INTO kalda_mat.material (codigo_material, codigo_almoxarifado) VALUES (500, 20)"),
        QStringLiteral("INSERT INTO kalda_ven.produto (sequencial_produto, codigo_produto, descricao, codigo_material)\n"
                       "VALUES (100, '1050', 'Picanha', 500)"),
        QStringLiteral("INSERT INTO kalda_ven.layout_exp (id_layout_exp, descricao, ativo, novo_layout, sql, layout_etiqueta) VALUES\n"
                       " (900, 'Caixa', 1, 1, 'select :NUMERO_CAIXA::text as numero_caixa, :PESO_LIQUIDO::numeric as peso',\n"
                       "  '^XA^FD<<NUMERO_CAIXA>>|<<PESO>>^FS^XZ'),\n"
                       " (901, 'Exportação', 1, 0, 'select 1 from dual', NULL),\n"
                       " (902, 'Segunda', 1, 1, 'select :NUMERO_CAIXA::text as numero_caixa', '^XA^FDSEC <<NUMERO_CAIXA>>^FS^XZ'),\n"
                       " (903, 'Quebrado', 1, 1, 'select coluna_inexistente from kalda_ven.produto', '^XA^XZ')"),
    };
    for (const QString &s : sql)
        db.exec(s);
}

// The ids for line, product and layout are those inserted for erp_template; with another template
// the caller replaces them where they differ.
TEtiqueta PlantaTeste::etiqueta() const
{
    TEtiqueta e;
    e.imprimeTesteira = true;
    e.qtdEtiquetas = 1;
    e.idLinhaProducao = 10;
    e.sequencialProduto = 100;
    e.codigoProduto = QStringLiteral("1050");
    e.idLayoutImpressao = LAYOUT_CAIXA;
    e.portaImpressora = impressora.endereco();
    // The three weights agree: 12.345 net plus 0.755 tare is 13.1 gross.
    e.pesoLiquido = 12.345;
    e.pesoBruto = 13.1;
    e.tara = 0.755;
    e.tipoEmbalagem = 1;
    e.qtdPC = 3;
    e.PreEtiquetaID = 123456;
    e.PreEtiquetaQtdePecas = 3;
    e.PreEtiquetasLeitura = QStringLiteral("10500001234503");
    e.nomeTerminal = QStringLiteral("ESTACAO01");
    e.tipoMovimento = 1;
    e.especieMovimento = QStringLiteral("PRD");
    e.dataProducao = QDateTime(QDate(2025, 3, 4), QTime(6, 30));
    e.dataImpressa = QDateTime(QDate(2025, 3, 4), QTime(0, 0));
    // Thirty days after the production date.
    e.dataValidade = QDateTime(QDate(2025, 4, 3), QTime(0, 0));
    e.numeroLote = 42;
    e.idTabelaPcp = 3001;
    e.idItemTabelaPcp = 4001;
    return e;
}

bool PlantaTeste::executar(const TEtiqueta &e, int ms)
{
    const TRefGeraEtiqueta ref = TGeraEtiquetaTesteira::CriarEtq(e, false);
    QDeadlineTimer prazo(ms);
    while (!ref.FprocessoTerminado() && !prazo.hasExpired())
        QTest::qWait(5);
    // aguardarFim() gets the full ms again, not the remainder, so the call can last longer than
    // ms. It is skipped if the flag never came.
    return ref.FprocessoTerminado() && ref.aguardarFim(ms);
}

QStringList PlantaTeste::mensagens() const
{
    QStringList r;
    for (const PedidoDialogo &p : dialogos.pedidos())
        r << p.texto;
    return r;
}

// Same source and order as mensagens(), so equal positions describe the same dialog.
QList<int> PlantaTeste::fontes() const
{
    QList<int> r;
    for (const PedidoDialogo &p : dialogos.pedidos())
        r << p.tamanhoFonte;
    return r;
}

QStringList PlantaTeste::impressos(int esperados, int ms) const
{
    // The result is ignored on purpose of returning whatever arrived: after a timeout the list is
    // shorter, and extra jobs are included, so callers check its size.
    impressora.aguardarTrabalhos(esperados, ms);
    QStringList r;
    for (const QByteArray &t : impressora.trabalhos())
        r << QString::fromUtf8(t);
    return r;
}

void ConjuntoTeste::Open()
{
    // Once set, the flag stays set through later opens.
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread())
        foraDaThreadPrincipal = true;
    // Counted before the failure below, so failed attempts are included. A failed open leaves the
    // rows, position and active state as they were.
    ++aberturas;
    if (falharAoAbrir)
        throw Erro(QStringLiteral("falha ao abrir"));
    // A snapshot: changes to linhas show only after the next successful Open().
    m_linhas = linhas;
    m_ativo = true;
    m_atual = 0;
}

QVariant ConjuntoTeste::FieldByName(const QString &) const
{
    // The field name is ignored because a row is a single value. A closed set or a position past
    // the end gives an invalid QVariant.
    return IsEmpty() ? QVariant() : QVariant(m_linhas.at(m_atual));
}

bool ConjuntoTeste::Locate(const QString &, const QVariant &valor)
{
    // Finds the first exact match and leaves the position alone if there is none. With the default
    // rows, 2070 moves to position 1.
    const int i = m_linhas.indexOf(valor.toString());
    if (i < 0)
        return false;
    m_atual = i;
    return true;
}

QSqlDatabase AbrirOutraSessao(const BancoTeste &db, const QString &nomeConexao)
{
    // Qt allows a connection only in the thread that created it, so call this from the thread that
    // will use it, with a name of its own: reusing one replaces the earlier connection.
    QSqlDatabase s = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), nomeConexao);
    s.setHostName(BancoTeste::socket());
    s.setUserName(QStringLiteral("postgres"));
    s.setDatabaseName(db.nome());
    if (!s.open())
        qFatal("AbrirOutraSessao: %s", qPrintable(s.lastError().text()));
    ConfigurarSessao(s, 1);
    return s;
}
