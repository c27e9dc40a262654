#pragma once
// The statements of the production cycle, one constant each, as the worker's queries run them.

#include <QString>

// Company production parameters, reopened for every box: the server's time of this very
// statement decides the production day against hora_inicio_dia.
inline const QString Q_Parametros = QStringLiteral(R"(
SELECT p.codigo_empresa, p.producao, p.id_tabela_pcp, p.utiliza_controle_producao,
       to_char(p.hora_inicio_dia, 'HH24:MI') hora_inicio_dia,
       to_char(LOCALTIMESTAMP(0), 'HH24:MI') hora_transacao,
       LOCALTIMESTAMP(0) data_hora_servidor,
       p.sif, p.tara_carretilha, p.tara_gancheira, p.reprocessamento, p.reclassificacao,
       p.informar_layout_reprocesso, p.imprime_empresa
  FROM kalda_pcp.parametros p
 WHERE p.codigo_empresa = :codigo_empresa::numeric)");

// A pre-label that already became a box: a log row that names its box, or the box itself
// (a box whose log row was lost must not be recorded a second time).
inline const QString Q_PreEtiquetaProduzida = QStringLiteral(R"(
SELECT 1
 WHERE EXISTS (SELECT 1
                 FROM kalda_pcp.producao_automatica pa
                WHERE pa.id_pre_etiqueta = :id_pre_etiqueta::numeric
                  AND pa.id_lote_entrada IS NOT NULL)
    OR EXISTS (SELECT 1
                 FROM kalda_pcp.lote_entrada le
                WHERE le.id_pre_etiqueta = :id_pre_etiqueta::numeric))");

// The pre-label of the reading and its line.
inline const QString Q_BuscaPreEtiqueta = QStringLiteral(R"(
SELECT pe.id_pre_etiqueta, pe.id_linha_producao, pe.amostra, pe.data_coleta_amostra,
       lp.codigo_empresa
  FROM kalda_pcp.pre_etiqueta pe
  JOIN kalda_pcp.linha_producao lp ON lp.id_linha_producao = pe.id_linha_producao
 WHERE pe.id_pre_etiqueta = :id_pre_etiqueta::numeric)");

// The pre-label's line, when it is an active automated line of a permitted company assigned
// to the session's user.
inline const QString Q_LinhaProducao = QStringLiteral(R"(
SELECT lp.id_linha_producao, lp.codigo_empresa, lp.descricao, lp.codigo_almoxarifado_producao,
       lp.fornecedor_esteira_automat, lp.utiliza_esteira_automatizada,
       lp.id_layout_pre_etq_produto, lp.id_layout_pre_etq_quantidade, lp.tipo_processo,
       lp.codigo_fabrica, lp.desativar_controle_pc_produz, lp.permite_selecionar_op,
       lp.lote_abate_etiqueta_op_destino, lp.informar_qtde_pecas, lp.possui_etapas_producao,
       lp.localiza_op_said_prod_codbarra, lp.identifica_produto_produzir,
       lp.permite_alt_dt_impres_sd_prd, lp.id_layout_etq_entrada_desossa,
       lp.id_layout_pre_etq_erro, lp.imprime_etiqueta_erro, lp.timeout_pesagem
  FROM kalda_pcp.linha_producao lp
 WHERE lp.id_linha_producao = :id_linha_producao::numeric
   AND lp.ativa = 1
   AND lp.utiliza_esteira_automatizada = 1
   AND lp.codigo_empresa IN (SELECT e.codigo_empresa FROM kalda.empresas_permitidas e)
   AND EXISTS (SELECT 1 FROM kalda_pcp.usuario_linha_producao u
                WHERE u.id_linha_producao = lp.id_linha_producao
                  AND u.usuario = trim(session_user)))");

