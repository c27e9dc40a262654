// The supervisor's part of the station screen: live counters in the bottom panel, the shift
// report (button beside the error table, and F9) and the second copy of a box label from the
// grid's context menu.

#include "ContadoresLinha.h"
#include "ConjuntoDados.h"
#include "Dialogos.h"
#include "GradeProducao.h"
#include "ReimpressaoEtiqueta.h"
#include "RelatorioTurno.h"
#include "U_Preview.h"
#include "U_ProducaoAutomatizada.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QStyle>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

void TF_ProducaoAutomatizada::montarSupervisao(QVBoxLayout *faixa)
{
    btnRelatorioTurno = new QToolButton(btnTabelaErros->parentWidget());
    btnRelatorioTurno->setObjectName(QStringLiteral("btnRelatorioTurno"));
    btnRelatorioTurno->setToolTip(QStringLiteral("Relatório do Turno (F9)"));
    btnRelatorioTurno->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    btnRelatorioTurno->setIconSize(QSize(32, 32));
    btnRelatorioTurno->setAutoRaise(true);
    faixa->insertWidget(faixa->indexOf(btnTabelaErros) + 1, btnRelatorioTurno);
    connect(btnRelatorioTurno, &QToolButton::clicked, this, &TF_ProducaoAutomatizada::btnRelatorioTurnoClick);
    auto *f9 = new QShortcut(QKeySequence(Qt::Key_F9), this);
    f9->setAutoRepeat(false);
    connect(f9, &QShortcut::activated, this, &TF_ProducaoAutomatizada::btnRelatorioTurnoClick);

    // The bottom panel shows the counters; its trace memo stays hidden, as nothing writes to it.
    pnContadores = new TContadoresLinha(
        [this] { return QPair<double, QDate>(IdLinhaExibida(), TextoData().isEmpty() ? QDate() : cxDateEdit1->date()); },
        pnlLog);
    pnlLog->layout()->addWidget(pnContadores);
    mmMonitorar->hide();
    pnlLog->setFixedHeight(44);
    pnlLog->show();
    // They follow the grid: every refresh (one per box while running) asks for one reading.
    connect(ModeloMainTable, &QAbstractItemModel::modelReset, pnContadores, &TContadoresLinha::SolicitarAtualizacao);
    connect(ModeloMainTable, &QAbstractItemModel::rowsInserted, pnContadores, &TContadoresLinha::SolicitarAtualizacao);
    connect(ModeloMainTable, &QAbstractItemModel::dataChanged, pnContadores, &TContadoresLinha::SolicitarAtualizacao);
    // The ten-minute rate also falls while no box comes.
    auto *ritmo = new QTimer(this);
    ritmo->setObjectName(QStringLiteral("TimerContadores"));
    ritmo->setInterval(60000);
    connect(ritmo, &QTimer::timeout, pnContadores, [this] {
        if (ModeloMainTable->rowCount() > 0)
            pnContadores->SolicitarAtualizacao();
    });
    ritmo->start();

    cxGrid1DBTableView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(cxGrid1DBTableView1, &QWidget::customContextMenuRequested, this, &TF_ProducaoAutomatizada::menuGrade);
}

double TF_ProducaoAutomatizada::IdLinhaExibida() const
{
    return Q_Empresa->FieldByName(QStringLiteral("ID_LINHA_PRODUCAO")).toDouble();
}

void TF_ProducaoAutomatizada::btnRelatorioTurnoClick()
{
    Protegido([this] {
        if (DBLookupComboBox1->currentText().isEmpty() || TextoData().isEmpty()) {
            CaixaMensagem(QStringLiteral("Escolha a linha de produção e a data para o relatório do turno."),
                          QStringLiteral("Relatório do Turno"), QMessageBox::Information, QMessageBox::Ok);
            return;
        }
        TRelatorioTurno relatorio(LerDadosTurno(IdLinhaExibida(), DBLookupComboBox1->currentText(), cxDateEdit1->date()));
        TF_Preview preview(this);
        preview.Execute(&relatorio);
    });
}

void TF_ProducaoAutomatizada::menuGrade(const QPoint &posicao)
{
    const QModelIndex indice = cxGrid1DBTableView1->indexAt(posicao);
    if (!indice.isValid())
        return;
    QMenu menu(this);
    QAction *reimprimir = menu.addAction(QStringLiteral("Reimprimir etiqueta da caixa..."));
    if (menu.exec(cxGrid1DBTableView1->viewport()->mapToGlobal(posicao)) == reimprimir)
        ReimprimirEtiqueta(indice.row());
}

void TF_ProducaoAutomatizada::ReimprimirEtiqueta(int linhaGrade)
{
    Protegido([&] {
        const QList<QSqlRecord> &registros = ModeloMainTable->registros();
        if (linhaGrade < 0 || linhaGrade >= registros.size())
            return;
        const double id = registros.at(linhaGrade).value(QStringLiteral("ID_PRODUCAO_AUTOMATICA")).toDouble();
        TReimpressaoEtiqueta reimpressao(id, edtestacao->text(),
                                         RegistroParametrosProducao().value(QStringLiteral("porta_impressora_1")).toString());
        const TReimpressaoEtiqueta::Resultado r = reimpressao.Executar();
        // The attempt's own log row shows at once.
        if (!r.idRegistro.isNull())
            btnatualizarClick();
    });
}
