#pragma once
// The shift report of a line: for a date and an optional time range, the boxes per product
// (net and gross kilograms, average box, pieces), the rejected boxes per error code with their
// texts, the failures that rejected no box and the labels printed, boxes per hour and rejects
// by cause as charts, and the separation lots opened with their sample boxes. Shown in the report preview or written to a PDF file.

#include "U_Preview.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QTime>

class QPainter;

struct DadosTurno
{
    struct Produto
    {
        QString codigo, descricao;
        int caixas = 0;
        double pesoLiquido = 0, pesoBruto = 0, pecas = 0;
        double pesoMedio() const { return caixas > 0 ? pesoLiquido / caixas : 0; }
    };
    struct Rejeicao
    {
        QString codigo, texto;
        int caixas = 0;
    };
    // A failure that turned no box away: a recorded box without its label, the PLC's link or
    // set-up, the station itself.
    struct Falha
    {
        QString tipo; // the kind, as the supervisor reads it
        QString codigo, texto;
        int quantidade = 0;
    };
    struct Lote
    {
        double sequencia = 0;
        QString produto;
        double pesoLimite = 0, pesoProduzido = 0;
        int caixas = 0, amostrasExigidas = 0;
        QString situacao;
        QStringList amostras; // pre-label serials of the boxes taken as samples
    };

    double idLinha = 0;
    QString linha;
    QString estacao; // only the rows of the boxes this workstation read (empty: the line's)
    QDateTime de, ate; // [de, ate)
    QList<Produto> produtos;
    QList<Rejeicao> rejeicoes;
    QList<QPair<QDateTime, int>>
        caixasPorHora; // accepted boxes, every hour of the range that has any
    QList<Lote> lotes;
    QList<Falha> falhas;
    int etiquetasImpressas = 0; // box labels of the accepted boxes that were printed
    // The log row of the shift's first box, when the caller knows it (0: none), and the rows of
    // the period written before it: how many and from when to when.
    double primeiroRegistro = 0;
    int anteriores = 0;
    QDateTime anterioresDe, anterioresAte;
    int segundasVias = 0;       // second copies printed at the station

    // Every hour the period touches, with its accepted boxes (0 when none).
    QList<QPair<QDateTime, int>> horasDoTurno() const;

    int totalCaixas() const;
    double totalLiquido() const;
    double totalBruto() const;
    double totalPecas() const;
    int totalRejeitadas() const;
};

// The period of a report: the whole date, or inicio to fim on that date; a fim not after inicio
// ends on the next day (a night shift).
QPair<QDateTime, QDateTime> PeriodoTurno(const QDate &dia, const QTime &inicio = {},
                                         const QTime &fim = {});

// Reads the report's figures on "Data_Base" of the calling thread (idLinha 0: every line).
DadosTurno LerDadosTurno(double idLinha, const QString &descricaoLinha, const QDate &dia,
                         const QTime &inicio = {}, const QTime &fim = {},
                         double primeiroRegistro = 0, const QString &estacao = {});

class TRelatorioTurno : public TRelatorio
{
public:
    explicit TRelatorioTurno(DadosTurno dados);

    const DadosTurno &Dados() const { return m_dados; }
    QString Titulo() const override;
    void ConfigurarPagina(QPagedPaintDevice &dispositivo) const override;
    void Imprimir(QPagedPaintDevice &dispositivo) override;
    int Paginas() const { return m_paginas; }

private:
    DadosTurno m_dados;
    int m_paginas = 0;
};

// Finds a line the session user may run by its id or its description ("TODAS" or 0: every
// line) and writes its report to arquivo. Raises Erro when the line is unknown or the date
// is not a date (dd/mm/aaaa or aaaa-mm-dd).
void GerarRelatorioTurnoPdf(const QString &linha, const QString &data, const QString &arquivo,
                            const QString &inicio = {}, const QString &fim = {},
                            const QString &primeiroRegistro = {}, const QString &estacao = {});
