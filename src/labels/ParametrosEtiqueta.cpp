/*
 * Supplies the values that a label layout's SQL may ask for by parameter name. Both print runs
 * build the same catalogue of named entries from the label, each with a data type, a function that
 * fetches the value and flags for the runs it serves. The ZPL run walks the catalogue and keeps
 * what the SQL declares; the export run walks the declared names, looks each one up and converts
 * its value for binding. They also differ on an unknown name, which the ZPL run leaves out and the
 * export run reports as an error.
 */
#include "ParametrosEtiqueta.h"

#include "BancoDados.h"
#include "NomeConsulta.h"
#include "TextoValor.h"
#include "U_GeraEtiquetaProducao.h"
#include "U_KALDA.h"

#include <QDateTime>
#include <functional>

namespace {

// Only the column is put in upper case here, so the name bound to :ESTACAO must already be in
// upper case.
const QString Q_Maquina = QStringLiteral(
    "SELECT ID_PARAMETRO_BALANCA FROM KALDA_PCP.PARAMETRO_BALANCA WHERE UPPER(ESTACAO) = :ESTACAO");

// Bit flags, tested with &. An entry marked NENHUMA matches neither run, which lets the catalogue
// switch an entry off without changing its list.
enum Uso : unsigned { NENHUMA = 0, ZPL = 1, EXPORTACAO = 2, AMBAS = ZPL | EXPORTACAO };

// How the export run converts a value beyond its data type.
enum class Conversao {
    Padrao,
    NumeroObrigatorio, // a null is an error, not a null number
    Data,              // bound as a date
};

// The value is a function, not a stored result, so entries that need a query, such as MAQUINA,
// cost one only when the layout declares them.
struct Entrada
{
    const char *nome;
    TTipoDados tipo;
    std::function<QVariant()> valor;
    unsigned uso = AMBAS;
    Conversao exportacao = Conversao::Padrao;
};

// An unset date becomes a null that still carries the date-time type, so the type is not lost with
// the value.
QVariant dataHora(const QDateTime &d)
{
    return d.isValid() ? QVariant(d) : QVariant(QMetaType(QMetaType::QDateTime));
}

// The catalogue in the ZPL run's order. Values are as the box holds them; `empresaVazia` is
// the run's rule for a line without a company.
QList<Entrada> catalogo(const TEtiqueta &e, EmpresaLinhaVazia empresaVazia, int internas)
{
    const bool interna = e.etiquetaInterna;
    // The entries refer to the label by reference, so a catalogue must not outlive the label it
    // was built from. The company rule is copied because it is a parameter of this function and is
    // gone once the list is returned.
    auto empresa = [&e, empresaVazia] { return EmpresaDaEtiqueta(e, empresaVazia); };
    // EMPRESA stands here twice, as the company number and as the product code. The flags keep
    // each run to one of them: for an internal label the number serves the export run and the
    // product code the ZPL run; for other labels the number serves both and the second entry is
    // off.
    return {
        {"ID_LOTE_ENTRADA", ftFloat, [&] { return e.idLoteEntrada; }},
        {"NUMERO_CAIXA", ftString, [&] { return QVariant(e.numeroCaixa); }},
        {"ID_IDIOMA", ftFloat, [&] { return e.idIdioma; }},
        {"MAQUINA", ftString, [] { return MaquinaDaEstacao(); }},
        {"DATA_IMPRESSA", ftDateTime, [&] { return dataHora(e.dataImpressa); }},
        {"DATA_PRODUCAO", ftDateTime, [&] { return dataHora(e.dataProducao); }},
        {"DATA", ftDateTime, [&] { return dataHora(e.dataProducao); }, ZPL},
        {"PESO", ftFloat, [&] { return QVariant(e.pesoLiquido); }},
        {"NUMERO_LOTE", ftFloat, [&] { return QVariant(e.numeroLote); }},
        {"DATA_VALIDADE", ftDateTime, [&] { return dataHora(e.dataValidade); }, AMBAS,
         Conversao::Data},
        {"QUANTIDADE", ftFloat, [&] { return QVariant(e.qtdPC); }},
        {"CODIGO_PRODUTO", ftString, [&] { return QVariant(e.codigoProduto); }},
        {"TARA_CAIXA", ftFloat, [&] { return QVariant(e.taraCaixa); }},
        {"TARA_EMBALAGEM", ftFloat, [&] { return QVariant(e.taraEmbalagem); }},
        {"PESO_BRUTO", ftFloat, [&] { return QVariant(e.pesoBruto); }},
        {"PESO_BRUTO_BALANCA", ftFloat, [&] { return QVariant(e.pesoBrutoBalanca()); }},
        {"PESO_LIQUIDO", ftFloat, [&] { return QVariant(e.pesoLiquido); }},
        {"SEQUENCIAL_PRODUTO", ftFloat, [&] { return QVariant(e.sequencialProduto); }},
        {"CODIGO_EMPRESA", ftFloat, empresa},
        {"EMPRESA", ftFloat, empresa, interna ? EXPORTACAO : AMBAS},
        {"CLIENTE", ftFloat, [&] { return e.codigoCliente; }},
        {"CODIGO_FABRICA", ftString, [&] { return QVariant(e.codigoFabricaCodBar); }},
        {"PRODUTO_SIMILAR", ftString, [&] { return e.codigoProdutoSimilar; }},
        {"SEQUENCIAL_PRODUTO_SIMILAR", ftFloat, [&] { return e.sequencialProdutoSimilar; }, AMBAS,
         Conversao::NumeroObrigatorio},
        {"ID_CARCACA_PESAGEM", ftFloat, [&] { return e.idCarcacaPesagem; }, AMBAS,
         Conversao::NumeroObrigatorio},
        {"CRACHA", ftString, [&] { return QVariant(e.cracha); }},
        {"DATA_ABATE", ftDateTime, [&] { return e.dataAbate; }},
        {"EMPRESA_CONECTADA", ftFloat, [] { return EmpresaAtual(); }},
        {"ID_PALLET", ftFloat, [&] { return e.idPallet; }},
        {"ID_GANCHEIRA", ftFloat, [&] { return e.idGancheira; }},
        {"BANDA", ftInteger, [&] { return QVariant(e.banda); }},
        {"RASTREABILIDADE", ftString, [&] { return QVariant(e.rastreabilidade); }, ZPL},
        {"ID_TABELA_PCP", ftFloat, [&] { return e.idTabelaPcp; }, ZPL},
        {"ID_ITEM_TABELA_PCP", ftFloat, [&] { return e.idItemTabelaPcp; }, ZPL},
        // An internal label's own parameters (EMPRESA is then its product code).
        {"REPRESENTANTE", ftInteger, [internas] { return QVariant(internas); },
         interna ? ZPL : NENHUMA},
        {"QUANTIDADE_ETIQUETAS", ftInteger, [internas] { return QVariant(internas); },
         interna ? ZPL : NENHUMA},
        {"EMPRESA", ftString, [&] { return QVariant(e.codigoProduto); }, interna ? ZPL : NENHUMA},
        {"CODIGO_BARRA", ftString, [&] { return QVariant(e.codigoBarrasEtiquetaInterna); },
         interna ? ZPL : NENHUMA},
    };
}

bool mesmoNome(const char *catalogo, const QString &declarado)
{
    return declarado.compare(QLatin1String(catalogo), Qt::CaseInsensitive) == 0;
}

// The export run's value: converted here, so that a value that does not convert is an error
// of the run rather than of the statement.
QVariant paraExportacao(const Entrada &c, const QVariant &v)
{
    const bool nulo = v.isNull() || !v.isValid();
    const QString nome = QLatin1String(c.nome);
    switch (c.tipo) {
    case ftFloat:
        // A null ID_PALLET leaves as a null number, while a null ID_CARCACA_PESAGEM goes on to
        // NumeroObrigatorio, because its entry does not accept a null.
        if (nulo && c.exportacao != Conversao::NumeroObrigatorio)
            return QVariant(QMetaType(QMetaType::Double));
        return NumeroObrigatorio(v, nome);
    case ftDateTime: {
        QDateTime d;
        // A plain date is taken as the start of its day, so both kinds of source give a date-time.
        if (!nulo)
            d = v.typeId() == QMetaType::QDate ? v.toDate().startOfDay() : v.toDateTime();
        // The time of day is cut off: a validity at 14:30 is bound as that day alone.
        if (c.exportacao == Conversao::Data)
            return d.isValid() ? QVariant(d.date()) : QVariant(QMetaType(QMetaType::QDate));
        return d.isValid() ? QVariant(d) : QVariant(QMetaType(QMetaType::QDateTime));
    }
    case ftString:
        return TextoCampo(v);
    // Integers go out unconverted. BANDA is the one integer entry open to the export run.
    case ftInteger:
        break;
    }
    return v;
}

} // namespace

