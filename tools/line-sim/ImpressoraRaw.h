#pragma once
// A raw TCP label printer (the "port 9100" kind): every connection is one job, and what it
// carried, byte for byte, is stored as one file in a folder when the sender closes it.

#include "Despertador.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class ImpressoraRaw
{
public:
    explicit ImpressoraRaw(const QString &pasta);
    ~ImpressoraRaw();
    ImpressoraRaw(const ImpressoraRaw &) = delete;
    ImpressoraRaw &operator=(const ImpressoraRaw &) = delete;

    // Listens on host:porta (0 = a free port); creates the folder. False with erro().
    bool iniciar(const QString &host = QStringLiteral("127.0.0.1"), quint16 porta = 0);
    void parar();
    quint16 porta() const { return m_porta; }
    QString pasta() const { return m_pasta; }
    QString erro() const { return m_erro; }

    int etiquetasRecebidas() const { return m_recebidas; }
    // A flaky printer: each of the next `trabalhos` connections is reset once `bytes` of its
    // job arrived, and what arrived is thrown away (nothing printed).
    void cortarProximos(int trabalhos, int bytes);
    int trabalhosCortados() const { return m_cortados; }
    // Files stored so far, oldest first (full paths).
    QStringList arquivos() const;
    // Called on the printer's thread after each file is stored.
    void setAoReceber(std::function<void(const QString &arquivo, qint64 bytes)> f);
    // Called on the printer's thread the moment a job's last byte has arrived (its sender
    // closed), before its file is stored: when the label is at the printer.
    void setAoTerminarTrabalho(std::function<void(qint64 bytes)> f);

private:
    void executar();
    QString gravar(const QByteArray &dados);

    const QString m_pasta;
    int m_escuta = -1;
    Despertador m_despertar;
    std::thread m_thread;
    std::atomic<bool> m_parar{false};
    std::atomic<int> m_recebidas{0};
    std::atomic<int> m_cortar{0};
    std::atomic<int> m_bytesCorte{0};
    std::atomic<int> m_cortados{0};
    quint16 m_porta = 0;
    QString m_erro;
    mutable std::mutex m_mutex;
    QStringList m_arquivos;
    int m_numero = 0;
    std::function<void(const QString &, qint64)> m_aoReceber;
    std::function<void(qint64)> m_aoTerminar;
};
