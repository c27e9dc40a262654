#include "RelatorioTurno.h"

#include "BancoDados.h"
#include "CatalogoErros.h"
#include "ConjuntoDados.h"
#include "ConsultasEstacao.h"
#include "Relogio.h"
#include "U_KALDA.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPieSeries>
#include <QPieSlice>
#include <QValueAxis>
#include <functional>
#include <memory>

namespace {

// The rows of the period with the outcome each stands for, from the database's one definition
// of a box's outcome (the days bound the (day, line) index, the instants cut them).
const QString REGISTROS_PERIODO = QStringLiteral(
    R"SQL(KALDA_PCP.DESFECHO_CAIXAS(CAST(:dia_de AS date), CAST(:dia_ate AS date), CAST(:de AS timestamp),
                                 CAST(:ate AS timestamp), :id_linha_producao::numeric) D)SQL");

// Boxes accepted in the period whose box still exists, per product. The gross weight is what
// the scale weighed, as the box label prints it.
const QString Q_TurnoProdutos = QStringLiteral(R"SQL(SELECT PR.CODIGO_PRODUTO,
       PR.DESCRICAO,
       count(*)::integer CAIXAS,
       COALESCE(sum(LE.PESO), 0) PESO_LIQUIDO,
       COALESCE(sum(KALDA_PCP.PESO_BRUTO_PESADO(LE.PESO, LE.PESO_PADRAO_REAL, LE.TARA_TOTAL)), 0) PESO_BRUTO,
       COALESCE(sum(LE.QUANTIDADE), 0) PECAS
  FROM %1
  JOIN KALDA_PCP.LOTE_ENTRADA LE ON LE.ID_LOTE_ENTRADA = D.ID_CAIXA
  LEFT JOIN KALDA_VEN.PRODUTO PR ON PR.SEQUENCIAL_PRODUTO = LE.SEQUENCIAL_PRODUTO
 WHERE D.CONTA
   AND D.DESFECHO = 'ACEITA'
 GROUP BY PR.CODIGO_PRODUTO, PR.DESCRICAO
 ORDER BY PR.CODIGO_PRODUTO)SQL");

// Rejected boxes, each once, by code.
const QString Q_TurnoRejeicoes = QStringLiteral(R"SQL(SELECT D.CODIGO,
       min(D.MENSAGEM_ERRO) MENSAGEM,
       count(*)::integer CAIXAS
  FROM %1
 WHERE D.CONTA
   AND D.DESFECHO = 'REJEITADA'
 GROUP BY D.CODIGO
 ORDER BY count(*) DESC, D.CODIGO)SQL");

// What failed without turning a box away, by kind and code; and the labels of the period.
const QString Q_TurnoFalhas = QStringLiteral(R"SQL(SELECT D.DESFECHO,
       COALESCE(D.CODIGO, '') CODIGO,
       min(D.MENSAGEM_ERRO) MENSAGEM,
       count(*)::integer QUANTIDADE
  FROM %1
 WHERE D.CONTA
   AND D.DESFECHO IN ('ETIQUETA', 'LIGACAO', 'CONFIGURACAO', 'FALHA')
 GROUP BY D.DESFECHO, COALESCE(D.CODIGO, '')
 ORDER BY D.DESFECHO, COALESCE(D.CODIGO, ''))SQL");

const QString Q_TurnoEtiquetas = QStringLiteral(R"SQL(SELECT
       count(*) FILTER (WHERE D.DESFECHO = 'ACEITA' AND D.CONTA)::integer ACEITAS,
       count(*) FILTER (WHERE D.DESFECHO = 'ETIQUETA' AND D.CONTA)::integer SEM_ETIQUETA,
       count(*) FILTER (WHERE D.DESFECHO = 'OUTRO' AND D.MENSAGEM_ERRO LIKE 'Segunda via%'
                          AND D.MENSAGEM_ERRO NOT LIKE '%não impressa')::integer SEGUNDAS_VIAS
  FROM %1)SQL");

// The period's rows written before the shift's first box (rows are numbered as written).
const QString Q_TurnoAnteriores = QStringLiteral(R"SQL(SELECT count(*)::integer REGISTROS,
       min(D.DATA_CRIACAO) DE,
       max(D.DATA_CRIACAO) ATE
  FROM %1
 WHERE D.ID_PRODUCAO_AUTOMATICA < :primeiro_registro::numeric)SQL");

const QString Q_TurnoHoras = QStringLiteral(R"SQL(SELECT date_trunc('hour', D.DATA_CRIACAO) HORA,
       count(*)::integer CAIXAS
  FROM %1
  JOIN KALDA_PCP.LOTE_ENTRADA LE ON LE.ID_LOTE_ENTRADA = D.ID_CAIXA
 WHERE D.CONTA
   AND D.DESFECHO = 'ACEITA'
 GROUP BY date_trunc('hour', D.DATA_CRIACAO)
 ORDER BY 1)SQL");

