-- Sampling state of a pre-label, read with the pre-label by the scale/reader line's check.
ALTER TABLE kalda_pcp.pre_etiqueta
    ADD COLUMN IF NOT EXISTS amostra             varchar(1),
    ADD COLUMN IF NOT EXISTS data_coleta_amostra timestamp(0);
