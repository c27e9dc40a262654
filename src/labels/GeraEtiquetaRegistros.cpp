// The generator's records: box number, the box's lote_entrada row and what depends on it,
// slaughter-lot links, shelf placement, second copies, the slaughter register and the undo of a
// box whose label failed.

#include "U_GeraEtiquetaProducao.h"

#include "BancoDados.h"
#include "NomeConsulta.h"
#include "NumeroCaixa.h"
#include "TextoValor.h"
#include "U_KALDA.h"

#include <QDate>

namespace {

// Each placeholder bears its column's name and is bound under that name in GerarLoteEntrada. A new
// column therefore needs three changes that belong together: the column list, the VALUES list at
// the same position, and a bind.
const QString Q_InsereLoteEntrada = QStringLiteral(
    "INSERT INTO KALDA_PCP.LOTE_ENTRADA\n"
    "  (id_lote_entrada, numero_caixa, data_producao, sequencial_produto, peso, tipo_movimento,\n"
    "   especie_movimento, id_parametro_lote, data_validade, quantidade, tipo_embalagem, tara_total,\n"
    "   reimpressao, producao, reprocessamento, tara_embalagem, tara_caixa, id_tabela_pcp, id_idioma,\n"
    "   id_item_tabela_pcp, data_impressa, data_abate, id_lote_anterior, data_congelamento, sexo,\n"
    "   codigo_sif, id_local_producao, id_linha_producao, id_ordem_venda, id_pallet, nome_terminal,\n"
    "   peso_padrao_real, ID_PROCESSO, AGRUPARPROCESSO, UTILIZA_PROCESSO_PRODUCAO, QTDE_VARA,\n"
    "   ID_RECIPIENTE_INDUSTRIAL, TARA_TOTAL_VARA, PESO_RECIPIENTE, ID_RECEPCAO_ORIGEM, ID_RASTREIO_ORIGEM)\n"
    "VALUES\n"
    "  (:id_lote_entrada, :numero_caixa, :data_producao, :sequencial_produto, :peso, :tipo_movimento,\n"
    "   :especie_movimento, :id_parametro_lote, :data_validade, :quantidade, :tipo_embalagem, :tara_total,\n"
    "   :reimpressao, :producao, :reprocessamento, :tara_embalagem, :tara_caixa, :id_tabela_pcp, :id_idioma,\n"
    "   :id_item_tabela_pcp, :data_impressa, :data_abate, :id_lote_anterior, :data_congelamento, :sexo,\n"
    "   :codigo_sif, :id_local_producao, :id_linha_producao, :id_ordem_venda, :id_pallet, :nome_terminal,\n"
    "   :peso_padrao_real, :ID_PROCESSO, :AGRUPARPROCESSO, :UTILIZA_PROCESSO_PRODUCAO, :QTDE_VARA,\n"
    "   :ID_RECIPIENTE_INDUSTRIAL, :TARA_TOTAL_VARA, :PESO_RECIPIENTE, :ID_RECEPCAO_ORIGEM, :ID_RASTREIO_ORIGEM)");
// The reprocessed box is cancelled and booked out of the lot account (one server block).
const QString Q_ReprocessaLoteAnterior =
    QStringLiteral("SELECT kalda_pcp.etq_reprocessar_lote_anterior(:id_lote_anterior::numeric)");
const QString Q_AtualizaEtiquetaInterna = QStringLiteral(
    "UPDATE KALDA_PCP.ETIQUETA_INTERNA SET ID_LOTE_ENTRADA = :ID_LOTE_ENTRADA\n"
    " WHERE ID_ETIQUETA_INTERNA = :ID_ETIQUETA_INTERNA");
const QString Q_SequenciaProducaoAutomatica =
    QStringLiteral("select nextval('kalda_pcp.sq_producao_automatica') id_producao_automatica");
// The creation time comes from the database server's clock, cut to whole seconds, and the user is
// the login role of the session. The application binds neither, so a workstation with a wrong
// clock does not affect data_criacao.
const QString Q_InsereProducaoAutomatica = QStringLiteral(
    "INSERT INTO KALDA_PCP.PRODUCAO_AUTOMATICA\n"
    "  (id_producao_automatica, id_linha_producao, id_pre_etiqueta, id_lote_entrada, data_producao,\n"
    "   data_criacao, usuario_criacao, string_plc, mensagem_erro, id_tabela_pcp, origem_automatica)\n"
    "VALUES\n"
    "  (:id_producao_automatica, :id_linha_producao, :id_pre_etiqueta, :id_lote_entrada, :data_producao,\n"
    "   LOCALTIMESTAMP(0), session_user, :string_plc, :mensagem_erro, :id_tabela_pcp, 0)");
// The casts fix the argument types, so the server finds the function whatever type the bound
// values arrive with.
const QString Q_LoteAbate = QStringLiteral(
    "SELECT kalda_pcp.etq_atualizar_lote_abate(:QUANTIDADE_PECA::numeric, :ID_LOTE_ENTRADA_LOTE_ABATE::numeric,\n"
    "                                          :ID_LOTE_ENTRADA::numeric, :ID_LOTE_ABATE::numeric)");
const QString Q_Prateleira = QStringLiteral(
    "SELECT kalda_pcp.etq_atualizar_prateleira(:tipo_prateleira::varchar, :sequencial_produto::numeric,\n"
    "                                          :numero_caixa::varchar)");
// Shelf items are found by the box's id. A comparison with NULL is true for no row, so an undo
// that runs before an id was drawn frees nothing.
const QString Q_LiberaPrateleira = QStringLiteral(
    "UPDATE kalda_pcp.item_prateleira SET id_lote_entrada = NULL WHERE id_lote_entrada = :id_lote_entrada");
const QString Q_EstornaLoteEntrada =
    QStringLiteral("SELECT kalda_pcp.etq_estornar_lote_entrada(:id_lote_entrada::numeric, :motivo::varchar)");
const QString Q_RestauraLoteAnterior =
    QStringLiteral("SELECT kalda_pcp.etq_restaurar_lote_anterior(:id_lote_anterior::numeric)");
// Rows flagged by an earlier reprint keep their flag and are not this reprint's to clear.
const QString Q_MarcaSegundaVia = QStringLiteral(
    "UPDATE KALDA_PCP.LOTE_ENTRADA SET SEGUNDA_VIA = 1\n"
    " WHERE NUMERO_CAIXA = :NUMERO_CAIXA AND COALESCE(SEGUNDA_VIA, 0) <> 1\n"
    "RETURNING ID_LOTE_ENTRADA");
// ctid is the row's physical place in the table, not a key: it changes when the row is updated or
// the table is rewritten. It serves only as the handle with which DesmarcarSegundaVia deletes this
// record again, and the next MarcarSegundaVia replaces it.
const QString Q_InsereSegundaVia = QStringLiteral(
    "INSERT INTO KALDA_PCP.SEGUNDA_VIA (ID_LOTE_ENTRADA, ID_MOTIVO_SEGUNDA_VIA, ESTACAO)\n"
    "VALUES (:ID_LOTE_ENTRADA, :ID_MOTIVO_SEGUNDA_VIA, :ESTACAO)\n"
    "RETURNING ctid::text");
// Writes 0 even where the flag was NULL before. Q_MarcaSegundaVia reads both alike through
// COALESCE, so a box unmarked here can be marked again by a later reprint.
const QString Q_DesmarcaSegundaVia = QStringLiteral(
    "UPDATE KALDA_PCP.LOTE_ENTRADA SET SEGUNDA_VIA = 0 WHERE ID_LOTE_ENTRADA = :ID_LOTE_ENTRADA");
const QString Q_ApagaSegundaVia = QStringLiteral(
    "DELETE FROM KALDA_PCP.SEGUNDA_VIA WHERE ctid = :REGISTRO::tid");
const QString Q_RegistroAbateSegundaVia = QStringLiteral(
    "SELECT kalda_pec.etq_registro_abate_segunda_via(:CRACHA::varchar, :DATA_ABATE::timestamp,\n"
    "                                                :CODIGO_EMPRESA::numeric, :USUARIO::varchar)");
// Only the first four characters of the badge count: "1234A" and "1234B" reach the same rows of
// that day and company. The day is compared for equality, so the bound value has to be midnight,
// as AtualizarRegistroAbate passes it.
const QString Q_RegistroAbateImprimiu = QStringLiteral(
    "UPDATE KALDA_PEC.REGISTRO_ABATE SET IMPRIMIU = 1\n"
    " WHERE SUBSTR(CRACHA, 1, 4) = SUBSTR(:CRACHA, 1, 4)\n"
    "   AND DATA_ABATE = :DATA_ABATE\n"
    "   AND CODIGO_EMPRESA = :CODIGO_EMPRESA");

// The closing \r puts the error text that callers append on a line of its own.
const QString MENSAGEM_GERAR = QStringLiteral("Problemas ao gerar Etiqueta Testeira! \r");

// A null that still carries its type, so the parameter is bound as a numeric NULL and not as a
// value of unknown type.
QVariant nuloNumero()
{
    return QVariant(QMetaType(QMetaType::Double));
}

// For optional numbers held as plain doubles, where 0 is the only way to say "none": 0 is stored
// as NULL, 7 stays 7.
QVariant nuloSeZero(double v)
{
    return v == 0 ? nuloNumero() : QVariant(v);
}

// The same rule for variants, which may also hold text: "0" converts to 0 and becomes NULL, "12"
// is passed on as it came, and text that is no number also passes unchanged, because ok is then
// false.
QVariant nuloSeZeroOuNulo(const QVariant &v)
{
    if (v.isNull() || !v.isValid())
        return nuloNumero();
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok && d == 0 ? nuloNumero() : v;
}

// Cuts the time but keeps the date-time type: 5 March 14:37 becomes 5 March 00:00. An invalid date
// becomes a typed NULL.
QVariant diaDe(const QDateTime &d)
{
    return d.isValid() ? QVariant(QDateTime(d.date(), QTime(0, 0))) : QVariant(QMetaType(QMetaType::QDateTime));
}

// Accepts a date, a date-time or text and gives back a date without time. Null input stays a typed
// NULL. Text that fits neither of the two formats yields a variant holding an invalid date, so a
// caller that must have a date has to test the date itself as well as isNull.
QVariant dataDe(const QVariant &v)
{
    if (v.isNull() || !v.isValid())
        return QVariant(QMetaType(QMetaType::QDate));
    if (v.typeId() == QMetaType::QString) {
        // Ten characters are just the date part, so a time behind it does not spoil the parsing:
        // "2024-03-05 08:00:00" is cut to "2024-03-05", which the ISO attempt reads if the short
        // format does not.
        const QDate d = QDate::fromString(v.toString().left(10), FORMATO_DATA_CURTA);
        return d.isValid() ? QVariant(d) : QVariant(QDate::fromString(v.toString().left(10), Qt::ISODate));
    }
    return QVariant(v.toDate());
}

// Keeps null apart from empty text: a missing value reaches the table as NULL instead of going
// through the text conversion.
QVariant textoDe(const QVariant &v)
{
    return v.isNull() || !v.isValid() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(TextoCampo(v));
}

} // namespace

