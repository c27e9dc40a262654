#include "U_EtiquetaZPL.h"

#include "BancoDados.h"
#include "NomeConsulta.h"
#include "SaidaImpressora.h"
#include "TextoValor.h"
#include "U_KALDA.h"

#include <QDateTime>
#include <QSqlField>
#include <QSqlRecord>
#include <cmath>
#include <limits>

QString ColunaResolucaoEstacao()
{
    return QStringLiteral(
        "(SELECT RESOLUCAO_IMPRESSORA_ZEBRA FROM KALDA_PCP.PARAMETRO_BALANCA\n"
        "  WHERE codigo_empresa = KALDA.PKG_KALDA_GET_EMPRESA() AND estacao = :ESTACAO) RESOLUCAO");
}

namespace {

// The layout with the resolution of the workstation's printer for the session's company (one
// row per workstation and company), read together: one round trip per label.
const QString Q_LayoutZPL = QStringLiteral(
    "SELECT SQL, LAYOUT_ETIQUETA, LAYOUT_ETIQUETA_300dpi, LAYOUT_ETIQUETA_600dpi,\n") +
    ColunaResolucaoEstacao() + QStringLiteral("\n"
    "  FROM KALDA_VEN.LAYOUT_EXP\n"
    " WHERE ID_LAYOUT_EXP = :ID_LAYOUT_EXP AND NOVO_LAYOUT = 1");

// The parameter's value in its data type; false when it does not convert.
bool valorTipado(const TParametrosEtiqueta &p, QVariant &saida)
{
    static const QMetaType tipos[] = {QMetaType(QMetaType::QString), QMetaType(QMetaType::Int),
                                      QMetaType(QMetaType::Double), QMetaType(QMetaType::QDateTime)};
    QMetaType tipo;
    switch (p.tipoDados) {
    case ftString: tipo = tipos[0]; break;
    case ftInteger: tipo = tipos[1]; break;
    case ftFloat: tipo = tipos[2]; break;
    case ftDateTime: tipo = tipos[3]; break;
    }
    if (p.valor.isNull() || !p.valor.isValid()) {
        saida = QVariant(tipo);
        return true;
    }
    bool ok = false;
    switch (p.tipoDados) {
    case ftString:
        saida = TextoCampo(p.valor);
        return true;
    case ftInteger: {
        const double d = p.valor.toDouble(&ok);
        // Checked in range before the cast: a cast of a number outside int is undefined.
        if (ok && std::isfinite(d) && d >= std::numeric_limits<int>::min() &&
            d <= std::numeric_limits<int>::max() && d == std::trunc(d))
            saida = static_cast<int>(d);
        else
            ok = false;
        return ok;
    }
    case ftFloat:
        saida = p.valor.toDouble(&ok);
        return ok;
    case ftDateTime: {
        QDateTime d;
        if (p.valor.typeId() == QMetaType::QDate)
            d = p.valor.toDate().startOfDay();
        else if (p.valor.typeId() == QMetaType::QDateTime)
            d = p.valor.toDateTime();
        else if (p.valor.typeId() == QMetaType::QString)
            d = QDateTime::fromString(p.valor.toString().trimmed(), FORMATO_DATA_CURTA + QStringLiteral(" HH:mm:ss"));
        if (!d.isValid() && p.valor.typeId() == QMetaType::QString)
            d = QDate::fromString(p.valor.toString().trimmed(), FORMATO_DATA_CURTA).startOfDay();
        if (!d.isValid())
            return false;
        saida = d;
        return true;
    }
    }
    return false;
}

} // namespace

void TParametrosEtiquetaList::Add(const TParametrosEtiqueta &parametro)
{
    m_itens.push_back(std::make_unique<TParametrosEtiqueta>(parametro));
}

TParametrosEtiqueta *TParametrosEtiquetaList::BuscarParametro(const QString &nome) const
{
    const QString procurado = nome.toUpper();
    for (const auto &p : m_itens)
        if (p->nome.toUpper() == procurado)
            return p.get();
    return nullptr;
}

