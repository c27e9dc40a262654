-- Demo plant: one company, a conveyor line on the PLC ("Velor") and a line with a serial
-- scale and barcode reader, both assigned to the user that loads the demo.
INSERT INTO kalda_fis.empresa (codigo_empresa, razao_social)
VALUES (1, 'Frigorífico Vale Verde Ltda')
ON CONFLICT (codigo_empresa) DO NOTHING;
INSERT INTO kalda.empresas_permitidas (codigo_empresa) VALUES (1) ON CONFLICT DO NOTHING;
INSERT INTO kalda.config_kalda (utiliza_rendimento)
SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM kalda.config_kalda);
INSERT INTO kalda_pcp.parametros (codigo_empresa, producao) VALUES (1, 1) ON CONFLICT DO NOTHING;

INSERT INTO kalda_pcp.linha_producao
       (id_linha_producao, codigo_empresa, descricao, ativa, codigo_almoxarifado_producao,
        fornecedor_esteira_automat, utiliza_esteira_automatizada, imprime_etiqueta_erro, timeout_pesagem)
VALUES (10, 1, 'Encaixotamento Cortes Nobres', 1, 20, 'Velor', 1, 1, 7000),
       (20, 1, 'Encaixotamento Miúdos', 1, 20, 'Balança Serial', 1, 0, 7000),
       (30, 1, 'Desossa Manual', 1, 20, NULL, 0, 0, 7000)
ON CONFLICT (id_linha_producao) DO NOTHING;

INSERT INTO kalda_pcp.usuario_linha_producao (id_linha_producao, usuario)
SELECT l, session_user FROM unnest(ARRAY[10, 20, 30]) l
ON CONFLICT DO NOTHING;

INSERT INTO kalda.mensagem_erro (trecho, mensagem) VALUES
    ('duplicate key', 'Registro já cadastrado.'),
    ('violates foreign key', 'Registro referenciado por outro cadastro.'),
    ('could not connect', 'Não foi possível conectar ao banco de dados.')
ON CONFLICT (trecho) DO NOTHING;