// The company's default order on the line, then the line's orders scheduled for the day
// (by order priority, then item priority). With production control the order must have
// been started on the floor.
inline const QString Q_OrdemProducaoDefault = QStringLiteral(R"(
SELECT x.id_tabela_pcp, x.id_item_tabela_pcp, x.generica, x.id_linha_producao, x.data_etiqueta
  FROM (SELECT 0 parte, lpad(t.id_tabela_pcp::text, 9, '0') id_tabela_pcp, i.id_item_tabela_pcp,
               CASE WHEN t.data_programacao IS NULL THEN 1 ELSE 0 END generica,
               t.id_linha_producao, i.data_etiqueta, t.prioridade, i.prioridade_producao
          FROM kalda_pcp.parametros pa
          JOIN kalda_pcp.tabela_pcp t ON t.id_tabela_pcp = pa.id_tabela_pcp
          JOIN kalda_pcp.item_tabela_pcp i ON i.id_tabela_pcp = t.id_tabela_pcp
          JOIN kalda_ven.produto p ON p.sequencial_produto = i.sequencial_produto
         WHERE pa.codigo_empresa = :codigo_empresa::numeric
           AND t.id_linha_producao = :id_linha_producao::numeric
           AND t.situacao = 'A'
           AND i.situacao = 'A'
           AND (:codigo_produto::varchar = '0' OR p.codigo_produto = :codigo_produto::varchar)
           AND (:id_processo::numeric = 0 OR i.id_processo = :id_processo::numeric)
           AND (COALESCE(pa.utiliza_controle_producao, 0) <> 1
                OR (kalda_pcp.pkg_historico_horas_tabela_pcp_situacao_tabela_pcp(t.id_tabela_pcp) = 'Iniciada'
                    AND kalda_pcp.pkg_historico_horas_tabela_pcp_situacao_historico(t.id_tabela_pcp) = 'S'))
        UNION ALL
        SELECT 1, lpad(t.id_tabela_pcp::text, 9, '0'), i.id_item_tabela_pcp,
               CASE WHEN t.data_programacao IS NULL THEN 1 ELSE 0 END,
               t.id_linha_producao, i.data_etiqueta, t.prioridade, i.prioridade_producao
          FROM kalda_pcp.tabela_pcp t
          JOIN kalda_pcp.item_tabela_pcp i ON i.id_tabela_pcp = t.id_tabela_pcp
          JOIN kalda_ven.produto p ON p.sequencial_produto = i.sequencial_produto
          LEFT JOIN kalda_pcp.parametros pa ON pa.codigo_empresa = :codigo_empresa::numeric
         WHERE t.id_linha_producao = :id_linha_producao::numeric
           AND t.data_programacao >= :data::date
           AND t.data_programacao < :data::date + 1
           AND t.situacao = 'A'
           AND i.situacao = 'A'
           AND (:codigo_produto::varchar = '0' OR p.codigo_produto = :codigo_produto::varchar)
           AND (:id_processo::numeric = 0 OR i.id_processo = :id_processo::numeric)
           AND (COALESCE(pa.utiliza_controle_producao, 0) <> 1
                OR (kalda_pcp.pkg_historico_horas_tabela_pcp_situacao_tabela_pcp(t.id_tabela_pcp) = 'Iniciada'
                    AND kalda_pcp.pkg_historico_horas_tabela_pcp_situacao_historico(t.id_tabela_pcp) IN ('A', 'S')))) x
 ORDER BY x.parte, x.prioridade, x.prioridade_producao, x.id_item_tabela_pcp)");