// Separation lots that boxes of the period went into, with their sample boxes.
const QString Q_TurnoLotes = QStringLiteral(R"SQL(WITH ETIQUETAS AS (
SELECT DISTINCT D.ID_PRE_ETIQUETA
  FROM %1
 WHERE D.ID_PRE_ETIQUETA IS NOT NULL)
SELECT LS.ID_LOTE_SEPARACAO,
       LS.SEQUENCIA_LOTE,
       PR.DESCRICAO,
       LS.PESO_LIMITE_LOTE,
       LS.PESO_PRODUZIDO,
       LS.TOTAL_AMOSTRAS,
       LS.SITUACAO,
       count(*)::integer CAIXAS,
       string_agg(CASE WHEN PE.AMOSTRA_AUTOMATICA = 1 THEN PE.ID_PRE_ETIQUETA::text END, ', '
                  ORDER BY PE.SEQUENCIA_ETIQUETA, PE.ID_PRE_ETIQUETA) AMOSTRAS
  FROM ETIQUETAS E
  JOIN KALDA_PCP.PRE_ETIQUETA PE ON PE.ID_PRE_ETIQUETA = E.ID_PRE_ETIQUETA
  JOIN KALDA_PCP.LOTE_SEPARACAO LS ON LS.ID_LOTE_SEPARACAO = PE.ID_LOTE_SEPARACAO
  LEFT JOIN KALDA_VEN.PRODUTO PR ON PR.SEQUENCIAL_PRODUTO = LS.SEQUENCIAL_PRODUTO
 GROUP BY LS.ID_LOTE_SEPARACAO, LS.SEQUENCIA_LOTE, PR.DESCRICAO, LS.PESO_LIMITE_LOTE, LS.PESO_PRODUZIDO,
          LS.TOTAL_AMOSTRAS, LS.SITUACAO
 ORDER BY LS.SEQUENCIA_LOTE, LS.ID_LOTE_SEPARACAO)SQL");

const QLocale &br()
{
    static const QLocale l(QLocale::Portuguese, QLocale::Brazil);
    return l;
}

QString kg(double v)
{
    return br().toString(v, 'f', 3);
}

QFont fonte(double pontos, bool negrito = false)
{
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(pontos);
    f.setBold(negrito);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

// The shift's statements share their period and line parameters.
std::unique_ptr<Consulta> consulta(const QString &nome, const QString &sql, const DadosTurno &d)
{
    auto q = std::make_unique<Consulta>(nome, sql.arg(REGISTROS_PERIODO));
    q->bind(QStringLiteral("dia_de"), d.de.date())
        .bind(QStringLiteral("dia_ate"), d.ate.addSecs(-1).date())
        .bind(QStringLiteral("de"), d.de)
        .bind(QStringLiteral("ate"), d.ate)
        .bind(QStringLiteral("id_linha_producao"), d.idLinha)
        .exec();
    return q;
}

// The catalogue's text of a code, without the code; a code outside it (or none) keeps the
// text it was logged with.
QString textoDoCodigo(const QString &codigo, const QString &mensagem)
{
    const QString texto = codigo.isEmpty() || MensagemErro(codigo).isEmpty() ? mensagem
                                                                              : MensagemErro(codigo);
    const QString prefixo = codigo + QStringLiteral(": ");
    return !codigo.isEmpty() && texto.startsWith(prefixo) ? texto.mid(prefixo.size()) : texto;
}

QString textoSituacaoLote(const QString &s)
{
    if (s == QLatin1String("A"))
        return QStringLiteral("Aberto");
    if (s == QLatin1String("F"))
        return QStringLiteral("Fechado");
    return s;
}

} // namespace

int DadosTurno::totalCaixas() const
{
    int n = 0;
    for (const Produto &p : produtos)
        n += p.caixas;
    return n;
}

double DadosTurno::totalLiquido() const
{
    double n = 0;
    for (const Produto &p : produtos)
        n += p.pesoLiquido;
    return n;
}

double DadosTurno::totalBruto() const
{
    double n = 0;
    for (const Produto &p : produtos)
        n += p.pesoBruto;
    return n;
}

double DadosTurno::totalPecas() const
{
    double n = 0;
    for (const Produto &p : produtos)
        n += p.pecas;
    return n;
}

int DadosTurno::totalRejeitadas() const
{
    int n = 0;
    for (const Rejeicao &r : rejeicoes)
        n += r.caixas;
    return n;
}

