#include "U_Erro.h"

#include "BancoDados.h"
#include "Dialogos.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TF_Erro *F_Erro = nullptr;

TF_Erro::TF_Erro(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("F_Erro"));
    setWindowTitle(QStringLiteral("Mensagem"));
    resize(479, 208);
    auto *layout = new QVBoxLayout(this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    layout->addWidget(Memo1);
    auto *ok = new QPushButton(QStringLiteral("&OK"), this);
    layout->addWidget(ok);
    connect(ok, &QPushButton::clicked, this, &TF_Erro::SpeedButton1Click);
}

void TF_Erro::Translate(const QString &mensagem)
{
    sMensagemTecnica = mensagem;
    QString texto = mensagem;
    try {
        Consulta q(QStringLiteral("Q_Traducao"),
                   QStringLiteral("select kalda.pkg_erro_mensagem_erro(:1) mensagem"));
        q.bind(QStringLiteral("1"), mensagem).exec();
        if (q.next())
            texto = q.value(QStringLiteral("mensagem")).toString();
    } catch (const std::exception &) {
        // without the ERP's translation the raw text is the best we can show
    }
    Memo1->setPlainText(texto);
    PedidoDialogo p;
    p.tipo = PedidoDialogo::Erro;
    p.titulo = windowTitle();
    p.texto = texto;
    p.textoTecnico = sMensagemTecnica;
    p.icone = QMessageBox::Critical;
    Dialogos().exibir(p);
}

void TF_Erro::SpeedButton1Click()
{
    accept();
}

void TF_Erro::Copiarinformaestcnicas1Click()
{
    const QString texto = QStringLiteral("****** Mensagem Exibida ******\n") + Memo1->toPlainText() +
                          QStringLiteral("\n\n****** Mensagem Técnica ******\n") +
                          sMensagemTecnica + QLatin1Char('\n');
    QApplication::clipboard()->setText(texto);
}

void InstalarDialogoErro()
{
    RegistrarExibidor(PedidoDialogo::Erro, [](const PedidoDialogo &p) {
        if (!F_Erro) {
            QMessageBox::critical(nullptr, p.titulo, p.texto);
            return int(QMessageBox::Ok);
        }
        F_Erro->Memo1->setPlainText(p.texto);
        F_Erro->sMensagemTecnica = p.textoTecnico;
        return F_Erro->exec() == QDialog::Accepted ? int(QMessageBox::Ok) : int(QMessageBox::Cancel);
    });
    setTratadorExcecao([](const QString &mensagem) {
        if (F_Erro)
            F_Erro->Translate(mensagem);
    });
}
