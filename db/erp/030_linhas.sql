-- Production lines, their users and processes, company production parameters.
CREATE TABLE IF NOT EXISTS kalda_pcp.linha_producao (
    id_linha_producao              numeric PRIMARY KEY,
    codigo_empresa                 numeric NOT NULL,
    descricao                      varchar(100) NOT NULL,
    ativa                          numeric(1) NOT NULL DEFAULT 1,
    codigo_almoxarifado_producao   numeric,
    fornecedor_esteira_automat     varchar(30),
    utiliza_esteira_automatizada   numeric(1) DEFAULT 0,
    id_layout_pre_etq_produto      numeric,
    id_layout_pre_etq_quantidade   numeric,
    tipo_processo                  varchar(10),
    codigo_fabrica                 numeric,
    desativar_controle_pc_produz   numeric(1),
    permite_selecionar_op          numeric(1),
    lote_abate_etiqueta_op_destino numeric(1),
    informar_qtde_pecas            numeric(1),
    possui_etapas_producao         numeric(1),
    localiza_op_said_prod_codbarra numeric(1),
    identifica_produto_produzir    numeric(1),
    permite_alt_dt_impres_sd_prd   numeric(1),
    id_layout_etq_entrada_desossa  numeric,
    id_layout_pre_etq_erro         numeric,
    imprime_etiqueta_erro          numeric(1),
    timeout_pesagem                numeric
);

CREATE TABLE IF NOT EXISTS kalda_pcp.usuario_linha_producao (
    id_linha_producao numeric NOT NULL REFERENCES kalda_pcp.linha_producao,
    usuario           varchar(60) NOT NULL,
    PRIMARY KEY (id_linha_producao, usuario)
);

CREATE TABLE IF NOT EXISTS kalda_pcp.processo (
    id_processo numeric PRIMARY KEY,
    descricao   varchar(100)
);

CREATE TABLE IF NOT EXISTS kalda_pcp.linha_producao_processo (
    id_linha_producao_processo numeric PRIMARY KEY,
    id_linha_producao          numeric NOT NULL REFERENCES kalda_pcp.linha_producao,
    id_processo                numeric NOT NULL REFERENCES kalda_pcp.processo,
    sequencia                  numeric,
    pesagem_entrada            varchar(1),
    pesagem_saida              varchar(1),
    agrupar                    numeric,
    imprimir_etiqueta          numeric(1),
    codigo_almoxarifado        numeric
);
CREATE INDEX IF NOT EXISTS ix_linha_producao_processo_linha
    ON kalda_pcp.linha_producao_processo (id_linha_producao, sequencia);

-- Company production parameters (one row per company).
CREATE TABLE IF NOT EXISTS kalda_pcp.parametros (
    codigo_empresa numeric PRIMARY KEY,
    producao       numeric
);
