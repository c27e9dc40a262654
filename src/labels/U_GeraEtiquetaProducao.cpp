#include "U_GeraEtiquetaProducao.h"

#include "BancoDados.h"
#include "Configuracao.h"
#include "Dialogos.h"
#include "Relogio.h"
#include "SaidaImpressora.h"
#include "TextoValor.h"
#include "U_MensagemPadrao.h"

#include <QCoreApplication>
#include <algorithm>
#include <QProgressBar>
#include <QStatusBar>
#include <QWaitCondition>
#include <QWidget>
#include <optional>

struct EstadoGeracaoEtiqueta
{
    QMutex mutex;
    QWaitCondition condicao;
    bool terminado = false; // FprocessoTerminado
    bool encerrado = false; // the thread has left its run
    TGeraEtiquetaTesteira *gerador = nullptr;
    QString erroFinal;
    int recusadas = 0;
    QString motivoRecusa;
    bool semBancoAntesDaImpressao = false;
};

namespace {
// Label jobs whose thread has not ended yet, so the module can stop them before it goes away.
QMutex mutexTrabalhos;
QList<std::shared_ptr<EstadoGeracaoEtiqueta>> *trabalhos()
{
    static QList<std::shared_ptr<EstadoGeracaoEtiqueta>> lista;
    return &lista;
}

// Generator objects not yet freed (they free themselves on the interface thread).
QList<TGeraEtiquetaTesteira *> *objetos()
{
    static QList<TGeraEtiquetaTesteira *> lista;
    return &lista;
}

const QString TEXTO_INTERROMPIDA =
    QStringLiteral("Geração da etiqueta interrompida: a automação foi parada.");
const QString TEXTO_NAO_IMPRESSA = QStringLiteral("A etiqueta não foi impressa.");
} // namespace

TFixCriticalSection &SecaoCriticaPorta()
{
    static TFixCriticalSection secao;
    return secao;
}

namespace {
// Created with the unit, as the design has it: the lock exists before any job can start.
const bool secaoCriada = (SecaoCriticaPorta(), true);
} // namespace

// ---------------------------------------------------------------------------------------------

bool TRefGeraEtiqueta::FprocessoTerminado() const
{
    if (!d)
        return true;
    QMutexLocker l(&d->mutex);
    return d->terminado;
}

bool TRefGeraEtiqueta::aguardarTermino(int ms, bool comChamador) const
{
    if (!d)
        return true;
    // A caller told to stop takes its label job with it: the job ends at its next step instead
    // of the caller waiting for the whole of it.
    if ((comChamador && ThreadAtualDeveParar()) || EncerrandoModulo())
        Terminate();
    QMutexLocker l(&d->mutex);
    QDeadlineTimer prazo(ms);
    while (!d->terminado)
        if (!d->condicao.wait(&d->mutex, prazo))
            return d->terminado;
    return true;
}

bool TRefGeraEtiqueta::aguardarFim(int ms) const
{
    if (!d)
        return true;
    QMutexLocker l(&d->mutex);
    QDeadlineTimer prazo(ms);
    while (!d->encerrado)
        if (!d->condicao.wait(&d->mutex, prazo))
            return d->encerrado;
    return true;
}

void TRefGeraEtiqueta::Terminate() const
{
    if (!d)
        return;
    QMutexLocker l(&d->mutex);
    if (d->gerador)
        d->gerador->requestInterruption();
}

QString TRefGeraEtiqueta::erroFinal() const
{
    if (!d)
        return QString();
    QMutexLocker l(&d->mutex);
    return d->erroFinal;
}

int TRefGeraEtiqueta::etiquetasRecusadas() const
{
    if (!d)
        return 0;
    QMutexLocker l(&d->mutex);
    return d->recusadas;
}

QString TRefGeraEtiqueta::motivoRecusa() const
{
    if (!d)
        return QString();
    QMutexLocker l(&d->mutex);
    return d->motivoRecusa;
}

