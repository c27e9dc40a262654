#include "U_ProducaoAutomatizada.h"

#include "BancoDados.h"
#include "Configuracao.h"
#include "ConjuntoDados.h"
#include "ContadoresLinha.h"
#include "ConsultasEstacao.h"
#include "Dialogos.h"
#include "GradeProducao.h"
#include "NomeConsulta.h"
#include "RelatorioListaErros.h"
#include "U_KALDA.h"
#include "U_Preview.h"
#include "TextosEstacao.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <utility>

using namespace textos_estacao;

QPointer<TF_ProducaoAutomatizada> F_ProducaoAutomatizada;

namespace {

const QColor COR_PODE_INICIAR(0, 128, 0);
const QColor COR_EXECUTANDO(204, 0, 0);
const QColor COR_NAO_PODE_INICIAR(160, 160, 164);

} // namespace

TF_ProducaoAutomatizada::TF_ProducaoAutomatizada(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("F_ProducaoAutomatizada"));
    setWindowTitle(QStringLiteral("Produção Automática"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(fonteTahoma(11));
    resize(1137, 568);

    Q_Empresa = new ConjuntoDados(CONSULTA_DE(SqlEstacao, Q_Empresa), this);
    Q_ParametrosEstacao = new ConjuntoDados(CONSULTA_DE(SqlEstacao, Q_ParametrosEstacao), this);
    Q_ParametrosProducao =
        new ConjuntoDados(QStringLiteral("Q_ParametrosProducao"), SqlEstacao::Q_ParametrosProducao(), this);
    Q_Processo = new ConjuntoDados(CONSULTA_DE(SqlEstacao, Q_Processo), this);
    MainTable = new ConjuntoDados(CONSULTA_DE(SqlEstacao, MainTable), this);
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
