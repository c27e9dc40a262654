#include "U_ThreadLeitura.h"

#include "BancoDados.h"
#include "CatalogoErros.h"
#include "CicloProducao.h"
#include "Configuracao.h"
#include "DiarioCaixas.h"
#include "Dialogos.h"
#include "PausaDobrada.h"
#include "FonteDispositivos.h"
#include "FontePLC.h"
#include "RepasseDispositivos.h"
#include "Relogio.h"
#include "U_GeraEtiquetaProducao.h"
#include "U_KALDA.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSet>

#include <optional>
#include <utility>

namespace {

const QString TEXTO_AGUARDANDO = QStringLiteral("ERP Disponível - Aguardando...");
const QString TEXTO_LENDO = QStringLiteral("Lendo Peso...");
// The PLC path's status while running.
const QString TEXTO_EXECUTANDO = QStringLiteral("Aguardando a pesagem...");
// While the database cannot be reached (any line).
const QString TEXTO_SEM_BANCO = QStringLiteral("Aguardando o banco de dados...");
// Workers alive in the process.
QMutex mutexVivos;
QSet<TThreadLeitura *> vivos;

} // namespace

namespace {
FabricaProcessadorCaixa &fabricaProcessador()
{
    static FabricaProcessadorCaixa f;
    return f;
}
} // namespace

void setFabricaProcessadorCaixa(FabricaProcessadorCaixa fabrica)
{
    fabricaProcessador() = std::move(fabrica);
}

std::unique_ptr<ProcessadorCaixa> CriarProcessadorCaixa(AmbienteCiclo &ambiente)
{
    if (const auto &f = fabricaProcessador())
        return f(ambiente);
    return std::make_unique<CicloProducao>(ambiente);
}

TThreadLeitura::TThreadLeitura(const ContextoEstacao &contexto, EstacaoAutomacao *estacao)
    : m_contexto(contexto), m_estacao(estacao),
      m_objetoEstacao(estacao ? estacao->objetoEstacao() : nullptr)
{
    setObjectName(QStringLiteral("TThreadLeitura"));
    m_esteira = m_contexto.linha.value(QStringLiteral("FORNECEDOR_ESTEIRA_AUTOMAT")).toString();
    const QVariant imprime = m_contexto.linha.value(QStringLiteral("IMPRIME_ETIQUETA_ERRO"));
    if (imprime.isNull())
        throw Erro(QStringLiteral("A linha de produção selecionada não informa se imprime etiqueta de "
                                  "erro (IMPRIME_ETIQUETA_ERRO): a automação não pode ser iniciada."));
    m_imprimeEtiquetaErro = imprime.toInt();

    // The worker frees itself when it ends, after the station's end handler ran.
    connect(this, &QThread::finished, QCoreApplication::instance(), [this] {
        if (m_objetoEstacao && m_estacao)
            m_estacao->ExecutarDepoisThread(this);
        deleteLater();
    });

    if (ehLinhaPLC()) {
        // Built by the periodic restart: the line ran a moment ago (see run()).
        m_sucessor = RepasseDispositivos::Tomar(estacao, m_contexto.linha.value(QStringLiteral("ID_LINHA_PRODUCAO")).toInt()) != nullptr;
        prepararPLC();
    } else {
        // After a periodic restart the devices come from the worker before, still open.
        m_repasseRecebido = RepasseDispositivos::Tomar(
            estacao, m_contexto.linha.value(QStringLiteral("ID_LINHA_PRODUCAO")).toInt());
        m_sucessor = m_repasseRecebido != nullptr;
        if (!m_repasseRecebido) {
            auto fonte = std::make_unique<FonteDispositivos>(*this);
            m_dispositivos = fonte.get();
            m_fonte = std::move(fonte);
        }
    }
    // Registered once it is built: a constructor that failed left nothing behind.
    QMutexLocker l(&mutexVivos);
    vivos.insert(this);
}

TThreadLeitura::~TThreadLeitura()
{
    m_posse.reset();
    {
        QMutexLocker l(&mutexVivos);
        vivos.remove(this);
    }
    // A worker that was never started (or already ended) still owns its devices here.
    liberarDispositivos();
    QMutexLocker l(&m_mutexFonte);
    m_fonte.reset();
}

