-- The workstation whose station read the box a log row speaks of (its name, as the ERP's
-- station parameters know it). The row's other columns keep what they mean to the ERP's own
-- reports; a box's accepted row names its workstation in lote_entrada.nome_terminal too, but
-- a rejected box has no other trace of it. Null on rows written before the column existed and
-- on the worker's own rows (start-up, PLC link), which belong to the line.
ALTER TABLE kalda_pcp.producao_automatica ADD COLUMN IF NOT EXISTS estacao_leitura varchar(60);

-- The outcome of the rows of a period and line (0: every line) that one workstation read
-- (null: every row), each counted as kalda_pcp.desfecho_caixas counts it for the line: a box
-- rejected at one workstation and accepted at another is the accepted one's. The few rows of
-- a day are found by their key.
CREATE OR REPLACE FUNCTION kalda_pcp.desfecho_caixas_estacao(p_dia_de date, p_dia_ate date, p_de timestamp,
                                                             p_ate timestamp, p_linha numeric,
                                                             p_estacao varchar)
RETURNS TABLE (id_producao_automatica numeric, id_linha_producao numeric, id_linha_leitura numeric,
               id_pre_etiqueta numeric, id_lote_entrada numeric, data_criacao timestamp,
               mensagem_erro varchar, desfecho varchar, codigo varchar, id_caixa numeric,
               conta boolean)
LANGUAGE sql STABLE AS $$
SELECT d.*
  FROM kalda_pcp.desfecho_caixas(p_dia_de, p_dia_ate, p_de, p_ate, p_linha) d
 WHERE p_estacao IS NULL
    OR EXISTS (SELECT 1 FROM kalda_pcp.producao_automatica pa
                WHERE pa.id_producao_automatica = d.id_producao_automatica
                  AND upper(pa.estacao_leitura) = upper(p_estacao))
$$;
