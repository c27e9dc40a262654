#pragma once
// The station's own record of the boxes it took, kept on the workstation beside the database.
//
// A reading is written here before the PLC learns that the box was taken, and its outcome
// when it is known: the id of the log row being committed, then that it committed, then that
// the box is finished. Whatever the database or the station's process went through, every box
// found here without a finished outcome still becomes its log row once the database answers
// (DiarioCaixas::Pendentes), so no box leaves the line without a trace.
//
// One SQLite file per production line, database and workstation (Arquivo), in the folder of
// the setting Diario/Pasta (default: the user's data folder, "kalda-estacao"): an entry is only
// ever recovered on the database it was taken for. Each entry has a key unique across journals
// (Chave); the database keeps the keys of the rows it holds for entries, so a box whose outcome
// committed is known as such, and recovering an entry twice writes its row once.
//
// WAL with synchronous=NORMAL: a reading's entry reaches the disk before registrar() returns
// (it must survive a power cut: the PLC hears of the box next); the later state changes only
// survive a crash of the process, the database's keys tell the rest.
//
// A file SQLite cannot read is set aside (renamed, never deleted) and a new one started; the
// new journal keeps a notice of it until the station logged it and told the operator.
//
// Used by one thread only (the worker that opened it). Only the owner of the line's journal
// (PosseDiario) takes boxes or recovers entries.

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
        QString chave; // unique across journals
        QString leitura;
        QString erroLeitura;
        QDateTime instante;
        Estado estado = Lida;
        double idProducao = 0; // log row committed or being committed (0: none yet)
        bool sucesso = false;  // that row recorded the box (a lote_entrada row)
    };

    struct Aviso
    {
        qint64 id = 0;
        QString texto;
    };

    // Opens (creating when needed) the journal in `arquivo`. Throws Erro when it cannot.
    explicit DiarioCaixas(const QString &arquivo);
    ~DiarioCaixas();
    DiarioCaixas(const DiarioCaixas &) = delete;
    DiarioCaixas &operator=(const DiarioCaixas &) = delete;

    static QString Pasta();
    // The journal of `linha` for the database of the calling thread's session and the
    // workstation `estacao` (asks the server who it is). Throws ErroBanco as any statement.
    static QString Arquivo(int linha, const QString &estacao);
    // The same, for a database identity already known (IdentidadeBanco()).
    static QString Arquivo(int linha, const QString &estacao, const QString &identidadeBanco);
    static QString IdentidadeBanco();

    QString arquivo() const { return m_arquivo; }
    QString chave(qint64 id) const;

    // A reading taken; returns its entry id once it is on the disk.
    qint64 registrar(const QString &leitura, const QString &erroLeitura);
    // The whole reading of an entry registered with its first part.
    void completar(qint64 id, const QString &leitura, const QString &erroLeitura);
    void gravando(qint64 id, double idProducao, bool sucesso);
    void gravada(qint64 id);
    // The box is finished: nothing of it is left to do (on the disk before it returns).
    void concluir(qint64 id);
    // Entries not finished, oldest first.
    QList<Entrada> pendentes();

    // Notices for the operator and the log (a damaged journal set aside), oldest first.
    QList<Aviso> avisos();
    void avisoDado(qint64 id);

private:
    void abrir();
    void fechar();
    void exec(QSqlQuery &q);
    QString m_arquivo;
    QString m_conexao;
    QString m_identificador; // of this journal file, part of every entry's key
    QSqlDatabase m_db;
    std::unique_ptr<QSqlQuery> m_duravel;
    std::unique_ptr<QSqlQuery> m_normal;
    std::unique_ptr<QSqlQuery> m_registrar;
    std::unique_ptr<QSqlQuery> m_gravando;
    std::unique_ptr<QSqlQuery> m_gravada;
    std::unique_ptr<QSqlQuery> m_concluir;
};

// The one live owner of a journal: an exclusive lock on a file beside it, held across
// processes (released by the system when the owner's process ends, however it ends).
class PosseDiario
{
public:
    explicit PosseDiario(const QString &arquivoDiario);
    ~PosseDiario();
    PosseDiario(const PosseDiario &) = delete;
    PosseDiario &operator=(const PosseDiario &) = delete;

    // Takes the journal when nobody holds it; never waits. False while another owner holds
    // it (`pidDono`: its process, 0 when not known).
    bool tentar(qint64 *pidDono = nullptr);
    bool obtida() const { return m_obtida; }
    const QString &arquivoDiario() const { return m_arquivo; }

private:
    QString m_arquivo;
    int m_fd = -1;
    bool m_obtida = false;
};
