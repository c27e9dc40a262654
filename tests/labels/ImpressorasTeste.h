#pragma once
// Real printers for the label tests: a raw TCP label printer that keeps every job it receives,
// and a spooled IPP printer (ippeveprinter on a private D-Bus) that stores its jobs as files.

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QWaitCondition>
#include <memory>

// Listens on 127.0.0.1 at an ephemeral port in a thread of its own; one job per connection,
// complete when the sender closed it.
class ImpressoraTcp
{
public:
    ImpressoraTcp();
    ~ImpressoraTcp();
    quint16 porta() const { return m_porta; }
    QString endereco() const; // "127.0.0.1:<port>"
    QList<QByteArray> trabalhos() const;
    bool aguardarTrabalhos(int quantidade, int ms = 5000) const;
    // Connections accepted so far (also those still open).
    int conexoes() const;
    // The `conexao`-th connection (from 1) is closed once `bytes` of it arrived, the rest left
    // unread, as a printer that drops the link mid-label: what it kept goes to cortados(),
    // not to trabalhos().
    void cortarConexao(int conexao, int bytes);
    QList<QByteArray> cortados() const;

    struct Estado;

private:
    std::shared_ptr<Estado> m_estado;
    QThread m_thread;
    quint16 m_porta = 0;
};

// A port number nothing listens on (bound, then released).
quint16 PortaLivre();

class ImpressoraIpp
{
public:
    ImpressoraIpp();
    ~ImpressoraIpp();
    bool iniciada() const { return m_iniciada; }
    QString erro() const { return m_erro; }
    QString uri() const;
    // Contents of the stored jobs, in job order.
    QList<QByteArray> trabalhos() const;
    // Names of the stored job files ("<job id>-<job name>.<ext>"), in job order.
    QStringList arquivosTrabalhos() const;
    bool aguardarTrabalhos(int quantidade, int ms = 10000) const;

private:
    QTemporaryDir m_dir;
    QProcess m_dbus;
    QProcess m_ipp;
    quint16 m_porta = 0;
    bool m_iniciada = false;
    QString m_erro;
};
