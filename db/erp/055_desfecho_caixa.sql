-- What a log row says about a box, in one place for the station's counters, its shift report and
-- its reprint check.

-- The line whose station read the box. The row's id_linha_producao stays the pre-label's line
-- (what the ERP's reports expect); a box read on one line with another line's pre-label is
-- shown by the line that read it. Null on rows written before the column existed and on the
-- worker's own start-up rows: their line is id_linha_producao.
ALTER TABLE kalda_pcp.producao_automatica ADD COLUMN IF NOT EXISTS id_linha_leitura numeric;
-- Only the rows read away from their pre-label's line; the others are found by the (day, line)
-- index.
CREATE INDEX IF NOT EXISTS ix_producao_automatica_dia_leitura
    ON kalda_pcp.producao_automatica (date_trunc('day', data_criacao), id_linha_leitura)
    WHERE id_linha_leitura IS DISTINCT FROM id_linha_producao;

-- The station's rows of some days on one line (0: every line): the rows of the line's
-- pre-labels read on that line or before the reading line was recorded, and the rows of other
-- lines' pre-labels read on it. The first through the (day, line) index, the second through
-- the index of the rows read away from their line.
CREATE OR REPLACE FUNCTION kalda_pcp.registros_da_linha(p_dia_de date, p_dia_ate date, p_linha numeric)
RETURNS SETOF kalda_pcp.producao_automatica LANGUAGE sql STABLE AS $$
SELECT pa.*
  FROM kalda_pcp.producao_automatica pa
 WHERE date_trunc('day', pa.data_criacao) BETWEEN p_dia_de AND p_dia_ate
   AND (pa.id_linha_producao = p_linha OR p_linha = 0)
   AND (COALESCE(pa.id_linha_leitura, pa.id_linha_producao) = p_linha OR p_linha = 0)
   AND pa.origem_automatica = 1
UNION ALL
SELECT pa.*
  FROM kalda_pcp.producao_automatica pa
 WHERE date_trunc('day', pa.data_criacao) BETWEEN p_dia_de AND p_dia_ate
   AND pa.id_linha_leitura = p_linha
   AND pa.id_linha_leitura IS DISTINCT FROM pa.id_linha_producao
   AND p_linha <> 0
   AND pa.origem_automatica = 1
$$;

-- The outcome a row stands for:
--   ACEITA        a box recorded (its lote_entrada row);
--   REJEITADA     a box the cycle turned away (ERROR_0001 to ERROR_0022);
--   ETIQUETA      a recorded box whose label failed (ERROR_9992);
--   CONFIGURACAO  the PLC's tags could not be set up (ERROR_9993 to ERROR_9995);
--   LIGACAO       the PLC link failed (ERROR_9996 to ERROR_9998);
--   FALHA         the station failed with a box in hand (ERROR_9999 and unexpected texts);
--   OUTRO         rows that are no outcome of a box (second copies of a label).
CREATE OR REPLACE FUNCTION kalda_pcp.desfecho_registro(p_mensagem varchar)
RETURNS varchar LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
SELECT CASE
         WHEN p_mensagem LIKE 'Gerado Lote Entrada%' THEN 'ACEITA'
         WHEN p_mensagem NOT LIKE 'ERROR\_%' THEN
           CASE WHEN p_mensagem LIKE 'Segunda via%' THEN 'OUTRO' ELSE 'FALHA' END
         WHEN left(p_mensagem, 10) COLLATE "C" BETWEEN 'ERROR_0001' AND 'ERROR_0022' THEN 'REJEITADA'
         WHEN left(p_mensagem, 10) = 'ERROR_9992' THEN 'ETIQUETA'
         WHEN left(p_mensagem, 10) IN ('ERROR_9993', 'ERROR_9994', 'ERROR_9995') THEN 'CONFIGURACAO'
         WHEN left(p_mensagem, 10) IN ('ERROR_9996', 'ERROR_9997', 'ERROR_9998') THEN 'LIGACAO'
         ELSE 'FALHA'
       END::varchar
$$;

-- The station's rows of a period for one line (0: every line), each with its outcome, its error
-- code and the box it speaks of. CONTA marks the row that counts its box: one per accepted box,
-- one per rejected box, under its last reject code (a pre-label accepted the same period is no
-- rejected box: a second pass of a recorded box, or a box that passed after a retry), one per box whose label
-- failed (the failure leaves two rows), one per link, set-up or station failure. The caller
-- bounds the days as well as the instants so the (day, line) index is used.
CREATE OR REPLACE FUNCTION kalda_pcp.desfecho_caixas(p_dia_de date, p_dia_ate date, p_de timestamp,
                                                     p_ate timestamp, p_linha numeric)
RETURNS TABLE (id_producao_automatica numeric, id_linha_producao numeric, id_linha_leitura numeric,
               id_pre_etiqueta numeric, id_lote_entrada numeric, data_criacao timestamp,
               mensagem_erro varchar, desfecho varchar, codigo varchar, id_caixa numeric,
               conta boolean)
LANGUAGE sql STABLE AS $$
WITH registros AS MATERIALIZED (
SELECT pa.id_producao_automatica, pa.id_linha_producao, pa.id_linha_leitura, pa.id_pre_etiqueta,
       pa.id_lote_entrada, pa.data_criacao, pa.mensagem_erro,
       kalda_pcp.desfecho_registro(pa.mensagem_erro) desfecho
  FROM kalda_pcp.registros_da_linha(p_dia_de, p_dia_ate, p_linha) pa
 WHERE pa.data_criacao >= p_de
   AND pa.data_criacao < p_ate),
aceitas AS (
SELECT DISTINCT r.id_pre_etiqueta FROM registros r
 WHERE r.desfecho = 'ACEITA' AND r.id_pre_etiqueta IS NOT NULL)
-- A box has one success row; the rows that may repeat a box are sorted apart, few as they are.
SELECT r.id_producao_automatica, r.id_linha_producao, r.id_linha_leitura, r.id_pre_etiqueta,
       r.id_lote_entrada, r.data_criacao, r.mensagem_erro, r.desfecho,
       CASE WHEN r.mensagem_erro LIKE 'ERROR\_%' THEN left(r.mensagem_erro, 10) END::varchar,
       CASE WHEN r.desfecho = 'ACEITA' THEN r.id_lote_entrada END,
       r.desfecho <> 'OUTRO'
  FROM registros r
 WHERE r.desfecho NOT IN ('REJEITADA', 'ETIQUETA')
UNION ALL
SELECT c.id_producao_automatica, c.id_linha_producao, c.id_linha_leitura, c.id_pre_etiqueta,
       c.id_lote_entrada, c.data_criacao, c.mensagem_erro, c.desfecho, left(c.mensagem_erro, 10)::varchar,
       c.id_caixa,
       CASE
         WHEN c.desfecho = 'REJEITADA' AND c.id_caixa IN (SELECT a.id_pre_etiqueta FROM aceitas a) THEN false
         WHEN c.id_caixa IS NULL THEN true
         ELSE row_number() OVER (PARTITION BY c.desfecho, c.id_caixa
                                 ORDER BY c.id_producao_automatica DESC) = 1
       END
  FROM (SELECT r.*,
               CASE WHEN r.desfecho = 'ETIQUETA' THEN COALESCE(r.id_lote_entrada, r.id_pre_etiqueta)
                    ELSE r.id_pre_etiqueta END id_caixa
          FROM registros r
         WHERE r.desfecho IN ('REJEITADA', 'ETIQUETA')) c
$$;

-- What the scale weighed for a recorded box: its measured net weight (the real one when it was
-- recorded with its standard weight) plus the tare taken from it. Box labels print the same
-- (the label variable PESO_BRUTO_BALANCA).
CREATE OR REPLACE FUNCTION kalda_pcp.peso_bruto_pesado(p_peso numeric, p_peso_padrao_real numeric,
                                                       p_tara_total numeric)
RETURNS numeric LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
SELECT round(COALESCE(NULLIF(p_peso_padrao_real, 0), p_peso, 0) + COALESCE(p_tara_total, 0), 3)
$$;
