/*
 * Passes open devices and unfinished boxes from one worker to its successor through two
 * process-wide maps, one keyed by station and line, the other by journal. Abrir registers a
 * hand-over that Tomar later removes, so both sides share one object: the old worker fills it with
 * Entregar, the new one empties it with Receber or Desistir.
 */
#include "RepasseDispositivos.h"

#include <QMutexLocker>
#include <map>
#include <utility>

namespace {

// Guards both maps and is released before a hand-over's own m_mutex is taken, so the two locks
// never nest.
QMutex mutexPendentes;
// The station pointer serves only as a key and is never dereferenced.
std::map<std::pair<const void *, int>, std::shared_ptr<RepasseDispositivos>> pendentes;
std::map<QString, QList<CaixaRepetida>> caixas;

} // namespace

RepasseDispositivos::RepasseDispositivos() = default;
RepasseDispositivos::~RepasseDispositivos() = default;

std::shared_ptr<RepasseDispositivos> RepasseDispositivos::Abrir(const void *estacao, int linha)
{
    auto novo = std::make_shared<RepasseDispositivos>();
    std::shared_ptr<RepasseDispositivos> anterior;
    {
        QMutexLocker l(&mutexPendentes);
        auto &lugar = pendentes[{estacao, linha}];
        anterior = std::exchange(lugar, novo);
    }
    // Done outside the map lock, so closing devices does not hold up other stations.
    if (anterior) {
        if (std::unique_ptr<FonteLeitura> f = anterior->Desistir())
            f->Fechar();
    }
    return novo;
}

std::shared_ptr<RepasseDispositivos> RepasseDispositivos::Tomar(const void *estacao, int linha)
{
    QMutexLocker l(&mutexPendentes);
    const auto it = pendentes.find({estacao, linha});
    if (it == pendentes.end())
        return {};
    std::shared_ptr<RepasseDispositivos> r = std::move(it->second);
    pendentes.erase(it);
    return r;
}

void RepasseDispositivos::Reabrir(const void *estacao, int linha, std::shared_ptr<RepasseDispositivos> repasse)
{
    // The hand-over passed back wins over one registered meanwhile, which is given up as in Abrir.
    std::shared_ptr<RepasseDispositivos> anterior;
    {
        QMutexLocker l(&mutexPendentes);
        anterior = std::exchange(pendentes[{estacao, linha}], std::move(repasse));
    }
    if (anterior) {
        if (std::unique_ptr<FonteLeitura> f = anterior->Desistir())
            f->Fechar();
    }
}

void RepasseDispositivos::GuardarCaixas(const QString &arquivoDiario, const QList<CaixaRepetida> &guardadas)
{
    QMutexLocker l(&mutexPendentes);
    // Appends, so boxes kept by an earlier call stay first.
    caixas[arquivoDiario] += guardadas;
}

QList<CaixaRepetida> RepasseDispositivos::TomarCaixas(const QString &arquivoDiario)
{
    QMutexLocker l(&mutexPendentes);
    const auto it = caixas.find(arquivoDiario);
    if (it == caixas.end())
        return {};
    QList<CaixaRepetida> c = std::move(it->second);
    caixas.erase(it);
    return c;
}

void RepasseDispositivos::Entregar(std::unique_ptr<FonteLeitura> &fonte, const QString &arquivoDiario)
{
    QMutexLocker l(&m_mutex);
    // Test and move share one lock, so a concurrent Desistir either gets the devices or makes this
    // call leave them in `fonte`.
    if (!m_desistiu) {
        m_fonte = std::move(fonte);
        m_arquivoDiario = arquivoDiario;
    }
}

QString RepasseDispositivos::arquivoDiario() const
{
    QMutexLocker l(&m_mutex);
    // Empty again after Receber or Desistir, although m_arquivoDiario keeps its text.
    return m_fonte ? m_arquivoDiario : QString();
}

std::unique_ptr<FonteLeitura> RepasseDispositivos::Receber()
{
    QMutexLocker l(&m_mutex);
    return std::move(m_fonte);
}

std::unique_ptr<FonteLeitura> RepasseDispositivos::Desistir()
{
    QMutexLocker l(&m_mutex);
    // Never reset: a hand-over given up accepts no devices afterwards.
    m_desistiu = true;
    return std::move(m_fonte);
}
