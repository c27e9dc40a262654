#pragma once
// The state of the production cycle as values: the box in hand (cleared before every reading),
// the limits of its order item and its tare (filled by the steps that read them).

#include <QDate>
#include <QString>
#include <QVariant>

// One box, from its reading to its records. The cycle starts every reading from a fresh one,
// so nothing of the box before can reach this box's rows or label.
struct Caixa
{
    // What the reading says and what the checks found.
    QString FRetorno; // the reading as received
    QString vERRO;    // the error text of the first check that failed (empty: none)
    QString FCodigoProduto;
    // The pre-label's serial: the reading's ten characters as read. Not the box number of the
    // label (numeroCaixaEtiqueta).
    QString FNumeroCaixa;
    QString FTemperatura;
    QString FTipoLinha;
    QString FPecas;
    QString FPeso;
    QString FPesoUN;
    QString FSequencialProduto;
    QString numero_op;
    bool layout_padrao = true;
    QVariant data_producao;
    QVariant data_Validade;
    QVariant data_abate;
    double vIdLoteEntrada = 0;
    double vPesoPadraoReal = 0;
    double vIdProcesso = 0;

    // Set by the steps, each before anything reads it.
    double Peso_Gravar = 0;
    QString Operacao;
    QString v_origem;
    QVariant codigo_almoxarifado;
    bool producao = false;
    bool reprocessa = false;
    bool reimpressao = false;
    bool reclassifica = false;
    // The box number drawn for the label and the lote_entrada row by the line's numbering rule
    // (empty when the rule could not be applied). Not the pre-label's serial (FNumeroCaixa).
    QString numeroCaixaEtiqueta;
    QString codigoFabricaCodBar; // factory code of the pre-label's line
    QVariant data_impressa;
    QDate p_data;
    double tipo_movimento = 0;
    QString v_especieMovimento;
    bool utilizaControlePC = false;
    QVariant sexo;

    // Weighed while the database was away and recorded once it was back: the box left the
    // line long before its label.
    bool pesadaSemBanco = false;
    // The pre-label named by the reading does not exist (its rows name none).
    bool preEtiquetaInexistente = false;
    // The failure that left the cycle while this box was in hand.
    QString textoExcecao;
};

// The weight and piece limits of the box's order item.
struct LimitesItem
{
    double peso_minimo = 0;
    double peso_maximo = 0;
    double peca_minima = 0;
    double peca_maxima = 0;
    // Items recorded with their standard weight: the measured net must lie within these.
    double pesopadraoMinimo = 0;
    double pesopadraoMaximo = 0;
};

// The tare of the box's product and packaging, as the tare step works it out.
struct Tara
{
    double vUtilizaEmbalagemPlastica = 0;
    double peso_embalagem_externa = 0;
    double tara_embalagem = 0;
    double peso_embalagem_agregado = 0;
    double taraAgregada = 0;
    double p_pesoCarretilha = 0;
    double p_pesoGancheira = 0;
    double p_tara = 0; // the whole tare taken from the weighed box
};
