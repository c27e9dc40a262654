-- PLC tag names of a workstation, for lines whose conveyor is driven by a PLC: the server
-- ("host:port" of the PLC), the identifier item, the base of the 32 data items ("N" gives
-- N[0] .. N[31]) and the station's ready/busy item. plc_comunicacao is informative.
-- Wider than the 100 characters that reach the PLC library, so longer names are kept as typed.
ALTER TABLE kalda_pcp.parametro_balanca
    ADD COLUMN IF NOT EXISTS plc_comunicacao varchar(100),
    ADD COLUMN IF NOT EXISTS plc_tag_server varchar(255),
    ADD COLUMN IF NOT EXISTS plc_tag_identificador varchar(255),
    ADD COLUMN IF NOT EXISTS plc_tag_read_item1 varchar(255),
    ADD COLUMN IF NOT EXISTS plc_tag_write_item1 varchar(255);
