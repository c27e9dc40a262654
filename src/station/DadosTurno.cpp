// The figures of a shift for its report, read from the database's one definition of a box's
// outcome.
#include "RelatorioTurno.h"

#include "BancoDados.h"
#include "CatalogoErros.h"
#include "ConjuntoDados.h"
#include "ConsultasEstacao.h"
#include "NomeConsulta.h"
#include "Relogio.h"
#include "U_KALDA.h"

#include <memory>

namespace {

// The rows of the period with the outcome each stands for, from the database's one definition
// of a box's outcome (the days bound the (day, line) index, the instants cut them); for one
// workstation, the rows of the boxes it read.
const QString REGISTROS_PERIODO = QStringLiteral(
    R"SQL(KALDA_PCP.DESFECHO_CAIXAS_ESTACAO(CAST(:dia_de AS date), CAST(:dia_ate AS date), CAST(:de AS timestamp),
                                         CAST(:ate AS timestamp), :id_linha_producao::numeric,
                                         CAST(:estacao AS varchar)) D)SQL");

// Null for every workstation.
QVariant estacaoOuNula(const DadosTurno &d)
{
    // The null is typed as a string, so the parameter keeps its text type with no value in it.
    // LerDadosTurno trims the name before it gets here, so a station made only of blanks also
    // counts as none.
    return d.estacao.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(d.estacao);
}

// Boxes accepted in the period whose box still exists, per product. The gross weight is what
// the scale weighed, as the box label prints it.
const QString Q_TurnoProdutos = QStringLiteral(R"SQL(SELECT PR.CODIGO_PRODUTO,
       PR.DESCRICAO,
       count(*)::integer CAIXAS,
       COALESCE(sum(LE.PESO), 0) PESO_LIQUIDO,
       COALESCE(sum(KALDA_PCP.PESO_BRUTO_PESADO(LE.PESO, LE.PESO_PADRAO_REAL, LE.TARA_TOTAL)), 0) PESO_BRUTO,
       COALESCE(sum(LE.QUANTIDADE), 0) PECAS
  FROM %1
  JOIN KALDA_PCP.LOTE_ENTRADA LE ON LE.ID_LOTE_ENTRADA = D.ID_CAIXA
  LEFT JOIN KALDA_VEN.PRODUTO PR ON PR.SEQUENCIAL_PRODUTO = LE.SEQUENCIAL_PRODUTO
 WHERE D.CONTA
   AND D.DESFECHO = 'ACEITA'
 GROUP BY PR.CODIGO_PRODUTO, PR.DESCRICAO
 ORDER BY PR.CODIGO_PRODUTO)SQL");

// Rejected boxes, each once, by code.
const QString Q_TurnoRejeicoes = QStringLiteral(R"SQL(SELECT D.CODIGO,
       min(D.MENSAGEM_ERRO) MENSAGEM,
       count(*)::integer CAIXAS
  FROM %1
 WHERE D.CONTA
   AND D.DESFECHO = 'REJEITADA'
 GROUP BY D.CODIGO
 ORDER BY count(*) DESC, D.CODIGO)SQL");

// What failed without turning a box away, by kind and code; and the labels of the period.
const QString Q_TurnoFalhas = QStringLiteral(R"SQL(SELECT D.DESFECHO,
       COALESCE(D.CODIGO, '') CODIGO,
       min(D.MENSAGEM_ERRO) MENSAGEM,
       count(*)::integer QUANTIDADE
  FROM %1
 WHERE D.CONTA
   AND D.DESFECHO IN ('ETIQUETA', 'LIGACAO', 'CONFIGURACAO', 'FALHA')
 GROUP BY D.DESFECHO, COALESCE(D.CODIGO, '')
 ORDER BY D.DESFECHO, COALESCE(D.CODIGO, ''))SQL");

