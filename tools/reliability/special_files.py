#!/usr/bin/env python3
"""A FIFO, a device, a folder or a read-only file where the archive should be.

For each kind the archive is replaced before it is opened (korvo's way in, through the helper's
`open`, and `kvox check`), then, in a participant's run, just before the end-of-run save. Nothing
may block: every opening must be refused with its reason, every save must fail with its reason in
the "Results not saved" box, whose named file must hold the results, and nothing may take longer
than the limit."""
import os
import shutil
import stat
import subprocess
import time

import campaign

KINDS = ["fifo", "device", "folder", "read-only"]
REASONS = {"fifo": "it is a FIFO, not a file", "device": "it is a device, not a file", "folder": "it is a folder",
           "read-only": "it is read-only"}
OPEN_REASONS = {"fifo": "it is a FIFO, not a file", "device": "it is a device, not a file",
                "folder": "is a folder, not a zip archive"}


def replace(path, kind):
    if kind == "read-only":
        os.chmod(path, 0o444)
        return
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    else:
        os.remove(path)
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "device":
        os.symlink("/dev/zero", path)
    else:
        os.mkdir(path)


def main():
    parser = campaign.arguments(__doc__.splitlines()[0], runs=3)
    parser.add_argument("--limit", type=float, default=1.0, help="seconds any one refusal may take (default: 1)")
    args = parser.parse_args()
    c = campaign.Campaign(args, "special")
    kvox = os.path.join(args.build, "bin", "kvox")
    slowest = 0.0
    refusals = 0
    for run in range(1, args.runs + 1):
        for kind in KINDS:
            folder = os.path.join(c.work, "%s-%d" % (kind, run))
            os.makedirs(folder)
            archive = os.path.join(folder, "study.kvox")
            status, lines, _, _ = c.run("make-study", archive)
            if status != 0:
                raise SystemExit("cannot make the study: %s" % lines)
            if kind in OPEN_REASONS:
                replace(archive, kind)
                status, lines, seconds, _ = c.run("open", archive, timeout=30)
                slowest = max(slowest, seconds)
                if status != 3 or OPEN_REASONS[kind] not in " ".join(lines) or seconds > args.limit:
                    c.fail(run, "%s opened: status %s after %.2f s" % (kind, status, seconds), lines)
                else:
                    refusals += 1
                started = time.time()
                try:
                    checked = subprocess.run([kvox, "check", archive], capture_output=True, text=True, timeout=30, env=c.env)
                    seconds = time.time() - started
                    slowest = max(slowest, seconds)
                    # kvox takes a folder for a study folder: refused, for what it holds.
                    reason_ok = kind == "folder" or OPEN_REASONS[kind] in checked.stderr
                    if checked.returncode != 1 or not reason_ok or seconds > args.limit:
                        c.fail(run, "%s checked: status %s after %.2f s" % (kind, checked.returncode, seconds),
                               checked.stderr.splitlines())
                    else:
                        refusals += 1
                except subprocess.TimeoutExpired:
                    c.fail(run, "kvox check of a %s did not end" % kind)
                shutil.rmtree(folder)
                os.makedirs(folder)
                c.run("make-study", archive)
            # The end-of-run save: the swap comes with the last answer.
            status, lines, seconds, _ = c.run("run", archive, "ann", "--replace-with", kind, timeout=30)
            boxes = [box for box in campaign.messages(lines) if box[0] == "Results not saved"]
            kept = None
            if boxes and "They were kept in " in boxes[0][1]:
                kept = boxes[0][1].split("They were kept in ")[1].strip()
            if status != 0 or not boxes or REASONS[kind] not in boxes[0][1]:
                c.fail(run, "%s at the end of the run: status %s, boxes %s" % (kind, status, boxes), lines)
            elif not kept or "\n2;" not in open(kept).read():
                c.fail(run, "%s: the results are not in %s" % (kind, kept))
            else:
                refusals += 1
            if kind == "read-only":
                os.chmod(archive, stat.S_IRUSR | stat.S_IWUSR)
    return c.finish("archive replaced by a FIFO, a device, a folder or a read-only file: %d refusals expected, %d made "
                    "with their reason, slowest refusal of an opening %.2f s"
                    % (args.runs * (len(KINDS) + 2 * len(OPEN_REASONS)), refusals, slowest))


if __name__ == "__main__":
    raise SystemExit(main())
