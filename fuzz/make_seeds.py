#!/usr/bin/env python3
"""Writes the seed corpora of the archive, workbook and vCard targets with Debian's tools
(zip, 7z, python3-openpyxl, python3-xlwt, python3-vobject) and packs the damaged dBASE and
Paradox fixtures as seeds. The other dBASE and Paradox seeds come from the legacy tests:
  QZ_FUZZ_SEED_DIR=fuzz/legacy/corpus_dbf test_platform_legacy --gtest_filter=DbfTableTest.WritesFuzzSeeds
  QZ_FUZZ_SEED_DIR=fuzz/legacy/corpus_paradox test_platform_legacy --gtest_filter=ParadoxTableTest.WritesFuzzSeeds
The report and dictionary seeds are written by hand. Run from anywhere; the files are replaced."""
import base64
import datetime
import io
import os
import shutil
import struct
import subprocess
import tempfile
import warnings
import zipfile

import openpyxl
import vobject
import xlwt
from openpyxl.comments import Comment
from openpyxl.styles import Font, PatternFill

HERE = os.path.dirname(os.path.abspath(__file__))


def corpus(area, name="corpus"):
    path = os.path.join(HERE, area, name)
    os.makedirs(path, exist_ok=True)
    return path


def archives():
    out = corpus("archive")
    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "tree")
        os.makedirs(os.path.join(tree, "sub", "deeper"))
        for name, text in (("a.txt", "erste Datei\n" * 20), ("sub/b.sql", "select 1;\n"),
                           ("sub/deeper/c.bin", "\x00\x01\x02" * 50), (".hidden", "versteckt")):
            with open(os.path.join(tree, name), "w") as f:
                f.write(text)
        os.symlink("a.txt", os.path.join(tree, "link"))
        run = lambda *args: subprocess.run(args, cwd=tree, check=True, stdout=subprocess.DEVNULL)
        run("zip", "-q", "-r", "-X", os.path.join(out, "deflated.zip"), ".", "-x", "link")
        run("zip", "-q", "-0", "-r", "-X", os.path.join(out, "stored.zip"), "a.txt", "sub")
        run("zip", "-q", "-y", "-X", os.path.join(out, "symlink.zip"), "link", "a.txt")
        subprocess.run(["zip", "-q", "-z", "-X", os.path.join(out, "comment.zip"), "a.txt"], cwd=tree,
                       input=b"Sicherung vom 16.12.2026\n", check=True)
        # WinZip AES-256, as the backup writes it, with the password the target tries.
        run("7z", "a", "-bd", "-tzip", "-mem=AES256", "-pfuzz-password", os.path.join(out, "aes.zip"),
            "a.txt", "sub")
        run("7z", "a", "-bd", "-tzip", "-mem=AES256", "-panderes", os.path.join(out, "aes-other.zip"), "a.txt")
    # Names the restore must refuse (zipfile writes them as given).
    for name, entries in (("dotdot.zip", ["../outside.txt"]), ("absolute.zip", ["/tmp/absolute.txt"]),
                          ("backslash.zip", ["sub\\..\\..\\x.txt"]), ("drive.zip", ["C:/x.txt"]),
                          ("folders.zip", ["dir/", "dir/x.txt", "dir/y/z.txt"]),
                          ("same-name.zip", ["x.txt", "x.txt.qztmp", "x.txt"])):
        with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z, warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the same name twice is meant
            for e in entries:
                z.writestr(e, "inhalt von " + e)


def xlsx():
    out = corpus("workbook", "corpus_xlsx")
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Daten"
    ws.append(["Text", "Zahl", "Datum", "Wahr", "Formel"])
    ws.append(["Müller", 12.5, datetime.datetime(2026, 12, 16, 12, 30), True, "=B2*2"])
    ws.append(["Schmidt", -3, datetime.date(1900, 2, 28), False, "=SUM(B2:B3)"])
    ws["A1"].font = Font(bold=True, italic=True, color="FFFF0000", size=14)
    ws["B2"].number_format = "#,##0.00"
    ws["A2"].fill = PatternFill("solid", fgColor="FF00FF00")
    ws["A2"].comment = Comment("Bemerkung", "fuzz")
    ws.merge_cells("A5:C6")
    ws.column_dimensions["A"].width = 30
    ws.row_dimensions[2].height = 25
    ws.auto_filter.ref = "A1:E3"
    wb.create_sheet("Leer")
    wb.save(os.path.join(out, "book.xlsx"))
    wb = openpyxl.Workbook()
    wb.active["XFD1048576"] = "letzte Zelle"
    wb.active["A1"] = "_x000D_ escaped"
    wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    wb.active["B2"] = datetime.date(2026, 1, 1)
    wb.save(os.path.join(out, "corner-1904.xlsx"))


