#include "CatalogoErros.h"

#include "RotinasTexto.h"

#include <QStringList>

QString MensagemErro(const QString &codigo)
{
    for (const ErroCatalogo &e : CATALOGO_ERROS) {
        if (codigo == QLatin1String(e.codigo))
            return QString::fromUtf8(e.mensagem);
    }
    return {};
}

QString MensagemErro(int numero)
{
    return MensagemErro(QStringLiteral("ERROR_%1").arg(numero, 4, 10, QLatin1Char('0')));
}

QString MensagemLeituraIlegivel(const QString &codigo, const QString &campo, const QString &texto)
{
    return MensagemErro(codigo) +
           QStringLiteral(" - %1 ilegível na leitura da caixa: \"%2\"").arg(campo, TextoSemControle(texto));
}

namespace {

// The printed table's rows that say more than the catalogue: samples of what the scale or the
// PLC sent (LABEL1 as logged with the scale's field names, LABEL2 the raw reading), and the
// descriptions that are not the message without its code.
struct LinhaTabela
{
    const char *codigo;
    const char *label1;
    const char *label2;
    const char *descricao = nullptr; // nullptr: the message without its code
    bool comCodigo = false;          // the description is the whole message
};

constexpr const char *LEITURA = "CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g";
constexpr const char *LEITURA_CRUA = "CCCCCCCCCSSSSSSSSSSTPP%12345g";

constexpr LinhaTabela TABELA[] = {
    {"ERROR_0001", "CB1_Balanza = 0000000000000000000000 Peso = 12345g", "0000000000000000000000%12345g"},
    {"ERROR_0002", "CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 00000g", "CCCCCCCCCSSSSSSSSSSTPP%00000g"},
    {"ERROR_0003", LEITURA, LEITURA_CRUA},
    {"ERROR_0004", LEITURA, LEITURA_CRUA},
    {"ERROR_0005", LEITURA, LEITURA_CRUA},
    {"ERROR_0006", LEITURA, "CCCCCCCCCSSSSSSSSSSTPP"},
    {"ERROR_0007", LEITURA, LEITURA_CRUA},
    {"ERROR_0008", LEITURA, LEITURA_CRUA},
    {"ERROR_0009", LEITURA, LEITURA_CRUA},
    {"ERROR_0010", LEITURA, "CCCCCCCCCSSSSSSSSSST00%12345g", nullptr, true},
    {"ERROR_0020", "", "", "Caixa selecionada para Coleta de Amostra."},
    {"ERROR_0021", "", "", "O.P já atingiu a quantidade de peso programada para este produto."},
};

QString literal(const QString &texto)
{
    return QLatin1Char('\'') + QString(texto).replace(QLatin1Char('\''), QStringLiteral("\'\'")) +
           QLatin1Char('\'');
}

// One SELECT per code, in the catalogue's order, joined with UNION ALL.
QString listaErros()
{
    QStringList selects;
    for (const ErroCatalogo &e : CATALOGO_ERROS) {
        const QString codigo = QString::fromLatin1(e.codigo);
        const QString mensagem = QString::fromUtf8(e.mensagem);
        QString descricao = mensagem.mid(codigo.size() + 2);
        QString label1;
        QString label2;
        for (const LinhaTabela &t : TABELA) {
            if (codigo != QLatin1String(t.codigo))
                continue;
            label1 = QString::fromUtf8(t.label1);
            label2 = QString::fromUtf8(t.label2);
            if (t.comCodigo)
                descricao = mensagem;
            else if (t.descricao)
                descricao = QString::fromUtf8(t.descricao);
        }
        selects << QStringLiteral("SELECT %1 CODIGO, %2 DESCRICAO, %3 LABEL1, %4 LABEL2")
                       .arg(literal(codigo), literal(descricao), literal(label1), literal(label2));
    }
    return selects.join(QStringLiteral("\nUNION ALL\n"));
}

} // namespace

const QString Q_ListError = listaErros();
