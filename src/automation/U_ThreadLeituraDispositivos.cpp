// The line changing hands: the worker takes its line's journal only once the run before let go
// of it, and the scale and reader come from that run still open, instead of closed and opened
// again while a box may be on its way.
#include "U_ThreadLeitura.h"

#include "BancoDados.h"
#include "CatalogoErros.h"
#include "CicloProducao.h"
#include "DiarioCaixas.h"
#include "U_KALDA.h"
#include "FonteDispositivos.h"
#include "RepasseDispositivos.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>

#include <utility>

namespace {

// While the run before this one (the periodic restart) still finishes its box.
const QString TEXTO_LINHA_ANTERIOR = QStringLiteral("Aguardando a automação anterior desta linha terminar...");
const QString TEXTO_LINHA_OUTRA_ESTACAO =
    QStringLiteral("Linha em uso por outra estação deste computador: aguardando que ela a libere...");
// How long a station waits for another station's process to let go of the line before it is
// refused: one being closed (or finishing its box) lets go within it.
constexpr int PRAZO_OUTRA_ESTACAO_MS = 5000;

} // namespace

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
        // learns that it follows a running line. The link stays open until this worker ends,
        // so the box in hand still tells the PLC "busy" and "ready": cut now, the PLC kept
        // offering a box already recorded, and the next worker took it again.
        RepasseDispositivos::Abrir(m_estacao, linha);
        return true;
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
    adotarDispositivos(std::move(fonte));
    return true;
}

void TThreadLeitura::adotarDispositivos(std::unique_ptr<FonteLeitura> fonte)
{
    auto *d = static_cast<FonteDispositivos *>(fonte.get());
    d->Repassar(*this);
    QMutexLocker l(&m_mutexFonte);
    m_fonte = std::move(fonte);
    m_dispositivos = d;
}

bool TThreadLeitura::tomarLinhaSemBanco()
{
    if (ehLinhaPLC() || !m_sucessor || m_dono.loadAcquire() != 0 || m_dispositivos.load())
        return false;
    std::shared_ptr<RepasseDispositivos> repasse;
    {
        QMutexLocker l(&m_mutexFonte);
        repasse = m_repasseRecebido;
    }
    const QString arquivo = repasse ? repasse->arquivoDiario() : QString();
    if (arquivo.isEmpty())
        return false; // not handed over (yet)
    if (!m_posse || m_posse->arquivoDiario() != arquivo)
        m_posse = std::make_unique<PosseDiario>(arquivo);
    // The worker before lets go of the line right after it handed the devices over.
    if (!m_posse->tentar())
        return false;
    std::unique_ptr<FonteLeitura> fonte = repasse->Receber();
    if (!fonte)
        return false; // taken back meanwhile: set up again once the database answers
    {
        QMutexLocker l(&m_mutexFonte);
        m_repasseRecebido.reset();
    }
    m_arquivoDiario = arquivo;
    m_dono.storeRelease(1);
    adotarDispositivos(std::move(fonte));
    qInfo("Automação: linha e dispositivos recebidos sem conexão com o banco de dados; as caixas lidas são guardadas no diário");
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
        m_repasse->Entregar(m_fonte, m_arquivoDiario);
        if (!m_fonte)
            m_dispositivos = nullptr;
    }
    m_repasse.reset();
    if (m_fonte)
        m_fonte->Fechar();
}

