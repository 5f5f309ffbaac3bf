-- Archive keys of the backup tool: one random key per database (DBID), from which the
-- password of its backup archives is made; the restore takes it from here again.
CREATE TABLE QZARCHIVEKEY (
  DBID VARCHAR(36) COLLATE QZ_NOCASE NOT NULL,
  ARCHIVEKEY VARCHAR(64),
  CREATED TIMESTAMP
);
CREATE UNIQUE INDEX QZARCHIVEKEY_DBID ON QZARCHIVEKEY (DBID);
