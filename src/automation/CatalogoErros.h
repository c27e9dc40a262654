#pragma once
// The PLC/ERP error catalogue: every rejected box and every failure of the automation is
// logged with one of these texts (code, colon, space, message). The station colours its log
// rows by the code and prints the table for the operators.

#include <QString>
#include <array>

struct ErroCatalogo
{
    const char *codigo;    // "ERROR_0001"
    const char *mensagem;  // text stored and shown, starting with the code
};

inline constexpr std::array<ErroCatalogo, 30> CATALOGO_ERROS = {{
    {"ERROR_0001", "ERROR_0001: Não leitura de pré-etiqueta na balança"},
    {"ERROR_0002", "ERROR_0002: Não leitura de peso na balança"},
    {"ERROR_0003", "ERROR_0003: Peso fora do range ou diferente com o primário"},
    {"ERROR_0004", "ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)"},
    {"ERROR_0005", "ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)"},
    {"ERROR_0006", "ERROR_0006: Código sem ordem de produção"},
    {"ERROR_0007", "ERROR_0007: Peso médio não coincide com pesagem"},
    {"ERROR_0008", "ERROR_0008: Peso abaixo do permitido"},
    {"ERROR_0009", "ERROR_0009: Peso acima do permitido"},
    {"ERROR_0010", "ERROR_0010: Não leitura de quantidade de peças"},
    {"ERROR_0011", "ERROR_0011: Quantidade de peças abaixo do permitido"},
    {"ERROR_0012", "ERROR_0012: Quantidade de peças acima do permitido"},
    {"ERROR_0013", "ERROR_0013: Quantidade de OP acima do permitido"},
    {"ERROR_0014", "ERROR_0014: Linha de produção não está ativa ou não pertence a linha automática"},
    {"ERROR_0015", "ERROR_0015: Utilização de peso padrão fora do limite mínimo e máximo permitidos"},
    {"ERROR_0016", "ERROR_0016: Item já concluído!"},
    {"ERROR_0017", "ERROR_0017: Quantidade de peça informada ultrapassou a quantidade restante possível em relação a matéria prima que entrou na produção!"},
    {"ERROR_0018", "ERROR_0018: Coleta de amostra não realizada!"},
    {"ERROR_0019", "ERROR_0019: Layout de etiqueta com diferença no tamanho de caracteres permitidos."},
    {"ERROR_0020", "ERROR_0020: Caixa selecionada para amostra."},
    {"ERROR_0021", "ERROR_0021: Esta O.P já atingiu a quantidade de peso programada para este produto!"},
    {"ERROR_0022", "ERROR_0022: Falta pesar o restante da O.P"},
    {"ERROR_9992", "ERROR_9992: Erro na impressão da etiqueta testeira"},
    {"ERROR_9993", "ERROR_9993: Erro ao montar estrutura de leitura: Quantidade de tag's divergente"},
    {"ERROR_9994", "ERROR_9994: Erro ao buscar nomes da tag's na tabela de parâmetros"},
    {"ERROR_9995", "ERROR_9995: Tag referente ao servidor divergente ou não parametrizada"},
    {"ERROR_9996", "ERROR_9996: Tag referente ao identificador de leitura divergente ou não parametrizada"},
    {"ERROR_9997", "ERROR_9997: Tag referente aos dados da balança divergente ou não parametrizada"},
    {"ERROR_9998", "ERROR_9998: Tag referente a confirmação de leitura divergente ou não parametrizada"},
    {"ERROR_9999", "ERROR_9999: Erro geral"},
}};

// Message text of a code ("ERROR_0005" or 5); empty for a code outside the catalogue.
QString MensagemErro(const QString &codigo);
QString MensagemErro(int numero);
// A field of a box's reading that is not what the conveyor or the reader sends (a letter, a
// character of a damaged read): the code's text, the field's name and what came, written out.
QString MensagemLeituraIlegivel(const QString &codigo, const QString &campo, const QString &texto);

// The printed error table: one row per code, in the catalogue's order, with a description
// and sample readings (LABEL1 as logged with the scale's field names, LABEL2 the raw reading).
// Columns CODIGO, DESCRICAO, LABEL1, LABEL2.
extern const QString Q_ListError;