// Every open order of the product on the line that the shift may see, by priority.
inline const QString Q_Prioridade_OP = QStringLiteral(R"(
SELECT lpad(t.id_tabela_pcp::text, 9, '0') id_tabela_pcp, i.id_item_tabela_pcp,
       CASE WHEN t.data_programacao IS NULL THEN 1 ELSE 0 END generica,
       t.id_linha_producao, i.data_etiqueta, t.prioridade, t.descricao
  FROM kalda_pcp.tabela_pcp t
  JOIN kalda_pcp.item_tabela_pcp i ON i.id_tabela_pcp = t.id_tabela_pcp
  JOIN kalda_ven.produto p ON p.sequencial_produto = i.sequencial_produto
  JOIN kalda_pcp.linha_producao lp ON lp.id_linha_producao = t.id_linha_producao
  LEFT JOIN kalda_pcp.parametros pa ON pa.codigo_empresa = lp.codigo_empresa
 WHERE t.id_linha_producao = :id_linha_producao::numeric
   AND t.situacao = 'A'
   AND i.situacao = 'A'
   AND p.codigo_produto = :codigo_produto::varchar
   AND (:id_processo::numeric = 0 OR i.id_processo = :id_processo::numeric)
   AND (COALESCE(pa.utiliza_controle_producao, 0) <> 1
        OR (kalda_pcp.pkg_historico_horas_tabela_pcp_situacao_tabela_pcp(t.id_tabela_pcp) = 'Iniciada'
            AND kalda_pcp.pkg_historico_horas_tabela_pcp_situacao_historico(t.id_tabela_pcp) IN ('A', 'S')))
   AND COALESCE(kalda_pcp.pkg_linha_producao_visualizaopturno(t.id_tabela_pcp, :id_linha_producao::numeric, 'I'), 1) = 1
 ORDER BY t.prioridade, i.prioridade_producao, COALESCE(i.data_etiqueta, CURRENT_DATE), i.id_item_tabela_pcp)");

// The candidate orders (CLAUSULA_IN key 9) the shift may see, by priority, each with its
// first open item of the product (all of them where the order's line lets the operator pick).
inline const QString Q_OrdemProducao = QStringLiteral(R"(
SELECT t.id_tabela_pcp, x.id_item_tabela_pcp, t.operacao, t.prioridade, x.prioridade_producao,
       m.codigo_almoxarifado, t.id_linha_producao
  FROM kalda_pcp.tabela_pcp t
  LEFT JOIN kalda_pcp.linha_producao lp ON lp.id_linha_producao = t.id_linha_producao
  LEFT JOIN kalda_ven.produto p ON p.codigo_produto = :codigo_produto::varchar
  LEFT JOIN kalda_mat.material m ON m.codigo_material = p.codigo_material
  LEFT JOIN LATERAL (
       SELECT i.id_item_tabela_pcp, i.prioridade_producao
         FROM kalda_pcp.item_tabela_pcp i
        WHERE i.id_tabela_pcp = t.id_tabela_pcp
          AND i.sequencial_produto = p.sequencial_produto
          AND COALESCE(i.situacao, 'A') <> 'C'
        ORDER BY i.prioridade_producao, i.id_item_tabela_pcp
        LIMIT CASE WHEN COALESCE(lp.permite_selecionar_op, 0) = 1 THEN NULL ELSE 1 END) x ON true
 WHERE t.id_tabela_pcp IN (SELECT c.numero FROM kalda.clausula_in c WHERE c.chave = 9)
   AND COALESCE(kalda_pcp.pkg_linha_producao_visualizaopturno(t.id_tabela_pcp, t.id_linha_producao, 'I'), 1) = 1
 ORDER BY t.prioridade, x.prioridade_producao, t.id_tabela_pcp)");