QVariant EmpresaDaEtiqueta(const TEtiqueta &e, EmpresaLinhaVazia vazia)
{
    // A line id of 0 stands for a box without a line, so no lookup is made.
    if (e.idLinhaProducao == 0)
        return e.codigoEmpresa;
    // A company already held by the label saves the query, even when the value it holds is null.
    const QVariant v = e.empresaLinha ? *e.empresaLinha
                                      : BuscaValor(QStringLiteral("KALDA_PCP.LINHA_PRODUCAO"),
                                                   QStringLiteral("CODIGO_EMPRESA"),
                                                   QStringLiteral("ID_LINHA_PRODUCAO"), QString(), e.idLinhaProducao);
    // A blank text counts as no company, but a 0 does not. Under the Nula rule the value found is
    // returned as it is.
    if (vazia == EmpresaLinhaVazia::DaEtiqueta &&
        (v.isNull() || !v.isValid() || v.toString().trimmed().isEmpty()))
        return e.codigoEmpresa;
    return v;
}

QVariant MaquinaDaEstacao()
{
    Consulta q(CONSULTA(Q_Maquina), ALIAS_BANCO, Consulta::Preparada);
    q.bind(QStringLiteral("ESTACAO"), NomeEstacao().toUpper()).exec();
    // The query sets no order, so if several rows match, the database decides which one is used.
    return q.next() ? q.value(0) : QVariant();
}

