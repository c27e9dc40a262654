-- Label jobs: layouts, box numbers, the generator's records, undo, second copies, the slaughter
-- register and shelves. Tables other files may also create are created with their key only and
-- get their columns through ADD COLUMN IF NOT EXISTS, so the order of the files does not matter.

-- Label layouts: a data query plus ZPL templates per printer resolution (NOVO_LAYOUT = 1), or an
-- export layout made of registers and fields.
ALTER TABLE kalda_ven.layout_exp
    ADD COLUMN IF NOT EXISTS prefixo                varchar(30),
    ADD COLUMN IF NOT EXISTS extensao               varchar(10),
    ADD COLUMN IF NOT EXISTS tipo                   varchar(10),
    ADD COLUMN IF NOT EXISTS id_idioma              numeric,
    ADD COLUMN IF NOT EXISTS sql                    text,
    ADD COLUMN IF NOT EXISTS ativo                  numeric(1) DEFAULT 1,
    ADD COLUMN IF NOT EXISTS novo_layout            numeric(1),
    ADD COLUMN IF NOT EXISTS layout_etiqueta        text,
    ADD COLUMN IF NOT EXISTS layout_etiqueta_300dpi text,
    ADD COLUMN IF NOT EXISTS layout_etiqueta_600dpi text;

-- Printer resolution of the workstation: '1' 203 dpi, '2' 300 dpi, '3' 600 dpi.
ALTER TABLE kalda_pcp.parametro_balanca
    ADD COLUMN IF NOT EXISTS resolucao_impressora_zebra varchar(1);
CREATE INDEX IF NOT EXISTS ix_parametro_balanca_estacao_upper
    ON kalda_pcp.parametro_balanca (upper(estacao));

-- Box number format per company.
CREATE TABLE IF NOT EXISTS kalda_pcp.parametro_numero_etiqueta (
    codigo_empresa numeric PRIMARY KEY
);
ALTER TABLE kalda_pcp.parametro_numero_etiqueta
    ADD COLUMN IF NOT EXISTS formato_numero_caixa varchar(30),
    ADD COLUMN IF NOT EXISTS imprime_empresa      numeric(1) DEFAULT 0;

ALTER TABLE kalda_fis.empresa
    ADD COLUMN IF NOT EXISTS sif varchar(20);

-- Materials and their stock location (the undo of a reprocessed box books it there).
CREATE TABLE IF NOT EXISTS kalda_mat.material (
    codigo_material numeric PRIMARY KEY
);
ALTER TABLE kalda_mat.material
    ADD COLUMN IF NOT EXISTS descricao           varchar(200),
    ADD COLUMN IF NOT EXISTS codigo_almoxarifado numeric;
ALTER TABLE kalda_ven.produto
    ADD COLUMN IF NOT EXISTS codigo_material numeric,
    ADD COLUMN IF NOT EXISTS codigo_ean14    varchar(14); -- GTIN of the box, for GS1-128 labels

-- The produced box as the label generator writes it.
ALTER TABLE kalda_pcp.lote_entrada
    ADD COLUMN IF NOT EXISTS id_parametro_lote         numeric,
    ADD COLUMN IF NOT EXISTS id_idioma                 numeric,
    ADD COLUMN IF NOT EXISTS id_item_tabela_pcp        numeric,
    ADD COLUMN IF NOT EXISTS data_impressa             timestamp(0),
    ADD COLUMN IF NOT EXISTS data_abate                timestamp(0),
    ADD COLUMN IF NOT EXISTS id_lote_anterior          numeric,
    ADD COLUMN IF NOT EXISTS data_congelamento         timestamp(0),
    ADD COLUMN IF NOT EXISTS sexo                      varchar(10),
    ADD COLUMN IF NOT EXISTS codigo_sif                varchar(20),
    ADD COLUMN IF NOT EXISTS id_local_producao         numeric,
    ADD COLUMN IF NOT EXISTS id_linha_producao         numeric,
    ADD COLUMN IF NOT EXISTS id_ordem_venda            numeric,
    ADD COLUMN IF NOT EXISTS id_pallet                 numeric,
    ADD COLUMN IF NOT EXISTS nome_terminal             varchar(100),
    ADD COLUMN IF NOT EXISTS peso_padrao_real          numeric,
    ADD COLUMN IF NOT EXISTS id_processo               numeric,
    ADD COLUMN IF NOT EXISTS agruparprocesso           varchar(100),
    ADD COLUMN IF NOT EXISTS utiliza_processo_producao numeric(1),
    ADD COLUMN IF NOT EXISTS qtde_vara                 numeric,
    ADD COLUMN IF NOT EXISTS id_recipiente_industrial  numeric,
    ADD COLUMN IF NOT EXISTS tara_total_vara           numeric,
    ADD COLUMN IF NOT EXISTS peso_recipiente           numeric,
    ADD COLUMN IF NOT EXISTS id_recepcao_origem        numeric,
    ADD COLUMN IF NOT EXISTS id_rastreio_origem        numeric;
