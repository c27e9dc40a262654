-- The remaining pieces counted from the boxes, heads and carcasses themselves, as the routine
-- did before it read kept figures: what its answers are compared with.
CREATE OR REPLACE FUNCTION pg_temp.pecas_restantes_contadas(p_id_item_tabela_pcp numeric, p_codigo_produto varchar)
RETURNS numeric LANGUAGE plpgsql STABLE AS $$
DECLARE
    v_item      kalda_pcp.item_tabela_pcp%ROWTYPE;
    v_ordem     kalda_pcp.tabela_pcp%ROWTYPE;
    v_produto   kalda_ven.produto%ROWTYPE;
    v_fator     numeric;
    v_destino   kalda_pec.destino_abate%ROWTYPE;
    v_produzido numeric;
    v_grupo     numeric;
    v_outro     numeric;
    v_compos    numeric;
    v_cabecas   numeric;
BEGIN
    SELECT * INTO v_item FROM kalda_pcp.item_tabela_pcp WHERE id_item_tabela_pcp = p_id_item_tabela_pcp;
    IF NOT FOUND THEN
        RETURN 0;
    END IF;
    SELECT * INTO v_ordem FROM kalda_pcp.tabela_pcp WHERE id_tabela_pcp = v_item.id_tabela_pcp;
    SELECT * INTO v_produto FROM kalda_ven.produto WHERE codigo_produto = trim(p_codigo_produto);
    v_fator := coalesce(v_item.fator_rastreabilidade_desossa, 1);

    -- pieces of this product already in the order
    SELECT coalesce(sum(le.quantidade), 0) INTO v_produzido
      FROM kalda_pcp.lote_entrada le
     WHERE le.id_tabela_pcp = v_ordem.id_tabela_pcp
       AND le.sequencial_produto = v_produto.sequencial_produto;

    -- other products of the group, brought to this item's factor; read product by product, so
    -- only their boxes are visited, never the order's boxes of this product
    v_grupo := 0;
    FOR v_outro IN SELECT p.sequencial_produto FROM kalda_ven.produto p
                    WHERE p.id_grupo_produto = v_produto.id_grupo_produto
                      AND p.sequencial_produto <> v_produto.sequencial_produto LOOP
        v_grupo := v_grupo + coalesce((
            SELECT sum(le.quantidade / CASE WHEN coalesce(i.fator_rastreabilidade_desossa, 1) = 0 THEN 1
                                            ELSE coalesce(i.fator_rastreabilidade_desossa, 1) END)
              FROM kalda_pcp.lote_entrada le
              LEFT JOIN kalda_pcp.item_tabela_pcp i ON i.id_item_tabela_pcp = le.id_item_tabela_pcp
             WHERE le.id_tabela_pcp = v_ordem.id_tabela_pcp
               AND le.sequencial_produto = v_outro), 0);
    END LOOP;
    v_grupo := round(v_grupo * v_fator, 2);

    -- composition: the largest product of the groups that compose this product, plus the
    -- products that compose its group
    SELECT coalesce((SELECT max(s.total) FROM (
                        SELECT sum(le.quantidade) total
                          FROM kalda_pcp.familia_composicao_produto f
                          JOIN kalda_ven.produto p ON p.id_grupo_produto = f.id_grupo_produto_composicao
                          JOIN kalda_pcp.lote_entrada le
                            ON le.id_tabela_pcp = v_ordem.id_tabela_pcp AND le.sequencial_produto = p.sequencial_produto
                         WHERE f.sequencial_produto = v_produto.sequencial_produto
                         GROUP BY p.sequencial_produto) s), 0)
         + coalesce((SELECT sum(le.quantidade)
                       FROM kalda_pcp.familia_composicao_produto f
                       JOIN kalda_pcp.lote_entrada le
                         ON le.id_tabela_pcp = v_ordem.id_tabela_pcp
                        AND le.sequencial_produto = f.sequencial_produto_composicao
                      WHERE f.id_grupo_produto = v_produto.id_grupo_produto), 0)
      INTO v_compos;

    -- heads that entered: deboning weighings of the order on deboning lines working this
    -- product's group (or lines with no raw-material group at all) ...
    SELECT count(*) INTO v_cabecas
      FROM kalda_pcp.ordem_producao op
      JOIN kalda_pcp.linha_producao l ON l.id_linha_producao = op.id_linha_producao AND l.tipo_processo = 'D'
      JOIN kalda_pcp.pesagem_desossa pd ON pd.id_ordem_producao = op.id_ordem_producao
     WHERE op.id_tabela_pcp = v_ordem.id_tabela_pcp
       AND (EXISTS (SELECT 1 FROM kalda_pcp.grupo_materia_prima g
                     WHERE g.id_linha_producao = l.id_linha_producao AND g.id_grupo_produto = v_produto.id_grupo_produto)
            OR NOT EXISTS (SELECT 1 FROM kalda_pcp.grupo_materia_prima g
                            WHERE g.id_linha_producao = l.id_linha_producao));

    -- ... plus the carcasses of the day's slaughter classified for the item's destination
    IF v_item.id_ordem_venda IS NOT NULL THEN
        SELECT d.* INTO v_destino
          FROM kalda_ven.ordem_venda ov JOIN kalda_pec.destino_abate d ON d.id_destino_abate = ov.id_destino_abate
         WHERE ov.id_ordem_venda = v_item.id_ordem_venda;
    END IF;
    v_cabecas := v_cabecas + (
        SELECT count(*)
          FROM kalda_pec.ordem_compra_gado oc
          JOIN kalda_pec.lote_abate la ON la.id_ordem_compra_gado = oc.id_ordem_compra_gado
          JOIN kalda_pec.registro_abate ra ON ra.id_lote_abate = la.id_lote_abate
          JOIN kalda_pec.carcaca_pesagem cp ON cp.id_registro_abate = ra.id_registro_abate
          JOIN kalda_pcp.linha_producao l ON l.id_linha_producao = cp.id_linha_producao AND l.tipo_processo = 'M'
          JOIN kalda_pec.carcaca_classificacao cc ON cc.id_carcaca_pesagem = cp.id_carcaca_pesagem
          JOIN kalda_pec.destino_abate d ON d.id_destino_abate = cc.id_destino_abate
         WHERE oc.codigo_empresa = v_ordem.codigo_empresa
           AND oc.data_abate >= date_trunc('day', v_ordem.data_programacao)
           AND oc.data_abate < date_trunc('day', v_ordem.data_programacao) + interval '1 day'
           AND CASE
                   WHEN v_item.id_ordem_venda IS NOT NULL THEN
                       d.id_destino_abate = v_destino.id_destino_abate
                       AND ((d.modelo_rastreabilidade = 'N' AND cc.resultado IN ('EX', 'NR'))
                            OR (d.modelo_rastreabilidade IN ('S', 'B') AND cc.resultado = 'EX'))
                   ELSE d.mercado_interno = 1 AND d.tipo_destino = 'D'
               END);

    RETURN round(v_fator * v_cabecas - v_produzido - v_grupo - v_compos, 2);
END $$;
