-- Peripherals of the demo workstation ESTACAO01 (company 1), for line 20 (scale and reader):
--   reader on COM2: 25 characters followed by CR LF;
--   default scale item: serial scale on COM1, 9600 8N1, frames STX + "S" (stable) or "M"
--   (moving) + 7 digits with 3 implied decimals + ETX, e.g. STX "S0012345" ETX = 12.345 kg;
--   second item: the same scale model over TCP at 127.0.0.1:4001, 8-character frames after STX;
--   label printer: raw TCP at 127.0.0.1:19100 (line-sim's printer).
-- COM1/COM2 reach the simulated devices through the settings Serial/COM1 and Serial/COM2
-- (KALDA_SERIAL_COM1, KALDA_SERIAL_COM2).
-- The header row may come from another demo file: create it only when missing, then set
-- the peripheral columns.
INSERT INTO kalda_pcp.balanca (id_balanca, nome_modelo_balanca, rotina, forma_envio_peso,
                               posicao_inicio_seq_pesagem, tamanho_seq_pesagem)
VALUES (1, 'Balança Genérica STX/ETX', 'G', 0, 0, 0)
ON CONFLICT (id_balanca) DO NOTHING;

INSERT INTO kalda_pcp.parametro_balanca (id_parametro_balanca, estacao, codigo_empresa)
SELECT COALESCE(MAX(id_parametro_balanca), 0) + 1, 'ESTACAO01', 1
  FROM kalda_pcp.parametro_balanca
HAVING NOT EXISTS (SELECT 1 FROM kalda_pcp.parametro_balanca
                    WHERE estacao = 'ESTACAO01' AND codigo_empresa = 1);

UPDATE kalda_pcp.parametro_balanca
   SET balanca = 'Balança Genérica STX/ETX', armazena_buffer = 0, porta = 'COM1', sleep = 0,
       caracter_estab = 'S', caracter_zerada = 'Z', mascara_string_peso = NULL,
       utiliza_estabilizacao_balanca = 1, tamanho_string = 7, numero_decimais = 3,
       inicio_string = 2, fim_string = 3, posicoes_peso = 2, posicoes_estab = 1,
       quantidade_verificacao_peso = 3, variacao_verificacao_peso = 0, bits_segundos = 9600,
       bits_dados = 8, bits_parada = 1, paridade = 'Nenhum', controle_fluxo = 'Nenhum',
       intervalo_peso = 0, utiliza_estabilizacao_balancao = 1,
       porta_leitor = 'COM2', tipo_leitor = 'Serial', string_inicio_leitor = '',
       string_fim_leitor = E'\r\n', bits_segundos_leitor = 9600, bits_dados_leitor = 8,
       bits_parada_leitor = 1, paridade_leitor = 'Nenhum', controle_fluxo_leitor = 'Nenhum',
       enviar_feedback_leitor_serial = 0, ativa_leitor_2 = 0, utiliza_leitor_ph = 0,
       usa_spool_impressao_etiqueta = 0, terminal_sem_porta_serial = 0, utiliza_rfid = 0,
       equip_clas_utiliza = 0, trocar_prod_balanca_zerada = 0,
       porta_impressora_1 = '127.0.0.1:19100', porta_impressora_2 = NULL, terminal_dif = 0
 WHERE estacao = 'ESTACAO01'
   AND codigo_empresa = 1;

INSERT INTO kalda_pcp.parametro_balanca_item
       (id_parametro_balanca_item, id_parametro_balanca, id_balanca, padrao, descricao_balanca,
        porta, ip, ip_porta, comunicacao, detectar_porta_serial, comando_leitura_balanca,
        protocolo_captura_peso, tamanho_buffer)
SELECT i.id, p.id_parametro_balanca, 1, i.padrao, i.descricao, i.porta, i.ip, i.ip_porta,
       i.comunicacao, 0, 0, 0, i.tamanho_buffer
  FROM kalda_pcp.parametro_balanca p
 CROSS JOIN (VALUES (1, 1, 'Balança serial da linha', 'COM1', NULL, NULL, 'S', 0),
                    (2, 0, 'Balança de rede da linha', NULL, '127.0.0.1', 4001, 'I', 8))
       AS i (id, padrao, descricao, porta, ip, ip_porta, comunicacao, tamanho_buffer)
 WHERE p.estacao = 'ESTACAO01'
   AND p.codigo_empresa = 1
ON CONFLICT (id_parametro_balanca_item) DO NOTHING;