-- Second copies and shelf placement find the box by its number.
CREATE INDEX IF NOT EXISTS ix_lote_entrada_numero_caixa ON kalda_pcp.lote_entrada (numero_caixa);

-- Internal labels linked to the box they went into.
CREATE TABLE IF NOT EXISTS kalda_pcp.etiqueta_interna (
    id_etiqueta_interna numeric PRIMARY KEY
);
ALTER TABLE kalda_pcp.etiqueta_interna
    ADD COLUMN IF NOT EXISTS id_lote_entrada numeric,
    ADD COLUMN IF NOT EXISTS codigo_barras   varchar(100);

-- Slaughter lots the meat of a box came from.
CREATE TABLE IF NOT EXISTS kalda_pcp.lote_entrada_lote_abate (
    id_lote_entrada_lote_abate numeric PRIMARY KEY
);
ALTER TABLE kalda_pcp.lote_entrada_lote_abate
    ADD COLUMN IF NOT EXISTS id_lote_entrada numeric,
    ADD COLUMN IF NOT EXISTS id_lote_abate   numeric,
    ADD COLUMN IF NOT EXISTS quantidade_peca numeric;
CREATE UNIQUE INDEX IF NOT EXISTS ux_lote_entrada_lote_abate
    ON kalda_pcp.lote_entrada_lote_abate (id_lote_entrada, id_lote_abate);

-- Reprints of a box.
CREATE TABLE IF NOT EXISTS kalda_pcp.segunda_via (
    id_lote_entrada numeric NOT NULL
);
ALTER TABLE kalda_pcp.segunda_via
    ADD COLUMN IF NOT EXISTS id_motivo_segunda_via numeric,
    ADD COLUMN IF NOT EXISTS estacao               varchar(100),
    ADD COLUMN IF NOT EXISTS data_criacao          timestamp(0) DEFAULT LOCALTIMESTAMP(0);
CREATE INDEX IF NOT EXISTS ix_segunda_via_lote ON kalda_pcp.segunda_via (id_lote_entrada);

-- Slaughter register: one row per animal (badge), marked when its label was printed.
CREATE TABLE IF NOT EXISTS kalda_pec.registro_abate (
    id_registro_abate numeric PRIMARY KEY
);
ALTER TABLE kalda_pec.registro_abate
    ADD COLUMN IF NOT EXISTS cracha              varchar(30),
    ADD COLUMN IF NOT EXISTS data_abate          timestamp(0),
    ADD COLUMN IF NOT EXISTS codigo_empresa      numeric,
    ADD COLUMN IF NOT EXISTS imprimiu            numeric(1),
    ADD COLUMN IF NOT EXISTS segunda_via         numeric(1),
    ADD COLUMN IF NOT EXISTS usuario_segunda_via varchar(60);
CREATE INDEX IF NOT EXISTS ix_registro_abate_cracha
    ON kalda_pec.registro_abate (codigo_empresa, data_abate, substr(cracha, 1, 4));

-- Cold-store shelves and their positions.
CREATE TABLE IF NOT EXISTS kalda_pcp.prateleira (
    id_prateleira numeric PRIMARY KEY
);
ALTER TABLE kalda_pcp.prateleira
    ADD COLUMN IF NOT EXISTS numero_prateleira  numeric,
    ADD COLUMN IF NOT EXISTS sequencial_produto numeric,
    ADD COLUMN IF NOT EXISTS corredor           numeric;
CREATE INDEX IF NOT EXISTS ix_prateleira_produto ON kalda_pcp.prateleira (sequencial_produto);

CREATE TABLE IF NOT EXISTS kalda_pcp.item_prateleira (
    id_item_prateleira numeric PRIMARY KEY
);
ALTER TABLE kalda_pcp.item_prateleira
    ADD COLUMN IF NOT EXISTS id_prateleira   numeric,
    ADD COLUMN IF NOT EXISTS ordem           numeric,
    ADD COLUMN IF NOT EXISTS id_lote_entrada numeric;