QList<TParametrosEtiqueta> ParametrosEtiquetaZpl(const TEtiqueta &e, const QString &sql,
                                                 int quantidadeEtiquetasInternas)
{
    const QStringList declarados = ParametrosDoSql(sql);
    QList<TParametrosEtiqueta> lista;
    // With the catalogue as the outer loop and the break below, a parameter that the SQL names
    // twice still gives one record per matching entry.
    for (const Entrada &c : catalogo(e, EmpresaLinhaVazia::Nula, quantidadeEtiquetasInternas)) {
        if (!(c.uso & ZPL))
            continue;
        for (const QString &d : declarados)
            if (mesmoNome(c.nome, d)) {
                // The record carries the catalogue's spelling of the name, not the one in the SQL.
                lista.append({QLatin1String(c.nome), c.valor(), c.tipo});
                break;
            }
    }
    return lista;
}

QList<TParametrosEtiqueta> ParametrosEtiquetaExportacao(const TEtiqueta &e, const QString &sql,
                                                        const QString &textoId)
{
    // The count of internal labels is 0 because the entries that use it are never open to this
    // run.
    const QList<Entrada> entradas = catalogo(e, EmpresaLinhaVazia::DaEtiqueta, 0);
    QList<TParametrosEtiqueta> lista;
    for (const QString &nome : ParametrosDoSql(sql)) {
        // Points into the list above, which must therefore stay alive and unchanged through the
        // loop.
        const Entrada *fonte = nullptr;
        for (const Entrada &c : entradas)
            if ((c.uso & EXPORTACAO) && mesmoNome(c.nome, nome)) {
                fonte = &c;
                break;
            }
        if (!fonte)
            throw Erro(QStringLiteral("Parâmetro (") + nome +
                       QStringLiteral(") informado no SQL do Layout de Etiqueta (") + textoId +
                       QStringLiteral(") não previsto na Rotina de Impressão"));
        // The value is fetched only now, for the entry that was found. A conversion error leaves
        // the function here, before any list is returned.
        lista.append({nome, paraExportacao(*fonte, fonte->valor()), fonte->tipo});
    }
    return lista;
}
