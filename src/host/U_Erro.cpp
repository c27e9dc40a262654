/*
 * Turns the text of an unhandled error into what the user sees. The handler set by
 * InstalarDialogoErro passes the text to Translate, which either shows it through Exibir or, for
 * online accounting, records, lists and clears the inconsistencies. Exibir asks the database for a
 * friendlier text and sends a dialog request; the displayer registered here answers such requests
 * by filling F_Erro and running it modally. The raw text travels beside the translated one so that
 * both can be copied. The global F_Erro may be null, and both registered handlers then fall back
 * to simpler paths.
 */
#include "U_Erro.h"

#include "BancoDados.h"
#include "Dialogos.h"
#include "U_KALDA.h"
#include "NomeConsulta.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

TF_Erro *F_Erro = nullptr;

namespace {

const QString Q_Traducao = QStringLiteral("select kalda.pkg_erro_mensagem_erro(:1) mensagem");
const QString Q_GravaInconsistencia =
    QStringLiteral("SELECT KALDA_FIS.PKG_INCONSISTENCIA_CONTABIL_GRAVA_INCONSISTENCIA()");
const QString Q_ZeraInconsistencia =
    QStringLiteral("SELECT KALDA_FIS.PKG_INCONSISTENCIA_CONTABIL_ZERA_INCONSISTENCIA()");
const QString Q_ApagaInconsistencia = QStringLiteral("DELETE FROM KALDA_FIS.INCONSISTENCIA_CONTABILIZACAO");
// Abrir reads these columns by name. The description is cut to its first 250 characters.
const QString Q_Inconsistencias = QStringLiteral(
    "SELECT IC.CODIGO_EMPRESA, IC.DATA, IC.CHAVE, IC.ESPECIE, IC.DOCUMENTO,\n"
    "       SUBSTR(IC.DESCRICAO_ERRO, 1, 250) DESCRICAO_ERRO\n"
    "  FROM KALDA_FIS.INCONSISTENCIA_CONTABILIZACAO IC\n"
    " ORDER BY IC.DATA, IC.ESPECIE");

const QColor AZUL_MARINHO(0, 0, 128);

// Paints the whole background once, with a 26-pixel strip standing in for the title bar that the
// frameless window lacks.
QPixmap fundoDialogo(const QSize &tamanho)
{
    QPixmap fundo(tamanho);
    fundo.fill(Qt::white);
    QPainter p(&fundo);
    QLinearGradient faixa(0, 0, 0, 26);
    faixa.setColorAt(0, QColor(40, 60, 140));
    faixa.setColorAt(1, AZUL_MARINHO);
    p.fillRect(QRect(0, 0, tamanho.width(), 26), faixa);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(10, 0, tamanho.width() - 20, 26), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Mensagem"));
    QLinearGradient base(0, 26, 0, tamanho.height());
    base.setColorAt(0, Qt::white);
    base.setColorAt(1, QColor(226, 232, 245));
    p.fillRect(QRect(0, 26, tamanho.width(), tamanho.height() - 26), base);
    p.setPen(AZUL_MARINHO);
    // An outline one pixel wide covers one pixel more than the size given, so 479 by 208 needs 478
    // by 207 to keep its right and bottom edges inside the pixmap.
    p.drawRect(QRect(0, 0, tamanho.width() - 1, tamanho.height() - 1));
    return fundo;
}

// A null or unreadable value gives an empty cell. Exactly midnight counts as a date without time,
// so 00:00:00 shows the date alone and 14:30 shows both.
QString textoData(const QVariant &v)
{
    const QDateTime d = v.toDateTime();
    if (!d.isValid())
        return {};
    return d.time() == QTime(0, 0) ? d.toString(QStringLiteral("dd/MM/yyyy")) : d.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

} // namespace

TF_Erro::TF_Erro(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("F_Erro"));
    setWindowTitle(QStringLiteral("Mensagem"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // The children are placed by fixed coordinates and the background is painted for this size, so
    // the dialog must not be resized.
    setFixedSize(479, 208);
    QPalette branco = palette();
    branco.setColor(QPalette::Window, Qt::white);
    setPalette(branco);
    setAutoFillBackground(true);

    // Created first, so it stays beneath the widgets added after it.
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(rect());
    Image1->setPixmap(fundoDialogo(size()));

    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(22, 44, 53, 57);
    Image2->setAlignment(Qt::AlignCenter);
    Image2->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(48, 48));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(100, 44, 305, 90);
    Memo1->setReadOnly(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette pm = Memo1->palette();
    pm.setColor(QPalette::Text, AZUL_MARINHO);
    // Both the transparent base and the unfilled viewport are needed for the painted background to
    // show behind the text.
    pm.setColor(QPalette::Base, Qt::transparent);
    Memo1->setPalette(pm);
    Memo1->viewport()->setAutoFillBackground(false);
    // Replaces the editor's own context menu with PopupMenu1, opened by the connection below.
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);

    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("&OK"));
    SpeedButton1->setGeometry(379, 163, 80, 30);
    SpeedButton1->setCursor(Qt::PointingHandCursor);
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setStyleSheet(QStringLiteral("QToolButton { color: rgb(0, 0, 128); font-weight: bold; }"));

