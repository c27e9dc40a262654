#pragma once
// TBalanca: turns the strings a scale sends into a weight and a "stable" flag, and cuts
// fixed-length frames out of the text a network scale streams. A damaged, partial or doubtful
// string never yields a new weight: the previous reading stays.

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <optional>

class TBalanca
{
public:
    TBalanca();

    // One string from the scale. Outcome in Peso(), PesoEstavel(), StringProcessada().
    void processarString(const QVariant &stringBalanca);
    // Appends received text and returns the next complete frame (without its start
    // character), or the empty text.
    QString geraStringLeitura(const QString &str);

    qint16 PosicaoCaracterEstabilizacao() const { return FPosicaoCaracterEstabilizacao; }
    void setPosicaoCaracterEstabilizacao(qint16 v) { FPosicaoCaracterEstabilizacao = v; }
    QString CaracterPesoEstavel() const { return FCaracterPesoEstavel; }
    void setCaracterPesoEstavel(const QString &v) { FCaracterPesoEstavel = v; }
    qint16 PosicaoInicioPeso() const { return FPosicaoInicioPeso; }
    void setPosicaoInicioPeso(qint16 v) { FPosicaoInicioPeso = v; }
    qint16 TamanhoPeso() const { return FTamanhoPeso; }
    void setTamanhoPeso(qint16 v) { FTamanhoPeso = v; }
    qint16 CasasDecimaisPeso() const { return FCasasDecimaisPeso; }
    void setCasasDecimaisPeso(qint16 v) { FCasasDecimaisPeso = v; }
    qint16 UtilizaEstabilizacaoBalanca() const { return FUtilizaEstabilizacaoBalanca; }
    void setUtilizaEstabilizacaoBalanca(qint16 v) { FUtilizaEstabilizacaoBalanca = v; }
    qint16 QuantidadeVerificacoesPeso() const { return FQuantidadeVerificacoesPeso; }
    void setQuantidadeVerificacoesPeso(qint16 v) { FQuantidadeVerificacoesPeso = v; }
    double Peso() const { return FPeso; }
    bool PesoEstavel() const { return FPesoEstavel; }
    bool StringProcessada() const { return FStringProcessada; }
    void setStringProcessada(bool v) { FStringProcessada = v; }
    bool UtilizaProtocoloPrt1() const { return FUtilizaProtocoloPrt1; }
    void setUtilizaProtocoloPrt1(bool v) { FUtilizaProtocoloPrt1 = v; }
    qint16 ProtocoloCapturaPeso() const { return FProtocoloCapturaPeso; }
    void setProtocoloCapturaPeso(qint16 v) { FProtocoloCapturaPeso = v; }
    qint32 CaracterInicioString() const { return FCaracterInicioString; }
    void setCaracterInicioString(qint32 v) { FCaracterInicioString = v; }
    QDateTime UltimaLeituraBalanca() const { return FUltimaLeituraBalanca; }
    void setUltimaLeituraBalanca(const QDateTime &v) { FUltimaLeituraBalanca = v; }
    qint16 TamanhoBuffer() const { return FTamanhoBuffer; }
    void setTamanhoBuffer(qint16 v) { FTamanhoBuffer = v; }
    qint16 FormaEnvioPeso() const { return FFormaEnvioPeso; }
    void setFormaEnvioPeso(qint16 v) { FFormaEnvioPeso = v; }
    qint16 PosicaoInicioIndicadorPesagem() const { return FPosicaoInicioIndicadorPesagem; }
    void setPosicaoInicioIndicadorPesagem(qint16 v) { FPosicaoInicioIndicadorPesagem = v; }
    qint16 TamanhoIndicadorPesagem() const { return FTamanhoIndicadorPesagem; }
    void setTamanhoIndicadorPesagem(qint16 v) { FTamanhoIndicadorPesagem = v; }

    // What the frame extractor holds (for diagnostics).
    QString StringSerial() const { return FStringSerial; }
    // Drops what the frame extractor holds: a new weighing takes no frame begun before it.
    void LimparStringSerial();

    // Longest text the frame extractor keeps.
    static constexpr int TAMANHO_MAXIMO_BUFFER = 200;
    // Frame length when TamanhoBuffer is 0.
    static constexpr int TAMANHO_QUADRO_PADRAO = 25;

private:
    std::optional<double> extrairPeso(const QString &s) const;
    bool sinalNegativo(const QString &texto, QString &campo) const;
    QString extrairCaracterEstabilizacao(const QString &s) const;
    double extrairSequenciaPesagem(const QString &s);
    std::optional<double> extrairPesoProtocolo2(const QString &s);
    double divisorCasasDecimais() const;
    bool passaFiltroProtocolo2(const QString &s) const;
    void manterLeituraAnterior();

    qint16 FPosicaoCaracterEstabilizacao = 0;
    QString FCaracterPesoEstavel;
    qint16 FPosicaoInicioPeso = 0;
    qint16 FTamanhoPeso = 0;
    qint16 FCasasDecimaisPeso = 0;
    qint16 FUtilizaEstabilizacaoBalanca = 0;
    qint16 FQuantidadeVerificacoesPeso = 0;
    double FPesoAnterior = 0;
    double FPesoAnteriorChecagem = 0;
    double FPeso = 0;
    bool FPesoEstavel = false;
    bool FStringProcessada = false;
    bool FPesoEstavelAnterior = false;
    bool FUtilizaProtocoloPrt1 = false;
    qint16 FProtocoloCapturaPeso = 0;
    QString FStringSerial;
    qint32 FCaracterInicioString = 0;
    QDateTime FUltimaLeituraBalanca;
    qint16 FTamanhoBuffer = 0;
    qint16 FFormaEnvioPeso = 0;
    qint16 FPosicaoInicioIndicadorPesagem = 0;
    qint16 FTamanhoIndicadorPesagem = 0;
    qint32 QuantidadeVezesPesoVerificado = 0;
    qint32 QuantidadeChecagemPeso = 0;
    double vSeqPesagemAnterior = 0;
};
