/*
 * Reprints the label of an accepted box chosen by its log row, and logs the attempt. Executar()
 * drives it: Recusa() reads the row and its box into m_caixa and checks them, the operator
 * confirms, Etiqueta() turns m_caixa into the generator's job, and a local event loop waits for
 * that job to end. The box's SEGUNDA_VIA mark then decides whether the copy counts as printed, and
 * gravarRegistro() writes the outcome. The steps after Recusa() read m_caixa, so that call has to
 * come first.
 */
#include "ReimpressaoEtiqueta.h"

#include "BancoDados.h"
#include "Dialogos.h"
#include "NomeConsulta.h"
#include "U_GeraEtiquetaProducao.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocale>
#include <QTimer>

namespace {

// The reason recorded for every second copy asked at the station: a damaged label.
constexpr double MOTIVO_SEGUNDA_VIA_ESTACAO = 1;

const QString TITULO = QStringLiteral("Reimpressão de Etiqueta");

// The log row and its box as the cycle left them; the gross weight is computed the way the box
// label had it (net plus the outer packaging when a plastic bag is weighed inside it), and the
// layout is the order item's, else the active layout of the product's material.
const QString Q_CaixaReimpressao = QStringLiteral(R"SQL(SELECT PA.ID_PRODUCAO_AUTOMATICA,
       PA.ID_LINHA_PRODUCAO,
       PA.ID_PRE_ETIQUETA,
       PA.ID_LOTE_ENTRADA REGISTRO_LOTE_ENTRADA,
       PA.MENSAGEM_ERRO,
       KALDA_PCP.DESFECHO_REGISTRO(PA.MENSAGEM_ERRO) DESFECHO,
       PA.STRING_PLC,
       LE.ID_LOTE_ENTRADA,
       LE.NUMERO_CAIXA,
       LE.DATA_PRODUCAO,
       LE.DATA_VALIDADE,
       LE.DATA_IMPRESSA,
       LE.PESO,
       LE.PESO + CASE WHEN COALESCE(EM.UTILIZA_EMBALAGEM_PLASTICA, 0) = 1 THEN COALESCE(LE.TARA_CAIXA, 0)
                      ELSE 0 END PESO_BRUTO,
       LE.TARA_TOTAL,
       LE.PESO_PADRAO_REAL,
       LE.TARA_EMBALAGEM,
       LE.TARA_CAIXA,
       LE.QUANTIDADE,
       LE.SEQUENCIAL_PRODUTO,
       LE.ID_IDIOMA,
       LE.ID_TABELA_PCP,
       LE.ID_ITEM_TABELA_PCP,
       LE.ID_ORDEM_VENDA,
       LE.DATA_ABATE,
       LE.CODIGO_SIF,
       LE.TIPO_MOVIMENTO,
       LE.ESPECIE_MOVIMENTO,
       COALESCE(LE.ESTORNO, 0) ESTORNO,
       COALESCE(LE.CANCELADO, 0) CANCELADO,
       PR.CODIGO_PRODUTO,
       PR.DESCRICAO DESCPRODUTO,
       LP.CODIGO_EMPRESA,
       COALESCE(ITP.ID_LAYOUT_EXP, CASE WHEN COALESCE(LX.ATIVO, 0) <> 0 THEN MT.ID_LAYOUT_EXP END) ID_LAYOUT_EXP
  FROM KALDA_PCP.PRODUCAO_AUTOMATICA PA
  LEFT JOIN KALDA_PCP.LOTE_ENTRADA LE ON LE.ID_LOTE_ENTRADA = PA.ID_LOTE_ENTRADA
  LEFT JOIN KALDA_VEN.PRODUTO PR ON PR.SEQUENCIAL_PRODUTO = LE.SEQUENCIAL_PRODUTO
  LEFT JOIN KALDA_VEN.EMBALAGEM EM ON EM.ID_EMBALAGEM = PR.ID_EMBALAGEM
  LEFT JOIN KALDA_MAT.MATERIAL MT ON MT.CODIGO_MATERIAL = PR.CODIGO_MATERIAL
  LEFT JOIN KALDA_VEN.LAYOUT_EXP LX ON LX.ID_LAYOUT_EXP = MT.ID_LAYOUT_EXP
  LEFT JOIN KALDA_PCP.ITEM_TABELA_PCP ITP ON ITP.ID_ITEM_TABELA_PCP = LE.ID_ITEM_TABELA_PCP
  LEFT JOIN KALDA_PCP.LINHA_PRODUCAO LP ON LP.ID_LINHA_PRODUCAO = PA.ID_LINHA_PRODUCAO
 WHERE PA.ID_PRODUCAO_AUTOMATICA = :id_producao_automatica::numeric)SQL");

// Run after the job has ended, because the record in m_caixa dates from before printing; a null
// mark counts as 0, not printed.
const QString Q_SegundaViaMarcada =
    QStringLiteral("SELECT COALESCE(SEGUNDA_VIA, 0) SEGUNDA_VIA FROM KALDA_PCP.LOTE_ENTRADA WHERE "
                   "ID_LOTE_ENTRADA = :id_lote_entrada::numeric");

// DATA_PRODUCAO is bound by the caller while DATA_CRIACAO is the database's own time, so a copy
// made days later keeps the box's production date. RETURNING hands back the id drawn by nextval
// without a second query.
const QString Q_InsereRegistroReimpressao =
    QStringLiteral(R"SQL(INSERT INTO KALDA_PCP.PRODUCAO_AUTOMATICA
       (ID_PRODUCAO_AUTOMATICA, ID_LINHA_PRODUCAO, ID_PRE_ETIQUETA, ID_LOTE_ENTRADA, DATA_PRODUCAO, DATA_CRIACAO,
        USUARIO_CRIACAO, STRING_PLC, MENSAGEM_ERRO, ID_TABELA_PCP, ORIGEM_AUTOMATICA)
VALUES (nextval('kalda_pcp.sq_producao_automatica'), :id_linha_producao::numeric, :id_pre_etiqueta::numeric,
        :id_lote_entrada::numeric, :data_producao::timestamp, LOCALTIMESTAMP(0), session_user, :string_plc::varchar,
        :mensagem_erro::varchar, :id_tabela_pcp::numeric, 1)
RETURNING ID_PRODUCAO_AUTOMATICA)SQL");

// Brings the box's dates to QDateTime: null gives an invalid value, a plain date becomes midnight
// of that day, and other types go through QVariant's conversion.
QDateTime dataHora(const QVariant &v)
{
    if (v.isNull())
        return QDateTime();
    if (v.typeId() == QMetaType::QDate)
        return QDateTime(v.toDate(), QTime(0, 0));
    return v.toDateTime();
}

// Null reads as 0, so code that must tell null from zero takes the QVariant itself.
double numero(const QSqlRecord &r, const char *campo)
{
    return r.value(QLatin1String(campo)).toDouble();
}

} // namespace

