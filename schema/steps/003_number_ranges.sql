-- Number ranges: one counter row per range key, branch and period, so that two workstations
-- that both find no row for a new period insert only one and then count on the same row.
CREATE UNIQUE INDEX NRK_PERIOD ON NRK (MINDEX COLLATE QZ_NOCASE, NL, ZEITRAUM COLLATE QZ_NOCASE);
