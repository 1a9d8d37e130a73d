#!/usr/bin/env python3
"""Every item of the hostile-input corpus (tests/data/hostile) through the program's ways in,
with its time and memory.

Each item goes, in a child process of its own, to `korvo-reliability open` (an archive opened as
korvo opens one; an XML document put into a valid study that the evaluation perspective loads)
and to `kvox check`. For each: the refusal and its message (or, for the items marked
"accepted", a study read without fetching what it points to), the wall time and peak resident
memory of the child (limits: 1 s, 200 MB), no request at the loopback HTTP server, nothing
outside the working folders, nothing planted at /tmp/korvo-hostile-planted."""
import gzip
import os
import shutil
import socket
import subprocess
import threading
import time

import campaign

CORPUS = os.path.join(campaign.TOP, "tests", "data", "hostile")
PLANTED = "/tmp/korvo-hostile-planted"
SECONDS, MEGABYTES = 1.0, 200


class Loopback:
    """Listens on 127.0.0.1 and counts whoever connects."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.connections = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            conn, _ = self.sock.accept()
            self.connections += 1
            conn.recv(65536)
            conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            conn.close()

    def settled(self):
        """Connections of the children, once one of our own has been counted after them."""
        before = self.connections
        with socket.create_connection(("127.0.0.1", self.port)) as s:
            s.sendall(b"GET /sentinel HTTP/1.0\r\n\r\n")
            s.recv(100)
        deadline = time.time() + 5
        while self.connections == before and time.time() < deadline:
            time.sleep(0.005)
        self.sentinels = getattr(self, "sentinels", 0) + 1
        return self.connections - self.sentinels


def measured(command, env, timeout=60):
    """(status, output, seconds, peak resident MB) of command. GNU time measures the memory: a
    child forked from this (large) interpreter would report the interpreter's size as its own."""
    report = os.path.join(env["TMPDIR"], "..", "time.txt")
    started = time.time()
    process = subprocess.Popen(["/usr/bin/time", "-o", report, "-f", "%M"] + command, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env=env)
    timer = threading.Timer(timeout, process.kill)
    timer.start()
    out = process.stdout.read().decode("utf-8", "replace")
    status = process.wait()
    timer.cancel()
    seconds = time.time() - started
    with open(report) as f:
        last = [line for line in f.read().splitlines() if line.strip()]
    kilobytes = int(last[-1]) if last and last[-1].isdigit() else 0
    return status, out, seconds, kilobytes / 1024.0


def main():
    parser = campaign.arguments(__doc__.splitlines()[0])
    args = parser.parse_args()
    c = campaign.Campaign(args, "hostile")
    kvox = os.path.join(args.build, "bin", "kvox")
    server = Loopback()
    if os.path.exists(PLANTED):
        os.remove(PLANTED)

    rows = []
    with open(os.path.join(CORPUS, "MANIFEST"), encoding="utf-8") as f:
        items = [line.rstrip("\n").split("\t") for line in f if line.count("\t") in (2, 3)]
    worst_seconds = worst_mb = 0.0
    for file, place, expected, *french in items:
        work = os.path.join(c.work, os.path.basename(file).replace(".", "-"))
        tmp, inbox = os.path.join(work, "tmp"), os.path.join(work, "input")
        os.makedirs(tmp)
        os.makedirs(inbox)
        env = dict(c.env, TMPDIR=tmp)
        archive = os.path.join(inbox, "study.kvox")
        if place == "archive":
            with open(os.path.join(CORPUS, file), "rb") as src:
                data = src.read()
            with open(archive, "wb") as out:
                out.write(gzip.decompress(data) if file.endswith(".gz") else data)
        else:
            parts = place.split("+")
            target = "/views/0/view.xml" if parts[0] == "view" else "/evaluation.xml"
            command = ["make-study", archive, "--results", 0, "--port", server.port, "--put",
                       "%s=%s" % (target, os.path.join(CORPUS, file))]
            for companion in parts[1:]:
                command += ["--put", "/%s=%s" % (companion, os.path.join(CORPUS, "xml", companion))]
            status, lines, _, _ = c.run(*command, env=env)
            if status != 0:
                c.fail(file, "cannot make the study", lines)
                continue
        before = server.settled()

        results = []
        for entry, command in (("korvo", [c.helper, "open", archive]), ("kvox", [kvox, "check", archive])):
            status, out, seconds, mb = measured(command, env)
            lines = out.splitlines()
            worst_seconds, worst_mb = max(worst_seconds, seconds), max(worst_mb, mb)
            if entry == "korvo":
                shown = campaign.messages(lines)
                if place == "archive":
                    ok = status == 3 and expected in (campaign.value(lines, "refused") or "")
                elif place.startswith("view"):
                    ok = status == 1 and len(shown) == 1 and expected in shown[0][1]
                elif expected == "accepted":
                    ok = "evaluation valid" in lines and not shown
                else:
                    # korvo's study loads in French
                    ok = "evaluation invalid" in lines and len(shown) == 1 and (french or [expected])[0] in shown[0][1]
                said = (campaign.value(lines, "refused") or (shown[0][1] if shown else "evaluation " + (
                    "valid" if "evaluation valid" in lines else "?"))).replace("\n", " ")
            else:
                # kvox reports problems and exits with 1; an accepted document may still draw
                # other remarks, but it must not crash or hang.
                ok = status == (0 if expected == "accepted" else 1) or (expected == "accepted" and status == 1)
                said = " ".join(l for l in lines if l.strip())[:200]
            if not ok:
                c.fail("%s %s" % (entry, file), "not refused as expected (%s; status %s)" % (expected, status), lines)
            if seconds > SECONDS or mb > MEGABYTES:
                c.fail("%s %s" % (entry, file), "took %.2f s and %.0f MB" % (seconds, mb))
            results.append((entry, seconds, mb, said))

        if server.settled() != before:
            c.fail(file, "the loopback server was asked for something")
        if os.path.exists(PLANTED):
            c.fail(file, "a file was planted at %s" % PLANTED)
            os.remove(PLANTED)
        if sorted(os.listdir(inbox)) != ["study.kvox"]:
            c.fail(file, "the input folder changed: %s" % os.listdir(inbox))
        for root, dirs, files in os.walk(tmp):
            for name in dirs + files:
                path = os.path.relpath(os.path.join(root, name), tmp)
                if not (path.startswith("korvo-project-") or path.startswith("runtime-")) or "planted" in name:
                    c.fail(file, "written outside the working folders: %s" % path)
        rows.append((file, results))
        shutil.rmtree(work, ignore_errors=True)

    print("| item | korvo (time, memory): message | kvox check (time, memory) |")
    print("|---|---|---|")
    for file, results in rows:
        korvo, kv = results[0], results[1] if len(results) > 1 else None
        print("| %s | %.2f s, %.0f MB: %s | %s |" % (file, korvo[1], korvo[2], korvo[3][:150],
                                                   "%.2f s, %.0f MB" % (kv[1], kv[2]) if kv else "-"))
    return c.finish("hostile inputs: %d items, each through korvo and kvox check; slowest %.2f s, most memory %.0f MB; "
                    "%d requests at the loopback server" % (len(rows), worst_seconds, worst_mb, server.settled()))


if __name__ == "__main__":
    raise SystemExit(main())
