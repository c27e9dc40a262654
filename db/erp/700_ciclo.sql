-- The production cycle: production orders and their items, products with packaging and
-- product lines, materials and label layouts, lot parameters, sales orders and slaughter
-- destinations, movement types, box numbering, and the traceability tables the remaining-
-- pieces balance reads. Every lookup the cycle makes per box has an index here: the station
-- must cost the same whether lote_entrada and producao_automatica hold a thousand rows or
-- millions.

-- The session-private key lists (CLAUSULA_IN) are scratch rows of one session, like the
-- ERP's temporary tables: they need no crash safety, and every box rewrites its candidate
-- orders there, so their commits must not wait for the disk.
ALTER TABLE kalda.clausula_in_dados SET UNLOGGED;

-- Company production parameters read by the cycle.
ALTER TABLE kalda_pcp.parametros
    ADD COLUMN IF NOT EXISTS id_tabela_pcp              numeric,      -- the company's default order
    ADD COLUMN IF NOT EXISTS utiliza_controle_producao  numeric(1),
    ADD COLUMN IF NOT EXISTS hora_inicio_dia            timestamp(0), -- its time of day starts the plant's day
    ADD COLUMN IF NOT EXISTS sif                        varchar(20),
    ADD COLUMN IF NOT EXISTS tara_carretilha            numeric,
    ADD COLUMN IF NOT EXISTS tara_gancheira             numeric,
    ADD COLUMN IF NOT EXISTS reprocessamento            numeric,      -- movement type of reprocessed boxes
    ADD COLUMN IF NOT EXISTS reclassificacao            numeric,      -- movement type of reclassified boxes
    ADD COLUMN IF NOT EXISTS informar_layout_reprocesso numeric(1),
    ADD COLUMN IF NOT EXISTS imprime_empresa            numeric(1);

ALTER TABLE kalda_fis.empresa ADD COLUMN IF NOT EXISTS sif varchar(20);

-- Box numbering per company.
CREATE TABLE IF NOT EXISTS kalda_pcp.parametro_numero_etiqueta (
    codigo_empresa numeric PRIMARY KEY
);
ALTER TABLE kalda_pcp.parametro_numero_etiqueta
    ADD COLUMN IF NOT EXISTS formato_numero_caixa varchar(30),
    ADD COLUMN IF NOT EXISTS imprime_empresa      numeric(1);

-- Stock movement types and their species.
CREATE TABLE IF NOT EXISTS kalda_mat.tipo_movimentacao (
    codigo_tipo_movimentacao numeric PRIMARY KEY
);
ALTER TABLE kalda_mat.tipo_movimentacao
    ADD COLUMN IF NOT EXISTS descricao                varchar(100),
    ADD COLUMN IF NOT EXISTS codigo_especie           varchar(10);

-- Label layouts: language and whether the layout may still be used.
ALTER TABLE kalda_ven.layout_exp
    ADD COLUMN IF NOT EXISTS id_idioma numeric,
    ADD COLUMN IF NOT EXISTS ativo     numeric(1) DEFAULT 1;

-- Materials (the stock side of a product): default label layout and warehouse.
CREATE TABLE IF NOT EXISTS kalda_mat.material (
    codigo_material     numeric PRIMARY KEY
);
ALTER TABLE kalda_mat.material
    ADD COLUMN IF NOT EXISTS descricao           varchar(200),
    ADD COLUMN IF NOT EXISTS id_layout_exp       numeric,
    ADD COLUMN IF NOT EXISTS codigo_almoxarifado numeric;

-- Product lines; their origin decides which orders a product's boxes may belong to.
CREATE TABLE IF NOT EXISTS kalda_ven.linha (
    sequencial_linha numeric PRIMARY KEY
);
ALTER TABLE kalda_ven.linha
    ADD COLUMN IF NOT EXISTS descricao        varchar(100),
    ADD COLUMN IF NOT EXISTS origem           varchar(1);

