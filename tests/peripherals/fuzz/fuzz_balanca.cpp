// libFuzzer target for the scale string parser and the frame extractor. Besides crashes and
// hangs it checks the parser's promise: a weight only ever comes from a valid weight field.
//
// Input: a 12-byte header with the scale configuration, then pieces of scale text separated
// by 0xFF bytes. Every piece goes to processarString and to geraStringLeitura; a frame the
// extractor returns goes to processarString too. Every piece is also cut in two as a frame, and
// made into a stream of frames (after the input before it, as garbage) split at the piece's
// own bytes, to check that no cut yields another weight or another frame.
#include "RotinasTexto.h"
#include "U_RotinaBalanca.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define VERIFICAR(condicao)                                                                        \
    do {                                                                                           \
        if (!(condicao)) {                                                                         \
            std::fprintf(stderr, "falhou: %s (linha %d)\n", #condicao, __LINE__);                  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace {

// Independent reading of a number: blanks around, optional sign, digits with one decimal
// separator, optional exponent; strtod in the C locale does the arithmetic.
bool numeroReferencia(const std::u16string &texto, char16_t separador, double &valor)
{
    size_t i = 0, fim = texto.size();
    while (i < fim && texto[i] == u' ')
        ++i;
    while (fim > i && texto[fim - 1] == u' ')
        --fim;
    std::string neutro;
    size_t k = i;
    if (k < fim && (texto[k] == u'+' || texto[k] == u'-'))
        neutro += char(texto[k++]);
    int mantissa = 0;
    while (k < fim && texto[k] >= u'0' && texto[k] <= u'9')
        neutro += char(texto[k++]), ++mantissa;
    if (k < fim && texto[k] == separador) {
        neutro += '.';
        ++k;
        while (k < fim && texto[k] >= u'0' && texto[k] <= u'9')
            neutro += char(texto[k++]), ++mantissa;
    }
    if (mantissa == 0)
        return false;
    if (k < fim && (texto[k] == u'e' || texto[k] == u'E')) {
        neutro += 'e';
        ++k;
        if (k < fim && (texto[k] == u'+' || texto[k] == u'-'))
            neutro += char(texto[k++]);
        int expoente = 0;
        while (k < fim && texto[k] >= u'0' && texto[k] <= u'9')
            neutro += char(texto[k++]), ++expoente;
        if (expoente == 0)
            return false;
    }
    if (k != fim)
        return false;
    char *final = nullptr;
    const double v = std::strtod(neutro.c_str(), &final);
    if (final != neutro.c_str() + neutro.size() || !std::isfinite(v) ||
        (v != 0 && std::fabs(v) < 2.3e-308))
        return false;
    valor = v;
    return true;
}

std::u16string u16(const QString &s)
{
    return std::u16string(reinterpret_cast<const char16_t *>(s.utf16()), size_t(s.size()));
}

void apagaPrimeiro(std::u16string &s, char16_t c)
{
    const size_t p = s.find(c);
    if (p != std::u16string::npos)
        s.erase(p, 1);
}

std::u16string semQuebras(std::u16string s)
{
    s.erase(std::remove_if(s.begin(), s.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; }),
            s.end());
    return s;
}

// The weight the positional protocol may take from `s` with the parser's current layout.
bool pesoPosicional(const TBalanca &b, const QString &s, char16_t separador, double &peso)
{
    const std::u16string limpa = semQuebras(u16(s));
    const int posicao = std::max<int>(1, b.PosicaoInicioPeso());
    if (b.TamanhoPeso() <= 0 || posicao > int(limpa.size()))
        return false;
    std::u16string w = limpa.substr(size_t(posicao - 1), size_t(b.TamanhoPeso()));
    if (w.size() < size_t(b.TamanhoPeso()))
        return false; // a field cut short is no weight
    // a sign: the field's first non-blank, or the last non-blank before the field
    bool negativo = false;
    const size_t primeiro = w.find_first_not_of(u' ');
    if (primeiro != std::u16string::npos && (w[primeiro] == u'-' || w[primeiro] == u'+')) {
        negativo = w[primeiro] == u'-';
        w[primeiro] = u' ';
    } else {
        const size_t antes = limpa.find_last_not_of(u' ', size_t(posicao - 1) == 0 ? 0 : size_t(posicao - 2));
        negativo = posicao > 1 && antes != std::u16string::npos && limpa[antes] == u'-';
    }
    apagaPrimeiro(w, u',');
    apagaPrimeiro(w, u'.');
    int pontos = 0;
    for (char16_t c : w) {
        if (c == u'.')
            ++pontos;
        else if (c != u' ' && !(c >= u'0' && c <= u'9'))
            return false;
    }
    if (pontos > 1)
        return false;
    double v = 0;
    if (!numeroReferencia(w, separador, v))
        return false;
    peso = v / std::pow(10.0, b.CasasDecimaisPeso());
    if (negativo && peso != 0)
        peso = -peso;
    return std::isfinite(peso);
}

// The weight the bracketed protocol may take from `s`: only a string with one pair of brackets,
// at most one point and at most one leading "U".
bool pesoColchetes(const QString &s, char16_t separador, double &peso)
{
    std::u16string c = u16(s);
    apagaPrimeiro(c, u'[');
    apagaPrimeiro(c, u']');
    if (c.find(u'[') != std::u16string::npos || c.find(u']') != std::u16string::npos)
        return false;
    apagaPrimeiro(c, u'.');
    if (c.find(u'.') != std::u16string::npos)
        return false;
    const size_t u = c.find(u'U');
    if (u != std::u16string::npos && (u > 0 || c.find(u'U', 1) != std::u16string::npos))
        return false;

    std::u16string t = semQuebras(u16(s));
    apagaPrimeiro(t, u'[');
    apagaPrimeiro(t, u']');
    std::replace(t.begin(), t.end(), u'.', separador);
    if (!t.empty() && t[0] == u'U')
        t.erase(0, 1);
    return numeroReferencia(t, separador, peso);
}

struct Estado
{
    TBalanca modelo; // the configuration, before any string
    TBalanca balanca;
    std::vector<double> pesosValidos{0.0};
    char16_t separador = u'.';
    bool protocolo2 = false;
};

bool conhecido(const std::vector<double> &v, double x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

void processar(Estado &e, const QString &s)
{
    e.balanca.processarString(s);
    const double peso = e.balanca.Peso();
    VERIFICAR(std::isfinite(peso));

    double candidato = 0;
    const int tamanhoExigido = e.balanca.TamanhoBuffer();
    const bool valido = (tamanhoExigido <= 0 || s.size() == tamanhoExigido) &&
                        (e.protocolo2 ? pesoColchetes(s, e.separador, candidato)
                                      : pesoPosicional(e.balanca, s, e.separador, candidato));
    if (valido)
        e.pesosValidos.push_back(candidato);
    if (e.pesosValidos.size() > 4096)
        e.pesosValidos.erase(e.pesosValidos.begin() + 1, e.pesosValidos.begin() + 2048);

    // every weight the parser reports was read from a valid field (or is the zero a new
    // weighing starts with)
    VERIFICAR(conhecido(e.pesosValidos, peso));
    // a processed string reports its own weight (or the zero of a new weighing)
    if (e.balanca.StringProcessada())
        VERIFICAR(peso == 0.0 || (valido && peso == candidato));
}

// A frame cut at any point (a packet taken before the scale finished) never reads as another
// weight than the whole frame's: its first part is rejected or holds the same field.
void partirQuadro(const Estado &e, const QString &s, size_t ponto)
{
    // only frames of the length the scale sends (a longer string is no frame to cut)
    if (e.protocolo2 || e.modelo.FormaEnvioPeso() == 1 || s.isEmpty() ||
        (e.modelo.TamanhoBuffer() > 0 && s.size() != e.modelo.TamanhoBuffer()))
        return;
    TBalanca inteiro = e.modelo;
    inteiro.processarString(s);
    const qsizetype k = qsizetype(ponto % size_t(s.size()));
    TBalanca parte = e.modelo;
    parte.processarString(s.left(k));
    if (parte.StringProcessada())
        VERIFICAR(inteiro.StringProcessada() && parte.Peso() == inteiro.Peso());
}

// Every frame the extractor returns, for a stream of whole frames split at any points, possibly
// after a burst of garbage, is one of the frames sent: all of them, in order, at the end.
void partirFluxo(const Estado &e, const QString &lixo, const QString &pedaco, const uint8_t *cortes,
                 size_t quantosCortes)
{
    const int quadro =
        e.modelo.TamanhoBuffer() != 0 ? e.modelo.TamanhoBuffer() : TBalanca::TAMANHO_QUADRO_PADRAO;
    const int codigo = e.modelo.CaracterInicioString();
    if (quadro <= 0 || quadro > 90 || codigo < 0 || codigo > 0xFF)
        return;
    const QChar inicio{char16_t(codigo)};
    QString conteudo = pedaco;
    conteudo.remove(inicio);
    QStringList enviados;
    QString fluxo = lixo;
    for (qsizetype i = 0; i + quadro <= conteudo.size(); i += quadro) {
        enviados << conteudo.mid(i, quadro);
        fluxo += inicio + enviados.last();
    }
    if (enviados.isEmpty())
        return;

    TBalanca b = e.modelo;
    QStringList recebidos;
    qsizetype i = 0;
    size_t c = 0;
    while (i < fluxo.size()) {
        // pieces of 1 to `quadro` characters: the buffer never has to drop anything
        const qsizetype n = 1 + (quantosCortes ? cortes[c++ % quantosCortes] : 7) % quadro;
        QString q = b.geraStringLeitura(fluxo.mid(i, n));
        i += n;
        for (int vezes = 0; !q.isEmpty() && vezes <= TBalanca::TAMANHO_MAXIMO_BUFFER; ++vezes) {
            recebidos << q;
            q = b.geraStringLeitura(QString());
        }
    }
    VERIFICAR(recebidos.size() >= enviados.size());
    VERIFICAR(recebidos.mid(recebidos.size() - enviados.size()) == enviados);
    if (lixo.isEmpty())
        VERIFICAR(recebidos == enviados);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho)
{
    constexpr size_t CABECALHO = 12;
    if (tamanho < CABECALHO)
        return 0;
    const uint8_t opcoes = dados[0];
    QLocale::setDefault((opcoes & 1) ? QLocale::c()
                                     : QLocale(QLocale::Portuguese, QLocale::Brazil));

    Estado e;
    e.separador = char16_t(SeparadorDecimal().unicode());
    e.protocolo2 = opcoes & 2;
    TBalanca &b = e.balanca;
    b.setProtocoloCapturaPeso(e.protocolo2 ? 2 : 0);
    b.setFormaEnvioPeso((opcoes & 4) ? 1 : 0);
    b.setUtilizaProtocoloPrt1(opcoes & 8);
    b.setUtilizaEstabilizacaoBalanca(int8_t(dados[1]));
    b.setPosicaoInicioPeso(int8_t(dados[2]));
    b.setTamanhoPeso(int8_t(dados[3]));
    b.setCasasDecimaisPeso(int8_t(dados[4]));
    b.setPosicaoCaracterEstabilizacao(int8_t(dados[5]));
    b.setQuantidadeVerificacoesPeso(int8_t(dados[6]));
    int16_t tamanhoBuffer = 0;
    std::memcpy(&tamanhoBuffer, dados + 7, 2);
    b.setTamanhoBuffer(tamanhoBuffer);
    b.setPosicaoInicioIndicadorPesagem(int8_t(dados[9]));
    b.setCaracterInicioString(dados[10]);
    b.setCaracterPesoEstavel(dados[11] ? QString(QChar(dados[11])) : QString());
    const int quadro = tamanhoBuffer != 0 ? tamanhoBuffer : TBalanca::TAMANHO_QUADRO_PADRAO;
    e.modelo = b;

    size_t i = CABECALHO;
    while (i <= tamanho) {
        size_t fim = i;
        while (fim < tamanho && dados[fim] != 0xFF)
            ++fim;
        const QString pedaco =
            QString::fromLatin1(reinterpret_cast<const char *>(dados + i), qsizetype(fim - i));
        processar(e, pedaco);
        partirQuadro(e, pedaco, fim - i + size_t(dados[i % tamanho]) * 7);
        partirFluxo(e,
                    i == CABECALHO
                        ? QString()
                        : QString::fromLatin1(reinterpret_cast<const char *>(dados + CABECALHO),
                                              qsizetype(i - CABECALHO))
                              .right(300),
                    pedaco, dados + i, fim - i);

        const QString antes = b.StringSerial() + pedaco;
        const QString f = b.geraStringLeitura(pedaco);
        const QString depois = b.StringSerial();
        VERIFICAR(depois.size() <= TBalanca::TAMANHO_MAXIMO_BUFFER || depois.size() < quadro);
        if (!f.isEmpty()) {
            VERIFICAR(f.size() == quadro);
            VERIFICAR(antes.contains(QString(QChar(dados[10])) + f));
            processar(e, f);
        }
        i = fim + 1;
    }
    return 0;
}