TReimpressaoEtiqueta::TReimpressaoEtiqueta(double idProducaoAutomatica, const QString &estacao,
                                           const QString &portaImpressora)
    : m_id(idProducaoAutomatica), m_estacao(estacao), m_porta(portaImpressora)
{}

QString TReimpressaoEtiqueta::TextoRegistro(const QString &numeroCaixa, bool impressa)
{
    return impressa ? QStringLiteral("Segunda via da etiqueta da caixa %1").arg(numeroCaixa)
                    : QStringLiteral("Segunda via da etiqueta da caixa %1 não impressa")
                          .arg(numeroCaixa);
}

// Checks run from the log row to the box to the printer, and the first that fails gives the
// answer. Each call queries again, so the result reflects the database at that moment.
QString TReimpressaoEtiqueta::Recusa()
{
    Consulta q(CONSULTA(Q_CaixaReimpressao));
    q.bind(QStringLiteral("id_producao_automatica"), m_id).exec();
    if (!q.next())
        return QStringLiteral("O registro selecionado não existe mais. Atualize a tela.");
    // Kept even when a later check refuses, so Caixa() then still returns the row that was read.
    m_caixa = q.record();
    const QString mensagem = m_caixa.value(QStringLiteral("mensagem_erro")).toString().trimmed();
    // Only the row of a box the cycle accepted has a label; error rows and the rows of earlier
    // second copies have none of their own. The database says which rows are accepted boxes,
    // as it does for the counters and the shift report.
    if (m_caixa.value(QStringLiteral("desfecho")).toString() != QLatin1String("ACEITA") ||
        m_caixa.value(QStringLiteral("registro_lote_entrada")).isNull())
        return QStringLiteral("Só a etiqueta de uma caixa aceita pode ser reimpressa. "
                              "Esta linha não gerou etiqueta de caixa:\n%1")
            .arg(mensagem);
    const QString numeroCaixa = m_caixa.value(QStringLiteral("numero_caixa")).toString();
    // The log row's own reference was not null above, yet the left join found no LOTE_ENTRADA row
    // for it: the box is gone. numero_caixa is null too, so this message names no box.
    if (m_caixa.value(QStringLiteral("id_lote_entrada")).isNull())
        return QStringLiteral("A caixa desta linha foi estornada depois de registrada; "
                              "sua etiqueta não pode ser reimpressa.");
    if (numero(m_caixa, "estorno") != 0 || numero(m_caixa, "cancelado") != 0)
        return QStringLiteral(
                   "A caixa %1 foi estornada ou cancelada; sua etiqueta não pode ser reimpressa.")
            .arg(numeroCaixa);
    // When neither the order item nor an active material layout gives an id, the query yields
    // null, which numero() turns into 0.
    if (numero(m_caixa, "id_layout_exp") <= 0)
        return QStringLiteral("O produto da caixa %1 não tem layout de etiqueta ativo.")
            .arg(numeroCaixa);
    if (m_porta.trimmed().isEmpty())
        return QStringLiteral("A estação %1 não tem impressora de etiquetas configurada.")
            .arg(m_estacao);
    return QString();
}