bool TRefGeraEtiqueta::semBancoAntesDaImpressao() const
{
    if (!d)
        return false;
    QMutexLocker l(&d->mutex);
    return d->semBancoAntesDaImpressao;
}

// ---------------------------------------------------------------------------------------------

TGeraEtiquetaTesteira::TGeraEtiquetaTesteira(const TEtiqueta &etq, bool etqInterna)
    : etiqueta(etq), m_estado(std::make_shared<EstadoGeracaoEtiqueta>())
{
    if (etqInterna) {
        etiqueta.etiquetaInterna = true;
        quantidadeEtiquetasInternas = etiqueta.qtdEtiquetas;
        etiqueta.qtdEtiquetas = 1;
    } else {
        etiqueta.Q_ParametrosAdicionais = nullptr;
        etiqueta.atualizarQuantidadeEtiquetasInternasImpressas = false;
        etiqueta.etiquetaInterna = false;
    }
    dataBaseNameThread = etiqueta.dataBaseName.trimmed();
    if (dataBaseNameThread.isEmpty())
        dataBaseNameThread = QStringLiteral("data_base");
}

TGeraEtiquetaTesteira::~TGeraEtiquetaTesteira()
{
    wait();
    QMutexLocker l(&mutexTrabalhos);
    objetos()->removeOne(this);
}

TRefGeraEtiqueta TGeraEtiquetaTesteira::CriarEtq(const TEtiqueta &etiqueta, bool etqInterna)
{
    RegistrarMensagemPadrao();
    auto *g = new TGeraEtiquetaTesteira(etiqueta, etqInterna);
    g->m_estado->gerador = g;
    // The generator frees itself after its run, in the interface thread's event loop (the
    // caller's thread may have none); the caller's reference keeps the flag alive.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        g->moveToThread(app->thread());
        connect(g, &QThread::finished, g, &QObject::deleteLater);
    }
    TRefGeraEtiqueta ref;
    ref.d = g->m_estado;
    {
        QMutexLocker l(&mutexTrabalhos);
        trabalhos()->append(g->m_estado);
        objetos()->append(g);
    }
    // A job asked for while the module goes away ends before its first step.
    if (EncerrandoModulo())
        g->requestInterruption();
    g->start();
    return ref;
}

bool TGeraEtiquetaTesteira::EncerrarTodos(int ms, const std::function<void()> &enquantoEspera)
{
    QList<std::shared_ptr<EstadoGeracaoEtiqueta>> lista;
    {
        QMutexLocker l(&mutexTrabalhos);
        lista = *trabalhos();
    }
    for (const auto &estado : std::as_const(lista)) {
        TRefGeraEtiqueta ref;
        ref.d = estado;
        ref.Terminate();
    }
    QDeadlineTimer prazo(ms);
    for (const auto &estado : std::as_const(lista)) {
        TRefGeraEtiqueta ref;
        ref.d = estado;
        while (!ref.aguardarFim(20)) {
            if (prazo.hasExpired())
                return false;
            if (enquantoEspera)
                enquantoEspera();
        }
    }
    // Their objects go now rather than through an event loop that may run after the module
    // has gone; a thread past its run only has its finishing left.
    QList<TGeraEtiquetaTesteira *> restantes;
    {
        QMutexLocker l(&mutexTrabalhos);
        restantes = *objetos();
    }
    for (TGeraEtiquetaTesteira *g : std::as_const(restantes)) {
        if (!g->wait(QDeadlineTimer(std::max<qint64>(prazo.remainingTime(), 0))))
            return false;
        delete g;
    }
    return true;
}

int TGeraEtiquetaTesteira::TrabalhosAtivos()
{
    QMutexLocker l(&mutexTrabalhos);
    return int(trabalhos()->size());
}

bool TGeraEtiquetaTesteira::pararSolicitado() const
{
    return isInterruptionRequested() || EncerrandoModulo();
}

