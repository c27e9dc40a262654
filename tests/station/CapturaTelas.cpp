// Pictures of the station for the documentation: the station form on the demo plant as an
// operator sees it after picking a line, the error dialog (erro.png beside the first picture)
// and the error table as PDF.
//
//   capturas-estacao SOCKET_DIR DATABASE ESTACAO_PNG TABELA_PDF

#include "BancoDados.h"
#include "GradeProducao.h"
#include "RelatorioListaErros.h"
#include "U_Erro.h"
#include "U_ProducaoAutomatizada.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QLocale>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlError>
#include <QTest>
#include <QToolButton>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "uso: %s SOCKET_DIR BANCO ESTACAO_PNG TABELA_PDF\n", argv[0]);
        return 2;
    }
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    int resultado = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("capturas"));
        db.setHostName(QString::fromLocal8Bit(argv[1]));
        db.setDatabaseName(QString::fromLocal8Bit(argv[2]));
        db.setUserName(QStringLiteral("postgres"));
        if (!db.open()) {
            std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
            return 1;
        }
        try {
            ConfigurarSessao(db, 1);
            AnexarConexaoPrincipal(db);

            TF_ProducaoAutomatizada form;
            form.show();
            if (!QTest::qWaitForWindowExposed(&form))
                throw Erro(QStringLiteral("a janela não apareceu"));
            // The operator picks the conveyor line and refreshes the grid.
            const int linha = form.DBLookupComboBox1->findText(QStringLiteral("Encaixotamento Cortes Nobres"));
            form.DBLookupComboBox1->setCurrentIndex(linha);
            emit form.DBLookupComboBox1->activated(linha);
            form.btnatualizar->click();
            QTest::qWait(700); // the grid and then its counters
            // The offscreen platform draws no window frame: the caption goes on a bar of our own.
            const QPixmap tela = form.grab();
            QImage imagem(tela.width(), tela.height() + 30, QImage::Format_RGB32);
            imagem.fill(QColor(45, 62, 98));
            {
                QPainter p(&imagem);
                QFont f = form.font();
                f.setPixelSize(14);
                f.setBold(true);
                p.setFont(f);
                p.setPen(Qt::white);
                p.drawText(QRect(12, 0, tela.width() - 24, 30), Qt::AlignVCenter | Qt::AlignLeft, form.windowTitle());
                p.drawPixmap(0, 30, tela);
            }
            if (!imagem.save(QString::fromLocal8Bit(argv[3])))
                throw Erro(QStringLiteral("não foi possível gravar a imagem"));

            TRelatorioListaErros relatorio(&form);
            relatorio.Abrir();
            relatorio.ExportarPdf(QString::fromLocal8Bit(argv[4]));
            form.close();

            // The error dialog, as a refused statement leaves it.
            TF_Erro erro;
            erro.Memo1->setPlainText(QStringLiteral("Registro já cadastrado."));
            erro.show();
            if (!QTest::qWaitForWindowExposed(&erro))
                throw Erro(QStringLiteral("o diálogo de erro não apareceu"));
            const QString arquivoErro = QFileInfo(QString::fromLocal8Bit(argv[3])).dir().filePath(QStringLiteral("erro.png"));
            if (!erro.grab().save(arquivoErro))
                throw Erro(QStringLiteral("não foi possível gravar a imagem do diálogo de erro"));
            erro.close();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            resultado = 1;
        }
        DesanexarConexaoPrincipal();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("capturas"));
    return resultado;
}
