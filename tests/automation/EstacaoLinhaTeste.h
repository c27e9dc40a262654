#pragma once
// What the worker's tests on a real line share: a clock whose 800 ms label confirmation pause
// passes at once (every other pause, the PLC polling's included, is real, so the worker does
// not spin while it waits for boxes), and a station that records what the worker tells it.

#include "Automacao.h"
#include "Relogio.h"

#include <QObject>
#include <QStringList>

class RelogioSemConfirmacao : public Relogio
{
public:
    void dormir(int ms) override
    {
        if (ms < 800)
            Relogio::dormir(ms);
    }
};

class EstacaoTeste : public QObject, public EstacaoAutomacao
{
public:
    QObject *objetoEstacao() override { return this; }
    void StatusAutomacao(const QString &texto) override { status << texto; }
    void DicaStatusAutomacao(const QString &texto) override { dicas << texto; }
    void ExecutaBotaoAtualizar() override { ++atualizacoes; }
    void ErroAutomacao(bool) override { ++erros; }
    void ExecutarDepoisThread(Automacao *) override
    {
        terminou = true;
        ++terminados;
    }
    QStringList status;
    QStringList dicas;
    int atualizacoes = 0;
    int erros = 0;
    int terminados = 0;
    bool terminou = false;
};
