#pragma once
// The module's report preview: a report painted page by page, shown in a viewer with page
// navigation and zoom, printable through the print dialog and exportable to PDF.

#include <QDialog>
#include <QPrinter>
#include <QString>

class QAction;
class QComboBox;
class QGraphicsItem;
class QGraphicsView;
class QKeyEvent;
class QLabel;
class QMenu;
class QPagedPaintDevice;
class QPrintPreviewWidget;
class QToolBar;
class QToolButton;
class TNumEdit;

// A report the preview can show: it sets up its paper and paints all its pages on a device
// (the viewer, a printer or a PDF file).
class TRelatorio
{
public:
    virtual ~TRelatorio();
    virtual QString Titulo() const = 0;
    virtual void ConfigurarPagina(QPagedPaintDevice &dispositivo) const = 0;
    virtual void Imprimir(QPagedPaintDevice &dispositivo) = 0;
    // Writes the report to a PDF file; raises Erro when the file cannot be written.
    void ExportarPdf(const QString &arquivo);
};

class TF_Preview : public QDialog
{
    Q_OBJECT
public:
    explicit TF_Preview(QWidget *parent = nullptr);
    ~TF_Preview() override;

    // Attaches the report to the viewer and shows the preview modally.
    void Execute(TRelatorio *relatorio);
    // Attaches the report without showing the preview.
    void Anexar(TRelatorio *relatorio);
    bool Gerado() const { return m_gerado; }
    QPrinter &Impressora() { return m_impressora; }

    QToolBar *ToolBar1 = nullptr;
    QToolButton *B_Sair = nullptr;
    QToolButton *B_Imprime = nullptr;
    QToolButton *B_Pdf = nullptr;
    QToolButton *B_Primeira = nullptr;
    QToolButton *B_Anterior = nullptr;
    QToolButton *B_Proxima = nullptr;
    QToolButton *B_Ultima = nullptr;
    TNumEdit *NumEdit1 = nullptr;
    QComboBox *AdrockComboBox1 = nullptr;
    QPrintPreviewWidget *ppViewer1 = nullptr;
    QLabel *L_Status = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *Imprime1 = nullptr;
    QAction *Irparapgina1 = nullptr;
    QAction *Zoom1 = nullptr;
    QAction *Sair1 = nullptr;

public slots:
    void FormShow();
    void B_SairClick();
    void B_ImprimeClick();
    void B_PdfClick();
    void B_PrimeiraClick();
    void B_AnteriorClick();
    void B_ProximaClick();
    void B_UltimaClick();
    void NumEdit1Enter();
    void NumEdit1Exit();
    bool NumEdit1KeyDown(QKeyEvent *tecla);
    void ppViewer1PageChange();
    void ppViewer1StatusChange(const QString &status);
    void AdrockComboBox1Change(int item);
    void Imprime1Click();
    void Irparapgina1Click();
    void Zoom1Click();
    void Sair1Click();

protected:
    void showEvent(QShowEvent *e) override;

private:
    void gerar(QPrinter *impressora);
    QGraphicsView *visao() const;
    QList<QGraphicsItem *> paginasCena() const;
    int topoPagina(int pagina) const;
    int fundoPagina(int pagina) const;
    void irParaPagina(int pagina, bool fundo);

    QPrinter m_impressora;
    TRelatorio *m_relatorio = nullptr;
    bool m_gerado = false;
};