bool TThreadLeitura::EncerrarTodos(int ms)
{
    QList<TThreadLeitura *> lista;
    {
        QMutexLocker l(&mutexVivos);
        lista = vivos.values();
    }
    bool todos = true;
    QList<QPointer<TThreadLeitura>> aguardados;
    for (TThreadLeitura *t : lista) {
        t->solicitarTermino();
        aguardados << t;
    }
    // The interface thread keeps serving what the workers queue to it while they end.
    QDeadlineTimer prazo(ms);
    for (const QPointer<TThreadLeitura> &t : std::as_const(aguardados)) {
        while (t && t->isRunning() && !t->wait(20)) {
            if (prazo.hasExpired()) {
                todos = false;
                break;
            }
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    }
    // The end handlers and deletions the workers queued run now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    {
        QMutexLocker l(&mutexVivos);
        lista = vivos.values();
    }
    // Never started (a station closed before starting, a failed set-up): nothing else frees them.
    for (TThreadLeitura *t : lista) {
        if (!t->isRunning())
            delete t;
    }
    return todos;
}

void TThreadLeitura::falhaSessao(const QString &detalhe)
{
    // Without its own session the worker can record nothing: the row goes through the
    // interface thread's session, where the database may still answer, and the station
    // shows the reason when it stops.
    const double idLinha = m_contexto.linha.value(QStringLiteral("ID_LINHA_PRODUCAO")).toDouble();
    qWarning("Automação sem conexão própria com o banco de dados: %s", qUtf8Printable(detalhe.trimmed()));
    const QString motivo =
        QStringLiteral("Não foi possível abrir a conexão da automação com o banco de dados:\n%1")
            .arg(detalhe.trimmed());
    const bool reinicia = m_contexto.reiniciaThread;
    const Automacao *origem = this;
    naEstacao([idLinha, detalhe, motivo, reinicia, origem](EstacaoAutomacao *e) {
        try {
            GravaProducaoAutomatica(RegistroProducaoAutomatica::SemCaixa(
                idLinha, MensagemErro(QStringLiteral("ERROR_9999")) + QStringLiteral(" - ") + detalhe.trimmed()));
        } catch (const std::exception &erro) {
            qWarning("Falha ao registrar o erro de conexão da automação: %s", erro.what());
        }
        // A worker replaced by the periodic restart must not stop the new run.
        if (e->EhAutomacaoAtual(origem)) {
            e->MotivoParada(motivo);
            e->ErroAutomacao(reinicia);
        }
    });
}

void TThreadLeitura::LimparVariaveisCaixa()
{
    // The devices' last texts belong to the box before; the reader's holder is thread-safe.
    if (FonteDispositivos *d = m_dispositivos.load())
        d->LimparVariaveisCaixa();
    if (m_processador)
        m_processador->LimparVariaveisCaixa();
}

void TThreadLeitura::setUtilizaRendimento(const QVariant &valor)
{
    QMutexLocker l(&m_mutexValores);
    m_utilizaRendimento = valor;
}

QVariant TThreadLeitura::utilizaRendimento() const
{
    QMutexLocker l(&m_mutexValores);
    return m_utilizaRendimento;
}

void TThreadLeitura::setIdioma(double idioma)
{
    QMutexLocker l(&m_mutexValores);
    m_idioma = idioma;
}

double TThreadLeitura::idioma() const
{
    QMutexLocker l(&m_mutexValores);
    return m_idioma;
}

bool TThreadLeitura::iniciada() const
{
    return m_iniciada.loadAcquire() != 0;
}

void TThreadLeitura::iniciar()
{
    if (m_iniciada.fetchAndStoreAcquire(1) == 0)
        start();
}

bool TThreadLeitura::terminoSolicitado() const
{
    return m_termino.loadAcquire() != 0;
}

void TThreadLeitura::solicitarTermino()
{
    m_termino.storeRelease(1);
    requestInterruption();
}

void TThreadLeitura::CancelarComando()
{
    CancelarComandoDaThread(this);
}

void TThreadLeitura::DesconectarThread()
{
    QMutexLocker l(&m_mutexFonte);
    if (m_fonte)
        m_fonte->Desconectar();
}