bool TParametrosEtiquetaList::ImprimirEtiquetaZPL(const QString &porta, const QString &sqlSubstituto,
                                                   double idLayout, const QString &resolucao,
                                                   const QSqlRecord *layoutLido) const
{
    const QString id = TextoNumeroGeral(idLayout);

    // 1-5. The layout, its data query, the resolution of the workstation's printer when the
    // caller gave none (without a row or a value, 203 dpi) and the template of that resolution.
    QString res = resolucao;
    QString sqlLayout;
    QString modelo;
    {
        QSqlRecord q;
        if (layoutLido) {
            q = *layoutLido;
        } else {
            Consulta c(CONSULTA(Q_LayoutZPL), ALIAS_BANCO, Consulta::Preparada);
            c.bind(QStringLiteral("ESTACAO"), NomeEstacao());
            c.bind(QStringLiteral("ID_LAYOUT_EXP"), idLayout).exec();
            if (!c.next())
                throw Erro(QStringLiteral("Layout Etiqueta (") + id +
                           QStringLiteral(") não localizado. Por favor verifique."));
            q = c.record();
        }
        if (res.isEmpty()) {
            res = q.value(QStringLiteral("RESOLUCAO")).toString().trimmed();
            if (res.isEmpty())
                res = QStringLiteral("1");
        }
        sqlLayout = q.value(QStringLiteral("SQL")).toString();
        if (sqlLayout.trimmed().isEmpty())
            throw Erro(QStringLiteral("O campo Comando SQL do Layout Etiqueta (") + id +
                       QStringLiteral(") está vazio. Por favor verifique."));
        static const char *const dpi[] = {"203", "300", "600"};
        const int indice = res == QLatin1String("1") ? 0 : res == QLatin1String("2") ? 1 : res == QLatin1String("3") ? 2 : -1;
        if (indice >= 0) {
            static const char *const colunas[] = {"LAYOUT_ETIQUETA", "LAYOUT_ETIQUETA_300dpi", "LAYOUT_ETIQUETA_600dpi"};
            modelo = q.value(QLatin1String(colunas[indice])).toString();
            if (modelo.trimmed().isEmpty())
                throw Erro(QStringLiteral("O campo Código ZPL ") + QLatin1String(dpi[indice]) +
                           QStringLiteral(" dpi do Layout Etiqueta (") + id +
                           QStringLiteral(") está vazio. Por favor verifique."));
        }
    }
    const QString sqlDados = sqlSubstituto.isEmpty() ? sqlLayout : sqlSubstituto;

    // 6. Every parameter the query declares must be one the label provides.
    const QStringList nomes = ParametrosDoSql(sqlDados);
    for (const QString &nome : nomes) {
        if (!BuscarParametro(nome.toUpper()))
            throw Erro(QStringLiteral("Parâmetro (") + nome +
                       QStringLiteral(") informado no SQL do Layout de Etiqueta (") + id +
                       QStringLiteral(") não previsto na Rotina de Impressão"));
    }

    // 7. Values in their data types, always bound, never written into the statement.
    // A layout's data query is the same text for every label of that layout: kept prepared.
    Consulta dados(QStringLiteral("Q_DadosEtiqueta"), sqlDados, ALIAS_BANCO, Consulta::Preparada);
    for (const QString &nome : nomes) {
        const TParametrosEtiqueta *p = BuscarParametro(nome.toUpper());
        QVariant v;
        if (!valorTipado(*p, v))
            throw Erro(QStringLiteral("Atenção Problemas no parâmetro ") + nome + QStringLiteral(" com valor ") +
                       TextoCampo(p->valor) + QStringLiteral(" e tipo de dados ") +
                       QString::number(int(p->tipoDados)));
        dados.bind(nome, v);
    }

    // 8. One label per row. The rows are read first: the connection streams them, and the
    // statements run per label would discard the rest.
    dados.exec();
    QList<QSqlRecord> linhas;
    while (dados.next())
        linhas << dados.record();
    for (const QSqlRecord &registro : std::as_const(linhas)) {
        const QString texto = PreencherEtiquetaZPL(modelo, registro);
        EnviarTextoPorta(texto, porta);
        const bool daTransacao = EmTransacao(ALIAS_BANCO);
        try {
            SetarDataUtilizacaoLayout(ALIAS_BANCO, idLayout);
        } catch (const std::exception &ex) {
            // The label is out: a usage date not written (the session lost just after it) does
            // not make it a label that failed. In a caller's transaction the mark is the caller's.
            if (daTransacao)
                throw;
            qWarning("Data de uso do layout %s não gravada: %s", qUtf8Printable(id), qUtf8Printable(TextoExcecao(ex)));
        }
    }
    return true;
}

void EnviarTextoPorta(const QString &texto, const QString &porta)
{
    if (texto.trimmed().isEmpty())
        return;
    PortaImpressora saida;
    if (!saida.atribuir(porta, porta == QLatin1String("TSPRN"), PortaImpressora::Utf8))
        throw Erro(MensagemAtribuirPorta(saida, porta));
    if (!saida.abrir())
        throw Erro(MensagemAbrirPorta(porta));
    const bool escreveu = saida.escrever(texto + QStringLiteral("\r\n"));
    const bool fechou = saida.fechar();
    if (!escreveu)
        throw Erro(MensagemEnviarDados());
    if (!fechou)
        throw Erro(MensagemFecharPorta());
}