// The number is only returned. GerarLoteEntrada, AtualizarPrateleira and MarcarSegundaVia read
// etiqueta.numeroCaixa, so the caller has to store it there before them.
QString TGeraEtiquetaTesteira::GerarNumeroCaixa()
{
    return GerarNumeroCaixaLinha(etiqueta.idLinhaProducao, etiqueta.codigoFabricaCodBar, dataBaseNameThread);
}

// Writes the box's row and then whatever depends on its id: the reprocessed lot, the internal
// labels and the automatic production record. No transaction is opened here; when a step fails,
// the catch block reverses the work through EstornarLoteEntrada and ends with EAbort, so the
// caller never continues with a half-recorded box.
void TGeraEtiquetaTesteira::GerarLoteEntrada()
{
    // AtualizarPrateleira clears this flag when it has undone the box. The caller gets a plain
    // return here, not an exception.
    if (!validouEtq)
        return;
    TEtiqueta &e = etiqueta;
    // A failure before the new id is drawn must not undo the previous label's box.
    e.idLoteEntradaGerado = QVariant();
    try {
        // Drawn before the insert and kept in the label, because the later steps,
        // AtualizarLoteAbate and the undo all find the box by it. Sequence values are not given
        // back, so a failed box leaves a gap in the ids.
        e.idLoteEntradaGerado = ProximoValorSequencia(QStringLiteral("kalda_pcp.sq_lote_entrada"));

        Consulta q(CONSULTA(Q_InsereLoteEntrada), dataBaseNameThread, Consulta::Preparada);
        q.bind(QStringLiteral("id_lote_entrada"), e.idLoteEntradaGerado);
        q.bind(QStringLiteral("numero_caixa"), e.numeroCaixa);
        q.bind(QStringLiteral("data_producao"), diaDe(e.dataProducao));
        q.bind(QStringLiteral("sequencial_produto"), e.sequencialProduto);
        q.bind(QStringLiteral("peso"), e.pesoLiquido);
        q.bind(QStringLiteral("tipo_movimento"), e.tipoMovimento);
        q.bind(QStringLiteral("especie_movimento"), e.especieMovimento);
        q.bind(QStringLiteral("id_parametro_lote"), e.idParametroLote);
        q.bind(QStringLiteral("data_validade"), diaDe(e.dataValidade));
        q.bind(QStringLiteral("quantidade"), e.qtdPC);
        q.bind(QStringLiteral("tipo_embalagem"), NumeroObrigatorio(e.tipoEmbalagem, QStringLiteral("tipoEmbalagem")));
        q.bind(QStringLiteral("tara_total"), e.tara);
        q.bind(QStringLiteral("reimpressao"), e.reimpressao);
        q.bind(QStringLiteral("producao"), e.producao);
        q.bind(QStringLiteral("reprocessamento"), e.reprocessamento);
        q.bind(QStringLiteral("tara_embalagem"), e.taraEmbalagem);
        q.bind(QStringLiteral("tara_caixa"), e.taraCaixa);
        q.bind(QStringLiteral("id_tabela_pcp"), e.idTabelaPcp);
        q.bind(QStringLiteral("id_idioma"), e.idIdioma);
        q.bind(QStringLiteral("id_item_tabela_pcp"), e.idItemTabelaPcp);
        q.bind(QStringLiteral("data_impressa"), diaDe(e.dataImpressa));
        q.bind(QStringLiteral("data_abate"), dataDe(e.dataAbate));
        q.bind(QStringLiteral("id_lote_anterior"), e.idLoteAnteriorRep);
        q.bind(QStringLiteral("data_congelamento"), dataDe(e.dataCongelamento));
        q.bind(QStringLiteral("sexo"), textoDe(e.sexo));
        q.bind(QStringLiteral("codigo_sif"), e.codigoSif);
        q.bind(QStringLiteral("id_local_producao"), e.idLocalProducao);
        q.bind(QStringLiteral("id_linha_producao"), e.idLinhaProducao);
        q.bind(QStringLiteral("id_ordem_venda"), e.idOrdemVenda);
        q.bind(QStringLiteral("id_pallet"), e.idPallet);
        q.bind(QStringLiteral("nome_terminal"), e.nomeTerminal);
        q.bind(QStringLiteral("peso_padrao_real"), nuloSeZero(e.pesoPadraoReal));
        q.bind(QStringLiteral("ID_PROCESSO"), nuloSeZero(e.idProcesso));
        q.bind(QStringLiteral("AGRUPARPROCESSO"), e.agruparProcesso);
        q.bind(QStringLiteral("UTILIZA_PROCESSO_PRODUCAO"), e.utilizaProcessoProducao ? 1 : 0);
        q.bind(QStringLiteral("QTDE_VARA"), e.qtdeVara);
        q.bind(QStringLiteral("ID_RECIPIENTE_INDUSTRIAL"), nuloSeZero(e.idRecipienteIndustrial));
        q.bind(QStringLiteral("TARA_TOTAL_VARA"), e.taraTotalVara);
        q.bind(QStringLiteral("PESO_RECIPIENTE"), e.pesoRecipiente);
        q.bind(QStringLiteral("ID_RECEPCAO_ORIGEM"), nuloSeZeroOuNulo(e.idRecepcaoOrigem));
        q.bind(QStringLiteral("ID_RASTREIO_ORIGEM"), nuloSeZeroOuNulo(e.idRastreioOrigem));
        q.exec();

        // Runs after the insert, so the old box is cancelled only once its successor has a row.
        // EstornarLoteEntrada tests the same value to decide whether the old lot must be restored.
        if (e.reprocessamento == 1) {
            Consulta r(CONSULTA(Q_ReprocessaLoteAnterior), dataBaseNameThread, Consulta::Preparada);
            r.bind(QStringLiteral("id_lote_anterior"), e.idLoteAnteriorRep).exec();
        }

        // The internal labels packed in this box get its new id one by one. A label without this
        // dataset, or with a closed one, skips the step. First() is needed because the cursor may
        // stand anywhere.
        if (e.Q_EtiquetaInterna && e.Q_EtiquetaInterna->Active()) {
            e.Q_EtiquetaInterna->First();
            while (!e.Q_EtiquetaInterna->Eof()) {
                Consulta u(CONSULTA(Q_AtualizaEtiquetaInterna), dataBaseNameThread, Consulta::Preparada);
                u.bind(QStringLiteral("ID_LOTE_ENTRADA"), e.idLoteEntradaGerado);
                u.bind(QStringLiteral("ID_ETIQUETA_INTERNA"), e.Q_EtiquetaInterna->FieldByName(QStringLiteral("ID")));
                u.exec();
                e.Q_EtiquetaInterna->Next();
            }
            // Closing and opening runs the dataset's query again, so later readers see the rows as
            // they are after the updates.
            e.Q_EtiquetaInterna->Close();
            e.Q_EtiquetaInterna->Open();
        }

        if (e.geraProducaoAutomatica) {
            QVariant id;
            {
                Consulta s(CONSULTA(Q_SequenciaProducaoAutomatica),
                           dataBaseNameThread);
                s.exec();
                // The exception lands in the catch block below like any database error, so a
                // missing sequence value also undoes the box.
                if (!s.next())
                    throw Erro(QStringLiteral("Sequence kalda_pcp.sq_producao_automatica não existe!"));
                id = s.value(QStringLiteral("id_producao_automatica"));
            }
            // Joins reading, piece count and weight with percent signs, the weight turned into
            // grams. With reading "ABC", 3 pieces and 12.5 kg the text is "ABC%03%12500g".
            const QString stringPlc = e.PreEtiquetasLeitura + QLatin1Char('%') +
                                      FormatarMascaraNumerica(e.PreEtiquetaQtdePecas, QStringLiteral("00")) +
                                      QLatin1Char('%') + TextoNumeroGeral(e.pesoLiquido * 1000) + QLatin1Char('g');
            Consulta p(CONSULTA(Q_InsereProducaoAutomatica), dataBaseNameThread, Consulta::Preparada);
            p.bind(QStringLiteral("id_producao_automatica"), id);
            p.bind(QStringLiteral("id_linha_producao"), e.idLinhaProducao);
            p.bind(QStringLiteral("id_pre_etiqueta"), e.PreEtiquetaID);
            p.bind(QStringLiteral("id_lote_entrada"), e.idLoteEntradaGerado);
            // Here the production date keeps its time of day, unlike data_producao in the box's
            // row, which diaDe cuts to midnight.
            p.bind(QStringLiteral("data_producao"),
                   e.dataProducao.isValid() ? QVariant(e.dataProducao) : QVariant(QMetaType(QMetaType::QDateTime)));
            p.bind(QStringLiteral("string_plc"), stringPlc);
            // The column holds a success note in this case: the row is inserted only after the box
            // and its links were written.
            p.bind(QStringLiteral("mensagem_erro"), QStringLiteral("Gerado Lote Entrada (Saída de Produção)"));
            p.bind(QStringLiteral("id_tabela_pcp"), e.idTabelaPcp);
            p.exec();
        }
    } catch (const std::exception &ex) {
        // The operator is told first, so the message appears even if the undo itself throws. The
        // number in front of the reason names the step that failed: 05 here, 06 in
        // AtualizarLoteAbate, 01 in AtualizarPrateleira.
        const QString msg = MENSAGEM_GERAR + TextoExcecao(ex);
        Mensagem(msg, 12);
        EstornarLoteEntrada(QStringLiteral("05-") + msg);
        throw EAbort();
    }
}