-- Packaging of a product.
CREATE TABLE IF NOT EXISTS kalda_ven.embalagem (
    id_embalagem               numeric PRIMARY KEY
);
ALTER TABLE kalda_ven.embalagem
    ADD COLUMN IF NOT EXISTS descricao                  varchar(100),
    ADD COLUMN IF NOT EXISTS peso                       numeric,
    ADD COLUMN IF NOT EXISTS utiliza_embalagem_plastica numeric(1),
    ADD COLUMN IF NOT EXISTS peso_embalagem_plastica    numeric;

CREATE TABLE IF NOT EXISTS kalda_ven.grupo_produto (
    id_grupo_produto numeric PRIMARY KEY
);
ALTER TABLE kalda_ven.grupo_produto
    ADD COLUMN IF NOT EXISTS descricao        varchar(100);

ALTER TABLE kalda_ven.produto
    ADD COLUMN IF NOT EXISTS codigo_material             numeric,
    ADD COLUMN IF NOT EXISTS sequencial_linha            numeric,
    ADD COLUMN IF NOT EXISTS id_grupo_produto            numeric,
    ADD COLUMN IF NOT EXISTS peso_liquido                numeric,
    ADD COLUMN IF NOT EXISTS peso_bruto                  numeric,
    ADD COLUMN IF NOT EXISTS permite_peso_padrao         numeric(1),
    ADD COLUMN IF NOT EXISTS tipo_peso_padrao            varchar(1),   -- "V": variable, held to the standard weight
    ADD COLUMN IF NOT EXISTS variacao_peso_padrao_minimo numeric,
    ADD COLUMN IF NOT EXISTS variacao_peso_padrao_maximo numeric,
    ADD COLUMN IF NOT EXISTS dias_validade               numeric,
    ADD COLUMN IF NOT EXISTS calcula_validade_sobre      varchar(1),   -- "E" label date, otherwise slaughter date
    ADD COLUMN IF NOT EXISTS tipo_classificacao          varchar(10),  -- "CCO": carcass cuts weighed on trolley and hook
    ADD COLUMN IF NOT EXISTS utiliza_gancheira           numeric(1),
    ADD COLUMN IF NOT EXISTS tara_gancheira              numeric,
    ADD COLUMN IF NOT EXISTS tara_carretilha             numeric,
    ADD COLUMN IF NOT EXISTS id_embalagem                numeric,
    ADD COLUMN IF NOT EXISTS qtde_embalagem_primaria     numeric,
    ADD COLUMN IF NOT EXISTS qtde_embalagem_secundaria   numeric;
CREATE INDEX IF NOT EXISTS ix_produto_grupo ON kalda_ven.produto (id_grupo_produto);

-- Lot parameters of order items.
CREATE TABLE IF NOT EXISTS kalda_pcp.parametro_lote (
    id_parametro_lote numeric PRIMARY KEY
);
ALTER TABLE kalda_pcp.parametro_lote
    ADD COLUMN IF NOT EXISTS descricao         varchar(100),
    ADD COLUMN IF NOT EXISTS numero_lote       varchar(30),
    ADD COLUMN IF NOT EXISTS operacao          varchar(2);     -- "RP" reprocessing, "RC" reclassification

-- Slaughter destinations and the sales orders that go to them.
CREATE TABLE IF NOT EXISTS kalda_pec.destino_abate (
    id_destino_abate numeric PRIMARY KEY
);
ALTER TABLE kalda_pec.destino_abate
    ADD COLUMN IF NOT EXISTS descricao               varchar(100),
    ADD COLUMN IF NOT EXISTS sigla                   varchar(10),
    ADD COLUMN IF NOT EXISTS utiliza_controle_peca   numeric(1),
    ADD COLUMN IF NOT EXISTS mercado_interno         numeric(1),
    ADD COLUMN IF NOT EXISTS tipo_destino            varchar(1),
    ADD COLUMN IF NOT EXISTS modelo_rastreabilidade  varchar(1);   -- "N", "S" or "B"