void TGeraEtiquetaTesteira::registrarFalha(const QString &texto)
{
    if (m_falha.isEmpty())
        m_falha = texto.trimmed().isEmpty() ? TEXTO_NAO_IMPRESSA : texto.trimmed();
}

void TGeraEtiquetaTesteira::run()
{
    bool trava = !etiqueta.usaSpoolImpressora;
    // Another port job may hold the lock for as long as its operator message is open: a stop
    // must not wait for that.
    while (trava && !SecaoCriticaPorta().tryLock(50)) {
        if (pararSolicitado()) {
            trava = false;
            registrarFalha(TEXTO_INTERROMPIDA);
        }
    }
    QString erro;
    bool semBanco = false;
    m_enviosAntes = EnviosAImpressoraNestaThread();
    if (m_falha.isEmpty()) {
        std::optional<ConexaoThread> principal;
        std::optional<ConexaoThread> propria;
        try {
            principal.emplace(ALIAS_BANCO, ConexaoThread::Reaproveitavel);
            if (dataBaseNameThread.compare(ALIAS_BANCO, Qt::CaseInsensitive) != 0)
                propria.emplace(dataBaseNameThread, ConexaoThread::Reaproveitavel);
            Execute();
        } catch (const EAbort &) {
            // the step showed its message already
            registrarFalha(m_ultimaMensagem);
        } catch (const std::exception &e) {
            erro = TextoExcecao(e);
            semBanco = FalhaDeConexao(e) && !enviouAImpressora();
        } catch (...) {
            erro = QStringLiteral("Erro desconhecido.");
        }
    }
    if (!erro.isEmpty()) {
        qWarning("Geração de etiqueta encerrada: %s", qUtf8Printable(erro));
        registrarFalha(erro);
    }
    {
        QMutexLocker l(&m_estado->mutex);
        m_estado->terminado = true;
        m_estado->erroFinal = m_falha;
        m_estado->semBancoAntesDaImpressao = semBanco;
        m_estado->condicao.wakeAll();
    }
    if (trava)
        SecaoCriticaPorta().unlock();
    {
        QMutexLocker l(&mutexTrabalhos);
        trabalhos()->removeOne(m_estado);
    }
    QMutexLocker l(&m_estado->mutex);
    m_estado->gerador = nullptr;
    m_estado->encerrado = true;
    m_estado->condicao.wakeAll();
}

bool TGeraEtiquetaTesteira::enviouAImpressora() const
{
    return EnviosAImpressoraNestaThread() != m_enviosAntes;
}

void TGeraEtiquetaTesteira::Execute()
{
    if (pararSolicitado()) {
        registrarFalha(TEXTO_INTERROMPIDA);
        return;
    }
    PrepararExecucao();
    for (int n = 0; n < etiqueta.qtdEtiquetas; ++n) {
        if (pararSolicitado()) {
            // the labels not produced are labels missing
            registrarFalha(TEXTO_INTERROMPIDA);
            return;
        }
        ProduzirEtiqueta();
    }
}

void TGeraEtiquetaTesteira::PrepararExecucao()
{
    etiqueta.iteracaoEtiquetas = 0;
    NaThreadPrincipal([this] { IniciarStatusEtiquetas(); });
    if (etiqueta.qtdEtiquetas <= 0)
        etiqueta.qtdEtiquetas = 1;
    NaThreadPrincipal([this] { IniciarBarraProgresso(); });
}

