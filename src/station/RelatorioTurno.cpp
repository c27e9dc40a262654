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

// The log rows of the period: the (day, line) index finds the days, the time bounds cut them.
const QString FILTRO_PERIODO = QStringLiteral(
    R"SQL(date_trunc('day', PA.DATA_CRIACAO) BETWEEN CAST(:dia_de AS date) AND CAST(:dia_ate AS date)
   AND PA.DATA_CRIACAO >= CAST(:de AS timestamp)
   AND PA.DATA_CRIACAO < CAST(:ate AS timestamp)
   AND (PA.ID_LINHA_PRODUCAO = :id_linha_producao::numeric OR :id_linha_producao::numeric = 0)
   AND PA.ORIGEM_AUTOMATICA = 1)SQL");

// Boxes accepted in the period whose box still exists, per product. The gross weight is the
// grid's: net plus the product's production tare, else the box's own tare.
const QString Q_TurnoProdutos = QStringLiteral(R"SQL(SELECT PR.CODIGO_PRODUTO,
       PR.DESCRICAO,
       count(*)::integer CAIXAS,
       COALESCE(sum(LE.PESO), 0) PESO_LIQUIDO,
       COALESCE(sum(LE.PESO + COALESCE(NULLIF(PR.TARA_PRODUCAO, 0), LE.TARA_TOTAL, 0)), 0) PESO_BRUTO,
       COALESCE(sum(LE.QUANTIDADE), 0) PECAS
  FROM KALDA_PCP.PRODUCAO_AUTOMATICA PA
  JOIN KALDA_PCP.LOTE_ENTRADA LE ON LE.ID_LOTE_ENTRADA = PA.ID_LOTE_ENTRADA
  LEFT JOIN KALDA_VEN.PRODUTO PR ON PR.SEQUENCIAL_PRODUTO = LE.SEQUENCIAL_PRODUTO
 WHERE %1
   AND PA.MENSAGEM_ERRO LIKE 'Gerado Lote Entrada%'
 GROUP BY PR.CODIGO_PRODUTO, PR.DESCRICAO
 ORDER BY PR.CODIGO_PRODUTO)SQL");

const QString Q_TurnoRejeicoes = QStringLiteral(R"SQL(SELECT LEFT(PA.MENSAGEM_ERRO, 10) CODIGO,
       min(PA.MENSAGEM_ERRO) MENSAGEM,
       count(*)::integer CAIXAS
  FROM KALDA_PCP.PRODUCAO_AUTOMATICA PA
 WHERE %1
   AND PA.MENSAGEM_ERRO LIKE 'ERROR\_%'
 GROUP BY LEFT(PA.MENSAGEM_ERRO, 10)
 ORDER BY count(*) DESC, LEFT(PA.MENSAGEM_ERRO, 10))SQL");

const QString Q_TurnoHoras = QStringLiteral(R"SQL(SELECT date_trunc('hour', PA.DATA_CRIACAO) HORA,
       count(*)::integer CAIXAS
  FROM KALDA_PCP.PRODUCAO_AUTOMATICA PA
  JOIN KALDA_PCP.LOTE_ENTRADA LE ON LE.ID_LOTE_ENTRADA = PA.ID_LOTE_ENTRADA
 WHERE %1
   AND PA.MENSAGEM_ERRO LIKE 'Gerado Lote Entrada%'
 GROUP BY date_trunc('hour', PA.DATA_CRIACAO)
 ORDER BY 1)SQL");