CREATE INDEX IF NOT EXISTS ix_destino_abate_mercado
    ON kalda_pec.destino_abate (mercado_interno, tipo_destino, id_destino_abate);

CREATE TABLE IF NOT EXISTS kalda_ven.ordem_venda (
    id_ordem_venda numeric PRIMARY KEY
);
ALTER TABLE kalda_ven.ordem_venda
    ADD COLUMN IF NOT EXISTS id_destino_abate numeric,
    ADD COLUMN IF NOT EXISTS id_familia       numeric;

-- Production orders: priority, scheduled day (none for a generic order), origin of the boxes.
ALTER TABLE kalda_pcp.tabela_pcp
    ADD COLUMN IF NOT EXISTS descricao           varchar(200),
    ADD COLUMN IF NOT EXISTS prioridade          numeric,
    ADD COLUMN IF NOT EXISTS data_programacao    timestamp(0),
    ADD COLUMN IF NOT EXISTS operacao            varchar(2),
    ADD COLUMN IF NOT EXISTS origem              varchar(1),
    ADD COLUMN IF NOT EXISTS id_ordem_venda      numeric,
    ADD COLUMN IF NOT EXISTS lote_abate_etiqueta numeric(1);
CREATE INDEX IF NOT EXISTS ix_tabela_pcp_linha_dia
    ON kalda_pcp.tabela_pcp (id_linha_producao, data_programacao);

-- Order items: one product of an order with its limits, dates, language and layout.
CREATE TABLE IF NOT EXISTS kalda_pcp.item_tabela_pcp (
    id_item_tabela_pcp numeric PRIMARY KEY,
    id_tabela_pcp      numeric NOT NULL,
    sequencial_produto numeric NOT NULL
);
ALTER TABLE kalda_pcp.item_tabela_pcp
    ADD COLUMN IF NOT EXISTS situacao                      varchar(1) DEFAULT 'A', -- A open, C completed, P paused
    ADD COLUMN IF NOT EXISTS prioridade_producao           numeric,
    ADD COLUMN IF NOT EXISTS id_processo                   numeric,
    ADD COLUMN IF NOT EXISTS quantidade_produzir           numeric,
    ADD COLUMN IF NOT EXISTS qtd_minima_pecas              numeric,
    ADD COLUMN IF NOT EXISTS qtd_maxima_pecas              numeric,
    ADD COLUMN IF NOT EXISTS limite_minimo_peso            numeric,
    ADD COLUMN IF NOT EXISTS limite_maximo_peso            numeric,
    ADD COLUMN IF NOT EXISTS percentual_variacao_embalagem numeric,
    ADD COLUMN IF NOT EXISTS dias_validade                 numeric,
    ADD COLUMN IF NOT EXISTS tipo_unidade_medida           varchar(1),   -- "U" units, "P" weight
    ADD COLUMN IF NOT EXISTS id_parametro_lote             numeric,
    ADD COLUMN IF NOT EXISTS tara_ordem_producao           numeric,
    ADD COLUMN IF NOT EXISTS tara_embalagem                numeric,
    ADD COLUMN IF NOT EXISTS id_idioma                     numeric,
    ADD COLUMN IF NOT EXISTS data_producao                 timestamp(0),
    ADD COLUMN IF NOT EXISTS data_etiqueta                 timestamp(0),
    ADD COLUMN IF NOT EXISTS data_abate                    timestamp(0),
    ADD COLUMN IF NOT EXISTS dias_congelamento             numeric,
    ADD COLUMN IF NOT EXISTS sexo                          varchar(10),
    ADD COLUMN IF NOT EXISTS imprime_validade              numeric(1),
    ADD COLUMN IF NOT EXISTS id_ordem_venda                numeric,
    ADD COLUMN IF NOT EXISTS id_layout_exp                 numeric,
    ADD COLUMN IF NOT EXISTS id_layout_exp_reprocesso      numeric,
    ADD COLUMN IF NOT EXISTS fator_rastreabilidade_desossa numeric;
