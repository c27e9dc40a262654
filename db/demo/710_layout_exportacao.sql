-- Demo plant, export layouts: the box labels of the scale/reader line ("Encaixotamento Miúdos")
-- as plain text for its printer. Layout 710 writes fixed-width registers; layout 711 carries
-- the product's name with its Chinese translation as hexadecimal UTF-16 text and goes to the
-- printer as one UTF-8 text. Liver and kidney boxes print 710, heart boxes 711. The printer
-- receives the registers of a label joined, so each register ends with a ';'.

-- Text as the ERP stores it for Unicode fields: hexadecimal digits of its UTF-16LE bytes.
CREATE OR REPLACE FUNCTION kalda_ven.demo_utf16le_hex(p_texto text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
    SELECT coalesce(string_agg(
               CASE WHEN u.cp < 65536
                    THEN lpad(to_hex(u.cp & 255), 2, '0') || lpad(to_hex(u.cp >> 8), 2, '0')
                    ELSE lpad(to_hex((55296 + ((u.cp - 65536) >> 10)) & 255), 2, '0')
                         || lpad(to_hex((55296 + ((u.cp - 65536) >> 10)) >> 8), 2, '0')
                         || lpad(to_hex((56320 + ((u.cp - 65536) & 1023)) & 255), 2, '0')
                         || lpad(to_hex((56320 + ((u.cp - 65536) & 1023)) >> 8), 2, '0')
               END, '' ORDER BY u.n), '')
      FROM (SELECT ascii(c) AS cp, n
              FROM regexp_split_to_table(p_texto, '') WITH ORDINALITY AS s(c, n)) u;
$$;

INSERT INTO kalda_ven.layout_exp (id_layout_exp, descricao, tipo, id_idioma, ativo, novo_layout, sql) VALUES
    (710, 'Etiqueta de caixa miúdos (texto em largura fixa)', 'TXT', 1, 1, 0,
     'SELECT p.codigo_produto, p.descricao, :NUMERO_CAIXA::varchar AS numero_caixa,
       :PESO_LIQUIDO::numeric AS peso_liquido, :PESO_BRUTO_BALANCA::numeric AS peso_bruto,
       :DATA_PRODUCAO::timestamp AS data_producao, :DATA_VALIDADE::date AS data_validade,
       COALESCE(e.sif, '''') AS sif
  FROM kalda_ven.produto p
  LEFT JOIN kalda_fis.empresa e ON e.codigo_empresa = :CODIGO_EMPRESA::numeric
 WHERE p.sequencial_produto = :SEQUENCIAL_PRODUTO::numeric'),
    (711, 'Etiqueta de caixa miúdos (texto Unicode)', 'TXT', 1, 1, 0,
     'SELECT :NUMERO_CAIXA::varchar AS numero_caixa, p.codigo_produto,
       kalda_ven.demo_utf16le_hex(p.descricao || COALESCE('' / '' || t.nome, '''')) AS descricao_hex,
       :PESO_LIQUIDO::numeric AS peso_liquido
  FROM kalda_ven.produto p
  LEFT JOIN (VALUES (201, ''牛肝''), (202, ''牛心''), (203, ''牛腰'')) t(sequencial_produto, nome)
    ON t.sequencial_produto = p.sequencial_produto
 WHERE p.sequencial_produto = :SEQUENCIAL_PRODUTO::numeric')
ON CONFLICT (id_layout_exp) DO NOTHING;

INSERT INTO kalda_ven.layout_exp_registro (id_layout_exp_registro, id_layout_exp, ordem, descricao, fixo) VALUES
    (71001, 710, 1, 'Caixa e produto', 1),
    (71002, 710, 2, 'Pesos', 1),
    (71003, 710, 3, 'Datas', 1),
    (71004, 710, 4, 'Inspeção', 0),
    (71101, 711, 1, 'Caixa', 0),
    (71102, 711, 2, 'Produto', 0)
ON CONFLICT (id_layout_exp_registro) DO NOTHING;

INSERT INTO kalda_ven.layout_exp_campo
       (id_layout_exp_campo, id_layout_exp_registro, ordem, nome, tipo, conteudo, formato, tamanho,
        elimina_espaco_vazio)
VALUES
    (7100101, 71001, 1, 'Marca', 'C', 'CX', NULL, 3, 0),
    (7100102, 71001, 2, 'Caixa', 'V', 'NUMERO_CAIXA', NULL, 10, 0),
    (7100103, 71001, 3, 'Produto', 'V', 'CODIGO_PRODUTO', NULL, 6, 0),
    (7100104, 71001, 4, 'Descrição', 'V', 'DESCRICAO', NULL, 30, 0),
    (7100105, 71001, 5, 'Fim', 'C', ';', NULL, 1, 0),
    (7100201, 71002, 1, 'Marca', 'C', 'PL', NULL, 3, 0),
    (7100202, 71002, 2, 'Peso líquido', 'V', 'PESO_LIQUIDO', '99990D000', 10, 0),
    (7100203, 71002, 3, 'Marca', 'C', 'PB', NULL, 3, 0),
    (7100204, 71002, 4, 'Peso bruto', 'V', 'PESO_BRUTO', '99990D000', 10, 0),
    (7100205, 71002, 5, 'Fim', 'C', ';', NULL, 1, 0),
    (7100301, 71003, 1, 'Marca', 'C', 'FAB', NULL, 4, 0),
    (7100302, 71003, 2, 'Produção', 'V', 'DATA_PRODUCAO', 'DD/MM/YYYY', 11, 0),
    (7100303, 71003, 3, 'Marca', 'C', 'VAL', NULL, 4, 0),
    (7100304, 71003, 4, 'Validade', 'V', 'DATA_VALIDADE', 'DD/MM/YYYY', 10, 0),
    (7100305, 71003, 5, 'Fim', 'C', ';', NULL, 1, 0),
    (7100401, 71004, 1, 'Marca', 'C', 'SIF ', NULL, NULL, 0),
    (7100402, 71004, 2, 'SIF', 'V', 'SIF', NULL, NULL, 1),
    (7110101, 71101, 1, 'Marca', 'C', 'CAIXA ', NULL, NULL, 0),
    (7110102, 71101, 2, 'Caixa', 'V', 'NUMERO_CAIXA', NULL, NULL, 0),
    (7110103, 71101, 3, 'Marca', 'C', ' PRODUTO ', NULL, NULL, 0),
    (7110104, 71101, 4, 'Produto', 'V', 'CODIGO_PRODUTO', NULL, NULL, 0),
    (7110201, 71102, 1, 'Separador', 'C', ' ', NULL, NULL, 0),
    (7110202, 71102, 2, 'Descrição', 'U', 'DESCRICAO_HEX', NULL, NULL, 0),
    (7110203, 71102, 3, 'Marca', 'C', ' PL ', NULL, NULL, 0),
    (7110204, 71102, 4, 'Peso líquido', 'V', 'PESO_LIQUIDO', '99990D000', NULL, 1)
ON CONFLICT (id_layout_exp_campo) DO NOTHING;

-- The scale/reader line's items print through them.
UPDATE kalda_pcp.item_tabela_pcp SET id_layout_exp = 710 WHERE id_item_tabela_pcp IN (10021, 10023);
UPDATE kalda_pcp.item_tabela_pcp SET id_layout_exp = 711 WHERE id_item_tabela_pcp = 10022;
