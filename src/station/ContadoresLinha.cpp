#include "ContadoresLinha.h"

#include "BancoDados.h"
#include "NomeConsulta.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QTimer>

namespace SqlContadores {

// The day's rows of the line, with the outcome each stands for, come from the database's one
// definition of a box's outcome, through the log's (day, line) index. Boxes are numbered in the
// order they are made, so the line's boxes of the day usually lie close together in
// lote_entrada's key: they are then read in one range scan of the key, from the first to the
// last, and joined to their rows, at a cost that does not grow with the table (a lookup per row
// descends the key's index once per box, deeper as the table grows). When the line made less
// than a quarter of the boxes numbered in that range (a plant with many lines or stations), the
// range would read more foreign boxes than the lookups cost, and each row looks its box up by
// key instead (measured: the two cost the same at about a quarter). OFFSET 0 keeps the planner
// from turning the range back into a lookup per row. A box undone since finds no box and no
// longer counts.
const QString Q_ContadoresLinha = QStringLiteral(R"SQL(WITH REGISTROS AS MATERIALIZED (
SELECT D.DESFECHO, D.CODIGO, D.DATA_CRIACAO,
       CASE WHEN D.DESFECHO = 'ACEITA' THEN D.ID_CAIXA END ID_CAIXA
  FROM KALDA_PCP.DESFECHO_CAIXAS(CAST(:dia AS date), CAST(:dia AS date), CAST(:dia AS timestamp),
                                 CAST(:dia AS timestamp) + interval '1 day', :id_linha_producao::numeric) D
 WHERE D.CONTA),
FAIXA AS (
SELECT min(R.ID_CAIXA) PRIMEIRA, max(R.ID_CAIXA) ULTIMA,
       COALESCE(max(R.ID_CAIXA) - min(R.ID_CAIXA) < 4 * count(R.ID_CAIXA), false) CONTIGUA
  FROM REGISTROS R),
ACEITAS AS (
SELECT R.DATA_CRIACAO, C.PESO
  FROM REGISTROS R
  JOIN (SELECT LE.ID_LOTE_ENTRADA, COALESCE(LE.PESO, 0) PESO
          FROM KALDA_PCP.LOTE_ENTRADA LE
         WHERE LE.ID_LOTE_ENTRADA BETWEEN (SELECT F.PRIMEIRA FROM FAIXA F)
                                      AND (SELECT F.ULTIMA FROM FAIXA F)
        OFFSET 0) C ON C.ID_LOTE_ENTRADA = R.ID_CAIXA
 WHERE (SELECT F.CONTIGUA FROM FAIXA F)
UNION ALL
SELECT P.DATA_CRIACAO, P.PESO
  FROM (SELECT R.DATA_CRIACAO,
               (SELECT COALESCE(LE.PESO, 0) FROM KALDA_PCP.LOTE_ENTRADA LE
                 WHERE LE.ID_LOTE_ENTRADA = R.ID_CAIXA) PESO
          FROM REGISTROS R
         WHERE R.ID_CAIXA IS NOT NULL
           AND NOT (SELECT F.CONTIGUA FROM FAIXA F)
        OFFSET 0) P
 WHERE P.PESO IS NOT NULL),
ERROS AS (
SELECT R.CODIGO, count(*) QUANTIDADE
  FROM REGISTROS R
 WHERE R.DESFECHO = 'REJEITADA'
 GROUP BY R.CODIGO)
SELECT (SELECT count(*) FROM ACEITAS)::integer ACEITAS,
       (SELECT COALESCE(sum(A.PESO), 0) FROM ACEITAS A) PESO_LIQUIDO,
       (SELECT count(*) FROM ACEITAS A
         WHERE A.DATA_CRIACAO > LOCALTIMESTAMP(0) - interval '10 minutes')::integer ACEITAS_ULTIMOS_10,
       (SELECT COALESCE(sum(E.QUANTIDADE), 0) FROM ERROS E)::integer REJEITADAS,
       (SELECT string_agg(T.CODIGO || '=' || T.QUANTIDADE, ';' ORDER BY T.QUANTIDADE DESC, T.CODIGO)
          FROM (SELECT E.CODIGO, E.QUANTIDADE FROM ERROS E
                 ORDER BY E.QUANTIDADE DESC, E.CODIGO LIMIT 3) T) PRINCIPAIS_ERROS,
       (SELECT count(*) FROM REGISTROS R WHERE R.DESFECHO = 'ETIQUETA')::integer SEM_ETIQUETA,
       (SELECT count(*) FROM REGISTROS R WHERE R.DESFECHO = 'LIGACAO')::integer FALHAS_LIGACAO,
       (SELECT count(*) FROM REGISTROS R WHERE R.DESFECHO = 'CONFIGURACAO')::integer FALHAS_CONFIGURACAO,
       (SELECT count(*) FROM REGISTROS R WHERE R.DESFECHO = 'FALHA')::integer FALHAS_ESTACAO)SQL");

} // namespace SqlContadores

