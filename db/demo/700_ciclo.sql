-- Demo plant, production side: products, orders scheduled for the day the demo is loaded,
-- pre-labels for today's boxes, and the box readings of a simulated day on the "Velor" line
-- (10) and on the scale/reader line (20), each with the outcome it is meant to produce
-- (view kalda_pcp.v_demo_leitura_caixa, read by the line simulator and the demo).

-- Company parameters, box numbering and movement types.
UPDATE kalda_pcp.parametros
   SET id_tabela_pcp = 1000, utiliza_controle_producao = 0, hora_inicio_dia = TIMESTAMP '2000-01-01 00:00:00', sif = '2146',
       tara_carretilha = 2.5, tara_gancheira = 0.8, reprocessamento = 5, reclassificacao = 6,
       informar_layout_reprocesso = 0, imprime_empresa = 1
 WHERE codigo_empresa = 1;
UPDATE kalda_fis.empresa SET sif = '2146' WHERE codigo_empresa = 1 AND sif IS NULL;
INSERT INTO kalda_pcp.parametro_numero_etiqueta (codigo_empresa, formato_numero_caixa, imprime_empresa)
VALUES (1, '00000000', 1) ON CONFLICT (codigo_empresa) DO NOTHING;
INSERT INTO kalda_mat.tipo_movimentacao (codigo_tipo_movimentacao, descricao, codigo_especie) VALUES
    (1, 'Produção', 'PRD'),
    (5, 'Reprocessamento', 'REP'),
    (6, 'Reclassificação', 'RCL')
ON CONFLICT (codigo_tipo_movimentacao) DO NOTHING;

-- Lines: both boxing lines bone out (origin "P"); line 97 is an old conveyor switched off;
-- line 30 is the deboning line whose weighings feed the traceability balance.
UPDATE kalda_pcp.linha_producao
   SET tipo_processo = 'D', codigo_fabrica = 7, permite_selecionar_op = 0, desativar_controle_pc_produz = 0
 WHERE id_linha_producao IN (10, 20);
UPDATE kalda_pcp.linha_producao SET tipo_processo = 'D' WHERE id_linha_producao = 30;
INSERT INTO kalda_pcp.linha_producao
       (id_linha_producao, codigo_empresa, descricao, ativa, codigo_almoxarifado_producao,
        fornecedor_esteira_automat, utiliza_esteira_automatizada, imprime_etiqueta_erro, timeout_pesagem,
        tipo_processo, codigo_fabrica)
VALUES (97, 1, 'Encaixotamento Antigo (desativado)', 0, 20, 'Velor', 1, 1, 7000, 'D', 7)
ON CONFLICT (id_linha_producao) DO NOTHING;
INSERT INTO kalda_pcp.usuario_linha_producao (id_linha_producao, usuario)
VALUES (97, session_user) ON CONFLICT DO NOTHING;