CREATE INDEX IF NOT EXISTS ix_item_tabela_pcp_ordem_produto
    ON kalda_pcp.item_tabela_pcp (id_tabela_pcp, sequencial_produto);
CREATE INDEX IF NOT EXISTS ix_item_tabela_pcp_produto
    ON kalda_pcp.item_tabela_pcp (sequencial_produto, situacao);

-- Hours history of the orders: when an order was started on the floor and its state there.
CREATE TABLE IF NOT EXISTS kalda_pcp.historico_horas_tabela_pcp (
    id_historico_horas bigserial PRIMARY KEY
);
ALTER TABLE kalda_pcp.historico_horas_tabela_pcp
    ADD COLUMN IF NOT EXISTS id_tabela_pcp      numeric,
    ADD COLUMN IF NOT EXISTS data_inicio        timestamp(0) DEFAULT LOCALTIMESTAMP(0),
    ADD COLUMN IF NOT EXISTS data_fim           timestamp(0),
    ADD COLUMN IF NOT EXISTS situacao           varchar(1);
CREATE INDEX IF NOT EXISTS ix_historico_horas_tabela_pcp
    ON kalda_pcp.historico_horas_tabela_pcp (id_tabela_pcp, data_inicio DESC, id_historico_horas DESC);

-- The order-hours routines read the history when the order has one; orders without history
-- keep answering from their own state.
CREATE OR REPLACE FUNCTION kalda_pcp.pkg_historico_horas_tabela_pcp_situacao_historico(p_id_tabela_pcp numeric)
RETURNS varchar LANGUAGE plpgsql STABLE AS $$
DECLARE
    v varchar;
BEGIN
    SELECT h.situacao INTO v
      FROM kalda_pcp.historico_horas_tabela_pcp h
     WHERE h.id_tabela_pcp = p_id_tabela_pcp
     ORDER BY h.data_inicio DESC, h.id_historico_horas DESC
     LIMIT 1;
    IF FOUND THEN
        RETURN v;
    END IF;
    RETURN (SELECT t.situacao FROM kalda_pcp.tabela_pcp t WHERE t.id_tabela_pcp = p_id_tabela_pcp);
END $$;

CREATE OR REPLACE FUNCTION kalda_pcp.pkg_historico_horas_tabela_pcp_situacao_tabela_pcp(p_id_tabela_pcp numeric)
RETURNS varchar LANGUAGE plpgsql STABLE AS $$
BEGIN
    RETURN (SELECT CASE
                       WHEN t.situacao = 'F' THEN 'Finalizada'
                       WHEN t.situacao = 'C' THEN 'Cancelada'
                       WHEN t.situacao = 'I' OR EXISTS (SELECT 1 FROM kalda_pcp.historico_horas_tabela_pcp h
                                                         WHERE h.id_tabela_pcp = t.id_tabela_pcp)
                           THEN 'Iniciada'
                       ELSE 'Programada'
                   END
              FROM kalda_pcp.tabela_pcp t WHERE t.id_tabela_pcp = p_id_tabela_pcp);
END $$;

-- Pre-labels: sample marks read before a box is accepted.
ALTER TABLE kalda_pcp.pre_etiqueta
    ADD COLUMN IF NOT EXISTS amostra             varchar(1),
    ADD COLUMN IF NOT EXISTS data_coleta_amostra timestamp(0);

