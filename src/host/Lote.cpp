// Statements sent together in one round trip.
#include "Lote.h"

#include "BancoDados.h"
#include "Conexao.h"

Lote &Lote::adicionar(Consulta &q)
{
    if (!m_consultas.isEmpty() && q.m_conexao != m_consultas.first()->m_conexao)
        throw Erro(QStringLiteral("Comandos de um lote em conexões diferentes: %1 e %2.")
                       .arg(m_consultas.first()->nome(), q.nome()));
    // The batch keeps bare pointers, so a statement must outlive the call to enviar().
    m_consultas.append(&q);
    return *this;
}

void Lote::enviar()
{
    // Emptied before anything can throw, so a failed batch leaves no statements behind for the
    // next one.
    const QList<Consulta *> consultas = std::exchange(m_consultas, {});
    if (consultas.isEmpty())
        return;
    // adicionar() admits a single connection, so the first statement's stands for the whole batch.
    Conexao &conexao = *consultas.first()->m_conexao;
    // Inside a transaction the answers stay good until it ends.
    const bool guardar = conexao.aceitaAdiado();
    QList<Conexao::Comando> comandos;
    for (Consulta *q : consultas) {
        // Earlier answers go first, so a failure further down does not leave old rows to be taken
        // for new ones.
        q->esquecerRespostaDoLote();
        q->liberarResultado();
        Conexao::Comando k;
        k.nome = q->nome();
        k.sql = q->m_sql;
        q->montar(k.nomePreparado, k.textos, k.nulos, false);
        comandos.append(std::move(k));
    }
    conexao.executar(comandos, true);
    for (qsizetype i = 0; i < comandos.size(); ++i)
        consultas[i]->receberDoLote(comandos[i].resultado, comandos[i].textos, comandos[i].nulos, guardar);
}
