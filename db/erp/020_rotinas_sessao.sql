-- Session routines of the ERP (package routines become schema functions; package variables
-- become session settings).

CREATE OR REPLACE FUNCTION kalda.pkg_kalda_set_empresa(p_empresa numeric) RETURNS void
LANGUAGE sql AS $$ SELECT set_config('kalda.empresa', p_empresa::text, false); $$;

CREATE OR REPLACE FUNCTION kalda.pkg_kalda_get_empresa() RETURNS integer
LANGUAGE sql STABLE AS $$
    SELECT NULLIF(current_setting('kalda.empresa', true), '')::numeric::integer;
$$;

-- The ERP's date and number settings of the session: dates are read day first
-- ("dd/mm/yyyy"), as the station writes them.
CREATE OR REPLACE FUNCTION kalda.set_nls_parameters() RETURNS void
LANGUAGE sql AS $$
    SELECT set_config('DateStyle', 'ISO, DMY', false);
    SELECT set_config('kalda.nls_numeric_characters', ',.', false);
$$;

-- The user-facing text for a raw error: the ERP's message for the first known fragment the
-- text contains, otherwise the text itself without the driver's prefixes.
CREATE OR REPLACE FUNCTION kalda.pkg_erro_mensagem_erro(p_erro text) RETURNS text
LANGUAGE plpgsql STABLE AS $$
DECLARE
    v_msg text;
BEGIN
    SELECT m.mensagem INTO v_msg
      FROM kalda.mensagem_erro m
     WHERE strpos(upper(p_erro), upper(m.trecho)) > 0
     ORDER BY length(m.trecho) DESC, m.id
     LIMIT 1;
    IF v_msg IS NOT NULL THEN
        RETURN v_msg;
    END IF;
    RETURN regexp_replace(coalesce(p_erro, ''), '^(ERROR|ERRO):\s*', '');
END $$;

CREATE OR REPLACE FUNCTION kalda_fis.pkg_inconsistencia_contabil_grava_inconsistencia() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO kalda_fis.inconsistencia_contabilizacao
           (codigo_empresa, data, chave, especie, documento, descricao_erro)
    SELECT codigo_empresa, data, chave, especie, documento, descricao_erro
      FROM kalda_fis.inconsistencia_pendente
     WHERE sessao = pg_backend_pid() AND token = kalda.sessao_token();
    DELETE FROM kalda_fis.inconsistencia_pendente WHERE sessao = pg_backend_pid() AND token = kalda.sessao_token();
END $$;

CREATE OR REPLACE FUNCTION kalda_fis.pkg_inconsistencia_contabil_zera_inconsistencia() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM kalda_fis.inconsistencia_pendente WHERE sessao = pg_backend_pid() AND token = kalda.sessao_token();
END $$;

-- Rows of the session work tables whose session has ended (its process is gone, or the process
-- now serves another session). Run when a session is set up; returns how many rows went.
CREATE OR REPLACE FUNCTION kalda.pkg_kalda_limpa_sessoes_encerradas() RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    v_total integer := 0;
    v_n     integer;
BEGIN
    DELETE FROM kalda.kalda_session_dados d
     WHERE NOT EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid = d.sessao)
        OR (d.sessao = pg_backend_pid() AND d.token <> kalda.sessao_token());
    GET DIAGNOSTICS v_n = ROW_COUNT;
    v_total := v_total + v_n;
    DELETE FROM kalda.clausula_in_dados d
     WHERE NOT EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid = d.sessao)
        OR (d.sessao = pg_backend_pid() AND d.token <> kalda.sessao_token());
    GET DIAGNOSTICS v_n = ROW_COUNT;
    v_total := v_total + v_n;
    DELETE FROM kalda_fis.inconsistencia_pendente d
     WHERE NOT EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid = d.sessao)
        OR (d.sessao = pg_backend_pid() AND d.token <> kalda.sessao_token());
    GET DIAGNOSTICS v_n = ROW_COUNT;
    RETURN v_total + v_n;
END $$;
