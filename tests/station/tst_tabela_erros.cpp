// The printed PLC/ERP error table: its rows, the DataMatrix samples, the pages, the logo, and
// the preview's navigation and zoom.

#include "BancoDados.h"
#include "BancoTeste.h"
#include "CatalogoErros.h"
#include "DataMatrix.h"
#include "Modal.h"
#include "NumEdit.h"
#include "RelatorioListaErros.h"
#include "U_Preview.h"
#include "U_ProducaoAutomatizada.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPrintPreviewWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

// Checks the error table from catalogue to paper: the rows built from CATALOGO_ERROS, the
// DataMatrix image, the exported PDF, and the preview window that shows the report. Before each
// test init attaches a BancoTeste and starts recording dialogs, and cleanup drops both in reverse
// order. A report needs Abrir to load its rows before ExportarPdf or the preview can lay out
// pages, so page counts and the logo are read after that step. The logo comes from the company
// row, which some tests change before printing. TNumEdit, the preview's page box, is also tested
// alone.
class TesteTabelaErros : public QObject
{
    Q_OBJECT

    std::unique_ptr<BancoTeste> db;
    std::unique_ptr<DialogosGravados> dialogos;

private slots:
    void initTestCase()
    {
        qputenv("ClientName", "ESTACAO01");
        // Default-constructed QLocale objects made from here on are Brazilian. The texts expected
        // below use that format, such as 1.234,500, whatever the machine's own locale is.
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    }

    void init()
    {
        db = std::make_unique<BancoTeste>(QStringLiteral("erp_demo"));
        db->anexar();
        dialogos = std::make_unique<DialogosGravados>();
    }

    void cleanup()
    {
        // The reverse of init: the recorder goes while the database still exists.
        dialogos.reset();
        db.reset();
    }

    void listaDeErros_30LinhasNaOrdemDoCatalogo()
    {
        // Declared before the report so that it outlives it, as locals are destroyed in reverse
        // order.
        QObject dono;
        TRelatorioListaErros r(&dono);
        r.Abrir();
        const auto &linhas = r.Linhas();
        // Checked before the loop because at(i) must not go past the end; a failed QCOMPARE leaves
        // the function here.
        QCOMPARE(linhas.size(), qsizetype(30));
        for (int i = 0; i < 30; ++i) {
            const QString codigo = QString::fromLatin1(CATALOGO_ERROS[i].codigo);
            const QString mensagem = QString::fromUtf8(CATALOGO_ERROS[i].mensagem);
            QCOMPARE(linhas.at(i).codigo, codigo);
            // Descriptions repeat the catalogue without the code, but for three rows.
            QString esperada = mensagem.mid(codigo.size() + 2);
            // For a ten-character code the cut above starts at index 12, past the code and two
            // separator characters. ERROR_0010 instead keeps its whole catalogue text, code
            // included.
            if (codigo == QLatin1String("ERROR_0010"))
                esperada = mensagem;
            else if (codigo == QLatin1String("ERROR_0020"))
                esperada = QStringLiteral("Caixa selecionada para Coleta de Amostra.");
            else if (codigo == QLatin1String("ERROR_0021"))
                esperada = QStringLiteral("O.P já atingiu a quantidade de peso programada para este produto.");
            QCOMPARE(linhas.at(i).descricao, esperada);
            // Rows 0 to 9 carry both labels and a symbol, rows 10 to 29 none of the three, so a
            // half-filled row fails either way.
            const bool comAmostra = i < 10;
            QCOMPARE(linhas.at(i).label1.isEmpty(), !comAmostra);
            QCOMPARE(linhas.at(i).label2.isEmpty(), !comAmostra);
            QCOMPARE(linhas.at(i).simbolo.isNull(), !comAmostra);
        }
        // Literal samples, independent of the catalogue. Row 0 has zeros for everything before the
        // %, row 1 has a zero weight, row 5 has no weight part and row 9 has 00 where the others
        // have PP.
        QCOMPARE(linhas.at(0).label1, QStringLiteral("CB1_Balanza = 0000000000000000000000 Peso = 12345g"));
        QCOMPARE(linhas.at(0).label2, QStringLiteral("0000000000000000000000%12345g"));
        QCOMPARE(linhas.at(1).label2, QStringLiteral("CCCCCCCCCSSSSSSSSSSTPP%00000g"));
        // The rows that share the plain sample. With 0, 1, 5 and 9 checked on their own, label2 is
        // covered for all ten.
        for (int i : {2, 3, 4, 6, 7, 8}) {
            QCOMPARE(linhas.at(i).label1, QStringLiteral("CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g"));
            QCOMPARE(linhas.at(i).label2, QStringLiteral("CCCCCCCCCSSSSSSSSSSTPP%12345g"));
        }
        QCOMPARE(linhas.at(5).label2, QStringLiteral("CCCCCCCCCSSSSSSSSSSTPP"));
        QCOMPARE(linhas.at(9).label2, QStringLiteral("CCCCCCCCCSSSSSSSSSST00%12345g"));
        QCOMPARE(linhas.at(29).codigo, QStringLiteral("ERROR_9999"));
    }