QList<QPair<QDateTime, int>> DadosTurno::horasDoTurno() const
{
    QList<QPair<QDateTime, int>> horas;
    if (!de.isValid() || !ate.isValid())
        return caixasPorHora;
    QDateTime hora(de.date(), QTime(de.time().hour(), 0));
    for (; hora < ate; hora = hora.addSecs(3600)) {
        int caixas = 0;
        for (const auto &[h, n] : caixasPorHora)
            if (h == hora)
                caixas = n;
        horas.append({hora, caixas});
    }
    return horas;
}

QPair<QDateTime, QDateTime> PeriodoTurno(const QDate &dia, const QTime &inicio, const QTime &fim)
{
    if (!inicio.isValid() || !fim.isValid())
        return {QDateTime(dia, QTime(0, 0)), QDateTime(dia.addDays(1), QTime(0, 0))};
    const QDateTime de(dia, inicio);
    QDateTime ate(dia, fim);
    if (ate <= de)
        ate = ate.addDays(1);
    return {de, ate};
}

DadosTurno LerDadosTurno(double idLinha, const QString &descricaoLinha, const QDate &dia,
                         const QTime &inicio, const QTime &fim, double primeiroRegistro)
{
    if (!dia.isValid())
        throw Erro(QStringLiteral("Informe a data do relatório do turno."));
    DadosTurno d;
    d.idLinha = idLinha;
    d.linha = descricaoLinha;
    std::tie(d.de, d.ate) = PeriodoTurno(dia, inicio, fim);

    {
        const auto consultaTurno = consulta(QStringLiteral("Q_TurnoProdutos"), Q_TurnoProdutos, d);
        Consulta &q = *consultaTurno;
        while (q.next()) {
            DadosTurno::Produto p;
            p.codigo = q.value(QStringLiteral("codigo_produto")).toString();
            p.descricao = q.value(QStringLiteral("descricao")).toString();
            p.caixas = q.value(QStringLiteral("caixas")).toInt();
            p.pesoLiquido = q.value(QStringLiteral("peso_liquido")).toDouble();
            p.pesoBruto = q.value(QStringLiteral("peso_bruto")).toDouble();
            p.pecas = q.value(QStringLiteral("pecas")).toDouble();
            d.produtos << p;
        }
    }
    {
        const auto consultaTurno = consulta(QStringLiteral("Q_TurnoRejeicoes"), Q_TurnoRejeicoes, d);
        Consulta &q = *consultaTurno;
        while (q.next()) {
            DadosTurno::Rejeicao r;
            r.codigo = q.value(QStringLiteral("codigo")).toString();
            r.texto = textoDoCodigo(r.codigo, q.value(QStringLiteral("mensagem")).toString());
            r.caixas = q.value(QStringLiteral("caixas")).toInt();
            d.rejeicoes << r;
        }
    }
    {
        const auto consultaTurno = consulta(QStringLiteral("Q_TurnoFalhas"), Q_TurnoFalhas, d);
        Consulta &q = *consultaTurno;
        while (q.next()) {
            DadosTurno::Falha f;
            const QString desfecho = q.value(QStringLiteral("desfecho")).toString();
            f.tipo = desfecho == QLatin1String("ETIQUETA")       ? QStringLiteral("Caixa sem etiqueta")
                     : desfecho == QLatin1String("LIGACAO")      ? QStringLiteral("Falha de comunicação com o PLC")
                     : desfecho == QLatin1String("CONFIGURACAO") ? QStringLiteral("Configuração do PLC")
                                                                 : QStringLiteral("Falha da estação");
            f.codigo = q.value(QStringLiteral("codigo")).toString();
            f.texto = textoDoCodigo(f.codigo, q.value(QStringLiteral("mensagem")).toString());
            f.quantidade = q.value(QStringLiteral("quantidade")).toInt();
            d.falhas << f;
        }
    }
    {
        const auto consultaTurno = consulta(QStringLiteral("Q_TurnoEtiquetas"), Q_TurnoEtiquetas, d);
        Consulta &q = *consultaTurno;
        if (q.next()) {
            d.etiquetasImpressas = q.value(QStringLiteral("aceitas")).toInt() -
                                   q.value(QStringLiteral("sem_etiqueta")).toInt();
            d.segundasVias = q.value(QStringLiteral("segundas_vias")).toInt();
        }
    }
    d.primeiroRegistro = primeiroRegistro;
    if (primeiroRegistro > 0) {
        Consulta q(QStringLiteral("Q_TurnoAnteriores"), Q_TurnoAnteriores.arg(REGISTROS_PERIODO));
        q.bind(QStringLiteral("dia_de"), d.de.date())
            .bind(QStringLiteral("dia_ate"), d.ate.addSecs(-1).date())
            .bind(QStringLiteral("de"), d.de)
            .bind(QStringLiteral("ate"), d.ate)
            .bind(QStringLiteral("id_linha_producao"), d.idLinha)
            .bind(QStringLiteral("primeiro_registro"), primeiroRegistro)
            .exec();
        if (q.next()) {
            d.anteriores = q.value(QStringLiteral("registros")).toInt();
            d.anterioresDe = q.value(QStringLiteral("de")).toDateTime();
            d.anterioresAte = q.value(QStringLiteral("ate")).toDateTime();
        }
    }
    {
        const auto consultaTurno = consulta(QStringLiteral("Q_TurnoHoras"), Q_TurnoHoras, d);
        Consulta &q = *consultaTurno;
        while (q.next())
            d.caixasPorHora.append({q.value(QStringLiteral("hora")).toDateTime(),
                                    q.value(QStringLiteral("caixas")).toInt()});
    }
    {
        const auto consultaTurno = consulta(QStringLiteral("Q_TurnoLotes"), Q_TurnoLotes, d);
        Consulta &q = *consultaTurno;
        while (q.next()) {
            DadosTurno::Lote l;
            l.sequencia = q.value(QStringLiteral("sequencia_lote")).toDouble();
            l.produto = q.value(QStringLiteral("descricao")).toString();
            l.pesoLimite = q.value(QStringLiteral("peso_limite_lote")).toDouble();
            l.pesoProduzido = q.value(QStringLiteral("peso_produzido")).toDouble();
            l.amostrasExigidas = q.value(QStringLiteral("total_amostras")).toInt();
            l.situacao = q.value(QStringLiteral("situacao")).toString();
            l.caixas = q.value(QStringLiteral("caixas")).toInt();
            l.amostras = q.value(QStringLiteral("amostras"))
                             .toString()
                             .split(QStringLiteral(", "), Qt::SkipEmptyParts);
            d.lotes << l;
        }
    }
    return d;
}

