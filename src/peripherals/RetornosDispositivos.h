#pragma once
// The last text each device of a scale/reader line sent. The devices live in the interface
// thread and write here from their packet and socket events; the worker reads here, and waits
// here for something new instead of polling.

#include <QMutex>
#include <QString>
#include <QWaitCondition>

// The text without leading and trailing blanks and control characters (codes up to 32).
QString AparaTexto(const QString &texto);

class RetornosDispositivos
{
public:
    // Socket text kept for the frame extractor between two takes; a stream nobody takes keeps
    // only its newest part.
    static constexpr int TAMANHO_MAXIMO_SOCKET = 4096;

    QString vRetornoComPortLeitor() const;
    QString vRetornoComPortBalanca() const;
    QString vRetornossClientBalanca() const;
    // The reader's text, taken: a barcode is handed to the worker once.
    QString RetirarLeitor();
    void setvRetornoComPortLeitor(const QString &texto);
    void setvRetornoComPortBalanca(const QString &texto);
    // The socket's last text; it is also kept, in order, for RetirarTextoSocket().
    void setvRetornossClientBalanca(const QString &texto);

    // The socket text received since the last take (or since the last reset), in order.
    QString RetirarTextoSocket();

    // Per-box reset: the reader and serial scale texts are emptied; socket text received until
    // now belongs to an earlier box and is no longer handed out (the last text stays readable).
    void LimparLeitorBalanca();
    // The same for the scale alone: a barcode read meanwhile is the next box's.
    void LimparBalanca();

    // Grows with every change of any text; VersaoBalanca() only with the serial scale's.
    quint64 Versao() const;
    quint64 VersaoBalanca() const;

    // Waits until Versao() differs from `vista`, the holder is closed, or `ms` passed.
    void Aguardar(quint64 vista, int ms) const;

    // The stop: wakes every waiter, now and from then on.
    void Encerrar();
    bool Encerrado() const;

private:
    void mudou(); // with m_mutex held

    mutable QMutex m_mutex;
    mutable QWaitCondition m_condicao;
    QString m_leitor;
    QString m_balanca;
    QString m_socket;
    QString m_socketPendente;
    quint64 m_versao = 0;
    quint64 m_versaoBalanca = 0;
    bool m_encerrado = false;
};
