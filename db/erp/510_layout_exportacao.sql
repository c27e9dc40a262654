-- Export layouts: the ERP's text exports, also used for labels. A layout (kalda_ven.layout_exp
-- with NOVO_LAYOUT other than 1) is made of registers, one output line each, and each register
-- of fields taken from the layout's data query or written as constants.

CREATE TABLE IF NOT EXISTS kalda_ven.layout_exp_registro (
    id_layout_exp_registro numeric PRIMARY KEY
);
ALTER TABLE kalda_ven.layout_exp_registro
    ADD COLUMN IF NOT EXISTS id_layout_exp numeric,
    ADD COLUMN IF NOT EXISTS ordem         numeric,       -- register number: lines are grouped by it
    ADD COLUMN IF NOT EXISTS descricao     varchar(100),
    ADD COLUMN IF NOT EXISTS fixo          numeric(1) DEFAULT 0; -- 1: fields filled with blanks to their width
CREATE INDEX IF NOT EXISTS ix_layout_exp_registro_layout
    ON kalda_ven.layout_exp_registro (id_layout_exp, ordem);

CREATE TABLE IF NOT EXISTS kalda_ven.layout_exp_campo (
    id_layout_exp_campo numeric PRIMARY KEY
);
ALTER TABLE kalda_ven.layout_exp_campo
    ADD COLUMN IF NOT EXISTS id_layout_exp_registro numeric,
    ADD COLUMN IF NOT EXISTS ordem                  numeric,
    ADD COLUMN IF NOT EXISTS nome                   varchar(100),
    -- 'V' a column of the data query, 'U' a column holding hexadecimal UTF-16LE text, any
    -- other value a constant
    ADD COLUMN IF NOT EXISTS tipo                   varchar(1),
    ADD COLUMN IF NOT EXISTS conteudo               varchar(4000), -- column name or constant text
    ADD COLUMN IF NOT EXISTS formato                varchar(100),  -- number or date format model
    ADD COLUMN IF NOT EXISTS tamanho                numeric,
    ADD COLUMN IF NOT EXISTS elimina_espaco_vazio   numeric(1) DEFAULT 0; -- 1: trimmed instead of filled
CREATE INDEX IF NOT EXISTS ix_layout_exp_campo_registro
    ON kalda_ven.layout_exp_campo (id_layout_exp_registro, ordem);

-- A number written with a format model whose D and G elements take the decimal and group
-- characters from an NLS parameter text ('NLS_NUMERIC_CHARACTERS='',.'''), independently of
-- the server's locale; the '.' and ',' elements always write a point and a comma. An empty
-- format gives no text, as an empty format model does on the ERP's server.
CREATE OR REPLACE FUNCTION kalda.to_char_nls(p_valor numeric, p_formato text, p_nls text)
RETURNS text LANGUAGE plpgsql IMMUTABLE
SET lc_numeric TO 'C' AS $$
DECLARE
    v_texto      text;
    v_caracteres text[];
BEGIN
    IF p_valor IS NULL OR coalesce(p_formato, '') = '' THEN
        RETURN NULL;
    END IF;
    -- Under the C locale D writes '.' and G writes ','.
    v_texto := to_char(p_valor, p_formato);
    v_caracteres := regexp_match(coalesce(p_nls, ''), 'NLS_NUMERIC_CHARACTERS\s*=\s*''(.)(.)''', 'i');
    -- Number format models hold no quoted text: a D or G in it is the element.
    IF v_caracteres IS NULL OR p_formato !~* '[DG]' THEN
        RETURN v_texto;
    END IF;
    RETURN translate(v_texto, '.,', v_caracteres[1] || v_caracteres[2]);
END $$;