// Copies the fields read by Recusa() and adds the settings of a second copy. Without that read
// m_caixa is an empty record, and the copied fields would come out as zeros, nulls and empty
// texts.
TEtiqueta TReimpressaoEtiqueta::Etiqueta() const
{
    const QSqlRecord &c = m_caixa;
    TEtiqueta e;
    // Both off: the box already exists, and gravarRegistro() adds the log row for the copy.
    e.geraLoteEntrada = false;
    e.geraProducaoAutomatica = false;
    e.validaTesteira = false;
    e.imprimeTesteira = true;
    e.seta2ViaImpressa = true;
    e.idMotivoSegundaVia = MOTIVO_SEGUNDA_VIA_ESTACAO;
    e.atualizaPrateleira = false;
    e.usaSpoolImpressora = false;
    e.qtdEtiquetas = 1;
    e.idLoteEntrada = c.value(QStringLiteral("id_lote_entrada"));
    e.idLoteEntradaGerado = c.value(QStringLiteral("id_lote_entrada"));
    e.numeroCaixa = c.value(QStringLiteral("numero_caixa")).toString();
    e.portaImpressora = m_porta;
    e.nomeTerminal = m_estacao;
    e.idLayoutImpressao = numero(c, "id_layout_exp");
    e.idIdioma = c.value(QStringLiteral("id_idioma"));
    e.dataProducao = dataHora(c.value(QStringLiteral("data_producao")));
    e.dataImpressa = dataHora(c.value(QStringLiteral("data_impressa")));
    e.dataValidade = dataHora(c.value(QStringLiteral("data_validade")));
    e.dataAbate = c.value(QStringLiteral("data_abate"));
    e.pesoLiquido = numero(c, "peso");
    // The query has already added the box tare where the packaging uses a plastic bag: 10 kg net
    // and 0.5 kg tare give 10.5, otherwise 10.
    e.pesoBruto = numero(c, "peso_bruto");
    e.tara = numero(c, "tara_total");
    e.taraTotal = e.tara;
    e.pesoPadraoReal = numero(c, "peso_padrao_real");
    e.taraEmbalagem = numero(c, "tara_embalagem");
    e.taraCaixa = numero(c, "tara_caixa");
    e.sequencialProduto = numero(c, "sequencial_produto");
    e.codigoProduto = c.value(QStringLiteral("codigo_produto")).toString();
    e.idLinhaProducao = numero(c, "id_linha_producao");
    e.codigoEmpresa = c.value(QStringLiteral("codigo_empresa"));
    e.idTabelaPcp = c.value(QStringLiteral("id_tabela_pcp"));
    e.idItemTabelaPcp = c.value(QStringLiteral("id_item_tabela_pcp"));
    e.idOrdemVenda = c.value(QStringLiteral("id_ordem_venda"));
    e.codigoSif = c.value(QStringLiteral("codigo_sif")).toString();
    e.tipoMovimento = numero(c, "tipo_movimento");
    e.especieMovimento = c.value(QStringLiteral("especie_movimento")).toString();
    e.qtdPC = 0;
    e.producao = 1;
    e.reimpressao = 1;
    return e;
}

