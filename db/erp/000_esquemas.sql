-- ERP database stand-in: schemas and the role the station's sessions take.
-- Every file in this folder is applied in name order and may be applied again.
CREATE SCHEMA IF NOT EXISTS kalda;
CREATE SCHEMA IF NOT EXISTS kalda_pcp;
CREATE SCHEMA IF NOT EXISTS kalda_ven;
CREATE SCHEMA IF NOT EXISTS kalda_fis;
CREATE SCHEMA IF NOT EXISTS kalda_mat;
CREATE SCHEMA IF NOT EXISTS kalda_pec;

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'kalda_user') THEN
        CREATE ROLE kalda_user NOLOGIN;
    END IF;
END $$;