void TThreadLeitura::EscreverTagPLC(const QString &valor)
{
    // A worker that never owned the line (waiting for it, or refused) must not tell another
    // station's PLC anything.
    if (!ehLinhaPLC() || m_dono.loadAcquire() == 0)
        return;
    QMutexLocker l(&m_mutexFonte);
    if (m_fonte)
        m_fonte->Pronto(valor == QLatin1String("1"));
}

void TThreadLeitura::naEstacao(std::function<void(EstacaoAutomacao *)> chamada)
{
    // Runs on the interface thread, and only while the station form still exists.
    QPointer<QObject> alvo = m_objetoEstacao;
    EstacaoAutomacao *estacao = m_estacao;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alvo, estacao, chamada = std::move(chamada)] {
            if (alvo && estacao)
                chamada(estacao);
        },
        Qt::QueuedConnection);
}

void TThreadLeitura::avisarErro()
{
    const bool reinicia = m_contexto.reiniciaThread;
    const Automacao *origem = this;
    // A worker replaced by the periodic restart must not mark the new run as failed.
    naEstacao([reinicia, origem](EstacaoAutomacao *e) {
        if (e->EhAutomacaoAtual(origem))
            e->ErroAutomacao(reinicia);
    });
}

void TThreadLeitura::status(const QString &texto)
{
    naEstacao([texto](EstacaoAutomacao *e) { e->StatusAutomacao(texto); });
}

void TThreadLeitura::Aguardando()
{
    if (!ehLinhaPLC()) {
        status(TEXTO_AGUARDANDO);
        return;
    }
    // Written by the worker itself: nothing queued on the interface thread can hold the
    // line back, and a "1" the PLC did not confirm goes out again before the next poll.
    if (m_plc)
        m_plc->Escrever(true);
}

void TThreadLeitura::Sincronizar()
{
    if (!ehLinhaPLC()) {
        status(TEXTO_LENDO);
        return;
    }
    // Until the PLC has seen "0" it keeps offering the same box: no poll goes out before
    // this write was confirmed (FontePLC::ObterLeituraCaixa).
    if (m_plc)
        m_plc->Escrever(false);
}

void TThreadLeitura::LeituraRecebida(const QString &leitura)
{
    if (m_processador)
        m_processador->RegistrarLeitura(leitura);
}

void TThreadLeitura::ExecutaBotaoAtualizar()
{
    naEstacao([](EstacaoAutomacao *e) { e->ExecutaBotaoAtualizar(); });
}

TEtiqueta TThreadLeitura::MontarEtiquetaErro(int qtd, double idioma, const QString &numeroCaixa) const
{
    TEtiqueta etq;
    etq.imprimeTesteira = true;
    etq.geraLoteEntrada = false;
    etq.validaTesteira = false;
    etq.atualizaPrateleira = false;
    etq.validaPeso = false;
    etq.validaPcPrdRastreabilidade = false;
    etq.atualizaLoteAbate = 0;
    etq.portaImpressora =
        m_contexto.parametrosProducao.value(QStringLiteral("PORTA_IMPRESSORA_1")).toString().trimmed();
    etq.idLayoutImpressao = m_processador ? m_processador->LayoutEtiquetaErro().toDouble() : 0;
    etq.codigoEmpresa = EmpresaAtual();
    etq.idIdioma = idioma != 0 ? idioma : 14.0;
    etq.qtdEtiquetas = qtd;
    etq.usaSpoolImpressora = true;
    etq.numeroCaixa = numeroCaixa;
    etq.dataBaseName = QStringLiteral("data_base");
    etq.nomeTerminal = m_contexto.estacao;
    return etq;
}

bool TThreadLeitura::ImpressaoErro(int qtd, double idioma, const QString &numeroCaixa)
{
    try {
        const TRefGeraEtiqueta gerador =
            TGeraEtiquetaTesteira::CriarEtq(MontarEtiquetaErro(qtd, idioma, numeroCaixa), false);
        if (!gerador.valido())
            return false;
        // The generator reports the end of its job in every outcome. The row it labels is
        // committed: a stop of the station does not cancel it.
        while (!gerador.aguardarTermino(100, false)) {
        }
        return true;
    } catch (...) {
        return false;
    }
}