CREATE INDEX IF NOT EXISTS ix_item_prateleira_prateleira ON kalda_pcp.item_prateleira (id_prateleira, ordem);
CREATE INDEX IF NOT EXISTS ix_item_prateleira_lote ON kalda_pcp.item_prateleira (id_lote_entrada);

-- Why a box was removed after a failed label: the ERP's own record of the package variables
-- set while the box is deleted.
CREATE TABLE IF NOT EXISTS kalda_pcp.lote_entrada_nao_impresso (
    id_lote_entrada numeric
);
ALTER TABLE kalda_pcp.lote_entrada_nao_impresso
    ADD COLUMN IF NOT EXISTS numero_caixa       varchar(30),
    ADD COLUMN IF NOT EXISTS sequencial_produto numeric,
    ADD COLUMN IF NOT EXISTS peso               numeric,
    ADD COLUMN IF NOT EXISTS motivo             varchar(4000),
    ADD COLUMN IF NOT EXISTS usuario            varchar(60),
    ADD COLUMN IF NOT EXISTS data_criacao       timestamp(0) DEFAULT LOCALTIMESTAMP(0);
CREATE INDEX IF NOT EXISTS ix_lote_entrada_nao_impresso ON kalda_pcp.lote_entrada_nao_impresso (id_lote_entrada);

-- Package variables of kalda_pcp.pkg_lote_entrada, as session settings.
CREATE OR REPLACE FUNCTION kalda_pcp.pkg_lote_entrada_get_cancelando_impressao() RETURNS numeric
LANGUAGE sql STABLE AS $$
    SELECT coalesce(nullif(current_setting('kalda_pcp.v_cancelando_impressao', true), ''), '0')::numeric;
$$;

CREATE OR REPLACE FUNCTION kalda_pcp.tg_lote_entrada_nao_impresso() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF kalda_pcp.pkg_lote_entrada_get_cancelando_impressao() = 1 THEN
        INSERT INTO kalda_pcp.lote_entrada_nao_impresso
               (id_lote_entrada, numero_caixa, sequencial_produto, peso, motivo, usuario)
        VALUES (OLD.id_lote_entrada, OLD.numero_caixa, OLD.sequencial_produto, OLD.peso,
                current_setting('kalda_pcp.v_motivo_nao_impressao', true), session_user);
    END IF;
    RETURN OLD;
END $$;
DROP TRIGGER IF EXISTS tg_lote_entrada_nao_impresso ON kalda_pcp.lote_entrada;
CREATE TRIGGER tg_lote_entrada_nao_impresso BEFORE DELETE ON kalda_pcp.lote_entrada
    FOR EACH ROW EXECUTE FUNCTION kalda_pcp.tg_lote_entrada_nao_impresso();

-- The station's blocks (anonymous PL/SQL blocks with binds in the ERP's own code).

-- Undo of a box whose label failed: deletes the row while the package variables tell the ERP
-- why; the flag is back to 0 whatever happens.
CREATE OR REPLACE FUNCTION kalda_pcp.etq_estornar_lote_entrada(p_id_lote_entrada numeric, p_motivo varchar)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    PERFORM set_config('kalda_pcp.v_cancelando_impressao', '1', false);
    PERFORM set_config('kalda_pcp.v_motivo_nao_impressao', coalesce(p_motivo, ''), false);
    DELETE FROM kalda_pcp.lote_entrada WHERE id_lote_entrada = p_id_lote_entrada;
    PERFORM set_config('kalda_pcp.v_cancelando_impressao', '0', false);
EXCEPTION WHEN OTHERS THEN
    PERFORM set_config('kalda_pcp.v_cancelando_impressao', '0', false);
    RAISE;
END $$;

-- A new box reprocesses an old one: the old box is cancelled and booked out of the lot account.
CREATE OR REPLACE FUNCTION kalda_pcp.etq_reprocessar_lote_anterior(p_id_lote_anterior numeric)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
    r record;
