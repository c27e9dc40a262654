-- Demo workstation ESTACAO01 of company 1 (line 20, scale and reader):
--   reader on COM2: 25 characters followed by CR LF;
--   default scale item: serial scale on COM1, 9600 8N1, frames STX + "S" (stable) or "M"
--   (moving) + 7 digits of grams-with-3-decimals + ETX, e.g. STX "S0012345" ETX = 12.345 kg;
--   second item: the same scale model over TCP at 127.0.0.1:4001, 8-character frames after STX;
--   label printer: raw TCP at 127.0.0.1:9100.
-- COM1/COM2 reach the simulated devices through the settings Serial/COM1 and Serial/COM2
-- (KALDA_SERIAL_COM1, KALDA_SERIAL_COM2).
INSERT INTO kalda_pcp.balanca (id_balanca, nome_modelo_balanca, rotina, forma_envio_peso,
                               posicao_inicio_seq_pesagem, tamanho_seq_pesagem)
VALUES (1, 'Balança Genérica STX/ETX', 'G', 0, 0, 0)
ON CONFLICT (id_balanca) DO NOTHING;

INSERT INTO kalda_pcp.parametro_balanca
       (id_parametro_balanca, estacao, codigo_empresa, balanca, armazena_buffer, porta, sleep,
        caracter_estab, caracter_zerada, mascara_string_peso, utiliza_estabilizacao_balanca,
        tamanho_string, numero_decimais, inicio_string, fim_string, posicoes_peso, posicoes_estab,
        quantidade_verificacao_peso, variacao_verificacao_peso, bits_segundos, bits_dados,
        bits_parada, paridade, controle_fluxo, intervalo_peso, utiliza_estabilizacao_balancao,
        porta_leitor, tipo_leitor, string_inicio_leitor, string_fim_leitor, bits_segundos_leitor,
        bits_dados_leitor, bits_parada_leitor, paridade_leitor, controle_fluxo_leitor,
        enviar_feedback_leitor_serial, ativa_leitor_2, utiliza_leitor_ph,
        usa_spool_impressao_etiqueta, terminal_sem_porta_serial, utiliza_rfid,
        equip_clas_utiliza, trocar_prod_balanca_zerada, porta_impressora_1, porta_impressora_2,
        terminal_dif)
VALUES (1, 'ESTACAO01', 1, 'Balança Genérica STX/ETX', 0, 'COM1', 0,
        'S', 'Z', NULL, 1,
        7, 3, 2, 3, 2, 1,
        3, 0, 9600, 8,
        1, 'Nenhum', 'Nenhum', 0, 1,
        'COM2', 'Serial', '', E'\r\n', 9600,
        8, 1, 'Nenhum', 'Nenhum',
        0, 0, 0,
        0, 0, 0,
        0, 0, '127.0.0.1:9100', NULL,
        0)
ON CONFLICT (id_parametro_balanca) DO NOTHING;

INSERT INTO kalda_pcp.parametro_balanca_item
       (id_parametro_balanca_item, id_parametro_balanca, id_balanca, padrao, descricao_balanca,
        porta, ip, ip_porta, comunicacao, detectar_porta_serial, comando_leitura_balanca,
        protocolo_captura_peso, tamanho_buffer)
VALUES (1, 1, 1, 1, 'Balança serial da linha', 'COM1', NULL, NULL, 'S', 0, 0, 0, 0),
       (2, 1, 1, 0, 'Balança de rede da linha', NULL, '127.0.0.1', 4001, 'I', 0, 0, 0, 8)
ON CONFLICT (id_parametro_balanca_item) DO NOTHING;
