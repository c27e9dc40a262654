#pragma once
// The station's own record of the boxes it took, kept on the workstation beside the database.
//
// A reading is written here before the PLC learns that the box was taken, and its outcome
// when it is known: the id of the log row being committed, then that it committed, then that
// the box is finished. Whatever the database or the station's process went through, every box
// found here without a finished outcome still becomes its log row once the database answers
// (DiarioCaixas::Pendentes), so no box leaves the line without a trace.
//
// One SQLite file per production line, in the folder of the setting Diario/Pasta (default: the
// user's data folder, "kalda-estacao"). Diario/Sincronizar (default false) makes every write
// reach the disk before it returns, which survives a power cut but costs a disk flush per write;
// without it a write survives a crash of the station's process, not of the machine.
//
// Used by one thread only (the worker that opened it).

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <memory>

class QSqlQuery;

class DiarioCaixas
{
public:
    enum Estado {
        Lida = 0,     // reading taken, nothing committed yet
        Gravando = 1, // the box's log row `idProducao` is being committed
        Gravada = 2,  // the log row committed; the label (or error label) is pending
    };

    struct Entrada
    {
        qint64 id = 0;
        QString leitura;
        QString erroLeitura;
        QDateTime instante;
        Estado estado = Lida;
        double idProducao = 0; // log row committed or being committed (0: none yet)
        bool sucesso = false;  // that row recorded the box (a lote_entrada row)
    };

    // Opens (creating when needed) the journal of `linha`. Throws Erro when it cannot.
    explicit DiarioCaixas(int linha);
    ~DiarioCaixas();
    DiarioCaixas(const DiarioCaixas &) = delete;
    DiarioCaixas &operator=(const DiarioCaixas &) = delete;

    static QString Arquivo(int linha);

    // A reading taken; returns its entry id.
    qint64 registrar(const QString &leitura, const QString &erroLeitura);
    // The whole reading of an entry registered with its first part.
    void completar(qint64 id, const QString &leitura, const QString &erroLeitura);
    void gravando(qint64 id, double idProducao, bool sucesso);
    void gravada(qint64 id);
    // The box is finished: nothing of it is left to do.
    void concluir(qint64 id);
    // Entries not finished, oldest first.
    QList<Entrada> pendentes();

private:
    void exec(QSqlQuery &q);
    QString m_conexao;
    QSqlDatabase m_db;
    std::unique_ptr<QSqlQuery> m_registrar;
    std::unique_ptr<QSqlQuery> m_gravando;
    std::unique_ptr<QSqlQuery> m_gravada;
    std::unique_ptr<QSqlQuery> m_concluir;
};
