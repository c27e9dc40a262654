-- Products, pre-labels, produced boxes and the station's log.
CREATE TABLE IF NOT EXISTS kalda_ven.produto (
    sequencial_produto  numeric PRIMARY KEY,
    codigo_produto      varchar(30) NOT NULL,
    descricao           varchar(200),
    tara_producao       numeric,
    tara_por_peca       numeric,
    peso_embalagem      numeric
);
CREATE UNIQUE INDEX IF NOT EXISTS ux_produto_codigo ON kalda_ven.produto (codigo_produto);

CREATE TABLE IF NOT EXISTS kalda_pcp.pre_etiqueta (
    id_pre_etiqueta     numeric PRIMARY KEY,
    sequencial_produto  numeric REFERENCES kalda_ven.produto,
    id_tabela_pcp       numeric,
    id_linha_producao   numeric,
    peso_liquido        numeric,
    tara                numeric,
    pecas               numeric,
    data_criacao        timestamp(0)
);

CREATE TABLE IF NOT EXISTS kalda_pcp.lote_entrada (
    id_lote_entrada     numeric PRIMARY KEY,
    numero_caixa        varchar(30),  -- text of the box number mask, leading zeros kept; "ISENTO"
    data_producao       timestamp(0),
    sequencial_produto  numeric,
    peso                numeric,
    tipo_movimento      numeric,
    especie_movimento   varchar(10),
    data_validade       timestamp(0),
    quantidade          numeric,
    tipo_embalagem      varchar(2),
    tara_total          numeric,
    estorno             numeric(1) DEFAULT 0,
    segunda_via         numeric(1) DEFAULT 0,
    liberado            numeric(1) DEFAULT 0,
    reprocessamento     numeric(1) DEFAULT 0,
    reimpressao         numeric(1) DEFAULT 0,
    producao            numeric(1),
    codigo_almoxarifado numeric,
    tara_embalagem      numeric,
    tara_caixa          numeric,
    data_etiqueta       timestamp(0),
    id_tabela_pcp       numeric,
    id_pre_etiqueta     numeric,
    cancelado           numeric(1) DEFAULT 0
);
CREATE INDEX IF NOT EXISTS ix_lote_entrada_pre_etiqueta ON kalda_pcp.lote_entrada (id_pre_etiqueta);

CREATE TABLE IF NOT EXISTS kalda_pcp.producao_automatica (
    id_producao_automatica numeric PRIMARY KEY,
    id_linha_producao      numeric,
    id_pre_etiqueta        numeric,
    id_lote_entrada        numeric,
    data_producao          timestamp(0),
    data_criacao           timestamp(0),
    usuario_criacao        varchar(60),
    string_plc             varchar(400),
    mensagem_erro          varchar(4000),
    id_tabela_pcp          numeric,
    origem_automatica      numeric(1) DEFAULT 1
);
-- The station grid reads one day of one line, newest first.
CREATE INDEX IF NOT EXISTS ix_producao_automatica_dia
    ON kalda_pcp.producao_automatica (date_trunc('day', data_criacao), id_linha_producao);
-- Rows a station wrote for the entries of its journal of boxes: the box's own outcome row
-- (recuperacao = 0, committed with the box) and the row its recovery wrote (recuperacao = 1).
-- The key is the entry's, unique across the stations' journals: a recovery finds here whether
-- the box committed, and writes its own row at most once.
CREATE TABLE IF NOT EXISTS kalda_pcp.producao_automatica_diario (
    chave_diario           varchar(80) NOT NULL,
    recuperacao            numeric(1) NOT NULL,
    id_producao_automatica numeric NOT NULL,
    sucesso                numeric(1) NOT NULL DEFAULT 0,
    data_criacao           timestamp(0) DEFAULT LOCALTIMESTAMP(0),
    PRIMARY KEY (chave_diario, recuperacao)
);

-- Production orders (items, schedules and quantities are added by the cycle's files).
CREATE TABLE IF NOT EXISTS kalda_pcp.tabela_pcp (
    id_tabela_pcp     numeric PRIMARY KEY,
    codigo_empresa    numeric,
    id_linha_producao numeric,
    data_producao     timestamp(0),
    situacao          varchar(1) DEFAULT 'P'  -- P programada, I iniciada, F finalizada, C cancelada
);
-- Orders a line's current shift does not see.
CREATE TABLE IF NOT EXISTS kalda_pcp.op_turno_oculta (
    id_tabela_pcp     numeric NOT NULL,
    id_linha_producao numeric NOT NULL,
    PRIMARY KEY (id_tabela_pcp, id_linha_producao)
);

-- Label layouts.
CREATE TABLE IF NOT EXISTS kalda_ven.layout_exp (
    id_layout_exp   numeric PRIMARY KEY,
    descricao       varchar(100),
    data_utilizacao timestamp(0)
);

-- Workstation scale items (columns in 045_periferico.sql).
CREATE TABLE IF NOT EXISTS kalda_pcp.parametro_balanca_item (
    id_parametro_balanca_item numeric PRIMARY KEY
);

-- Stock account of boxes.
CREATE TABLE IF NOT EXISTS kalda_pcp.conta_corrente_lote (
    id_conta_corrente_lote numeric PRIMARY KEY,
    id_lote_entrada        numeric,
    sequencial_produto     numeric,
    codigo_almoxarifado    numeric,
    numero_caixa           varchar(30),
    data_producao          timestamp(0),
    peso                   numeric,
    id_lote_origem         numeric,
    tipo_movimento         numeric,
    especie_movimento      varchar(10),
    entrada_saida          varchar(1),
    quantidade             numeric,
    data_criacao           timestamp(0) DEFAULT LOCALTIMESTAMP(0)
);
CREATE SEQUENCE IF NOT EXISTS kalda_pcp.sq_conta_corrente_lote;
CREATE INDEX IF NOT EXISTS ix_conta_corrente_lote_lote ON kalda_pcp.conta_corrente_lote (id_lote_entrada);
