/*
 * Prints a production shift as an A4 report and finds the production line to report on from typed
 * text. The export function checks its text inputs, matches the line among those offered to the
 * user, loads the figures and hands them to a report object that writes the PDF. Painting lays the
 * same content out twice through shared lambdas: the first pass moves only the page counter and
 * the vertical position, the second draws. Both passes must therefore advance identically, because
 * the page total printed in the footers comes from the first. The charts are built anew for the
 * drawing pass and discarded after rendering.
 */
#include "RelatorioTurno.h"

#include "BancoDados.h"
#include "CatalogoErros.h"
#include "ConjuntoDados.h"
#include "ConsultasEstacao.h"
#include "NomeConsulta.h"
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

const QLocale &br()
{
    // Fixed to Brazilian Portuguese, so the report's numbers look the same whatever locale the
    // machine uses.
    static const QLocale l(QLocale::Portuguese, QLocale::Brazil);
    return l;
}

QString kg(double v)
{
    // Three decimals with Brazilian separators: 1234.5 becomes "1.234,500".
    return br().toString(v, 'f', 3);
}

QFont fonte(double pontos, bool negrito = false)
{
    // The size is in points, so text keeps its physical size when the device resolution changes.
    // The style hint guides the choice of a substitute when Arial is not installed.
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(pontos);
    f.setBold(negrito);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

QString textoSituacaoLote(const QString &s)
{
    if (s == QLatin1String("A"))
        return QStringLiteral("Aberto");
    if (s == QLatin1String("F"))
        return QStringLiteral("Fechado");
    // An unknown code is printed as it came, so a new status still shows up in the table instead
    // of leaving a blank cell.
    return s;
}

} // namespace

TRelatorioTurno::TRelatorioTurno(DadosTurno dados) : m_dados(std::move(dados)) {}

QString TRelatorioTurno::Titulo() const
{
    return QStringLiteral("Relatório do Turno - %1").arg(m_dados.linha);
}

void TRelatorioTurno::ConfigurarPagina(QPagedPaintDevice &dispositivo) const
{
    // A4 with 10 mm margins leaves 190 by 277 mm to paint on, the area from which the painting
    // code derives its measures.
    dispositivo.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                          QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
}

namespace {

// One column of a table: title, share of the width, alignment.
struct Coluna
{
    QString titulo;
    // A relative share, not a percentage: a column's width is its weight divided by the sum of the
    // table's weights, so changing one weight shifts the other columns too.
    double peso;
    Qt::Alignment alinhamento;
};

// The charts are drawn at a screen-like size and scaled into their place on the page, so
// their texts keep a readable proportion on any device.
void desenharGrafico(QPainter &p, const QRectF &alvo, QChart *grafico)
{
    // Lives only for this call and deletes the chart when it is destroyed, so callers pass a fresh
    // chart and must not use it afterwards.
    QGraphicsScene cena;
    cena.addItem(grafico); // the scene owns it
    // The height follows the target's proportions, so the render fills it without distortion. For
    // a target of 190 by 48 mm the chart is laid out at 900 by about 227 units.
    const QSizeF tamanho(900, 900 * alvo.height() / alvo.width());
    grafico->setGeometry(QRectF(QPointF(0, 0), tamanho));
    grafico->setBackgroundRoundness(0);
    grafico->setMargins(QMargins(4, 4, 4, 4));
    cena.setSceneRect(QRectF(QPointF(0, 0), tamanho));
    cena.render(&p, alvo, cena.sceneRect(), Qt::KeepAspectRatio);
}

// Builds a bar chart with one category per hour and returns it without an owner; the caller has to
// give it to a scene. Bars and category names are appended in the same loop because a bar is
// paired with its label by position alone.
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
        // Up to 12 hours are all labelled. From 13 on, only even hours are: 06 shows "06h", while
        // 07 gets a name of eight zero-width characters and 09 one of ten, which print as nothing
        // yet remain distinct.
        const bool rotulo = todas.size() <= 12 || hora.time().hour() % 2 == 0;
        // Category names must differ: the thinned ones are told apart by invisible spaces.
        horas << (rotulo ? hora.toString(QStringLiteral("HH'h'"))
                         : QString(hora.time().hour() + 1, QChar(0x200B)));
        *conjunto << caixas;
        // Kept for the vertical axis, whose range is set by hand below.
        maximo = qMax(maximo, caixas);
    }
    auto *serie = new QBarSeries;
    serie->append(conjunto);
    serie->setBarWidth(0.8);
    // Follows the same limit of 12 as the hour labels, since the bars of a longer period are too
    // narrow for figures inside them.
    serie->setLabelsVisible(todas.size() <= 12);
    serie->setLabelsPosition(QAbstractBarSeries::LabelsInsideEnd);
    grafico->addSeries(serie);
    auto *eixoX = new QBarCategoryAxis;
    // With no hours at all, a single "-" category keeps the axis from being empty.
    eixoX->append(horas.isEmpty() ? QStringList{QStringLiteral("-")} : horas);
    eixoX->setLabelsFont(fonte(9));
    // The axis joins the chart before the series attaches to it; attaching works only when both
    // belong to the same chart.
    grafico->addAxis(eixoX, Qt::AlignBottom);
    serie->attachAxis(eixoX);
    auto *eixoY = new QValueAxis;
    // Leaves 15% of headroom above the tallest bar: a maximum of 40 gives a range up to 46. The
    // floor of 1 keeps the range from collapsing to zero height when no box was accepted.
    eixoY->setRange(0, qMax(1, maximo) * 1.15);
    eixoY->setLabelFormat(QStringLiteral("%d"));
    eixoY->setLabelsFont(fonte(9));
    // Works on the range already set, rounding it to tidy tick steps, so it has to come after
    // setRange.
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
    // Texts of up to 44 characters pass unchanged. Longer ones are cut to 42 and trimmed again, so
    // that no space stands before the ellipsis.
    return t.size() <= 44 ? t : t.left(42).trimmed() + QStringLiteral("…");
}