    // Qt Test calls this first, then runs the test of the same name once per row, with the row's
    // name in any failure.
    void dataMatrix_simboloComPadraoDeLocalizacao_data()
    {
        QTest::addColumn<QString>("dados");
        QTest::newRow("leitura completa") << QStringLiteral("CCCCCCCCCSSSSSSSSSSTPP%12345g");
        QTest::newRow("sem peso") << QStringLiteral("CCCCCCCCCSSSSSSSSSSTPP");
        QTest::newRow("zeros") << QStringLiteral("0000000000000000000000%12345g");
    }

    // The symbol is not decoded. The test looks at its geometry, one pixel per module with no
    // margin, and checks that a changed text changes the image.
    void dataMatrix_simboloComPadraoDeLocalizacao()
    {
        QFETCH(QString, dados);
        QString erro;
        const QImage s = ImagemDataMatrix(dados, &erro);
        QVERIFY2(!s.isNull(), qPrintable(erro));
        QCOMPARE(s.width(), s.height());
        // The smallest DataMatrix square is 10 by 10 modules.
        QVERIFY(s.width() >= 10);
        auto escuro = [&s](int x, int y) { return qGray(s.pixel(x, y)) < 128; };
        const int n = s.width();
        // Solid left and bottom edges, alternating top and right edges.
        for (int k = 0; k < n; ++k) {
            QVERIFY(escuro(0, k));
            QVERIFY(escuro(k, n - 1));
            // Both dotted edges start dark at the end of a solid edge. With n = 10 the top is dark
            // at x = 0 and light at x = 9; the right edge is dark at y = 9 and light at y = 0, so
            // they meet in a light corner.
            QCOMPARE(escuro(k, 0), k % 2 == 0);
            QCOMPARE(escuro(n - 1, n - 1 - k), k % 2 == 0);
        }
        // Different readings, different symbols.
        QVERIFY(ImagemDataMatrix(dados + QLatin1Char('X')) != s);
    }

    void relatorio_paginasNoPdf()
    {
        QObject dono;
        TRelatorioListaErros r(&dono);
        r.Abrir();
        QTemporaryDir dir;
        const QString arquivo = dir.filePath(QStringLiteral("tabela.pdf"));
        r.ExportarPdf(arquivo);
        QFile f(arquivo);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray pdf = f.readAll();
        QVERIFY(pdf.startsWith("%PDF"));
        // Counts page objects in the file itself, independently of Paginas. The lookahead rejects
        // /Type /Pages, the page tree node, which would add to the count. Latin-1 turns each byte
        // into one character, so binary streams cannot upset the decoding.
        const int contadas = int(QString::fromLatin1(pdf).count(QRegularExpression(QStringLiteral("/Type\\s*/Page(?![s\\w])"))));
        QCOMPARE(contadas, r.Paginas());
        QVERIFY(r.Paginas() >= 2); // 30 rows with their symbols do not fit one Letter page
        // The tag does not tell whether there is a picture: the test without a logo expects 1 as
        // well.
        QCOMPARE(r.TagImagem(), 1);
        QCOMPARE(r.Imagem().size(), QSize(240, 80)); // the demo company's logo
    }