BEGIN
    SELECT l.id_lote_entrada, l.sequencial_produto,
           COALESCE(l.codigo_almoxarifado, m.codigo_almoxarifado) AS codigo_almoxarifado,
           l.numero_caixa, l.data_producao, l.peso, l.tipo_movimento, l.especie_movimento
      INTO r
      FROM kalda_pcp.lote_entrada l
      JOIN kalda_ven.produto p ON p.sequencial_produto = l.sequencial_produto
      LEFT JOIN kalda_mat.material m ON m.codigo_material = p.codigo_material
     WHERE l.id_lote_entrada = p_id_lote_anterior;
    IF NOT FOUND THEN
        RETURN;
    END IF;
    UPDATE kalda_pcp.lote_entrada SET reprocessamento = 1, cancelado = 1
     WHERE id_lote_entrada = p_id_lote_anterior;
    PERFORM kalda_pcp.pkg_conta_corrente_lote_incluir(
        r.id_lote_entrada, NULL, NULL, NULL, NULL, NULL, r.sequencial_produto, r.codigo_almoxarifado,
        r.numero_caixa, r.data_producao, r.peso, r.id_lote_entrada, r.tipo_movimento,
        r.especie_movimento, NULL, 'S', 0);
END $$;

-- Undo of the reprocessing: the old box is back and today's account entry of it is removed.
CREATE OR REPLACE FUNCTION kalda_pcp.etq_restaurar_lote_anterior(p_id_lote_anterior numeric)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    UPDATE kalda_pcp.lote_entrada SET reprocessamento = 0, cancelado = 0
     WHERE id_lote_entrada = p_id_lote_anterior;
    DELETE FROM kalda_pcp.conta_corrente_lote
     WHERE id_conta_corrente_lote =
           (SELECT max(c.id_conta_corrente_lote)
              FROM kalda_pcp.conta_corrente_lote c
             WHERE c.id_lote_entrada = p_id_lote_anterior
               AND c.data_criacao BETWEEN date_trunc('day', LOCALTIMESTAMP(0))
                                      AND date_trunc('day', LOCALTIMESTAMP(0)) + 0.99999 * interval '1 day');
END $$;

-- Adds the pieces of one slaughter lot to the box's link, creating it with the drawn id.
CREATE OR REPLACE FUNCTION kalda_pcp.etq_atualizar_lote_abate(
    p_quantidade_peca numeric, p_id_lote_entrada_lote_abate numeric,
    p_id_lote_entrada numeric, p_id_lote_abate numeric)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    UPDATE kalda_pcp.lote_entrada_lote_abate
       SET quantidade_peca = coalesce(quantidade_peca, 0) + p_quantidade_peca
     WHERE id_lote_entrada = p_id_lote_entrada
       AND id_lote_abate = p_id_lote_abate;
    IF NOT FOUND THEN
        INSERT INTO kalda_pcp.lote_entrada_lote_abate
               (quantidade_peca, id_lote_entrada_lote_abate, id_lote_entrada, id_lote_abate)
        VALUES (p_quantidade_peca, p_id_lote_entrada_lote_abate, p_id_lote_entrada, p_id_lote_abate);
    END IF;
END $$;

-- Reprint of an animal's label: marked as second copy where it was printed before, otherwise
-- simply marked as printed.
CREATE OR REPLACE FUNCTION kalda_pec.etq_registro_abate_segunda_via(
    p_cracha varchar, p_data_abate timestamp, p_codigo_empresa numeric, p_usuario varchar)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    UPDATE kalda_pec.registro_abate
       SET segunda_via = 1, usuario_segunda_via = trim(p_usuario)
     WHERE substr(cracha, 1, 4) = substr(p_cracha, 1, 4)
       AND data_abate = p_data_abate
       AND codigo_empresa = p_codigo_empresa
       AND COALESCE(imprimiu, 0) = 1;
    IF NOT FOUND THEN
        UPDATE kalda_pec.registro_abate
           SET imprimiu = 1
         WHERE substr(cracha, 1, 4) = substr(p_cracha, 1, 4)
           AND data_abate = p_data_abate
           AND codigo_empresa = p_codigo_empresa;
    END IF;
END $$;

-- Places a box on the next free position of the product's shelves ('P') or of the loose shelves
-- ('A'). Stations placing boxes at the same moment are serialised per shelf set with a
-- transaction-level advisory lock, so two boxes never get the same position; the update also
-- only takes a position that is still free.
CREATE OR REPLACE FUNCTION kalda_pcp.etq_atualizar_prateleira(
    p_tipo_prateleira varchar, p_sequencial_produto numeric, p_numero_caixa varchar)
RETURNS numeric LANGUAGE plpgsql AS $$
DECLARE
    v_cheia      boolean;
    v_ordem      numeric;
    v_item       numeric;
    v_lote       numeric;