void TThreadLeitura::AvisarOperador(const QString &texto)
{
    naEstacao([texto](EstacaoAutomacao *) {
        CaixaMensagem(texto, QStringLiteral(".:: Advertência ::."), QMessageBox::Warning, QMessageBox::Ok);
    });
}

void TThreadLeitura::statusNormal()
{
    status(ehLinhaPLC() ? TEXTO_EXECUTANDO : TEXTO_AGUARDANDO);
}

void TThreadLeitura::run()
{
    // A database that goes away does not end the run: the worker waits for it with a growing
    // pause (bounded by Banco/PausaReconexaoMaxima, ms) and goes on. The box in hand when the
    // link broke runs again on the next session when nothing of it can have committed;
    // otherwise it stays in the station's journal and becomes its log row once the database
    // answers again (the cycle does that when it starts).
    const int pausaMaxima = qMax(50, Configuracao(QStringLiteral("Banco/PausaReconexaoMaxima"), 10000).toInt());
    int pausa = 0;
    bool conectou = false;
    std::optional<CaixaRepetida> repetir;
    // Boxes the devices read while the database was away, weighed then, in their order.
    QList<CaixaRepetida> capturadas;
    // What the devices received while the session was lost (a barcode read during the pause)
    // is the next box's, not the box before's: kept until a reading was taken after it.
    bool manterTextos = false;
    // The boxes the worker before left to run again or take up (a periodic restart).
    const auto herdar = [&] {
        QList<CaixaRepetida> herdadas = RepasseDispositivos::TomarCaixas(m_arquivoDiario);
        if (!repetir && !herdadas.isEmpty())
            repetir = herdadas.takeFirst();
        capturadas = herdadas + capturadas;
    };
    qInfo("Automação iniciada (linha %s, estação %s)", qUtf8Printable(m_contexto.linha.value(QStringLiteral("ID_LINHA_PRODUCAO")).toString()), qUtf8Printable(m_contexto.estacao));
    while (!terminoSolicitado()) {
        bool semBanco = false;
        try {
            ConexaoThread conexao;
            try {
                // The cycle's statements look rows up by their keys, where one plan per
                // statement serves every value: the server plans each once on this session
                // instead of again for each of the first boxes.
                try {
                    Consulta(QStringLiteral("Q_PlanosGenericos"),
                             QStringLiteral("SELECT set_config('plan_cache_mode', 'force_generic_plan', false)"))
                        .exec();
                } catch (const std::exception &e) {
                    // A server without the setting plans as it always did.
                    if (FalhaDeConexao(e))
                        throw;
                }
                // Nothing of the line is touched before it is this worker's alone.
                if (!tomarLinha())
                    break;
                if (!conectou)
                    herdar();
                if (!ehLinhaPLC() && !m_dispositivos.load()) {
                    // what the devices read while the line changed hands is kept
                    if (!receberDispositivos())
                        break;
                    manterTextos = true;
                }
                m_entradasRetomadas.clear();
                if (repetir)
                    m_entradasRetomadas.insert(repetir->entradaDiario);
                for (const CaixaRepetida &c : std::as_const(capturadas))
                    m_entradasRetomadas.insert(c.entradaDiario);
                m_diarioSemBanco.reset();
                m_processador = CriarProcessadorCaixa(*this);
                if (pausa != 0)
                    qInfo("Conexão da automação com o banco de dados restabelecida");
                if (pausa != 0 && ehLinhaPLC())
                    status(TEXTO_EXECUTANDO);
                pausa = 0;
                conectou = true;
                // The line hears "ready" once the box in hand is done.
                if (!repetir || repetir->soLeitura)
                    Aguardando();
                if (repetir && !terminoSolicitado()) {
                    const CaixaRepetida caixa = *std::exchange(repetir, std::nullopt);
                    if (caixa.soLeitura)
                        retomarLeitura(caixa);
                    else {
                        m_processador->LimparVariaveisCaixa();
                        m_processador->RepetirCaixa(caixa);
                    }
                }
                while (!terminoSolicitado()) {
                    if (!manterTextos)
                        LimparVariaveisCaixa();
                    else if (m_processador)
                        m_processador->LimparVariaveisCaixa();
                    if (manterTextos && !(m_fonte && m_fonte->LeituraDevolvida()))
                        manterTextos = false;
                    if (!capturadas.isEmpty() && !(m_fonte && m_fonte->LeituraDevolvida()))
                        retomarLeitura(capturadas.takeFirst());
                    QString erro;
                    const QString leitura = m_fonte ? m_fonte->ObterLeituraCaixa(erro) : QString();
                    if (!leitura.isEmpty() || !erro.isEmpty())
                        m_processador->ProcessarCaixa(leitura, erro);
                    if (leitura.isEmpty()) {
                        // no box: the source decides how long to wait before asking again
                        if (m_fonte)
                            m_fonte->AguardarProximaLeitura();
                        else
                            RelogioAtual().dormir(100);
                    }
                }
            } catch (const std::exception &e) {
                if (FalhaDeConexao(e)) {
                    semBanco = true;
                    manterTextos = m_dispositivos.load() != nullptr;
                    // (otherwise the journal gives the box its row)
                    CaixaRepetida caixa;
                    if (!repetir && m_processador && m_processador->CaixaARepetir(caixa)) {
                        if (caixa.soLeitura && m_fonte)
                            caixa.peso = m_fonte->TomarPesoSemBanco();
                        repetir = caixa;
                    }
                } else {
                    // The run ends: one row for the box in hand, the station told, the grid reloaded.
                    qWarning("Automação interrompida por erro: %s", qUtf8Printable(TextoExcecao(e)));
                    // A statement cancelled by the stop is no failure of the run.
                    if (!terminoSolicitado())
                        avisarErro();
                    if (!m_processador) {
                        // Ended before its first box (its journal could not be opened): the
                        // operator is told why.
                        const QString motivo = TextoExcecao(e);
                        const Automacao *origem = this;
                        naEstacao([motivo, origem](EstacaoAutomacao *estacao) {
                            if (estacao->EhAutomacaoAtual(origem))
                                estacao->MotivoParada(motivo);
                        });
                    }
                    if (m_processador) {
                        try {
                            m_processador->GravarLinhaExcecao();
                        } catch (const std::exception &) {
                            // the database itself failed: the journal keeps the box
                        }
                    }
                    ExecutaBotaoAtualizar();
                    m_processador.reset(); // its statements go before the connection
                    break;
                }
            }
            m_processador.reset(); // its statements go before the connection
        } catch (const std::exception &e) {
            // A run that never had its session stops with the reason; one whose database went
            // away waits for it to come back.
            const auto *banco = dynamic_cast<const ErroBanco *>(&e);
            // A worker of the periodic restart whose server went away meanwhile waits for it.
            if ((!conectou && !m_sucessor) || !dynamic_cast<const ErroConexao *>(banco)) {
                // No connection for this thread: nothing can be processed or recorded here.
                falhaSessao(TextoExcecao(e));
                break;
            }
            semBanco = true; // the server cannot be reached (yet)
        }
        if (!semBanco)
            break;
        if (pausa == 0)
            qWarning("Automação sem conexão com o banco de dados; nova tentativa em até %d ms", pausaMaxima);
        status(TEXTO_SEM_BANCO);
        pausa = PausaDobrada(pausa, qMin(250, pausaMaxima), pausaMaxima);
        for (int esperado = 0; esperado < pausa && !terminoSolicitado(); esperado += 50) {
            if (!conectou && tomarLinhaSemBanco())
                herdar();
            if (capturarSemBanco(capturadas))
                status(TEXTO_SEM_BANCO);
            else
                RelogioAtual().dormir(50);
        }
    }
    // Before the line is let go: the next worker finds the devices handed over, and the box
    // this one was to run again.
    if (repetir)
        capturadas.prepend(*repetir);
    if (!capturadas.isEmpty() && m_reinicioPeriodico.loadAcquire() != 0 && !m_arquivoDiario.isEmpty())
        RepasseDispositivos::GuardarCaixas(m_arquivoDiario, capturadas);
    m_diarioSemBanco.reset();
    liberarDispositivos();
    // The next run of the line may start once this one let go.
    m_dono.storeRelease(0);
    m_posse.reset();
    qInfo("Automação encerrada (linha %s)", qUtf8Printable(m_contexto.linha.value(QStringLiteral("ID_LINHA_PRODUCAO")).toString()));
    m_termino.storeRelease(1);
}
