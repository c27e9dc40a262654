#include "EntryPoints.h"

#include "BancoDados.h"
#include "Dialogos.h"
#include "RegistroEstacao.h"
#include "RelatorioTurno.h"
#include "Relogio.h"
#include "U_Datamodule_Library.h"
#include "U_Erro.h"
#include "U_KALDA.h"
#include "U_ProducaoAutomatizada.h"
#include "U_ThreadLeitura.h"

#include "U_GeraEtiquetaProducao.h"
#include "U_MensagemPadrao.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocale>
#include <QPointer>
#include <memory>

namespace {

bool inicializado = false;

// Station forms opened without waiting: they live until the operator closes them, or until
// the module goes away.
QList<QPointer<TF_ProducaoAutomatizada>> formsAbertos;

// LibExit waits for the module's threads to end however long it takes (their code goes with
// the module); it says so in the log when they take longer than this.
constexpr int PRAZO_ENCERRAMENTO_MS = 10000;
// Each round asks them again to stop; from the second on, the statements they still run are
// cancelled (the first lets a box in hand finish).
constexpr int RODADA_ENCERRAMENTO_MS = 1000;

// Server and local clocks may differ by at most 0.125 day (three hours), bound included.
constexpr qint64 DIFERENCA_MAXIMA_MS = 3 * 60 * 60 * 1000;

struct CargaDoModulo
{
    CargaDoModulo()
    {
        // Loaded into a running application: start up now, as at load time.
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            InicializarModulo();
    }
} cargaDoModulo;

} // namespace

bool ModuloInicializado()
{
    return inicializado;
}

void InicializarModulo()
{
    if (inicializado)
        return;
    inicializado = true;
    InstalarRegistroEstacao();
    qInfo("Módulo da estação carregado (registro em %s)", qUtf8Printable(ArquivoRegistroEstacao()));
    RegistrarConfiguracoesEmVigor();
    F_Erro = new TF_Erro();
    DataModule_Library = new TDataModule_Library();
    DataModule_Library->DataModuleCreate();
    // Process-wide formats: dates "dd/mm/yyyy", decimal comma.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
}

void DBSync(int, void *handle, int)
{
    InicializarModulo();
    InstalarDialogoErro();
    DesanexarConexaoPrincipal();
    auto *db = static_cast<QSqlDatabase *>(handle);
    if (!db || !db->isValid() || !db->isOpen())
        throw Erro(QStringLiteral("A conexão do sistema não está aberta."));
    AnexarConexaoPrincipal(*db);
    const QString parametros = ParametrosSessaoBDE();
    DesanexarConexaoPrincipal();
    const QStringList linhas = parametros.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    DataModule_Library->setParams(linhas);
    AnexarConexaoPrincipal(*db);
    DataModule_Library->setIdiomaAtivo(IdiomaDosParametros(linhas));
}

void Ex_F_ProducaoAutomatizada(int, bool modal)
{
    auto form = std::make_unique<TF_ProducaoAutomatizada>();
    F_ProducaoAutomatizada = form.get();
    const QDateTime servidor = DataHoraServidor();
    const QDateTime local = RelogioAtual().agora();
    if (!modal) {
        form->setAttribute(Qt::WA_DeleteOnClose);
        formsAbertos.removeAll(nullptr);
        formsAbertos << form.get();
        form.release()->show();
        return;
    }
    const qint64 diferenca = servidor.msecsTo(local);
    if (diferenca > DIFERENCA_MAXIMA_MS || diferenca < -DIFERENCA_MAXIMA_MS) {
        CaixaMensagem(QStringLiteral("Data/hora do servidor é muito diferente do computador local."),
                      QStringLiteral(".:: Advertência ::."), QMessageBox::Warning, QMessageBox::Ok);
    } else {
        form->exec();
    }
    form.reset();
    F_ProducaoAutomatizada = nullptr;
}

void Ex_RelatorioTurno(const char *linha, const char *data, const char *arquivo,
                       const char *horaInicio, const char *horaFim, const char *primeiroRegistro,
                       const char *estacao)
{
    const auto texto = [](const char *c) { return c ? QString::fromUtf8(c) : QString(); };
    GerarRelatorioTurnoPdf(texto(linha), texto(data), texto(arquivo), texto(horaInicio),
                           texto(horaFim), texto(primeiroRegistro), texto(estacao));
}

void LibExit()
{
    if (!inicializado)
        return;
    // From here on no thread of the module waits for the interface thread (this one), and
    // whatever they queued to it is dropped.
    setEncerrandoModulo(true);
    QElapsedTimer espera;
    espera.start();

    // Open station forms go first: closing one stops its worker.
    for (const QPointer<TF_ProducaoAutomatizada> &f : std::as_const(formsAbertos)) {
        if (f)
            f->close();
    }
    for (const QPointer<TF_ProducaoAutomatizada> &f : std::as_const(formsAbertos))
        delete f.data();
    formsAbertos.clear();
    F_ProducaoAutomatizada = nullptr;

    // Workers and label jobs end while this thread keeps serving what they queue. The host
    // unloads the module when this returns: no thread may still run its code then.
    bool avisado = false;
    for (int rodada = 0;; ++rodada) {
        // Nothing they wait for in the database may hold them: a lock, a slow statement.
        if (rodada > 0)
            CancelarTodosOsComandos();
        bool terminaram = TThreadLeitura::EncerrarTodos(RODADA_ENCERRAMENTO_MS);
        terminaram = TGeraEtiquetaTesteira::EncerrarTodos(
                         RODADA_ENCERRAMENTO_MS,
                         [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }) &&
                     terminaram;
        // What they left queued (end handlers, their own deletion) runs now, not after unloading.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (terminaram && TGeraEtiquetaTesteira::TrabalhosAtivos() == 0)
            break;
        if (!avisado && espera.elapsed() >= PRAZO_ENCERRAMENTO_MS) {
            avisado = true;
            qCritical("LibExit: threads do módulo ainda em execução após %d ms (etiquetas: %d); "
                      "aguardando o seu fim",
                      PRAZO_ENCERRAMENTO_MS, TGeraEtiquetaTesteira::TrabalhosAtivos());
        }
    }

    // Connections the label jobs kept open go with the module.
    FecharConexoesOciosas();
    TTocadorSomErro::liberar();
    setTratadorExcecao(nullptr);
    RegistrarExibidor(PedidoDialogo::Erro, nullptr);
    TF_Erro *erro = F_Erro;
    F_Erro = nullptr;
    delete erro;
    TDataModule_Library *dm = DataModule_Library;
    DataModule_Library = nullptr;
    delete dm;
    DesanexarConexaoPrincipal();
    inicializado = false;
    setEncerrandoModulo(false);
    qInfo("Módulo da estação encerrado");
    RemoverRegistroEstacao();
}
