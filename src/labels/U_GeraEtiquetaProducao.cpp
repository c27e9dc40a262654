#include "U_GeraEtiquetaProducao.h"

#include "BancoDados.h"
#include "Dialogos.h"
#include "Relogio.h"
#include "TextoValor.h"
#include "U_MensagemPadrao.h"

#include <QCoreApplication>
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
};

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

bool TRefGeraEtiqueta::aguardarTermino(int ms) const
{
    if (!d)
        return true;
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
    g->start();
    return ref;
}

void TGeraEtiquetaTesteira::run()
{
    const bool trava = !etiqueta.usaSpoolImpressora;
    if (trava)
        SecaoCriticaPorta().lock();
    QString erro;
    {
        std::optional<ConexaoThread> principal;
        std::optional<ConexaoThread> propria;
        try {
            principal.emplace(ALIAS_BANCO, ConexaoThread::Reaproveitavel);
            if (dataBaseNameThread.compare(ALIAS_BANCO, Qt::CaseInsensitive) != 0)
                propria.emplace(dataBaseNameThread, ConexaoThread::Reaproveitavel);
            Execute();
        } catch (const EAbort &) {
            // the step showed its message already
        } catch (const std::exception &e) {
            erro = TextoExcecao(e);
        } catch (...) {
            erro = QStringLiteral("Erro desconhecido.");
        }
    }
    if (!erro.isEmpty())
        qWarning("Geração de etiqueta encerrada: %s", qUtf8Printable(erro));
    {
        QMutexLocker l(&m_estado->mutex);
        m_estado->terminado = true;
        m_estado->erroFinal = erro;
        m_estado->condicao.wakeAll();
    }
    if (trava)
        SecaoCriticaPorta().unlock();
    QMutexLocker l(&m_estado->mutex);
    m_estado->gerador = nullptr;
    m_estado->encerrado = true;
    m_estado->condicao.wakeAll();
}

void TGeraEtiquetaTesteira::Execute()
{
    if (RecusarTrabalhoNaoSuportado())
        return;
    PrepararExecucao();
    for (int n = 0; n < etiqueta.qtdEtiquetas; ++n) {
        if (isInterruptionRequested())
            return;
        ProduzirEtiqueta();
    }
}

bool TGeraEtiquetaTesteira::RecusarTrabalhoNaoSuportado()
{
    // Export layouts come with a later version; such a job must not leave half of its work
    // behind, so it is refused before anything is written.
    if (!etiqueta.imprimeTesteira)
        return false;
    QList<double> ids{etiqueta.idLayoutImpressao};
    if (std::trunc(etiqueta.idLayoutImpressaoSecundaria) > 0)
        ids << etiqueta.idLayoutImpressaoSecundaria;
    for (const double id : ids) {
        Consulta q(QStringLiteral("Q_TipoLayout"),
                   QStringLiteral("SELECT COALESCE(NOVO_LAYOUT, 0) NOVO_LAYOUT FROM KALDA_VEN.LAYOUT_EXP\n"
                                  " WHERE ID_LAYOUT_EXP = :ID_LAYOUT_EXP"),
                   dataBaseNameThread);
        q.bind(QStringLiteral("ID_LAYOUT_EXP"), id).exec();
        if (q.next() && q.value(0).toInt() != 1) {
            Mensagem(QStringLiteral("O Layout Informado(") + TextoNumeroGeral(id) +
                         QStringLiteral(") é um layout de exportação, ainda não disponível nesta estação.\r"
                                        "Nenhuma etiqueta foi gerada."),
                     20);
            return true;
        }
    }
    return false;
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
        bool ok = ImprimirEtiqueta(false);
        if (ok)
            ok = ImprimirEtiqueta(true);
        if (!ok && e.seta2ViaImpressa)
            DesmarcarSegundaVia();
    }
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
        RelogioAtual().dormir(800);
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
    auto protegido = [&passo] {
        try {
            passo();
        } catch (...) {
            // the caller's screen must not stop the job
        }
    };
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        protegido();
        return;
    }
    QMetaObject::invokeMethod(app, protegido, Qt::BlockingQueuedConnection);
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
