#!/usr/bin/env python3
"""Writes property lists into a folder and prints how python3's plistlib reads
the key "K" in each: one line "<file> =<hex of the UTF-8 value>", or
"<file> none" (no string value at the top level), or "<file> error".

The files: what plistlib.dumps writes (entities, the DOCTYPE line macOS
writes, tab indents), and forms of the same documents that plistlib reads but
does not write: character references, CDATA sections, comments, a document
in UTF-16, CR LF line ends."""
import plistlib
import re
import sys

folder = sys.argv[1]

values = [
    "plain",
    "a&b<c>d\"e'f",
    "\u00e9 \u20ac \U0001d11e \u65e5\u672c",
    "  spaced\n\tlines  ",
    "]]> and <![CDATA[",
    "http://h/c?a=1&amp;b=2",
    "",
]
documents = []
for i, value in enumerate(values):
    data = {
        "Before": "x",
        "Nested": {"K": "inner"},
        "List": ["K", {"K": "deep"}],
        "K": value,
        "Number": 3,
        "Flag": True,
        "After": "y",
    }
    documents.append((f"dumped{i}", plistlib.dumps(data)))
documents.append(("number", plistlib.dumps({"K": 3})))
documents.append(("nested-only", plistlib.dumps({"Nested": {"K": "inner"}})))
documents.append(("array-root", plistlib.dumps(["K", "v"])))
documents.append(("key-escaped", plistlib.dumps({"K&<>": "no", "K": "yes"})))


def char_refs(text):
    # Every non-ASCII character and every entity as a character reference,
    # decimal and hexadecimal by turns.
    out = []
    for n, ch in enumerate(text):
        if ord(ch) > 127:
            out.append(f"&#{ord(ch)};" if n % 2 else f"&#x{ord(ch):X};")
        else:
            out.append(ch)
    text = "".join(out)
    return text.replace("&amp;", "&#38;").replace("&lt;", "&#x3c;").replace("&gt;", "&#62;")


def cdata(text):
    # The text of each <string> as a CDATA section between plain text, a
    # "]]>" inside split across two sections.
    def one(m):
        raw = m.group(1).replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&")
        if not raw:
            return m.group(0)
        head, tail = raw[:1], raw[1:].replace("]]>", "]]]]><![CDATA[>")
        return f"<string>{head.replace('&', '&amp;').replace('<', '&lt;')}<![CDATA[{tail}]]></string>"

    return re.sub(r"<string>(.*?)</string>", one, text, flags=re.S)


def comments(text):
    text = text.replace("<key>K</key>", "<key>K<!-- a --></key><!-- b -->")
    text = re.sub(r"<string>([^<])", r"<string>\1<!-- c -->", text)
    return text.replace("<dict>", "<dict><!-- <key>K</key><string>comment</string> -->", 1)


forms = []
for name, data in documents:
    text = data.decode("utf-8")
    forms.append((name, data))
    forms.append((name + "-refs", char_refs(text).encode("utf-8")))
    forms.append((name + "-cdata", cdata(text).encode("utf-8")))
    forms.append((name + "-comments", comments(text).encode("utf-8")))
    forms.append((name + "-crlf", text.replace("\n", "\r\n").encode("utf-8")))
    forms.append((name + "-utf16", text.replace('encoding="UTF-8"', 'encoding="UTF-16"').encode("utf-16")))

for name, data in forms:
    path = f"{folder}/{name}.plist"
    with open(path, "wb") as f:
        f.write(data)
    try:
        root = plistlib.loads(data, fmt=plistlib.FMT_XML)
    except Exception:
        print(path, "error")
        continue
    value = root.get("K") if isinstance(root, dict) else None
    if isinstance(value, str):
        print(path, "=" + value.encode("utf-8").hex())
    else:
        print(path, "none")
