-- Demo plant, lot separation: an export market that groups the boxes of a product into lots
-- of 100 kg per production day, with the first and the last box of each lot and three boxes
-- spread over it taken as inspection samples; today's order of line 10 for it, its
-- pre-labels, and the readings of a day on that order with the outcome each must produce
-- (view kalda_pcp.v_demo_leitura_lote).

INSERT INTO kalda_pec.destino_abate
       (id_destino_abate, descricao, sigla, utiliza_controle_peca, mercado_interno, tipo_destino,
        modelo_rastreabilidade)
VALUES (3, 'Exportação China', 'CN', 0, 0, 'E', 'N')
ON CONFLICT (id_destino_abate) DO NOTHING;
UPDATE kalda_pec.destino_abate
   SET utiliza_separacao_lote = 1, qtde_maxima_kg_lote = 100, formatacao_lote = 'DDMMAA-PRODUTO-SEQ',
       tempo_parada_lote = 0.125,  -- three hours without a box start a new lot
       coleta_primeira_caixa_lote = 1, coleta_ultima_caixa_lote = 1, coleta_aleatoria_caixa_lote = 1,
       qtde_caixa_coleta_lote = 3, utiliza_coleta_lote = 1, controle_lote_por_op = 0, programado_op = 1
 WHERE id_destino_abate = 3;
INSERT INTO kalda_ven.ordem_venda (id_ordem_venda, id_destino_abate) VALUES (2, 3)
ON CONFLICT (id_ordem_venda) DO NOTHING;

INSERT INTO kalda_ven.produto
       (sequencial_produto, codigo_produto, descricao, peso_embalagem, tara_por_peca, codigo_material,
        sequencial_linha, id_grupo_produto, peso_liquido, peso_bruto, permite_peso_padrao, tipo_peso_padrao,
        variacao_peso_padrao_minimo, variacao_peso_padrao_maximo, dias_validade, calcula_validade_sobre,
        tipo_classificacao, utiliza_gancheira, tara_gancheira, tara_carretilha, id_embalagem)
VALUES (107, '1007', 'Cupim bovino exportação China', 0.8, 0, 7001, 1, 1, 10, 11, 0, NULL, 0, 0, 60, 'E',
        NULL, 0, 0, 0, 1)
ON CONFLICT (sequencial_produto) DO NOTHING;

INSERT INTO kalda_pcp.tabela_pcp
       (id_tabela_pcp, codigo_empresa, id_linha_producao, situacao, descricao, prioridade,
        data_programacao, operacao, origem, id_ordem_venda)
VALUES (1004, 1, 10, 'A', 'Exportação China - cupim', 3, CURRENT_DATE, 'N', 'P', 2)
ON CONFLICT (id_tabela_pcp) DO NOTHING;
INSERT INTO kalda_pcp.item_tabela_pcp
       (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao, prioridade_producao,
        quantidade_produzir, qtd_minima_pecas, qtd_maxima_pecas, limite_minimo_peso, limite_maximo_peso,
        tipo_unidade_medida, id_idioma, id_ordem_venda)
VALUES (10041, 1004, 107, 'A', 1, 400, 1, 10, 5, 30, 'P', NULL, 2)
ON CONFLICT (id_item_tabela_pcp) DO NOTHING;

-- A day on the lot: boxes of 10 kg net (0.8 kg of packaging). The first box opens lot 1 and
-- is a sample; samples follow when the lot has produced 25, 50 and 75 kg (rounded, halves to
-- even); the box after which one more average box reaches 100 kg is the last sample; the
-- next box finds the lot full with every sample taken and opens lot 2.
CREATE OR REPLACE VIEW kalda_pcp.v_demo_leitura_lote AS
SELECT v.sequencia, 10 id_linha_producao,
       lpad('1007', 9, '0') || lpad(v.serial::text, 10, '0') || '11%04%' || v.peso_gramas || 'g' leitura,
       v.serial, v.resultado, v.lote, v.sequencia_etiqueta, v.descricao
  FROM (VALUES
    (1,  1000101, '10800', 'ERROR_0020',          1, 1,  'primeira caixa do dia: abre o lote 1, amostra'),
    (2,  1000102, '10800', 'Gerado Lote Entrada', 1, 2,  'lote com 10 kg'),
    (3,  1000103, '10800', 'Gerado Lote Entrada', 1, 3,  'lote com 20 kg'),
    (4,  1000104, '10800', 'ERROR_0020',          1, 4,  'lote com 30 kg, passou de 25: amostra'),
    (5,  1000105, '10800', 'Gerado Lote Entrada', 1, 5,  'lote com 40 kg'),
    (6,  1000106, '10800', 'ERROR_0020',          1, 6,  'lote com 50 kg: amostra'),
    (7,  1000107, '10800', 'Gerado Lote Entrada', 1, 7,  'lote com 60 kg'),
    (8,  1000108, '10800', 'Gerado Lote Entrada', 1, 8,  'lote com 70 kg'),
    (9,  1000109, '10800', 'ERROR_0020',          1, 9,  'lote com 80 kg, passou de 75: amostra'),
    (10, 1000110, '10800', 'ERROR_0020',          1, 10, 'lote com 90 kg: a próxima caixa média completa 100 kg, última amostra'),
    (11, 1000111, '10800', 'ERROR_0020',          2, 1,  'lote 1 cheio e com as amostras: abre o lote 2, amostra'),
    (12, 1000112, '10800', 'Gerado Lote Entrada', 2, 2,  'lote 2 com 10 kg')
  ) v(sequencia, serial, peso_gramas, resultado, lote, sequencia_etiqueta, descricao);
GRANT SELECT ON kalda_pcp.v_demo_leitura_lote TO kalda_user;

-- Pre-labels of the order (the readings above, and more for the demo to go on).
INSERT INTO kalda_pcp.pre_etiqueta
       (id_pre_etiqueta, sequencial_produto, id_tabela_pcp, id_linha_producao, data_criacao, amostra)
SELECT s, 107, 1004, 10, CURRENT_DATE + time '06:00', 'N'
  FROM generate_series(1000101, 1000160) s
ON CONFLICT (id_pre_etiqueta) DO NOTHING;