-- Produced boxes: the columns the cycle writes.
ALTER TABLE kalda_pcp.lote_entrada
    ADD COLUMN IF NOT EXISTS usuario_criacao           varchar(60),
    ADD COLUMN IF NOT EXISTS id_idioma                 numeric,
    ADD COLUMN IF NOT EXISTS data_impressa             timestamp(0),
    ADD COLUMN IF NOT EXISTS sexo                      varchar(10),
    ADD COLUMN IF NOT EXISTS origem                    varchar(1),
    ADD COLUMN IF NOT EXISTS nome_terminal             varchar(100),
    ADD COLUMN IF NOT EXISTS id_item_tabela_pcp        numeric,
    ADD COLUMN IF NOT EXISTS id_parametro_lote         numeric,
    ADD COLUMN IF NOT EXISTS id_linha_producao         numeric,
    ADD COLUMN IF NOT EXISTS codigo_sif                varchar(20),
    ADD COLUMN IF NOT EXISTS utiliza_processo_producao numeric(1),
    ADD COLUMN IF NOT EXISTS peso_recipiente           numeric,
    ADD COLUMN IF NOT EXISTS qtde_vara                 numeric,
    ADD COLUMN IF NOT EXISTS tara_total_vara           numeric,
    ADD COLUMN IF NOT EXISTS id_ordem_venda            numeric,
    ADD COLUMN IF NOT EXISTS data_abate                timestamp(0),
    ADD COLUMN IF NOT EXISTS peso_padrao_real          numeric,
    ADD COLUMN IF NOT EXISTS id_processo               numeric;
-- Pieces produced per order and product (remaining-pieces balance), boxes of an item
-- (item completion).
CREATE INDEX IF NOT EXISTS ix_lote_entrada_ordem_produto
    ON kalda_pcp.lote_entrada (id_tabela_pcp, sequencial_produto) INCLUDE (quantidade, id_item_tabela_pcp);
CREATE INDEX IF NOT EXISTS ix_lote_entrada_item
    ON kalda_pcp.lote_entrada (id_item_tabela_pcp) INCLUDE (producao, peso);

-- A pre-label already turned into a box.
CREATE INDEX IF NOT EXISTS ix_producao_automatica_pre_etiqueta
    ON kalda_pcp.producao_automatica (id_pre_etiqueta);

-- Traceability of raw material: deboning weighings per order and line, the raw-material
-- groups a line works, composition families of products, and the slaughter side (cattle
-- purchase orders, slaughter lots, slaughter records, carcass weighings and their
-- classification per destination).
CREATE TABLE IF NOT EXISTS kalda_pcp.ordem_producao (
    id_ordem_producao numeric PRIMARY KEY
);
ALTER TABLE kalda_pcp.ordem_producao
    ADD COLUMN IF NOT EXISTS id_tabela_pcp     numeric,
    ADD COLUMN IF NOT EXISTS id_linha_producao numeric;
CREATE INDEX IF NOT EXISTS ix_ordem_producao_tabela_pcp ON kalda_pcp.ordem_producao (id_tabela_pcp, id_linha_producao);

CREATE TABLE IF NOT EXISTS kalda_pcp.pesagem_desossa (
    id_pesagem_desossa numeric PRIMARY KEY
);
ALTER TABLE kalda_pcp.pesagem_desossa
    ADD COLUMN IF NOT EXISTS id_ordem_producao  numeric,
    ADD COLUMN IF NOT EXISTS peso               numeric,
    ADD COLUMN IF NOT EXISTS data_pesagem       timestamp(0) DEFAULT LOCALTIMESTAMP(0);
CREATE INDEX IF NOT EXISTS ix_pesagem_desossa_ordem ON kalda_pcp.pesagem_desossa (id_ordem_producao);

CREATE TABLE IF NOT EXISTS kalda_pcp.grupo_materia_prima (
    id_linha_producao numeric NOT NULL,
    id_grupo_produto  numeric NOT NULL,
    PRIMARY KEY (id_linha_producao, id_grupo_produto)
);

-- Either a product with a group whose products compose it, or a product group with one
-- product that composes it.
CREATE TABLE IF NOT EXISTS kalda_pcp.familia_composicao_produto (
    id_familia_composicao_produto numeric PRIMARY KEY
);
ALTER TABLE kalda_pcp.familia_composicao_produto
    ADD COLUMN IF NOT EXISTS sequencial_produto            numeric,
    ADD COLUMN IF NOT EXISTS id_grupo_produto_composicao   numeric,
    ADD COLUMN IF NOT EXISTS id_grupo_produto              numeric,
    ADD COLUMN IF NOT EXISTS sequencial_produto_composicao numeric;
