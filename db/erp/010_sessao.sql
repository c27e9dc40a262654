-- Session-private work tables. In the ERP they belong to one database session: the host's
-- connection parameters and the key lists the station's statements read back. Here each row
-- carries the backend that wrote it and the public name is a view on that backend's rows,
-- so stations sharing the database never see or delete each other's rows.
--
-- The server reuses a process id once its session has ended, so the process id alone would let a
-- new session read an ended one's rows: each row also carries a token drawn once per session.
-- Rows of sessions that no longer exist are removed by kalda.pkg_kalda_limpa_sessoes_encerradas().
CREATE OR REPLACE FUNCTION kalda.sessao_token() RETURNS text
LANGUAGE plpgsql AS $$
DECLARE
    v_token text := current_setting('kalda.sessao_token', true);
BEGIN
    IF v_token IS NULL OR v_token = '' THEN
        v_token := pg_backend_pid()::text || '.' ||
                   md5(random()::text || clock_timestamp()::text || pg_backend_pid()::text);
        PERFORM set_config('kalda.sessao_token', v_token, false);
    END IF;
    RETURN v_token;
END $$;

CREATE TABLE IF NOT EXISTS kalda.kalda_session_dados (
    sessao   integer NOT NULL DEFAULT pg_backend_pid(),
    name     varchar(100) NOT NULL,
    c_value  varchar(4000),
    n_value  numeric
);
ALTER TABLE kalda.kalda_session_dados ADD COLUMN IF NOT EXISTS token text NOT NULL DEFAULT kalda.sessao_token();
CREATE INDEX IF NOT EXISTS ix_kalda_session_dados ON kalda.kalda_session_dados (sessao, name);
CREATE OR REPLACE VIEW kalda.kalda_session AS
    SELECT name, c_value, n_value FROM kalda.kalda_session_dados
     WHERE sessao = pg_backend_pid() AND token = kalda.sessao_token();

CREATE TABLE IF NOT EXISTS kalda.clausula_in_dados (
    sessao    integer NOT NULL DEFAULT pg_backend_pid(),
    chave     integer NOT NULL,
    numero    numeric,
    data      timestamp(0),
    caracter  varchar(4000)
);
ALTER TABLE kalda.clausula_in_dados ADD COLUMN IF NOT EXISTS token text NOT NULL DEFAULT kalda.sessao_token();
CREATE INDEX IF NOT EXISTS ix_clausula_in_dados ON kalda.clausula_in_dados (sessao, chave);
CREATE OR REPLACE VIEW kalda.clausula_in AS
    SELECT chave, numero, data, caracter FROM kalda.clausula_in_dados
     WHERE sessao = pg_backend_pid() AND token = kalda.sessao_token();

-- Single-row system configuration.
CREATE TABLE IF NOT EXISTS kalda.config_kalda (
    utiliza_rendimento numeric
);

-- Companies the session may work with.
CREATE TABLE IF NOT EXISTS kalda.empresas_permitidas (
    codigo_empresa numeric PRIMARY KEY
);

CREATE TABLE IF NOT EXISTS kalda_fis.empresa (
    codigo_empresa numeric PRIMARY KEY,
    razao_social   varchar(100),
    logotipo       bytea
);

-- ERP messages for raw error texts (used by kalda.pkg_erro_mensagem_erro).
CREATE TABLE IF NOT EXISTS kalda.mensagem_erro (
    id       serial PRIMARY KEY,
    trecho   varchar(400) NOT NULL UNIQUE,
    mensagem varchar(2000) NOT NULL
);

-- Accounting inconsistencies: found (pending, per session) and recorded.
CREATE TABLE IF NOT EXISTS kalda_fis.inconsistencia_pendente (
    sessao          integer NOT NULL DEFAULT pg_backend_pid(),
    codigo_empresa  numeric,
    data            timestamp(0),
    chave           varchar(100),
    especie         varchar(30),
    documento       varchar(60),
    descricao_erro  varchar(4000)
);
ALTER TABLE kalda_fis.inconsistencia_pendente ADD COLUMN IF NOT EXISTS token text NOT NULL DEFAULT kalda.sessao_token();
CREATE TABLE IF NOT EXISTS kalda_fis.inconsistencia_contabilizacao (
    codigo_empresa  numeric,
    data            timestamp(0),
    chave           varchar(100),
    especie         varchar(30),
    documento       varchar(60),
    descricao_erro  varchar(4000)
);

CREATE SEQUENCE IF NOT EXISTS kalda_pcp.sq_producao_automatica;
CREATE SEQUENCE IF NOT EXISTS kalda_pcp.sq_lote_entrada;
CREATE SEQUENCE IF NOT EXISTS kalda_pcp.sq_numero_caixa;
CREATE SEQUENCE IF NOT EXISTS kalda_pcp.sq_lote_separacao;
CREATE SEQUENCE IF NOT EXISTS kalda_pcp.sq_lote_entrada_lote_abate;
