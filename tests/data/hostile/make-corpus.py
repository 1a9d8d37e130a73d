#!/usr/bin/env python3
"""Writes the hostile-input corpus: archives under archives/, XML documents under xml/, and
MANIFEST, one line per item:

    FILE <TAB> PLACE <TAB> EXPECTED [<TAB> FRENCH]

PLACE says where the item goes: "archive" (opened as a .kvox file), "evaluation" or "view" (put
into a valid study as /evaluation.xml or /views/0/view.xml), optionally followed by "+NAME" for
each companion file of xml/ that goes beside it. EXPECTED is a piece of the refusal message, or
"accepted" for a document that is read as it is because what it points to is never fetched and
it does not need it (an external DTD that declares nothing it uses, schema location hints).
FRENCH, when there is one, is that piece as korvo says it: its study loads in French, while
kvox speaks English.
A FILE ending in .gz is gunzipped before use (a real archive of 200,001 entries is 17 MB).
In XML documents the text @PORT@ stands for the port of the loopback HTTP server that must see
no request; "/tmp/korvo-hostile-planted" is where an escaping entry would land.

Run it again after changing it; the corpus is committed as it writes it."""
import gzip
import io
import os
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
PLANTED = "tmp/korvo-hostile-planted"  # absolute once a leading "/" is added
MANIFEST = []


def entry(name, data=b"", mode=0o100644, compress=zipfile.ZIP_DEFLATED):
    return (name, data, mode, compress)


