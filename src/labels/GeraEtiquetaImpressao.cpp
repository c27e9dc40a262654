// The generator's print run: the layout of the label, its parameters and the ZPL mode; and the
// generator's file senders.

#include "U_GeraEtiquetaProducao.h"

#include "BancoDados.h"
#include "NomeConsulta.h"
#include "ParametrosEtiqueta.h"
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
        Consulta q(CONSULTA(Q_LayoutExp), dataBaseNameThread, Consulta::Preparada);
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

    bool resultado = false;
    try {
        // The parameters the layout's own query declares, in the order of the catalogue.
        TParametrosEtiquetaList lista;
        for (const TParametrosEtiqueta &p : ParametrosEtiquetaZpl(e, sqlLayout, quantidadeEtiquetasInternas))
            lista.Add(p);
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
        // Nothing printed and the caller runs the job again once the database is back.
        if (e.repeteSemBanco && FalhaDeConexao(ex) && !enviouAImpressora())
            throw;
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
