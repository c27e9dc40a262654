/*
 * Shows a report in a modal viewer and sends the same painting code to the screen, a printer or a
 * PDF file. Attaching a report sets up the shared printer's page first; the viewer then requests
 * the pages through gerar, which calls the report's Imprimir. Page moves from the buttons, the
 * number box and the keys meet in irParaPagina, which checks the range, scrolls, and refreshes the
 * number and status. The flag m_gerado records that painting has succeeded since the report was
 * attached, and the status line shows page numbers only then. PDF export bypasses the viewer and
 * paints on a writer of its own.
 */
#include "U_Preview.h"

#include "BancoDados.h"
#include "Dialogos.h"
#include "NumEdit.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

TRelatorio::~TRelatorio() = default;

// Paints the report on a new PDF device, independent of the preview and its printer. Resolution
// and page setup come before Imprimir, because the page layout must be settled when painting
// starts.
void TRelatorio::ExportarPdf(const QString &arquivo)
{
    {
        QPdfWriter pdf(arquivo);
        pdf.setResolution(600);
        pdf.setTitle(Titulo());
        pdf.setCreator(QStringLiteral("Produção Automática"));
        ConfigurarPagina(pdf);
        Imprimir(pdf);
    }
    // The inner block has destroyed the writer by now, so the file is finished before it is
    // measured. QFileInfo gives size 0 for a file that does not exist, so one test covers both a
    // missing and an empty file.
    if (QFileInfo(arquivo).size() <= 0)
        throw Erro(QStringLiteral("Não foi possível gravar o arquivo %1.").arg(arquivo));
}

namespace {

// zoom list items, in order
const char *const ITENS_ZOOM[] = {"Largura da Página", "Página Inteira", "Tamanho Normal", "10%", "25%",
                                  "50%", "75%", "100%", "150%"};

// Makes a toolbar button with its text under a standard icon. The bar becomes its parent, but the
// caller still has to add it to a layout.
QToolButton *botao(QToolBar *barra, const QString &texto, const QString &dica, QStyle::StandardPixmap icone)
{
    auto *b = new QToolButton(barra);
    b->setText(texto);
    b->setToolTip(dica);
    b->setIcon(barra->style()->standardIcon(icone));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    return b;
}

} // namespace

