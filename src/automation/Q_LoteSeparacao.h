#pragma once
// The statements of the lot separation and sampling, one constant each.

#include <QString>

// The slaughter destination of the order item's sales order, with the quantity the item must
// produce in kg (units are turned into kg with the product's net weight). No row when the
// item has no sales order.
inline const QString Q_DestinoOP = QStringLiteral(R"(
SELECT d.id_destino_abate, d.sigla, ov.id_familia,
       COALESCE(d.utiliza_separacao_lote, 0) utiliza_separacao_lote,
       COALESCE(d.qtde_maxima_kg_lote, 0) qtde_maxima_kg_lote,
       d.formatacao_lote,
       COALESCE(d.tempo_parada_lote, 0) tempo_parada_lote,
       COALESCE(d.coleta_primeira_caixa_lote, 0) coleta_primeira_caixa_lote,
       COALESCE(d.coleta_ultima_caixa_lote, 0) coleta_ultima_caixa_lote,
       COALESCE(d.coleta_aleatoria_caixa_lote, 0) coleta_aleatoria_caixa_lote,
       COALESCE(d.qtde_caixa_coleta_lote, 0) qtde_caixa_coleta_lote,
       COALESCE(d.utiliza_coleta_lote, 0) utiliza_coleta_lote,
       COALESCE(d.controle_lote_por_op, 0) controle_lote_por_op,
       d.programado_op,
       CASE WHEN i.tipo_unidade_medida = 'P' THEN i.quantidade_produzir
            ELSE i.quantidade_produzir * p.peso_liquido END quantidade_produzir
  FROM kalda_pcp.item_tabela_pcp i
  JOIN kalda_ven.ordem_venda ov ON ov.id_ordem_venda = i.id_ordem_venda
  JOIN kalda_pec.destino_abate d ON d.id_destino_abate = ov.id_destino_abate
  JOIN kalda_ven.produto p ON p.sequencial_produto = i.sequencial_produto
 WHERE i.id_tabela_pcp = :id_tabela_pcp::numeric
   AND i.sequencial_produto = :sequencial_produto::numeric
 ORDER BY i.id_item_tabela_pcp
 LIMIT 1)");

// With ID_LOTE_SEPARACAO 0 the newest lot of the product on the production day; otherwise
// that lot.
inline const QString Q_LoteSeparacao = QStringLiteral(R"(
SELECT l.id_lote_separacao, l.codigo_empresa, l.data_lote, l.sequencial_produto, l.sequencia_lote,
       COALESCE(l.peso_limite_lote, 0) peso_limite_lote, COALESCE(l.peso_produzido, 0) peso_produzido,
       COALESCE(l.total_amostras, 0) total_amostras, l.situacao
  FROM kalda_pcp.lote_separacao l
 WHERE l.id_lote_separacao =
       CASE WHEN :ID_LOTE_SEPARACAO::numeric = 0 THEN
                 (SELECT max(n.id_lote_separacao)
                    FROM kalda_pcp.lote_separacao n
                   WHERE n.data_lote = :DATA_PRODUCAO::date
                     AND n.sequencial_produto = :SEQUENCIAL_PRODUTO::numeric)
            ELSE :ID_LOTE_SEPARACAO::numeric END)");

// Samples already marked in a lot (automatic or not).
inline const QString Q_PreEtiquetaQtdAmostra = QStringLiteral(R"(
SELECT count(*) QTD_AMOSTRAS
  FROM kalda_pcp.pre_etiqueta pe
 WHERE pe.id_lote_separacao = :ID_LOTE_SEPARACAO::numeric
   AND pe.amostra = 'S')");