void TGeraEtiquetaTesteira::ProduzirEtiqueta()
{
    TEtiqueta &e = etiqueta;
    ++e.iteracaoEtiquetas;
    if (e.numeroCaixa.toUpper() != QLatin1String("ISENTO")) {
        // The first label keeps a number the caller gave; every further label gets its own.
        if (e.numeroCaixa.isEmpty() || e.iteracaoEtiquetas > 1)
            e.numeroCaixa = GerarNumeroCaixa();
    }
    validouEtq = true;
    m_caixaEstornada = false;
    e.retornoValidacaoTesteira = true;
    if (e.validaTesteira) {
        ValidarEtiqueta();
        if (!validouEtq) {
            QMutexLocker l(&m_estado->mutex);
            ++m_estado->recusadas;
            m_estado->motivoRecusa = motivoRecusa;
        }
    }

    if (validouEtq && e.geraLoteEntrada) {
        e.producao = 1;
        GerarLoteEntrada();
    }
    if (e.atualizaLoteAbate == 1)
        AtualizarLoteAbate();
    if (validouEtq && e.atualizaPrateleira)
        AtualizarPrateleira();
    if (validouEtq && e.imprimeTesteira) {
        if (e.seta2ViaImpressa)
            MarcarSegundaVia();
        bool ok = false;
        try {
            ok = ImprimirEtiqueta(false);
            if (ok)
                ok = ImprimirEtiqueta(true);
        } catch (...) {
            // A print that ended the job (a missing layout, a lost session) printed nothing
            // either: its mark goes, and the job still ends with the print's own error.
            if (e.seta2ViaImpressa) {
                try {
                    DesmarcarSegundaVia();
                } catch (const std::exception &ex) {
                    qWarning("Segunda via da caixa %s não desmarcada: %s", qUtf8Printable(e.numeroCaixa),
                             qUtf8Printable(TextoExcecao(ex)));
                }
            }
            throw;
        }
        if (!ok && e.seta2ViaImpressa)
            DesmarcarSegundaVia();
        // Told to the operator or not, a label that did not print is the caller's to record.
        if (!ok)
            registrarFalha(m_ultimaMensagem);
    }
    if (!validouEtq)
        registrarFalha(m_ultimaMensagem);
    e.retornoValidacaoTesteira = validouEtq;

    NaThreadPrincipal([this] {
        AvancarBarraProgresso();
        AtualizarStatusEtiquetas();
        AtualizarRastreabilidade();
        AtualizarResumo();
        AtualizarPallet();
        AtualizarSaldoProducao();
    });

    if (validouEtq && (etiquetaImpressa || !e.imprimeTesteira)) {
        NaThreadPrincipal([this] { MostrarConfirmaPesagem(); });
        // A stop skips the confirmation's pause. Shorter only for long harness runs: the
        // operator needs the whole pause to see the box confirmed.
        static const int pausa = std::max(0, Configuracao(QStringLiteral("Etiqueta/PausaConfirmacao"), 800).toInt());
        if (!pararSolicitado() && pausa > 0 && e.pausaConfirmacao)
            RelogioAtual().dormir(pausa);
        NaThreadPrincipal([this] { OcultarConfirmaPesagem(); });
    } else {
        // A refused label is never a success, whatever the previous label's print did.
        e.retornoValidacaoTesteira = validouEtq && etiquetaImpressa;
    }
}

// ---------------------------------------------------------------------------------------------
// Operator messages and the caller's screen, both in the interface thread.

void TGeraEtiquetaTesteira::Mensagem(const QString &texto, int tamanhoFonte)
{
    mensagemSincronizada = texto;
    tamanhoFonteMsg = tamanhoFonte;
    disparaSomErro = true;
    m_ultimaMensagem = texto;
    MostrarMensagem();
}

void TGeraEtiquetaTesteira::MostrarMensagem()
{
    // Dialogos() hands the window to the interface thread and waits for the operator.
    RegistrarMensagemPadrao();
    Dialogos().exibir(PedidoMensagemPadrao(mensagemSincronizada, tamanhoFonteMsg, disparaSomErro));
}