// Links the box to its slaughter lots, using up the list from the front. GerarLoteEntrada must
// have run before, since idLoteEntradaGerado is required for each link. With three lots and a
// failure at the second, the first is already off the list, the other two are dropped and the
// whole box is undone.
void TGeraEtiquetaTesteira::AtualizarLoteAbate()
{
    if (!validouEtq)
        return;
    TEtiqueta &e = etiqueta;
    try {
        while (!e.listaLoteAbate.isEmpty()) {
            const TLoteAbate lote = e.listaLoteAbate.first();
            const double id = ProximoValorSequencia(QStringLiteral("KALDA_PCP.SQ_LOTE_ENTRADA_LOTE_ABATE"));
            Consulta q(CONSULTA(Q_LoteAbate), dataBaseNameThread, Consulta::Preparada);
            q.bind(QStringLiteral("QUANTIDADE_PECA"), NumeroObrigatorio(lote.quantidadePeca, QStringLiteral("quantidadePeca")));
            q.bind(QStringLiteral("ID_LOTE_ENTRADA_LOTE_ABATE"), id);
            q.bind(QStringLiteral("ID_LOTE_ENTRADA"),
                   NumeroObrigatorio(e.idLoteEntradaGerado, QStringLiteral("idLoteEntradaGerado")));
            q.bind(QStringLiteral("ID_LOTE_ABATE"), NumeroObrigatorio(lote.idLoteAbate, QStringLiteral("idLoteAbate")));
            q.exec();
            // Removed only after the statement succeeded, so an entry leaves the list either
            // linked or through the clear() in the catch block.
            e.listaLoteAbate.removeFirst();
        }
    } catch (const std::exception &ex) {
        const QString msg = MENSAGEM_GERAR + TextoExcecao(ex);
        Mensagem(msg, 12);
        // Leftover lots belong to the box being undone; if they stayed, the next call would link
        // them to another box.
        e.listaLoteAbate.clear();
        EstornarLoteEntrada(QStringLiteral("06-") + msg);
        throw EAbort();
    }
}

