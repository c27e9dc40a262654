-- What the label validation reads before a box gets its records: the order item's tolerance,
-- product descriptions per language, the stock horizon of the product's warehouse, the yield
-- parameters (production groups, families and their raw materials) and the received-goods
-- balance of tracked raw material. Applied after the cycle's files, whose tables it extends.

-- Generic orders close their item at the quantity to produce plus this percentage.
ALTER TABLE kalda_pcp.item_tabela_pcp
    ADD COLUMN IF NOT EXISTS tolerancia           numeric,
    ADD COLUMN IF NOT EXISTS quantidade_produzida numeric DEFAULT 0; -- booked by manual production

-- Product: its stock location and unit of measure.
ALTER TABLE kalda_ven.produto
    ADD COLUMN IF NOT EXISTS codigo_almoxarifado   numeric,
    ADD COLUMN IF NOT EXISTS codigo_unidade_medida varchar(6);

-- Description of a product in each label language.
CREATE TABLE IF NOT EXISTS kalda_ven.produto_pcp (
    sequencial_produto numeric NOT NULL REFERENCES kalda_ven.produto,
    id_idioma          numeric NOT NULL,
    descricao          varchar(200),
    PRIMARY KEY (sequencial_produto, id_idioma)
);

-- Warehouses of each company and the company's materials parameters: how many days past
-- today a production date may lie.
CREATE TABLE IF NOT EXISTS kalda_mat.almoxarifado (
    codigo_almoxarifado numeric PRIMARY KEY,
    codigo_empresa      numeric NOT NULL,
    descricao           varchar(100)
);
CREATE INDEX IF NOT EXISTS ix_almoxarifado_empresa ON kalda_mat.almoxarifado (codigo_empresa);

CREATE TABLE IF NOT EXISTS kalda_mat.parametro_materiais (
    codigo_empresa       numeric PRIMARY KEY,
    dias_futuros_estoque numeric
);

CREATE INDEX IF NOT EXISTS ix_produto_almoxarifado ON kalda_ven.produto (codigo_almoxarifado);

-- Yield control: a production group belongs to a family whose raw materials are materials of
-- other products. Production groups share their keys with the product groups.
CREATE TABLE IF NOT EXISTS kalda_pcp.familia (
    id_familia numeric PRIMARY KEY,
    descricao  varchar(100)
);

CREATE TABLE IF NOT EXISTS kalda_pcp.grupo (
    id_grupo   numeric PRIMARY KEY REFERENCES kalda_ven.grupo_produto (id_grupo_produto),
    id_familia numeric REFERENCES kalda_pcp.familia,
    descricao  varchar(100)
);
CREATE INDEX IF NOT EXISTS ix_grupo_familia ON kalda_pcp.grupo (id_familia);

CREATE TABLE IF NOT EXISTS kalda_pcp.familia_materia_prima (
    id_familia      numeric NOT NULL REFERENCES kalda_pcp.familia,
    codigo_material numeric NOT NULL REFERENCES kalda_mat.material,
    PRIMARY KEY (id_familia, codigo_material)
);

CREATE INDEX IF NOT EXISTS ix_produto_material ON kalda_ven.produto (codigo_material);

-- Receptions of raw material and their tracked items: boxes made from a tracked item carry it
-- in lote_entrada.id_rastreio_origem; a box that books the reception itself also carries
-- id_item_recepcao_produto, a returned box id_item_lote_devolucao.
CREATE TABLE IF NOT EXISTS kalda_ven.recepcao_produto (
    id_recepcao_produto numeric PRIMARY KEY,
    codigo_empresa      numeric,
    data_recepcao       timestamp(0),
    tipo_documento      varchar(10),
    numero_documento    varchar(30)
);

CREATE TABLE IF NOT EXISTS kalda_pcp.recepcao_item_rastreado (
    id_recepcao_item_rastreado numeric PRIMARY KEY,
    id_recepcao_produto        numeric NOT NULL REFERENCES kalda_ven.recepcao_produto,
    sequencial_produto         numeric NOT NULL REFERENCES kalda_ven.produto,
    codigo_sif                 varchar(20),
    data_producao              timestamp(0),
    data_validade              timestamp(0),
    lote                       varchar(30),
    ignorar_recepcao           numeric(1) DEFAULT 0
);
CREATE INDEX IF NOT EXISTS ix_recepcao_item_rastreado_recepcao
    ON kalda_pcp.recepcao_item_rastreado (id_recepcao_produto);

ALTER TABLE kalda_pcp.lote_entrada
    ADD COLUMN IF NOT EXISTS id_item_recepcao_produto numeric,
    ADD COLUMN IF NOT EXISTS id_item_lote_devolucao   numeric;
-- The balance of a tracked item sums its boxes.
CREATE INDEX IF NOT EXISTS ix_lote_entrada_rastreio_origem
    ON kalda_pcp.lote_entrada (id_rastreio_origem)
    INCLUDE (peso, id_item_recepcao_produto, id_tabela_pcp, id_item_lote_devolucao)
    WHERE id_rastreio_origem IS NOT NULL;
-- The lot of a box is looked up by its number.
CREATE INDEX IF NOT EXISTS ix_parametro_lote_numero ON kalda_pcp.parametro_lote (numero_lote);