CREATE INDEX IF NOT EXISTS ix_familia_composicao_produto ON kalda_pcp.familia_composicao_produto (sequencial_produto);
CREATE INDEX IF NOT EXISTS ix_familia_composicao_grupo ON kalda_pcp.familia_composicao_produto (id_grupo_produto);

CREATE TABLE IF NOT EXISTS kalda_pec.ordem_compra_gado (
    id_ordem_compra_gado numeric PRIMARY KEY
);
ALTER TABLE kalda_pec.ordem_compra_gado
    ADD COLUMN IF NOT EXISTS codigo_empresa       numeric,
    ADD COLUMN IF NOT EXISTS data_abate           timestamp(0);
CREATE INDEX IF NOT EXISTS ix_ordem_compra_gado_abate ON kalda_pec.ordem_compra_gado (codigo_empresa, data_abate);

CREATE TABLE IF NOT EXISTS kalda_pec.lote_abate (
    id_lote_abate        numeric PRIMARY KEY
);
ALTER TABLE kalda_pec.lote_abate
    ADD COLUMN IF NOT EXISTS id_ordem_compra_gado numeric;
CREATE INDEX IF NOT EXISTS ix_lote_abate_ordem ON kalda_pec.lote_abate (id_ordem_compra_gado);

CREATE TABLE IF NOT EXISTS kalda_pec.registro_abate (
    id_registro_abate numeric PRIMARY KEY
);
ALTER TABLE kalda_pec.registro_abate
    ADD COLUMN IF NOT EXISTS id_lote_abate     numeric;
CREATE INDEX IF NOT EXISTS ix_registro_abate_lote ON kalda_pec.registro_abate (id_lote_abate);

CREATE TABLE IF NOT EXISTS kalda_pec.carcaca_pesagem (
    id_carcaca_pesagem numeric PRIMARY KEY
);
ALTER TABLE kalda_pec.carcaca_pesagem
    ADD COLUMN IF NOT EXISTS id_registro_abate  numeric,
    ADD COLUMN IF NOT EXISTS id_linha_producao  numeric,
    ADD COLUMN IF NOT EXISTS peso               numeric;
CREATE INDEX IF NOT EXISTS ix_carcaca_pesagem_registro ON kalda_pec.carcaca_pesagem (id_registro_abate);

CREATE TABLE IF NOT EXISTS kalda_pec.carcaca_classificacao (
    id_carcaca_pesagem    numeric NOT NULL,
    id_destino_abate      numeric NOT NULL,
    resultado             varchar(2),     -- "EX", "NR", ...
    PRIMARY KEY (id_carcaca_pesagem, id_destino_abate)
);

