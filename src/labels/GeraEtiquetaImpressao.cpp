// The generator's print run: the layout of the label, its parameters and the ZPL mode; and the
// generator's file senders.

#include "U_GeraEtiquetaProducao.h"

#include "BancoDados.h"
#include "SaidaImpressora.h"
#include "TextoValor.h"
#include "U_EtiquetaZPL.h"
#include "U_KALDA.h"

#include <cmath>

namespace {

// With what the ZPL run needs of the same row (its templates and the workstation's printer
// resolution for the session's company), so that run does not read the row again.
const QString Q_LayoutExp = QStringLiteral(
    "SELECT ID_LAYOUT_EXP, DESCRICAO, PREFIXO, EXTENSAO, TIPO, ID_IDIOMA, SQL, ATIVO,\n"
    "       COALESCE(NOVO_LAYOUT, 0) NOVO_LAYOUT,\n"
    "       LAYOUT_ETIQUETA, LAYOUT_ETIQUETA_300dpi, LAYOUT_ETIQUETA_600dpi,\n") +
    ColunaResolucaoEstacao() + QStringLiteral("\n"
    "  FROM KALDA_VEN.LAYOUT_EXP\n"
    " WHERE ID_LAYOUT_EXP = :ID_LAYOUT_EXP");
const QString Q_Maquina = QStringLiteral(
    "SELECT ID_PARAMETRO_BALANCA FROM KALDA_PCP.PARAMETRO_BALANCA WHERE UPPER(ESTACAO) = :ESTACAO");

QVariant dataHora(const QDateTime &d)
{
    return d.isValid() ? QVariant(d) : QVariant(QMetaType(QMetaType::QDateTime));
}

} // namespace

