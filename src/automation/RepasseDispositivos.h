#pragma once
// The periodic restart of a scale/reader line: the worker it replaces hands its open devices,
// and whatever they read meanwhile, to the worker built after it, instead of closing them
// while a box may be on its way. An operator's stop still closes them.

#include "ProcessadorCaixa.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <memory>
#include <optional>

class RepasseDispositivos
{
public:
    RepasseDispositivos();
    ~RepasseDispositivos();
    RepasseDispositivos(const RepasseDispositivos &) = delete;
    RepasseDispositivos &operator=(const RepasseDispositivos &) = delete;

    // Interface thread: the running worker of `estacao` on `linha` hands its devices to the
    // next worker built for that station and line. An earlier hand-over nobody took is given up.
    static std::shared_ptr<RepasseDispositivos> Abrir(const void *estacao, int linha);
    // Interface thread, while a worker is built: the hand-over waiting for it (taken once).
    static std::shared_ptr<RepasseDispositivos> Tomar(const void *estacao, int linha);
    // Interface thread: a worker replaced before it received its hand-over passes it on to the
    // next worker of that station and line.
    static void Reabrir(const void *estacao, int linha, std::shared_ptr<RepasseDispositivos> repasse);

    // The boxes a replaced worker was to run again or take up on its next session (its
    // session broke under them, or they were read while the database was away), in order:
    // kept for the next owner of that journal, instead of being written off.
    static void GuardarCaixas(const QString &arquivoDiario, const QList<CaixaRepetida> &caixas);
    static QList<CaixaRepetida> TomarCaixas(const QString &arquivoDiario);

    // The old worker at the end of its run: `fonte` goes to the new worker (and is emptied),
    // unless the new one gave up (then it stays with the caller, who closes it).
    void Entregar(std::unique_ptr<FonteLeitura> &fonte, const QString &arquivoDiario);
    // The journal of the line whose devices were handed over ("" until they were).
    QString arquivoDiario() const;
    // The new worker, once the old one let go of the line: the devices (null: none came).
    std::unique_ptr<FonteLeitura> Receber();
    // The new worker ends (or a newer hand-over replaces this one) without them: what came is
    // returned to be closed; what comes later the old worker closes.
    std::unique_ptr<FonteLeitura> Desistir();

private:
    mutable QMutex m_mutex;
    std::unique_ptr<FonteLeitura> m_fonte;
    QString m_arquivoDiario;
    bool m_desistiu = false;
};