// ---------------------------------------------------------------------------------------------

TRelatorioTurno::TRelatorioTurno(DadosTurno dados) : m_dados(std::move(dados)) {}

QString TRelatorioTurno::Titulo() const
{
    return QStringLiteral("Relatório do Turno - %1").arg(m_dados.linha);
}

void TRelatorioTurno::ConfigurarPagina(QPagedPaintDevice &dispositivo) const
{
    dispositivo.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                          QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
}

namespace {

// One column of a table: title, share of the width, alignment.
struct Coluna
{
    QString titulo;
    double peso;
    Qt::Alignment alinhamento;
};

// The charts are drawn at a screen-like size and scaled into their place on the page, so
// their texts keep a readable proportion on any device.
void desenharGrafico(QPainter &p, const QRectF &alvo, QChart *grafico)
{
    QGraphicsScene cena;
    cena.addItem(grafico); // the scene owns it
    const QSizeF tamanho(900, 900 * alvo.height() / alvo.width());
    grafico->setGeometry(QRectF(QPointF(0, 0), tamanho));
    grafico->setBackgroundRoundness(0);
    grafico->setMargins(QMargins(4, 4, 4, 4));
    cena.setSceneRect(QRectF(QPointF(0, 0), tamanho));
    cena.render(&p, alvo, cena.sceneRect(), Qt::KeepAspectRatio);
}

QChart *graficoHoras(const DadosTurno &d)
{
    auto *grafico = new QChart;
    grafico->setTitle(QStringLiteral("Caixas aceitas por hora"));
    grafico->setTitleFont(fonte(11, true));
    grafico->legend()->hide();
    auto *conjunto = new QBarSet(QStringLiteral("Caixas"));
    conjunto->setColor(QColor(0, 110, 60));
    QStringList horas;
    int maximo = 0;
    // Every hour of the period, empty ones too, so the axis reads as a clock; a whole day's
    // labels are thinned to every other hour.
    const QList<QPair<QDateTime, int>> todas = d.horasDoTurno();
    for (const auto &[hora, caixas] : todas) {
        const bool rotulo = todas.size() <= 12 || hora.time().hour() % 2 == 0;
        // Category names must differ: the thinned ones are told apart by invisible spaces.
        horas << (rotulo ? hora.toString(QStringLiteral("HH'h'"))
                         : QString(hora.time().hour() + 1, QChar(0x200B)));
        *conjunto << caixas;
        maximo = qMax(maximo, caixas);
    }
    auto *serie = new QBarSeries;
    serie->append(conjunto);
    serie->setBarWidth(0.8);
    serie->setLabelsVisible(todas.size() <= 12);
    serie->setLabelsPosition(QAbstractBarSeries::LabelsInsideEnd);
    grafico->addSeries(serie);
    auto *eixoX = new QBarCategoryAxis;
    eixoX->append(horas.isEmpty() ? QStringList{QStringLiteral("-")} : horas);
    eixoX->setLabelsFont(fonte(9));
    grafico->addAxis(eixoX, Qt::AlignBottom);
    serie->attachAxis(eixoX);
    auto *eixoY = new QValueAxis;
    eixoY->setRange(0, qMax(1, maximo) * 1.15);
    eixoY->setLabelFormat(QStringLiteral("%d"));
    eixoY->setLabelsFont(fonte(9));
    eixoY->applyNiceNumbers();
    grafico->addAxis(eixoY, Qt::AlignLeft);
    serie->attachAxis(eixoY);
    return grafico;
}

// At most this many slices; smaller causes are one "Outros" slice.
constexpr int FATIAS_MAXIMAS = 6;

// Short texts of the causes for the chart's legend.
QString descricaoCurta(const QString &texto)
{
    const QString t = texto.trimmed();
    return t.size() <= 44 ? t : t.left(42).trimmed() + QStringLiteral("…");
}

QChart *graficoRejeicoes(const DadosTurno &d)
{
    auto *grafico = new QChart;
    grafico->setTitle(QStringLiteral("Caixas rejeitadas por causa"));
    grafico->setTitleFont(fonte(11, true));
    auto *serie = new QPieSeries;
    // Colours far apart from each other, also when printed in grey.
    static const QColor cores[FATIAS_MAXIMAS] = {QColor(200, 30, 30),  QColor(30, 100, 200),
                                                 QColor(240, 150, 20), QColor(40, 150, 60),
                                                 QColor(130, 60, 170), QColor(130, 130, 130)};
    const QList<DadosTurno::Rejeicao> &r = d.rejeicoes; // most frequent first
    const bool agrupar = r.size() > FATIAS_MAXIMAS;
    const int proprias = agrupar ? FATIAS_MAXIMAS - 1 : int(r.size());
    for (int i = 0; i < proprias; ++i) {
        QPieSlice *fatia = serie->append(QStringLiteral("%1 %2 (%3)")
                                             .arg(r.at(i).codigo, descricaoCurta(r.at(i).texto))
                                             .arg(r.at(i).caixas),
                                         r.at(i).caixas);
        fatia->setColor(cores[i]);
    }
    if (agrupar) {
        int outras = 0;
        for (int i = proprias; i < r.size(); ++i)
            outras += r.at(i).caixas;
        QPieSlice *fatia = serie->append(
            QStringLiteral("Outros: %1 causas (%2)").arg(r.size() - proprias).arg(outras), outras);
        fatia->setColor(cores[FATIAS_MAXIMAS - 1]);
    }
    if (d.rejeicoes.isEmpty()) {
        QPieSlice *fatia = serie->append(QStringLiteral("Nenhuma rejeição"), 1);
        fatia->setColor(QColor(220, 220, 220));
    }
    serie->setPieSize(0.9);
    serie->setHorizontalPosition(0.5);
    grafico->addSeries(serie);
    grafico->legend()->setAlignment(Qt::AlignRight);
    grafico->legend()->setFont(fonte(9));
    return grafico;
}

} // namespace

