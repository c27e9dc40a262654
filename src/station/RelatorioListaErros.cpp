/*
 * Prints the table of error codes, with their descriptions, labels and DataMatrix symbols, on a
 * paged device. Abrir() reads the rows into m_linhas and builds the symbols, and has to run before
 * Imprimir(), which lays them out and draws them; ConfigurarPagina() sets the paper and belongs
 * before the painting starts. Imprimir() works in two passes: the first measures the rows and
 * assigns them to pages, the second draws with those heights, calling cabecalho() and rodape() for
 * each page.
 */
#include "RelatorioListaErros.h"

#include "BancoDados.h"
#include "CatalogoErros.h"
#include "ConjuntoDados.h"
#include "DataMatrix.h"
#include "NomeConsulta.h"
#include "Relogio.h"
#include "U_KALDA.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>

namespace {

const double MARGEM_MM = 6.35;
// Room kept at the top and bottom of each page. cabecalho() draws down to 29 mm and rodape()
// starts 1 mm into its 10 mm, so rows placed between the two touch neither.
const double CABECALHO_MM = 30;
const double RODAPE_MM = 10;
const double SIMBOLO_MM = 12;
const QString RODAPE_FABRICANTE = QStringLiteral("KALDA Sistemas de Gestão");

QFont fonte(int pontos, bool negrito = false)
{
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(pontos);
    f.setBold(negrito);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

} // namespace

TRelatorioListaErros::TRelatorioListaErros(QObject *dono)
    : m_qListError(new ConjuntoDados(CONSULTA(Q_ListError), dono))
{
}

TRelatorioListaErros::~TRelatorioListaErros() = default;

void TRelatorioListaErros::Abrir()
{
    // Closing and clearing first lets Abrir() be called again to read fresh data without doubling
    // the rows.
    m_qListError->Close();
    m_linhas.clear();
    m_qListError->Open();
    for (const QSqlRecord &r : m_qListError->Registros()) {
        Linha l;
        l.codigo = r.value(QStringLiteral("CODIGO")).toString();
        l.descricao = r.value(QStringLiteral("DESCRICAO")).toString();
        l.label1 = r.value(QStringLiteral("LABEL1")).toString();
        l.label2 = r.value(QStringLiteral("LABEL2")).toString();
        // An empty LABEL2 leaves simbolo null, which Imprimir() tests before reserving room for a
        // symbol or drawing it.
        if (!l.label2.isEmpty())
            l.simbolo = ImagemDataMatrix(l.label2);
        m_linhas << l;
    }
}

QString TRelatorioListaErros::Titulo() const
{
    return QStringLiteral("Tabela de Erros do PLC / ERP");
}

// Letter is 215.9 by 279.4 mm, so these margins leave 203.2 by 266.7 mm for painting.
void TRelatorioListaErros::ConfigurarPagina(QPagedPaintDevice &dispositivo) const
{
    dispositivo.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait,
                                          QMarginsF(MARGEM_MM, MARGEM_MM, MARGEM_MM, MARGEM_MM),
                                          QPageLayout::Millimeter));
}

void TRelatorioListaErros::ppRListErrorBeforePrint()
{
    if (!m_imagemVisivel || m_tagImagem != 0)
        return;
    // Set before the load, so a logo that failed is not tried again at the next printing with this
    // object.
    m_tagImagem = 1;
    try {
        m_imagem = LogotipoEmpresa();
    } catch (...) {
        // a missing or unreadable logo leaves the header without it
        m_imagem = QImage();
    }
}

