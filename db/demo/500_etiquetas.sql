-- Demo plant labels: the box label of both boxing lines and the error label of rejected boxes,
-- in ZPL for 203, 300 and 600 dpi printers, with the products they print. The box label's
-- GS1-128 barcode carries the net weight with the three decimals the label prints (AI 3103); a
-- second symbol under it carries the lot (AI 10), which the first could not hold within the
-- label's width. The gross weight printed is the measured net weight plus the tare that ships
-- with the box.
UPDATE kalda_fis.empresa SET sif = '2146' WHERE codigo_empresa = 1 AND sif IS NULL;

INSERT INTO kalda_pcp.parametro_numero_etiqueta (codigo_empresa, formato_numero_caixa, imprime_empresa)
VALUES (1, '00000000', 0)
ON CONFLICT (codigo_empresa) DO NOTHING;

INSERT INTO kalda_mat.material (codigo_material, descricao, codigo_almoxarifado) VALUES
    (501, 'Cortes bovinos resfriados', 20),
    (502, 'Miúdos bovinos congelados', 20)
ON CONFLICT (codigo_material) DO NOTHING;

INSERT INTO kalda_ven.produto (sequencial_produto, codigo_produto, descricao, codigo_material, codigo_ean14) VALUES
    (5001, '10501', 'PICANHA BOVINA RESFRIADA', 501, '17891234500011'),
    (5002, '10502', 'CONTRAFILÉ BOVINO RESFRIADO', 501, '17891234500028'),
    (5003, '10503', 'FILÉ MIGNON BOVINO RESFRIADO', 501, '17891234500035'),
    (5101, '20301', 'FÍGADO BOVINO CONGELADO', 502, '17891234501018'),
    (5102, '20302', 'CORAÇÃO BOVINO CONGELADO', 502, '17891234501025')
ON CONFLICT DO NOTHING;

INSERT INTO kalda_ven.layout_exp (id_layout_exp, descricao, tipo, id_idioma, ativo, novo_layout, sql,
                                layout_etiqueta, layout_etiqueta_300dpi, layout_etiqueta_600dpi)
