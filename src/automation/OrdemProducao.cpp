// Production order, order item and product of a box: the candidate orders, the chosen item,
// its limits, dates, validity and piece control.

#include "CicloInterno.h"
#include "CicloProducao.h"
#include "U_KALDA.h"

#include <QDateTime>

using namespace ciclo;

namespace {

// Key of CLAUSULA_IN under which the candidate orders travel to Q_OrdemProducao.
constexpr int CHAVE_ORDENS_CANDIDATAS = 9;

// Drops the time of day and keeps a null as null, so a missing date does not become an invalid one
// that looks set.
QVariant comoData(const QVariant &v)
{
    if (v.isNull())
        return QVariant();
    return QVariant(v.toDateTime().date());
}

LimitesItem limitesDoItem(const QSqlRecord &d)
{
    LimitesItem l;
    const double pesoBruto = numero(d, QStringLiteral("peso_bruto"));
    const double limiteMaximo = numero(d, QStringLiteral("limite_maximo_peso"));
    const double limiteMinimo = numero(d, QStringLiteral("limite_minimo_peso"));
    l.peso_maximo = arredondaPeso(limiteMaximo > 0 ? limiteMaximo : pesoBruto * 1.7);
    l.peso_minimo = arredondaPeso(limiteMinimo > 0 ? limiteMinimo : pesoBruto * 0.7);
    l.peca_minima = numero(d, QStringLiteral("qtd_minima_pecas"));
    l.peca_maxima = numero(d, QStringLiteral("qtd_maxima_pecas"));
    const double padrao = numero(d, QStringLiteral("peso_liquido"));
    l.pesopadraoMinimo = arredondaPeso(padrao - numero(d, QStringLiteral("variacao_peso_padrao_minimo")));
    l.pesopadraoMaximo = arredondaPeso(padrao + numero(d, QStringLiteral("variacao_peso_padrao_maximo")));
    return l;
}

} // namespace

// Works on the values in m_parametros, which BuscaOrdemProducao reads again for each box, so it
// must run after that read.
QDate CicloProducao::DiaProducao() const
{
    // Before the plant's day start the boxes still belong to yesterday.
    const QDate hoje = campo(m_parametros, QStringLiteral("data_hora_servidor")).toDateTime().date();
    // The times are compared as text, which is right only while both have the same zero-padded
    // form. With a start of "06:00", "05:59" belongs to yesterday and "06:00" to today; an empty
    // start means the calendar day.
    const QString inicio = texto(m_parametros, QStringLiteral("hora_inicio_dia"));
    const QString agora = texto(m_parametros, QStringLiteral("hora_transacao"));
    if (!inicio.isEmpty() && agora < inicio)
        return hoje.addDays(-1);
    return hoje;
}

// Binds only the product code, trimmed, and relies on the line and process bound by
// BuscaOrdemProducao just before. It runs on the same statement object, so the caller's reference
// then reads the rows of this second attempt.
bool CicloProducao::BuscaOrdemProducaoPrioridade(const QString &codigo_produto)
{
    m_qPrioridadeOP->bind(QStringLiteral("codigo_produto"), codigo_produto.trimmed());
    m_qPrioridadeOP->exec();
    return m_qPrioridadeOP->next();
}