def xls():
    out = corpus("workbook", "corpus_xls")
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Daten")
    sheet.write(0, 0, "Müller")
    sheet.write(0, 1, 12.5)
    sheet.write(1, 0, datetime.datetime(2026, 12, 16), xlwt.easyxf(num_format_str="DD.MM.YYYY"))
    sheet.write(1, 1, xlwt.Formula("B1*2"))
    sheet.write(2, 0, True)
    book.add_sheet("Zweite").write(5, 5, "unten")
    book.save(os.path.join(out, "book.xls"))
    damaged = os.path.join(HERE, "..", "tests", "fixtures", "damaged", "xls")
    for name in os.listdir(damaged):
        shutil.copy(os.path.join(damaged, name), os.path.join(out, name))


def vcards():
    out = corpus("vcard")
    card = vobject.vCard()
    card.add("n").value = vobject.vcard.Name(family="Müller", given="Anna", additional="B.")
    card.add("fn").value = "Anna B. Müller"
    card.add("org").value = ["Norquell GmbH"]
    card.add("title").value = "Einkauf"
    email = card.add("email")
    email.value = "anna@example.de"
    email.type_param = ["INTERNET", "WORK", "PREF"]
    tel = card.add("tel")
    tel.value = "+49 30 123456"
    tel.type_param = ["WORK", "VOICE", "FAX"]
    adr = card.add("adr")
    adr.value = vobject.vcard.Address(street="Hauptstr. 1", city="Berlin", code="10115", country="DE")
    adr.type_param = "HOME"
    card.add("bday").value = "1980-02-29"
    card.add("rev").value = "2026-12-16T08:15:00Z"
    card.add("geo").value = "52.52;13.40"
    card.add("note").value = "erste Zeile\nzweite, mit Komma; und Semikolon"
    card.add("categories").value = ["Kunde", "Lieferant"]
    with open(os.path.join(out, "vobject30.vcf"), "w", newline="") as f:
        f.write(card.serialize())
    png = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                        "1f15c4890000000d49444154789c6360f8cfc0f01f0005000201a1c2d1"
                        "ca0000000049454e44ae426082")
    b64 = base64.b64encode(png).decode()
    by_hand = {
        "v21-qp.vcf": "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=\r\n"
                      "=FCrgen\r\nFN:J\u00fcrgen M\u00fcller\r\nTEL;HOME;CELL;PREF:0171 555\r\n"
                      "LABEL;ENCODING=QUOTED-PRINTABLE:Hauptstr. 1=0D=0ABerlin\r\n"
                      "ADR;WORK:;;Hauptstr. 1;Berlin;;10115;Deutschland\r\n"
                      "LABEL;ENCODING=QUOTED-PRINTABLE:Hauptstr. 1=0D=0A10115 Berlin\r\n"
                      "PHOTO;ENCODING=BASE64;TYPE=PNG:\r\n " + b64[:40] + "\r\n " + b64[40:] + "\r\n\r\n"
                      "END:VCARD\r\n",
        "v40.vcf": "BEGIN:VCARD\nVERSION:4.0\nN;SORT-STRING=Meier:Meier;Hans;;Dr.;\nFN:Dr. Hans Meier\n"
                   "BDAY:--0315\nGEO:geo:48.1\\,11.5\nADR;TYPE=work;PREF=1;LABEL=\"Ring 2\\nM\u00fcnchen\":;;Ring 2;"
                   "M\u00fcnchen;;80331;DE\nX-SOCIALPROFILE;TYPE=twitter;X-USER=hm:https://x.example/hm\n"
                   "PHOTO;MEDIATYPE=image/png;VALUE=URI:http://example.de/\n foto.png\nUID:urn:uuid:1234\n"
                   "REV:20261216T081500Z\nEND:VCARD\nBEGIN:VCARD\nVERSION:3.0\nFN:Zweite\nEND:VCARD\n",
        "bad-date.vcf": "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nBDAY:2026-13-45\r\nEND:VCARD\r\n",
    }
    for name, text in by_hand.items():
        with open(os.path.join(out, name), "w", newline="", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(out, "ansi.vcf"), "wb") as f:
        f.write("BEGIN:VCARD\r\nVERSION:2.1\r\nN:M\u00fcller;J\u00fcrgen\r\nEMAIL;INTERNET:j@example.de\r\n"
                "END:VCARD\r\n".encode("cp1252"))


def damaged_tables():
    fixtures = os.path.join(HERE, "..", "tests", "fixtures", "damaged")

    def pack(out, table, memo=None):
        data = open(os.path.join(fixtures, table), "rb").read()
        extra = open(os.path.join(fixtures, memo), "rb").read() if memo else b""
        with open(out, "wb") as f:
            f.write(struct.pack("<I", len(data)) + data + extra)

    pack(os.path.join(corpus("legacy", "corpus_dbf"), "damaged-big.seed"), "dbf/big.dbf", "dbf/big.dbt")
    pack(os.path.join(corpus("legacy", "corpus_paradox"), "damaged-first.seed"), "paradox/FIRST.DB")
    pack(os.path.join(corpus("legacy", "corpus_paradox"), "damaged-notiz.seed"), "paradox/NOTIZ.DB",
         "paradox/NOTIZ.MB")


archives()
damaged_tables()
xlsx()
xls()
vcards()