VALUES
    (101, 'Etiqueta de caixa (GS1-128)', 'ZPL', 1, 1, 1,
     'SELECT e.razao_social AS empresa_nome,
       e.sif,
       p.descricao AS produto,
       p.codigo_produto,
       CASE WHEN p.descricao LIKE ''%CONGELAD%'' THEN ''MANTER CONGELADO A -18 °C''
            ELSE ''MANTER RESFRIADO DE 0 °C A 4 °C'' END AS conservacao,
       replace(to_char(:PESO_LIQUIDO::numeric, ''FM9990.000''), ''.'', '','') AS peso_liquido,
       replace(to_char(:PESO_BRUTO_BALANCA::numeric, ''FM9990.000''), ''.'', '','') AS peso_bruto,
       to_char(:DATA_PRODUCAO::timestamp, ''DD/MM/YYYY'') AS data_producao,
       to_char(:DATA_VALIDADE::timestamp, ''DD/MM/YYYY'') AS data_validade,
       to_char(:NUMERO_LOTE::numeric, ''FM999999990'') AS numero_lote,
       :NUMERO_CAIXA::varchar AS numero_caixa,
       ''(01)'' || coalesce(p.codigo_ean14, ''00000000000000'')
       || ''(3103)'' || lpad(round(:PESO_LIQUIDO::numeric * 1000)::text, 6, ''0'')
       || ''(11)'' || to_char(:DATA_PRODUCAO::timestamp, ''YYMMDD'')
       || ''(17)'' || to_char(:DATA_VALIDADE::timestamp, ''YYMMDD'')
       || ''(21)'' || :NUMERO_CAIXA::varchar AS gs1,
       ''(10)'' || to_char(:NUMERO_LOTE::numeric, ''FM999999990'') AS gs1_lote
  FROM kalda_ven.produto p
  JOIN kalda_fis.empresa e ON e.codigo_empresa = :CODIGO_EMPRESA::numeric
 WHERE p.sequencial_produto = :SEQUENCIAL_PRODUTO::numeric',
     '^XA
^CI28
^PW812
^LL812
^LH0,0
^FO30,25^A0N,30,30^FD<<EMPRESA_NOME>>^FS
^FO30,62^A0N,22,22^FDS.I.F. <<SIF>>  -  INSPECIONADO^FS
^FO30,95^GB752,3,3^FS
^FO30,115^A0N,46,46^FB752,2,4,L^FD<<PRODUTO>>^FS
^FO30,215^A0N,24,24^FDCÓDIGO <<CODIGO_PRODUTO>>  -  <<CONSERVACAO>>^FS
^FO30,250^GB752,3,3^FS
^FO30,268^A0N,24,24^FDPESO LÍQUIDO^FS
^FO30,298^A0N,64,64^FD<<PESO_LIQUIDO>> kg^FS
^FO430,268^A0N,24,24^FDPESO BRUTO^FS
^FO430,298^A0N,64,64^FD<<PESO_BRUTO>> kg^FS
^FO30,380^GB752,3,3^FS
^FO30,398^A0N,26,26^FDPRODUÇÃO: <<DATA_PRODUCAO>>^FS
^FO430,398^A0N,26,26^FDVALIDADE: <<DATA_VALIDADE>>^FS
^FO30,436^A0N,26,26^FDLOTE: <<NUMERO_LOTE>>^FS
^FO430,436^A0N,26,26^FDCAIXA: <<NUMERO_CAIXA>>^FS
^FO55,490^BY2,3,150^BCN,150,Y,N,N,D^FD<<GS1>>^FS
^FO55,688^BY2,3,80^BCN,80,Y,N,N,D^FD<<GS1_LOTE>>^FS
^XZ',
     '^XA
^CI28
^PW1200
^LL1200
^LH0,0
^FO44,37^A0N,44,44^FD<<EMPRESA_NOME>>^FS
^FO44,92^A0N,33,33^FDS.I.F. <<SIF>>  -  INSPECIONADO^FS
^FO44,140^GB1111,4,4^FS
^FO44,170^A0N,68,68^FB1111,2,6,L^FD<<PRODUTO>>^FS
^FO44,318^A0N,35,35^FDCÓDIGO <<CODIGO_PRODUTO>>  -  <<CONSERVACAO>>^FS
^FO44,369^GB1111,4,4^FS
^FO44,396^A0N,35,35^FDPESO LÍQUIDO^FS
^FO44,440^A0N,95,95^FD<<PESO_LIQUIDO>> kg^FS
^FO635,396^A0N,35,35^FDPESO BRUTO^FS
^FO635,440^A0N,95,95^FD<<PESO_BRUTO>> kg^FS
^FO44,562^GB1111,4,4^FS
^FO44,588^A0N,38,38^FDPRODUÇÃO: <<DATA_PRODUCAO>>^FS
^FO635,588^A0N,38,38^FDVALIDADE: <<DATA_VALIDADE>>^FS
^FO44,644^A0N,38,38^FDLOTE: <<NUMERO_LOTE>>^FS
^FO635,644^A0N,38,38^FDCAIXA: <<NUMERO_CAIXA>>^FS
^FO81,724^BY3,3,222^BCN,222,Y,N,N,D^FD<<GS1>>^FS
^FO81,1016^BY3,3,118^BCN,118,Y,N,N,D^FD<<GS1_LOTE>>^FS
^XZ',
     '^XA
^CI28
^PW2400
^LL2400
^LH0,0
^FO89,74^A0N,89,89^FD<<EMPRESA_NOME>>^FS
^FO89,183^A0N,65,65^FDS.I.F. <<SIF>>  -  INSPECIONADO^FS
^FO89,281^GB2223,9,9^FS
^FO89,340^A0N,136,136^FB2223,2,12,L^FD<<PRODUTO>>^FS
^FO89,635^A0N,71,71^FDCÓDIGO <<CODIGO_PRODUTO>>  -  <<CONSERVACAO>>^FS
^FO89,739^GB2223,9,9^FS
^FO89,792^A0N,71,71^FDPESO LÍQUIDO^FS
^FO89,881^A0N,189,189^FD<<PESO_LIQUIDO>> kg^FS
^FO1271,792^A0N,71,71^FDPESO BRUTO^FS
^FO1271,881^A0N,189,189^FD<<PESO_BRUTO>> kg^FS
^FO89,1123^GB2223,9,9^FS
^FO89,1176^A0N,77,77^FDPRODUÇÃO: <<DATA_PRODUCAO>>^FS
^FO1271,1176^A0N,77,77^FDVALIDADE: <<DATA_VALIDADE>>^FS
^FO89,1289^A0N,77,77^FDLOTE: <<NUMERO_LOTE>>^FS
^FO1271,1289^A0N,77,77^FDCAIXA: <<NUMERO_CAIXA>>^FS
^FO163,1448^BY6,3,443^BCN,443,Y,N,N,D^FD<<GS1>>^FS
^FO163,2032^BY6,3,236^BCN,236,Y,N,N,D^FD<<GS1_LOTE>>^FS
^XZ'),
    (102, 'Etiqueta de caixa rejeitada', 'ZPL', 1, 1, 1,
     'SELECT split_part(pa.mensagem_erro, '':'', 1) AS codigo_erro,
       trim(substr(pa.mensagem_erro, strpos(pa.mensagem_erro, '':'') + 1)) AS texto_erro,
       coalesce(l.descricao, pa.id_linha_producao::text) AS linha,
       to_char(pa.data_criacao, ''DD/MM/YYYY HH24:MI:SS'') AS data_hora,
       coalesce(pa.string_plc, '''') AS leitura,
       pa.id_producao_automatica::text AS id_registro
  FROM kalda_pcp.producao_automatica pa
  LEFT JOIN kalda_pcp.linha_producao l ON l.id_linha_producao = pa.id_linha_producao
 WHERE pa.id_producao_automatica = :NUMERO_CAIXA::numeric',
     '^XA
^CI28
^PW812
^LL812
^LH0,0
^FO30,25^GB752,110,110^FS
^FO30,45^A0N,80,80^FR^FB752,1,0,C^FDCAIXA REJEITADA^FS
^FO30,160^A0N,40,40^FD<<CODIGO_ERRO>>^FS
^FO30,215^A0N,30,30^FB752,4,6,L^FD<<TEXTO_ERRO>>^FS
^FO30,375^GB752,3,3^FS
^FO30,395^A0N,26,26^FDLINHA: <<LINHA>>^FS
^FO30,433^A0N,26,26^FDDATA/HORA: <<DATA_HORA>>^FS
^FO30,471^A0N,26,26^FDLEITURA: <<LEITURA>>^FS
^FO30,509^A0N,26,26^FDREGISTRO: <<ID_REGISTRO>>^FS
^FO55,570^BY3,3,140^BCN,140,Y,N,N^FD<<ID_REGISTRO>>^FS
^XZ',
     '^XA
^CI28
^PW1200
^LL1200
^LH0,0
^FO44,37^GB1111,163,163^FS
^FO44,67^A0N,118,118^FR^FB1111,1,0,C^FDCAIXA REJEITADA^FS
^FO44,236^A0N,59,59^FD<<CODIGO_ERRO>>^FS
^FO44,318^A0N,44,44^FB1111,4,9,L^FD<<TEXTO_ERRO>>^FS
^FO44,554^GB1111,4,4^FS
^FO44,584^A0N,38,38^FDLINHA: <<LINHA>>^FS
^FO44,640^A0N,38,38^FDDATA/HORA: <<DATA_HORA>>^FS
^FO44,696^A0N,38,38^FDLEITURA: <<LEITURA>>^FS
^FO44,752^A0N,38,38^FDREGISTRO: <<ID_REGISTRO>>^FS
^FO81,842^BY4,3,207^BCN,207,Y,N,N^FD<<ID_REGISTRO>>^FS
^XZ',
     '^XA
^CI28
^PW2400
^LL2400
^LH0,0
^FO89,74^GB2223,325,325^FS
^FO89,133^A0N,236,236^FR^FB2223,1,0,C^FDCAIXA REJEITADA^FS
^FO89,473^A0N,118,118^FD<<CODIGO_ERRO>>^FS
^FO89,635^A0N,89,89^FB2223,4,18,L^FD<<TEXTO_ERRO>>^FS
^FO89,1108^GB2223,9,9^FS
^FO89,1167^A0N,77,77^FDLINHA: <<LINHA>>^FS
^FO89,1280^A0N,77,77^FDDATA/HORA: <<DATA_HORA>>^FS
^FO89,1392^A0N,77,77^FDLEITURA: <<LEITURA>>^FS
^FO89,1504^A0N,77,77^FDREGISTRO: <<ID_REGISTRO>>^FS
^FO163,1685^BY9,3,414^BCN,414,Y,N,N^FD<<ID_REGISTRO>>^FS
^XZ')
ON CONFLICT (id_layout_exp) DO NOTHING;

-- Both boxing lines print their rejected boxes on the error label.
UPDATE kalda_pcp.linha_producao SET id_layout_pre_etq_erro = 102
 WHERE id_linha_producao IN (10, 20) AND id_layout_pre_etq_erro IS NULL;