    PopupMenu1 = new QMenu(this);
    Copiarinformaestcnicas1 = PopupMenu1->addAction(QStringLiteral("Copiar informações técnicas"));
    Fechar1 = PopupMenu1->addAction(QStringLiteral("Fechar"));
    // Return is the main key and Enter the one on the numeric keypad; Qt treats them as different
    // keys.
    Fechar1->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    // Enter closes the dialog wherever the focus is, not only with the menu open.
    addAction(Fechar1);

    connect(SpeedButton1, &QToolButton::clicked, this, &TF_Erro::SpeedButton1Click);
    connect(Fechar1, &QAction::triggered, this, &TF_Erro::SpeedButton1Click);
    connect(Copiarinformaestcnicas1, &QAction::triggered, this, &TF_Erro::Copiarinformaestcnicas1Click);
    connect(Memo1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { PopupMenu1->popup(Memo1->mapToGlobal(p)); });
}

void TF_Erro::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Centres the dialog again at each showing, within the area left free by task bars. With that
    // area's centre at (960, 520), subtracting the dialog's own centre (239, 103) puts the top
    // left corner at (721, 417).
    if (QScreen *tela = screen())
        move(tela->availableGeometry().center() - rect().center());
    SpeedButton1->setFocus();
}

// The marker may stand anywhere in the text, but its case must match.
void TF_Erro::Translate(const QString &mensagem)
{
    if (mensagem.contains(QLatin1String("CTB_ONLINE")))
        ContabilidadeOnline();
    else
        Exibir(mensagem);
}