// No GROUP BY, so this gives one row even for an empty period. Second copies are known only by the
// wording of their logged message: it must begin with "Segunda via" and must not end in "não
// impressa". Changing that wording where it is logged changes this count. The two LIKE patterns
// survive the arg() call in consulta because neither % is followed by a digit.
const QString Q_TurnoEtiquetas = QStringLiteral(R"SQL(SELECT
       count(*) FILTER (WHERE D.DESFECHO = 'ACEITA' AND D.CONTA)::integer ACEITAS,
       count(*) FILTER (WHERE D.DESFECHO = 'ETIQUETA' AND D.CONTA)::integer SEM_ETIQUETA,
       count(*) FILTER (WHERE D.DESFECHO = 'OUTRO' AND D.MENSAGEM_ERRO LIKE 'Segunda via%'
                          AND D.MENSAGEM_ERRO NOT LIKE '%não impressa')::integer SEGUNDAS_VIAS
  FROM %1)SQL");

// The period's rows written before the shift's first box (rows are numbered as written).
const QString Q_TurnoAnteriores = QStringLiteral(R"SQL(SELECT count(*)::integer REGISTROS,
       min(D.DATA_CRIACAO) DE,
       max(D.DATA_CRIACAO) ATE
  FROM %1
 WHERE D.ID_PRODUCAO_AUTOMATICA < :primeiro_registro::numeric)SQL");

// An hour without boxes gives no row here; horasDoTurno puts the zeros in. The join to
// LOTE_ENTRADA leaves out boxes that no longer exist, as in Q_TurnoProdutos, so the hours add up
// to the same boxes as the products.
const QString Q_TurnoHoras = QStringLiteral(R"SQL(SELECT date_trunc('hour', D.DATA_CRIACAO) HORA,
       count(*)::integer CAIXAS
  FROM %1
  JOIN KALDA_PCP.LOTE_ENTRADA LE ON LE.ID_LOTE_ENTRADA = D.ID_CAIXA
 WHERE D.CONTA
   AND D.DESFECHO = 'ACEITA'
 GROUP BY date_trunc('hour', D.DATA_CRIACAO)
 ORDER BY 1)SQL");

// Separation lots that boxes of the period went into, with their sample boxes.
const QString Q_TurnoLotes = QStringLiteral(R"SQL(WITH ETIQUETAS AS (
SELECT DISTINCT D.ID_PRE_ETIQUETA
  FROM %1
 WHERE D.ID_PRE_ETIQUETA IS NOT NULL)
SELECT LS.ID_LOTE_SEPARACAO,
       LS.SEQUENCIA_LOTE,
       PR.DESCRICAO,
       LS.PESO_LIMITE_LOTE,
       LS.PESO_PRODUZIDO,
       LS.TOTAL_AMOSTRAS,
       LS.SITUACAO,
       count(*)::integer CAIXAS,
       string_agg(CASE WHEN PE.AMOSTRA_AUTOMATICA = 1 THEN PE.ID_PRE_ETIQUETA::text END, ', '
                  ORDER BY PE.SEQUENCIA_ETIQUETA, PE.ID_PRE_ETIQUETA) AMOSTRAS
  FROM ETIQUETAS E
  JOIN KALDA_PCP.PRE_ETIQUETA PE ON PE.ID_PRE_ETIQUETA = E.ID_PRE_ETIQUETA
  JOIN KALDA_PCP.LOTE_SEPARACAO LS ON LS.ID_LOTE_SEPARACAO = PE.ID_LOTE_SEPARACAO
  LEFT JOIN KALDA_VEN.PRODUTO PR ON PR.SEQUENCIAL_PRODUTO = LS.SEQUENCIAL_PRODUTO
 GROUP BY LS.ID_LOTE_SEPARACAO, LS.SEQUENCIA_LOTE, PR.DESCRICAO, LS.PESO_LIMITE_LOTE, LS.PESO_PRODUZIDO,
          LS.TOTAL_AMOSTRAS, LS.SITUACAO
 ORDER BY LS.SEQUENCIA_LOTE, LS.ID_LOTE_SEPARACAO)SQL");