// Unlike the two methods above, a failure here does not raise EAbort. The box is undone and, if
// this run created its row, validouEtq is cleared, which turns later calls of GerarLoteEntrada and
// AtualizarLoteAbate into plain returns. The caller has to look at that flag.
void TGeraEtiquetaTesteira::AtualizarPrateleira()
{
    QString erro;
    try {
        Consulta q(CONSULTA(Q_Prateleira), dataBaseNameThread, Consulta::Preparada);
        q.bind(QStringLiteral("tipo_prateleira"), etiqueta.tipoPrateleira);
        q.bind(QStringLiteral("sequencial_produto"), etiqueta.sequencialProduto);
        q.bind(QStringLiteral("numero_caixa"), etiqueta.numeroCaixa);
        q.exec();
        // Success leaves here; everything after the handlers is the failure path, shared by both
        // of them.
        return;
    } catch (const ErroBanco &ex) {
        erro = ex.mensagem();
    } catch (const std::exception &ex) {
        erro = TextoExcecao(ex);
    }
    EstornarLoteEntrada(QStringLiteral("01-") + erro);
    if (etiqueta.geraLoteEntrada) {
        // The box's row is gone: a label for it would send an unrecorded box to the cold store.
        validouEtq = false;
        Mensagem(QStringLiteral("Problemas ao posicionar a caixa na prateleira! A caixa foi estornada e a "
                                "etiqueta não foi impressa.\r") + erro,
                 12);
    }
}

