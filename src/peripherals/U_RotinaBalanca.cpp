#include "U_RotinaBalanca.h"

#include "RotinasTexto.h"

#include <cmath>
#include <exception>

namespace {

// Text positions are 1-based and forgiving like the scale layouts stored in the ERP expect:
// a start before the text reads from its beginning, a count of zero or less reads nothing.
QString copia(const QString &s, int posicao, int quantidade)
{
    if (posicao < 1)
        posicao = 1;
    if (quantidade <= 0 || posicao > s.size())
        return {};
    return s.mid(posicao - 1, quantidade);
}

void removePrimeiro(QString &s, QChar c)
{
    const qsizetype i = s.indexOf(c);
    if (i >= 0)
        s.remove(i, 1);
}

QString semQuebras(const QString &s)
{
    QString r = s;
    r.remove(QLatin1Char('\r'));
    r.remove(QLatin1Char('\n'));
    return r;
}

// A field holds digits and blanks and at most one further point (the first comma and point
// are already gone).
bool campoNumerico(const QString &w)
{
    QString semPonto = w;
    removePrimeiro(semPonto, QLatin1Char('.'));
    semPonto.remove(QLatin1Char(' '));
    return SomenteDigitos(w) == semPonto;
}

} // namespace

// A scale that shows a negative weight (the platform unloaded below its zero) sends a sign: as
// the first character of the weight field that is not a blank, or as the last one before the
// field. Read without it, the digits would be a positive weight. A sign inside the field is
// taken out of it (made a blank).
bool TBalanca::sinalNegativo(const QString &texto, QString &campo) const
{
    qsizetype i = 0;
    while (i < campo.size() && campo.at(i) == QLatin1Char(' '))
        ++i;
    if (i < campo.size() && (campo.at(i) == QLatin1Char('-') || campo.at(i) == QLatin1Char('+'))) {
        const bool negativo = campo.at(i) == QLatin1Char('-');
        campo[i] = QLatin1Char(' ');
        return negativo;
    }
    qsizetype antes = qsizetype(qMax<int>(FPosicaoInicioPeso, 1)) - 2;
    while (antes >= 0 && antes < texto.size() && texto.at(antes) == QLatin1Char(' '))
        --antes;
    return antes >= 0 && antes < texto.size() && texto.at(antes) == QLatin1Char('-');
}

TBalanca::TBalanca() = default;

double TBalanca::divisorCasasDecimais() const
{
    return std::pow(10.0, FCasasDecimaisPeso);
}

QString TBalanca::extrairCaracterEstabilizacao(const QString &s) const
{
    return copia(s, FPosicaoCaracterEstabilizacao, 1);
}

std::optional<double> TBalanca::extrairPeso(const QString &s) const
{
    const QString texto = semQuebras(s);
    QString w = copia(texto, FPosicaoInicioPeso, FTamanhoPeso);
    // A field cut short is a frame cut short (a packet taken before the scale finished
    // sending): its digits are not the weight.
    if (w.size() < FTamanhoPeso)
        return std::nullopt;
    const bool negativo = sinalNegativo(texto, w);
    removePrimeiro(w, QLatin1Char(','));
    removePrimeiro(w, QLatin1Char('.'));
    if (!campoNumerico(w))
        return std::nullopt;
    double v = 0;
    if (!TextoParaNumero(w, v))
        return std::nullopt;
    const double peso = v / divisorCasasDecimais();
    if (!std::isfinite(peso))
        return std::nullopt;
    return negativo && peso != 0 ? -peso : peso;
}

double TBalanca::extrairSequenciaPesagem(const QString &s)
{
    const QString limpa = semQuebras(s);
    const QString resto = copia(limpa, FPosicaoInicioIndicadorPesagem, limpa.size());
    FTamanhoIndicadorPesagem = qint16(resto.indexOf(QLatin1Char(' ')) + 1);
    // the weight field starts right after the blank that closes the sequence number
    FPosicaoInicioPeso = qint16(FPosicaoInicioIndicadorPesagem + FTamanhoIndicadorPesagem);

    QString w = copia(limpa, FPosicaoInicioIndicadorPesagem, FTamanhoIndicadorPesagem);
    removePrimeiro(w, QLatin1Char(','));
    removePrimeiro(w, QLatin1Char('.'));
    double v = 0;
    if (!campoNumerico(w) || !TextoParaNumero(w, v))
        return vSeqPesagemAnterior;
    return v;
}

std::optional<double> TBalanca::extrairPesoProtocolo2(const QString &s)
{
    QString t = semQuebras(s);
    removePrimeiro(t, QLatin1Char('['));
    removePrimeiro(t, QLatin1Char(']'));
    t.replace(QLatin1Char('.'), SeparadorDecimal());

    FPesoEstavel = !t.isEmpty() && (t.at(0) == QLatin1Char('-') ||
                                    (t.at(0).unicode() >= u'0' && t.at(0).unicode() <= u'9'));
    if (t.startsWith(QLatin1Char('U')))
        t.remove(0, 1);

    double x = 0;
    if (!TextoParaNumero(t, x))
        return std::nullopt;

    QuantidadeVezesPesoVerificado = x == FPesoAnterior ? QuantidadeVezesPesoVerificado + 1 : 0;
    if (FUtilizaEstabilizacaoBalanca == 0 &&
        QuantidadeVezesPesoVerificado < FQuantidadeVerificacoesPeso)
        FPesoEstavel = false;
    if (FQuantidadeVerificacoesPeso == 0 && FUtilizaEstabilizacaoBalanca == 0)
        FPesoEstavel = false;
    FPesoAnterior = FPeso;
    return x;
}

