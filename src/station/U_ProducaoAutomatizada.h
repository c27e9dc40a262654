#pragma once
// The production station screen: line and date, start and stop of the automation (button or
// F10), the day's log grid coloured by error code, the legend, the periodic restart of the
// worker and the printed error table.

#include "Automacao.h"

#include <QDialog>
#include <QPointer>
#include <QSqlRecord>
#include <memory>

class ConjuntoDados;
class ModeloProducaoAutomatica;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QFont;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QShortcut;
class QTableView;
class QTextEdit;
class QTimer;
class QToolButton;
class TContadoresLinha;
class TRelatorioListaErros;
class QVBoxLayout;

class TF_ProducaoAutomatizada : public QDialog, public EstacaoAutomacao
{
    Q_OBJECT
public:
    explicit TF_ProducaoAutomatizada(QWidget *parent = nullptr);
    ~TF_ProducaoAutomatizada() override;

    // Controls
    QLabel *lblLinha = nullptr;
    QComboBox *DBLookupComboBox1 = nullptr;
    QLabel *lblData = nullptr;
    QDateEdit *cxDateEdit1 = nullptr;
    QLabel *lblEstacao = nullptr;
    QLineEdit *edtestacao = nullptr;
    QFrame *pnInicio = nullptr;
    QPushButton *btnInicio = nullptr;
    QLineEdit *edtprogresso = nullptr;
    QToolButton *btnatualizar = nullptr;
    QToolButton *btnTabelaErros = nullptr;
    QToolButton *btnRelatorioTurno = nullptr; // shift report (F9)
    QTableView *cxGrid1DBTableView1 = nullptr;
    QFrame *pnERROR_9999 = nullptr;
    QFrame *pnERROR_0005 = nullptr;
    QCheckBox *cbMonitorar = nullptr;
    QCheckBox *cbReiniciaThread = nullptr;
    QFrame *pnlLog = nullptr;
    QTextEdit *mmMonitorar = nullptr;
    TContadoresLinha *pnContadores = nullptr; // live counters in pnlLog
    QTimer *TimerThread = nullptr;

    // Queries of the form
    ConjuntoDados *Q_Empresa = nullptr;
    ConjuntoDados *Q_ParametrosEstacao = nullptr;
    ConjuntoDados *Q_ParametrosProducao = nullptr;
    ConjuntoDados *Q_Processo = nullptr;
    ConjuntoDados *MainTable = nullptr;
    ModeloProducaoAutomatica *ModeloMainTable = nullptr;
    TRelatorioListaErros *ppRListError() const { return m_relatorioErros.get(); }

    // Fields shared with the worker
    bool vErroThread = false;
    bool vReiniciaThread = false;

    // Rows the worker reads, as copies.
    QSqlRecord LinhaSelecionada() const;        // current row of Q_Empresa
    QSqlRecord RegistroParametros() const;      // Q_ParametrosEstacao
    QSqlRecord RegistroParametrosProducao() const; // Q_ParametrosProducao
    QSqlRecord RegistroProcesso() const;        // current row of Q_Processo
    ContextoEstacao Instantaneo() const;

    Automacao *AutomacaoAtual() const { return m_automacao; }
    // TimerThread's interval when a run starts (25 minutes; tests shorten it).
    int IntervaloTimerThread() const { return m_intervaloTimer; }
    void setIntervaloTimerThread(int ms) { m_intervaloTimer = ms; }
    // The window frame offers closing (false while running).
    bool FechamentoPelaMoldura() const { return m_fechamentoPelaMoldura; }
    // The date box's text, empty while it holds no date.
    QString TextoData() const;

    // EstacaoAutomacao
    QObject *objetoEstacao() override { return this; }
    void StatusAutomacao(const QString &texto) override;
    void DicaStatusAutomacao(const QString &texto) override;
    void ExecutaBotaoAtualizar() override;
    void ErroAutomacao(bool reiniciar) override;
    void ExecutarDepoisThread(Automacao *automacao) override;
    bool EhAutomacaoAtual(const Automacao *automacao) const override;
    void MotivoParada(const QString &motivo) override;

    // Trace texts of the box reading; nothing shows them.
    void Monitoragem(const QString &mensagem);

    // The screen's session was found gone: its reads wait, with the status line saying so, while
    // it is opened again with a growing pause (Banco/PausaReconexaoMaxima); once it answers the
    // grid and the counters are read again. True while waiting.
    void AguardarBanco();
    bool AguardandoBanco() const { return m_semBanco; }

public slots:
    void FormShow();
    void Q_EmpresaAfterScroll();
    void DBLookupComboBox1CloseUp();
    void DBLookupComboBox1Exit();
    void cxDateEdit1PropertiesEditValueChanged();
    void btnInicioClick();
    void FormKeyDown(int tecla);
    void TimerThreadTimer();
    void btnatualizarClick();
    // The worker's refresh after a box: only rows new since the grid was read and the latest
    // ones (which may still change) are read again; the day is read whole when the grid shows
    // another day or line, or was never filled.
    void AtualizarGradeRecentes();
    // Fits the height of the rows on screen to their content.
    void AjustarAlturasVisiveis();
    void edtprogressoChange();
    void btnTabelaErrosClick();
    void cbMonitorarClick();
    void btnRelatorioTurnoClick();
    // Second copy of the label of the grid's row (asks, prints, logs; refuses other rows).
    void ReimprimirEtiqueta(int linhaGrade);
    void AtualizaBotaoIniciar();
    void AlternaAutomacao(bool Iniciar);

signals:
    // The station switched to running (true) or stopped (false).
    void AutomacaoAlternada(bool iniciada);

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *objeto, QEvent *evento) override;

private:
    void montarTela();
    void BorderIcons(bool menuSistema);
    void corPainel(const QColor &cor);
    void FormClose();
    void preencherLinhas();
    // The supervisor's part of the screen: counters, shift report, label reprint.
    void montarSupervisao(QVBoxLayout *faixa);
    void menuGrade(const QPoint &posicao);
    double IdLinhaExibida() const;
    // True (and the wait begins) when `e` came from a session that is gone.
    bool SemBanco(const std::exception &e);
    void ReabrirBanco();

    Automacao *m_automacao = nullptr;
    QString m_motivoParada; // why the current run is ending, shown when it stopped
    std::unique_ptr<TRelatorioListaErros> m_relatorioErros;
    QShortcut *m_f10 = nullptr;
    int m_intervaloTimer = 1500000;
    QTimer *m_timerGrade = nullptr; // gathers the worker's refresh requests into one
    bool m_gradeCarregada = false;
    QVariant m_dataGrade;
    double m_linhaGrade = 0;
    bool m_fechamentoPelaMoldura = true;
    bool m_reinicioPeriodico = false;
    Automacao *m_automacaoParando = nullptr; // stopped by the operator, not ended yet
    QTimer *m_timerCancelamento = nullptr;
    bool m_semBanco = false;
    int m_pausaBanco = 0;
    QTimer *m_timerBanco = nullptr;
    QString m_statusSemBanco; // the status line's text to show once the session is back
    bool m_reinicioAdiado = false; // the periodic restart waits for the screen's session
};

// The module-wide station-form reference (the last form opened).
extern QPointer<TF_ProducaoAutomatizada> F_ProducaoAutomatizada;

// The form's face at a size in pixels: Tahoma, or a face with its metrics where Tahoma is not
// installed.
QFont fonteTahoma(int pixels, bool negrito = false);
