#include "OperadorDemo.h"

#include <QApplication>
#include <QComboBox>
#include <QAbstractItemModel>
#include <QDialog>
#include <QFile>
#include <QTableView>
#include <QTextDocumentFragment>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QWidget>

#include <cstdio>

OperadorDemo::OperadorDemo(QSqlDatabase db, const QString &linha, int segundosOcioso, int segundosMaximo,
                           const QString &screenshot, QObject *parent)
    : QObject(parent), m_db(db), m_linha(linha), m_ocioso(segundosOcioso), m_maximo(segundosMaximo),
      m_screenshot(screenshot)
{
}

void OperadorDemo::iniciar()
{
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &OperadorDemo::passo);
    m_timer->start(250);
}

int OperadorDemo::linhasDoDia()
{
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT count(*) FROM kalda_pcp.producao_automatica "
                               "WHERE data_criacao >= date_trunc('day', LOCALTIMESTAMP)")) ||
        !q.next())
        return -1;
    return q.value(0).toInt();
}

void OperadorDemo::relatarTela()
{
    if (!m_relatarTela || !m_tela)
        return;
    auto texto = [this](const char *nome) {
        auto *l = m_tela->findChild<QLabel *>(QLatin1String(nome));
        return l ? QTextDocumentFragment::fromHtml(l->text()).toPlainText().simplified() : QStringLiteral("?");
    };
    auto *grade = m_tela->findChild<QTableView *>(QStringLiteral("cxGrid1DBTableView1"));
    auto *status = m_tela->findChild<QLineEdit *>(QStringLiteral("edtprogresso"));
    const QString tela = QStringLiteral("%1 | %2 | grade: %3 | status: %4")
                             .arg(texto("lbAceitas"), texto("lbRejeitadas"))
                             .arg(grade && grade->model() ? grade->model()->rowCount() : -1)
                             .arg(status ? status->text() : QString());
    if (tela == m_ultimaTela)
        return;
    m_ultimaTela = tela;
    std::printf("operador: tela: %s\n", qPrintable(tela));
    std::fflush(stdout);
}

void OperadorDemo::falhar(const QString &motivo)
{
    std::fprintf(stderr, "kalda-host: operador: %s\n", qPrintable(motivo));
    m_resultado = 1;
    m_timer->stop();
    if (m_tela)
        m_tela->close();
}

void OperadorDemo::passo()
{
    const QDateTime agora = QDateTime::currentDateTime();
    // Checked before the messages: a line whose every box brings a message (a dead printer)
    // always has one open, and the host must still be closed on time.
    if (m_etapa == Operando && m_sairOperando > 0 && m_inicio.secsTo(agora) >= m_sairOperando) {
        std::printf("operador: host encerrado com a linha em operação depois de %lld s\n",
                    m_inicio.secsTo(agora));
        std::fflush(stdout);
        // The timer keeps running: a message that opens before the host's loop has ended
        // still gets its answer (it would otherwise hold the host open).
        m_sairOperando = 0;
        m_etapa = Encerrando;
        m_tela = nullptr;
        // exit(), not quit(): quit() first asks the windows to close, and the station refuses
        // that while its line runs; the host leaving is not a request.
        QCoreApplication::exit(0);
        return;
    }
    // A message for the operator: read it aloud (the log) and acknowledge it.
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != m_tela) {
        QStringList textos;
        for (QLabel *l : modal->findChildren<QLabel *>())
            if (!l->text().trimmed().isEmpty())
                textos << l->text().trimmed();
        // The error dialog's text is in a text box.
        for (QPlainTextEdit *t : modal->findChildren<QPlainTextEdit *>())
            if (!t->toPlainText().trimmed().isEmpty())
                textos << t->toPlainText().simplified();
        std::printf("operador: mensagem \"%s\": %s (fechada)\n", qPrintable(modal->windowTitle()),
                    qPrintable(textos.join(QStringLiteral(" / "))));
        std::fflush(stdout);
        if (auto *d = qobject_cast<QDialog *>(modal))
            d->done(QDialog::Accepted);
        else
            modal->close();
        return;
    }
    switch (m_etapa) {
    case AguardandoTela: {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("F_ProducaoAutomatizada") && w->isVisible())
                m_tela = w;
        }
        if (!m_tela)
            return;
        auto *linhas = m_tela->findChild<QComboBox *>(QStringLiteral("DBLookupComboBox1"));
        auto *botao = m_tela->findChild<QPushButton *>(QStringLiteral("btnInicio"));
        if (!linhas || !botao)
            return falhar(QStringLiteral("tela da estação sem seleção de linha ou botão Iniciar"));
        const int i = linhas->findText(m_linha);
        if (i < 0)
            return falhar(QStringLiteral("linha \"%1\" não está na lista").arg(m_linha));
        linhas->setCurrentIndex(i);
        emit linhas->activated(i);
        if (!botao->isEnabled())
            return falhar(QStringLiteral("o botão Iniciar está desabilitado"));
        botao->click();
        std::printf("operador: linha \"%s\" escolhida, automação iniciada\n", qPrintable(m_linha));
        std::fflush(stdout);
        m_inicio = m_ultimaMudanca = agora;
        m_ultimaContagem = linhasDoDia();
        m_etapa = Operando;
        return;
    }
    case Operando: {
        if (!m_tela)
            return falhar(QStringLiteral("a tela da estação fechou durante a operação"));
        relatarTela();
        auto *status = m_tela->findChild<QLineEdit *>(QStringLiteral("edtprogresso"));
        const bool parou = status && status->text() == QLatin1String("Parado");
        if (!m_arquivoParada.isEmpty() && !parou) {
            // Told when to stop: a quiet spell or an unreachable database is not the end.
            if (!QFile::exists(m_arquivoParada) && m_inicio.secsTo(agora) < m_maximo)
                return;
            m_ultimaMudanca = m_inicio.addSecs(-m_ocioso - 1);
        } else {
            const int n = linhasDoDia();
            if (n != m_ultimaContagem) {
                m_ultimaContagem = n;
                m_ultimaMudanca = agora;
            }
            // A line waiting for its PLC to answer again is not idle: the operator waits too.
            if (status && status->text().startsWith(QStringLiteral("Sem comunicação com o CLP")))
                m_ultimaMudanca = agora;
        }
        if (!parou && m_ultimaMudanca.secsTo(agora) < m_ocioso && m_inicio.secsTo(agora) < m_maximo)
            return;
        if (!parou) {
            m_tela->findChild<QPushButton *>(QStringLiteral("btnInicio"))->click();
            std::printf("operador: linha parada depois de %lld s\n", m_inicio.secsTo(agora));
        } else {
            std::printf("operador: a estação parou sozinha depois de %lld s\n", m_inicio.secsTo(agora));
        }
        std::fflush(stdout);
        m_pedidoParada = agora;
        m_etapa = Parando;
        return;
    }
    case Parando: {
        // let the last box's queued refreshes arrive, then show the day as it ended
        if (m_pedidoParada.msecsTo(agora) < 1500)
            return;
        if (auto *atualizar = m_tela->findChild<QPushButton *>(QStringLiteral("btnatualizar")))
            atualizar->click();
        m_etapa = Encerrando;
        return;
    }
    case Encerrando:
        if (!m_tela)
            return; // closing with the line running: only messages are answered now
        relatarTela();
        m_timer->stop();
        if (!m_screenshot.isEmpty() && !m_tela->grab().save(m_screenshot))
            m_resultado = 1;
        m_tela->close();
        return;
    }
}