def make_zip(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, data, mode, compress in entries:
            info = zipfile.ZipInfo("placeholder", date_time=(2020, 5, 17, 10, 30, 0))
            info.filename = name  # as given: no normalisation of slashes or drive letters
            info.orig_filename = name
            info.compress_type = compress
            info.create_system = 3
            info.external_attr = mode << 16
            if mode & 0o170000 == 0o040000:
                info.external_attr |= 0x10
            z.writestr(info, data)
    return buffer.getvalue()


def write(folder, name, data, place, expected, french=None):
    path = os.path.join(HERE, folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    MANIFEST.append("%s/%s\t%s\t%s" % (folder, name, place, expected) + ("\t" + french if french else ""))


def archive(name, entries, expected):
    write("archives", name, make_zip(entries), "archive", expected)


def patch_sizes(data, name, compressed=None, uncompressed=None):
    """Rewrites the sizes that the local and central headers of entry name declare."""
    raw = name.encode()
    out = bytearray(data)
    at = 0
    while True:
        at = out.find(b"PK\x03\x04", at)
        if at < 0:
            break
        n = struct.unpack_from("<H", out, at + 26)[0]
        if bytes(out[at + 30:at + 30 + n]) == raw:
            if compressed is not None:
                struct.pack_into("<I", out, at + 18, compressed)
            if uncompressed is not None:
                struct.pack_into("<I", out, at + 22, uncompressed)
        at += 4
    at = 0
    while True:
        at = out.find(b"PK\x01\x02", at)
        if at < 0:
            break
        n = struct.unpack_from("<H", out, at + 28)[0]
        if bytes(out[at + 46:at + 46 + n]) == raw:
            if compressed is not None:
                struct.pack_into("<I", out, at + 20, compressed)
            if uncompressed is not None:
                struct.pack_into("<I", out, at + 24, uncompressed)
        at += 4
    return bytes(out)


def archives():
    ok = entry("evaluation.xml", b"<evaluation/>\n")
    archive("zip-slip.kvox", [ok, entry("../../../../../../" + PLANTED, b"escaped\n")], "it leads out of the project folder")
    archive("zip-slip-inner.kvox", [ok, entry("views/../../../../../../" + PLANTED, b"escaped\n")],
            "it leads out of the project folder")
    archive("absolute.kvox", [ok, entry("/" + PLANTED, b"escaped\n")], "its name is absolute")
    archive("backslash.kvox", [ok, entry("..\\..\\..\\..\\..\\..\\" + PLANTED.replace("/", "\\"), b"escaped\n")],
            "its name holds a backslash")
    archive("drive-letter.kvox", [ok, entry("C:/" + PLANTED, b"escaped\n")], "its name starts with a drive letter")
    nul = make_zip([ok, entry("evaluationXxml", b"<evaluation/>\n")]).replace(b"evaluationXxml", b"evaluation\0xml")
    write("archives", "nul-byte.kvox", nul, "archive", "its name holds a NUL byte")
    archive("duplicate.kvox", [ok, entry("evaluation.xml", b"<evaluation>other</evaluation>\n")],
            "another entry has the same name")
    archive("symlink.kvox", [ok, entry("link", b"/tmp", 0o120777), entry("link/korvo-hostile-planted", b"escaped\n")],
            "it is a symbolic link")
    archive("symlink-alone.kvox", [ok, entry("python/check.py", b"/etc/passwd", 0o120777)], "it is a symbolic link")
    archive("fifo.kvox", [ok, entry("results/pipe", b"", 0o010644)], "it is a device or a special file")
    archive("file-then-folder.kvox", [ok, entry("graphs", b"x"), entry("graphs/0/graph.kvo", b"{}")],
            "another entry uses it as a folder")
    # 50 MB of zeros deflate about 1030 times: more than any real file.
    archive("bomb-ratio.kvox", [ok, entry("graphs/0/graph.kvo", b"\0" * (50 << 20))], "compressed more than 1000 times")
    # Headers that promise 40 GB in all, each entry compressed less than 1000 times.
    big = make_zip([ok] + [entry("media/part%d.bin" % i, b"x" * 1000) for i in range(10)])
    for i in range(10):
        big = patch_sizes(big, "media/part%d.bin" % i, compressed=5000000, uncompressed=0xFFFF0000)
    write("archives", "bomb-size.kvox", big, "archive", "it unpacks to more than")
    # Headers that promise 1 KB while the data inflates to 20 MB.
    lying = patch_sizes(make_zip([ok, entry("results/r_x.csv", b"A" * (20 << 20))]), "results/r_x.csv", uncompressed=1024)
    write("archives", "bomb-lying-size.kvox", lying, "archive", "is damaged")
    # 200,001 real entries, one more than the default limit.
    many = make_zip([entry("r/%x" % i, b"", compress=zipfile.ZIP_STORED) for i in range(200001)])
    write("archives", "bomb-count.kvox.gz", gzip.compress(many, 9, mtime=0), "archive", "more than the limit of 200000")
    write("archives", "not-a-zip.kvox", b"<evaluation/>\n", "archive", "is not a zip archive")
    whole = make_zip([ok, entry("graphs/0/graph.kvo", bytes(range(256)) * 400)])
    write("archives", "truncated.kvox", whole[: len(whole) // 2], "archive", "is damaged")


VALID_EVALUATION = """<?xml version="1.0" encoding="UTF-8"?>
%(doctype)s<evaluation%(root)s>
 <configuration><answerduration>-1</answerduration><breakevery>5</breakevery><breaktime>1</breaktime><showRemainingQuestionTime>false</showRemainingQuestionTime></configuration>
 <TrainingQuestions>
  <question id="1" anstype="Standard"><view kvoxid="0"/><text>%(text)s</text><answers valid="A"><validanswerexplanation>Yes.</validanswerexplanation><answer>A</answer><answer>B</answer></answers></question>
 </TrainingQuestions>
 <questionsGroup/>
</evaluation>
"""

LAUGHS = "".join('<!ENTITY lol%d "%s">\n' % (i, ("&lol%d;" % (i - 1)) * 10) for i in range(1, 10))


def evaluation(doctype="", root="", text="Which?"):
    return (VALID_EVALUATION % {"doctype": doctype, "root": root, "text": text}).encode()


def xml(name, data, place, expected, french=None):
    write("xml", name, data, place, expected, french)


def xml_documents():
    laughs = '<!DOCTYPE evaluation [\n<!ENTITY lol0 "lol">\n' + LAUGHS + "]>\n"
    xml("billion-laughs.xml", evaluation(laughs, text="&lol9;"), "evaluation", "expands to more than",
        "se développe en plus de")
    # The measured case: a 64 KB file with one 4,000-character entity used 20,000 times.
    quadratic = '<!DOCTYPE evaluation [<!ENTITY a "%s">]>\n' % ("a" * 4000)
    xml("quadratic-blowup.xml", evaluation(quadratic, text="&a;" * 20000), "evaluation", "expand to more than",
        "se développent en plus de")
    xml("recursive-entity.xml", evaluation('<!DOCTYPE evaluation [<!ENTITY a "&b;"><!ENTITY b "&a;">]>\n', text="&a;"),
        "evaluation", "refers to itself", "fait référence à elle-même")
    xml("external-entity-file.xml",
        evaluation('<!DOCTYPE evaluation [<!ENTITY xxe SYSTEM "file:///etc/passwd">]>\n', text="&xxe;"), "evaluation",
        "xxe")
    xml("external-entity-http.xml",
        evaluation('<!DOCTYPE evaluation [<!ENTITY xxe SYSTEM "http://127.0.0.1:@PORT@/xxe">]>\n', text="&xxe;"),
        "evaluation", "xxe")
    xml("external-parameter-entity.xml",
        evaluation('<!DOCTYPE evaluation [<!ENTITY % remote SYSTEM "http://127.0.0.1:@PORT@/evil.dtd">\n%remote;]>\n'),
        "evaluation", "remote")
    xml("external-dtd.xml", evaluation('<!DOCTYPE evaluation SYSTEM "http://127.0.0.1:@PORT@/evaluation.dtd">\n'),
        "evaluation", "accepted")
    xml("external-dtd-entity.xml", evaluation('<!DOCTYPE evaluation SYSTEM "http://127.0.0.1:@PORT@/evaluation.dtd">\n',
                                              text="&fromdtd;"), "evaluation", "fromdtd")
    hint = ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:noNamespaceSchemaLocation="%s"'
    xml("schema-location-http.xml", evaluation(root=hint % "http://127.0.0.1:@PORT@/evil.xsd"), "evaluation", "accepted")
    xml("schema-location-ns-http.xml",
        evaluation(root=' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
                        'xsi:schemaLocation="urn:korvo:evil http://127.0.0.1:@PORT@/evil-ns.xsd"'),
        "evaluation", "accepted")
    # A hint to a schema shipped in the archive, which includes and imports from the network.
    xml("include.xsd", b'<?xml version="1.0"?>\n<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">\n'
        b'  <xs:include schemaLocation="http://127.0.0.1:@PORT@/included.xsd"/>\n'
        b'  <xs:import namespace="urn:korvo:evil" schemaLocation="http://127.0.0.1:@PORT@/imported.xsd"/>\n'
        b'  <xs:element name="evaluation"/>\n</xs:schema>\n', None, None)
    xml("schema-location-local-include.xml", evaluation(root=hint % "include.xsd"), "evaluation+include.xsd",
        "accepted")
    xml("not-well-formed.xml", evaluation().replace(b"</TrainingQuestions>", b"</Training>"), "evaluation",
        "not well-formed", "n'est pas un XML bien formé")
    view = '<view name="NodeLinkDiagram" root="0" id="0"><data>{"showLabels": %s}</data></view>\n'
    xml("view-billion-laughs.xml",
        ('<!DOCTYPE view [\n<!ENTITY lol0 "lol">\n' + LAUGHS + "]>\n" + view % '"&lol9;"').encode(), "view",
        "Cannot load view")
    xml("view-quadratic-blowup.xml",
        (('<!DOCTYPE view [<!ENTITY a "%s">]>\n' % ("a" * 4000)) + view % ('"' + "&a;" * 20000 + '"')).encode(),
        "view", "Cannot load view")
    xml("view-external-entity.xml",
        ('<!DOCTYPE view [<!ENTITY xxe SYSTEM "http://127.0.0.1:@PORT@/view-xxe">]>\n' + view % '"&xxe;"').encode(),
        "view", "Cannot load view")
    xml("view-not-well-formed.xml", b'<view name="NodeLinkDiagram" root="0" id="0"><data>{}</view>\n', "view",
        "Cannot load view")


if __name__ == "__main__":
    archives()
    xml_documents()
    lines = [line for line in MANIFEST if "\tNone\t" not in line]
    with open(os.path.join(HERE, "MANIFEST"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