// The shift's statements share their period and line parameters.
std::unique_ptr<Consulta> consulta(const QString &nome, const QString &sql, const DadosTurno &d)
{
    // Only the fixed text of REGISTROS_PERIODO takes the place of %1; the values themselves are
    // bound as parameters below. The statement comes back already executed, so the caller goes
    // straight to next().
    auto q = std::make_unique<Consulta>(nome, sql.arg(REGISTROS_PERIODO));
    // The last day is taken one second before the end, so a period that ends at midnight does not
    // bring in the following day. From the 10th at 00:00 to the 11th at 00:00, both days are the
    // 10th; from the 10th at 22:00 to the 11th at 06:00, they are the 10th and the 11th.
    q->bind(QStringLiteral("dia_de"), d.de.date())
        .bind(QStringLiteral("dia_ate"), d.ate.addSecs(-1).date())
        .bind(QStringLiteral("de"), d.de)
        .bind(QStringLiteral("ate"), d.ate)
        .bind(QStringLiteral("id_linha_producao"), d.idLinha)
        .bind(QStringLiteral("estacao"), estacaoOuNula(d))
        .exec();
    return q;
}

// The catalogue's text of a code, without the code; a code outside it (or none) keeps the
// text it was logged with.
QString textoDoCodigo(const QString &codigo, const QString &mensagem)
{
    // An empty catalogue text is taken as a code the catalogue lacks, and then the logged message
    // is used.
    const QString texto = codigo.isEmpty() || MensagemErro(codigo).isEmpty() ? mensagem
                                                                              : MensagemErro(codigo);
    // The report has the code in a field of its own, so it is cut from the front of the text: code
    // "X1" with "X1: Sem peso" leaves "Sem peso". The cut applies to catalogue and logged texts
    // alike. Without a code the prefix would be just ": ", hence the test for an empty code.
    const QString prefixo = codigo + QStringLiteral(": ");
    return !codigo.isEmpty() && texto.startsWith(prefixo) ? texto.mid(prefixo.size()) : texto;
}

} // namespace

// Added up from the product rows already loaded, with no further query, so the total agrees with
// the list it stands under. It is 0 when no box was accepted; the other totals work the same way.
int DadosTurno::totalCaixas() const
{
    int n = 0;
    for (const Produto &p : produtos)
        n += p.caixas;
    return n;
}

double DadosTurno::totalLiquido() const
{
    double n = 0;
    for (const Produto &p : produtos)
        n += p.pesoLiquido;
    return n;
}

double DadosTurno::totalBruto() const
{
    double n = 0;
    for (const Produto &p : produtos)
        n += p.pesoBruto;
    return n;
}

double DadosTurno::totalPecas() const
{
    double n = 0;
    for (const Produto &p : produtos)
        n += p.pecas;
    return n;
}

// Covers only boxes turned away. What is in `falhas` is left out, because those failures rejected
// no box.
int DadosTurno::totalRejeitadas() const
{
    int n = 0;
    for (const Rejeicao &r : rejeicoes)
        n += r.caixas;
    return n;
}

// Gives one entry for each clock hour the period touches, in order, with 0 where caixasPorHora has
// no row. A shift from 06:30 to 14:30 gives nine entries, 06:00 to 14:00; the first and the last
// cover only part of their hour.
QList<QPair<QDateTime, int>> DadosTurno::horasDoTurno() const
{
    QList<QPair<QDateTime, int>> horas;
    if (!de.isValid() || !ate.isValid())
        return caixasPorHora;
    // The start is cut down to the full hour because the query's hours come from date_trunc.
    // Starting at 06:30 would compare 06:30, 07:30 and so on with full hours, and no count would
    // be found.
    QDateTime hora(de.date(), QTime(de.time().hour(), 0));
    // The end is exclusive: a shift that ends at 14:00 has 13:00 as its last entry.
    for (; hora < ate; hora = hora.addSecs(3600)) {
        int caixas = 0;
        for (const auto &[h, n] : caixasPorHora)
            if (h == hora)
                caixas = n;
        horas.append({hora, caixas});
    }
    return horas;
}

