#pragma once
// Plays the operator for an unattended demo: picks a line on the station screen, starts the
// automation, lets the line run until it goes quiet, stops it, refreshes the grid, saves the
// screen and closes it. It works the screen through its controls, as a person would.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>

class QTimer;
class QWidget;

class OperadorDemo : public QObject
{
    Q_OBJECT
public:
    OperadorDemo(QSqlDatabase db, const QString &linha, int segundosOcioso, int segundosMaximo,
                 const QString &screenshot, QObject *parent = nullptr);
    void iniciar();
    int resultado() const { return m_resultado; }
    // After `segundos` of operation (0: never) the host closes with the line still running,
    // as when the ERP is closed without stopping the station.
    void setSairOperando(int segundos) { m_sairOperando = segundos; }
    // While operating, prints the screen's counters, grid rows and status line each time they
    // change ("operador: tela: ..."), for a harness that checks what the operator sees.
    void setRelatarTela(bool relatar) { m_relatarTela = relatar; }
    // The operator stops the line once this file exists (instead of waiting for a quiet line).
    void setArquivoParada(const QString &arquivo) { m_arquivoParada = arquivo; }

private:
    void passo();
    int linhasDoDia();
    void relatarTela();
    void falhar(const QString &motivo);

    enum Etapa { AguardandoTela, Operando, Parando, Encerrando };
    QSqlDatabase m_db;
    QString m_linha;
    int m_ocioso;
    int m_maximo;
    QString m_screenshot;
    QTimer *m_timer = nullptr;
    QPointer<QWidget> m_tela;
    Etapa m_etapa = AguardandoTela;
    int m_ultimaContagem = -1;
    QDateTime m_inicio;
    QDateTime m_ultimaMudanca;
    QDateTime m_pedidoParada;
    int m_resultado = 0;
    int m_sairOperando = 0;
    bool m_relatarTela = false;
    QString m_arquivoParada;
    QString m_ultimaTela;
};
