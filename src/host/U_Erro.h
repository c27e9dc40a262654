#pragma once
// The error dialog: every error that escapes an event handler of the module's screens ends
// here; the ERP translates the raw text into the message shown to the user.

#include <QDialog>
#include <QString>

class QPlainTextEdit;

class TF_Erro : public QDialog
{
    Q_OBJECT
public:
    explicit TF_Erro(QWidget *parent = nullptr);

    void Translate(const QString &mensagem);
    QString sMensagemTecnica;
    QPlainTextEdit *Memo1 = nullptr;

public slots:
    void SpeedButton1Click();
    void Copiarinformaestcnicas1Click();
};

extern TF_Erro *F_Erro;

// Makes the real dialogs show error requests in F_Erro (called by DBSync).
void InstalarDialogoErro();