TF_Preview::TF_Preview(QWidget *parent) : QDialog(parent), m_impressora(QPrinter::HighResolution)
{
    setObjectName(QStringLiteral("F_Preview"));
    setWindowTitle(QStringLiteral("Visualização"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    resize(900, 700);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    B_Sair = botao(ToolBar1, QStringLiteral("&Sair"), QStringLiteral("Fechar a janela"), QStyle::SP_DialogCloseButton);
    B_Imprime = botao(ToolBar1, QStringLiteral("&Imprime"), QStringLiteral("Imprimir o relatório"), QStyle::SP_FileIcon);
    B_Pdf = botao(ToolBar1, QStringLiteral("&PDF"), QStringLiteral("Salvar o relatório em PDF"), QStyle::SP_DialogSaveButton);
    ToolBar1->addWidget(B_Sair);
    ToolBar1->addWidget(B_Imprime);
    ToolBar1->addWidget(B_Pdf);

    auto *paginacao = new QGroupBox(QStringLiteral("Paginação"), ToolBar1);
    auto *lp = new QHBoxLayout(paginacao);
    lp->setContentsMargins(4, 2, 4, 2);
    B_Primeira = botao(ToolBar1, QString(), QStringLiteral("Primeira página"), QStyle::SP_MediaSkipBackward);
    B_Anterior = botao(ToolBar1, QString(), QStringLiteral("Página anterior"), QStyle::SP_MediaSeekBackward);
    B_Proxima = botao(ToolBar1, QString(), QStringLiteral("Próxima página"), QStyle::SP_MediaSeekForward);
    B_Ultima = botao(ToolBar1, QString(), QStringLiteral("Última página"), QStyle::SP_MediaSkipForward);
    // botao sets text under the icon; these four have no text, so they switch to the icon alone.
    for (QToolButton *b : {B_Primeira, B_Anterior, B_Proxima, B_Ultima})
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    NumEdit1 = new TNumEdit(paginacao);
    NumEdit1->setObjectName(QStringLiteral("NumEdit1"));
    NumEdit1->setToolTip(QStringLiteral("Ir para a página ..."));
    NumEdit1->setAlignment(Qt::AlignCenter);
    NumEdit1->setDecimais(0);
    NumEdit1->setFixedWidth(60);
    lp->addWidget(B_Primeira);
    lp->addWidget(B_Anterior);
    lp->addWidget(NumEdit1);
    lp->addWidget(B_Proxima);
    lp->addWidget(B_Ultima);
    ToolBar1->addWidget(paginacao);

    auto *zoom = new QGroupBox(QStringLiteral("Zoom"), ToolBar1);
    auto *lz = new QHBoxLayout(zoom);
    lz->setContentsMargins(4, 2, 4, 2);
    AdrockComboBox1 = new QComboBox(zoom);
    AdrockComboBox1->setObjectName(QStringLiteral("AdrockComboBox1"));
    // The position in this list is what AdrockComboBox1Change receives, so the order of ITENS_ZOOM
    // and the cases there must change together.
    for (const char *item : ITENS_ZOOM)
        AdrockComboBox1->addItem(QString::fromUtf8(item));
    AdrockComboBox1->setEditable(false);
    lz->addWidget(AdrockComboBox1);
    ToolBar1->addWidget(zoom);
    layout->addWidget(ToolBar1);

    // The viewer works on the dialog's own printer, so the page setup from Anexar and the choices
    // made in the print dialog apply to the same object.
    ppViewer1 = new QPrintPreviewWidget(&m_impressora, this);
    ppViewer1->setObjectName(QStringLiteral("ppViewer1"));
    ppViewer1->setViewMode(QPrintPreviewWidget::SinglePageView);
    // Matches the first zoom item. FormShow selects that item in code, which does not emit
    // activated, so the viewer's starting mode has to be set here.
    ppViewer1->setZoomMode(QPrintPreviewWidget::FitToWidth);
    layout->addWidget(ppViewer1, 1);

    L_Status = new QLabel(this);
    L_Status->setObjectName(QStringLiteral("L_Status"));
    QFont negrito = L_Status->font();
    negrito.setBold(true);
    L_Status->setFont(negrito);
    L_Status->setContentsMargins(6, 3, 6, 3);
    layout->addWidget(L_Status);

    PopupMenu1 = new QMenu(this);
    Imprime1 = PopupMenu1->addAction(QStringLiteral("Imprime"));
    Imprime1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    Irparapgina1 = PopupMenu1->addAction(QStringLiteral("Ir para página ..."));
    Irparapgina1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    Zoom1 = PopupMenu1->addAction(QStringLiteral("Zoom"));
    Zoom1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    Sair1 = PopupMenu1->addAction(QStringLiteral("Sair"));
    Sair1->setShortcut(QKeySequence(Qt::Key_Escape));
    // the menu's keys work anywhere in the window
    addActions({Imprime1, Irparapgina1, Zoom1, Sair1});
    setContextMenuPolicy(Qt::CustomContextMenu);
    ppViewer1->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in the coordinates of the widget that was clicked, so that widget must
    // do the mapping to the screen.
    auto mostrarMenu = [this](QWidget *origem, const QPoint &p) { PopupMenu1->popup(origem->mapToGlobal(p)); };
    // The helper is captured by copy because it is a local of the constructor and the connection
    // outlives it.
    connect(this, &QWidget::customContextMenuRequested, this, [=, this](const QPoint &p) { mostrarMenu(this, p); });
    connect(ppViewer1, &QWidget::customContextMenuRequested, this,
            [=, this](const QPoint &p) { mostrarMenu(ppViewer1, p); });

    connect(B_Sair, &QToolButton::clicked, this, &TF_Preview::B_SairClick);
    connect(B_Imprime, &QToolButton::clicked, this, &TF_Preview::B_ImprimeClick);
    connect(B_Pdf, &QToolButton::clicked, this, &TF_Preview::B_PdfClick);
    connect(B_Primeira, &QToolButton::clicked, this, &TF_Preview::B_PrimeiraClick);
    connect(B_Anterior, &QToolButton::clicked, this, &TF_Preview::B_AnteriorClick);
    connect(B_Proxima, &QToolButton::clicked, this, &TF_Preview::B_ProximaClick);
    connect(B_Ultima, &QToolButton::clicked, this, &TF_Preview::B_UltimaClick);
    connect(NumEdit1, &TNumEdit::Entrou, this, &TF_Preview::NumEdit1Enter);
    connect(NumEdit1, &TNumEdit::Saiu, this, &TF_Preview::NumEdit1Exit);
    // The function returns whether the key was used for moving through the report.
    NumEdit1->AoPressionarTecla = [this](QKeyEvent *e) { return NumEdit1KeyDown(e); };
    connect(AdrockComboBox1, &QComboBox::activated, this, &TF_Preview::AdrockComboBox1Change);
    // The viewer asks for its pages through this signal, both for the preview and for printing.
    connect(ppViewer1, &QPrintPreviewWidget::paintRequested, this, &TF_Preview::gerar);
    connect(ppViewer1, &QPrintPreviewWidget::previewChanged, this, &TF_Preview::ppViewer1PageChange);
    connect(Imprime1, &QAction::triggered, this, &TF_Preview::Imprime1Click);
    connect(Irparapgina1, &QAction::triggered, this, &TF_Preview::Irparapgina1Click);
    connect(Zoom1, &QAction::triggered, this, &TF_Preview::Zoom1Click);
    connect(Sair1, &QAction::triggered, this, &TF_Preview::Sair1Click);
}

TF_Preview::~TF_Preview()
{
    // QDialog's destructor hides the window and moves the focus: this part is gone by then.
    NumEdit1->disconnect(this);
    // The key hook is a stored function, not a connection, so disconnect does not remove it; it
    // holds this and is cleared separately.
    NumEdit1->AoPressionarTecla = nullptr;
}

// Keeps the pointer without taking ownership: the report must live as long as the preview may
// paint it. Clearing m_gerado makes the new report count as not yet painted. Null is accepted and
// detaches the report; painting, printing and export then return at once.
void TF_Preview::Anexar(TRelatorio *relatorio)
{
    m_relatorio = relatorio;
    m_gerado = false;
    if (m_relatorio) {
        // Done here because gerar only paints; the viewer's first request must find the paper
        // already set.
        m_relatorio->ConfigurarPagina(m_impressora);
        m_impressora.setDocName(m_relatorio->Titulo());
    }
}

// Returns only when the window closes, so callers may pass a report that is a local variable or
// one they keep.
void TF_Preview::Execute(TRelatorio *relatorio)
{
    Anexar(relatorio);
    setWindowState(windowState() | Qt::WindowMaximized);
    exec();
}

void TF_Preview::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // A spontaneous show comes from the window system, such as a restore after minimising, and
    // must not reset the controls again.
    if (!e->spontaneous())
        Protegido([this] { FormShow(); });
}

void TF_Preview::FormShow()
{
    AdrockComboBox1->setCurrentIndex(0);
    if (!isMaximized() && parentWidget() == nullptr) {
        // centred on the screen while not maximised
        if (QScreen *tela = screen())
            move(tela->availableGeometry().center() - rect().center());
    }
}

// Paints the attached report on the printer the viewer hands over. Exceptions are caught here
// because this runs as a slot inside the viewer's code, and Qt does not support exceptions passing
// through its signal calls.
void TF_Preview::gerar(QPrinter *impressora)
{
    if (!m_relatorio)
        return;
    ppViewer1StatusChange(QStringLiteral("Gerando o relatório..."));
    try {
        m_relatorio->Imprimir(*impressora);
    } catch (const std::exception &e) {
        ppViewer1StatusChange(QString());
        TratarExcecao(QString::fromUtf8(e.what()));
        return;
    }
    // Set before the empty status below, which writes the page text only when this flag is true.
    // The viewer takes over the new pages after this slot returns; its previewChanged then
    // refreshes the count.
    m_gerado = true;
    ppViewer1StatusChange(QString());
}

void TF_Preview::B_SairClick()
{
    close();
}

void TF_Preview::B_ImprimeClick()
{
    Protegido([this] {
        if (!m_relatorio)
            return;
        QPrintDialog dialogo(&m_impressora, this);
        dialogo.setWindowTitle(QStringLiteral("Imprimir"));
        // The dialog has changed m_impressora itself. print makes the viewer emit paintRequested
        // once more, so gerar paints the report again, now for the real printer.
        if (dialogo.exec() == QDialog::Accepted)
            ppViewer1->print();
    });
}

void TF_Preview::B_PdfClick()
{
    Protegido([this] {
        if (!m_relatorio)
            return;
        QString arquivo = QFileDialog::getSaveFileName(this, QStringLiteral("Salvar em PDF"),
                                                       m_relatorio->Titulo() + QStringLiteral(".pdf"),
                                                       QStringLiteral("Documento PDF (*.pdf)"));
        // An empty name means the dialog was cancelled.
        if (arquivo.isEmpty())
            return;
        if (!arquivo.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
            arquivo += QStringLiteral(".pdf");
        m_relatorio->ExportarPdf(arquivo);
        ppViewer1StatusChange(QStringLiteral("Relatório salvo em %1").arg(arquivo));
    });
}

void TF_Preview::B_PrimeiraClick()
{
    irParaPagina(1, false);
}

// On page 1 this asks for page 0, which irParaPagina ignores; the next button relies on the same
// check at the last page.
void TF_Preview::B_AnteriorClick()
{
    irParaPagina(ppViewer1->currentPage() - 1, false);
}

void TF_Preview::B_ProximaClick()
{
    irParaPagina(ppViewer1->currentPage() + 1, false);
}

void TF_Preview::B_UltimaClick()
{
    irParaPagina(ppViewer1->pageCount(), false);
}

// Entering the number box makes the viewer build the pages if no painting has succeeded yet. Once
// m_gerado is true, entering it again costs nothing.
void TF_Preview::NumEdit1Enter()
{
    Protegido([this] {
        if (!m_gerado && m_relatorio)
            ppViewer1->updatePreview();
    });
}

// Runs on leaving the box and on Enter. A number in range moves the view; any other is replaced by
// the current page, so typing 9 in a report of 5 pages while on page 2 brings back 2.
void TF_Preview::NumEdit1Exit()
{
    const int pagina = qRound(NumEdit1->Value());
    if (pagina >= 1 && pagina <= ppViewer1->pageCount())
        irParaPagina(pagina, false);
    else
        ppViewer1PageChange();
}

// Lets the number box steer the viewer: the keys below move the viewer's scroll bars while the
// focus stays in the box. The result is true for a key used here and false for the rest, such as
// digits.
bool TF_Preview::NumEdit1KeyDown(QKeyEvent *tecla)
{
    QGraphicsView *v = visao();
    if (!v)
        return false;
    QScrollBar *vertical = v->verticalScrollBar();
    QScrollBar *horizontal = v->horizontalScrollBar();
    const int atual = ppViewer1->currentPage();
    const int passo = vertical->singleStep();
    const bool ctrl = tecla->modifiers() & Qt::ControlModifier;
    switch (tecla->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        NumEdit1Exit();
        return true;
    case Qt::Key_PageUp:
        // Paging up first scrolls within the page. Only when its top is already in view does it go
        // to the previous page, at its bottom, so reading backwards continues without a gap. On
        // page 1 the scroll bar itself stops at its minimum.
        if (vertical->value() <= topoPagina(atual) && atual > 1)
            irParaPagina(atual - 1, true);
        else
            vertical->setValue(vertical->value() - 10 * passo);
        return true;
    case Qt::Key_PageDown:
        // The mirror of paging up: past the bottom of the page it goes to the top of the next. For
        // a page that fits the window, fundoPagina equals topoPagina, so one key press is enough.
        if (vertical->value() >= fundoPagina(atual) && atual < ppViewer1->pageCount())
            irParaPagina(atual + 1, false);
        else
            vertical->setValue(vertical->value() + 10 * passo);
        return true;
    case Qt::Key_Home:
        // With Ctrl the key means the whole report, without it the current page; End follows the
        // same rule.
        if (ctrl)
            irParaPagina(1, false);
        else
            vertical->setValue(topoPagina(atual));
        return true;
    case Qt::Key_End:
        if (ctrl)
            irParaPagina(ppViewer1->pageCount(), false);
        else
            vertical->setValue(fundoPagina(atual));
        return true;
    case Qt::Key_Up:
        vertical->setValue(vertical->value() - passo);
        return true;
    case Qt::Key_Down:
        vertical->setValue(vertical->value() + passo);
        return true;
    case Qt::Key_Left:
        horizontal->setValue(horizontal->value() - horizontal->singleStep());
        return true;
    case Qt::Key_Right:
        horizontal->setValue(horizontal->value() + horizontal->singleStep());
        return true;
    default:
        return false;
    }
}

// Brings the number box and the status in line with the viewer. It runs on previewChanged, after
// each move by irParaPagina, and to undo a number out of range.
void TF_Preview::ppViewer1PageChange()
{
    NumEdit1->setValue(ppViewer1->currentPage());
    if (m_gerado)
        ppViewer1StatusChange(QString());
}

// A text is shown as it is; an empty one means going back to the page text, for example "Página 2
// de 5". Before any successful painting, an empty status leaves the label unchanged.
void TF_Preview::ppViewer1StatusChange(const QString &status)
{
    if (!status.isEmpty()) {
        L_Status->setText(status);
        return;
    }
    if (m_gerado)
        L_Status->setText(QStringLiteral("Página %1 de %2").arg(ppViewer1->currentPage()).arg(ppViewer1->pageCount()));
}

// Takes the index of the chosen item in ITENS_ZOOM. The first three have fixed cases, and the
// percentages are read from their own text, so a new percentage at the end of the list needs no
// new case.
void TF_Preview::AdrockComboBox1Change(int item)
{
    switch (item) {
    case 0:
        ppViewer1->setZoomMode(QPrintPreviewWidget::FitToWidth);
        break;
    case 1:
        ppViewer1->setZoomMode(QPrintPreviewWidget::FitInView);
        break;
    case 2:
        ppViewer1->setZoomMode(QPrintPreviewWidget::CustomZoom);
        ppViewer1->setZoomFactor(1.0);
        break;
    default:
        if (item > 2 && item < int(std::size(ITENS_ZOOM))) {
            // The last character, the percent sign, is cut off before the conversion: item 6 is
            // "75%", which gives 75 and a factor of 0.75.
            const int percentual = QString::fromUtf8(ITENS_ZOOM[item]).chopped(1).toInt();
            ppViewer1->setZoomMode(QPrintPreviewWidget::CustomZoom);
            ppViewer1->setZoomFactor(percentual / 100.0);
        }
        break;
    }
    // With the focus left in the combo box, the arrow and page keys would change the zoom; in the
    // number box they scroll the report.
    NumEdit1->setFocus();
}

void TF_Preview::Imprime1Click()
{
    B_ImprimeClick();
}

void TF_Preview::Irparapgina1Click()
{
    NumEdit1->setFocus();
    // With the old number selected, typing replaces it.
    NumEdit1->selectAll();
}

void TF_Preview::Zoom1Click()
{
    AdrockComboBox1->setFocus();
}

void TF_Preview::Sair1Click()
{
    close();
}

// QPrintPreviewWidget does not offer its inner view, so it is searched for among the child
// objects. The result can be null, and callers test it.
QGraphicsView *TF_Preview::visao() const
{
    return ppViewer1->findChild<QGraphicsView *>();
}

// Returns the pages in reading order, so that page n is at index n - 1. Without a view or a scene
// the list is empty, and the callers' range checks then fail.
QList<QGraphicsItem *> TF_Preview::paginasCena() const
{
    QList<QGraphicsItem *> paginas;
    QGraphicsView *v = visao();
    if (!v || !v->scene())
        return paginas;
    for (QGraphicsItem *i : v->scene()->items()) {
        // Pages are the items at the top level of the scene; anything inside a page has a parent
        // and is left out.
        if (!i->parentItem())
            paginas << i;
    }
    // The scene lists items by stacking, not by page. Sorting by y and then x puts positions
    // (0,0), (500,0) and (0,700) in the order 1, 2, 3.
    std::sort(paginas.begin(), paginas.end(), [](QGraphicsItem *a, QGraphicsItem *b) {
        return a->pos().y() != b->pos().y() ? a->pos().y() < b->pos().y() : a->pos().x() < b->pos().x();
    });
    return paginas;
}

// Scroll positions that put a page's top, or its bottom, in view (the viewer's own margin
// of 10 pixels included).
int TF_Preview::topoPagina(int pagina) const
{
    const QList<QGraphicsItem *> paginas = paginasCena();
    QGraphicsView *v = visao();
    if (pagina < 1 || pagina > paginas.size() || !v)
        return 0;
    // The scroll bar counts in zoomed units, so the position goes through the view's transform
    // first: a page at y 1000 with zoom 0.5 gives 500 - 10 = 490.
    return int(v->transform().map(paginas.at(pagina - 1)->pos()).y()) - 10;
}

int TF_Preview::fundoPagina(int pagina) const
{
    const QList<QGraphicsItem *> paginas = paginasCena();
    QGraphicsView *v = visao();
    if (pagina < 1 || pagina > paginas.size() || !v)
        return 0;
    QGraphicsItem *item = paginas.at(pagina - 1);
    const QPointF base = v->transform().map(item->pos() + QPointF(0, item->boundingRect().bottom()));
    // Lines up the page's bottom with the window's: a bottom at 1100 after zoom and a window 400
    // high give 1100 + 10 - 400 = 710. A page shorter than the window would give a value above its
    // own top, so the top wins.
    return qMax(topoPagina(pagina), int(base.y()) + 10 - v->viewport()->height());
}

// The common path for page moves; a page out of range is ignored, which the buttons rely on. With
// fundo true the view ends at the page's bottom, as paging up needs.
void TF_Preview::irParaPagina(int pagina, bool fundo)
{
    if (pagina < 1 || pagina > ppViewer1->pageCount())
        return;
    ppViewer1->setCurrentPage(pagina);
    // Set after setCurrentPage, so that this position is the one that remains whatever scrolling
    // the page change did.
    if (QGraphicsView *v = visao())
        v->verticalScrollBar()->setValue(fundo ? fundoPagina(pagina) : topoPagina(pagina));
    ppViewer1PageChange();
}