// Builds the pie of reject causes and returns it without an owner, like the hourly chart. It
// relies on the list being sorted by count: the causes merged into the last slice are simply those
// at the end of the list.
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
    // One place is given up for the merged slice when there are too many causes. Six causes get
    // six slices; nine get five of their own plus one for the remaining four. The merged slice
    // thus stands for at least two causes, and the index into the colours stays below six.
    const int proprias = agrupar ? FATIAS_MAXIMAS - 1 : int(r.size());
    for (int i = 0; i < proprias; ++i) {
        QPieSlice *fatia = serie->append(QStringLiteral("%1 %2 (%3)")
                                             .arg(r.at(i).codigo, descricaoCurta(r.at(i).texto))
                                             .arg(r.at(i).caixas),
                                         r.at(i).caixas);
        fatia->setColor(cores[i]);
    }
    if (agrupar) {
        // Sums the boxes of the causes left over, so the slices still add up to all the rejected
        // boxes.
        int outras = 0;
        for (int i = proprias; i < r.size(); ++i)
            outras += r.at(i).caixas;
        QPieSlice *fatia = serie->append(
            QStringLiteral("Outros: %1 causas (%2)").arg(r.size() - proprias).arg(outras), outras);
        fatia->setColor(cores[FATIAS_MAXIMAS - 1]);
    }
    if (d.rejeicoes.isEmpty()) {
        // The value 1 is only a filler that makes a full grey disc; with no slice there would be
        // no pie to draw. The label carries no count, so the filler is not shown as a figure.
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
    // Started before the measuring pass as well, because the text metrics used there depend on the
    // painter's device.
    QPainter p;
    if (!p.begin(&dispositivo))
        throw Erro(QStringLiteral("Não foi possível iniciar a impressão do relatório."));
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Device units per millimetre: at 300 dpi this is about 11.8. Positions and sizes below are
    // millimetres multiplied by it, while fonts are given in points.
    const double mm = dispositivo.logicalDpiY() / 25.4;
    // Read once for both passes, so the page layout has to be set before this method is called.
    const QRectF area = dispositivo.pageLayout().paintRect(QPageLayout::Millimeter);
    const double largura = area.width() * mm;
    const double altura = area.height() * mm;
    // Content runs from 24 mm down to 9 mm above the bottom. With 277 mm of printable height it
    // ends at 268 mm, which leaves 244 mm per page between the header's rule at 21 mm and the
    // footer's rule at 270 mm.
    const double topoConteudo = 24 * mm;
    const double fimConteudo = altura - 9 * mm;
    const DadosTurno &d = m_dados;

    const QString impresso = QStringLiteral("Impresso em ") +
                             RelogioAtual().agora().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    // Stays empty when the query fails or finds no row; the header then has no company name and
    // the report is still printed.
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
    // Top of the next block on the current page. The lambdas below share it and move it in both
    // passes; an advance made only while drawing would make the page count of the first pass
    // wrong.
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
                   QStringLiteral("Linha: ") + d.linha
                       + (d.estacao.isEmpty() ? QString() : QStringLiteral("  -  Estação: ") + d.estacao));
        p.setFont(fonte(10));
        p.drawText(QRectF(0, 15 * mm, largura, 5 * mm), Qt::AlignLeft | Qt::AlignVCenter, periodo);
        p.setPen(QPen(Qt::black, 0.4 * mm));
        p.drawLine(QPointF(0, 21 * mm), QPointF(largura, 21 * mm));
    };
    // Drawn when a page is being left, not when it starts, so the last page needs an explicit call
    // after the content. The total it prints was stored at the end of the measuring pass.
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
        // The first page already exists once the painter has begun, so neither a footer nor a page
        // break is due for it. The measuring pass only counts and asks the device for no pages.
        if (pagina > 0) {
            rodape();
            if (desenhar && !dispositivo.newPage())
                throw Erro(QStringLiteral("Não foi possível criar uma nova página do relatório."));
        }
        ++pagina;
        // Runs after the page break, otherwise the header would land on the page just finished.
        cabecalho();
        y = topoConteudo;
    };
    const auto garantir = [&](double h) {
        // Moves to a new page when the block does not fit in what is left. It does not split
        // anything: a block taller than a whole page would still run past the end, so long content
        // has to ask for space piece by piece, as the table rows do.
        if (y + h > fimConteudo)
            novaPagina();
    };
    const auto titulo = [&](const QString &texto) {
        // Asks for 16 mm but uses 8, so a heading is placed only where at least another 8 mm
        // remain beneath it, enough for one table row.
        garantir(16 * mm);
        if (desenhar) {
            p.setPen(QColor(0, 70, 40));
            p.setFont(fonte(12, true));
            p.drawText(QRectF(0, y, largura, 7 * mm), Qt::AlignLeft | Qt::AlignVCenter, texto);
        }
        y += 8 * mm;
    };
    const double linhaTabela = 6 * mm;
    // Lays out a titled table row by row; an empty total list means no total row. Cells are
    // matched to columns by position, so the order of each row's texts must follow the column
    // list.
    const auto tabela = [&](const QList<Coluna> &colunas, const QList<QStringList> &linhas,
                            const QStringList &total) {
        double soma = 0;
        for (const Coluna &c : colunas)
            soma += c.peso;
        // Column edges, one more than there are columns, so that column i spans from entry i to
        // entry i + 1. With weights adding up to 13.5 on 190 mm, a weight of 1.2 gives about 16.9
        // mm.
        QList<double> xs{0};
        for (const Coluna &c : colunas)
            xs << xs.last() + largura * c.peso / soma;
        const auto linha = [&](const QStringList &celulas, bool cabecalhoTabela, bool totalTabela) {
            // Each row asks for its own space, which is what lets a long table continue on the
            // next page.
            garantir(linhaTabela);
            if (desenhar) {
                if (cabecalhoTabela || totalTabela)
                    p.fillRect(QRectF(0, y, largura, linhaTabela), QColor(230, 236, 232));
                p.setPen(QPen(QColor(160, 160, 160), 0.15 * mm));
                p.drawLine(QPointF(0, y + linhaTabela), QPointF(largura, y + linhaTabela));
                p.setPen(Qt::black);
                p.setFont(fonte(9, cabecalhoTabela || totalTabela));
                // Bounded by both lists, so a row with fewer texts than columns leaves its last
                // cells blank.
                for (int i = 0; i < colunas.size() && i < celulas.size(); ++i) {
                    // One millimetre is kept free on each side, so right-aligned figures do not
                    // touch the text of the next column.
                    const QRectF celula(xs.at(i) + 1 * mm, y, xs.at(i + 1) - xs.at(i) - 2 * mm,
                                        linhaTabela);
                    // Rows have a fixed height and do not wrap; text that is too wide ends in an
                    // ellipsis. The metrics come from the target device because widths measured
                    // for the screen would not match.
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
        // Counts the title row and the total too. With 244 mm available and 6 mm rows, 38 rows
        // plus both make 240 mm and are kept together; 39 make 246 mm, so the table starts where
        // it is and breaks across pages.
        if (alturaTabela <= fimConteudo - topoConteudo)
            garantir(alturaTabela);
        QStringList titulos;
        for (const Coluna &c : colunas)
            titulos << c.titulo;
        linha(titulos, true, false);
        for (qsizetype i = 0; i < linhas.size(); ++i) {
            // Asks for two rows before the last one, so the total cannot end up alone at the top
            // of a new page.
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
        // Must be the same font as the one drawn below, or the reserved height would not fit the
        // wrapped text.
        const QFontMetricsF medida(fonte(9), p.device());
        // The tall rectangle only gives the text room to wrap while being measured. The result is
        // at least one table row high, so short notes line up with the tables.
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
        // Reset so that the second pass numbers its pages from 1 again and does not treat its
        // first page as a break.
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
            // The overall average is total net weight over total boxes, not the mean of the
            // products' averages. Ten boxes with 200 kg and thirty with 300 kg give 500 / 40 =
            // 12.5 kg, whereas averaging 20 and 10 would give 15. Without boxes it is 0, avoiding
            // a division by zero.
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
        // The gap is reserved along with the chart, and a chart moves whole to the next page if it
        // does not fit.
        garantir(alturaHoras + 4 * mm);
        if (desenhar)
            desenharGrafico(p, QRectF(0, y, largura, alturaHoras), graficoHoras(d));
        // Outside the condition, so the measuring pass reserves the chart's height without
        // building it.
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
            // Added up here from the rows shown, unlike the totals of the other tables, which come
            // from the data structure.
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
        // Printed whether or not there were failures, since the label figures stand on their own.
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
            // The empty list at the end leaves out the total row.
            tabela({{QStringLiteral("Lote"), 0.8, centro},
                    {QStringLiteral("Produto"), 3.4, esq},
                    {QStringLiteral("Caixas"), 1.0, dir},
                    {QStringLiteral("Produzido / limite (kg)"), 2.8, dir},
                    {QStringLiteral("Amostras"), 1.2, dir},
                    {QStringLiteral("Caixas de amostra"), 2.6, esq},
                    {QStringLiteral("Situação"), 1.2, esq}},
                   linhas, {});
        }
        // Closes the last page, which no later page break would do.
        rodape();
        if (!desenhar)
            m_paginas = pagina;
    }
    // Finishes painting on the device; an exception thrown earlier leaves this to the painter's
    // destructor.
    p.end();
}

// ---------------------------------------------------------------------------------------------

void GerarRelatorioTurnoPdf(const QString &linha, const QString &data, const QString &arquivo,
                            const QString &inicio, const QString &fim,
                            const QString &primeiroRegistro, const QString &estacao)
{
    // Zero stands for "not given", which is why a typed zero is refused along with negative and
    // non-numeric text. All the text inputs are checked before the list of lines is opened, so a
    // typing mistake costs no query.
    double primeiro = 0;
    if (!primeiroRegistro.trimmed().isEmpty()) {
        bool ok = false;
        primeiro = primeiroRegistro.trimmed().toDouble(&ok);
        if (!ok || primeiro <= 0)
            throw Erro(QStringLiteral("Registro da primeira caixa inválido: \"%1\".")
                           .arg(primeiroRegistro));
    }
    // The day-first form is tried before the ISO form; both "05/03/2024" and "2024-03-05" mean 5
    // March 2024.
    QDate dia = QDate::fromString(data.trimmed(), QStringLiteral("dd/MM/yyyy"));
    if (!dia.isValid())
        dia = QDate::fromString(data.trimmed(), Qt::ISODate);
    if (!dia.isValid())
        throw Erro(
            QStringLiteral("Data inválida: \"%1\" (use dd/mm/aaaa ou aaaa-mm-dd).").arg(data));
    // Blank text gives an invalid time, which here means "no time given" and is not an error. Text
    // that is present but unreadable raises an error, so it cannot be mistaken for a missing time.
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
    // Both times or neither: two invalid times select the whole date, while a single one would
    // leave the period open at one end.
    if (de.isValid() != ate.isValid())
        throw Erro(QStringLiteral("Informe as horas de início e de fim do turno, ou nenhuma."));

    // The lines the station would offer this user: the same statement, the same rights.
    ConjuntoDados linhas(CONSULTA_DE(SqlEstacao, Q_Empresa));
    linhas.Open();
    const QString procurada = linha.trimmed();
    for (const QSqlRecord &r : linhas.Registros()) {
        const QString descricao = r.value(QStringLiteral("DESCRICAO")).toString();
        const double id = r.value(QStringLiteral("ID_LINHA_PRODUCAO")).toDouble();
        bool numero = false;
        // The text is tried as an id and as a description, ignoring case, so "3" finds the line
        // with id 3 and a line whose description is "3". The first matching row in the query's
        // order wins.
        const double idProcurado = procurada.toDouble(&numero);
        if ((numero && idProcurado == id) ||
            descricao.compare(procurada, Qt::CaseInsensitive) == 0) {
            // Passes on the id and description from the row rather than the typed text, so the
            // title shows the line's name as registered even when the caller gave a number.
            TRelatorioTurno relatorio(LerDadosTurno(id, descricao, dia, de, ate, primeiro, estacao));
            relatorio.ExportarPdf(arquivo);
            return;
        }
    }
    // Reached only when no row matched. A line that exists but is not offered to this user gives
    // the same message as an unknown one.
    throw Erro(
        QStringLiteral("Linha de produção não encontrada entre as linhas do usuário: \"%1\".")
            .arg(linha));
}