-- Layouts, materials, product lines, packaging, groups.
-- Box label layouts of the cycle's products, in ZPL for 203, 300 and 600 dpi printers: the box
-- label of the home market and the bilingual export box label. Both carry the company, its
-- S.I.F. number and a GS1-128 barcode: GTIN, net weight in kilograms with the three
-- decimals the label prints (AI 3103), production and expiry dates and the box number as serial;
-- and a second, smaller GS1-128 symbol with the lot (AI 10), which would not fit in the first.
-- The gross weight printed is the measured net weight plus the tare that ships with the box.
-- Rejected boxes print the lines' error label of the label demo.
INSERT INTO kalda_ven.layout_exp (id_layout_exp, descricao, id_idioma, ativo, novo_layout, sql, layout_etiqueta,
                                layout_etiqueta_300dpi, layout_etiqueta_600dpi) VALUES
    (702, 'Etiqueta de caixa padrão (GS1-128)', 14, 1, 1,
     'SELECT e.razao_social AS empresa_nome,
       COALESCE(e.sif, '''') AS sif,
       upper(p.descricao) AS produto,
       p.codigo_produto,
       CASE WHEN upper(p.descricao) LIKE ''%CONGELAD%'' THEN ''CONSERVAR CONGELADO A -18 °C OU MAIS FRIO''
            ELSE ''CONSERVAR RESFRIADO DE 0 °C A 7 °C'' END AS conservacao,
       replace(to_char(:PESO_LIQUIDO::numeric, ''FM9990.000''), ''.'', '','') AS peso_liquido,
       replace(to_char(:PESO_BRUTO_BALANCA::numeric, ''FM9990.000''), ''.'', '','') AS peso_bruto,
       to_char(:DATA_PRODUCAO::timestamp, ''DD/MM/YYYY'') AS data_producao,
       COALESCE(to_char(:DATA_VALIDADE::timestamp, ''DD/MM/YYYY''), '''') AS data_validade,
       to_char(:DATA_PRODUCAO::timestamp, ''YYDDD'') AS lote,
       :NUMERO_CAIXA::varchar AS numero_caixa,
       ''(01)'' || COALESCE(p.codigo_ean14, ''00000000000000'')
       || ''(3103)'' || lpad(round(:PESO_LIQUIDO::numeric * 1000)::text, 6, ''0'')
       || ''(11)'' || to_char(:DATA_PRODUCAO::timestamp, ''YYMMDD'')
       || COALESCE(''(17)'' || to_char(:DATA_VALIDADE::timestamp, ''YYMMDD''), '''')
       || ''(21)'' || :NUMERO_CAIXA::varchar AS gs1,
       ''(10)'' || to_char(:DATA_PRODUCAO::timestamp, ''YYDDD'') AS gs1_lote
  FROM kalda_ven.produto p
  LEFT JOIN kalda_fis.empresa e ON e.codigo_empresa = :CODIGO_EMPRESA::numeric
 WHERE p.sequencial_produto = :SEQUENCIAL_PRODUTO::numeric',
     '^XA
^CI28
^PW812
^LL812
^LH0,0
^FO30,22^A0N,30,30^FD<<EMPRESA_NOME>>^FS
^FO30,58^A0N,22,22^FDBRASIL - INSPECIONADO - S.I.F. <<SIF>>^FS
^FO30,88^GB752,3,3^FS
^FO30,104^A0N,42,42^FB752,2,4,L^FD<<PRODUTO>>^FS
^FO30,196^A0N,22,22^FDCÓD. <<CODIGO_PRODUTO>>  -  <<CONSERVACAO>>^FS
^FO30,228^GB752,3,3^FS
^FO30,244^A0N,24,24^FDPESO LÍQUIDO^FS
^FO30,272^A0N,62,62^FD<<PESO_LIQUIDO>> kg^FS
^FO430,244^A0N,24,24^FDPESO BRUTO^FS
^FO430,272^A0N,62,62^FD<<PESO_BRUTO>> kg^FS
^FO30,348^GB752,3,3^FS
^FO30,364^A0N,26,26^FDFABRICAÇÃO: <<DATA_PRODUCAO>>^FS
^FO430,364^A0N,26,26^FDVALIDADE: <<DATA_VALIDADE>>^FS
^FO30,400^A0N,26,26^FDLOTE: <<LOTE>>^FS
^FO430,400^A0N,26,26^FDCAIXA: <<NUMERO_CAIXA>>^FS
^FO30,436^A0N,20,20^FDINDÚSTRIA BRASILEIRA^FS
^FO55,480^BY2,3,150^BCN,150,Y,N,N,D^FD<<GS1>>^FS
^FO55,680^BY2,3,90^BCN,90,Y,N,N,D^FD<<GS1_LOTE>>^FS
^XZ',
     '^XA
^CI28
^PW1200
^LL1200
^LH0,0
^FO44,33^A0N,44,44^FD<<EMPRESA_NOME>>^FS
^FO44,86^A0N,33,33^FDBRASIL - INSPECIONADO - S.I.F. <<SIF>>^FS
^FO44,130^GB1111,4,4^FS
^FO44,154^A0N,62,62^FB1111,2,6,L^FD<<PRODUTO>>^FS
^FO44,290^A0N,33,33^FDCÓD. <<CODIGO_PRODUTO>>  -  <<CONSERVACAO>>^FS
^FO44,337^GB1111,4,4^FS
^FO44,361^A0N,35,35^FDPESO LÍQUIDO^FS
^FO44,402^A0N,92,92^FD<<PESO_LIQUIDO>> kg^FS
^FO635,361^A0N,35,35^FDPESO BRUTO^FS
^FO635,402^A0N,92,92^FD<<PESO_BRUTO>> kg^FS
^FO44,514^GB1111,4,4^FS
^FO44,538^A0N,38,38^FDFABRICAÇÃO: <<DATA_PRODUCAO>>^FS
^FO635,538^A0N,38,38^FDVALIDADE: <<DATA_VALIDADE>>^FS
^FO44,591^A0N,38,38^FDLOTE: <<LOTE>>^FS
^FO635,591^A0N,38,38^FDCAIXA: <<NUMERO_CAIXA>>^FS
^FO44,644^A0N,30,30^FDINDÚSTRIA BRASILEIRA^FS
^FO81,709^BY3,3,222^BCN,222,Y,N,N,D^FD<<GS1>>^FS
^FO81,1000^BY3,3,130^BCN,130,Y,N,N,D^FD<<GS1_LOTE>>^FS
^XZ',
     '^XA
^CI28
^PW2400
^LL2400
^LH0,0
^FO89,65^A0N,89,89^FD<<EMPRESA_NOME>>^FS
^FO89,171^A0N,65,65^FDBRASIL - INSPECIONADO - S.I.F. <<SIF>>^FS
^FO89,260^GB2223,9,9^FS
^FO89,307^A0N,124,124^FB2223,2,12,L^FD<<PRODUTO>>^FS
^FO89,579^A0N,65,65^FDCÓD. <<CODIGO_PRODUTO>>  -  <<CONSERVACAO>>^FS
^FO89,674^GB2223,9,9^FS
^FO89,721^A0N,71,71^FDPESO LÍQUIDO^FS
^FO89,804^A0N,183,183^FD<<PESO_LIQUIDO>> kg^FS
^FO1271,721^A0N,71,71^FDPESO BRUTO^FS
^FO1271,804^A0N,183,183^FD<<PESO_BRUTO>> kg^FS
^FO89,1029^GB2223,9,9^FS
^FO89,1076^A0N,77,77^FDFABRICAÇÃO: <<DATA_PRODUCAO>>^FS
^FO1271,1076^A0N,77,77^FDVALIDADE: <<DATA_VALIDADE>>^FS
^FO89,1182^A0N,77,77^FDLOTE: <<LOTE>>^FS
^FO1271,1182^A0N,77,77^FDCAIXA: <<NUMERO_CAIXA>>^FS
^FO89,1289^A0N,59,59^FDINDÚSTRIA BRASILEIRA^FS
^FO163,1419^BY6,3,443^BCN,443,Y,N,N,D^FD<<GS1>>^FS
^FO163,2004^BY6,3,260^BCN,260,Y,N,N,D^FD<<GS1_LOTE>>^FS
^XZ'),
    (703, 'Etiqueta de caixa exportação (GS1-128)', 1, 1, 1,
     'SELECT e.razao_social AS empresa_nome,
       COALESCE(e.sif, '''') AS sif,
       upper(p.descricao) AS produto,
       p.codigo_produto,
       CASE WHEN upper(p.descricao) LIKE ''%CONGELAD%'' THEN ''CONSERVAR CONGELADO A -18 °C OU MAIS FRIO''
            ELSE ''CONSERVAR RESFRIADO DE 0 °C A 7 °C'' END AS conservacao,
       replace(to_char(:PESO_LIQUIDO::numeric, ''FM9990.000''), ''.'', '','') AS peso_liquido,
       replace(to_char(:PESO_BRUTO_BALANCA::numeric, ''FM9990.000''), ''.'', '','') AS peso_bruto,
       to_char(:DATA_PRODUCAO::timestamp, ''DD/MM/YYYY'') AS data_producao,
       COALESCE(to_char(:DATA_VALIDADE::timestamp, ''DD/MM/YYYY''), '''') AS data_validade,
       to_char(:DATA_PRODUCAO::timestamp, ''YYDDD'') AS lote,
       :NUMERO_CAIXA::varchar AS numero_caixa,
       ''(01)'' || COALESCE(p.codigo_ean14, ''00000000000000'')
       || ''(3103)'' || lpad(round(:PESO_LIQUIDO::numeric * 1000)::text, 6, ''0'')
       || ''(11)'' || to_char(:DATA_PRODUCAO::timestamp, ''YYMMDD'')
       || COALESCE(''(17)'' || to_char(:DATA_VALIDADE::timestamp, ''YYMMDD''), '''')
       || ''(21)'' || :NUMERO_CAIXA::varchar AS gs1,
       ''(10)'' || to_char(:DATA_PRODUCAO::timestamp, ''YYDDD'') AS gs1_lote,
       CASE WHEN upper(p.descricao) LIKE ''%MAMINHA%'' THEN ''CHILLED BEEF - BOTTOM SIRLOIN TRI-TIP''
            ELSE ''BEEF - PRODUCT '' || p.codigo_produto END AS product,
       CASE WHEN upper(p.descricao) LIKE ''%CONGELAD%'' THEN ''KEEP FROZEN AT -18 °C OR BELOW''
            ELSE ''KEEP CHILLED 0 °C TO 7 °C'' END AS keep
  FROM kalda_ven.produto p
  LEFT JOIN kalda_fis.empresa e ON e.codigo_empresa = :CODIGO_EMPRESA::numeric
 WHERE p.sequencial_produto = :SEQUENCIAL_PRODUTO::numeric',
     '^XA
^CI28
^PW812
^LL812
^LH0,0
^FO30,22^A0N,30,30^FD<<EMPRESA_NOME>>^FS
^FO30,58^A0N,22,22^FDPRODUCT OF BRAZIL - S.I.F. <<SIF>>^FS
^FO30,88^GB752,3,3^FS
^FO30,104^A0N,38,38^FD<<PRODUCT>>^FS
^FO30,146^A0N,26,26^FD<<PRODUTO>>^FS
^FO30,184^A0N,22,22^FD<<KEEP>> / <<CONSERVACAO>>^FS
^FO30,216^GB752,3,3^FS
^FO30,232^A0N,22,22^FDNET WEIGHT / PESO LÍQUIDO^FS
^FO30,260^A0N,62,62^FD<<PESO_LIQUIDO>> kg^FS
^FO430,232^A0N,22,22^FDGROSS WEIGHT / PESO BRUTO^FS
^FO430,260^A0N,62,62^FD<<PESO_BRUTO>> kg^FS
^FO30,336^GB752,3,3^FS
^FO30,352^A0N,24,24^FDPRODUCTION / FABRICAÇÃO: <<DATA_PRODUCAO>>^FS
^FO30,386^A0N,24,24^FDBEST BEFORE / VALIDADE: <<DATA_VALIDADE>>^FS
^FO30,420^A0N,24,24^FDLOT / LOTE: <<LOTE>>^FS
^FO430,420^A0N,24,24^FDBOX / CAIXA: <<NUMERO_CAIXA>>^FS
^FO55,470^BY2,3,150^BCN,150,Y,N,N,D^FD<<GS1>>^FS
^FO55,670^BY2,3,90^BCN,90,Y,N,N,D^FD<<GS1_LOTE>>^FS
^XZ',
     '^XA
^CI28
^PW1200
^LL1200
^LH0,0
^FO44,33^A0N,44,44^FD<<EMPRESA_NOME>>^FS
^FO44,86^A0N,33,33^FDPRODUCT OF BRAZIL - S.I.F. <<SIF>>^FS
^FO44,130^GB1111,4,4^FS
^FO44,154^A0N,56,56^FD<<PRODUCT>>^FS
^FO44,216^A0N,38,38^FD<<PRODUTO>>^FS
^FO44,272^A0N,33,33^FD<<KEEP>> / <<CONSERVACAO>>^FS
^FO44,319^GB1111,4,4^FS
^FO44,343^A0N,33,33^FDNET WEIGHT / PESO LÍQUIDO^FS
^FO44,384^A0N,92,92^FD<<PESO_LIQUIDO>> kg^FS
^FO635,343^A0N,33,33^FDGROSS WEIGHT / PESO BRUTO^FS
^FO635,384^A0N,92,92^FD<<PESO_BRUTO>> kg^FS
^FO44,497^GB1111,4,4^FS
^FO44,520^A0N,35,35^FDPRODUCTION / FABRICAÇÃO: <<DATA_PRODUCAO>>^FS
^FO44,570^A0N,35,35^FDBEST BEFORE / VALIDADE: <<DATA_VALIDADE>>^FS
^FO44,621^A0N,35,35^FDLOT / LOTE: <<LOTE>>^FS
^FO635,621^A0N,35,35^FDBOX / CAIXA: <<NUMERO_CAIXA>>^FS
^FO81,695^BY3,3,222^BCN,222,Y,N,N,D^FD<<GS1>>^FS
^FO81,985^BY3,3,130^BCN,130,Y,N,N,D^FD<<GS1_LOTE>>^FS
^XZ',
     '^XA
^CI28
^PW2400
^LL2400
^LH0,0
^FO89,65^A0N,89,89^FD<<EMPRESA_NOME>>^FS
^FO89,171^A0N,65,65^FDPRODUCT OF BRAZIL - S.I.F. <<SIF>>^FS
^FO89,260^GB2223,9,9^FS
^FO89,307^A0N,112,112^FD<<PRODUCT>>^FS
^FO89,432^A0N,77,77^FD<<PRODUTO>>^FS
^FO89,544^A0N,65,65^FD<<KEEP>> / <<CONSERVACAO>>^FS
^FO89,638^GB2223,9,9^FS
^FO89,686^A0N,65,65^FDNET WEIGHT / PESO LÍQUIDO^FS
^FO89,768^A0N,183,183^FD<<PESO_LIQUIDO>> kg^FS
^FO1271,686^A0N,65,65^FDGROSS WEIGHT / PESO BRUTO^FS
^FO1271,768^A0N,183,183^FD<<PESO_BRUTO>> kg^FS
^FO89,993^GB2223,9,9^FS
^FO89,1040^A0N,71,71^FDPRODUCTION / FABRICAÇÃO: <<DATA_PRODUCAO>>^FS
^FO89,1141^A0N,71,71^FDBEST BEFORE / VALIDADE: <<DATA_VALIDADE>>^FS
^FO89,1241^A0N,71,71^FDLOT / LOTE: <<LOTE>>^FS
^FO1271,1241^A0N,71,71^FDBOX / CAIXA: <<NUMERO_CAIXA>>^FS
^FO163,1389^BY6,3,443^BCN,443,Y,N,N,D^FD<<GS1>>^FS
^FO163,1960^BY6,3,260^BCN,260,Y,N,N,D^FD<<GS1_LOTE>>^FS
^XZ')
ON CONFLICT (id_layout_exp) DO NOTHING;
INSERT INTO kalda_mat.material (codigo_material, descricao, id_layout_exp, codigo_almoxarifado) VALUES
    (7001, 'Cortes bovinos resfriados', 702, 20),
    (7002, 'Miúdos bovinos congelados', 702, 21)
ON CONFLICT (codigo_material) DO NOTHING;
INSERT INTO kalda_ven.linha (sequencial_linha, descricao, origem) VALUES
    (1, 'Bovinos in natura', 'P')
ON CONFLICT (sequencial_linha) DO NOTHING;
INSERT INTO kalda_ven.embalagem (id_embalagem, descricao, peso, utiliza_embalagem_plastica, peso_embalagem_plastica) VALUES
    (1, 'Caixa de papelão 27 kg', 0.8, 0, 0),
    (2, 'Caixa de papelão com saco plástico', 0.8, 1, 0.05)
ON CONFLICT (id_embalagem) DO NOTHING;
INSERT INTO kalda_ven.grupo_produto (id_grupo_produto, descricao) VALUES
    (1, 'Cortes do traseiro'),
    (2, 'Miúdos')
ON CONFLICT (id_grupo_produto) DO NOTHING;

-- Products (the packaging weight is also the tare the ERP's gross-weight routine gives).
INSERT INTO kalda_ven.produto
       (sequencial_produto, codigo_produto, descricao, peso_embalagem, tara_por_peca, codigo_material,
        sequencial_linha, id_grupo_produto, peso_liquido, peso_bruto, permite_peso_padrao, tipo_peso_padrao,
        variacao_peso_padrao_minimo, variacao_peso_padrao_maximo, dias_validade, calcula_validade_sobre,
        tipo_classificacao, utiliza_gancheira, tara_gancheira, tara_carretilha, id_embalagem)
VALUES
    (101, '1001', 'Picanha bovina resfriada',        0.8, 0, 7001, 1, 1, 15, 20, 0, NULL, 0, 0, 45, 'E', NULL, 0, 0, 0, 1),
    (102, '1002', 'Contrafilé bovino resfriado',     0.8, 0, 7001, 1, 1, 18, 20, 0, NULL, 0, 0, 45, 'E', NULL, 0, 0, 0, 1),
    (103, '1003', 'Alcatra bovina peso padrão',      0.8, 0, 7001, 1, 1, 10, 11, 1, 'V', 0.2, 0.3, 45, 'E', NULL, 0, 0, 0, 1),
    (104, '1004', 'Costela bovina serrada',          0.8, 0, 7001, 1, 1, 40, 45, 0, NULL, 0, 0, 30, 'E', 'CCO', 1, 0, 0, 1),
    (105, '1005', 'Fraldinha bovina (sem ordem)',    0.8, 0, 7001, 1, 1, 12, 13, 0, NULL, 0, 0, 45, 'E', NULL, 0, 0, 0, 1),
    (106, '1006', 'Maminha bovina exportação',       0.8, 0, 7001, 1, 1, 12, 13, 0, NULL, 0, 0, 60, 'A', NULL, 0, 0, 0, 1),
    (201, '2001', 'Fígado bovino congelado',         0.8, 0, 7002, 1, 2, 10, 11, 0, NULL, 0, 0, 365, 'E', NULL, 0, 0, 0, 2),
    (202, '2002', 'Coração bovino congelado',        0.8, 0, 7002, 1, 2, 8, 9, 0, NULL, 0, 0, 365, 'E', NULL, 0, 0, 0, 1),
    (203, '2003', 'Rim bovino congelado',            0.8, 0, 7002, 1, 2, 10, 11, 0, NULL, 0, 0, 365, 'E', NULL, 0, 0, 0, 1)
ON CONFLICT (sequencial_produto) DO NOTHING;
-- GTIN of the cycle's products, for the GS1-128 barcode of their box labels.
UPDATE kalda_ven.produto p SET codigo_ean14 = g.gtin
  FROM (VALUES (101, '17891234520019'),
              (102, '17891234520026'),
              (103, '17891234520033'),
              (104, '17891234520040'),
              (105, '17891234520057'),
              (106, '17891234520064'),
              (201, '17891234520071'),
              (202, '17891234520088'),
              (203, '17891234520095')) g(sequencial_produto, gtin)
 WHERE p.sequencial_produto = g.sequencial_produto AND p.codigo_ean14 IS NULL;

-- Destinations: the home market, and an export market with piece control.
INSERT INTO kalda_pec.destino_abate
       (id_destino_abate, descricao, sigla, utiliza_controle_peca, mercado_interno, tipo_destino, modelo_rastreabilidade)
VALUES (1, 'Mercado interno', 'MI', 0, 1, 'D', 'N'),
       (2, 'Exportação União Europeia', 'UE', 1, 0, 'E', 'S')
ON CONFLICT (id_destino_abate) DO NOTHING;
INSERT INTO kalda_ven.ordem_venda (id_ordem_venda, id_destino_abate) VALUES (1, 2)
ON CONFLICT (id_ordem_venda) DO NOTHING;

-- Orders: the company's default (generic) order of line 10, today's schedule of line 10
-- (ahead of the default by priority), today's export order with piece control, and today's
-- schedule of line 20.
INSERT INTO kalda_pcp.tabela_pcp
       (id_tabela_pcp, codigo_empresa, id_linha_producao, situacao, descricao, prioridade,
        data_programacao, operacao, origem, id_ordem_venda)
VALUES (1000, 1, 10, 'A', 'Ordem padrão cortes nobres', 9, NULL, 'N', 'P', NULL),
       (1001, 1, 10, 'A', 'Programação do dia - cortes nobres', 1, CURRENT_DATE, 'N', 'P', NULL),
       (1002, 1, 20, 'A', 'Programação do dia - miúdos', 1, CURRENT_DATE, 'N', 'P', NULL),
       (1003, 1, 10, 'A', 'Exportação UE - maminha', 2, CURRENT_DATE, 'P', 'P', 1)
ON CONFLICT (id_tabela_pcp) DO NOTHING;

INSERT INTO kalda_pcp.item_tabela_pcp
       (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao, prioridade_producao,
        quantidade_produzir, qtd_minima_pecas, qtd_maxima_pecas, limite_minimo_peso, limite_maximo_peso,
        tipo_unidade_medida, id_idioma, id_ordem_venda, fator_rastreabilidade_desossa, id_layout_exp)
VALUES
    -- default order: picanha and the CCO ribs
    (10001, 1000, 101, 'A', 1, 5000, 2, 12, 10, 30, 'P', NULL, NULL, NULL, NULL),
    (10002, 1000, 104, 'A', 2, 5000, 4, 12, 20, 60, 'P', NULL, NULL, NULL, NULL),
    -- today's schedule: picanha again, contrafilé with limits from its gross weight, standard-weight alcatra
    (10011, 1001, 101, 'A', 1, 3000, 2, 12, 10, 30, 'P', NULL, NULL, NULL, NULL),
    (10012, 1001, 102, 'A', 2, 3000, 1, 10, NULL, NULL, 'P', NULL, NULL, NULL, NULL),
    (10013, 1001, 103, 'A', 3, 3000, 1, 10, NULL, NULL, 'P', NULL, NULL, NULL, NULL),
    -- export order: maminha, two pieces per head entered
    (10031, 1003, 106, 'A', 1, 500, 1, 10, 5, 30, 'P', 1, 1, 2, 703),
    -- line 20: liver, heart by units (3 boxes), kidney by weight (20 kg)
    (10021, 1002, 201, 'A', 1, 2000, 0, 20, 5, 20, 'P', NULL, NULL, NULL, NULL),
    (10022, 1002, 202, 'A', 2, 3, 0, 10, 2, 20, 'U', NULL, NULL, NULL, NULL),
    (10023, 1002, 203, 'A', 3, 20, 0, 10, 2, 20, 'P', NULL, NULL, NULL, NULL)
ON CONFLICT (id_item_tabela_pcp) DO NOTHING;

-- Raw material of the export order: three heads deboned on line 30.
INSERT INTO kalda_pcp.ordem_producao (id_ordem_producao, id_tabela_pcp, id_linha_producao)
VALUES (1, 1003, 30) ON CONFLICT (id_ordem_producao) DO NOTHING;
INSERT INTO kalda_pcp.pesagem_desossa (id_pesagem_desossa, id_ordem_producao, peso)
VALUES (1, 1, 121.5), (2, 1, 118.2), (3, 1, 125.0) ON CONFLICT (id_pesagem_desossa) DO NOTHING;

-- The simulated day: every reading with the outcome it must produce. The barcode is the
-- product code (9 digits), the pre-label serial (10 digits), temperature and line-type codes,
-- "%", the pieces (2 digits), "%"; the weight in grams and "g" follow (on line 20 the scale
-- appends them).
CREATE OR REPLACE VIEW kalda_pcp.v_demo_leitura_caixa AS
SELECT v.sequencia, v.id_linha_producao,
       lpad(v.produto::text, 9, '0') || lpad(v.serial::text, 10, '0') || '11%' || v.pecas || '%' codigo_barras,
       v.peso_gramas,
       lpad(v.produto::text, 9, '0') || lpad(v.serial::text, 10, '0') || '11%' || v.pecas || '%'
           || v.peso_gramas || 'g' leitura,
       v.resultado, v.descricao
  FROM (VALUES
    (1,  10, 1001, 1000001, '06', '15230', 'Gerado Lote Entrada', 'picanha, ordem do dia antes da padrão'),
    (2,  10, 1002, 1000002, '04', '21000', 'Gerado Lote Entrada', 'contrafilé, limites pelo peso bruto'),
    (3,  10, 1003, 1000003, '03', '10900', 'Gerado Lote Entrada', 'alcatra gravada com o peso padrão'),
    (4,  10, 1004, 1000004, '08', '45000', 'Gerado Lote Entrada', 'costela CCO, tara com carretilha e gancheira'),
    (5,  10, 1006, 1000005, '04', '12000', 'Gerado Lote Entrada', 'maminha exportação, peças rastreadas'),
    (6,  10, 1001, 1000001, '06', '15230', 'ERROR_0005', 'pré-etiqueta já usada'),
    (7,  10,    0, 1000006, '06', '15230', 'ERROR_0001', 'código de produto zerado'),
    (8,  10, 1001,       0, '06', '15230', 'ERROR_0001', 'serial zerado'),
    (9,  10, 1001, 1099999, '06', '15230', 'ERROR_0004', 'pré-etiqueta inexistente'),
    (10, 10, 1001, 1000007, '06', '15230', 'ERROR_0014', 'pré-etiqueta de linha desativada'),
    (11, 10, 1001, 1000008, '06', '15230', 'ERROR_0018', 'amostra pendente de coleta'),
    (12, 10, 1001, 1000009, '06', '0',     'ERROR_0002', 'peso zero'),
    (13, 10, 1001, 1000010, '00', '15230', 'ERROR_0010', 'sem peças na linha do CLP'),
    (14, 10, 1005, 1000011, '06', '15230', 'ERROR_0006', 'produto sem ordem de produção'),
    (15, 10, 1001, 1000012, '06', '8000',  'ERROR_0008', 'peso abaixo do mínimo'),
    (16, 10, 1001, 1000013, '06', '35000', 'ERROR_0009', 'peso acima do máximo'),
    (17, 10, 1001, 1000014, '01', '15230', 'ERROR_0011', 'peças abaixo do mínimo'),
    (18, 10, 1001, 1000015, '15', '15230', 'ERROR_0012', 'peças acima do máximo'),
    (19, 10, 1003, 1000016, '03', '11500', 'ERROR_0015', 'fora do peso padrão'),
    (20, 10, 1006, 1000017, '04', '12000', 'ERROR_0017', 'peças além da matéria-prima rastreada'),
    (21, 10, 1001, 1000018, '07', '16420', 'Gerado Lote Entrada', 'picanha'),
    (22, 10, 1002, 1000019, '05', '22150', 'Gerado Lote Entrada', 'contrafilé'),
    (23, 10, 1001, 1000020, '06', '14980', 'Gerado Lote Entrada', 'picanha'),
    (24, 10, 1003, 1000021, '03', '10750', 'Gerado Lote Entrada', 'alcatra peso padrão'),
    (25, 10, 1002, 1000022, '04', '19870', 'Gerado Lote Entrada', 'contrafilé'),
    (101, 20, 2001, 2000001, '10', '10050', 'Gerado Lote Entrada', 'fígado com saco plástico'),
    (102, 20, 2002, 2000002, '00', '6300',  'Gerado Lote Entrada', 'coração, 1 de 3 caixas'),
    (103, 20, 2002, 2000003, '00', '6150',  'Gerado Lote Entrada', 'coração, 2 de 3 caixas'),
    (104, 20, 2002, 2000004, '00', '6420',  'Gerado Lote Entrada', 'coração, 3 de 3: item concluído'),
    (105, 20, 2002, 2000005, '00', '6200',  'ERROR_0006', 'coração: item já concluído, sem ordem'),
    (106, 20, 2003, 2000006, '02', '10300', 'Gerado Lote Entrada', 'rim, 9,5 kg de 20 kg'),
    (107, 20, 2003, 2000007, '02', '11600', 'Gerado Lote Entrada', 'rim, 20,3 kg de 20 kg: item concluído'),
    (108, 20, 2001, 2000008, '10', '25000', 'ERROR_0009', 'fígado acima do máximo')
  ) v(sequencia, id_linha_producao, produto, serial, pecas, peso_gramas, resultado, descricao);
GRANT SELECT ON kalda_pcp.v_demo_leitura_caixa TO kalda_user;

-- Today's pre-labels behind those readings (the unknown serial 1099999 has none). They also
-- carry the reading's pieces and gross weight (net + tare), from which line-sim --db makes the
-- reading of a pre-label that has no box yet.
INSERT INTO kalda_pcp.pre_etiqueta
       (id_pre_etiqueta, sequencial_produto, id_tabela_pcp, id_linha_producao, data_criacao, amostra,
        data_coleta_amostra, peso_liquido, tara, pecas)
SELECT DISTINCT ON (r.serial) r.serial, p.sequencial_produto, NULL::numeric,
       CASE WHEN r.serial = 1000007 THEN 97 ELSE r.id_linha_producao END,
       CURRENT_DATE + time '06:00',
       CASE WHEN r.serial = 1000008 THEN 'S' ELSE 'N' END, NULL::timestamp,
       round(r.gramas / 1000 - 0.8, 3), 0.8, r.pecas
  FROM (SELECT id_linha_producao, substr(codigo_barras, 10, 10)::numeric serial,
               ltrim(substr(codigo_barras, 1, 9), '0') codigo, substr(codigo_barras, 23, 2)::numeric pecas,
               peso_gramas::numeric gramas
          FROM kalda_pcp.v_demo_leitura_caixa) r
  LEFT JOIN kalda_ven.produto p ON p.codigo_produto = r.codigo
 WHERE r.serial NOT IN (0, 1099999)
ORDER BY r.serial
ON CONFLICT (id_pre_etiqueta) DO NOTHING;

-- The plant's sequences continue after every row the demo holds (the station's day of log
-- rows and boxes among them), as they would on a real server.
SELECT setval('kalda_pcp.sq_producao_automatica',
              GREATEST((SELECT COALESCE(max(id_producao_automatica), 0) FROM kalda_pcp.producao_automatica)::bigint,
                       (SELECT last_value FROM kalda_pcp.sq_producao_automatica)));
SELECT setval('kalda_pcp.sq_lote_entrada',
              GREATEST((SELECT COALESCE(max(id_lote_entrada), 0) FROM kalda_pcp.lote_entrada)::bigint,
                       (SELECT last_value FROM kalda_pcp.sq_lote_entrada)));
