#pragma once
// The error dialog: every error that escapes an event handler of the module's screens ends
// here; the ERP translates the raw text into the message shown to the user. Errors of the
// ERP's online accounting ("CTB_ONLINE") are recorded, listed and cleared instead.

#include <QDialog>
#include <QString>

class QAction;
class QLabel;
class QMenu;
class QPagedPaintDevice;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QToolButton;

class TF_Erro : public QDialog
{
    Q_OBJECT
public:
    explicit TF_Erro(QWidget *parent = nullptr);

    // The module's handler of unhandled errors: `mensagem` is the error's text.
    void Translate(const QString &mensagem);

    QString sMensagemTecnica; // raw text of the last error shown
    QLabel *Image1 = nullptr;
    QLabel *Image2 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *Copiarinformaestcnicas1 = nullptr;
    QAction *Fechar1 = nullptr;

public slots:
    void SpeedButton1Click();
    void Copiarinformaestcnicas1Click();

protected:
    void showEvent(QShowEvent *e) override;

private:
    void Exibir(const QString &mensagem);
    void ContabilidadeOnline();
};

// The accounting inconsistencies the ERP recorded for this session, listed for the user.
class TF_InconsistenciaContabil : public QDialog
{
    Q_OBJECT
public:
    explicit TF_InconsistenciaContabil(QWidget *parent = nullptr);
    void Abrir(); // reads every recorded inconsistency
    bool Vazia() const;
    // Paints the list with the company's name and the server date as period.
    void ImprimirLista(QPagedPaintDevice &dispositivo);

    QTableWidget *Grade = nullptr;
    QPushButton *btnImprime = nullptr;

public slots:
    void btnImprimeClick();

private:
    QString m_empresa;
    QString m_periodo;
};

extern TF_Erro *F_Erro;

// Makes the real dialogs show error requests in F_Erro and routes unhandled errors of the
// screens to F_Erro->Translate (called by DBSync).
void InstalarDialogoErro();
