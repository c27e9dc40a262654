// The worker's scale and reader across the periodic restart: handed over still open, instead of
// closed and opened again while a box may be on its way.
#include "U_ThreadLeitura.h"

#include "BancoDados.h"
#include "FonteDispositivos.h"
#include "RepasseDispositivos.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include <utility>

bool TThreadLeitura::RepassarAoSucessor()
{
    QMutexLocker l(&m_mutexFonte);
    if (terminoSolicitado())
        return false;
    // A box this worker waits to run again goes to the next worker too (any line).
    m_reinicioPeriodico.storeRelease(1);
    const int linha = m_contexto.linha.value(QStringLiteral("ID_LINHA_PRODUCAO")).toInt();
    FonteDispositivos *d = m_dispositivos.load();
    if (!d && m_repasseRecebido) {
        // Replaced before its own hand-over came: the next worker gets it.
        RepasseDispositivos::Reabrir(m_estacao, linha, std::exchange(m_repasseRecebido, nullptr));
        return true;
    }
    if (ehLinhaPLC()) {
        // No devices to hand over (the PLC link is the worker's own): the next worker only
        // learns that it follows a running line.
        RepasseDispositivos::Abrir(m_estacao, linha);
        return false;
    }
    if (!d || !m_fonte)
        return false;
    m_repasse = RepasseDispositivos::Abrir(m_estacao, linha);
    d->ManterCaixaEmCurso();
    return true;
}

bool TThreadLeitura::receberDispositivos()
{
    std::shared_ptr<RepasseDispositivos> repasse;
    {
        QMutexLocker l(&m_mutexFonte);
        repasse = std::exchange(m_repasseRecebido, nullptr);
    }
    if (!repasse)
        return !terminoSolicitado(); // passed on to the next worker: this one ends
    std::unique_ptr<FonteLeitura> fonte = repasse->Receber();
    if (!fonte) {
        // The worker before closed them: set up again on the interface thread, as for a new run.
        QString erro;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, &fonte, &erro] {
                try {
                    fonte = std::make_unique<FonteDispositivos>(*this);
                } catch (const std::exception &e) {
                    erro = TextoExcecao(e);
                } catch (...) {
                    erro = QStringLiteral("falha desconhecida");
                }
            },
            Qt::BlockingQueuedConnection);
        if (!fonte) {
            qWarning("Balança e leitor não preparados: %s", qUtf8Printable(erro));
            const QString motivo =
                QStringLiteral("Não foi possível preparar a balança e o leitor de código de barras: %1").arg(erro);
            const Automacao *origem = this;
            naEstacao([motivo, origem](EstacaoAutomacao *e) {
                if (e->EhAutomacaoAtual(origem) && !motivo.isEmpty())
                    e->MotivoParada(motivo);
            });
            avisarErro();
            return false;
        }
    }
    auto *d = static_cast<FonteDispositivos *>(fonte.get());
    d->Repassar(*this);
    QMutexLocker l(&m_mutexFonte);
    m_fonte = std::move(fonte);
    m_dispositivos = d;
    return true;
}

void TThreadLeitura::liberarDispositivos()
{
    if (std::exchange(m_dispositivosLiberados, true))
        return;
    QMutexLocker l(&m_mutexFonte);
    if (m_repasseRecebido) {
        if (std::unique_ptr<FonteLeitura> f = std::exchange(m_repasseRecebido, nullptr)->Desistir())
            f->Fechar();
    }
    if (m_repasse && m_fonte) {
        m_repasse->Entregar(m_fonte);
        if (!m_fonte)
            m_dispositivos = nullptr;
    }
    m_repasse.reset();
    if (m_fonte)
        m_fonte->Fechar();
}
