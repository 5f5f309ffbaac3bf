-- The kind of a settings value beside its text ("double", "currency", "date", "boolean"; null
-- for texts and whole numbers), so numbers, dates and Booleans read back as the same values
-- under any process formats while WERT keeps the plain text other programs read.
ALTER TABLE VRAX3INI ADD COLUMN WERTTYP VARCHAR(10);
