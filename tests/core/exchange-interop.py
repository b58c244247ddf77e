#!/usr/bin/python3
"""Cards written by telvara-book, read by a vCard parser that is not ours (python3-vobject).

Contacts come in from vCard 2.1, 3.0 and 4.0 and from a CSV file, go out as 3.0, 4.0 and CSV, and are read back
in and written out again. What must hold, as another program sees it:
  - each number comes back with its value and its kind (home, work, cell, fax, pager);
  - each address with its parts in their own components (and CSV columns);
  - a 4.0 birthday that is a date is written as a date;
  - every card has one UID, the same from one export to the next and through a round trip; a contact that came
    with a UID keeps it.

Usage: exchange-interop.py TELVARA_BOOK
"""
import csv
import datetime
import os
import re
import subprocess
import sys
import tempfile

import vobject

BOOK_TOOL = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


def run(*args):
    result = subprocess.run([BOOK_TOOL, *args], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("telvara-book %s failed (%d): %s" % (" ".join(args), result.returncode, result.stderr))
    return result.stdout


CARDS = "\r\n".join([
    # A phone's contact: only a mobile, an address in parts, a birthday and a UID of its own.
    "BEGIN:VCARD", "VERSION:3.0", "N:Berg;Ann;;;", "FN:Ann Berg", "TEL;TYPE=CELL:+47 900 00 001",
    "ADR;TYPE=HOME:;;Storgata 1;Oslo;;0155;Norge", "BDAY:1980-02-29",
    "UID:urn:uuid:6f0a1c52-3b1e-4d8e-9a55-0b1f6c2d7e11", "END:VCARD",
    # Home, mobile, work and a work fax; every part of the address, a postal code of two words.
    "BEGIN:VCARD", "VERSION:4.0", "N:Dahl;Bo;;;", "FN:Bo Dahl", "TEL;TYPE=\"home,voice\":22 00 00 01",
    "TEL;TYPE=cell:900 00 002", "TEL;TYPE=\"work,voice\":22 00 00 02", "TEL;TYPE=\"work,fax\":22 00 00 03",
    "ADR;TYPE=home:;;1 High St;London;Greater London;SW1A 1AA;UK", "ANNIVERSARY:20090808", "END:VCARD",
    # Two home numbers and one of no kind, a pager; no UID.
    "BEGIN:VCARD", "VERSION:3.0", "N:Moss;Cy;;;", "FN:Cy Moss", "TEL;TYPE=HOME:1111", "TEL;TYPE=HOME:2222",
    "TEL:3333", "TEL;TYPE=PAGER:4444", "END:VCARD",
    # A 2.1 phone: TEL;CELL;VOICE beside home and work.
    "BEGIN:VCARD", "VERSION:2.1", "N:Lund;Di", "TEL;CELL;VOICE:900 00 005", "TEL;HOME;VOICE:22 00 00 06",
    "TEL;WORK;VOICE:22 00 00 07", "END:VCARD", ""])

SHEET = ("First Name,Last Name,Mobile Phone,Fax,City,Postal Code,Country\r\n"
         "Eva,Holm,900 00 008,22 00 00 09,Bergen,5003,Norge\r\n")

# What each contact is, as any program should read it: its numbers as (value, kind), its address parts.
EXPECTED = {
    "Ann Berg": {"numbers": {("+47 900 00 001", "cell")},
                 "adr": ("Storgata 1", "Oslo", "", "0155", "Norge"), "bday": "1980-02-29",
                 "uid": "urn:uuid:6f0a1c52-3b1e-4d8e-9a55-0b1f6c2d7e11"},
    "Bo Dahl": {"numbers": {("22 00 00 01", "home"), ("900 00 002", "cell"), ("22 00 00 02", "work"),
                            ("22 00 00 03", "fax")},
                "adr": ("1 High St", "London", "Greater London", "SW1A 1AA", "UK")},
    # A number of no kind fills the empty Business Phone, and so goes out as a work number.
    "Cy Moss": {"numbers": {("1111", "home"), ("2222", "home"), ("3333", "work"), ("4444", "pager")}},
    "Di Lund": {"numbers": {("22 00 00 06", "home"), ("22 00 00 07", "work"), ("900 00 005", "cell")}},
    "Eva Holm": {"numbers": {("900 00 008", "cell"), ("22 00 00 09", "fax")},
                 "adr": ("", "Bergen", "", "5003", "Norge")},
}
KINDS = ["fax", "pager", "cell", "home", "work"]  # the most particular first: a work fax is a fax


def types_of(prop):
    return {t.strip().lower() for value in prop.params.get("TYPE", []) for t in value.split(",")}


def kind_of(prop):
    types = types_of(prop)
    return next((k for k in KINDS if k in types), None)


def read_cards(path, version):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    cards = {}
    for card in vobject.readComponents(text):
        check(card.version.value == version, "%s: a card of version %s" % (path, card.version.value))
        cards[card.fn.value] = card
    return text, cards


def check_cards(path, version):
    text, cards = read_cards(path, version)
    check(set(cards) == set(EXPECTED), "%s: the contacts are %s" % (path, sorted(cards)))
    uids = {}
    for name, want in EXPECTED.items():
        card = cards.get(name)
        if card is None:
            continue
        where = "%s, %s" % (path, name)
        numbers = {(tel.value[4:] if tel.value.startswith("tel:") else tel.value, kind_of(tel))
                   for tel in card.contents.get("tel", [])}
        check(numbers == want["numbers"], "%s: the numbers are %s" % (where, sorted(numbers, key=str)))
        check("note" not in card.contents, "%s: the numbers are repeated in a note" % where)
        if "adr" in want:
            adrs = card.contents.get("adr", [])
            check(len(adrs) == 1, "%s: %d addresses" % (where, len(adrs)))
            if adrs:
                a = adrs[0].value
                got = (a.street, a.city, a.region, a.code, a.country)
                check(got == want["adr"], "%s: the address parts are %s" % (where, got))
        if "bday" in want:
            bday = card.contents.get("bday", [None])[0]
            check(bday is not None and bday.value == want["bday"], "%s: the birthday is lost" % where)
            if bday is not None:
                check("VALUE" not in bday.params, "%s: the birthday is written as %s" % (where, bday.params))
                check(datetime.date.fromisoformat(bday.value) == datetime.date(1980, 2, 29),
                      "%s: the birthday is not a date" % where)
        if version == "4.0":
            for prop in card.contents.get("anniversary", []) + card.contents.get("bday", []):
                check(re.fullmatch(r"\d{4}-?\d\d-?\d\d", prop.value) and "VALUE" not in prop.params,
                      "%s: a date is written as text: %s" % (where, prop.value))
        found = card.contents.get("uid", [])
        check(len(found) == 1, "%s: %d UIDs" % (where, len(found)))
        if found:
            uid = found[0].value
            uids[name] = uid
            if "uid" in want:
                check(uid == want["uid"], "%s: the UID came in as %s, goes out as %s" % (where, want["uid"], uid))
            else:
                form = r"urn:uuid:[0-9a-f-]{36}" if version == "4.0" else r"[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}"
                check(re.fullmatch(form, uid), "%s: the UID %s is no UUID for %s" % (where, uid, version))
    check(len(set(uids.values())) == len(uids), "%s: two cards share a UID" % path)
    return text, uids


def main():
    with tempfile.TemporaryDirectory() as work:
        def at(name):
            return os.path.join(work, name)

        with open(at("in.vcf"), "w", encoding="utf-8", newline="") as f:
            f.write(CARDS)
        with open(at("in.csv"), "w", encoding="utf-8", newline="") as f:
            f.write(SHEET)
        run("import", at("book.dat"), at("in.vcf"))
        run("import", at("book.dat"), at("in.csv"))

        for version in ("3.0", "4.0"):
            out = at("out-%s.vcf" % version)
            run("export", at("book.dat"), "--format", "vcard", "--version", version, "-o", out)
            text, uids = check_cards(out, version)
            # Exported again: the same cards, the same UIDs.
            run("export", at("book.dat"), "--format", "vcard", "--version", version, "-o", at("again.vcf"))
            with open(at("again.vcf"), encoding="utf-8") as f:
                check(f.read() == text, "%s: a second export differs from the first" % version)
            # Read into another book and written again: the same cards.
            book = at("copy-%s.dat" % version)
            run("import", book, out)
            run("export", book, "--format", "vcard", "--version", version, "-o", at("round.vcf"))
            _, round_uids = check_cards(at("round.vcf"), version)
            check(round_uids == uids, "%s: the UIDs change through a round trip" % version)

        # The CSV file has the address parts in their own columns, and reads back as the same contacts.
        run("export", at("book.dat"), "--format", "csv", "-o", at("out.csv"))
        with open(at("out.csv"), encoding="utf-8-sig", newline="") as f:
            rows = {(r["First Name"] + " " + r["Last Name"]): r for r in csv.DictReader(f)}
        for name, want in EXPECTED.items():
            if "adr" not in want or name not in rows:
                check(name in rows, "out.csv: %s is missing" % name)
                continue
            r = rows[name]
            got = (r["Address 1"], r["City"], r["State"], r["Postal Code"], r["Country"])
            check(got == want["adr"], "out.csv, %s: the address columns are %s" % (name, got))
        run("import", at("from-csv.dat"), at("out.csv"))
        run("export", at("from-csv.dat"), "--format", "vcard", "--version", "3.0", "-o", at("from-csv.vcf"))
        check_cards(at("from-csv.vcf"), "3.0")

    if failures:
        sys.exit("%d checks failed" % len(failures))
    print("all checks passed")


main()