// Turns a day and two clock times into a start and an end. If either time is invalid, the period
// is the whole day, midnight to midnight.
QPair<QDateTime, QDateTime> PeriodoTurno(const QDate &dia, const QTime &inicio, const QTime &fim)
{
    if (!inicio.isValid() || !fim.isValid())
        return {QDateTime(dia, QTime(0, 0)), QDateTime(dia.addDays(1), QTime(0, 0))};
    const QDateTime de(dia, inicio);
    QDateTime ate(dia, fim);
    // An end at or before the start belongs to the next day: 22:00 to 06:00 lasts eight hours
    // across midnight, and 06:00 to 06:00 is a full 24 hours, not an empty period.
    if (ate <= de)
        ate = ate.addDays(1);
    return {de, ate};
}

// Runs the statements one after the other over the same period, line and station, each filling its
// own part of the result. An invalid date throws before anything is read.
DadosTurno LerDadosTurno(double idLinha, const QString &descricaoLinha, const QDate &dia,
                         const QTime &inicio, const QTime &fim, double primeiroRegistro,
                         const QString &estacao)
{
    if (!dia.isValid())
        throw Erro(QStringLiteral("Informe a data do relatório do turno."));
    DadosTurno d;
    d.idLinha = idLinha;
    d.linha = descricaoLinha;
    d.estacao = estacao.trimmed();
    // Line, station and period must all be set before the first call of consulta, which takes its
    // parameters from `d`.
    std::tie(d.de, d.ate) = PeriodoTurno(dia, inicio, fim);

    {
        // CONSULTA supplies two arguments, the statement's name and its text. Each statement has a
        // block of its own, so its query object is destroyed before the next one is opened.
        const auto consultaTurno = consulta(CONSULTA(Q_TurnoProdutos), d);
        Consulta &q = *consultaTurno;
        while (q.next()) {
            DadosTurno::Produto p;
            // The product is left-joined, so boxes whose product is not found are still counted,
            // in a row with an empty code and description.
            p.codigo = q.value(QStringLiteral("codigo_produto")).toString();
            p.descricao = q.value(QStringLiteral("descricao")).toString();
            p.caixas = q.value(QStringLiteral("caixas")).toInt();
            p.pesoLiquido = q.value(QStringLiteral("peso_liquido")).toDouble();
            p.pesoBruto = q.value(QStringLiteral("peso_bruto")).toDouble();
            p.pecas = q.value(QStringLiteral("pecas")).toDouble();
            d.produtos << p;
        }
    }
    {
        const auto consultaTurno = consulta(CONSULTA(Q_TurnoRejeicoes), d);
        Consulta &q = *consultaTurno;
        while (q.next()) {
            DadosTurno::Rejeicao r;
            r.codigo = q.value(QStringLiteral("codigo")).toString();
            // The logged message is the smallest one of the group in text order. It is shown only
            // when the catalogue has no text for the code.
            r.texto = textoDoCodigo(r.codigo, q.value(QStringLiteral("mensagem")).toString());
            r.caixas = q.value(QStringLiteral("caixas")).toInt();
            d.rejeicoes << r;
        }
    }
    {
        const auto consultaTurno = consulta(CONSULTA(Q_TurnoFalhas), d);
        Consulta &q = *consultaTurno;
        while (q.next()) {
            DadosTurno::Falha f;
            const QString desfecho = q.value(QStringLiteral("desfecho")).toString();
            // The query lets through just four outcomes, so the last branch stands for FALHA
            // alone. An outcome added to its IN list needs a branch here too, or it would be shown
            // as a station failure.
            f.tipo = desfecho == QLatin1String("ETIQUETA")       ? QStringLiteral("Caixa sem etiqueta")
                     : desfecho == QLatin1String("LIGACAO")      ? QStringLiteral("Falha de comunicação com o PLC")
                     : desfecho == QLatin1String("CONFIGURACAO") ? QStringLiteral("Configuração do PLC")
                                                                 : QStringLiteral("Falha da estação");
            f.codigo = q.value(QStringLiteral("codigo")).toString();
            f.texto = textoDoCodigo(f.codigo, q.value(QStringLiteral("mensagem")).toString());
            f.quantidade = q.value(QStringLiteral("quantidade")).toInt();
            d.falhas << f;
        }
    }
    {
        const auto consultaTurno = consulta(CONSULTA(Q_TurnoEtiquetas), d);
        Consulta &q = *consultaTurno;
        if (q.next()) {
            // A box whose label failed is also among the accepted ones, so the difference is what
            // was printed: 120 accepted with 3 lacking a label gives 117.
            d.etiquetasImpressas = q.value(QStringLiteral("aceitas")).toInt() -
                                   q.value(QStringLiteral("sem_etiqueta")).toInt();
            d.segundasVias = q.value(QStringLiteral("segundas_vias")).toInt();
        }
    }
    d.primeiroRegistro = primeiroRegistro;
    // Without a first record there is nothing to compare with, and the earlier-rows fields keep
    // their defaults.
    if (primeiroRegistro > 0) {
        // Repeats the bindings of consulta because that function executes at once, and this
        // statement needs one more parameter bound before exec().
        Consulta q(QStringLiteral("Q_TurnoAnteriores"), Q_TurnoAnteriores.arg(REGISTROS_PERIODO));
        q.bind(QStringLiteral("dia_de"), d.de.date())
            .bind(QStringLiteral("dia_ate"), d.ate.addSecs(-1).date())
            .bind(QStringLiteral("de"), d.de)
            .bind(QStringLiteral("ate"), d.ate)
            .bind(QStringLiteral("id_linha_producao"), d.idLinha)
            .bind(QStringLiteral("estacao"), estacaoOuNula(d))
            .bind(QStringLiteral("primeiro_registro"), primeiroRegistro)
            .exec();
        if (q.next()) {
            d.anteriores = q.value(QStringLiteral("registros")).toInt();
            // With no earlier rows the count is 0 and both instants are null, so they read as
            // invalid dates.
            d.anterioresDe = q.value(QStringLiteral("de")).toDateTime();
            d.anterioresAte = q.value(QStringLiteral("ate")).toDateTime();
        }
    }
    {
        const auto consultaTurno = consulta(CONSULTA(Q_TurnoHoras), d);
        Consulta &q = *consultaTurno;
        while (q.next())
            d.caixasPorHora.append({q.value(QStringLiteral("hora")).toDateTime(),
                                    q.value(QStringLiteral("caixas")).toInt()});
    }
    {
        const auto consultaTurno = consulta(CONSULTA(Q_TurnoLotes), d);
        Consulta &q = *consultaTurno;
        while (q.next()) {
            DadosTurno::Lote l;
            l.sequencia = q.value(QStringLiteral("sequencia_lote")).toDouble();
            l.produto = q.value(QStringLiteral("descricao")).toString();
            l.pesoLimite = q.value(QStringLiteral("peso_limite_lote")).toDouble();
            // Limit, produced weight and required samples are the lot's own columns, not cut to
            // the period. The box count and the sample list cover only labels seen in the period,
            // so the two sides need not match for a lot that spans shifts.
            l.pesoProduzido = q.value(QStringLiteral("peso_produzido")).toDouble();
            l.amostrasExigidas = q.value(QStringLiteral("total_amostras")).toInt();
            l.situacao = q.value(QStringLiteral("situacao")).toString();
            l.caixas = q.value(QStringLiteral("caixas")).toInt();
            // The separator must be the one string_agg uses in Q_TurnoLotes: "41, 57" becomes two
            // entries. A lot without samples in the period gives a null, which ends up as an empty
            // list.
            l.amostras = q.value(QStringLiteral("amostras"))
                             .toString()
                             .split(QStringLiteral(", "), Qt::SkipEmptyParts);
            d.lotes << l;
        }
    }
    return d;
}

// ---------------------------------------------------------------------------------------------

