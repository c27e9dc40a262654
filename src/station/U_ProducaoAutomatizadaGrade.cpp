// The station form's log grid and its session: refreshes, and reopening the session the
// server ended.
#include "U_ProducaoAutomatizada.h"

#include "BancoDados.h"
#include "Configuracao.h"
#include "ConjuntoDados.h"
#include "ContadoresLinha.h"
#include "ConsultasEstacao.h"
#include "Dialogos.h"
#include "GradeProducao.h"
#include "TextosEstacao.h"
#include "U_KALDA.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

using namespace textos_estacao;

namespace {
// The newest rows read again at each refresh of the worker: a box's rows may still change
// right after they were written (its label failing, the box undone).
constexpr int JANELA_GRADE = 50;
} // namespace

void TF_ProducaoAutomatizada::btnatualizarClick()
{
    Protegido([this] {
        if (m_timerGrade)
            m_timerGrade->stop();
        m_gradeCarregada = false;
        // Read whole once the session is back.
        if (m_semBanco)
            return;
        MainTable->Close();
        const QString textoData = TextoData();
        const QVariant dia = textoData.isEmpty() ? QVariant(QMetaType(QMetaType::QDate))
                                                 : QVariant(cxDateEdit1->date());
        const double linha = Q_Empresa->FieldByName(QStringLiteral("ID_LINHA_PRODUCAO")).toDouble();
        MainTable->ParamByName(QStringLiteral("data_criacao"), dia);
        MainTable->ParamByName(QStringLiteral("id_linha_producao"), linha);
        // The rows go straight into the grid's compact copy: a day of records held on the side
        // would cost several times the grid itself.
        ModeloMainTable->iniciarCarga();
        try {
            MainTable->Percorrer([this](const QSqlRecord &r) { ModeloMainTable->acrescentar(r); });
        } catch (const std::exception &e) {
            // A lost session keeps the rows on screen until they can be read again.
            if (SemBanco(e))
                return;
            ModeloMainTable->definirRegistros({});
            throw;
        } catch (...) {
            ModeloMainTable->definirRegistros({});
            throw;
        }
        ModeloMainTable->concluirCarga();
        AjustarAlturasVisiveis();
        m_gradeCarregada = true;
        m_dataGrade = dia;
        m_linhaGrade = linha;
    });
}

void TF_ProducaoAutomatizada::AjustarAlturasVisiveis()
{
    QTableView *g = cxGrid1DBTableView1;
    const int total = ModeloMainTable->rowCount();
    if (total == 0)
        return;
    int linha = std::max(g->rowAt(0), 0);
    // Rows change height as they are measured: go down until the screen is filled.
    for (int y = 0; linha < total && y <= g->viewport()->height(); ++linha) {
        g->resizeRowToContents(linha);
        y = g->rowViewportPosition(linha) + g->rowHeight(linha);
    }
}

void TF_ProducaoAutomatizada::AtualizarGradeRecentes()
{
    if (m_semBanco)
        return;
    const QString textoData = TextoData();
    const QVariant dia =
        textoData.isEmpty() ? QVariant(QMetaType(QMetaType::QDate)) : QVariant(cxDateEdit1->date());
    double linha = 0;
    try {
        linha = Q_Empresa->FieldByName(QStringLiteral("ID_LINHA_PRODUCAO")).toDouble();
    } catch (...) {
        return btnatualizarClick();
    }
    if (!m_gradeCarregada || dia != m_dataGrade || linha != m_linhaGrade ||
        ModeloMainTable->rowCount() == 0)
        return btnatualizarClick();
    Protegido([&] {
        const double desde = ModeloMainTable->idRecente(JANELA_GRADE - 1);
        QList<QSqlRecord> lidas;
        try {
            Consulta q(QStringLiteral("MainTable"), SqlEstacao::MainTableDesde);
            q.bind(QStringLiteral("data_criacao"), dia)
                .bind(QStringLiteral("id_linha_producao"), linha)
                .bind(QStringLiteral("desde_id"), desde)
                .exec();
            while (q.next())
                lidas << q.record();
        } catch (const std::exception &e) {
            if (SemBanco(e))
                return;
            throw;
        }
        for (const int r : ModeloMainTable->mesclarRegistros(lidas, desde))
            cxGrid1DBTableView1->resizeRowToContents(r);
        AjustarAlturasVisiveis();
    });
}

bool TF_ProducaoAutomatizada::SemBanco(const std::exception &e)
{
    if (!FalhaDeConexao(e))
        return false;
    AguardarBanco();
    return true;
}

void TF_ProducaoAutomatizada::AguardarBanco()
{
    if (m_semBanco)
        return;
    m_semBanco = true;
    m_pausaBanco = 0;
    m_statusSemBanco = edtprogresso->text();
    edtprogresso->setText(TEXTO_SEM_BANCO);
    // First attempt at once, from the event loop (not inside the read that failed).
    m_timerBanco->start(0);
}

void TF_ProducaoAutomatizada::ReabrirBanco()
{
    if (!m_semBanco)
        return;
    if (!ReabrirConexaoPrincipal()) {
        // The worker's pause: from 250 ms, doubling, up to the setting.
        const int maxima = qMax(50, Configuracao(QStringLiteral("Banco/PausaReconexaoMaxima"), 10000).toInt());
        m_pausaBanco = m_pausaBanco == 0 ? qMin(250, maxima) : qMin(m_pausaBanco * 2, maxima);
        m_timerBanco->start(m_pausaBanco);
        return;
    }
    m_semBanco = false;
    m_pausaBanco = 0;
    if (edtprogresso->text() == TEXTO_SEM_BANCO)
        edtprogresso->setText(m_statusSemBanco);
    // Everything recorded meanwhile: the grid whole, and the counters with it.
    btnatualizarClick();
    if (m_reinicioAdiado)
        TimerThreadTimer();
}