// Gathers candidate orders from the default query, or from the priority query when that gives
// none, and lets m_qOrdemProducao choose among them. The chosen row stays in m_ordemProducao for
// the methods that follow.
void CicloProducao::BuscaOrdemProducao(const QString &codigo_produto)
{
    const ContextoEstacao &ctx = m_ambiente.contexto();
    const QVariant empresa = campo(ctx.linha, QStringLiteral("codigo_empresa"));
    m_qParametros->bind(QStringLiteral("codigo_empresa"), empresa.toDouble());
    // Read again for each box, because DiaProducao, used as a parameter below, takes the server's
    // date and time from this record.
    m_parametros = primeiraLinha(*m_qParametros);
    const double idProcesso = numero(ctx.processo, QStringLiteral("id_processo"));

    QList<double> candidatas;
    bool achou = false;
    // Lines of process type "I" skip the default query and go straight to the priority one.
    if (texto(m_linhaProducao, QStringLiteral("tipo_processo")) != QLatin1String("I")) {
        Consulta &q = *m_qOrdemProducaoDefault;
        q.bind(QStringLiteral("codigo_empresa"), empresa.toDouble())
            .bind(QStringLiteral("codigo_produto"), codigo_produto)
            .bind(QStringLiteral("id_linha_producao"), vLinhaProducao)
            .bind(QStringLiteral("id_processo"), idProcesso)
            .bind(QStringLiteral("data"), DiaProducao())
            .exec();
        bool primeira = true;
        while (q.next()) {
            const double id = q.value(QStringLiteral("id_tabela_pcp")).toDouble();
            if (primeira) {
                // Only the first row is tested: an id of 0 there means no default order, and achou
                // stays false. Otherwise rows 12 and 15 both become candidates, and generica comes
                // from the row of 12.
                if (id == 0)
                    break;
                generica = q.value(QStringLiteral("generica")).toDouble();
                achou = true;
                primeira = false;
            }
            candidatas << id;
        }
    }
    if (!achou) {
        candidatas.clear();
        Consulta &q = *m_qPrioridadeOP;
        q.bind(QStringLiteral("codigo_produto"), codigo_produto)
            .bind(QStringLiteral("id_linha_producao"), vLinhaProducao)
            .bind(QStringLiteral("id_processo"), idProcesso)
            .exec();
        bool tem = q.next();
        // Tried again with the trimmed code both when no row came and when the first row has no
        // order.
        if (!tem || q.value(QStringLiteral("id_tabela_pcp")).toDouble() == 0)
            tem = BuscaOrdemProducaoPrioridade(codigo_produto);
        if (tem) {
            if (q.value(QStringLiteral("id_tabela_pcp")).toDouble() != 0)
                generica = q.value(QStringLiteral("generica")).toDouble();
            // The statement already stands on its first row, so the id is taken before moving on;
            // a plain while over next() would lose the best-placed candidate.
            do {
                candidatas << q.value(QStringLiteral("id_tabela_pcp")).toDouble();
            } while (q.next());
        }
    }

    // The candidates' list goes out with the statement that reads it, in one round trip.
    m_qLimpaClausulaIn->bind(QStringLiteral("Chave"), CHAVE_ORDENS_CANDIDATAS).execAdiado();
    // One row per candidate, in the order found. With no candidates only the clearing is queued.
    for (double id : std::as_const(candidatas))
        m_qInsereClausulaIn->bind(QStringLiteral("CHAVE"), CHAVE_ORDENS_CANDIDATAS).bind(QStringLiteral("DADOS"), id).execAdiado();

    m_qOrdemProducao->bind(QStringLiteral("codigo_produto"), codigo_produto);
    m_ordemProducao = primeiraLinha(*m_qOrdemProducao);
    // An id of 0 counts as no order. BuscaDetalhesProduto stops after this call when vERRO is not
    // empty.
    if (numero(m_ordemProducao, QStringLiteral("id_tabela_pcp")) == 0)
        Reportar(QStringLiteral("ERROR_0006"));
}

// Fills the box and the cycle's fields from the order, its item and the product, in steps that
// depend on each other. vERRO must be empty on entry, as any text in it ends the method after the
// order search.
void CicloProducao::BuscaDetalhesProduto(const QString &codigo_produto)
{
    // Nothing is touched for an empty or "0" code: the records and limits of the previous box stay
    // as they were, and no error is reported.
    if (codigo_produto.isEmpty() || codigo_produto == QLatin1String("0"))
        return;
    BuscaOrdemProducao(codigo_produto);
    if (!m_caixa.vERRO.isEmpty())
        return;

    const double ordem = numero(m_ordemProducao, QStringLiteral("id_tabela_pcp"));
    // Set before the checks below, so a box refused by them already carries its order number.
    m_caixa.numero_op = textoId(ordem);
    m_qDetalhesProduto->bind(QStringLiteral("ORDEM_PRODUCAO"), ordem)
        .bind(QStringLiteral("ID_ITEM_TABELA_PCP"), campo(m_ordemProducao, QStringLiteral("id_item_tabela_pcp")).toDouble())
        .bind(QStringLiteral("CODIGO_PRODUTO"), codigo_produto)
        .bind(QStringLiteral("ORIGEM"), Origem);
    m_detalhesProduto = primeiraLinha(*m_qDetalhesProduto);
    // No product row of the line's origin for the chosen item: recording the box would carry
    // the limits, dates and tare of another product, so it is refused like a box without order.
    if (nulo(m_detalhesProduto, QStringLiteral("sequencial_produto")) ||
        nulo(m_detalhesProduto, QStringLiteral("id_item_tabela_pcp"))) {
        Reportar(QStringLiteral("ERROR_0006"));
        return;
    }
    const QSqlRecord &d = m_detalhesProduto;

    // Checked before the process, lot, limits and dates are taken, so a refused box does not
    // change them.
    if (texto(d, QStringLiteral("situacao")) == QLatin1String("C")) {
        Reportar(QStringLiteral("ERROR_0016"));
        return;
    }
    m_caixa.vIdProcesso = numero(d, QStringLiteral("id_processo"));
    idioma_padrao = numero(d, QStringLiteral("id_idioma"));
    m_caixa.FSequencialProduto = textoId(numero(d, QStringLiteral("sequencial_produto")));

    // The lot parameter belongs to this item: a box whose item has none must not carry the
    // previous box's lot (and with it a reprocessing species and movement type).
    if (m_caixa.Operacao != QLatin1String("RE") && m_caixa.v_origem != QLatin1String("T") &&
        !nulo(d, QStringLiteral("id_parametro_lote"))) {
        parametro_lote = campo(d, QStringLiteral("id_parametro_lote"));
        operacao_lote = campo(d, QStringLiteral("operacao_lote"));
        numero_lote = campo(d, QStringLiteral("numero_lote"));
    } else {
        parametro_lote = QVariant();
        operacao_lote = QVariant();
        numero_lote = QVariant();
    }

    m_limites = limitesDoItem(d);

    // The dates come first because DefineValidade counts its days from p_data, which is set there.
    DefineDatasProducao();
    DefineValidade();
    m_caixa.sexo = campo(d, QStringLiteral("sexo"));

    CalculaTara();
    DefineControlePeca();
}