void TF_Erro::Exibir(const QString &mensagem)
{
    sMensagemTecnica = mensagem;
    QString texto = mensagem;
    // A failure here is swallowed because an error is already being reported. When the query
    // returns no row, the raw text also stays.
    try {
        Consulta q(CONSULTA(Q_Traducao));
        q.bind(QStringLiteral("1"), mensagem).exec();
        if (q.next())
            texto = q.value(QStringLiteral("mensagem")).toString();
    } catch (const std::exception &) {
        // without the ERP's translation (database unreachable, ...) the raw text is shown
        texto = mensagem;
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

void TF_Erro::ContabilidadeOnline()
{
    // If recording fails, the error is shown and the procedure stops before anything is listed or
    // cleared.
    try {
        Consulta(CONSULTA(Q_GravaInconsistencia)).exec();
    } catch (const std::exception &e) {
        Exibir(QString::fromUtf8(e.what()));
        return;
    }
    // The recorded inconsistencies are cleared whatever happens while listing them; a failure
    // is still shown once they are.
    QStringList falhas;
    // Has its own try block so that a failure to read or show the list still leads on to the
    // clearing below. An empty list opens no window.
    try {
        TF_InconsistenciaContabil lista(QApplication::activeWindow());
        lista.Abrir();
        if (!lista.Vazia())
            lista.exec();
    } catch (const std::exception &e) {
        falhas << QString::fromUtf8(e.what());
    }
    try {
        // Both statements stand or fall together: if either throws, the transaction's destructor
        // rolls back before the catch block runs.
        Transacao t;
        Consulta(CONSULTA(Q_ZeraInconsistencia)).exec();
        Consulta(CONSULTA(Q_ApagaInconsistencia)).exec();
        t.commit();
    } catch (const std::exception &e) {
        falhas << QString::fromUtf8(e.what());
    }
    // Up to two failures are shown as one message, a line each. Calling Exibir instead of
    // Translate keeps a failure text that itself contains CTB_ONLINE from starting this procedure
    // again.
    if (!falhas.isEmpty())
        Exibir(falhas.join(QLatin1Char('\n')));
}

// Shared by the button and the Enter keys; accepting is what the displayer reports as Ok.
void TF_Erro::SpeedButton1Click()
{
    accept();
}

void TF_Erro::Copiarinformaestcnicas1Click()
{
    const QString texto = QStringLiteral("****** Mensagem Exibida ******\n") + Memo1->toPlainText() +
                          QStringLiteral("\n\n****** Mensagem Técnica ******\n") + sMensagemTecnica +
                          QLatin1Char('\n');
    QApplication::clipboard()->setText(texto);
}

TF_InconsistenciaContabil::TF_InconsistenciaContabil(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("F_InconsistenciaContabil"));
    setWindowTitle(QStringLiteral("Inconsistências Contábeis"));
    resize(860, 420);
    auto *layout = new QVBoxLayout(this);
    // The six columns keep this order in the headers, in the cells built by Abrir and in the
    // widths of ImprimirLista; a change to one needs the others.
    Grade = new QTableWidget(0, 6, this);
    Grade->setObjectName(QStringLiteral("Grade"));
    Grade->setHorizontalHeaderLabels({QStringLiteral("Empresa"), QStringLiteral("Data"), QStringLiteral("Chave"),
                                      QStringLiteral("Espécie"), QStringLiteral("Documento"),
                                      QStringLiteral("Descrição")});
    Grade->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grade->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grade->verticalHeader()->hide();
    Grade->horizontalHeader()->setStretchLastSection(true);
    Grade->setWordWrap(true);
    layout->addWidget(Grade, 1);
    auto *botoes = new QHBoxLayout;
    botoes->addStretch(1);
    btnImprime = new QPushButton(QStringLiteral("&Imprime"), this);
    btnImprime->setObjectName(QStringLiteral("btnImprime"));
    // Dialog buttons are auto-default in Qt, so without this Enter could start a print.
    btnImprime->setAutoDefault(false);
    botoes->addWidget(btnImprime);
    layout->addLayout(botoes);
    connect(btnImprime, &QPushButton::clicked, this, &TF_InconsistenciaContabil::btnImprimeClick);
}

void TF_InconsistenciaContabil::Abrir()
{
    Consulta q(CONSULTA(Q_Inconsistencias));
    q.exec();
    // Cleared after the query has run, so reading again does not duplicate rows and a failed query
    // leaves the previous ones in place.
    Grade->setRowCount(0);
    while (q.next()) {
        const int linha = Grade->rowCount();
        Grade->insertRow(linha);
        const QVariant empresa = q.value(QStringLiteral("CODIGO_EMPRESA"));
        // A null company stays blank, since converting it to a number would show 0. The order must
        // follow the column headers.
        const QStringList celulas = {
            empresa.isNull() ? QString() : QString::number(empresa.toLongLong()),
            textoData(q.value(QStringLiteral("DATA"))),
            q.value(QStringLiteral("CHAVE")).toString(),
            q.value(QStringLiteral("ESPECIE")).toString(),
            q.value(QStringLiteral("DOCUMENTO")).toString(),
            q.value(QStringLiteral("DESCRICAO_ERRO")).toString(),
        };
        for (int c = 0; c < celulas.size(); ++c)
            Grade->setItem(linha, c, new QTableWidgetItem(celulas.at(c)));
    }
    Grade->resizeColumnsToContents();
    Grade->horizontalHeader()->setStretchLastSection(true);
}

bool TF_InconsistenciaContabil::Vazia() const
{
    return Grade->rowCount() == 0;
}

void TF_InconsistenciaContabil::btnImprimeClick()
{
    // Cancelling the print dialog ends quietly. ImprimirLista can throw, and does so inside
    // Protegido.
    Protegido([this] {
        QPrinter impressora(QPrinter::HighResolution);
        impressora.setDocName(windowTitle());
        QPrintDialog dialogo(&impressora, this);
        if (dialogo.exec() != QDialog::Accepted)
            return;
        ImprimirLista(impressora);
    });
}

void TF_InconsistenciaContabil::ImprimirLista(QPagedPaintDevice &dispositivo)
{
    // The company and date are fetched before painting begins, so an exception from them leaves
    // the print job unstarted.
    const QVariant empresa = EmpresaAtual();
    m_empresa = NomeEmpresa(empresa.isNull() ? 0 : empresa.toDouble());
    const QString hoje = DataHoraServidor().toString(QStringLiteral("dd/MM/yyyy"));
    // One arg call fills both %1 markers, so the period starts and ends on the server's current
    // date.
    m_periodo = QStringLiteral("Período: %1 a %1").arg(hoje);

    QPainter p;
    if (!p.begin(&dispositivo))
        throw Erro(QStringLiteral("Não foi possível iniciar a impressão."));
    // Device dots per millimetre: at 600 dpi, 600 / 25.4 is about 23.6. Measures below are given
    // in millimetres and multiplied by it.
    const double mm = dispositivo.logicalDpiY() / 25.4;
    const QRectF area = dispositivo.pageLayout().paintRect(QPageLayout::Millimeter);
    const double largura = area.width() * mm;
    const double altura = area.height() * mm;
    // Empresa, Data, Chave, Espécie, Documento, Descrição (the rest)
    const double fracoes[6] = {0.08, 0.13, 0.14, 0.10, 0.13, 0.42};
    QFont titulo(QStringLiteral("Arial"), 14, QFont::Bold);
    QFont normal(QStringLiteral("Arial"), 8);
    QFont negrito(QStringLiteral("Arial"), 8, QFont::Bold);
    // Measured for the output device, because screen metrics would give wrong row heights at
    // printer resolution.
    const QFontMetricsF medida(normal, &dispositivo);
    int pagina = 0;
    double y = altura;
    // Starts a page and leaves y at 27 mm, just below the rule. The first page already exists once
    // painting has begun, so newPage is called from the second on. The bold font is left set, and
    // callers must go back to the normal one.
    auto cabecalho = [&] {
        if (pagina > 0)
            dispositivo.newPage();
        ++pagina;
        p.setFont(titulo);
        p.drawText(QRectF(0, 0, largura, 9 * mm), Qt::AlignLeft | Qt::AlignVCenter, windowTitle());
        p.setFont(normal);
        p.drawText(QRectF(0, 9 * mm, largura, 5 * mm), Qt::AlignLeft | Qt::AlignVCenter, m_empresa);
        p.drawText(QRectF(0, 9 * mm, largura, 5 * mm), Qt::AlignRight | Qt::AlignVCenter, m_periodo);
        p.drawText(QRectF(0, 14 * mm, largura, 5 * mm), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("Página %1").arg(pagina));
        p.setFont(negrito);
        double x = 0;
        for (int c = 0; c < 6; ++c) {
            p.drawText(QRectF(x, 20 * mm, fracoes[c] * largura, 5 * mm), Qt::AlignLeft | Qt::AlignVCenter,
                       Grade->horizontalHeaderItem(c)->text());
            x += fracoes[c] * largura;
        }
        p.drawLine(QPointF(0, 25.5 * mm), QPointF(largura, 25.5 * mm));
        y = 27 * mm;
    };
    cabecalho();
    p.setFont(normal);
    for (int linha = 0; linha < Grade->rowCount(); ++linha) {
        const double larguraDescricao = fracoes[5] * largura - 1 * mm;
        const QString descricao = Grade->item(linha, 5)->text();
        // The wrapped description sets the height, with one text line as the minimum and 1 mm of
        // space added. The 1e6 height keeps the measuring rectangle from limiting the wrap.
        const double h = qMax(medida.height(),
                              medida.boundingRect(QRectF(0, 0, larguraDescricao, 1e6), Qt::TextWordWrap, descricao).height()) +
                         1 * mm;
        // Rows are not split between pages. With 277 mm of height, a 6 mm row at 272 would end at
        // 278, so it moves to a new page at 27.
        if (y + h > altura) {
            cabecalho();
            p.setFont(normal);
        }
        double x = 0;
        for (int c = 0; c < 6; ++c) {
            // The 1 mm taken off separates neighbouring columns and gives the description the same
            // width it was measured with.
            p.drawText(QRectF(x, y, fracoes[c] * largura - 1 * mm, h), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                       Grade->item(linha, c)->text());
            x += fracoes[c] * largura;
        }
        y += h;
    }
    p.end();
}

void InstalarDialogoErro()
{
    // F_Erro is looked up at each request, not when registering, so it may be created or cleared
    // later. Without it a plain message box answers, always with Ok.
    RegistrarExibidor(PedidoDialogo::Erro, [](const PedidoDialogo &p) {
        if (!F_Erro) {
            QMessageBox::critical(nullptr, p.titulo, p.texto);
            return int(QMessageBox::Ok);
        }
        // Filled from the request, so requests that did not come through Exibir also show and copy
        // their own texts.
        F_Erro->Memo1->setPlainText(p.texto);
        F_Erro->sMensagemTecnica = p.textoTecnico;
        // Closing by Esc rejects the dialog and is reported as Cancel.
        return F_Erro->exec() == QDialog::Accepted ? int(QMessageBox::Ok) : int(QMessageBox::Cancel);
    });
    setTratadorExcecao([](const QString &mensagem) {
        if (F_Erro) {
            F_Erro->Translate(mensagem);
            return;
        }
        // Without F_Erro the raw text serves as both message and technical text, with no
        // translation and no accounting procedure.
        PedidoDialogo p;
        p.tipo = PedidoDialogo::Erro;
        p.titulo = QStringLiteral("Mensagem");
        p.texto = mensagem;
        p.textoTecnico = mensagem;
        p.icone = QMessageBox::Critical;
        Dialogos().exibir(p);
    });
}
