// The station form's widgets: the top panel (line, date, workstation, start), the grid, the
// counters and the log panel, laid out as the operators know them.

#include "U_ProducaoAutomatizada.h"

#include "ContadoresLinha.h"
#include "GradeProducao.h"
#include "TextosEstacao.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace textos_estacao;

namespace {

// The date box holds no date while it shows its minimum.
const QDate DATA_VAZIA(1900, 1, 1);

// Returns a 13 by 13 swatch for the legend. The parent widget owns it and deletes it, so callers
// keep the pointer without freeing it.
QFrame *quadradoCor(QWidget *pai, const QString &nome, const QColor &cor)
{
    auto *q = new QFrame(pai);
    q->setObjectName(nome);
    q->setFixedSize(13, 13);
    q->setFrameShape(QFrame::Box);
    // Without this the frame would not paint its own background, and the Window colour set just
    // below would not show.
    q->setAutoFillBackground(true);
    QPalette p = q->palette();
    p.setColor(QPalette::Window, cor);
    q->setPalette(p);
    return q;
}

QLabel *rotulo(QWidget *pai, const QString &texto, bool negrito = false)
{
    // The parent owns the label. For bold, the label's own font is copied and only its weight
    // changed, so family and size stay those of the form.
    auto *l = new QLabel(texto, pai);
    if (negrito) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

} // namespace

// Call this only once the application object exists, because Qt's font database needs it. The
// first call sets up the substitution for the whole process; later calls just build the font.
QFont fonteTahoma(int pixels, bool negrito)
{
    // Tahoma is seldom installed here; a face with Arial's metrics keeps the designed column
    // widths readable where the fallback would be a wider face.
    static const bool substituta = [] {
        // Font substitutions are global in Qt: after this, any font that asks for Tahoma falls
        // back to these families, tried in the order given. Where Tahoma is installed nothing is
        // registered.
        if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
            QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                                       {QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
        return true;
    }();
    // The variable exists only so that its initialiser runs once; its value is never used.
    Q_UNUSED(substituta);
    QFont f(QStringLiteral("Tahoma"));
    // Pixels, not points, so the text does not grow with the screen's DPI inside panels whose
    // heights are fixed in pixels.
    f.setPixelSize(pixels);
    f.setBold(negrito);
    return f;
}

// Creates the widgets that the form's other methods use through its fields, so it must run before
// any of them, and once only. ModeloMainTable must already exist, since the grid takes it here.
// The form owns everything through Qt parents.
void TF_ProducaoAutomatizada::montarTela()
{
    auto *principal = new QVBoxLayout(this);
    principal->setContentsMargins(0, 0, 0, 0);
    principal->setSpacing(0);

    // Top panel: line, date, workstation, start button and status line.
    auto *topo = new QFrame(this);
    topo->setObjectName(QStringLiteral("pnTopo"));
    // Three rows share this height: less the margins (4 + 4) and the two gaps of 2, at most 102
    // pixels remain for the captions, the 20-pixel boxes and the 32-pixel status line. Larger
    // fonts need a taller panel.
    topo->setFixedHeight(114);
    topo->setFrameShape(QFrame::StyledPanel);
    auto *gt = new QGridLayout(topo);
    gt->setContentsMargins(8, 4, 8, 4);
    gt->setHorizontalSpacing(10);
    gt->setVerticalSpacing(2);

    lblLinha = rotulo(topo, QStringLiteral("Linha de Produção"));
    DBLookupComboBox1 = new QComboBox(topo);
    DBLookupComboBox1->setObjectName(QStringLiteral("DBLookupComboBox1"));
    DBLookupComboBox1->setFont(fonteTahoma(20));
    DBLookupComboBox1->setMinimumWidth(260);
    DBLookupComboBox1->setEditable(false);

    lblData = rotulo(topo, QStringLiteral("Data de Produção"));
    cxDateEdit1 = new QDateEdit(topo);
    cxDateEdit1->setObjectName(QStringLiteral("cxDateEdit1"));
    cxDateEdit1->setFont(fonteTahoma(20));
    cxDateEdit1->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    cxDateEdit1->setCalendarPopup(true);
    cxDateEdit1->setMinimumDate(DATA_VAZIA);
    // Qt shows this text in place of the date when the box is at its minimum, so 01/01/1900 looks
    // blank. It is a space because an empty string would switch the feature off.
    cxDateEdit1->setSpecialValueText(QStringLiteral(" "));
    cxDateEdit1->setDate(DATA_VAZIA);
    cxDateEdit1->setMinimumWidth(150);

    lblEstacao = rotulo(topo, QStringLiteral("Estação de Trabalho"));
    edtestacao = new QLineEdit(topo);
    edtestacao->setObjectName(QStringLiteral("edtestacao"));
    edtestacao->setEnabled(false);
    edtestacao->setFont(fonteTahoma(20));
    edtestacao->setMinimumWidth(160);

    pnInicio = new QFrame(topo);
    pnInicio->setObjectName(QStringLiteral("pnInicio"));
    pnInicio->setAutoFillBackground(true);
    pnInicio->setFrameShape(QFrame::Panel);
    pnInicio->setFrameShadow(QFrame::Raised);
    pnInicio->setMinimumWidth(150);
    auto *lp = new QVBoxLayout(pnInicio);
    lp->setContentsMargins(3, 3, 3, 3);
    // The caption doubles as the running state: TimerThreadTimer restarts the worker only while it
    // reads TEXTO_PARAR. Changing it elsewhere changes that decision.
    btnInicio = new QPushButton(TEXTO_INICIAR, pnInicio);
    btnInicio->setObjectName(QStringLiteral("btnInicio"));
    btnInicio->setFlat(true);
    // Push buttons in a dialog are auto-default, so Enter pressed in another field could otherwise
    // start or stop the line.
    btnInicio->setAutoDefault(false);
    btnInicio->setCursor(Qt::PointingHandCursor);
    btnInicio->setFont(fonteTahoma(20, true));
    // Transparent, so the colour of pnInicio behind it shows through as the button's own.
    btnInicio->setStyleSheet(QStringLiteral("QPushButton { color: white; background: transparent; border: none; }"));
    btnInicio->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    lp->addWidget(btnInicio);

    edtprogresso = new QLineEdit(topo);
    edtprogresso->setObjectName(QStringLiteral("edtprogresso"));
    edtprogresso->setReadOnly(true);
    edtprogresso->setFont(fonteTahoma(32));
    // This text is also read back: AguardarBanco saves it before showing TEXTO_SEM_BANCO, and
    // ReabrirBanco restores it only if that notice is still displayed.
    edtprogresso->setText(TEXTO_PARADO);
    edtprogresso->setFocusPolicy(Qt::NoFocus);

    gt->addWidget(lblLinha, 0, 0);
    gt->addWidget(DBLookupComboBox1, 1, 0);
    gt->addWidget(lblData, 0, 1);
    gt->addWidget(cxDateEdit1, 1, 1);
    gt->addWidget(lblEstacao, 0, 2);
    gt->addWidget(edtestacao, 1, 2);
    // The start panel spans both upper rows in column 4. Column 3 holds nothing in those rows; it
    // only stretches, which keeps the panel at the right edge.
    gt->addWidget(pnInicio, 0, 4, 2, 1);
    gt->addWidget(edtprogresso, 2, 0, 1, 5);
    gt->setColumnStretch(0, 2);
    gt->setColumnStretch(3, 1);
    principal->addWidget(topo);

    // Centre: the log grid, and the right strip.
    auto *meio = new QHBoxLayout;
    meio->setContentsMargins(0, 0, 0, 0);
    meio->setSpacing(0);
    cxGrid1DBTableView1 = new QTableView(this);
    cxGrid1DBTableView1->setObjectName(QStringLiteral("cxGrid1DBTableView1"));
    // Set before the column widths below, because the header has no sections to size until a model
    // supplies its columns.
    cxGrid1DBTableView1->setModel(ModeloMainTable);
    cxGrid1DBTableView1->setFont(fonteTahoma(13));
    cxGrid1DBTableView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cxGrid1DBTableView1->setSelectionMode(QAbstractItemView::NoSelection);
    cxGrid1DBTableView1->setFocusPolicy(Qt::NoFocus);
    cxGrid1DBTableView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cxGrid1DBTableView1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cxGrid1DBTableView1->setWordWrap(true);
    cxGrid1DBTableView1->verticalHeader()->hide();
    // Row heights follow their content, measured for the rows on screen only: measuring every
    // row of the day at each refresh would make each box cost more than the one before.
    cxGrid1DBTableView1->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The viewport, not the table itself, receives the mouse and resize events of the row area, so
    // the form's eventFilter has to be installed there.
    cxGrid1DBTableView1->viewport()->installEventFilter(this);
    // Rows scrolled into view may not have been measured yet. The hidden scroll bar still holds
    // the position and emits this signal.
    connect(cxGrid1DBTableView1->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &TF_ProducaoAutomatizada::AjustarAlturasVisiveis);
    cxGrid1DBTableView1->setStyleSheet(QStringLiteral("QTableView { background: white; color: black; }"));
    QHeaderView *cab = cxGrid1DBTableView1->horizontalHeader();
    cab->setStretchLastSection(true);
    cab->setSectionsMovable(false);
    cab->setHighlightSections(false);
    const auto &colunas = ModeloProducaoAutomatica::Colunas();
    for (int i = 0; i < colunas.size(); ++i) {
        // The index in Colunas is also the header section, so both orders must match. A column
        // with no positive width keeps the header's default sizing.
        if (colunas.at(i).largura > 0) {
            cab->setSectionResizeMode(i, QHeaderView::Fixed);
            cab->resizeSection(i, colunas.at(i).largura);
        }
    }
    meio->addWidget(cxGrid1DBTableView1, 1);

    auto *faixa = new QFrame(this);
    faixa->setObjectName(QStringLiteral("pnDireita"));
    faixa->setFrameShape(QFrame::StyledPanel);
    auto *lf = new QVBoxLayout(faixa);
    lf->setContentsMargins(3, 3, 3, 3);
    btnatualizar = new QToolButton(faixa);
    btnatualizar->setObjectName(QStringLiteral("btnatualizar"));
    btnatualizar->setToolTip(QStringLiteral("Atualiza Informações"));
    btnatualizar->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    btnatualizar->setIconSize(QSize(32, 32));
    btnatualizar->setAutoRaise(true);
    btnTabelaErros = new QToolButton(faixa);
    btnTabelaErros->setObjectName(QStringLiteral("btnTabelaErros"));
    btnTabelaErros->setToolTip(QStringLiteral("Tabela de Erros PLC/ERP"));
    btnTabelaErros->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    btnTabelaErros->setIconSize(QSize(32, 32));
    btnTabelaErros->setAutoRaise(true);
    lf->addWidget(btnatualizar);
    lf->addWidget(btnTabelaErros);
    // Keeps the two buttons at the top; whatever is appended to this layout afterwards lands at
    // the bottom of the strip.
    lf->addStretch(1);
    meio->addWidget(faixa);
    principal->addLayout(meio, 1);

    // Legend.
    auto *legenda = new QFrame(this);
    legenda->setObjectName(QStringLiteral("pnLegenda"));
    legenda->setFixedHeight(21);
    auto *ll = new QHBoxLayout(legenda);
    ll->setContentsMargins(8, 0, 8, 0);
    ll->setSpacing(6);
    ll->addWidget(rotulo(legenda, QStringLiteral("Legendas:"), true));
    pnERROR_9999 = quadradoCor(legenda, QStringLiteral("pnERROR_9999"), COR_ERROR_9999);
    ll->addWidget(pnERROR_9999);
    ll->addWidget(rotulo(legenda, QStringLiteral("Erros gerais")));
    ll->addSpacing(12);
    pnERROR_0005 = quadradoCor(legenda, QStringLiteral("pnERROR_0005"), COR_ERROR_0005);
    ll->addWidget(pnERROR_0005);
    ll->addWidget(rotulo(legenda, QStringLiteral("Caixa já utilizada")));
    ll->addSpacing(12);
    ll->addWidget(rotulo(legenda, QStringLiteral("F10"), true));
    ll->addWidget(rotulo(legenda, QStringLiteral("- Parar Automação Velor")));
    ll->addStretch(1);
    cbMonitorar = new QCheckBox(QStringLiteral("Monitorar"), legenda);
    cbMonitorar->setObjectName(QStringLiteral("cbMonitorar"));
    cbMonitorar->hide();
    cbReiniciaThread = new QCheckBox(QStringLiteral("Reiniciar Processo Automaticamente"), legenda);
    cbReiniciaThread->setObjectName(QStringLiteral("cbReiniciaThread"));
    // Hidden but still in use: Instantaneo copies its checked state into the snapshot for a run.
    // It starts unchecked.
    cbReiniciaThread->hide();
    ll->addWidget(cbMonitorar);
    ll->addWidget(cbReiniciaThread);
    principal->addWidget(legenda);

    // Trace log, hidden.
    pnlLog = new QFrame(this);
    pnlLog->setObjectName(QStringLiteral("pnlLog"));
    pnlLog->setFixedHeight(83);
    auto *lg = new QVBoxLayout(pnlLog);
    lg->setContentsMargins(0, 0, 0, 0);
    mmMonitorar = new QTextEdit(pnlLog);
    mmMonitorar->setObjectName(QStringLiteral("mmMonitorar"));
    mmMonitorar->setReadOnly(true);
    mmMonitorar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    lg->addWidget(mmMonitorar);
    // An explicit hide survives the showing of the dialog, and a hidden panel takes no height in
    // the layout.
    pnlLog->hide();
    principal->addWidget(pnlLog);

    // Comes last so that the strip's layout and the widgets above already exist.
    montarSupervisao(lf);
}

// Compares the date rather than the text, which at the minimum is a space and not empty.
// 05/03/2024 gives "05/03/2024"; 01/01/1900 gives an empty string, which the grid's reads turn
// into a null date parameter. That day therefore cannot be chosen as a real date.
QString TF_ProducaoAutomatizada::TextoData() const
{
    if (cxDateEdit1->date() == DATA_VAZIA)
        return {};
    return cxDateEdit1->text();
}