// The product with its product line, material and layout, and the order item with its order,
// lot parameter, sales order and slaughter destination. Only a row whose origin (the order's,
// else the product line's) is the line's.
inline const QString Q_DetalhesProduto = QStringLiteral(R"(
SELECT p.sequencial_produto, p.codigo_produto, p.descricao, p.codigo_material,
       COALESCE(p.peso_liquido, 0) peso_liquido, COALESCE(p.peso_bruto, 0) peso_bruto,
       COALESCE(p.permite_peso_padrao, 0) permite_peso_padrao, p.tipo_peso_padrao,
       COALESCE(p.variacao_peso_padrao_minimo, 0) variacao_peso_padrao_minimo,
       COALESCE(p.variacao_peso_padrao_maximo, 0) variacao_peso_padrao_maximo,
       p.calcula_validade_sobre, p.tipo_classificacao, COALESCE(p.utiliza_gancheira, 0) utiliza_gancheira,
       COALESCE(p.tara_gancheira, 0) tara_gancheira, COALESCE(p.tara_carretilha, 0) tara_carretilha,
       p.id_embalagem, COALESCE(p.qtde_embalagem_primaria, 0) qtde_embalagem_primaria,
       COALESCE(p.qtde_embalagem_secundaria, 0) qtde_embalagem_secundaria,
       l.origem origem_linha, m.codigo_almoxarifado, m.id_layout_exp,
       t.id_tabela_pcp, t.operacao, t.origem, t.lote_abate_etiqueta,
       i.id_item_tabela_pcp, i.situacao, i.id_processo, i.quantidade_produzir,
       COALESCE(i.qtd_minima_pecas, 0) qtd_minima_pecas, COALESCE(i.qtd_maxima_pecas, 0) qtd_maxima_pecas,
       COALESCE(i.limite_minimo_peso, 0) limite_minimo_peso, COALESCE(i.limite_maximo_peso, 0) limite_maximo_peso,
       COALESCE(i.tipo_unidade_medida, 'U') tipo_unidade_medida,
       COALESCE(i.dias_validade, p.dias_validade) dias_validade,
       COALESCE(i.id_idioma, le.id_idioma) id_idioma,
       i.id_parametro_lote, pl.numero_lote, pl.operacao operacao_lote,
       i.data_producao, i.data_etiqueta, i.data_abate, i.dias_congelamento, i.sexo, i.imprime_validade,
       i.tara_ordem_producao, i.tara_embalagem, i.id_ordem_venda, ov.id_destino_abate,
       CASE WHEN COALESCE(p.calcula_validade_sobre, 'E') = 'E' THEN i.data_etiqueta ELSE i.data_abate END
           + COALESCE(i.dias_validade, p.dias_validade) * interval '1 day' data_validade
  FROM kalda_ven.produto p
  JOIN kalda_ven.linha l ON l.sequencial_linha = p.sequencial_linha
  LEFT JOIN kalda_mat.material m ON m.codigo_material = p.codigo_material
  LEFT JOIN kalda_ven.layout_exp le ON le.id_layout_exp = m.id_layout_exp
  LEFT JOIN kalda_pcp.item_tabela_pcp i
         ON i.id_item_tabela_pcp = :ID_ITEM_TABELA_PCP::numeric
        AND i.id_tabela_pcp = :ORDEM_PRODUCAO::numeric
        AND i.sequencial_produto = p.sequencial_produto
  LEFT JOIN kalda_pcp.tabela_pcp t ON t.id_tabela_pcp = i.id_tabela_pcp
  LEFT JOIN kalda_pcp.parametro_lote pl ON pl.id_parametro_lote = i.id_parametro_lote
  LEFT JOIN kalda_ven.ordem_venda ov ON ov.id_ordem_venda = i.id_ordem_venda
 WHERE p.codigo_produto = :CODIGO_PRODUTO::varchar
   AND COALESCE(t.origem, l.origem) = :ORIGEM::varchar)");

// Piece control of the item's slaughter destination (its sales order's, else the first
// home-market destination).
inline const QString Q_ControlePeca = QStringLiteral(R"(
SELECT d.id_destino_abate, COALESCE(d.utiliza_controle_peca, 0) utiliza_controle_peca
  FROM kalda_pec.destino_abate d
 WHERE (:id_ordem_venda::numeric IS NOT NULL
        AND d.id_destino_abate = (SELECT ov.id_destino_abate FROM kalda_ven.ordem_venda ov
                                   WHERE ov.id_ordem_venda = :id_ordem_venda::numeric))
    OR (:id_ordem_venda::numeric IS NULL AND d.mercado_interno = 1 AND d.tipo_destino = 'D')
 ORDER BY d.id_destino_abate
 LIMIT 1)");