// Pre-labels already in a lot of the production day, of order items with a sales order;
// product, pre-label and order filter unless 0. Newest lot first, then the lot's latest box,
// each row with its lot's totals over the rows selected.
inline const QString Q_PreEtiqueta = QStringLiteral(R"(
SELECT pe.id_pre_etiqueta, pe.id_lote_separacao, pe.id_tabela_pcp, pe.sequencia_etiqueta,
       pe.DATA_CRIACAO, pe.AMOSTRA_AUTOMATICA, pe.DATA_SEPARACAO_AMOSTRA, pe.USER_SEPARACAO_AMOSTRA,
       sum(COALESCE(pe.peso_liquido, 0)) OVER w TOTAL_PESO_LIQUIDO,
       max(COALESCE(pe.sequencia_etiqueta, 0)) OVER w ULTIMA_SEQUENCIA,
       sum(COALESCE(pe.amostra_automatica, 0)) OVER w TOTAL_AMOSTRA_AUTOMATICA,
       round(avg(COALESCE(pe.peso_liquido, 0)) OVER w, 2) MEDIA_PESO_LIQUIDO
  FROM kalda_pcp.lote_separacao l
  JOIN kalda_pcp.pre_etiqueta pe ON pe.id_lote_separacao = l.id_lote_separacao
 WHERE l.data_lote = :DATA_PRODUCAO::date
   AND (:SEQUENCIAL_PRODUTO::numeric = 0 OR l.sequencial_produto = :SEQUENCIAL_PRODUTO::numeric)
   AND (:SEQUENCIAL_PRODUTO::numeric = 0 OR pe.sequencial_produto = :SEQUENCIAL_PRODUTO::numeric)
   AND (:ID_PRE_ETIQUETA::numeric = 0 OR pe.id_pre_etiqueta = :ID_PRE_ETIQUETA::numeric)
   AND (:ID_TABELA_PCP::numeric = 0 OR pe.id_tabela_pcp = :ID_TABELA_PCP::numeric)
   AND EXISTS (SELECT 1
                 FROM kalda_pcp.item_tabela_pcp i
                WHERE i.id_tabela_pcp = pe.id_tabela_pcp
                  AND i.sequencial_produto = pe.sequencial_produto
                  AND i.id_ordem_venda IS NOT NULL)
WINDOW w AS (PARTITION BY pe.id_lote_separacao)
 ORDER BY pe.id_lote_separacao DESC, pe.sequencia_etiqueta DESC NULLS LAST)");

// Orders of the line scheduled for the day with an item of the product going to the
// destination and no box that ended their lot: what each weighed so far and what remains.
inline const QString Q_BuscaOPAtiva = QStringLiteral(R"(
SELECT t.id_tabela_pcp, COALESCE(x.peso_liquido, 0) peso_liquido,
       COALESCE(d.qtde_maxima_kg_lote, 0) qtde_maxima_kg_lote,
       COALESCE(d.qtde_maxima_kg_lote, 0) - COALESCE(x.peso_liquido, 0) RESTANTE
  FROM kalda_pcp.tabela_pcp t
  JOIN kalda_pec.destino_abate d ON d.id_destino_abate = :id_destino_abate::numeric
  LEFT JOIN LATERAL (
       SELECT sum(pe.peso_liquido) peso_liquido
         FROM kalda_pcp.pre_etiqueta pe
        WHERE pe.id_tabela_pcp = t.id_tabela_pcp
          AND pe.sequencial_produto = :sequencial_produto::numeric
          AND pe.id_lote_separacao IS NOT NULL) x ON true
 WHERE t.id_linha_producao = :id_linha_producao::numeric
   AND t.data_programacao >= :data_producao::date
   AND t.data_programacao < :data_producao::date + 1
   AND EXISTS (SELECT 1
                 FROM kalda_pcp.item_tabela_pcp i
                 JOIN kalda_ven.ordem_venda ov ON ov.id_ordem_venda = i.id_ordem_venda
                WHERE i.id_tabela_pcp = t.id_tabela_pcp
                  AND i.sequencial_produto = :sequencial_produto::numeric
                  AND ov.id_destino_abate = :id_destino_abate::numeric)
   AND NOT EXISTS (SELECT 1
                     FROM kalda_pcp.pre_etiqueta u
                    WHERE u.id_tabela_pcp = t.id_tabela_pcp
                      AND u.sequencial_produto = :sequencial_produto::numeric
                      AND u.ultima_etiqueta_lote = 1)
 ORDER BY t.prioridade, t.id_tabela_pcp)");