void CicloProducao::DefineDatasProducao()
{
    const QSqlRecord &d = m_detalhesProduto;
    m_caixa.tipo_movimento = numero(m_parametros, QStringLiteral("producao"));

    // The production day is only the default; a production date on the item replaces it.
    m_caixa.data_producao = DiaProducao();
    if (!nulo(d, QStringLiteral("data_producao")))
        m_caixa.data_producao = campo(d, QStringLiteral("data_producao"));

    // The server time of this box (read with the parameters a moment ago).
    m_caixa.data_abate = nulo(d, QStringLiteral("data_abate")) ? campo(m_parametros, QStringLiteral("data_hora_servidor"))
                                                       : campo(d, QStringLiteral("data_abate"));

    // The printed date takes the item's label date, then its production date, then the day worked
    // out above. An item with only a label date therefore prints that date while the box keeps its
    // own production day.
    if (!nulo(d, QStringLiteral("data_etiqueta")))
        m_caixa.data_impressa = campo(d, QStringLiteral("data_etiqueta"));
    else if (!nulo(d, QStringLiteral("data_producao")))
        m_caixa.data_impressa = campo(d, QStringLiteral("data_producao"));
    else
        m_caixa.data_impressa = m_caixa.data_producao;

    // data_producao may hold a date or a date with time, depending on whether it came from
    // DiaProducao or from the item; p_data is the plain date in both cases.
    m_caixa.p_data = m_caixa.data_producao.typeId() == QMetaType::QDate ? m_caixa.data_producao.toDate()
                                                         : m_caixa.data_producao.toDateTime().date();
}

// Outside "RE" and origin "T", an explicit date on the item wins, then the item's days when above
// zero, then the product's own days. Fractions of a day are cut: 30.9 adds 30 days to p_data.
void CicloProducao::DefineValidade()
{
    const QSqlRecord &d = m_detalhesProduto;
    const QVariant dias = campo(d, QStringLiteral("dias_validade"));
    if (m_caixa.Operacao != QLatin1String("RE") && Origem != QLatin1String("T")) {
        if (!nulo(d, QStringLiteral("data_validade"))) {
            m_caixa.data_Validade = comoData(campo(d, QStringLiteral("data_validade")));
        } else if (dias.toDouble() > 0) {
            m_caixa.data_Validade = m_caixa.p_data.addDays(qint64(dias.toDouble()));
        } else {
            // This lookup runs only when the item has neither a date nor a positive number of
            // days. A product with 0 days expires on the production date itself, unlike one with
            // null.
            const QVariant diasProduto =
                BuscaValor(QStringLiteral("KALDA_VEN.PRODUTO"), QStringLiteral("DIAS_VALIDADE"),
                           QStringLiteral("CODIGO_PRODUTO"), QString(), m_caixa.FCodigoProduto);
            // Neither the item nor the product sets validity days: no validity date.
            m_caixa.data_Validade = diasProduto.isNull() ? QVariant()
                                                 : QVariant(m_caixa.p_data.addDays(qint64(diasProduto.toDouble())));
        }
    } else {
        // Here only the item's days count: its explicit date and the product's days are not
        // consulted, and 0 days gives the production date.
        m_caixa.data_Validade = dias.isNull() ? QVariant() : QVariant(m_caixa.p_data.addDays(qint64(dias.toDouble())));
    }
}

void CicloProducao::DefineControlePeca()
{
    // Switched off first, so a return below cannot leave the previous value on.
    m_caixa.utilizaControlePC = false;
    if (texto(m_ordemProducao, QStringLiteral("operacao")) != QLatin1String("P"))
        return;
    // The piece control never stops a box: a lookup that fails leaves it off, and the box's
    // transaction goes on as if the lookup had not run.
    QSqlRecord destino;
    // destino is filled inside the isolated call and used outside it; when the call fails, lido is
    // false and the record is not looked at.
    const bool lido = ExecutarIsolado([&] {
        m_qControlePeca->bind(QStringLiteral("id_ordem_venda"), campo(m_detalhesProduto, QStringLiteral("id_ordem_venda")));
        destino = primeiraLinha(*m_qControlePeca);
    });
    // All four conditions are needed: the lookup worked, a destination exists, it asks for piece
    // control with exactly 1, and the line does not disable it. A line with the disabling setting
    // at 1 turns the control off even when the destination asks for it.
    m_caixa.utilizaControlePC = lido && !nulo(destino, QStringLiteral("id_destino_abate")) &&
                        numero(destino, QStringLiteral("utiliza_controle_peca")) == 1 &&
                        numero(m_linhaProducao, QStringLiteral("desativar_controle_pc_produz")) == 0;
}