// Packaging and tare of the product for a piece count, with the order item's own tares.
inline const QString Q_Tara = QStringLiteral(R"(
SELECT COALESCE(e.utiliza_embalagem_plastica, 0) utiliza_embalagem_plastica,
       COALESCE(e.peso_embalagem_plastica, 0) peso_embalagem_plastica,
       CASE WHEN COALESCE(i.tara_ordem_producao, 0) <> 0 THEN i.tara_ordem_producao
            ELSE COALESCE(e.peso, 0) END peso_embalagem,
       COALESCE(i.tara_embalagem, 0) + COALESCE(i.tara_ordem_producao, 0) tara_embalagem_prg,
       COALESCE(i.tara_embalagem,
                kalda_ven.peso_bruto_produto(p.sequencial_produto, 0, :p_qtd_pc::numeric, 1, i.tara_ordem_producao)
                - CASE WHEN COALESCE(i.tara_ordem_producao, 0) <> 0 THEN i.tara_ordem_producao
                       ELSE COALESCE(e.peso, 0) END) tara_embalagem,
       kalda_ven.peso_bruto_produto(p.sequencial_produto, 0, :p_qtd_pc::numeric, 1, 0) tara_total
  FROM kalda_ven.produto p
  LEFT JOIN kalda_ven.embalagem e ON e.id_embalagem = p.id_embalagem
  LEFT JOIN kalda_pcp.item_tabela_pcp i
         ON i.id_item_tabela_pcp = :ID_ITEM_TABELA_PCP::numeric
        AND i.sequencial_produto = p.sequencial_produto
 WHERE p.codigo_produto = :codigo_produto::varchar)");

// Pieces of traced raw material the item can still yield (shared with the label validation).
inline const QString Q_ValidarEtiqueta = QStringLiteral(R"(
SELECT kalda_pcp.quantidade_pc_restante(:ID_ITEM_TABELA_PCP::numeric, :CODIGO_PRODUTO::varchar) QUANTIDADE_PC_RESTANTE)");

inline const QString Q_PesoPadrao = QStringLiteral(R"(
SELECT PESO_LIQUIDO FROM KALDA_VEN.PRODUTO WHERE CODIGO_PRODUTO = :codigo_produto::varchar)");

// The box number of a line in one round trip: the line's factory code and company, the
// company's number format, and the next number.
inline const QString Q_NumeroCaixa = QStringLiteral(R"(
SELECT lp.codigo_fabrica, lp.codigo_empresa, pn.formato_numero_caixa, pn.imprime_empresa,
       nextval('kalda_pcp.sq_numero_caixa') numero
  FROM kalda_pcp.linha_producao lp
  LEFT JOIN LATERAL (SELECT p.formato_numero_caixa, p.imprime_empresa
                       FROM kalda_pcp.parametro_numero_etiqueta p
                       JOIN kalda_fis.empresa e ON e.codigo_empresa = p.codigo_empresa
                      WHERE p.codigo_empresa = lp.codigo_empresa
                      LIMIT 1) pn ON true
 WHERE lp.id_linha_producao = :id_linha_producao::numeric)");

// The candidate orders of a box, under their CLAUSULA_IN key (the session's own rows).
inline const QString Q_LimpaClausulaIn = QStringLiteral("DELETE FROM KALDA.CLAUSULA_IN WHERE CHAVE = :Chave");
inline const QString Q_InsereClausulaIn = QStringLiteral(
    "INSERT INTO KALDA.CLAUSULA_IN ( CHAVE , NUMERO ) VALUES ( :CHAVE , :DADOS::numeric )");

// Stock species of a movement type.
inline const QString Q_EspecieMovimento = QStringLiteral(R"(
SELECT CODIGO_ESPECIE FROM KALDA_MAT.TIPO_MOVIMENTACAO
 WHERE CODIGO_TIPO_MOVIMENTACAO = :tipo_movimento::numeric)");

