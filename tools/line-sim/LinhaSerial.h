#pragma once
// The scale/reader end of a line: a serial barcode reader on a pseudo-terminal, and the
// sequence of boxes that pass the scale and the reader.

#include "BalancaSimulada.h"
#include "PortaSerialSimulada.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A barcode reader: each code read goes out between a start and an end text (the end text
// defaults to CR LF, as the demo workstation expects).
class LeitorSimulado
{
public:
    bool abrir() { return m_porta.abrir(); }
    QString caminho() const { return m_porta.caminho(); }
    QString erro() const { return m_porta.erro(); }
    void setInicio(const QByteArray &texto) { m_inicio = texto; }
    void setFim(const QByteArray &texto) { m_fim = texto; }
    void ler(const QString &codigo) { m_porta.escrever(m_inicio + codigo.toLatin1() + m_fim); }
    // The port's bursts (PortaSerialSimulada::setRajadas).
    void setRajadas(int bytes, double intervaloMs) { m_porta.setRajadas(bytes, intervaloMs); }
    bool aguardarEnvio(int ms) const { return m_porta.aguardarEnvio(ms); }
    double maiorPausaRajadas() const { return m_porta.maiorPausaRajadas(); }
    void zerarMaiorPausaRajadas() { m_porta.zerarMaiorPausaRajadas(); }
    bool aguardarAbertura(const std::function<bool()> &continuar) const { return m_porta.aguardarAbertura(continuar); }
    void desligar() { m_porta.desligar(); }

private:
    PortaSerialSimulada m_porta;
    QByteArray m_inicio;
    QByteArray m_fim = QByteArrayLiteral("\r\n");
};

// A box for the scale and reader, from a reading in the conveyor's form: the 25 barcode
// characters, then the gross weight in grams and "g". False when it has no such parts.
struct CaixaSerial
{
    QString codigo;
    double kg = 0;
};
bool CaixaDaLeitura(const QString &leitura, CaixaSerial &caixa);

// Runs the boxes: each one is put on the scale, read by the reader `leituraMs` later, stays
// on the scale `permanenciaMs` (the station weighs meanwhile), leaves, and the next one comes
// `intervaloMs` later.
class LinhaSerial
{
public:
    LinhaSerial(BalancaSimulada &balanca, LeitorSimulado &leitor);
    ~LinhaSerial();
    LinhaSerial(const LinhaSerial &) = delete;
    LinhaSerial &operator=(const LinhaSerial &) = delete;

    void setCaixas(const QList<CaixaSerial> &caixas, bool repetir = false);
    void setTempos(int leituraMs, int permanenciaMs, int intervaloMs);
    void setRegistro(std::function<void(const QString &)> registro);
    // Draws each gap between boxes instead of the fixed one (called on the line's thread).
    void setGeradorIntervalo(std::function<int()> gerador);
    // The first box waits until the station opened the reader's port (and a settling second):
    // a code read before that would be read by nobody.
    void setAguardarEstacao(bool aguardar);
    void iniciar();
    void parar();
    int caixasLidas() const;

private:
    void executar();
    bool aguardar(int ms); // false when told to stop
    void log(const QString &linha);

    BalancaSimulada &m_balanca;
    LeitorSimulado &m_leitor;
    QList<CaixaSerial> m_caixas;
    bool m_repetir = false;
    bool m_aguardarEstacao = false;
    int m_leituraMs = 500;
    int m_permanenciaMs = 9000;
    int m_intervaloMs = 1000;
    std::function<int()> m_geradorIntervalo;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_parar = false;
    int m_lidas = 0;
    std::function<void(const QString &)> m_registro;
    std::thread m_thread;
};
