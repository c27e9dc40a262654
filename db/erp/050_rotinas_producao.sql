-- Stand-ins of the ERP routines the production cycle and the label jobs call. Their inner
-- working belongs to the ERP; these give the results the station relies on.

-- Gross weight of a box's packaging in kg for a piece count: the order's tare, the product's
-- packaging and its tare per piece.
CREATE OR REPLACE FUNCTION kalda_ven.peso_bruto_produto(
    p_sequencial_produto numeric, p_peso numeric, p_pecas numeric, p_caixas numeric, p_tara_op numeric)
RETURNS numeric LANGUAGE plpgsql STABLE AS $$
DECLARE
    v numeric;
BEGIN
    SELECT coalesce(p.peso_embalagem, 0) * coalesce(p_caixas, 1)
         + coalesce(p.tara_por_peca, 0) * coalesce(p_pecas, 0)
      INTO v
      FROM kalda_ven.produto p
     WHERE p.sequencial_produto = p_sequencial_produto;
    RETURN coalesce(v, 0) + coalesce(p_tara_op, 0) + coalesce(p_peso, 0);
END $$;

CREATE OR REPLACE FUNCTION kalda_pcp.pkg_historico_horas_tabela_pcp_situacao_historico(p_id_tabela_pcp numeric)
RETURNS varchar LANGUAGE plpgsql STABLE AS $$
BEGIN
    RETURN (SELECT t.situacao FROM kalda_pcp.tabela_pcp t WHERE t.id_tabela_pcp = p_id_tabela_pcp);
END $$;

CREATE OR REPLACE FUNCTION kalda_pcp.pkg_historico_horas_tabela_pcp_situacao_tabela_pcp(p_id_tabela_pcp numeric)
RETURNS varchar LANGUAGE plpgsql STABLE AS $$
BEGIN
    RETURN (SELECT CASE t.situacao
                       WHEN 'I' THEN 'Iniciada'
                       WHEN 'F' THEN 'Finalizada'
                       WHEN 'C' THEN 'Cancelada'
                       ELSE 'Programada'
                   END
              FROM kalda_pcp.tabela_pcp t WHERE t.id_tabela_pcp = p_id_tabela_pcp);
END $$;

-- 1 when the order is visible to the line's current shift.
CREATE OR REPLACE FUNCTION kalda_pcp.pkg_linha_producao_visualizaopturno(
    p_id_tabela_pcp numeric, p_id_linha_producao numeric, p_tipo varchar)
RETURNS numeric LANGUAGE plpgsql STABLE AS $$
BEGIN
    IF EXISTS (SELECT 1 FROM kalda_pcp.op_turno_oculta o
                WHERE o.id_tabela_pcp = p_id_tabela_pcp AND o.id_linha_producao = p_id_linha_producao) THEN
        RETURN 0;
    END IF;
    RETURN 1;
END $$;

-- Lot label text. The format names its parts: DD, MM, AAAA, AA (day), PRODUTO, SEQ;
-- without a format: DDMMAA-PRODUTO-SEQ (sequence in three digits).
CREATE OR REPLACE FUNCTION kalda_pcp.pkg_lote_separacao_etiqueta_lote(
    p_dia timestamp, p_codigo_produto varchar, p_sequencia numeric, p_formato varchar)
RETURNS varchar LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    v varchar := coalesce(nullif(trim(p_formato), ''), 'DDMMAA-PRODUTO-SEQ');
BEGIN
    v := replace(v, 'PRODUTO', coalesce(p_codigo_produto, ''));
    v := replace(v, 'SEQ', lpad(coalesce(p_sequencia, 0)::bigint::text, 3, '0'));
    v := replace(v, 'AAAA', to_char(p_dia, 'YYYY'));
    v := replace(v, 'AA', to_char(p_dia, 'YY'));
    v := replace(v, 'MM', to_char(p_dia, 'MM'));
    v := replace(v, 'DD', to_char(p_dia, 'DD'));
    RETURN v;
END $$;

CREATE OR REPLACE FUNCTION kalda_ven.pkg_layout_exp_setar_data_utilizacao(p_id_layout_exp numeric)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    UPDATE kalda_ven.layout_exp SET data_utilizacao = LOCALTIMESTAMP(0)
     WHERE id_layout_exp = p_id_layout_exp;
END $$;

-- Stock movement of a box (17 arguments, as the ERP package takes them).
DROP FUNCTION IF EXISTS kalda_pcp.pkg_conta_corrente_lote_incluir(
    numeric, numeric, numeric, numeric, numeric, numeric, numeric, numeric, numeric,
    timestamp, numeric, numeric, numeric, varchar, varchar, varchar, numeric);
CREATE OR REPLACE FUNCTION kalda_pcp.pkg_conta_corrente_lote_incluir(
    p_id_lote_entrada numeric, p_2 numeric, p_3 numeric, p_4 numeric, p_5 numeric, p_6 numeric,
    p_sequencial_produto numeric, p_codigo_almoxarifado numeric, p_numero_caixa varchar,
    p_data_producao timestamp, p_peso numeric, p_id_lote_origem numeric,
    p_tipo_movimento numeric, p_especie_movimento varchar, p_15 varchar,
    p_entrada_saida varchar, p_quantidade numeric)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO kalda_pcp.conta_corrente_lote
           (id_conta_corrente_lote, id_lote_entrada, sequencial_produto, codigo_almoxarifado,
            numero_caixa, data_producao, peso, id_lote_origem, tipo_movimento, especie_movimento,
            entrada_saida, quantidade)
    VALUES (nextval('kalda_pcp.sq_conta_corrente_lote'), p_id_lote_entrada, p_sequencial_produto,
            p_codigo_almoxarifado, p_numero_caixa, p_data_producao, p_peso, p_id_lote_origem,
            p_tipo_movimento, p_especie_movimento, p_entrada_saida, p_quantidade);
END $$;
