#pragma once
// ppRListError: the PLC/ERP error table on Letter pages, with sample readings as text and as
// a DataMatrix symbol.

#include "U_Preview.h"

#include <QImage>
#include <QList>
#include <QString>

class ConjuntoDados;
class QObject;
class QPainter;

class TRelatorioListaErros : public TRelatorio
{
public:
    struct Linha
    {
        QString codigo, descricao, label1, label2;
        QImage simbolo; // DataMatrix of label2; null when label2 is empty
    };

    explicit TRelatorioListaErros(QObject *dono);
    ~TRelatorioListaErros() override;

    // Closes and reopens Q_ListError on "Data_Base".
    void Abrir();
    const QList<Linha> &Linhas() const { return m_linhas; }

    QString Titulo() const override;
    void ConfigurarPagina(QPagedPaintDevice &dispositivo) const override;
    // Paints every page; runs BeforePrint first.
    void Imprimir(QPagedPaintDevice &dispositivo) override;

    // Loads the company logo into the header image the first time only.
    void ppRListErrorBeforePrint();
    const QImage &Imagem() const { return m_imagem; }
    int TagImagem() const { return m_tagImagem; }
    bool ImagemVisivel() const { return m_imagemVisivel; }
    void setImagemVisivel(bool visivel) { m_imagemVisivel = visivel; }

    int Paginas() const { return m_paginas; } // of the last painting

    static constexpr double LARGURAS_MM[3] = {25.781, 83.785, 87.884};

private:
    void cabecalho(QPainter &p, double mm, double largura) const;
    void rodape(QPainter &p, double mm, double largura, double altura, int pagina, const QString &impresso) const;

    ConjuntoDados *m_qListError = nullptr;
    QList<Linha> m_linhas;
    QImage m_imagem;
    int m_tagImagem = 0;
    bool m_imagemVisivel = true;
    int m_paginas = 0;
};