inline const QString Q_InsereLoteSeparacao = QStringLiteral(R"(
INSERT INTO kalda_pcp.lote_separacao
       (id_lote_separacao, codigo_empresa, data_lote, sequencial_produto, sequencia_lote,
        peso_limite_lote, peso_produzido, total_amostras, situacao)
VALUES (:id_lote_separacao::numeric, :codigo_empresa::numeric, :data_lote::date,
        :sequencial_produto::numeric, :sequencia_lote::numeric, :peso_limite_lote::numeric,
        :peso_produzido::numeric, :total_amostras::numeric, :situacao::varchar))");

inline const QString Q_AlteraPreEtiqueta = QStringLiteral(R"(
UPDATE kalda_pcp.pre_etiqueta
   SET peso_liquido = :peso_liquido::numeric,
       tara = :tara::numeric,
       pecas = :pecas::numeric,
       id_lote_separacao = :id_lote_separacao::numeric,
       data_criacao = :data_criacao::timestamp,
       sequencia_etiqueta = :sequencia_etiqueta::numeric,
       amostra = :amostra::varchar,
       amostra_automatica = :amostra_automatica::numeric,
       user_separacao_amostra = :user_separacao_amostra::varchar,
       data_separacao_amostra = :data_separacao_amostra::timestamp,
       ultima_etiqueta_lote = :ultima_etiqueta_lote::numeric,
       id_tabela_pcp = :id_tabela_pcp::numeric
 WHERE id_pre_etiqueta = :id_pre_etiqueta::numeric)");

// The box joins the lot: its weight is added where it is stored, so the sum never depends on
// a value read earlier.
inline const QString Q_AlteraLoteSeparacao = QStringLiteral(R"(
UPDATE kalda_pcp.lote_separacao
   SET peso_produzido = COALESCE(peso_produzido, 0) + :peso_liquido::numeric,
       situacao = :situacao::varchar
 WHERE id_lote_separacao = :id_lote_separacao::numeric)");

inline const QString Q_FechaLoteSeparacao = QStringLiteral(R"(
UPDATE kalda_pcp.lote_separacao
   SET situacao = 'F'
 WHERE id_lote_separacao = :id_lote_separacao::numeric)");

// Next lot number of the production day, over all products.
inline const QString Q_SequenciaLoteDia = QStringLiteral(R"(
SELECT COALESCE(max(l.sequencia_lote), 0) + 1 sequencia_lote
  FROM kalda_pcp.lote_separacao l
 WHERE l.data_lote = :DATA_PRODUCAO::date)");

// Stations boxing the same product on the same day share its lots: the read-decide-write of
// the lot runs under a lock of the product and day, and the day's numbering under a lock of
// the day (always taken after the product's, so two stations never wait on each other in a
// circle). Both end with the transaction.
inline const QString Q_BloqueiaLoteProduto = QStringLiteral(R"(
SELECT pg_advisory_xact_lock(8061, hashtext(:DATA_PRODUCAO::date::text || '/' || :SEQUENCIAL_PRODUTO::numeric::text)))");
inline const QString Q_BloqueiaLoteDia = QStringLiteral(R"(
SELECT pg_advisory_xact_lock(8062, hashtext(:DATA_PRODUCAO::date::text)))");

// The server's clock now (inside a transaction LOCALTIMESTAMP stays at its start, which may
// be before a wait for the lock).
inline const QString Q_DataHoraLote = QStringLiteral(R"(
SELECT clock_timestamp()::timestamp(0) data_hora)");