BEGIN
    IF p_tipo_prateleira = 'P' THEN
        PERFORM pg_advisory_xact_lock(hashtext('kalda_pcp.prateleira'),
                                      hashtext(coalesce(p_sequencial_produto::text, '')));
    ELSIF p_tipo_prateleira = 'A' THEN
        PERFORM pg_advisory_xact_lock(hashtext('kalda_pcp.prateleira'), 0);
    ELSE
        RETURN NULL;
    END IF;

    -- Is the last position (highest id) of some shelf number taken?
    SELECT EXISTS (
        SELECT 1
          FROM (SELECT pa.numero_prateleira, max(i.id_item_prateleira) AS ultimo
                  FROM kalda_pcp.prateleira pa
                  JOIN kalda_pcp.item_prateleira i ON i.id_prateleira = pa.id_prateleira
                 WHERE (p_tipo_prateleira = 'P' AND pa.sequencial_produto = p_sequencial_produto)
                    OR (p_tipo_prateleira = 'A' AND pa.sequencial_produto IS NULL)
                 GROUP BY pa.numero_prateleira) u
          JOIN kalda_pcp.item_prateleira i ON i.id_item_prateleira = u.ultimo
         WHERE i.id_lote_entrada IS NOT NULL)
      INTO v_cheia;

    IF v_cheia THEN
        -- lowest free position per shelf number
        SELECT i.id_item_prateleira INTO v_item
          FROM kalda_pcp.prateleira pa
          JOIN kalda_pcp.item_prateleira i ON i.id_prateleira = pa.id_prateleira
          JOIN (SELECT pa2.numero_prateleira, COALESCE(min(i2.ordem), 0) AS ordem
                  FROM kalda_pcp.prateleira pa2
                  JOIN kalda_pcp.item_prateleira i2 ON i2.id_prateleira = pa2.id_prateleira
                 WHERE i2.id_lote_entrada IS NULL
                   AND ((p_tipo_prateleira = 'P' AND pa2.sequencial_produto = p_sequencial_produto)
                     OR (p_tipo_prateleira = 'A' AND pa2.sequencial_produto IS NULL))
                 GROUP BY pa2.numero_prateleira) m
            ON m.numero_prateleira = pa.numero_prateleira AND m.ordem = i.ordem
         WHERE i.id_lote_entrada IS NULL
           AND ((p_tipo_prateleira = 'P' AND pa.sequencial_produto = p_sequencial_produto)
             OR (p_tipo_prateleira = 'A' AND pa.sequencial_produto IS NULL))
         ORDER BY pa.corredor, pa.numero_prateleira, i.id_item_prateleira
         LIMIT 1;
    ELSE
        -- the position after the highest occupied one
        SELECT COALESCE(max(i.ordem), 0) + 1 INTO v_ordem
          FROM kalda_pcp.prateleira pa
          JOIN kalda_pcp.item_prateleira i ON i.id_prateleira = pa.id_prateleira
         WHERE i.id_lote_entrada IS NOT NULL
           AND ((p_tipo_prateleira = 'P' AND pa.sequencial_produto = p_sequencial_produto)
             OR (p_tipo_prateleira = 'A' AND pa.sequencial_produto IS NULL));
        IF p_tipo_prateleira = 'P' THEN
            SELECT i.id_item_prateleira INTO v_item
              FROM kalda_pcp.prateleira pa
              JOIN kalda_pcp.item_prateleira i ON i.id_prateleira = pa.id_prateleira
             WHERE i.id_lote_entrada IS NULL
               AND i.ordem = v_ordem
               AND pa.sequencial_produto = p_sequencial_produto
             ORDER BY pa.corredor, pa.numero_prateleira, i.id_item_prateleira
             LIMIT 1;
        ELSE
            SELECT i.id_item_prateleira INTO v_item
              FROM kalda_pcp.prateleira pa
              JOIN kalda_pcp.item_prateleira i ON i.id_prateleira = pa.id_prateleira
             WHERE i.id_lote_entrada IS NULL
               AND i.ordem = v_ordem
               AND pa.sequencial_produto IS NULL
             ORDER BY i.id_item_prateleira
             LIMIT 1;
        END IF;
    END IF;

    IF v_item IS NULL THEN
        RETURN NULL;
    END IF;
    v_lote := (SELECT l.id_lote_entrada FROM kalda_pcp.lote_entrada l
                WHERE l.numero_caixa = p_numero_caixa);
    UPDATE kalda_pcp.item_prateleira SET id_lote_entrada = v_lote
     WHERE id_item_prateleira = v_item
       AND id_lote_entrada IS NULL;
    RETURN v_item;
END $$;
