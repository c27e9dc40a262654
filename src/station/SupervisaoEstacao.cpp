// The supervisor's part of the station screen: live counters in the bottom panel, the shift
// report (button beside the error table, and F9) and the second copy of a box label from the
// grid's context menu.

#include "ConjuntoDados.h"
#include "ContadoresLinha.h"
#include "Dialogos.h"
#include "GradeProducao.h"
#include "ReimpressaoEtiqueta.h"
#include "RelatorioTurno.h"
#include "U_Preview.h"
#include "U_ProducaoAutomatizada.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QStyle>
#include <QTableView>
#include <QTextEdit>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The shift of the report: the whole date, or a time range (a night shift ends the next day).
// The last choice is offered again.
bool PerguntarPeriodoTurno(QWidget *pai, QTime &inicio, QTime &fim)
{
    // These statics live until the program ends and change only after OK, so the first call offers
    // the whole day with 06:00 to 14:00 in the disabled time fields.
    static bool turno = false;
    static QTime de(6, 0), ate(14, 0);
    QDialog d(pai);
    d.setObjectName(QStringLiteral("F_PeriodoTurno"));
    d.setWindowTitle(QStringLiteral("Relatório do Turno"));
    auto *layout = new QFormLayout(&d);
    auto *cbTurno = new QCheckBox(QStringLiteral("Somente o turno (senão, o dia inteiro)"), &d);
    cbTurno->setObjectName(QStringLiteral("cbTurno"));
    auto *edtInicio = new QTimeEdit(de, &d);
    edtInicio->setObjectName(QStringLiteral("edtInicio"));
    auto *edtFim = new QTimeEdit(ate, &d);
    edtFim->setObjectName(QStringLiteral("edtFim"));
    for (QTimeEdit *e : {edtInicio, edtFim})
        e->setDisplayFormat(QStringLiteral("HH:mm"));
    const auto habilitar = [=](bool sim) {
        edtInicio->setEnabled(sim);
        edtFim->setEnabled(sim);
    };
    QObject::connect(cbTurno, &QCheckBox::toggled, &d, habilitar);
    cbTurno->setChecked(turno);
    // setChecked emits toggled only when the state changes. With turno false the box is already
    // unchecked, so without this direct call both time fields would start enabled.
    habilitar(turno);
    auto *botoes = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    QObject::connect(botoes, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(botoes, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    layout->addRow(cbTurno);
    layout->addRow(QStringLiteral("Início:"), edtInicio);
    layout->addRow(QStringLiteral("Fim:"), edtFim);
    layout->addRow(botoes);
    // Cancel leaves here before anything is stored: inicio, fim and the remembered choice keep
    // their values.
    if (d.exec() != QDialog::Accepted)
        return false;
    turno = cbTurno->isChecked();
    de = edtInicio->time();
    ate = edtFim->time();
    // Two null QTime values mean the whole date. A range goes out as typed, so 22:00 to 06:00 is
    // passed with the end before the start.
    inicio = turno ? de : QTime();
    fim = turno ? ate : QTime();
    return true;
}

} // namespace

// Builds the supervisor's controls on a form whose error button, bottom panel, grid and grid model
// must already exist. It has to run before the form's constructor connects pnContadores to
// AguardarBanco, as pnContadores is created here.
void TF_ProducaoAutomatizada::montarSupervisao(QVBoxLayout *faixa)
{
    btnRelatorioTurno = new QToolButton(btnTabelaErros->parentWidget());
    btnRelatorioTurno->setObjectName(QStringLiteral("btnRelatorioTurno"));
    btnRelatorioTurno->setToolTip(QStringLiteral("Relatório do Turno (F9)"));
    btnRelatorioTurno->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    btnRelatorioTurno->setIconSize(QSize(32, 32));
    btnRelatorioTurno->setAutoRaise(true);
    // The position is looked up, not fixed: with the error button at index 3 the new one goes in
    // at 4, directly after it.
    faixa->insertWidget(faixa->indexOf(btnTabelaErros) + 1, btnRelatorioTurno);
    connect(btnRelatorioTurno, &QToolButton::clicked, this,
            &TF_ProducaoAutomatizada::btnRelatorioTurnoClick);
    auto *f9 = new QShortcut(QKeySequence(Qt::Key_F9), this);
    // Without this, holding F9 down would ask for the report again and again.
    f9->setAutoRepeat(false);
    connect(f9, &QShortcut::activated, this, &TF_ProducaoAutomatizada::btnRelatorioTurnoClick);

    // The bottom panel shows the counters; its trace memo stays hidden, as nothing writes to it.
    pnContadores = new TContadoresLinha(
        [this] {
            return QPair<double, QDate>(IdLinhaExibida(),
                                        TextoData().isEmpty() ? QDate() : cxDateEdit1->date());
        },
        pnlLog);
    pnlLog->layout()->addWidget(pnContadores);
    mmMonitorar->hide();
    pnlLog->setFixedHeight(48);
    pnlLog->show();
    // They follow the grid: every refresh (one per box while running) asks for one reading.
    connect(ModeloMainTable, &QAbstractItemModel::modelReset, pnContadores,
            &TContadoresLinha::SolicitarAtualizacao);
    connect(ModeloMainTable, &QAbstractItemModel::rowsInserted, pnContadores,
            &TContadoresLinha::SolicitarAtualizacao);
    connect(ModeloMainTable, &QAbstractItemModel::dataChanged, pnContadores,
            &TContadoresLinha::SolicitarAtualizacao);
    connect(ModeloMainTable, &QAbstractItemModel::rowsRemoved, pnContadores,
            &TContadoresLinha::SolicitarAtualizacao);
    // The ten-minute rate also falls while no box comes.
    auto *ritmo = new QTimer(this);
    ritmo->setObjectName(QStringLiteral("TimerContadores"));
    // In milliseconds: one minute.
    ritmo->setInterval(60000);
    // The tick is skipped while the grid is empty or the station waits for the database. Having
    // pnContadores as context ends the connection together with the panel.
    connect(ritmo, &QTimer::timeout, pnContadores, [this] {
        if (ModeloMainTable->rowCount() > 0 && !AguardandoBanco())
            pnContadores->SolicitarAtualizacao();
    });
    ritmo->start();

    // The view emits customContextMenuRequested only under this policy.
    cxGrid1DBTableView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(cxGrid1DBTableView1, &QWidget::customContextMenuRequested, this,
            &TF_ProducaoAutomatizada::menuGrade);
}

// Reads the current row of Q_Empresa, not the combo box; picking a line there moves the row with
// setRecNo. A null field gives 0.
double TF_ProducaoAutomatizada::IdLinhaExibida() const
{
    return Q_Empresa->FieldByName(QStringLiteral("ID_LINHA_PRODUCAO")).toDouble();
}

void TF_ProducaoAutomatizada::btnRelatorioTurnoClick()
{
    Protegido([this] {
        // Q_Empresa can have a current row while the box still shows nothing, so the visible text
        // decides whether a line was chosen.
        if (DBLookupComboBox1->currentText().isEmpty() || TextoData().isEmpty()) {
            CaixaMensagem(
                QStringLiteral("Escolha a linha de produção e a data para o relatório do turno."),
                QStringLiteral("Relatório do Turno"), QMessageBox::Information, QMessageBox::Ok);
            return;
        }
        QTime inicio, fim;
        if (!PerguntarPeriodoTurno(this, inicio, fim))
            return;
        // The data is read before the preview opens. The preview keeps only a pointer to the
        // report, so relatorio is declared first and is destroyed last.
        TRelatorioTurno relatorio(LerDadosTurno(IdLinhaExibida(), DBLookupComboBox1->currentText(),
                                                cxDateEdit1->date(), inicio, fim));
        TF_Preview preview(this);
        preview.Execute(&relatorio);
    });
}

void TF_ProducaoAutomatizada::menuGrade(const QPoint &posicao)
{
    // An item view reports this position in viewport coordinates, which is what indexAt expects
    // and why the viewport does the mapping to the screen below. A click outside the rows opens no
    // menu.
    const QModelIndex indice = cxGrid1DBTableView1->indexAt(posicao);
    if (!indice.isValid())
        return;
    QMenu menu(this);
    QAction *reimprimir = menu.addAction(QStringLiteral("Reimprimir etiqueta da caixa..."));
    // exec returns null when the menu is dismissed, which never equals the action.
    if (menu.exec(cxGrid1DBTableView1->viewport()->mapToGlobal(posicao)) == reimprimir)
        ReimprimirEtiqueta(indice.row());
}

void TF_ProducaoAutomatizada::ReimprimirEtiqueta(int linhaGrade)
{
    Protegido([&] {
        // A row outside the model ends here, before registro is asked for it.
        if (linhaGrade < 0 || linhaGrade >= ModeloMainTable->rowCount())
            return;
        const double id =
            ModeloMainTable->registro(linhaGrade).value(QStringLiteral("ID_PRODUCAO_AUTOMATICA")).toDouble();
        TReimpressaoEtiqueta reimpressao(
            id, edtestacao->text(),
            RegistroParametrosProducao().value(QStringLiteral("porta_impressora_1")).toString());
        const TReimpressaoEtiqueta::Resultado r = reimpressao.Executar();
        // The attempt's own log row shows at once, as the newest row of the day.
        if (!r.idRegistro.isNull())
            AtualizarGradeRecentes();
    });
}