void TRelatorioTurno::Imprimir(QPagedPaintDevice &dispositivo)
{
    QPainter p;
    if (!p.begin(&dispositivo))
        throw Erro(QStringLiteral("Não foi possível iniciar a impressão do relatório."));
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double mm = dispositivo.logicalDpiY() / 25.4;
    const QRectF area = dispositivo.pageLayout().paintRect(QPageLayout::Millimeter);
    const double largura = area.width() * mm;
    const double altura = area.height() * mm;
    const double topoConteudo = 24 * mm;
    const double fimConteudo = altura - 9 * mm;
    const DadosTurno &d = m_dados;

    const QString impresso = QStringLiteral("Impresso em ") +
                             RelogioAtual().agora().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    QString empresa;
    try {
        // The name as registered (the ERP's helper gives it in upper-case ASCII).
        Consulta q(QStringLiteral("Q_EmpresaRelatorio"),
                   QStringLiteral("SELECT RAZAO_SOCIAL FROM KALDA_FIS.EMPRESA WHERE CODIGO_EMPRESA "
                                  "= :empresa::numeric"));
        q.bind(QStringLiteral("empresa"), EmpresaAtual().toDouble()).exec();
        if (q.next())
            empresa = q.value(0).toString();
    } catch (...) {
        // the company's name is a courtesy of the header
    }
    const QString periodo = QStringLiteral("Período: %1 a %2")
                                .arg(d.de.toString(QStringLiteral("dd/MM/yyyy HH:mm")),
                                     d.ate.toString(QStringLiteral("dd/MM/yyyy HH:mm")));

    // Two passes: the first only measures, so every footer can say how many pages there are.
    int pagina = 0;
    double y = 0;
    bool desenhar = false;
    const auto cabecalho = [&] {
        if (!desenhar)
            return;
        p.setPen(Qt::black);
        p.setFont(fonte(16, true));
        p.drawText(QRectF(0, 0, largura, 9 * mm), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Relatório do Turno"));
        p.setFont(fonte(9));
        p.drawText(QRectF(0, 0, largura, 9 * mm), Qt::AlignRight | Qt::AlignVCenter, empresa);
        p.setFont(fonte(10, true));
        p.drawText(QRectF(0, 10 * mm, largura, 5 * mm), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Linha: ") + d.linha);
        p.setFont(fonte(10));
        p.drawText(QRectF(0, 15 * mm, largura, 5 * mm), Qt::AlignLeft | Qt::AlignVCenter, periodo);
        p.setPen(QPen(Qt::black, 0.4 * mm));
        p.drawLine(QPointF(0, 21 * mm), QPointF(largura, 21 * mm));
    };
    const auto rodape = [&] {
        if (!desenhar)
            return;
        p.setPen(QPen(Qt::black, 0.2 * mm));
        p.drawLine(QPointF(0, altura - 7 * mm), QPointF(largura, altura - 7 * mm));
        p.setFont(fonte(8));
        const QRectF faixa(0, altura - 6 * mm, largura, 5 * mm);
        p.drawText(faixa, Qt::AlignLeft | Qt::AlignVCenter, impresso);
        p.drawText(faixa, Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("Página %1 de %2").arg(pagina).arg(m_paginas));
    };
    const auto novaPagina = [&] {
        if (pagina > 0) {
            rodape();
            if (desenhar && !dispositivo.newPage())
                throw Erro(QStringLiteral("Não foi possível criar uma nova página do relatório."));
        }
        ++pagina;
        cabecalho();
        y = topoConteudo;
    };
    const auto garantir = [&](double h) {
        if (y + h > fimConteudo)
            novaPagina();
    };
    const auto titulo = [&](const QString &texto) {
        garantir(16 * mm);
        if (desenhar) {
            p.setPen(QColor(0, 70, 40));
            p.setFont(fonte(12, true));
            p.drawText(QRectF(0, y, largura, 7 * mm), Qt::AlignLeft | Qt::AlignVCenter, texto);
        }
        y += 8 * mm;
    };
    const double linhaTabela = 6 * mm;
    const auto tabela = [&](const QList<Coluna> &colunas, const QList<QStringList> &linhas,
                            const QStringList &total) {
        double soma = 0;
        for (const Coluna &c : colunas)
            soma += c.peso;
        QList<double> xs{0};
        for (const Coluna &c : colunas)
            xs << xs.last() + largura * c.peso / soma;
        const auto linha = [&](const QStringList &celulas, bool cabecalhoTabela, bool totalTabela) {
            garantir(linhaTabela);
            if (desenhar) {
                if (cabecalhoTabela || totalTabela)
                    p.fillRect(QRectF(0, y, largura, linhaTabela), QColor(230, 236, 232));
                p.setPen(QPen(QColor(160, 160, 160), 0.15 * mm));
                p.drawLine(QPointF(0, y + linhaTabela), QPointF(largura, y + linhaTabela));
                p.setPen(Qt::black);
                p.setFont(fonte(9, cabecalhoTabela || totalTabela));
                for (int i = 0; i < colunas.size() && i < celulas.size(); ++i) {
                    const QRectF celula(xs.at(i) + 1 * mm, y, xs.at(i + 1) - xs.at(i) - 2 * mm,
                                        linhaTabela);
                    const QString texto =
                        QFontMetricsF(p.font(), p.device())
                            .elidedText(celulas.at(i), Qt::ElideRight, celula.width());
                    p.drawText(celula, Qt::AlignVCenter | colunas.at(i).alinhamento, texto);
                }
            }
            y += linhaTabela;
        };
        // A table that fits on a page starts on one; a longer one keeps its last rows with
        // its total.
        const double alturaTabela = (linhas.size() + 1 + (total.isEmpty() ? 0 : 1)) * linhaTabela;
        if (alturaTabela <= fimConteudo - topoConteudo)
            garantir(alturaTabela);
        QStringList titulos;
        for (const Coluna &c : colunas)
            titulos << c.titulo;
        linha(titulos, true, false);
        for (qsizetype i = 0; i < linhas.size(); ++i) {
            if (i == linhas.size() - 1 && !total.isEmpty())
                garantir(2 * linhaTabela);
            linha(linhas.at(i), false, false);
        }
        if (!total.isEmpty())
            linha(total, false, true);
        y += 4 * mm;
    };
    // A note wraps to the page's width.
    const auto nota = [&](const QString &texto) {
        const QFontMetricsF medida(fonte(9), p.device());
        const double alturaNota =
            qMax(linhaTabela, medida.boundingRect(QRectF(0, 0, largura, 100 * linhaTabela),
                                                  Qt::AlignLeft | Qt::TextWordWrap, texto)
                                      .height());
        garantir(alturaNota);
        if (desenhar) {
            p.setPen(QColor(90, 90, 90));
            p.setFont(fonte(9));
            p.drawText(QRectF(0, y, largura, alturaNota),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, texto);
        }
        y += alturaNota + 3 * mm;
    };

    const Qt::Alignment esq = Qt::AlignLeft, dir = Qt::AlignRight, centro = Qt::AlignHCenter;
    for (int passo = 0; passo < 2; ++passo) {
        desenhar = passo == 1;
        pagina = 0;
        novaPagina();

        if (d.anteriores > 0)
            nota(QStringLiteral("%1 registros do período já estavam no banco antes da primeira caixa "
                                "do turno (registros de %2 a %3); estão nos totais abaixo.")
                     .arg(br().toString(d.anteriores),
                          d.anterioresDe.toString(QStringLiteral("dd/MM HH:mm")),
                          d.anterioresAte.toString(QStringLiteral("dd/MM HH:mm"))));

        titulo(QStringLiteral("Produção por produto"));
        if (d.produtos.isEmpty()) {
            nota(QStringLiteral("Nenhuma caixa aceita no período."));
        } else {
            QList<QStringList> linhas;
            for (const DadosTurno::Produto &pr : d.produtos)
                linhas << QStringList{pr.codigo,
                                      pr.descricao,
                                      br().toString(pr.caixas),
                                      kg(pr.pesoLiquido),
                                      kg(pr.pesoBruto),
                                      kg(pr.pesoMedio()),
                                      br().toString(pr.pecas, 'f', 0)};
            const int caixas = d.totalCaixas();
            tabela({{QStringLiteral("Código"), 1.2, esq},
                    {QStringLiteral("Produto"), 4.2, esq},
                    {QStringLiteral("Caixas"), 1.1, dir},
                    {QStringLiteral("Peso líquido (kg)"), 2.2, dir},
                    {QStringLiteral("Peso bruto (kg)"), 1.9, dir},
                    {QStringLiteral("Média/caixa (kg)"), 1.9, dir},
                    {QStringLiteral("Peças"), 1.0, dir}},
                   linhas,
                   {QStringLiteral("Total"), QString(), br().toString(caixas), kg(d.totalLiquido()),
                    kg(d.totalBruto()), kg(caixas > 0 ? d.totalLiquido() / caixas : 0),
                    br().toString(d.totalPecas(), 'f', 0)});
        }

        // The charts, each the page's width, right after the production they describe.
        const double alturaHoras = 48 * mm, alturaCausas = 56 * mm;
        garantir(alturaHoras + 4 * mm);
        if (desenhar)
            desenharGrafico(p, QRectF(0, y, largura, alturaHoras), graficoHoras(d));
        y += alturaHoras + 4 * mm;
        garantir(alturaCausas + 4 * mm);
        if (desenhar)
            desenharGrafico(p, QRectF(0, y, largura, alturaCausas), graficoRejeicoes(d));
        y += alturaCausas + 6 * mm;

        titulo(QStringLiteral("Caixas rejeitadas por código de erro"));
        if (d.rejeicoes.isEmpty()) {
            nota(QStringLiteral("Nenhuma caixa rejeitada no período."));
        } else {
            QList<QStringList> linhas;
            for (const DadosTurno::Rejeicao &r : d.rejeicoes)
                linhas << QStringList{r.codigo, r.texto, br().toString(r.caixas)};
            tabela({{QStringLiteral("Código"), 1.6, esq},
                    {QStringLiteral("Descrição"), 9.0, esq},
                    {QStringLiteral("Caixas"), 1.2, dir}},
                   linhas,
                   {QStringLiteral("Total"), QString(), br().toString(d.totalRejeitadas())});
        }

        titulo(QStringLiteral("Falhas sem caixa rejeitada e etiquetas"));
        if (!d.falhas.isEmpty()) {
            QList<QStringList> linhas;
            int soma = 0;
            for (const DadosTurno::Falha &f : d.falhas) {
                linhas << QStringList{f.tipo, f.codigo, f.texto, br().toString(f.quantidade)};
                soma += f.quantidade;
            }
            tabela({{QStringLiteral("Tipo"), 3.2, esq},
                    {QStringLiteral("Código"), 1.6, esq},
                    {QStringLiteral("Descrição"), 5.8, esq},
                    {QStringLiteral("Ocorrências"), 1.4, dir}},
                   linhas, {QStringLiteral("Total"), QString(), QString(), br().toString(soma)});
        } else {
            nota(QStringLiteral("Nenhuma falha de etiqueta, do PLC ou da estação no período."));
        }
        nota(QStringLiteral("Etiquetas de caixa impressas: %1 de %2 caixas aceitas; segundas vias: %3.")
                 .arg(br().toString(d.etiquetasImpressas), br().toString(d.totalCaixas()),
                      br().toString(d.segundasVias)));

        titulo(QStringLiteral("Lotes abertos e caixas de amostra"));
        if (d.lotes.isEmpty()) {
            nota(QStringLiteral("Nenhuma caixa do período entrou em lote de separação."));
        } else {
            QList<QStringList> linhas;
            for (const DadosTurno::Lote &l : d.lotes)
                linhas << QStringList{br().toString(l.sequencia, 'f', 0),
                                      l.produto,
                                      br().toString(l.caixas),
                                      kg(l.pesoProduzido) + QStringLiteral(" / ") +
                                          kg(l.pesoLimite),
                                      br().toString(l.amostrasExigidas),
                                      l.amostras.isEmpty() ? QStringLiteral("-")
                                                           : l.amostras.join(QStringLiteral(", ")),
                                      textoSituacaoLote(l.situacao)};
            tabela({{QStringLiteral("Lote"), 0.8, centro},
                    {QStringLiteral("Produto"), 3.4, esq},
                    {QStringLiteral("Caixas"), 1.0, dir},
                    {QStringLiteral("Produzido / limite (kg)"), 2.8, dir},
                    {QStringLiteral("Amostras"), 1.2, dir},
                    {QStringLiteral("Caixas de amostra"), 2.6, esq},
                    {QStringLiteral("Situação"), 1.2, esq}},
                   linhas, {});
        }
        rodape();
        if (!desenhar)
            m_paginas = pagina;
    }
    p.end();
}

// ---------------------------------------------------------------------------------------------

void GerarRelatorioTurnoPdf(const QString &linha, const QString &data, const QString &arquivo,
                            const QString &inicio, const QString &fim,
                            const QString &primeiroRegistro)
{
    double primeiro = 0;
    if (!primeiroRegistro.trimmed().isEmpty()) {
        bool ok = false;
        primeiro = primeiroRegistro.trimmed().toDouble(&ok);
        if (!ok || primeiro <= 0)
            throw Erro(QStringLiteral("Registro da primeira caixa inválido: \"%1\".")
                           .arg(primeiroRegistro));
    }
    QDate dia = QDate::fromString(data.trimmed(), QStringLiteral("dd/MM/yyyy"));
    if (!dia.isValid())
        dia = QDate::fromString(data.trimmed(), Qt::ISODate);
    if (!dia.isValid())
        throw Erro(
            QStringLiteral("Data inválida: \"%1\" (use dd/mm/aaaa ou aaaa-mm-dd).").arg(data));
    const auto hora = [](const QString &texto, const char *nome) {
        if (texto.trimmed().isEmpty())
            return QTime();
        const QTime t = QTime::fromString(texto.trimmed(), QStringLiteral("HH:mm"));
        if (!t.isValid())
            throw Erro(QStringLiteral("Hora de %1 inválida: \"%2\" (use hh:mm).")
                           .arg(QLatin1String(nome), texto));
        return t;
    };
    const QTime de = hora(inicio, "início");
    const QTime ate = hora(fim, "fim");
    if (de.isValid() != ate.isValid())
        throw Erro(QStringLiteral("Informe as horas de início e de fim do turno, ou nenhuma."));

    // The lines the station would offer this user: the same statement, the same rights.
    ConjuntoDados linhas(QStringLiteral("Q_Empresa"), SqlEstacao::Q_Empresa);
    linhas.Open();
    const QString procurada = linha.trimmed();
    for (const QSqlRecord &r : linhas.Registros()) {
        const QString descricao = r.value(QStringLiteral("DESCRICAO")).toString();
        const double id = r.value(QStringLiteral("ID_LINHA_PRODUCAO")).toDouble();
        bool numero = false;
        const double idProcurado = procurada.toDouble(&numero);
        if ((numero && idProcurado == id) ||
            descricao.compare(procurada, Qt::CaseInsensitive) == 0) {
            TRelatorioTurno relatorio(LerDadosTurno(id, descricao, dia, de, ate, primeiro));
            relatorio.ExportarPdf(arquivo);
            return;
        }
    }
    throw Erro(
        QStringLiteral("Linha de produção não encontrada entre as linhas do usuário: \"%1\".")
            .arg(linha));
}