void TRelatorioListaErros::cabecalho(QPainter &p, double mm, double largura) const
{
    if (m_imagemVisivel && !m_imagem.isNull()) {
        const QRectF caixa(0, 0, 55 * mm, 20 * mm);
        // Fits the logo inside 55 by 20 mm without distortion: one of 400 by 100 pixels becomes 55
        // by 13.75 mm.
        QSizeF tamanho = QSizeF(m_imagem.size()).scaled(caixa.size(), Qt::KeepAspectRatio);
        p.drawImage(QRectF(caixa.topLeft(), tamanho), m_imagem);
    }
    p.setFont(fonte(18, true));
    p.setPen(Qt::black);
    p.drawText(QRectF(0, 2 * mm, largura, 14 * mm), Qt::AlignRight | Qt::AlignVCenter, Titulo());

    // Same formula as in Imprimir(); the headings line up with the columns only while the two
    // agree.
    const double x0 = (largura - (LARGURAS_MM[0] + LARGURAS_MM[1] + LARGURAS_MM[2]) * mm) / 2;
    p.setPen(QPen(Qt::black, 0.4 * mm));
    p.drawLine(QPointF(0, 22 * mm), QPointF(largura, 22 * mm));
    p.setFont(fonte(8, true));
    p.drawText(QRectF(x0 + 1 * mm, 23 * mm, (LARGURAS_MM[0] + LARGURAS_MM[1]) * mm, 5 * mm),
               Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Descrição do Erro"));
    p.drawText(QRectF(x0 + (LARGURAS_MM[0] + LARGURAS_MM[1]) * mm, 23 * mm, LARGURAS_MM[2] * mm, 5 * mm),
               Qt::AlignCenter, QStringLiteral("Código DataMatrix"));
    p.drawLine(QPointF(0, 29 * mm), QPointF(largura, 29 * mm));
}

// The page total comes from m_paginas, so Imprimir() has to finish its first pass before calling
// this.
void TRelatorioListaErros::rodape(QPainter &p, double mm, double largura, double altura, int pagina,
                                  const QString &impresso) const
{
    const double topo = altura - RODAPE_MM * mm;
    p.setPen(QPen(Qt::black, 0.3 * mm));
    p.drawLine(QPointF(0, topo + 1 * mm), QPointF(largura, topo + 1 * mm));
    p.setFont(fonte(8));
    const QRectF faixa(0, topo + 2 * mm, largura, 6 * mm);
    p.drawText(faixa, Qt::AlignLeft | Qt::AlignVCenter, impresso);
    p.drawText(faixa, Qt::AlignHCenter | Qt::AlignVCenter, RODAPE_FABRICANTE);
    p.drawText(faixa, Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("Página %1 de %2").arg(pagina).arg(m_paginas));
}

void TRelatorioListaErros::Imprimir(QPagedPaintDevice &dispositivo)
{
    ppRListErrorBeforePrint();
    QPainter p;
    if (!p.begin(&dispositivo))
        throw Erro(QStringLiteral("Não foi possível iniciar a impressão do relatório."));
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Device dots per millimetre, used for both axes: 300 dpi gives about 11.8.
    const double mm = dispositivo.logicalDpiY() / 25.4;
    const QRectF area = dispositivo.pageLayout().paintRect(QPageLayout::Millimeter);
    const double largura = area.width() * mm;
    const double altura = area.height() * mm;
    const double x0 = (largura - (LARGURAS_MM[0] + LARGURAS_MM[1] + LARGURAS_MM[2]) * mm) / 2;
    const double xs[4] = {x0, x0 + LARGURAS_MM[0] * mm, x0 + (LARGURAS_MM[0] + LARGURAS_MM[1]) * mm,
                          x0 + (LARGURAS_MM[0] + LARGURAS_MM[1] + LARGURAS_MM[2]) * mm};
    const double folga = 1.2 * mm;
    const double simbolo = SIMBOLO_MM * mm;

    // Row heights first, so every footer can say how many pages there are.
    const QFontMetricsF mDescricao(fonte(9), &dispositivo);
    const QFontMetricsF mLabel(fonte(7), &dispositivo);
    const QFontMetricsF mLabelNegrito(fonte(7, true), &dispositivo);
    QList<double> alturas;
    for (const Linha &l : m_linhas) {
        // The height limit of 1e6 leaves wrapping to the width alone. Width, wrapping and font
        // have to match the drawing below, or a long description could outgrow its row.
        const QRectF texto = mDescricao.boundingRect(QRectF(0, 0, xs[2] - xs[1] - 2 * folga, 1e6),
                                                     Qt::TextWordWrap, l.descricao);
        double h = qMax(7 * mm, texto.height() + 2 * folga);
        if (!l.label1.isEmpty() || !l.label2.isEmpty())
            h = qMax(h, mLabel.height() + mLabelNegrito.height() + 3 * folga);
        // A row with a symbol is at least 12 + 2 * 1.2 = 14.4 mm high.
        if (!l.simbolo.isNull())
            h = qMax(h, simbolo + 2 * folga);
        alturas << h;
    }
    const double inicio = CABECALHO_MM * mm;
    const double fim = altura - RODAPE_MM * mm;
    QList<int> paginaDaLinha;
    int pagina = 1;
    double y = inicio;
    for (double h : alturas) {
        // On Letter, rows have 266.7 - 30 - 10 = 226.7 mm: fifteen of 14.4 mm fit (216 mm) and the
        // sixteenth opens page 2. The test y > inicio keeps a row taller than a page from leaving
        // an empty page before it.
        if (y + h > fim && y > inicio) {
            ++pagina;
            y = inicio;
        }
        paginaDaLinha << pagina;
        y += h;
    }
    m_paginas = pagina;

    // Taken once, so the footers of all pages carry the same time.
    const QString impresso =
        QStringLiteral("Impresso em ") + RelogioAtual().agora().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    int atual = 0;
    y = inicio;
    // One turn beyond the last row, aimed at page m_paginas + 1, makes an empty list still produce
    // page 1 with its header.
    for (int i = 0; i <= m_linhas.size(); ++i) {
        const int paginaLinha = i < m_linhas.size() ? paginaDaLinha.at(i) : m_paginas + 1;
        while (atual < paginaLinha && atual < m_paginas) {
            // Page 1 exists once painting begins, so newPage() is for later ones; the footer goes
            // first because a finished page cannot be drawn on again.
            if (atual > 0) {
                rodape(p, mm, largura, altura, atual, impresso);
                if (!dispositivo.newPage())
                    throw Erro(QStringLiteral("Não foi possível criar uma nova página do relatório."));
            }
            ++atual;
            cabecalho(p, mm, largura);
            y = inicio;
        }
        if (i == m_linhas.size())
            break;
        const Linha &l = m_linhas.at(i);
        const double h = alturas.at(i);
        p.setPen(QPen(QColor(150, 150, 150), 0.2 * mm));
        p.setBrush(Qt::NoBrush);
        for (int c = 0; c < 3; ++c)
            p.drawRect(QRectF(xs[c], y, xs[c + 1] - xs[c], h));
        p.setPen(Qt::black);
        p.setFont(fonte(10));
        p.drawText(QRectF(xs[0], y, xs[1] - xs[0], h), Qt::AlignCenter, l.codigo);
        p.setFont(fonte(9));
        p.drawText(QRectF(xs[1] + folga, y, xs[2] - xs[1] - 2 * folga, h),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, l.descricao);
        double direita = xs[3] - folga;
        if (!l.simbolo.isNull()) {
            const QRectF quadro(xs[3] - folga - simbolo, y + (h - simbolo) / 2, simbolo, simbolo);
            DesenharDataMatrix(p, quadro, l.simbolo);
            direita = quadro.left() - folga;
        }
        const QRectF textos(xs[2] + folga, y, direita - xs[2] - folga, h);
        const double bloco = mLabel.height() + mLabelNegrito.height() + folga;
        const double topo = y + (h - bloco) / 2;
        p.setFont(fonte(7));
        p.drawText(QRectF(textos.left(), topo, textos.width(), mLabel.height()), Qt::AlignCenter, l.label1);
        p.setFont(fonte(7, true));
        p.drawText(QRectF(textos.left(), topo + mLabel.height() + folga, textos.width(), mLabelNegrito.height()),
                   Qt::AlignCenter, l.label2);
        y += h;
    }
    // The loop draws a footer when it leaves a page for the next, so the last page still needs its
    // own.
    if (atual > 0)
        rodape(p, mm, largura, altura, atual, impresso);
    p.end();
}
