-- What the station screen reads besides the line, log and peripheral tables: the company
-- production parameters its start hands to the worker.
ALTER TABLE kalda_pcp.parametros
    ADD COLUMN IF NOT EXISTS id_tabela_pcp             numeric,
    ADD COLUMN IF NOT EXISTS utiliza_controle_producao numeric(1),
    ADD COLUMN IF NOT EXISTS hora_inicio_dia           timestamp(0),
    ADD COLUMN IF NOT EXISTS sif                       varchar(20),
    ADD COLUMN IF NOT EXISTS tara_carretilha           numeric,
    ADD COLUMN IF NOT EXISTS tara_gancheira            numeric,
    ADD COLUMN IF NOT EXISTS habilitado_ue             numeric(1);
