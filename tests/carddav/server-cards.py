#!/usr/bin/python3
"""The cards an address book holds, as the server itself lists them and as a vCard parser that is not ours reads them.

usage: server-cards.py [--login USER:PASSWORD] COLLECTION_URL...

Lists each collection with a PROPFIND (Depth 1), fetches each of its cards with a GET and reads it with
python3-vobject. Prints one JSON object: {URL: [{"href", "uid", "family", "given", "tel"}...]...}, each list sorted by
href (its path as the server wrote it), "tel" being the card's telephone numbers, sorted. A card that is not exactly
one readable vCard ends the script with status 1 and the reason. Exits 77 when python3-vobject is not installed.
"""
import base64
import json
import sys
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

try:
    import vobject
except ImportError:
    sys.stderr.write("server-cards: python3-vobject is not installed\n")
    sys.exit(77)

DAV = "{DAV:}"


def main():
    args = sys.argv[1:]
    headers = {}
    if args[:1] == ["--login"] and len(args) >= 2:
        headers["Authorization"] = "Basic " + base64.b64encode(args[1].encode()).decode()
        args = args[2:]
    if not args:
        sys.stderr.write(__doc__)
        return 2

    def ask(method, target, body=None, extra=None):
        request = urllib.request.Request(target, data=body, method=method, headers={**headers, **(extra or {})})
        with urllib.request.urlopen(request, timeout=30) as answer:
            return answer.read()

    books = {}
    for url in args:
        listing = ask("PROPFIND", url, b'<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:"><d:prop>'
                                       b'<d:resourcetype/><d:getetag/></d:prop></d:propfind>',
                      {"Depth": "1", "Content-Type": "application/xml; charset=utf-8"})
        own = urllib.parse.unquote(urllib.parse.urlsplit(url).path).rstrip("/")
        cards = []
        for response in ET.fromstring(listing).iter(DAV + "response"):
            href = response.find(DAV + "href").text.strip()
            full = urllib.parse.urljoin(url, href)
            path = urllib.parse.urlsplit(full).path
            if urllib.parse.unquote(path).rstrip("/") == own or response.find(".//" + DAV + "collection") is not None:
                continue
            text = ask("GET", full).decode("utf-8")
            found = list(vobject.readComponents(text))
            if len(found) != 1 or found[0].name != "VCARD":
                sys.stderr.write("server-cards: %s holds %d cards\n" % (href, len(found)))
                return 1
            card = found[0]
            n = card.contents.get("n")
            cards.append({
                "href": path,
                "uid": card.uid.value if "uid" in card.contents else "",
                "family": n[0].value.family if n else "",
                "given": n[0].value.given if n else "",
                "tel": sorted(t.value for t in card.contents.get("tel", [])),
            })
        cards.sort(key=lambda c: c["href"])
        books[url] = cards
    print(json.dumps(books))
    return 0


if __name__ == "__main__":
    sys.exit(main())
