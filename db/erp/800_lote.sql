-- Lot separation and sampling: destinations that group the boxes of a product into
-- weight-limited lots per production day and take boxes out as inspection samples.

-- What a slaughter destination asks of its boxes.
ALTER TABLE kalda_pec.destino_abate
    ADD COLUMN IF NOT EXISTS utiliza_separacao_lote      numeric(1),
    ADD COLUMN IF NOT EXISTS qtde_maxima_kg_lote         numeric,      -- weight limit of one lot (kg)
    ADD COLUMN IF NOT EXISTS formatacao_lote             varchar(60),  -- format of the lot's printed text
    ADD COLUMN IF NOT EXISTS tempo_parada_lote           numeric,      -- days (fractions allowed) a lot may wait for its next box
    ADD COLUMN IF NOT EXISTS coleta_primeira_caixa_lote  numeric(1),
    ADD COLUMN IF NOT EXISTS coleta_ultima_caixa_lote    numeric(1),
    ADD COLUMN IF NOT EXISTS coleta_aleatoria_caixa_lote numeric(1),
    ADD COLUMN IF NOT EXISTS qtde_caixa_coleta_lote      numeric,      -- samples spread over the lot
    ADD COLUMN IF NOT EXISTS utiliza_coleta_lote         numeric(1),
    ADD COLUMN IF NOT EXISTS controle_lote_por_op        numeric(1),   -- one lot per production order
    ADD COLUMN IF NOT EXISTS programado_op               numeric(1);

-- Separation lots: per production day the lots of all products are numbered 1, 2, ...
CREATE TABLE IF NOT EXISTS kalda_pcp.lote_separacao (
    id_lote_separacao  numeric PRIMARY KEY
);
ALTER TABLE kalda_pcp.lote_separacao
    ADD COLUMN IF NOT EXISTS codigo_empresa     numeric,
    ADD COLUMN IF NOT EXISTS data_lote          timestamp(0),  -- production day (midnight)
    ADD COLUMN IF NOT EXISTS sequencial_produto numeric,
    ADD COLUMN IF NOT EXISTS sequencia_lote     numeric,
    ADD COLUMN IF NOT EXISTS peso_limite_lote   numeric,
    ADD COLUMN IF NOT EXISTS peso_produzido     numeric,
    ADD COLUMN IF NOT EXISTS total_amostras     numeric,       -- samples the lot requires
    ADD COLUMN IF NOT EXISTS situacao           varchar(1);    -- A open, F closed
-- Newest lot of a product on a day.
CREATE INDEX IF NOT EXISTS ix_lote_separacao_dia_produto
    ON kalda_pcp.lote_separacao (data_lote, sequencial_produto, id_lote_separacao);
-- The day's numbering: the largest number of the day, and never one number twice.
CREATE UNIQUE INDEX IF NOT EXISTS ux_lote_separacao_dia_sequencia
    ON kalda_pcp.lote_separacao (data_lote, sequencia_lote);

-- Pre-labels: the lot of the box, its place there and its sample marks.
ALTER TABLE kalda_pcp.pre_etiqueta
    ADD COLUMN IF NOT EXISTS id_lote_separacao      numeric,
    ADD COLUMN IF NOT EXISTS sequencia_etiqueta     numeric,
    ADD COLUMN IF NOT EXISTS amostra_automatica     numeric(1),
    ADD COLUMN IF NOT EXISTS user_separacao_amostra varchar(60),
    ADD COLUMN IF NOT EXISTS data_separacao_amostra timestamp(0),
    ADD COLUMN IF NOT EXISTS ultima_etiqueta_lote   numeric(1);
-- Boxes of a lot (weights, sequence, samples).
CREATE INDEX IF NOT EXISTS ix_pre_etiqueta_lote_separacao
    ON kalda_pcp.pre_etiqueta (id_lote_separacao, sequencia_etiqueta);
-- Boxes of an order and product (what an order weighed, whether it ended).
CREATE INDEX IF NOT EXISTS ix_pre_etiqueta_ordem_produto
    ON kalda_pcp.pre_etiqueta (id_tabela_pcp, sequencial_produto);

-- Items of the sales orders that go to a destination.
CREATE INDEX IF NOT EXISTS ix_item_tabela_pcp_ordem_venda
    ON kalda_pcp.item_tabela_pcp (id_ordem_venda);
CREATE INDEX IF NOT EXISTS ix_ordem_venda_destino
    ON kalda_ven.ordem_venda (id_destino_abate);
