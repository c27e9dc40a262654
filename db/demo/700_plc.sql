-- PLC tags of the demo workstation ESTACAO01 (company 1), pointing at the simulated conveyor
-- PLC of line-sim with its defaults: Modbus TCP on 127.0.0.1:15020, identifier register 100,
-- station's write register 101, data registers 110 to 141.
-- The workstation's header row may come from another demo file: create it only when missing.
INSERT INTO kalda_pcp.parametro_balanca (id_parametro_balanca, estacao, codigo_empresa)
SELECT COALESCE(MAX(id_parametro_balanca), 0) + 1, 'ESTACAO01', 1
  FROM kalda_pcp.parametro_balanca
HAVING NOT EXISTS (SELECT 1 FROM kalda_pcp.parametro_balanca
                    WHERE estacao = 'ESTACAO01' AND codigo_empresa = 1);

UPDATE kalda_pcp.parametro_balanca
   SET plc_comunicacao = 'MODBUS TCP',
       plc_tag_server = '127.0.0.1:15020',
       plc_tag_identificador = '100',
       plc_tag_read_item1 = '110',
       plc_tag_write_item1 = '101'
 WHERE estacao = 'ESTACAO01'
   AND codigo_empresa = 1;
