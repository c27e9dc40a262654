-- Figures a box reads that would otherwise be counted again for every box: what an order has
-- produced per product and item, what a traced reception has received and produced, the heads
-- deboned per deboning order and the carcasses of a slaughter day per line, destination and
-- result. Triggers keep them exact on every insert, change and deletion of the rows they sum
-- (the box itself, an export undo, a reprocessing, the ERP's own edits), so a box costs the
-- same with an order of four thousand heads or four hundred thousand, and on a day's first
-- carcass or its last. Applying this file to a database that already holds rows counts them.
--
-- The tables these figures come from are declared with the columns used here; the later
-- files add the rest of theirs.

CREATE TABLE IF NOT EXISTS kalda_pcp.item_tabela_pcp (
    id_item_tabela_pcp numeric PRIMARY KEY,
    id_tabela_pcp      numeric NOT NULL,
    sequencial_produto numeric NOT NULL
);
ALTER TABLE kalda_pcp.item_tabela_pcp ADD COLUMN IF NOT EXISTS fator_rastreabilidade_desossa numeric;
ALTER TABLE kalda_pcp.lote_entrada
    ADD COLUMN IF NOT EXISTS id_item_tabela_pcp       numeric,
    ADD COLUMN IF NOT EXISTS id_rastreio_origem       numeric,
    ADD COLUMN IF NOT EXISTS id_item_recepcao_produto numeric,
    ADD COLUMN IF NOT EXISTS id_item_lote_devolucao   numeric;
CREATE TABLE IF NOT EXISTS kalda_pcp.pesagem_desossa (
    id_pesagem_desossa numeric PRIMARY KEY
);
ALTER TABLE kalda_pcp.pesagem_desossa ADD COLUMN IF NOT EXISTS id_ordem_producao numeric;
CREATE TABLE IF NOT EXISTS kalda_pec.ordem_compra_gado (
    id_ordem_compra_gado numeric PRIMARY KEY
);
ALTER TABLE kalda_pec.ordem_compra_gado
    ADD COLUMN IF NOT EXISTS codigo_empresa numeric,
    ADD COLUMN IF NOT EXISTS data_abate     timestamp(0);
CREATE TABLE IF NOT EXISTS kalda_pec.lote_abate (
    id_lote_abate numeric PRIMARY KEY
);
ALTER TABLE kalda_pec.lote_abate ADD COLUMN IF NOT EXISTS id_ordem_compra_gado numeric;
CREATE INDEX IF NOT EXISTS ix_lote_abate_ordem ON kalda_pec.lote_abate (id_ordem_compra_gado);
CREATE TABLE IF NOT EXISTS kalda_pec.registro_abate (
    id_registro_abate numeric PRIMARY KEY
);
ALTER TABLE kalda_pec.registro_abate ADD COLUMN IF NOT EXISTS id_lote_abate numeric;
CREATE INDEX IF NOT EXISTS ix_registro_abate_lote ON kalda_pec.registro_abate (id_lote_abate);
CREATE TABLE IF NOT EXISTS kalda_pec.carcaca_pesagem (
    id_carcaca_pesagem numeric PRIMARY KEY
);
ALTER TABLE kalda_pec.carcaca_pesagem
    ADD COLUMN IF NOT EXISTS id_registro_abate numeric,
    ADD COLUMN IF NOT EXISTS id_linha_producao numeric;
CREATE INDEX IF NOT EXISTS ix_carcaca_pesagem_registro ON kalda_pec.carcaca_pesagem (id_registro_abate);
CREATE TABLE IF NOT EXISTS kalda_pec.carcaca_classificacao (
    id_carcaca_pesagem numeric NOT NULL,
    id_destino_abate   numeric NOT NULL,
    resultado          varchar(2),
    PRIMARY KEY (id_carcaca_pesagem, id_destino_abate)
);

-- Boxes of an order per product, item and production mark: boxes, pieces (and how many boxes
-- gave a piece count), pieces brought to the item's deboning factor, weight. A key whose boxes
-- were all taken away keeps its row with 0 boxes.
CREATE TABLE IF NOT EXISTS kalda_pcp.resumo_lote_entrada (
    id_tabela_pcp      numeric,
    sequencial_produto numeric,
    id_item_tabela_pcp numeric,
    producao           numeric,
    caixas             bigint  NOT NULL DEFAULT 0,
    pecas              numeric NOT NULL DEFAULT 0,
    caixas_com_pecas   bigint  NOT NULL DEFAULT 0,
    pecas_por_fator    numeric NOT NULL DEFAULT 0,
    peso               numeric NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS ux_resumo_lote_entrada
    ON kalda_pcp.resumo_lote_entrada (id_tabela_pcp, sequencial_produto, id_item_tabela_pcp, producao)
    NULLS NOT DISTINCT;
CREATE INDEX IF NOT EXISTS ix_resumo_lote_entrada_item ON kalda_pcp.resumo_lote_entrada (id_item_tabela_pcp);

-- Weight a traced reception received (boxes that book it) and produced (the orders' boxes).
CREATE TABLE IF NOT EXISTS kalda_pcp.resumo_rastreio_origem (
    id_rastreio_origem numeric PRIMARY KEY,
    recepcionado       numeric NOT NULL DEFAULT 0,
    produzido          numeric NOT NULL DEFAULT 0
);

-- Heads deboned per deboning order.
CREATE TABLE IF NOT EXISTS kalda_pcp.resumo_pesagem_desossa (
    id_ordem_producao numeric PRIMARY KEY,
    cabecas           bigint NOT NULL DEFAULT 0
);

-- Carcass classifications per slaughter day of a company, weighing line, destination and
-- result (only those whose carcass reaches a purchase order).
CREATE TABLE IF NOT EXISTS kalda_pec.resumo_carcaca_dia (
    codigo_empresa    numeric,
    dia               date,
    id_linha_producao numeric,
    id_destino_abate  numeric,
    resultado         varchar(2),
    carcacas          bigint NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS ux_resumo_carcaca_dia
    ON kalda_pec.resumo_carcaca_dia (codigo_empresa, dia, id_linha_producao, id_destino_abate, resultado)
    NULLS NOT DISTINCT;

-- The divisor of a box's pieces for the other products of its group: its item's factor, 1
-- without an item or with a factor of 0.
CREATE OR REPLACE FUNCTION kalda_pcp.fator_item_desossa(p_id_item_tabela_pcp numeric)
RETURNS numeric LANGUAGE sql STABLE AS $$
SELECT COALESCE((SELECT CASE WHEN COALESCE(i.fator_rastreabilidade_desossa, 1) = 0 THEN 1
                             ELSE COALESCE(i.fator_rastreabilidade_desossa, 1) END
                   FROM kalda_pcp.item_tabela_pcp i
                  WHERE i.id_item_tabela_pcp = p_id_item_tabela_pcp), 1)
$$;

-- What the rows of one statement change: p_antigas taken away, p_novas added, each key once
-- (a statement of many rows makes one change per key, not one per row; a change that moves
-- nothing writes nothing).
CREATE OR REPLACE FUNCTION kalda_pcp.resumo_lote_entrada_somar(p_antigas kalda_pcp.lote_entrada[],
                                                               p_novas kalda_pcp.lote_entrada[])
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO kalda_pcp.resumo_lote_entrada AS s
           (id_tabela_pcp, sequencial_produto, id_item_tabela_pcp, producao, caixas, pecas,
            caixas_com_pecas, pecas_por_fator, peso)
    SELECT d.id_tabela_pcp, d.sequencial_produto, d.id_item_tabela_pcp, d.producao, d.caixas, d.pecas,
           d.caixas_com_pecas, d.pecas_por_fator, d.peso
      FROM (SELECT r.id_tabela_pcp, r.sequencial_produto, r.id_item_tabela_pcp, r.producao,
                   sum(r.sinal) caixas, sum(r.sinal * COALESCE(r.quantidade, 0)) pecas,
                   sum(CASE WHEN r.quantidade IS NULL THEN 0 ELSE r.sinal END) caixas_com_pecas,
                   sum(r.sinal * COALESCE(r.quantidade / kalda_pcp.fator_item_desossa(r.id_item_tabela_pcp), 0)) pecas_por_fator,
                   sum(r.sinal * COALESCE(r.peso, 0)) peso
              FROM (SELECT -1 sinal, a.* FROM unnest(p_antigas) a
                    UNION ALL
                    SELECT 1, n.* FROM unnest(p_novas) n) r
             GROUP BY r.id_tabela_pcp, r.sequencial_produto, r.id_item_tabela_pcp, r.producao) d
     WHERE d.caixas <> 0 OR d.pecas <> 0 OR d.caixas_com_pecas <> 0 OR d.pecas_por_fator <> 0 OR d.peso <> 0
    ON CONFLICT (id_tabela_pcp, sequencial_produto, id_item_tabela_pcp, producao) DO UPDATE
       SET caixas = s.caixas + EXCLUDED.caixas,
           pecas = s.pecas + EXCLUDED.pecas,
           caixas_com_pecas = s.caixas_com_pecas + EXCLUDED.caixas_com_pecas,
           pecas_por_fator = s.pecas_por_fator + EXCLUDED.pecas_por_fator,
           peso = s.peso + EXCLUDED.peso;

    INSERT INTO kalda_pcp.resumo_rastreio_origem AS s (id_rastreio_origem, recepcionado, produzido)
    SELECT d.id_rastreio_origem, d.recepcionado, d.produzido
      FROM (SELECT r.id_rastreio_origem,
                   sum(CASE WHEN r.id_item_recepcao_produto IS NOT NULL THEN r.sinal * COALESCE(r.peso, 0) ELSE 0 END) recepcionado,
                   sum(CASE WHEN r.id_item_recepcao_produto IS NULL AND r.id_tabela_pcp IS NOT NULL
                                 AND r.id_item_lote_devolucao IS NULL THEN r.sinal * COALESCE(r.peso, 0) ELSE 0 END) produzido
              FROM (SELECT -1 sinal, a.* FROM unnest(p_antigas) a
                    UNION ALL
                    SELECT 1, n.* FROM unnest(p_novas) n) r
             WHERE r.id_rastreio_origem IS NOT NULL
             GROUP BY r.id_rastreio_origem) d
     WHERE d.recepcionado <> 0 OR d.produzido <> 0
    ON CONFLICT (id_rastreio_origem) DO UPDATE
       SET recepcionado = s.recepcionado + EXCLUDED.recepcionado,
           produzido = s.produzido + EXCLUDED.produzido;
END $$;

CREATE OR REPLACE FUNCTION kalda_pcp.tg_resumo_lote_entrada() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'INSERT' THEN
        PERFORM kalda_pcp.resumo_lote_entrada_somar('{}'::kalda_pcp.lote_entrada[], ARRAY(SELECT n::kalda_pcp.lote_entrada FROM novas n));
    ELSIF TG_OP = 'DELETE' THEN
        PERFORM kalda_pcp.resumo_lote_entrada_somar(ARRAY(SELECT a::kalda_pcp.lote_entrada FROM antigas a), '{}'::kalda_pcp.lote_entrada[]);
    ELSE
        PERFORM kalda_pcp.resumo_lote_entrada_somar(ARRAY(SELECT a::kalda_pcp.lote_entrada FROM antigas a), ARRAY(SELECT n::kalda_pcp.lote_entrada FROM novas n));
    END IF;
    RETURN NULL;
END $$;

-- The kept figures of the traced rows counted again from the rows themselves (after a bulk
-- load with the triggers off, or to check them).
CREATE OR REPLACE FUNCTION kalda_pcp.recontar_resumo_lote_entrada() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM kalda_pcp.resumo_lote_entrada;
    INSERT INTO kalda_pcp.resumo_lote_entrada
           (id_tabela_pcp, sequencial_produto, id_item_tabela_pcp, producao, caixas, pecas,
            caixas_com_pecas, pecas_por_fator, peso)
    SELECT le.id_tabela_pcp, le.sequencial_produto, le.id_item_tabela_pcp, le.producao, count(*),
           COALESCE(sum(le.quantidade), 0), count(le.quantidade),
           COALESCE(sum(le.quantidade / CASE WHEN COALESCE(i.fator_rastreabilidade_desossa, 1) = 0 THEN 1
                                             ELSE COALESCE(i.fator_rastreabilidade_desossa, 1) END), 0),
           COALESCE(sum(le.peso), 0)
      FROM kalda_pcp.lote_entrada le
      LEFT JOIN kalda_pcp.item_tabela_pcp i ON i.id_item_tabela_pcp = le.id_item_tabela_pcp
     GROUP BY le.id_tabela_pcp, le.sequencial_produto, le.id_item_tabela_pcp, le.producao;
    DELETE FROM kalda_pcp.resumo_rastreio_origem;
    INSERT INTO kalda_pcp.resumo_rastreio_origem (id_rastreio_origem, recepcionado, produzido)
    SELECT le.id_rastreio_origem,
           COALESCE(sum(CASE WHEN le.id_item_recepcao_produto IS NOT NULL THEN le.peso END), 0),
           COALESCE(sum(CASE WHEN le.id_item_recepcao_produto IS NULL AND le.id_tabela_pcp IS NOT NULL
                                  AND le.id_item_lote_devolucao IS NULL THEN le.peso END), 0)
      FROM kalda_pcp.lote_entrada le
     WHERE le.id_rastreio_origem IS NOT NULL
     GROUP BY le.id_rastreio_origem;
END $$;

CREATE OR REPLACE FUNCTION kalda_pcp.tg_resumo_lote_entrada_esvaziar() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM kalda_pcp.resumo_lote_entrada;
    DELETE FROM kalda_pcp.resumo_rastreio_origem;
    RETURN NULL;
END $$;

DROP TRIGGER IF EXISTS tg_resumo_lote_entrada_esvaziar ON kalda_pcp.lote_entrada;
CREATE TRIGGER tg_resumo_lote_entrada_esvaziar AFTER TRUNCATE ON kalda_pcp.lote_entrada
    FOR EACH STATEMENT EXECUTE FUNCTION kalda_pcp.tg_resumo_lote_entrada_esvaziar();

-- An item's factor changed (or the item came or went): its boxes' pieces by factor again.
CREATE OR REPLACE FUNCTION kalda_pcp.resumo_fator_item(p_id_item_tabela_pcp numeric) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    UPDATE kalda_pcp.resumo_lote_entrada s
       SET pecas_por_fator = COALESCE((
               SELECT sum(le.quantidade / kalda_pcp.fator_item_desossa(p_id_item_tabela_pcp))
                 FROM kalda_pcp.lote_entrada le
                WHERE le.id_item_tabela_pcp = p_id_item_tabela_pcp
                  AND le.id_tabela_pcp IS NOT DISTINCT FROM s.id_tabela_pcp
                  AND le.sequencial_produto IS NOT DISTINCT FROM s.sequencial_produto
                  AND le.producao IS NOT DISTINCT FROM s.producao), 0)
     WHERE s.id_item_tabela_pcp = p_id_item_tabela_pcp;
END $$;

CREATE OR REPLACE FUNCTION kalda_pcp.tg_resumo_item_tabela_pcp() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP IN ('UPDATE', 'DELETE') THEN
        PERFORM kalda_pcp.resumo_fator_item(OLD.id_item_tabela_pcp);
    END IF;
    IF TG_OP IN ('UPDATE', 'INSERT') THEN
        PERFORM kalda_pcp.resumo_fator_item(NEW.id_item_tabela_pcp);
    END IF;
    RETURN NULL;
END $$;

DROP TRIGGER IF EXISTS tg_resumo_item_tabela_pcp ON kalda_pcp.item_tabela_pcp;
CREATE TRIGGER tg_resumo_item_tabela_pcp AFTER INSERT OR DELETE ON kalda_pcp.item_tabela_pcp
    FOR EACH ROW EXECUTE FUNCTION kalda_pcp.tg_resumo_item_tabela_pcp();
DROP TRIGGER IF EXISTS tg_resumo_item_tabela_pcp_fator ON kalda_pcp.item_tabela_pcp;
CREATE TRIGGER tg_resumo_item_tabela_pcp_fator AFTER UPDATE ON kalda_pcp.item_tabela_pcp
    FOR EACH ROW
    WHEN ((OLD.id_item_tabela_pcp, OLD.fator_rastreabilidade_desossa)
          IS DISTINCT FROM (NEW.id_item_tabela_pcp, NEW.fator_rastreabilidade_desossa))
    EXECUTE FUNCTION kalda_pcp.tg_resumo_item_tabela_pcp();

-- Heads deboned, one change per deboning order and statement.
CREATE OR REPLACE FUNCTION kalda_pcp.resumo_pesagem_desossa_somar(p_antigas numeric[], p_novas numeric[])
RETURNS void LANGUAGE sql AS $$
INSERT INTO kalda_pcp.resumo_pesagem_desossa AS s (id_ordem_producao, cabecas)
SELECT d.id_ordem_producao, d.cabecas
  FROM (SELECT r.id_ordem_producao, sum(r.sinal) cabecas
          FROM (SELECT -1 sinal, a id_ordem_producao FROM unnest(p_antigas) a
                UNION ALL
                SELECT 1, n FROM unnest(p_novas) n) r
         WHERE r.id_ordem_producao IS NOT NULL
         GROUP BY r.id_ordem_producao) d
 WHERE d.cabecas <> 0
ON CONFLICT (id_ordem_producao) DO UPDATE SET cabecas = s.cabecas + EXCLUDED.cabecas;
$$;

CREATE OR REPLACE FUNCTION kalda_pcp.tg_resumo_pesagem_desossa() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'TRUNCATE' THEN
        DELETE FROM kalda_pcp.resumo_pesagem_desossa;
    ELSIF TG_OP = 'INSERT' THEN
        PERFORM kalda_pcp.resumo_pesagem_desossa_somar('{}', ARRAY(SELECT n.id_ordem_producao FROM novas n));
    ELSIF TG_OP = 'DELETE' THEN
        PERFORM kalda_pcp.resumo_pesagem_desossa_somar(ARRAY(SELECT a.id_ordem_producao FROM antigas a), '{}');
    ELSE
        PERFORM kalda_pcp.resumo_pesagem_desossa_somar(ARRAY(SELECT a.id_ordem_producao FROM antigas a),
                                                       ARRAY(SELECT n.id_ordem_producao FROM novas n));
    END IF;
    RETURN NULL;
END $$;

CREATE OR REPLACE FUNCTION kalda_pcp.recontar_resumo_pesagem_desossa() RETURNS void
LANGUAGE sql AS $$
DELETE FROM kalda_pcp.resumo_pesagem_desossa;
INSERT INTO kalda_pcp.resumo_pesagem_desossa (id_ordem_producao, cabecas)
SELECT id_ordem_producao, count(*) FROM kalda_pcp.pesagem_desossa
 WHERE id_ordem_producao IS NOT NULL GROUP BY id_ordem_producao;
$$;

DROP TRIGGER IF EXISTS tg_resumo_pesagem_desossa_esvaziar ON kalda_pcp.pesagem_desossa;
CREATE TRIGGER tg_resumo_pesagem_desossa_esvaziar AFTER TRUNCATE ON kalda_pcp.pesagem_desossa
    FOR EACH STATEMENT EXECUTE FUNCTION kalda_pcp.tg_resumo_pesagem_desossa();

-- Carcasses. A change anywhere on the way from a classification up to its purchase order
-- takes away what the rows below the changed one counted under its old values and adds them
-- under the new ones; each level is given as the values the way up starts from.
CREATE OR REPLACE FUNCTION kalda_pec.resumo_carcaca_somar(
    p_sinal int, p_empresa numeric, p_data_abate timestamp, p_id_lote_abate numeric,
    p_id_registro_abate numeric, p_id_carcaca_pesagem numeric, p_id_linha_producao numeric, p_nivel text)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    -- p_nivel: the changed level; the levels below come from the tables as they are now.
    INSERT INTO kalda_pec.resumo_carcaca_dia AS s
           (codigo_empresa, dia, id_linha_producao, id_destino_abate, resultado, carcacas)
    SELECT p_empresa, p_data_abate::date, x.linha, x.destino, x.resultado, p_sinal * count(*)
      FROM (SELECT cp.id_linha_producao linha, cc.id_destino_abate destino, cc.resultado
              FROM kalda_pec.registro_abate ra
              JOIN kalda_pec.carcaca_pesagem cp ON cp.id_registro_abate = ra.id_registro_abate
              JOIN kalda_pec.carcaca_classificacao cc ON cc.id_carcaca_pesagem = cp.id_carcaca_pesagem
             WHERE p_nivel = 'lote' AND ra.id_lote_abate = p_id_lote_abate
            UNION ALL
            SELECT cp.id_linha_producao, cc.id_destino_abate, cc.resultado
              FROM kalda_pec.carcaca_pesagem cp
              JOIN kalda_pec.carcaca_classificacao cc ON cc.id_carcaca_pesagem = cp.id_carcaca_pesagem
             WHERE p_nivel = 'registro' AND cp.id_registro_abate = p_id_registro_abate
            UNION ALL
            SELECT p_id_linha_producao, cc.id_destino_abate, cc.resultado
              FROM kalda_pec.carcaca_classificacao cc
             WHERE p_nivel = 'pesagem' AND cc.id_carcaca_pesagem = p_id_carcaca_pesagem) x
     GROUP BY x.linha, x.destino, x.resultado
    ON CONFLICT (codigo_empresa, dia, id_linha_producao, id_destino_abate, resultado) DO UPDATE
       SET carcacas = s.carcacas + EXCLUDED.carcacas;
END $$;

-- A purchase order, slaughter lot, registration or weighing changed: what the classifications
-- below it count moves from its old place (company, day, line) to its new one; nothing where the
-- way up to a purchase order is broken.
CREATE OR REPLACE FUNCTION kalda_pec.tg_resumo_carcaca() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    r record;
    v record;
    i int;
BEGIN
    FOR i IN 1..2 LOOP
        IF i = 1 AND TG_OP = 'INSERT' OR i = 2 AND TG_OP = 'DELETE' THEN
            CONTINUE;
        END IF;
        IF i = 1 THEN r := OLD; ELSE r := NEW; END IF;
        IF TG_TABLE_NAME = 'ordem_compra_gado' THEN
            FOR v IN SELECT la.id_lote_abate FROM kalda_pec.lote_abate la
                      WHERE la.id_ordem_compra_gado = r.id_ordem_compra_gado LOOP
                PERFORM kalda_pec.resumo_carcaca_somar(CASE WHEN i = 1 THEN -1 ELSE 1 END, r.codigo_empresa,
                        r.data_abate, v.id_lote_abate, NULL, NULL, NULL, 'lote');
            END LOOP;
        ELSIF TG_TABLE_NAME = 'lote_abate' THEN
            FOR v IN SELECT oc.codigo_empresa, oc.data_abate FROM kalda_pec.ordem_compra_gado oc
                      WHERE oc.id_ordem_compra_gado = r.id_ordem_compra_gado LOOP
                PERFORM kalda_pec.resumo_carcaca_somar(CASE WHEN i = 1 THEN -1 ELSE 1 END, v.codigo_empresa,
                        v.data_abate, r.id_lote_abate, NULL, NULL, NULL, 'lote');
            END LOOP;
        ELSIF TG_TABLE_NAME = 'registro_abate' THEN
            FOR v IN SELECT oc.codigo_empresa, oc.data_abate
                       FROM kalda_pec.lote_abate la
                       JOIN kalda_pec.ordem_compra_gado oc ON oc.id_ordem_compra_gado = la.id_ordem_compra_gado
                      WHERE la.id_lote_abate = r.id_lote_abate LOOP
                PERFORM kalda_pec.resumo_carcaca_somar(CASE WHEN i = 1 THEN -1 ELSE 1 END, v.codigo_empresa,
                        v.data_abate, NULL, r.id_registro_abate, NULL, NULL, 'registro');
            END LOOP;
        ELSE
            FOR v IN SELECT oc.codigo_empresa, oc.data_abate
                       FROM kalda_pec.registro_abate ra
                       JOIN kalda_pec.lote_abate la ON la.id_lote_abate = ra.id_lote_abate
                       JOIN kalda_pec.ordem_compra_gado oc ON oc.id_ordem_compra_gado = la.id_ordem_compra_gado
                      WHERE ra.id_registro_abate = r.id_registro_abate LOOP
                PERFORM kalda_pec.resumo_carcaca_somar(CASE WHEN i = 1 THEN -1 ELSE 1 END, v.codigo_empresa,
                        v.data_abate, NULL, NULL, r.id_carcaca_pesagem, r.id_linha_producao, 'pesagem');
            END LOOP;
        END IF;
    END LOOP;
    RETURN NULL;
END $$;

-- Classifications, one change per key and statement (the slaughter floor may classify a day's
-- carcasses in one statement).
CREATE OR REPLACE FUNCTION kalda_pec.resumo_carcaca_classificacao_somar(
    p_antigas kalda_pec.carcaca_classificacao[], p_novas kalda_pec.carcaca_classificacao[])
RETURNS void LANGUAGE sql AS $$
INSERT INTO kalda_pec.resumo_carcaca_dia AS s
       (codigo_empresa, dia, id_linha_producao, id_destino_abate, resultado, carcacas)
SELECT oc.codigo_empresa, oc.data_abate::date, cp.id_linha_producao, r.id_destino_abate, r.resultado, sum(r.sinal)
  FROM (SELECT -1 sinal, a.* FROM unnest(p_antigas) a
        UNION ALL
        SELECT 1, n.* FROM unnest(p_novas) n) r
  JOIN kalda_pec.carcaca_pesagem cp ON cp.id_carcaca_pesagem = r.id_carcaca_pesagem
  JOIN kalda_pec.registro_abate ra ON ra.id_registro_abate = cp.id_registro_abate
  JOIN kalda_pec.lote_abate la ON la.id_lote_abate = ra.id_lote_abate
  JOIN kalda_pec.ordem_compra_gado oc ON oc.id_ordem_compra_gado = la.id_ordem_compra_gado
 GROUP BY oc.codigo_empresa, oc.data_abate::date, cp.id_linha_producao, r.id_destino_abate, r.resultado
HAVING sum(r.sinal) <> 0
ON CONFLICT (codigo_empresa, dia, id_linha_producao, id_destino_abate, resultado) DO UPDATE
   SET carcacas = s.carcacas + EXCLUDED.carcacas;
$$;

CREATE OR REPLACE FUNCTION kalda_pec.tg_resumo_carcaca_classificacao() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'INSERT' THEN
        PERFORM kalda_pec.resumo_carcaca_classificacao_somar(
            '{}'::kalda_pec.carcaca_classificacao[], ARRAY(SELECT n::kalda_pec.carcaca_classificacao FROM novas n));
    ELSIF TG_OP = 'DELETE' THEN
        PERFORM kalda_pec.resumo_carcaca_classificacao_somar(
            ARRAY(SELECT a::kalda_pec.carcaca_classificacao FROM antigas a), '{}'::kalda_pec.carcaca_classificacao[]);
    ELSE
        PERFORM kalda_pec.resumo_carcaca_classificacao_somar(
            ARRAY(SELECT a::kalda_pec.carcaca_classificacao FROM antigas a),
            ARRAY(SELECT n::kalda_pec.carcaca_classificacao FROM novas n));
    END IF;
    RETURN NULL;
END $$;

CREATE OR REPLACE FUNCTION kalda_pec.recontar_resumo_carcaca_dia() RETURNS void
LANGUAGE sql AS $$
DELETE FROM kalda_pec.resumo_carcaca_dia;
INSERT INTO kalda_pec.resumo_carcaca_dia (codigo_empresa, dia, id_linha_producao, id_destino_abate, resultado, carcacas)
SELECT oc.codigo_empresa, oc.data_abate::date, cp.id_linha_producao, cc.id_destino_abate, cc.resultado, count(*)
  FROM kalda_pec.ordem_compra_gado oc
  JOIN kalda_pec.lote_abate la ON la.id_ordem_compra_gado = oc.id_ordem_compra_gado
  JOIN kalda_pec.registro_abate ra ON ra.id_lote_abate = la.id_lote_abate
  JOIN kalda_pec.carcaca_pesagem cp ON cp.id_registro_abate = ra.id_registro_abate
  JOIN kalda_pec.carcaca_classificacao cc ON cc.id_carcaca_pesagem = cp.id_carcaca_pesagem
 GROUP BY 1, 2, 3, 4, 5;
$$;

CREATE OR REPLACE FUNCTION kalda_pec.tg_resumo_carcaca_esvaziar() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM kalda_pec.recontar_resumo_carcaca_dia();
    RETURN NULL;
END $$;

DO $$
DECLARE
    t text;
BEGIN
    FOREACH t IN ARRAY ARRAY['ordem_compra_gado', 'lote_abate', 'registro_abate', 'carcaca_pesagem',
                             'carcaca_classificacao'] LOOP
        EXECUTE format('DROP TRIGGER IF EXISTS tg_resumo_carcaca ON kalda_pec.%I', t);
        IF t <> 'carcaca_classificacao' THEN
            EXECUTE format('CREATE TRIGGER tg_resumo_carcaca AFTER INSERT OR UPDATE OR DELETE ON kalda_pec.%I '
                           'FOR EACH ROW EXECUTE FUNCTION kalda_pec.tg_resumo_carcaca()', t);
        END IF;
        EXECUTE format('DROP TRIGGER IF EXISTS tg_resumo_carcaca_esvaziar ON kalda_pec.%I', t);
        EXECUTE format('CREATE TRIGGER tg_resumo_carcaca_esvaziar AFTER TRUNCATE ON kalda_pec.%I '
                       'FOR EACH STATEMENT EXECUTE FUNCTION kalda_pec.tg_resumo_carcaca_esvaziar()', t);
    END LOOP;
END $$;


-- Boxes, heads and classifications change their figures once per statement: a statement of many
-- rows (a bulk load, an undo of many boxes, a day classified at once) would otherwise update the
-- same figure once per row inside one transaction.
DO $$
DECLARE
    g record;
BEGIN
    FOR g IN SELECT * FROM (VALUES ('kalda_pcp.lote_entrada', 'kalda_pcp.tg_resumo_lote_entrada'),
                                   ('kalda_pcp.pesagem_desossa', 'kalda_pcp.tg_resumo_pesagem_desossa'),
                                   ('kalda_pec.carcaca_classificacao', 'kalda_pec.tg_resumo_carcaca_classificacao'))
                      v (tabela, funcao) LOOP
        EXECUTE format('DROP TRIGGER IF EXISTS tg_resumo_inclusao ON %s', g.tabela);
        EXECUTE format('CREATE TRIGGER tg_resumo_inclusao AFTER INSERT ON %s REFERENCING NEW TABLE AS novas '
                       'FOR EACH STATEMENT EXECUTE FUNCTION %s()', g.tabela, g.funcao);
        EXECUTE format('DROP TRIGGER IF EXISTS tg_resumo_exclusao ON %s', g.tabela);
        EXECUTE format('CREATE TRIGGER tg_resumo_exclusao AFTER DELETE ON %s REFERENCING OLD TABLE AS antigas '
                       'FOR EACH STATEMENT EXECUTE FUNCTION %s()', g.tabela, g.funcao);
        EXECUTE format('DROP TRIGGER IF EXISTS tg_resumo_alteracao ON %s', g.tabela);
        EXECUTE format('CREATE TRIGGER tg_resumo_alteracao AFTER UPDATE ON %s '
                       'REFERENCING OLD TABLE AS antigas NEW TABLE AS novas '
                       'FOR EACH STATEMENT EXECUTE FUNCTION %s()', g.tabela, g.funcao);
    END LOOP;
END $$;

-- The rows already there.
SELECT kalda_pcp.recontar_resumo_lote_entrada();
SELECT kalda_pcp.recontar_resumo_pesagem_desossa();
SELECT kalda_pec.recontar_resumo_carcaca_dia();