bool TBalanca::passaFiltroProtocolo2(const QString &s) const
{
    QString c = s;
    removePrimeiro(c, QLatin1Char('['));
    removePrimeiro(c, QLatin1Char(']'));
    if (c.contains(QLatin1Char('[')) || c.contains(QLatin1Char(']')))
        return false;
    removePrimeiro(c, QLatin1Char('.'));
    if (c.contains(QLatin1Char('.')))
        return false;
    // "U" (unstable) may only lead the text, once
    if (c.indexOf(QLatin1Char('U')) > 0)
        return false;
    removePrimeiro(c, QLatin1Char('U'));
    return !c.contains(QLatin1Char('U'));
}

void TBalanca::manterLeituraAnterior()
{
    // The reading reported now stays as it is. Going back to FPesoAnterior would bring back an
    // older weight where it lags behind FPeso: after a confirmed bracketed weight, or on the
    // first string after a new weighing started at zero (the previous box's weight).
}

void TBalanca::processarString(const QVariant &stringBalanca)
{
    FStringProcessada = false;
    try {
        const QString s = stringBalanca.toString();

        if (FTamanhoBuffer > 0 && s.size() != FTamanhoBuffer) {
            manterLeituraAnterior();
            return;
        }

        if (FFormaEnvioPeso == 1) {
            const double seq = extrairSequenciaPesagem(s);
            if (seq != vSeqPesagemAnterior) {
                // a new weighing starts at zero
                FPesoAnterior = FPeso;
                FPesoEstavel = true;
                FPeso = 0;
                QuantidadeVezesPesoVerificado = 0;
                FStringProcessada = true;
                vSeqPesagemAnterior = seq;
                return;
            }
        }

        const bool protocolo2 = FProtocoloCapturaPeso == 2;
        if (protocolo2) {
            if (!passaFiltroProtocolo2(s)) {
                manterLeituraAnterior();
                return;
            }
            FStringProcessada = true;
            const bool estavelAntes = FPesoEstavel;
            const std::optional<double> x = extrairPesoProtocolo2(s);
            if (!x) {
                // an unreadable number is no reading at all: it must not confirm anything
                FPesoEstavel = estavelAntes;
                FStringProcessada = false;
                manterLeituraAnterior();
                return;
            }
            FPeso = *x;

            QuantidadeChecagemPeso =
                FPeso == FPesoAnteriorChecagem ? QuantidadeChecagemPeso + 1 : 0;
            FPesoAnteriorChecagem = FPeso;
            if (QuantidadeChecagemPeso >= 2) {
                FStringProcessada = true;
            } else {
                FPeso = FPesoAnterior;
                FPesoEstavelAnterior = FPesoEstavel;
                FStringProcessada = false;
            }
            return;
        }

        const std::optional<double> peso = extrairPeso(s);
        if (!peso) {
            // a damaged weight field neither counts as a reading nor towards stability
            manterLeituraAnterior();
            return;
        }
        FPeso = *peso;
        QuantidadeVezesPesoVerificado =
            FPeso == FPesoAnterior ? QuantidadeVezesPesoVerificado + 1 : 0;
        const QString caracter = extrairCaracterEstabilizacao(s);
        bool estavel = false;
        if (FFormaEnvioPeso == 1)
            estavel = true;
        else if (FUtilizaEstabilizacaoBalanca == 1)
            estavel = !caracter.isEmpty() && caracter == FCaracterPesoEstavel;
        else if (FUtilizaEstabilizacaoBalanca == 0)
            estavel = QuantidadeVezesPesoVerificado >= FQuantidadeVerificacoesPeso;
        if (FQuantidadeVerificacoesPeso == 0 && FUtilizaEstabilizacaoBalanca == 0)
            estavel = false;
        if (FUtilizaProtocoloPrt1)
            estavel = true;
        FPesoEstavel = estavel;
        FPesoAnterior = FPeso;
        FPesoEstavelAnterior = FPesoEstavel;
        FStringProcessada = true;
    } catch (const std::exception &) {
        manterLeituraAnterior();
    }
}

QString TBalanca::geraStringLeitura(const QString &str)
{
    try {
        // a negative length never completes a frame
        const int tamanho = FTamanhoBuffer != 0 ? FTamanhoBuffer : TAMANHO_QUADRO_PADRAO;
        FStringSerial += str;
        if (FStringSerial.size() < tamanho)
            return {};

        QString quadro;
        const bool codigoValido = FCaracterInicioString >= 0 && FCaracterInicioString <= 0xFFFF;
        const QChar inicio(char16_t(codigoValido ? FCaracterInicioString : 0));
        for (;;) {
            const qsizetype p = codigoValido ? FStringSerial.indexOf(inicio) : -1;
            if (p < 0)
                break;
            // A start character inside the frame that follows it means the first one began
            // no frame (garbage, or a frame cut off): the frame starts at the later one.
            const qsizetype seguinte = FStringSerial.indexOf(inicio, p + 1);
            if (tamanho > 0 && seguinte >= 0 && seguinte <= p + tamanho) {
                FStringSerial.remove(0, seguinte);
                continue;
            }
            if (tamanho > 0 && FStringSerial.size() - (p + 1) >= tamanho) {
                quadro = FStringSerial.mid(p + 1, tamanho);
                FStringSerial.remove(0, p + 1 + tamanho);
            } else {
                // keep the frame under way, starting at its start character
                FStringSerial.remove(0, p);
            }
            break;
        }
        if (FStringSerial.size() > TAMANHO_MAXIMO_BUFFER)
            FStringSerial = FStringSerial.right(TAMANHO_MAXIMO_BUFFER);
        return quadro;
    } catch (const std::exception &) {
        FStringSerial.clear();
        return {};
    }
}

void TBalanca::LimparStringSerial()
{
    FStringSerial.clear();
}