// Separation lots that boxes of the period went into, with their sample boxes.
const QString Q_TurnoLotes = QStringLiteral(R"SQL(WITH ETIQUETAS AS (
SELECT DISTINCT PA.ID_PRE_ETIQUETA
  FROM KALDA_PCP.PRODUCAO_AUTOMATICA PA
 WHERE %1
   AND PA.ID_PRE_ETIQUETA IS NOT NULL)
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
    auto q = std::make_unique<Consulta>(nome, sql.arg(FILTRO_PERIODO));
    q->bind(QStringLiteral("dia_de"), d.de.date())
        .bind(QStringLiteral("dia_ate"), d.ate.addSecs(-1).date())
        .bind(QStringLiteral("de"), d.de)
        .bind(QStringLiteral("ate"), d.ate)
        .bind(QStringLiteral("id_linha_producao"), d.idLinha)
        .exec();
    return q;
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
                         const QTime &inicio, const QTime &fim)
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
            // The catalogue's text; a code outside it keeps the text it was logged with.
            QString texto = MensagemErro(r.codigo);
            if (texto.isEmpty())
                texto = q.value(QStringLiteral("mensagem")).toString();
            const QString prefixo = r.codigo + QStringLiteral(": ");
            r.texto = texto.startsWith(prefixo) ? texto.mid(prefixo.size()) : texto;
            r.caixas = q.value(QStringLiteral("caixas")).toInt();
            d.rejeicoes << r;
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
    const QSizeF tamanho(520, 520 * alvo.height() / alvo.width());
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
    for (const auto &[hora, caixas] : d.caixasPorHora) {
        horas << hora.toString(QStringLiteral("HH'h'"));
        *conjunto << caixas;
        maximo = qMax(maximo, caixas);
    }
    auto *serie = new QBarSeries;
    serie->append(conjunto);
    serie->setLabelsVisible(true);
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

QChart *graficoRejeicoes(const DadosTurno &d)
{
    auto *grafico = new QChart;
    grafico->setTitle(QStringLiteral("Rejeições por causa"));
    grafico->setTitleFont(fonte(11, true));
    auto *serie = new QPieSeries;
    static const QColor cores[] = {
        QColor(200, 40, 40),  QColor(230, 130, 30), QColor(220, 190, 40),  QColor(120, 80, 160),
        QColor(40, 120, 190), QColor(90, 160, 90),  QColor(150, 150, 150), QColor(170, 90, 60)};
    int i = 0;
    for (const DadosTurno::Rejeicao &r : d.rejeicoes) {
        QPieSlice *fatia =
            serie->append(QStringLiteral("%1 (%2)").arg(r.codigo).arg(r.caixas), r.caixas);
        fatia->setColor(cores[i++ % std::size(cores)]);
    }
    if (d.rejeicoes.isEmpty()) {
        QPieSlice *fatia = serie->append(QStringLiteral("Nenhuma rejeição"), 1);
        fatia->setColor(QColor(220, 220, 220));
    }
    serie->setPieSize(0.7);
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
        QStringList titulos;
        for (const Coluna &c : colunas)
            titulos << c.titulo;
        linha(titulos, true, false);
        for (const QStringList &l : linhas)
            linha(l, false, false);
        if (!total.isEmpty())
            linha(total, false, true);
        y += 4 * mm;
    };
    const auto nota = [&](const QString &texto) {
        garantir(linhaTabela);
        if (desenhar) {
            p.setPen(QColor(90, 90, 90));
            p.setFont(fonte(9));
            p.drawText(QRectF(0, y, largura, linhaTabela), Qt::AlignLeft | Qt::AlignVCenter, texto);
        }
        y += linhaTabela + 3 * mm;
    };

    const Qt::Alignment esq = Qt::AlignLeft, dir = Qt::AlignRight, centro = Qt::AlignHCenter;
    for (int passo = 0; passo < 2; ++passo) {
        desenhar = passo == 1;
        pagina = 0;
        novaPagina();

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

        // Both charts side by side, right after the production they describe.
        const double alturaGrafico = 72 * mm;
        garantir(alturaGrafico + 4 * mm);
        if (desenhar) {
            const double meio = largura / 2;
            desenharGrafico(p, QRectF(0, y, meio - 2 * mm, alturaGrafico), graficoHoras(d));
            desenharGrafico(p, QRectF(meio + 2 * mm, y, meio - 2 * mm, alturaGrafico),
                            graficoRejeicoes(d));
        }
        y += alturaGrafico + 6 * mm;

        titulo(QStringLiteral("Rejeições por código de erro"));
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
                            const QString &inicio, const QString &fim)
{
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
            TRelatorioTurno relatorio(LerDadosTurno(id, descricao, dia, de, ate));
            relatorio.ExportarPdf(arquivo);
            return;
        }
    }
    throw Erro(
        QStringLiteral("Linha de produção não encontrada entre as linhas do usuário: \"%1\".")
            .arg(linha));
}