inline const QString Q_InsereLoteEntrada = QStringLiteral(R"(
INSERT INTO kalda_pcp.lote_entrada
       (id_lote_entrada, numero_caixa, data_producao, sequencial_produto, peso, tipo_movimento,
        especie_movimento, data_validade, quantidade, tipo_embalagem, tara_total, estorno,
        segunda_via, liberado, reprocessamento, reimpressao, producao, codigo_almoxarifado,
        tara_embalagem, tara_caixa, data_etiqueta, usuario_criacao, id_idioma, data_impressa,
        sexo, origem, nome_terminal, id_tabela_pcp, id_item_tabela_pcp, id_parametro_lote,
        id_linha_producao, codigo_sif, utiliza_processo_producao, peso_recipiente, qtde_vara,
        tara_total_vara, id_ordem_venda, data_abate, peso_padrao_real, id_processo, id_pre_etiqueta)
VALUES (nextval('kalda_pcp.sq_lote_entrada'), :numero_caixa::varchar, :data_producao::timestamp,
        :sequencial_produto::numeric, :peso::numeric, :tipo_movimento::numeric,
        :especie_movimento::varchar, :data_validade::timestamp, :quantidade::numeric, '1',
        :tara_total::numeric, 0, 0, 0, :reprocessamento::numeric, :reimpressao::numeric, 1,
        :codigo_almoxarifado::numeric, :tara_embalagem::numeric, :tara_caixa::numeric,
        LOCALTIMESTAMP(0), session_user, :id_idioma::numeric, :data_impressa::timestamp,
        :sexo::varchar, :origem::varchar, :nome_terminal::varchar, :id_tabela_pcp::numeric,
        :id_item_tabela_pcp::numeric, :id_parametro_lote::numeric, :id_linha_producao::numeric,
        :codigo_sif::varchar, 0, 0, 0, 0, :id_ordem_venda::numeric, :data_abate::date,
        :peso_padrao_real::numeric, :id_processo::numeric, :id_pre_etiqueta::numeric)
RETURNING id_lote_entrada)");

// Boxes of an item recorded so far: units and weight (kept figures, whatever the item's size).
inline const QString Q_QuantidadeProduzida = QStringLiteral(R"(
SELECT COALESCE(sum(r.caixas), 0) quantidade, COALESCE(sum(r.peso), 0) peso
  FROM kalda_pcp.resumo_lote_entrada r
 WHERE r.id_item_tabela_pcp = :id_item_tabela_pcp::numeric
   AND r.producao = 1)");

inline const QString Q_ConcluiItem = QStringLiteral(R"(
UPDATE kalda_pcp.item_tabela_pcp
   SET situacao = 'C'
 WHERE id_item_tabela_pcp = :id_item_tabela_pcp::numeric
   AND sequencial_produto = :sequencial_produto::numeric)");

inline const QString Q_InsereProducao_Automatica = QStringLiteral(R"(
INSERT INTO kalda_pcp.producao_automatica
       (id_producao_automatica, id_linha_producao, id_pre_etiqueta, id_lote_entrada,
        data_producao, data_criacao, usuario_criacao, string_plc, mensagem_erro, id_tabela_pcp,
        id_linha_leitura, estacao_leitura)
VALUES (nextval('kalda_pcp.sq_producao_automatica'), :id_linha_producao::numeric, :id_pre_etiqueta::numeric,
        :id_lote_entrada::numeric, :data_producao::timestamp, LOCALTIMESTAMP(0), session_user,
        :string_plc::varchar, :mensagem_erro::varchar, :id_tabela_pcp::numeric,
        :id_linha_leitura::numeric, :estacao_leitura::varchar)
RETURNING id_producao_automatica)");

// Label layout of the order item (its reprocessing layout when asked); no row when the item
// names none, and the product's material's layout is used.
inline const QString Q_Layout_Ordem = QStringLiteral(R"(
SELECT CASE WHEN :layout_reprocesso::varchar = 'S' THEN i.id_layout_exp_reprocesso
            ELSE i.id_layout_exp END id_layout_exp,
       i.id_idioma, le.ativo
  FROM kalda_pcp.item_tabela_pcp i
  JOIN kalda_ven.produto p ON p.sequencial_produto = i.sequencial_produto
  JOIN kalda_ven.layout_exp le
    ON le.id_layout_exp = CASE WHEN :layout_reprocesso::varchar = 'S' THEN i.id_layout_exp_reprocesso
                               ELSE i.id_layout_exp END
 WHERE i.id_tabela_pcp = :id_tabela_pcp::numeric
   AND p.codigo_produto = :codigo_produto::varchar
 ORDER BY i.prioridade_producao, i.id_item_tabela_pcp
 LIMIT 1)");