// Reverses what the label's settings say was done: shelf place, box row, reprocessed lot. Each
// part has its own condition, and with none of them set there is nothing to undo. The reason is
// stored only through the box-row part.
void TGeraEtiquetaTesteira::EstornarLoteEntrada(const QString &motivo)
{
    const TEtiqueta &e = etiqueta;
    if (!e.atualizaPrateleira && !e.geraLoteEntrada && e.reprocessamento != 1)
        return;
    // A failed label may reach several undo points (no data, then nothing sent): the box is
    // undone at the first one only.
    if (m_caixaEstornada)
        return;
    // The undo is all or nothing: a box is either fully back or still fully there.
    Transacao t(dataBaseNameThread);
    // The shelf item lets go of the box before the box's own row is reversed.
    if (e.atualizaPrateleira) {
        Consulta q(CONSULTA(Q_LiberaPrateleira), dataBaseNameThread, Consulta::Preparada);
        q.bind(QStringLiteral("id_lote_entrada"), e.idLoteEntradaGerado).exec();
    }
    if (e.geraLoteEntrada) {
        Consulta q(CONSULTA(Q_EstornaLoteEntrada), dataBaseNameThread, Consulta::Preparada);
        q.bind(QStringLiteral("id_lote_entrada"), e.idLoteEntradaGerado);
        q.bind(QStringLiteral("motivo"), motivo);
        q.exec();
    }
    if (e.reprocessamento == 1) {
        Consulta q(CONSULTA(Q_RestauraLoteAnterior), dataBaseNameThread, Consulta::Preparada);
        q.bind(QStringLiteral("id_lote_anterior"), e.idLoteAnteriorRep).exec();
    }
    t.commit();
    // Set only after the commit: if the undo fails, the flag stays false and a later undo point
    // can try again.
    m_caixaEstornada = true;
}

