-- One order per number and branch: the takeover of the previous generation's orders relies on
-- it (the index A_POS on A_POS;NL of the order table; the plain POSITIONEN_A_POS stays).
CREATE UNIQUE INDEX POSITIONEN_A_POS_NL ON POSITIONEN (A_POS COLLATE QZ_NOCASE, NL);
