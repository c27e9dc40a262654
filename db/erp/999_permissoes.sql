-- The station's sessions take the role kalda_user: it reaches every object of the ERP schemas.
-- Applied last so objects added by every other file are covered.
DO $$
DECLARE
    s text;
BEGIN
    FOREACH s IN ARRAY ARRAY['kalda', 'kalda_pcp', 'kalda_ven', 'kalda_fis', 'kalda_mat', 'kalda_pec'] LOOP
        EXECUTE format('GRANT USAGE ON SCHEMA %I TO kalda_user', s);
        EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA %I TO kalda_user', s);
        EXECUTE format('GRANT USAGE, SELECT, UPDATE ON ALL SEQUENCES IN SCHEMA %I TO kalda_user', s);
        EXECUTE format('GRANT EXECUTE ON ALL FUNCTIONS IN SCHEMA %I TO kalda_user', s);
    END LOOP;
END $$;