inline const QString Q_Layout = QStringLiteral(R"(
SELECT m.id_layout_exp, le.id_idioma, COALESCE(le.ativo, 0) ativo
  FROM kalda_ven.produto p
  JOIN kalda_mat.material m ON m.codigo_material = p.codigo_material
  LEFT JOIN kalda_ven.layout_exp le ON le.id_layout_exp = m.id_layout_exp
 WHERE p.codigo_produto = :CODIGO_PRODUTO::varchar)");

// The station's journal. The key of the entry whose box commits, in the box's transaction;
// after an outage, whether the box of an entry committed (and whether it was recorded).
inline const QString Q_DiarioChaveCaixa = QStringLiteral(R"(
INSERT INTO kalda_pcp.producao_automatica_diario (chave_diario, recuperacao, id_producao_automatica, sucesso)
VALUES (:chave_diario::varchar, 0, :id_producao_automatica::numeric, :sucesso::numeric))");
inline const QString Q_DiarioLinhaGravada = QStringLiteral(R"(
SELECT id_producao_automatica, sucesso FROM kalda_pcp.producao_automatica_diario
 WHERE chave_diario = :chave_diario::varchar AND recuperacao = 0)");
// The key of an entry's one row written outside its box's transaction: taken once, so a
// second write of that row adds nothing and returns no row.
inline const QString CHAVE_LINHA_ENTRADA = QStringLiteral(R"(
WITH chave AS (
    INSERT INTO kalda_pcp.producao_automatica_diario (chave_diario, recuperacao, id_producao_automatica)
    VALUES (:chave_diario::varchar, 1, nextval('kalda_pcp.sq_producao_automatica'))
    ON CONFLICT DO NOTHING
    RETURNING id_producao_automatica)
)");
// The one row of an entry written outside its box's transaction (its recovery, or the row of
// a failure that rolled the box back); the journal is the station's, so the line and
// workstation that read the box are the station's.
inline const QString Q_DiarioLinhaEntrada = CHAVE_LINHA_ENTRADA + QStringLiteral(R"(
INSERT INTO kalda_pcp.producao_automatica
       (id_producao_automatica, id_linha_producao, id_pre_etiqueta, id_lote_entrada,
        data_producao, data_criacao, usuario_criacao, string_plc, mensagem_erro, id_tabela_pcp,
        id_linha_leitura, estacao_leitura)
SELECT chave.id_producao_automatica, :id_linha_producao::numeric, :id_pre_etiqueta::numeric,
       :id_lote_entrada::numeric, :data_producao::timestamp, LOCALTIMESTAMP(0), session_user,
       :string_plc::varchar, :mensagem_erro::varchar, :id_tabela_pcp::numeric,
       :id_linha_leitura::numeric, :estacao_leitura::varchar
  FROM chave
RETURNING id_producao_automatica)");
// The label-failure row of a recorded box whose label was never confirmed (the box's own
// success row gives its values, the line and workstation that read it included), once per entry.
inline const QString Q_DiarioEtiquetaPendente = CHAVE_LINHA_ENTRADA + QStringLiteral(R"(
INSERT INTO kalda_pcp.producao_automatica
       (id_producao_automatica, id_linha_producao, id_pre_etiqueta, id_lote_entrada,
        data_producao, data_criacao, usuario_criacao, string_plc, mensagem_erro, id_tabela_pcp,
        id_linha_leitura, estacao_leitura)
SELECT chave.id_producao_automatica, pa.id_linha_producao, pa.id_pre_etiqueta,
       pa.id_lote_entrada, pa.data_producao, LOCALTIMESTAMP(0), session_user, pa.string_plc,
       :mensagem_erro::varchar, pa.id_tabela_pcp, pa.id_linha_leitura, pa.estacao_leitura
  FROM chave, kalda_pcp.producao_automatica pa
 WHERE pa.id_producao_automatica = :id_producao_automatica::numeric)");