    void relatorio_semLogotipo_imprimeSemImagem()
    {
        db->exec(QStringLiteral("UPDATE kalda_fis.empresa SET logotipo = NULL"));
        QObject dono;
        TRelatorioListaErros r(&dono);
        r.Abrir();
        QTemporaryDir dir;
        r.ExportarPdf(dir.filePath(QStringLiteral("t.pdf")));
        QVERIFY(r.Imagem().isNull());
        QCOMPARE(r.TagImagem(), 1);
        // PostgreSQL reads this as the four bytes 00 11 22 33, which no image format opens with,
        // so the column is filled but gives no picture.
        db->exec(QStringLiteral("UPDATE kalda_fis.empresa SET logotipo = '\\x00112233'::bytea"));
        // A new report is needed: one that has already printed keeps its logo state, as the button
        // test below shows.
        TRelatorioListaErros ilegivel(&dono);
        ilegivel.Abrir();
        ilegivel.ExportarPdf(dir.filePath(QStringLiteral("u.pdf")));
        QVERIFY(ilegivel.Imagem().isNull());
    }

    void botaoTabelaDeErros_duasVezes_carregaOLogotipoUmaVez()
    {
        TF_ProducaoAutomatizada f;
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        // Start values that fail the later checks if the watcher's function never runs.
        int paginas = 0;
        bool gerado = false;
        {
            // Set up before the click because its checks must run while the preview is open. What
            // is needed afterwards is copied to the locals.
            VigiaModal vigia([&](QWidget *w) {
                auto *p = qobject_cast<TF_Preview *>(w);
                // Inside the lambda a failed check returns from the lambda alone; the test
                // function goes on.
                QVERIFY(p);
                gerado = p->Gerado();
                paginas = p->ppViewer1->pageCount();
                QCOMPARE(p->windowTitle(), QStringLiteral("Visualização"));
            });
            f.btnTabelaErros->click();
            QCOMPARE(vigia.abertas(), 1);
        }
        QVERIFY(gerado);
        QCOMPARE(paginas, f.ppRListError()->Paginas());
        // A QImage copy keeps its pixels even if the report later replaces its own image.
        const QImage primeira = f.ppRListError()->Imagem();
        QVERIFY(!primeira.isNull());

        // A new logo in the ERP does not reach a table printed again from the same screen.
        db->exec(QStringLiteral("UPDATE kalda_fis.empresa SET logotipo = NULL"));
        {
            VigiaModal vigia({});
            f.btnTabelaErros->click();
            QCOMPARE(vigia.abertas(), 1);
        }
        QCOMPARE(f.ppRListError()->Imagem(), primeira);
        QCOMPARE(f.ppRListError()->TagImagem(), 1);
        // Still 30, not 60: the second printing does not add its rows to those of the first.
        QCOMPARE(f.ppRListError()->Linhas().size(), qsizetype(30));
        QVERIFY(dialogos->pedidos().isEmpty());
    }