void TGeraEtiquetaTesteira::NaThreadPrincipal(const std::function<void()> &passo)
{
    // A job without a screen of its caller (the line's box labels) has nothing to show there:
    // it does not wait on the interface thread for each of its steps.
    if (!etiqueta.temTela())
        return;
    // The caller's screen must not stop the job, and a stop must not wait for the interface
    // thread (it may be the one stopping everything): a step not yet run is then skipped.
    ExecutarNaThreadPrincipal(
        [passo] {
            try {
                passo();
            } catch (...) {
            }
        },
        [this] { return pararSolicitado(); });
}

void TGeraEtiquetaTesteira::IniciarStatusEtiquetas()
{
    if (!etiqueta.BarraStatus)
        return;
    etiqueta.BarraStatus->clearMessage();
    etiqueta.BarraStatus->showMessage(QStringLiteral("Etiquetas : 1 de ") + QString::number(etiqueta.qtdEtiquetas));
}

void TGeraEtiquetaTesteira::IniciarBarraProgresso()
{
    if (!etiqueta.BarraProgressao)
        return;
    etiqueta.BarraProgressao->setMinimum(0);
    etiqueta.BarraProgressao->setMaximum(etiqueta.qtdEtiquetas);
    etiqueta.BarraProgressao->setValue(0);
}

void TGeraEtiquetaTesteira::AvancarBarraProgresso()
{
    if (etiqueta.BarraProgressao)
        etiqueta.BarraProgressao->setValue(etiqueta.BarraProgressao->value() + 1);
}

void TGeraEtiquetaTesteira::AtualizarStatusEtiquetas()
{
    if (!etiqueta.BarraStatus)
        return;
    etiqueta.BarraStatus->showMessage(QStringLiteral("Etiquetas Impressas: ") +
                                      QString::number(etiqueta.iteracaoEtiquetas) + QStringLiteral(" de ") +
                                      QString::number(etiqueta.qtdEtiquetas));
}

void TGeraEtiquetaTesteira::AtualizarRastreabilidade()
{
    if (!etiqueta.Q_Rastreabilidade)
        return;
    try {
        etiqueta.Q_Rastreabilidade->Close();
        etiqueta.Q_Rastreabilidade->Open();
    } catch (...) {
    }
}

void TGeraEtiquetaTesteira::AtualizarResumo()
{
    if (!etiqueta.Q_Resumo)
        return;
    try {
        etiqueta.Q_Resumo->Close();
        etiqueta.Q_Resumo->Open();
    } catch (...) {
    }
}

void TGeraEtiquetaTesteira::AtualizarPallet()
{
    if (!etiqueta.Q_BuscaPallet)
        return;
    try {
        etiqueta.Q_BuscaPallet->Close();
    } catch (...) {
    }
    try {
        etiqueta.Q_BuscaPallet->Open();
    } catch (...) {
        MensagemPadrao(QStringLiteral("Problemas com a impressão da Etiqueta Pallet!"), 20, true);
    }
}

void TGeraEtiquetaTesteira::AtualizarSaldoProducao()
{
    TConjuntoDados *q = etiqueta.Q_SaldoProducao;
    if (!q)
        return;
    try {
        QString codigo;
        if (q->Active() && !q->IsEmpty())
            codigo = q->FieldByName(QStringLiteral("CODIGO_PRODUTO")).toString();
        q->Close();
        q->Open();
        if (!codigo.isEmpty())
            q->Locate(QStringLiteral("CODIGO_PRODUTO"), codigo);
        if (q->IsEmpty())
            q->Close();
    } catch (...) {
    }
}

void TGeraEtiquetaTesteira::MostrarConfirmaPesagem()
{
    if (!etiqueta.pnlConfirmaPesagem)
        return;
    etiqueta.pnlConfirmaPesagem->setVisible(true);
    etiqueta.pnlConfirmaPesagem->repaint();
}

void TGeraEtiquetaTesteira::OcultarConfirmaPesagem()
{
    if (etiqueta.pnlConfirmaPesagem)
        etiqueta.pnlConfirmaPesagem->hide();
}