bool TThreadLeitura::tomarLinha()
{
    const int linha = m_contexto.linha.value(QStringLiteral("ID_LINHA_PRODUCAO")).toInt();
    const QString arquivo = DiarioCaixas::Arquivo(linha, m_contexto.estacao);
    if (m_posse && m_posse->obtida() && m_posse->arquivoDiario() == arquivo)
        return true;
    m_dono.storeRelease(0);
    m_posse = std::make_unique<PosseDiario>(arquivo);
    QElapsedTimer espera;
    espera.start();
    bool avisado = false;
    qint64 pidDono = 0;
    while (!m_posse->tentar(&pidDono)) {
        if (terminoSolicitado())
            return false;
        // A worker of this process is the run the periodic restart (or a stop and start)
        // replaced, finishing its box: waited for. Another process is another station.
        const bool outraEstacao = pidDono != QCoreApplication::applicationPid();
        if (outraEstacao && espera.elapsed() >= PRAZO_OUTRA_ESTACAO_MS) {
            recusarLinha(pidDono);
            return false;
        }
        if (!avisado && espera.elapsed() >= 500) {
            status(outraEstacao ? TEXTO_LINHA_OUTRA_ESTACAO : TEXTO_LINHA_ANTERIOR);
            avisado = true;
        }
        // real time: another thread's end is awaited, not a moment of the line
        QThread::msleep(50);
    }
    m_arquivoDiario = arquivo;
    m_dono.storeRelease(1);
    if (avisado)
        statusNormal();
    return true;
}

void TThreadLeitura::recusarLinha(qint64 pidDono)
{
    QString linha = m_contexto.linha.value(QStringLiteral("DESCRICAO")).toString().trimmed();
    if (linha.isEmpty())
        linha = m_contexto.linha.value(QStringLiteral("ID_LINHA_PRODUCAO")).toString();
    const QString motivo =
        QStringLiteral("A linha \"%1\" já está sendo atendida por outra estação de produção deste computador "
                       "(processo %2), no mesmo banco de dados. Duas estações não podem atender a mesma linha: "
                       "esta estação não tomou nenhuma caixa. Feche a outra estação e inicie esta novamente.")
            .arg(linha, pidDono != 0 ? QString::number(pidDono) : QStringLiteral("desconhecido"));
    try {
        GravaProducaoAutomatica(RegistroProducaoAutomatica::SemCaixa(
            m_contexto.linha.value(QStringLiteral("ID_LINHA_PRODUCAO")).toDouble(),
            MensagemErro(QStringLiteral("ERROR_9999")) + QStringLiteral(" - ") + motivo));
    } catch (const std::exception &e) {
        qWarning("Falha ao registrar a recusa da linha: %s", e.what());
    }
    const Automacao *origem = this;
    // Not started again by the restart box: the other station still holds the line.
    naEstacao([motivo, origem](EstacaoAutomacao *e) {
        if (e->EhAutomacaoAtual(origem)) {
            e->MotivoParada(motivo);
            e->ErroAutomacao(false);
        }
    });
}

void TThreadLeitura::retomarLeitura(const CaixaRepetida &caixa)
{
    m_processador->LimparVariaveisCaixa();
    if (m_fonte && m_fonte->DevolverLeitura(caixa.leitura, caixa.peso))
        m_processador->RetomarLeitura(caixa);
}

bool TThreadLeitura::capturarSemBanco(QList<CaixaRepetida> &capturadas)
{
    // Only a line already taken has its journal (and only its owner writes there).
    if (ehLinhaPLC() || !m_fonte || m_arquivoDiario.isEmpty() || m_dono.loadAcquire() == 0)
        return false;
    const auto registrar = [this](const QString &leitura) -> qint64 {
        try {
            if (!m_diarioSemBanco)
                m_diarioSemBanco = std::make_unique<DiarioCaixas>(m_arquivoDiario);
            return m_diarioSemBanco->registrar(leitura, QString());
        } catch (const std::exception &e) {
            // still taken up once the session is back, on an entry made then
            qWarning("Diário de caixas: leitura sem banco não registrada: %s", qUtf8Printable(TextoExcecao(e)));
            return 0;
        }
    };
    CaixaRepetida caixa;
    if (!m_fonte->LerSemBanco(registrar, caixa))
        return false;
    qInfo("Caixa lida sem conexão com o banco de dados (%s): pesada agora (%s), verificada quando a conexão voltar",
          qUtf8Printable(caixa.leitura), caixa.peso ? qUtf8Printable(caixa.peso->isEmpty() ? QStringLiteral("sem peso") : *caixa.peso) : "não pesada");
    capturadas << caixa;
    return true;
}