-- Pieces of raw material still available to item p_id_item_tabela_pcp (product
-- p_codigo_produto) of its order, rounded to 2 decimals: heads that entered the order times
-- the item's deboning factor, minus what the product, the other products of its group and
-- its composition families already produced. One routine so that the box check and the
-- label validation agree. It runs for every box, so it reads the kept figures (boxes per
-- order, product and item, heads per deboning order, carcasses per slaughter day), never the
-- boxes or heads themselves: its cost does not grow with the order or the day. Its lookups
-- keep one plan per session instead of being planned again for each call's values (every one
-- of them is an equality on an indexed key, which the generic plan serves as well).
CREATE OR REPLACE FUNCTION kalda_pcp.quantidade_pc_restante(p_id_item_tabela_pcp numeric, p_codigo_produto varchar)
RETURNS numeric LANGUAGE plpgsql STABLE SET plan_cache_mode = force_generic_plan AS $$
DECLARE
    v_item      kalda_pcp.item_tabela_pcp%ROWTYPE;
    v_ordem     kalda_pcp.tabela_pcp%ROWTYPE;
    v_produto   kalda_ven.produto%ROWTYPE;
    v_fator     numeric;
    v_destino   kalda_pec.destino_abate%ROWTYPE;
    v_produzido numeric;
    v_grupo     numeric;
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
    SELECT coalesce(sum(r.pecas), 0) INTO v_produzido
      FROM kalda_pcp.resumo_lote_entrada r
     WHERE r.id_tabela_pcp = v_ordem.id_tabela_pcp
       AND r.sequencial_produto = v_produto.sequencial_produto;

    -- other products of the group, each box brought to its item's factor, then to this item's
    SELECT coalesce(sum(r.pecas_por_fator), 0) INTO v_grupo
      FROM kalda_ven.produto p
      JOIN kalda_pcp.resumo_lote_entrada r
        ON r.id_tabela_pcp = v_ordem.id_tabela_pcp AND r.sequencial_produto = p.sequencial_produto
     WHERE p.id_grupo_produto = v_produto.id_grupo_produto
       AND p.sequencial_produto <> v_produto.sequencial_produto;
    v_grupo := round(v_grupo * v_fator, 2);

    -- composition: the largest product (among those with boxes) of the groups that compose
    -- this product, plus the products that compose its group
    SELECT coalesce((SELECT max(s.total) FROM (
                        SELECT CASE WHEN sum(r.caixas_com_pecas) > 0 THEN sum(r.pecas) END total
                          FROM kalda_pcp.familia_composicao_produto f
                          JOIN kalda_ven.produto p ON p.id_grupo_produto = f.id_grupo_produto_composicao
                          JOIN kalda_pcp.resumo_lote_entrada r
                            ON r.id_tabela_pcp = v_ordem.id_tabela_pcp AND r.sequencial_produto = p.sequencial_produto
                         WHERE f.sequencial_produto = v_produto.sequencial_produto
                         GROUP BY p.sequencial_produto
                        HAVING sum(r.caixas) > 0) s), 0)
         + coalesce((SELECT sum(r.pecas)
                       FROM kalda_pcp.familia_composicao_produto f
                       JOIN kalda_pcp.resumo_lote_entrada r
                         ON r.id_tabela_pcp = v_ordem.id_tabela_pcp
                        AND r.sequencial_produto = f.sequencial_produto_composicao
                      WHERE f.id_grupo_produto = v_produto.id_grupo_produto), 0)
      INTO v_compos;

    -- heads that entered: deboning weighings of the order on deboning lines working this
    -- product's group (or lines with no raw-material group at all) ...
    SELECT coalesce(sum(c.cabecas), 0) INTO v_cabecas
      FROM kalda_pcp.ordem_producao op
      JOIN kalda_pcp.linha_producao l ON l.id_linha_producao = op.id_linha_producao AND l.tipo_processo = 'D'
      JOIN kalda_pcp.resumo_pesagem_desossa c ON c.id_ordem_producao = op.id_ordem_producao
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
        SELECT coalesce(sum(c.carcacas), 0)
          FROM kalda_pec.resumo_carcaca_dia c
          JOIN kalda_pcp.linha_producao l ON l.id_linha_producao = c.id_linha_producao AND l.tipo_processo = 'M'
          JOIN kalda_pec.destino_abate d ON d.id_destino_abate = c.id_destino_abate
         WHERE c.codigo_empresa = v_ordem.codigo_empresa
           AND c.dia = v_ordem.data_programacao::date
           AND CASE
                   WHEN v_item.id_ordem_venda IS NOT NULL THEN
                       d.id_destino_abate = v_destino.id_destino_abate
                       AND ((d.modelo_rastreabilidade = 'N' AND c.resultado IN ('EX', 'NR'))
                            OR (d.modelo_rastreabilidade IN ('S', 'B') AND c.resultado = 'EX'))
                   ELSE d.mercado_interno = 1 AND d.tipo_destino = 'D'
               END);

    RETURN round(v_fator * v_cabecas - v_produzido - v_grupo - v_compos, 2);
END $$;
