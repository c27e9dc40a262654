#include "EntryPoints.h"

#include "BancoDados.h"
#include "Dialogos.h"
#include "RelatorioTurno.h"
#include "Relogio.h"
#include "U_Datamodule_Library.h"
#include "U_Erro.h"
#include "U_KALDA.h"
#include "U_ProducaoAutomatizada.h"
#include "U_ThreadLeitura.h"

#include <QApplication>
#include <QLocale>
#include <memory>

namespace {

bool inicializado = false;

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
                       const char *horaInicio, const char *horaFim)
{
    const auto texto = [](const char *c) { return c ? QString::fromUtf8(c) : QString(); };
    GerarRelatorioTurnoPdf(texto(linha), texto(data), texto(arquivo), texto(horaInicio),
                           texto(horaFim));
}

void LibExit()
{
    if (!inicializado)
        return;
    // A worker still running would outlive the module's code.
    TThreadLeitura::EncerrarTodos(10000);
    // Connections the label jobs kept open go with the module.
    FecharConexoesOciosas();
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
}