bool TGeraEtiquetaTesteira::ImprimirEtiqueta(bool secundaria)
{
    const TEtiqueta &e = etiqueta;
    double id = e.idLayoutImpressao;
    if (secundaria) {
        if (std::trunc(e.idLayoutImpressaoSecundaria) <= 0)
            return true;
        id = e.idLayoutImpressaoSecundaria;
    }

    QString sqlLayout;
    QSqlRecord cabecalhoExportacao;
    QSqlRecord layoutZpl;
    {
        Consulta q(QStringLiteral("Q_LayoutExp"), Q_LayoutExp, dataBaseNameThread);
        q.bind(QStringLiteral("ESTACAO"), NomeEstacao());
        q.bind(QStringLiteral("ID_LAYOUT_EXP"), id).exec();
        if (!q.next()) {
            Mensagem(QStringLiteral("Verifique a existência do Layout Informado(") + TextoNumeroGeral(id) +
                         QStringLiteral(")!"),
                     20);
            throw EAbort();
        }
        if (q.value(QStringLiteral("NOVO_LAYOUT")).toInt() != 1)
            cabecalhoExportacao = q.record();
        else if (dataBaseNameThread.compare(ALIAS_BANCO, Qt::CaseInsensitive) == 0)
            layoutZpl = q.record(); // the session the ZPL run reads on
        sqlLayout = q.value(QStringLiteral("SQL")).toString();
    }
    // Export layouts have a run of their own (EtiquetaExportacao.cpp).
    if (!cabecalhoExportacao.isEmpty())
        return ImprimirEtiquetaExportacao(cabecalhoExportacao);

    // The parameters the layout's own query declares, in the order of the catalogue.
    const QStringList declarados = ParametrosDoSql(sqlLayout);
    auto declara = [&](const QString &nome) {
        for (const QString &d : declarados)
            if (d.compare(nome, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    auto empresaDaLinha = [&]() -> QVariant {
        if (e.idLinhaProducao != 0)
            return BuscaValor(QStringLiteral("KALDA_PCP.LINHA_PRODUCAO"), QStringLiteral("CODIGO_EMPRESA"),
                              QStringLiteral("ID_LINHA_PRODUCAO"), QString(), e.idLinhaProducao);
        return e.codigoEmpresa;
    };
    auto maquina = [&]() -> QVariant {
        Consulta q(QStringLiteral("Q_Maquina"), Q_Maquina, ALIAS_BANCO);
        q.bind(QStringLiteral("ESTACAO"), NomeEstacao().toUpper()).exec();
        return q.next() ? q.value(0) : QVariant();
    };
    struct Entrada
    {
        const char *nome;
        TTipoDados tipo;
        std::function<QVariant()> valor;
        bool vale = true;
    };
    const bool interna = e.etiquetaInterna;
    const QList<Entrada> catalogo{
        {"ID_LOTE_ENTRADA", ftFloat, [&] { return e.idLoteEntrada; }},
        {"NUMERO_CAIXA", ftString, [&] { return QVariant(e.numeroCaixa); }},
        {"ID_IDIOMA", ftFloat, [&] { return e.idIdioma; }},
        {"MAQUINA", ftString, maquina},
        {"DATA_IMPRESSA", ftDateTime, [&] { return dataHora(e.dataImpressa); }},
        {"DATA_PRODUCAO", ftDateTime, [&] { return dataHora(e.dataProducao); }},
        {"DATA", ftDateTime, [&] { return dataHora(e.dataProducao); }},
        {"PESO", ftFloat, [&] { return QVariant(e.pesoLiquido); }},
        {"NUMERO_LOTE", ftFloat, [&] { return QVariant(e.numeroLote); }},
        {"DATA_VALIDADE", ftDateTime, [&] { return dataHora(e.dataValidade); }},
        {"QUANTIDADE", ftFloat, [&] { return QVariant(e.qtdPC); }},
        {"CODIGO_PRODUTO", ftString, [&] { return QVariant(e.codigoProduto); }},
        {"TARA_CAIXA", ftFloat, [&] { return QVariant(e.taraCaixa); }},
        {"TARA_EMBALAGEM", ftFloat, [&] { return QVariant(e.taraEmbalagem); }},
        {"PESO_BRUTO", ftFloat, [&] { return QVariant(e.pesoBruto); }},
        {"PESO_BRUTO_BALANCA", ftFloat, [&] { return QVariant(e.pesoBrutoBalanca()); }},
        {"PESO_LIQUIDO", ftFloat, [&] { return QVariant(e.pesoLiquido); }},
        {"SEQUENCIAL_PRODUTO", ftFloat, [&] { return QVariant(e.sequencialProduto); }},
        {"CODIGO_EMPRESA", ftFloat, empresaDaLinha},
        {"EMPRESA", ftFloat, empresaDaLinha, !interna},
        {"CLIENTE", ftFloat, [&] { return e.codigoCliente; }},
        {"CODIGO_FABRICA", ftString, [&] { return QVariant(e.codigoFabricaCodBar); }},
        {"PRODUTO_SIMILAR", ftString, [&] { return e.codigoProdutoSimilar; }},
        {"SEQUENCIAL_PRODUTO_SIMILAR", ftFloat, [&] { return e.sequencialProdutoSimilar; }},
        {"ID_CARCACA_PESAGEM", ftFloat, [&] { return e.idCarcacaPesagem; }},
        {"CRACHA", ftString, [&] { return QVariant(e.cracha); }},
        {"DATA_ABATE", ftDateTime, [&] { return e.dataAbate; }},
        {"EMPRESA_CONECTADA", ftFloat, [] { return EmpresaAtual(); }},
        {"ID_PALLET", ftFloat, [&] { return e.idPallet; }},
        {"ID_GANCHEIRA", ftFloat, [&] { return e.idGancheira; }},
        {"BANDA", ftInteger, [&] { return QVariant(e.banda); }},
        {"RASTREABILIDADE", ftString, [&] { return QVariant(e.rastreabilidade); }},
        {"ID_TABELA_PCP", ftFloat, [&] { return e.idTabelaPcp; }},
        {"ID_ITEM_TABELA_PCP", ftFloat, [&] { return e.idItemTabelaPcp; }},
        {"REPRESENTANTE", ftInteger, [&] { return QVariant(quantidadeEtiquetasInternas); }, interna},
        {"QUANTIDADE_ETIQUETAS", ftInteger, [&] { return QVariant(quantidadeEtiquetasInternas); }, interna},
        {"EMPRESA", ftString, [&] { return QVariant(e.codigoProduto); }, interna},
        {"CODIGO_BARRA", ftString, [&] { return QVariant(e.codigoBarrasEtiquetaInterna); }, interna},
    };

    bool resultado = false;
    try {
        TParametrosEtiquetaList lista;
        for (const Entrada &c : catalogo) {
            const QString nome = QLatin1String(c.nome);
            if (c.vale && declara(nome))
                lista.Add({nome, c.valor(), c.tipo});
        }
        if (TConjuntoDados *adicionais = e.Q_ParametrosAdicionais) {
            adicionais->First();
            while (!adicionais->Eof()) {
                lista.Add({adicionais->FieldByName(QStringLiteral("parametro")).toString(),
                           TextoCampo(adicionais->FieldByName(QStringLiteral("valor"))), ftString});
                adicionais->Next();
            }
        }
        resultado = lista.ImprimirEtiquetaZPL(e.portaImpressora, e.sqlFixaImpressao, id, QString(),
                                              layoutZpl.isEmpty() ? nullptr : &layoutZpl);
    } catch (const std::exception &ex) {
        Mensagem(TextoExcecao(ex), 20);
        resultado = false;
    }
    etiquetaImpressa = resultado;
    return resultado;
}

bool TGeraEtiquetaTesteira::EnviarArquivoPorta(const QString &arquivo, const QString &porta)
{
    disparaSomErro = ::EnviarArquivoPorta(arquivo, porta, [this](const QString &texto, int tamanho) {
        Mensagem(texto, tamanho);
    });
    return disparaSomErro;
}

int TGeraEtiquetaTesteira::EnviarArquivoSpool(const QString &arquivo, const QString &impressora)
{
    return ::EnviarArquivoSpool(arquivo, impressora, [this](const QString &texto, int tamanho) {
        Mensagem(texto, tamanho);
    });
}
