// The station form as the worker sees it: its snapshot for a run, what the worker reports, and
// the periodic restart that replaces it.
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

#include <limits>

using namespace textos_estacao;

QSqlRecord TF_ProducaoAutomatizada::LinhaSelecionada() const
{
    return Q_Empresa->Registro();
}

QSqlRecord TF_ProducaoAutomatizada::RegistroParametros() const
{
    return Q_ParametrosEstacao->Registro();
}

QSqlRecord TF_ProducaoAutomatizada::RegistroParametrosProducao() const
{
    return Q_ParametrosProducao->Registro();
}

QSqlRecord TF_ProducaoAutomatizada::RegistroProcesso() const
{
    return Q_Processo->Registro();
}

ContextoEstacao TF_ProducaoAutomatizada::Instantaneo() const
{
    ContextoEstacao i;
    i.linha = LinhaSelecionada();
    i.parametros = RegistroParametros();
    i.parametrosProducao = RegistroParametrosProducao();
    i.processo = RegistroProcesso();
    i.estacao = edtestacao->text();
    i.reiniciaThread = cbReiniciaThread->isChecked();
    return i;
}

void TF_ProducaoAutomatizada::StatusAutomacao(const QString &texto)
{
    // While the screen waits for its session, the worker's news is shown when it is back.
    if (m_semBanco && texto != TEXTO_SEM_BANCO) {
        m_statusSemBanco = texto;
        return;
    }
    edtprogresso->setText(texto);
}

void TF_ProducaoAutomatizada::DicaStatusAutomacao(const QString &texto)
{
    edtprogresso->setToolTip(texto);
}

void TF_ProducaoAutomatizada::ExecutaBotaoAtualizar()
{
    // Requests that arrive together (a box and its error rows, a burst after a pause) make
    // one refresh.
    if (!m_timerGrade) {
        m_timerGrade = new QTimer(this);
        m_timerGrade->setSingleShot(true);
        m_timerGrade->setInterval(100);
        connect(m_timerGrade, &QTimer::timeout, this,
                &TF_ProducaoAutomatizada::AtualizarGradeRecentes);
    }
    if (!m_timerGrade->isActive())
        m_timerGrade->start();
}

void TF_ProducaoAutomatizada::ErroAutomacao(bool reiniciar)
{
    vErroThread = true;
    vReiniciaThread = reiniciar;
}

bool TF_ProducaoAutomatizada::EhAutomacaoAtual(const Automacao *automacao) const
{
    return automacao && automacao == m_automacao;
}

void TF_ProducaoAutomatizada::MotivoParada(const QString &motivo)
{
    m_motivoParada = motivo;
}

void TF_ProducaoAutomatizada::ExecutarDepoisThread(Automacao *automacao)
{
    if (automacao && automacao == m_automacaoParando) {
        m_automacaoParando = nullptr;
        m_timerCancelamento->stop();
    }
    // A worker replaced by the periodic restart (or forgotten at close) ends quietly.
    if (!automacao || automacao != m_automacao)
        return;
    const QString motivo = std::exchange(m_motivoParada, QString());
    Protegido([this] {
        edtprogresso->setText(TEXTO_PARADO);
        if (vErroThread)
            AlternaAutomacao(false);
        if (vReiniciaThread)
            AlternaAutomacao(true);
    });
    // The worker is released after this handler: later stops and ticks find none.
    if (m_automacao == automacao)
        m_automacao = nullptr;
    // Told once the screen shows the stop, so the box does not hold the state change back.
    if (!motivo.isEmpty())
        CaixaMensagem(motivo, QStringLiteral(".:: Advertência ::."), QMessageBox::Warning,
                      QMessageBox::Ok);
}

void TF_ProducaoAutomatizada::TimerThreadTimer()
{
    // Periodic restart: stop the running worker, then start a fresh one. Neither waits: the
    // new worker takes the line once the old one finished its box and let go of it.
    // The new worker reads its devices' set-up on the screen's session: while the database
    // cannot be reached the running worker, which waits for it by itself, goes on, and the
    // restart follows once the session is back (a set-up that failed would stop the line).
    if (btnInicio->text() != TEXTO_PARAR)
        return;
    if (m_semBanco || !ConexaoViva(BancoDados(), std::numeric_limits<qint64>::max())) {
        m_reinicioAdiado = true;
        AguardarBanco();
        return;
    }
    m_reinicioAdiado = false;
    m_reinicioPeriodico = true;
    btnInicioClick();
    m_reinicioPeriodico = false;
    btnInicioClick();
}