    void preview_zoomEPaginacao()
    {
        QObject dono;
        TRelatorioListaErros r(&dono);
        r.Abrir();
        TF_Preview p;
        p.Anexar(&r);
        // Attaching a report does not generate it yet.
        QVERIFY(!p.Gerado());
        p.NumEdit1Enter(); // the page box's first focus generates the report
        QVERIFY(p.Gerado());
        p.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        // hasFocus is true only in the active window, so the focus check below depends on this.
        p.activateWindow();
        QApplication::setActiveWindow(&p);
        QCOMPARE(p.ppViewer1->pageCount(), r.Paginas());
        QStringList zoom;
        for (int i = 0; i < p.AdrockComboBox1->count(); ++i)
            zoom << p.AdrockComboBox1->itemText(i);
        // The order matters as well as the texts, since AdrockComboBox1Change is given a position:
        // 0 is page width, 2 normal size, 5 is 50% and 7 is 100%.
        QCOMPARE(zoom, (QStringList{"Largura da Página", "Página Inteira", "Tamanho Normal", "10%", "25%", "50%",
                                    "75%", "100%", "150%"}));
        QCOMPARE(p.AdrockComboBox1->currentIndex(), 0);
        QCOMPARE(p.ppViewer1->zoomMode(), QPrintPreviewWidget::FitToWidth);

        p.AdrockComboBox1Change(2);
        const qreal normal = p.ppViewer1->zoomFactor();
        p.AdrockComboBox1Change(7);
        QCOMPARE(p.ppViewer1->zoomFactor(), normal); // "Tamanho Normal" is 100%
        p.AdrockComboBox1Change(5);
        QCOMPARE(p.ppViewer1->zoomFactor(), 0.5);
        // Choosing a zoom hands the focus back to the page box. Focus may arrive with later
        // events, so this polls.
        QTRY_VERIFY(p.NumEdit1->hasFocus());
        p.AdrockComboBox1Change(0);

        // The page box: a number and Enter go to that page; Ctrl+Home / Ctrl+End.
        p.NumEdit1->setText(QStringLiteral("2"));
        QTest::keyClick(p.NumEdit1, Qt::Key_Return);
        QCOMPARE(p.ppViewer1->currentPage(), 2);
        QCOMPARE(p.NumEdit1->Value(), 2.0);
        // With Ctrl the key moves across the report; without it, as further down, it moves within
        // the page.
        QTest::keyClick(p.NumEdit1, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(p.ppViewer1->currentPage(), 1);
        QCOMPARE(p.NumEdit1->text(), QStringLiteral("1"));
        QTest::keyClick(p.NumEdit1, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(p.ppViewer1->currentPage(), r.Paginas());
        p.B_PrimeiraClick();
        QCOMPARE(p.ppViewer1->currentPage(), 1);
        // Page Down at the bottom of a page goes on to the next one.
        QTest::keyClick(p.NumEdit1, Qt::Key_End);
        QTest::keyClick(p.NumEdit1, Qt::Key_PageDown);
        QCOMPARE(p.ppViewer1->currentPage(), 2);
        // Page Up at its top goes back to the previous page.
        QTest::keyClick(p.NumEdit1, Qt::Key_Home);
        QTest::keyClick(p.NumEdit1, Qt::Key_PageUp);
        QCOMPARE(p.ppViewer1->currentPage(), 1);
        p.B_ProximaClick();
        QCOMPARE(p.ppViewer1->currentPage(), 2);
        p.B_AnteriorClick();
        QCOMPARE(p.ppViewer1->currentPage(), 1);
        QVERIFY2(p.L_Status->text().contains(QStringLiteral("Página 1 de")), qPrintable(p.L_Status->text()));

        // A page outside the report leaves the viewer where it was.
        p.NumEdit1->setText(QStringLiteral("99"));
        QTest::keyClick(p.NumEdit1, Qt::Key_Return);
        QCOMPARE(p.ppViewer1->currentPage(), 1);
        // The box drops the refused 99 and shows the page in view again.
        QCOMPARE(p.NumEdit1->text(), QStringLiteral("1"));

        QTest::keyClick(&p, Qt::Key_Escape);
        QTRY_VERIFY(!p.isVisible());
    }

    // texto is what the box shows and lido what Value gives back: the value is rounded to the
    // shown decimals, so 1234.567 with two becomes 1234.57.
    void numEdit_valorEFormato_data()
    {
        QTest::addColumn<int>("decimais");
        QTest::addColumn<bool>("milhar");
        QTest::addColumn<double>("valor");
        QTest::addColumn<QString>("texto");
        QTest::addColumn<double>("lido");
        QTest::newRow("página") << 0 << false << 12.0 << QStringLiteral("12") << 12.0;
        QTest::newRow("arredonda") << 0 << false << 2.6 << QStringLiteral("3") << 3.0;
        QTest::newRow("decimais") << 2 << false << 1234.567 << QStringLiteral("1234,57") << 1234.57;
        // Reading back must skip the grouping dot: 1.234,500 is 1234.5, not 1.234.
        QTest::newRow("milhar") << 3 << true << 1234.5 << QStringLiteral("1.234,500") << 1234.5;
    }

    void numEdit_valorEFormato()
    {
        QFETCH(int, decimais);
        QFETCH(bool, milhar);
        QFETCH(double, valor);
        QFETCH(QString, texto);
        QFETCH(double, lido);
        TNumEdit e;
        e.setDecimais(decimais);
        e.setSeparadorMilhar(milhar);
        e.setValue(valor);
        QCOMPARE(e.text(), texto);
        QCOMPARE(e.Value(), lido);
        e.clear();
        // An empty box reads as zero.
        QCOMPARE(e.Value(), 0.0);
    }
};

// Creates the application object that widgets need. The moc include follows because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(TesteTabelaErros)
#include "tst_tabela_erros.moc"
