// Sessions of ended label jobs kept for the next job with the same parameters.
#include "ConexoesOciosas.h"

#include "Conexao.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>

namespace {

struct Ociosa
{
    QString chave;
    std::shared_ptr<Conexao> conexao;
    QElapsedTimer desde; // when it was put aside
};

struct Reserva
{
    QMutex mutex;
    QList<Ociosa> ociosas;
};

Reserva &reserva()
{
    static Reserva r;
    return r;
}

// A station has one label job at a time (the port lock); two leave room for a host that
// runs another job beside it.
constexpr int OCIOSAS_POR_CHAVE = 2;

} // namespace

std::shared_ptr<Conexao> RetomarConexaoOciosa(const QString &chave)
{
    for (;;) {
        Ociosa o;
        {
            Reserva &r = reserva();
            QMutexLocker l(&r.mutex);
            const auto it = std::find_if(r.ociosas.begin(), r.ociosas.end(),
                                         [&chave](const Ociosa &x) { return x.chave == chave; });
            if (it == r.ociosas.end())
                return {};
            o = std::move(*it);
            r.ociosas.erase(it);
        }
        // The server may have dropped it while it waited (restart, idle timeout).
        if (o.conexao->viva(o.desde.elapsed()) && o.conexao->reaproveitavel())
            return o.conexao;
        o.conexao->fechar();
    }
}

void GuardarConexaoOciosa(const QString &chave, std::shared_ptr<Conexao> conexao)
{
    // A statement object still holding it would reach it from another job.
    if (conexao && conexao.use_count() == 1 && conexao->propria() && conexao->reaproveitavel()) {
        Reserva &r = reserva();
        QMutexLocker l(&r.mutex);
        const auto iguais = std::count_if(r.ociosas.cbegin(), r.ociosas.cend(),
                                          [&chave](const Ociosa &o) { return o.chave == chave; });
        if (iguais < OCIOSAS_POR_CHAVE) {
            QElapsedTimer desde;
            desde.start();
            r.ociosas.append({chave, std::move(conexao), desde});
            return;
        }
    }
    if (conexao)
        conexao->fechar();
}

void FecharConexoesOciosas()
{
    QList<Ociosa> todas;
    {
        Reserva &r = reserva();
        QMutexLocker l(&r.mutex);
        todas.swap(r.ociosas);
    }
    for (Ociosa &o : todas)
        o.conexao->fechar();
}

int ConexoesOciosas()
{
    Reserva &r = reserva();
    QMutexLocker l(&r.mutex);
    return int(r.ociosas.size());
}