ContagemLinha LerContadoresLinha(double idLinhaProducao, const QDate &dia)
{
    ContagemLinha c;
    if (!dia.isValid())
        return c;
    Consulta q(CONSULTA_DE(SqlContadores, Q_ContadoresLinha));
    q.bind(QStringLiteral("dia"), dia)
        .bind(QStringLiteral("id_linha_producao"), idLinhaProducao)
        .exec();
    if (!q.next())
        return c;
    c.aceitas = q.value(QStringLiteral("aceitas")).toInt();
    c.pesoLiquido = q.value(QStringLiteral("peso_liquido")).toDouble();
    c.aceitasUltimos10 = q.value(QStringLiteral("aceitas_ultimos_10")).toInt();
    c.rejeitadas = q.value(QStringLiteral("rejeitadas")).toInt();
    c.semEtiqueta = q.value(QStringLiteral("sem_etiqueta")).toInt();
    c.falhasLigacao = q.value(QStringLiteral("falhas_ligacao")).toInt();
    c.falhasConfiguracao = q.value(QStringLiteral("falhas_configuracao")).toInt();
    c.falhasEstacao = q.value(QStringLiteral("falhas_estacao")).toInt();
    const QString principais = q.value(QStringLiteral("principais_erros")).toString();
    for (const QString &par : principais.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int igual = par.lastIndexOf(QLatin1Char('='));
        c.principaisErros.append({par.left(igual), par.mid(igual + 1).toInt()});
    }
    return c;
}

namespace {

QLabel *contador(QWidget *pai, const QString &nome)
{
    auto *l = new QLabel(pai);
    l->setObjectName(nome);
    QFont f = l->font();
    f.setPixelSize(18);
    l->setFont(f);
    l->setTextFormat(Qt::RichText);
    return l;
}

} // namespace

TContadoresLinha::TContadoresLinha(Origem origem, QWidget *parent)
    : QFrame(parent), m_origem(std::move(origem))
{
    setObjectName(QStringLiteral("pnContadores"));
    setFrameShape(QFrame::StyledPanel);
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(10, 4, 10, 4);
    l->setSpacing(28);
    lbAceitas = contador(this, QStringLiteral("lbAceitas"));
    lbRejeitadas = contador(this, QStringLiteral("lbRejeitadas"));
    lbPesoLiquido = contador(this, QStringLiteral("lbPesoLiquido"));
    lbRitmo = contador(this, QStringLiteral("lbRitmo"));
    lbFalhas = contador(this, QStringLiteral("lbFalhas"));
    lbRejeitadas->setWordWrap(true);
    lbFalhas->setWordWrap(true);
    l->addWidget(lbAceitas);
    l->addWidget(lbRejeitadas, 1);
    l->addWidget(lbFalhas, 1);
    l->addWidget(lbPesoLiquido);
    l->addWidget(lbRitmo);

    // One reading serves every box that arrived meanwhile.
    m_agrupamento = new QTimer(this);
    m_agrupamento->setSingleShot(true);
    m_agrupamento->setInterval(250);
    connect(m_agrupamento, &QTimer::timeout, this, [this] {
        // The grid's own refresh reports a database that went away; the counters keep their
        // last figures and say why in their tooltip instead of a second error dialog.
        try {
            Atualizar();
            setToolTip(QString());
        } catch (const std::exception &e) {
            setToolTip(QStringLiteral("Contadores não atualizados: ") +
                       QString::fromUtf8(e.what()));
            if (FalhaDeConexao(e))
                emit SessaoPerdida();
        }
    });
    mostrar();
}

void TContadoresLinha::setIntervaloAgrupamento(int ms)
{
    m_agrupamento->setInterval(ms);
}

void TContadoresLinha::SolicitarAtualizacao()
{
    if (!m_agrupamento->isActive())
        m_agrupamento->start();
}

void TContadoresLinha::Atualizar()
{
    m_agrupamento->stop();
    const auto [linha, dia] = m_origem ? m_origem() : QPair<double, QDate>(0, QDate());
    ++m_leituras;
    m_contagem = LerContadoresLinha(linha, dia);
    mostrar();
    emit Atualizado();
}

void TContadoresLinha::mostrar()
{
    const QLocale br(QLocale::Portuguese, QLocale::Brazil);
    lbAceitas->setText(QStringLiteral("Aceitas: <b>%1</b>").arg(br.toString(m_contagem.aceitas)));
    QStringList erros;
    for (const auto &[codigo, quantidade] : m_contagem.principaisErros)
        erros << QStringLiteral("%1: %2").arg(codigo, br.toString(quantidade));
    QString rejeitadas =
        QStringLiteral("Rejeitadas: <b>%1</b>").arg(br.toString(m_contagem.rejeitadas));
    if (!erros.isEmpty())
        rejeitadas += QStringLiteral(" <span style='font-size:13px'>(%1)</span>")
                          .arg(erros.join(QStringLiteral(", ")));
    lbRejeitadas->setText(rejeitadas);
    // Failures that turned no box away: a recorded box without its label, the PLC's link or
    // set-up, the station itself.
    QStringList falhas;
    const auto falha = [&](int n, const QString &nome) {
        if (n > 0)
            falhas << QStringLiteral("%1: <b>%2</b>").arg(nome, br.toString(n));
    };
    falha(m_contagem.semEtiqueta, QStringLiteral("Sem etiqueta"));
    falha(m_contagem.falhasLigacao, QStringLiteral("Falhas do PLC"));
    falha(m_contagem.falhasConfiguracao, QStringLiteral("Configuração do PLC"));
    falha(m_contagem.falhasEstacao, QStringLiteral("Falhas da estação"));
    lbFalhas->setText(falhas.isEmpty() ? QStringLiteral("Sem falhas") : falhas.join(QStringLiteral(", ")));
    lbPesoLiquido->setText(QStringLiteral("Peso líquido: <b>%1 kg</b>")
                               .arg(br.toString(m_contagem.pesoLiquido, 'f', 3)));
    lbRitmo->setText(QStringLiteral("Caixas/min (10 min): <b>%1</b>")
                         .arg(br.toString(m_contagem.caixasPorMinuto(), 'f', 1)));
}