// Flags the box as a second copy and records the reason, keeping in two members what
// DesmarcarSegundaVia needs to take exactly this reprint back. The flag is set by box number and
// may touch several rows, while the record refers to the single idLoteEntrada.
void TGeraEtiquetaTesteira::MarcarSegundaVia()
{
    // Both ids are checked first: a missing one must not leave the box marked without its record.
    const double idLote = NumeroObrigatorio(etiqueta.idLoteEntrada, QStringLiteral("idLoteEntrada"));
    const double idMotivo = NumeroObrigatorio(etiqueta.idMotivoSegundaVia, QStringLiteral("idMotivoSegundaVia"));
    // Emptied before any database work, so that if this reprint fails, DesmarcarSegundaVia cannot
    // take back the previous one.
    m_marcadasSegundaVia.clear();
    m_registroSegundaVia.clear();
    // Collected in locals and moved to the members after the commit. If the transaction fails, the
    // members stay empty and there is nothing to unmark.
    QList<QVariant> marcadas;
    QString registro;
    // The mark and its record go together or not at all.
    Transacao t(dataBaseNameThread);
    {
        Consulta q(CONSULTA(Q_MarcaSegundaVia), dataBaseNameThread, Consulta::Preparada);
        q.bind(QStringLiteral("NUMERO_CAIXA"), etiqueta.numeroCaixa).exec();
        // RETURNING gives only the rows this update changed. For a box already flagged the list
        // stays empty, yet the record below is still inserted, so a later unmarking deletes the
        // record and leaves the older flag alone.
        while (q.next())
            marcadas << q.value(0);
    }
    Consulta q(CONSULTA(Q_InsereSegundaVia), dataBaseNameThread, Consulta::Preparada);
    q.bind(QStringLiteral("ID_LOTE_ENTRADA"), idLote);
    q.bind(QStringLiteral("ID_MOTIVO_SEGUNDA_VIA"), idMotivo);
    q.bind(QStringLiteral("ESTACAO"), etiqueta.nomeTerminal);
    q.exec();
    if (q.next())
        registro = q.value(0).toString();
    t.commit();
    m_marcadasSegundaVia = marcadas;
    m_registroSegundaVia = registro;
}