// Inserts the log row of the attempt and returns its id. The row keeps the original's line,
// pre-label, box and PLC string, and takes its message from TextoRegistro(), so the original row
// stays as it was.
QVariant TReimpressaoEtiqueta::gravarRegistro(bool impressa) const
{
    const QSqlRecord &c = m_caixa;
    // The row's id is drawn inside its insert, as the cycle's rows are.
    Consulta q(CONSULTA(Q_InsereRegistroReimpressao));
    q.bind(QStringLiteral("id_linha_producao"), c.value(QStringLiteral("id_linha_producao")))
        .bind(QStringLiteral("id_pre_etiqueta"), c.value(QStringLiteral("id_pre_etiqueta")))
        .bind(QStringLiteral("id_lote_entrada"), c.value(QStringLiteral("id_lote_entrada")))
        .bind(QStringLiteral("data_producao"), c.value(QStringLiteral("data_producao")))
        .bind(QStringLiteral("string_plc"), c.value(QStringLiteral("string_plc")))
        .bind(QStringLiteral("mensagem_erro"),
              TextoRegistro(c.value(QStringLiteral("numero_caixa")).toString(), impressa))
        .bind(QStringLiteral("id_tabela_pcp"), c.value(QStringLiteral("id_tabela_pcp")))
        .exec();
    if (!q.next())
        throw Erro(QStringLiteral("Sequence kalda_pcp.sq_producao_automatica não existe!"));
    return QVariant(q.value(0).toDouble());
}

// Refusing or cancelling returns before the generator starts and before a log row is written,
// leaving idRegistro null. Once confirmed, a printed copy and a failed one both get their row. An
// exception from gravarRegistro() passes to the caller.
TReimpressaoEtiqueta::Resultado TReimpressaoEtiqueta::Executar()
{
    Resultado r;
    const QString recusa = Recusa();
    if (!recusa.isEmpty()) {
        r.mensagem = recusa;
        CaixaMensagem(recusa, TITULO, QMessageBox::Warning, QMessageBox::Ok);
        return r;
    }
    // Fixed to Brazilian format whatever the system locale: a net weight of 12.5 shows as 12,500.
    const QLocale br(QLocale::Portuguese, QLocale::Brazil);
    const QString numeroCaixa = m_caixa.value(QStringLiteral("numero_caixa")).toString();
    const QString pergunta =
        QStringLiteral("Reimprimir a etiqueta da caixa %1?\n%2 - %3 kg")
            .arg(numeroCaixa, m_caixa.value(QStringLiteral("descproduto")).toString(),
                 br.toString(numero(m_caixa, "peso"), 'f', 3));
    // No is the default button, so a stray Enter prints nothing.
    if (CaixaMensagem(pergunta, TITULO, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
                      QMessageBox::No) != QMessageBox::Yes) {
        r.situacao = Cancelada;
        return r;
    }

    QString falha;
    const TRefGeraEtiqueta job = TGeraEtiquetaTesteira::CriarEtq(Etiqueta(), false);
    if (!job.valido()) {
        falha = QStringLiteral("gerador de etiquetas não iniciado");
    } else {
        // The generator runs its screen steps and messages here: keep the event loop turning.
        QEventLoop laco;
        // The job is polled: each tick asks FprocessoTerminado() and leaves the loop once it is
        // true, so the wait ends about 20 ms after the job at the latest, provided the interface
        // thread is free.
        QTimer espera;
        espera.setInterval(20);
        QObject::connect(&espera, &QTimer::timeout, &laco, [&] {
            if (job.FprocessoTerminado())
                laco.quit();
        });
        espera.start();
        // A job that has already finished needs no wait, so the loop is not entered.
        if (!job.FprocessoTerminado())
            laco.exec();
        falha = job.erroFinal();
    }
    // The second-copy path leaves the box marked only when its label reached the printer.
    bool impressa = false;
    if (falha.isEmpty()) {
        Consulta m(CONSULTA(Q_SegundaViaMarcada));
        m.bind(QStringLiteral("id_lote_entrada"), m_caixa.value(QStringLiteral("id_lote_entrada")))
            .exec();
        // A box row that has since disappeared gives no record and counts as not printed.
        impressa = m.next() && m.value(0).toInt() == 1;
    }
    // Written before the warning opens, so the log has the attempt while the operator is still
    // reading the message.
    r.idRegistro = gravarRegistro(impressa);
    r.situacao = impressa ? Impressa : NaoImpressa;
    if (!impressa) {
        r.mensagem = QStringLiteral("A segunda via da etiqueta da caixa %1 não foi impressa.")
                         .arg(numeroCaixa);
        // A job may end without an error text and still leave the box unmarked; the message then
        // has no second line with a cause.
        if (!falha.isEmpty())
            r.mensagem += QLatin1Char('\n') + falha;
        CaixaMensagem(r.mensagem, TITULO, QMessageBox::Warning, QMessageBox::Ok);
    }
    return r;
}
