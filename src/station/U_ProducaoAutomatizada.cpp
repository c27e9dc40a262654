#include "U_ProducaoAutomatizada.h"

#include "BancoDados.h"
#include "Configuracao.h"
#include "ConjuntoDados.h"
#include "ContadoresLinha.h"
#include "ConsultasEstacao.h"
#include "Dialogos.h"
#include "GradeProducao.h"
#include "RelatorioListaErros.h"
#include "U_KALDA.h"
#include "U_Preview.h"
#include "TextosEstacao.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

using namespace textos_estacao;

QPointer<TF_ProducaoAutomatizada> F_ProducaoAutomatizada;

namespace {


const QColor COR_PODE_INICIAR(0, 128, 0);
const QColor COR_EXECUTANDO(204, 0, 0);
const QColor COR_NAO_PODE_INICIAR(160, 160, 164);

// The date box holds no date while it shows its minimum.
const QDate DATA_VAZIA(1900, 1, 1);

QFont fonteTahoma(int pixels, bool negrito = false)
{
    // Tahoma is seldom installed here; a face with Arial's metrics keeps the designed column
    // widths readable where the fallback would be a wider face.
    static const bool substituta = [] {
        if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
            QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                                       {QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
        return true;
    }();
    Q_UNUSED(substituta);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(pixels);
    f.setBold(negrito);
    return f;
}

QFrame *quadradoCor(QWidget *pai, const QString &nome, const QColor &cor)
{
    auto *q = new QFrame(pai);
    q->setObjectName(nome);
    q->setFixedSize(13, 13);
    q->setFrameShape(QFrame::Box);
    q->setAutoFillBackground(true);
    QPalette p = q->palette();
    p.setColor(QPalette::Window, cor);
    q->setPalette(p);
    return q;
}

QLabel *rotulo(QWidget *pai, const QString &texto, bool negrito = false)
{
    auto *l = new QLabel(texto, pai);
    if (negrito) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

} // namespace

TF_ProducaoAutomatizada::TF_ProducaoAutomatizada(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("F_ProducaoAutomatizada"));
    setWindowTitle(QStringLiteral("Produção Automática"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(fonteTahoma(11));
    resize(1137, 568);

    Q_Empresa = new ConjuntoDados(QStringLiteral("Q_Empresa"), SqlEstacao::Q_Empresa, this);
    Q_ParametrosEstacao = new ConjuntoDados(QStringLiteral("Q_ParametrosEstacao"), SqlEstacao::Q_ParametrosEstacao, this);
    Q_ParametrosProducao =
        new ConjuntoDados(QStringLiteral("Q_ParametrosProducao"), SqlEstacao::Q_ParametrosProducao(), this);
    Q_Processo = new ConjuntoDados(QStringLiteral("Q_Processo"), SqlEstacao::Q_Processo, this);
    MainTable = new ConjuntoDados(QStringLiteral("MainTable"), SqlEstacao::MainTable, this);
    ModeloMainTable = new ModeloProducaoAutomatica(this);
    m_relatorioErros = std::make_unique<TRelatorioListaErros>(this);

    montarTela();

    // The periodic restart's pace (commissioning and tests shorten it).
    bool intervaloValido = false;
    const int intervalo = Configuracao(QStringLiteral("Estacao/IntervaloReinicio"), m_intervaloTimer).toInt(&intervaloValido);
    if (intervaloValido && intervalo > 0)
        m_intervaloTimer = intervalo;
    TimerThread = new QTimer(this);
    TimerThread->setObjectName(QStringLiteral("TimerThread"));
    TimerThread->setInterval(m_intervaloTimer);

    connect(Q_Empresa, &ConjuntoDados::AfterScroll, this, &TF_ProducaoAutomatizada::Q_EmpresaAfterScroll);
    connect(DBLookupComboBox1, &QComboBox::activated, this, [this](int linha) {
        Protegido([&] {
            Q_Empresa->setRecNo(linha);
            DBLookupComboBox1CloseUp();
        });
    });
    DBLookupComboBox1->installEventFilter(this);
    connect(cxDateEdit1, &QDateEdit::dateChanged, this,
            &TF_ProducaoAutomatizada::cxDateEdit1PropertiesEditValueChanged);
    connect(btnInicio, &QPushButton::clicked, this, &TF_ProducaoAutomatizada::btnInicioClick);
    connect(btnatualizar, &QToolButton::clicked, this, &TF_ProducaoAutomatizada::btnatualizarClick);
    connect(btnTabelaErros, &QToolButton::clicked, this, &TF_ProducaoAutomatizada::btnTabelaErrosClick);
    connect(edtprogresso, &QLineEdit::textChanged, this, &TF_ProducaoAutomatizada::edtprogressoChange);
    connect(cbMonitorar, &QCheckBox::clicked, this, &TF_ProducaoAutomatizada::cbMonitorarClick);
    connect(TimerThread, &QTimer::timeout, this, &TF_ProducaoAutomatizada::TimerThreadTimer);
    m_timerCancelamento = new QTimer(this);
    m_timerCancelamento->setSingleShot(true);
    m_timerCancelamento->setInterval(1000);
    connect(m_timerCancelamento, &QTimer::timeout, this, [this] {
        if (m_automacaoParando)
            m_automacaoParando->CancelarComando();
    });
    m_timerBanco = new QTimer(this);
    m_timerBanco->setSingleShot(true);
    connect(m_timerBanco, &QTimer::timeout, this, &TF_ProducaoAutomatizada::ReabrirBanco);
    connect(pnContadores, &TContadoresLinha::SessaoPerdida, this, &TF_ProducaoAutomatizada::AguardarBanco);
    // F10 reaches the form before any control (key preview).
    m_f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    m_f10->setAutoRepeat(false);
    connect(m_f10, &QShortcut::activated, this, [this] { FormKeyDown(Qt::Key_F10); });

    edtprogressoChange();
}

TF_ProducaoAutomatizada::~TF_ProducaoAutomatizada()
{
    // QDialog's destructor hides the window and moves the focus: this part is gone by then.
    DBLookupComboBox1->removeEventFilter(this);
    DBLookupComboBox1->disconnect(this);
    cxDateEdit1->disconnect(this);
    edtprogresso->disconnect(this);
    // A worker still running must not outlive its screen's request to stop.
    if (m_automacao && !m_automacao->terminoSolicitado())
        m_automacao->solicitarTermino();
    m_automacao = nullptr;
}

void TF_ProducaoAutomatizada::montarTela()
{
    auto *principal = new QVBoxLayout(this);
    principal->setContentsMargins(0, 0, 0, 0);
    principal->setSpacing(0);

    // Top panel: line, date, workstation, start button and status line.
    auto *topo = new QFrame(this);
    topo->setObjectName(QStringLiteral("pnTopo"));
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
    btnInicio = new QPushButton(TEXTO_INICIAR, pnInicio);
    btnInicio->setObjectName(QStringLiteral("btnInicio"));
    btnInicio->setFlat(true);
    btnInicio->setAutoDefault(false);
    btnInicio->setCursor(Qt::PointingHandCursor);
    btnInicio->setFont(fonteTahoma(20, true));
    btnInicio->setStyleSheet(QStringLiteral("QPushButton { color: white; background: transparent; border: none; }"));
    btnInicio->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    lp->addWidget(btnInicio);

    edtprogresso = new QLineEdit(topo);
    edtprogresso->setObjectName(QStringLiteral("edtprogresso"));
    edtprogresso->setReadOnly(true);
    edtprogresso->setFont(fonteTahoma(32));
    edtprogresso->setText(TEXTO_PARADO);
    edtprogresso->setFocusPolicy(Qt::NoFocus);

    gt->addWidget(lblLinha, 0, 0);
    gt->addWidget(DBLookupComboBox1, 1, 0);
    gt->addWidget(lblData, 0, 1);
    gt->addWidget(cxDateEdit1, 1, 1);
    gt->addWidget(lblEstacao, 0, 2);
    gt->addWidget(edtestacao, 1, 2);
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
    cxGrid1DBTableView1->viewport()->installEventFilter(this);
    connect(cxGrid1DBTableView1->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &TF_ProducaoAutomatizada::AjustarAlturasVisiveis);
    cxGrid1DBTableView1->setStyleSheet(QStringLiteral("QTableView { background: white; color: black; }"));
    QHeaderView *cab = cxGrid1DBTableView1->horizontalHeader();
    cab->setStretchLastSection(true);
    cab->setSectionsMovable(false);
    cab->setHighlightSections(false);
    const auto &colunas = ModeloProducaoAutomatica::Colunas();
    for (int i = 0; i < colunas.size(); ++i) {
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
    pnlLog->hide();
    principal->addWidget(pnlLog);

    montarSupervisao(lf);
}

void TF_ProducaoAutomatizada::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    if (!e->spontaneous())
        Protegido([this] { FormShow(); });
}

void TF_ProducaoAutomatizada::FormShow()
{
    BorderIcons(true);
    setWindowState(windowState() | Qt::WindowMaximized);

    Q_Empresa->Open();
    preencherLinhas();
    // The caption follows the row that is current right after opening, and only here.
    if (Q_Empresa->FieldByName(QStringLiteral("FORNECEDOR_ESTEIRA_AUTOMAT")).toString() == FORNECEDOR_VELOR)
        setWindowTitle(QStringLiteral("Produção Automática - Velor"));
    else
        setWindowTitle(QStringLiteral("Produção Automática - Conexão Balança/Leitor Serial"));
    AtualizaBotaoIniciar();

    cxDateEdit1->setDate(DataHoraServidor().date());
    edtestacao->setText(NomeEstacao());

    const QVariant empresa = Q_Empresa->FieldByName(QStringLiteral("CODIGO_EMPRESA"));
    Q_ParametrosEstacao->Close();
    Q_ParametrosEstacao->ParamByName(QStringLiteral("codigo_empresa"), empresa.toDouble());
    Q_ParametrosEstacao->Open();

    Q_ParametrosProducao->Close();
    Q_ParametrosProducao->ParamByName(QStringLiteral("CODIGO_EMPRESA"), empresa.toDouble());
    Q_ParametrosProducao->ParamByName(QStringLiteral("NOME_ESTACAO"), NomeEstacao());
    Q_ParametrosProducao->ParamByName(QStringLiteral("ITEM_BALANCA"), 0);
    Q_ParametrosProducao->Open();

    edtprogresso->setText(QStringLiteral("Aguardando iniciar o processo..."));
    TimerThread->stop();
    TimerThread->setInterval(m_intervaloTimer);
}

void TF_ProducaoAutomatizada::preencherLinhas()
{
    // The box lists Q_Empresa's rows in order and shows nothing until the operator picks one.
    const QSignalBlocker bloqueio(DBLookupComboBox1);
    DBLookupComboBox1->clear();
    for (const QSqlRecord &r : Q_Empresa->Registros())
        DBLookupComboBox1->addItem(r.value(QStringLiteral("DESCRICAO")).toString(),
                                   r.value(QStringLiteral("ID_LINHA_PRODUCAO")));
    DBLookupComboBox1->setCurrentIndex(-1);
}

void TF_ProducaoAutomatizada::Q_EmpresaAfterScroll()
{
    Protegido([this] {
        AtualizaBotaoIniciar();
        Q_Processo->Close();
        Q_Processo->ParamByName(QStringLiteral("ID_LINHA_PRODUCAO"),
                                Q_Empresa->FieldByName(QStringLiteral("ID_LINHA_PRODUCAO")).toDouble());
        Q_Processo->Open();
    });
}

void TF_ProducaoAutomatizada::DBLookupComboBox1CloseUp()
{
    Protegido([this] { AtualizaBotaoIniciar(); });
}

void TF_ProducaoAutomatizada::DBLookupComboBox1Exit()
{
    Protegido([this] { AtualizaBotaoIniciar(); });
}

void TF_ProducaoAutomatizada::cxDateEdit1PropertiesEditValueChanged()
{
    // Only the start button follows the date; the grid waits for a refresh.
    Protegido([this] { AtualizaBotaoIniciar(); });
}

QString TF_ProducaoAutomatizada::TextoData() const
{
    if (cxDateEdit1->date() == DATA_VAZIA)
        return {};
    return cxDateEdit1->text();
}

void TF_ProducaoAutomatizada::corPainel(const QColor &cor)
{
    QPalette p = pnInicio->palette();
    p.setColor(QPalette::Window, cor);
    pnInicio->setPalette(p);
}

void TF_ProducaoAutomatizada::AtualizaBotaoIniciar()
{
    if (edtestacao->text().isEmpty() || DBLookupComboBox1->currentText().isEmpty() || TextoData().isEmpty()) {
        corPainel(COR_NAO_PODE_INICIAR);
        pnInicio->setEnabled(false);
    } else if (btnInicio->text() == TEXTO_PARAR) {
        corPainel(COR_EXECUTANDO);
    } else {
        corPainel(COR_PODE_INICIAR);
        pnInicio->setEnabled(true);
    }
}

void TF_ProducaoAutomatizada::btnInicioClick()
{
    Protegido([this] {
        if (btnInicio->text() == TEXTO_INICIAR) {
            // The worker of a run is built from copies of the form's rows (never the form itself).
            Automacao *nova = CriarAutomacao(Instantaneo(), this);
            const QString falha = nova ? nova->ErroPreparacao() : QString();
            if (!falha.isEmpty()) {
                // Its devices could not be set up: it is not this station's worker. Started,
                // it ends at once and frees itself; the station stays stopped.
                m_automacao = nullptr;
                nova->iniciar();
                vErroThread = true;
                vReiniciaThread = false;
                AlternaAutomacao(false);
                if (!nova->ErroPreparacaoAvisado())
                    CaixaMensagem(falha, QStringLiteral(".:: Advertência ::."),
                                  QMessageBox::Warning, QMessageBox::Ok);
                return;
            }
            m_automacao = nova;
            m_motivoParada.clear();
            AlternaAutomacao(true);
        } else {
            vReiniciaThread = false;
            AlternaAutomacao(false);
        }
    });
}

void TF_ProducaoAutomatizada::BorderIcons(bool menuSistema)
{
    m_fechamentoPelaMoldura = menuSistema;
    Qt::WindowFlags f = Qt::Window | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint;
    if (menuSistema)
        f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    // Re-setting a shown dialog's widget flags would hide it (and end a modal run), so a shown
    // window gets the new frame through its platform window.
    if (QWindow *janela = windowHandle(); janela && isVisible())
        janela->setFlags(f);
    else
        setWindowFlags(f);
}

void TF_ProducaoAutomatizada::AlternaAutomacao(bool Iniciar)
{
    if (Iniciar) {
        BorderIcons(false);
        vErroThread = false;
        vReiniciaThread = cbReiniciaThread->isChecked();
        edtprogresso->setText(QStringLiteral("Aguardando a pesagem..."));
        btnInicio->setText(TEXTO_PARAR);
        corPainel(COR_EXECUTANDO);
        TimerThread->start(m_intervaloTimer);
        if (m_automacao) {
            m_automacao->LimparVariaveisCaixa();
            // Without the screen's session the worker reads it on its own.
            QVariant rendimento(0.0);
            try {
                const QVariant lido = BuscaConfiguracao(QStringLiteral("utiliza_rendimento"));
                if (!lido.isNull())
                    rendimento = lido;
            } catch (const std::exception &e) {
                if (!SemBanco(e))
                    throw;
                rendimento = QVariant();
            }
            m_automacao->setUtilizaRendimento(rendimento);
            m_automacao->setIdioma(0);
            if (!m_automacao->iniciada())
                m_automacao->iniciar();
        }
        DBLookupComboBox1->setEnabled(false);
        cxDateEdit1->setEnabled(false);
    } else {
        BorderIcons(true);
        edtprogresso->setText(TEXTO_PARADO);
        btnInicio->setText(TEXTO_INICIAR);
        corPainel(COR_PODE_INICIAR);
        TimerThread->stop();
        if (m_automacao) {
            // The operator's stop tells the PLC the station is busy. The periodic restart is no
            // stop of the line: a "busy" then would release a box on offer that no worker took.
            if (m_automacao->vEsteira() == FORNECEDOR_VELOR && !m_reinicioPeriodico)
                m_automacao->EscreverTagPLC(QStringLiteral("0"));
            // Stopping never waits for the worker. A worker still in a statement a moment later
            // waits on the database (a lock, a slow statement): that statement is cancelled and
            // the box in hand gets its row. The periodic restart lets it finish instead.
            if (!m_automacao->terminoSolicitado()) {
                // The periodic restart hands the scale and reader to the next worker open.
                if (!m_reinicioPeriodico || !m_automacao->RepassarAoSucessor())
                    m_automacao->DesconectarThread();
                m_automacao->solicitarTermino();
                if (!m_reinicioPeriodico) {
                    m_automacaoParando = m_automacao;
                    m_timerCancelamento->start();
                }
            }
        }
        DBLookupComboBox1->setEnabled(true);
        cxDateEdit1->setEnabled(true);
    }
    emit AutomacaoAlternada(Iniciar);
}

void TF_ProducaoAutomatizada::FormKeyDown(int tecla)
{
    if (tecla == Qt::Key_F10 && pnInicio->isEnabled())
        btnInicioClick();
}

void TF_ProducaoAutomatizada::edtprogressoChange()
{
    QPalette p = edtprogresso->palette();
    p.setColor(QPalette::Text, edtprogresso->text() == TEXTO_PARADO ? QColor(Qt::red) : QColor(Qt::black));
    edtprogresso->setPalette(p);
}

void TF_ProducaoAutomatizada::btnTabelaErrosClick()
{
    Protegido([this] {
        m_relatorioErros->Abrir();
        TF_Preview preview(this);
        preview.Execute(m_relatorioErros.get());
    });
}

void TF_ProducaoAutomatizada::cbMonitorarClick() {}

void TF_ProducaoAutomatizada::Monitoragem(const QString &) {}

void TF_ProducaoAutomatizada::closeEvent(QCloseEvent *e)
{
    // While running the frame offers no close; the system's close request is refused too.
    if (e->spontaneous() && !m_fechamentoPelaMoldura) {
        e->ignore();
        return;
    }
    Protegido([this] { FormClose(); });
    e->accept();
}

void TF_ProducaoAutomatizada::FormClose()
{
    TimerThread->stop();
    if (m_automacao && !m_automacao->terminoSolicitado())
        m_automacao->solicitarTermino();
    m_automacao = nullptr;
}

void TF_ProducaoAutomatizada::keyPressEvent(QKeyEvent *e)
{
    // Esc must not close the station.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

bool TF_ProducaoAutomatizada::eventFilter(QObject *objeto, QEvent *evento)
{
    // Column widths (and so wrapped texts) change with the window.
    if (cxGrid1DBTableView1 && objeto == cxGrid1DBTableView1->viewport() &&
        evento->type() == QEvent::Resize)
        QTimer::singleShot(0, this, &TF_ProducaoAutomatizada::AjustarAlturasVisiveis);
    if (objeto == DBLookupComboBox1 && evento->type() == QEvent::FocusOut)
        DBLookupComboBox1Exit();
    return QDialog::eventFilter(objeto, evento);
}