// Counterpart of MarcarSegundaVia, working only from the two members it filled. They are cleared
// after the commit, so a failed attempt can be repeated and a second call after a successful one
// changes nothing.
void TGeraEtiquetaTesteira::DesmarcarSegundaVia()
{
    Transacao t(dataBaseNameThread);
    for (const QVariant &id : std::as_const(m_marcadasSegundaVia)) {
        Consulta q(CONSULTA(Q_DesmarcaSegundaVia), dataBaseNameThread, Consulta::Preparada);
        q.bind(QStringLiteral("ID_LOTE_ENTRADA"), id).exec();
    }
    if (!m_registroSegundaVia.isEmpty()) {
        Consulta q(CONSULTA(Q_ApagaSegundaVia), dataBaseNameThread, Consulta::Preparada);
        q.bind(QStringLiteral("REGISTRO"), m_registroSegundaVia).exec();
    }
    t.commit();
    m_marcadasSegundaVia.clear();
    m_registroSegundaVia.clear();
}

// Works on the label passed in, not on the generator's own. Date and company are checked before
// any statement runs, because both are part of the key that finds the slaughter record.
void TGeraEtiquetaTesteira::AtualizarRegistroAbate(const TEtiqueta &etq)
{
    const QVariant dataAbate = dataDe(etq.dataAbate);
    // The second test catches text that dataDe could not read, which may come back as a non-null
    // variant with an invalid date.
    if (dataAbate.isNull() || !dataAbate.toDate().isValid())
        throw Erro(QStringLiteral("Valor \"Nulo\" de dataAbate não pode ser convertido em data."));
    const double empresa = NumeroObrigatorio(etq.codigoEmpresa, QStringLiteral("codigoEmpresa"));
    const QDateTime dia = dataAbate.toDate().startOfDay();
    // A second copy goes through the server function, which also receives the database user; a
    // first print only sets the IMPRIMIU flag.
    if (etq.seta2ViaImpressa) {
        Consulta q(CONSULTA(Q_RegistroAbateSegundaVia), dataBaseNameThread, Consulta::Preparada);
        q.bind(QStringLiteral("CRACHA"), etq.cracha);
        q.bind(QStringLiteral("DATA_ABATE"), dia);
        q.bind(QStringLiteral("CODIGO_EMPRESA"), empresa);
        q.bind(QStringLiteral("USUARIO"), UsuarioBanco().trimmed());
        q.exec();
    } else {
        Consulta q(CONSULTA(Q_RegistroAbateImprimiu), dataBaseNameThread, Consulta::Preparada);
        q.bind(QStringLiteral("CRACHA"), etq.cracha);
        q.bind(QStringLiteral("DATA_ABATE"), dia);
        q.bind(QStringLiteral("CODIGO_EMPRESA"), empresa);
        q.exec();
    }
}
