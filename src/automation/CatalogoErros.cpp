#include "CatalogoErros.h"

#include "RotinasTexto.h"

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

const QString Q_ListError = QStringLiteral(R"SQL(SELECT 'ERROR_0001' CODIGO, 'Não leitura de pré-etiqueta na balança' DESCRICAO, 'CB1_Balanza = 0000000000000000000000 Peso = 12345g' LABEL1, '0000000000000000000000%12345g' LABEL2
UNION ALL
SELECT 'ERROR_0002' CODIGO, 'Não leitura de peso na balança' DESCRICAO, 'CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 00000g' LABEL1, 'CCCCCCCCCSSSSSSSSSSTPP%00000g' LABEL2
UNION ALL
SELECT 'ERROR_0003' CODIGO, 'Peso fora do range ou diferente com o primário' DESCRICAO, 'CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g' LABEL1, 'CCCCCCCCCSSSSSSSSSSTPP%12345g' LABEL2
UNION ALL
SELECT 'ERROR_0004' CODIGO, 'Código não gerado no encaixotamento (Caixa não existe)' DESCRICAO, 'CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g' LABEL1, 'CCCCCCCCCSSSSSSSSSSTPP%12345g' LABEL2
UNION ALL
SELECT 'ERROR_0005' CODIGO, 'Código com etiqueta de caixa gerada (Caixa já utilizada)' DESCRICAO, 'CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g' LABEL1, 'CCCCCCCCCSSSSSSSSSSTPP%12345g' LABEL2
UNION ALL
SELECT 'ERROR_0006' CODIGO, 'Código sem ordem de produção' DESCRICAO, 'CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g' LABEL1, 'CCCCCCCCCSSSSSSSSSSTPP' LABEL2
UNION ALL
SELECT 'ERROR_0007' CODIGO, 'Peso médio não coincide com pesagem' DESCRICAO, 'CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g' LABEL1, 'CCCCCCCCCSSSSSSSSSSTPP%12345g' LABEL2
UNION ALL
SELECT 'ERROR_0008' CODIGO, 'Peso abaixo do permitido' DESCRICAO, 'CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g' LABEL1, 'CCCCCCCCCSSSSSSSSSSTPP%12345g' LABEL2
UNION ALL
SELECT 'ERROR_0009' CODIGO, 'Peso acima do permitido' DESCRICAO, 'CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g' LABEL1, 'CCCCCCCCCSSSSSSSSSSTPP%12345g' LABEL2
UNION ALL
SELECT 'ERROR_0010' CODIGO, 'ERROR_0010: Não leitura de quantidade de peças' DESCRICAO, 'CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g' LABEL1, 'CCCCCCCCCSSSSSSSSSST00%12345g' LABEL2
UNION ALL
SELECT 'ERROR_0011' CODIGO, 'Quantidade de peças abaixo do permitido' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_0012' CODIGO, 'Quantidade de peças acima do permitido' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_0013' CODIGO, 'Quantidade de OP acima do permitido' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_0014' CODIGO, 'Linha de produção não está ativa ou não pertence a linha automática' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_0015' CODIGO, 'Utilização de peso padrão fora do limite mínimo e máximo permitidos' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_0016' CODIGO, 'Item já concluído!' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_0017' CODIGO, 'Quantidade de peça informada ultrapassou a quantidade restante possível em relação a matéria prima que entrou na produção!' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_0018' CODIGO, 'Coleta de amostra não realizada!' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_0019' CODIGO, 'Layout de etiqueta com diferença no tamanho de caracteres permitidos.' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_0020' CODIGO, 'Caixa selecionada para Coleta de Amostra.' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_0021' CODIGO, 'O.P já atingiu a quantidade de peso programada para este produto.' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_0022' CODIGO, 'Falta pesar o restante da O.P' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_9992' CODIGO, 'Erro na impressão da etiqueta testeira' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_9993' CODIGO, 'Erro ao montar estrutura de leitura: Quantidade de tag''s divergente' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_9994' CODIGO, 'Erro ao buscar nomes da tag''s na tabela de parâmetros' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_9995' CODIGO, 'Tag referente ao servidor divergente ou não parametrizada' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_9996' CODIGO, 'Tag referente ao identificador de leitura divergente ou não parametrizada' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_9997' CODIGO, 'Tag referente aos dados da balança divergente ou não parametrizada' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_9998' CODIGO, 'Tag referente a confirmação de leitura divergente ou não parametrizada' DESCRICAO, '' LABEL1, '' LABEL2
UNION ALL
SELECT 'ERROR_9999' CODIGO, 'Erro geral' DESCRICAO, '' LABEL1, '' LABEL2)SQL");
