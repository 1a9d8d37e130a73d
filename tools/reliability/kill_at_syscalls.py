#!/usr/bin/env python3
"""kill -9 at each system call that writes, syncs, names or removes a file, from the moment a
participant's run creates its journal to the end of the run (strace's fault injection).

A first run under strace numbers the calls (openat, write, fdatasync, fsync, linkat, rename,
unlink, copy_file_range) of the program's main thread. Then, for each kind and each of its calls
after the journal's creation, a run of the same study is killed with SIGKILL at that call
(`strace -e inject=CALL:signal=KILL:when=N`). After each kill the archive must open; unless the
archive holds the participant's results file, the journal must hold every answer the helper
reported; the next start (the helper's `open`) must store an interrupted run as incomplete with
the journal's answers; and nothing may be left beside the archive after that start."""
import json
import os
import re
import shutil
import subprocess
import zipfile

import campaign

CALLS = ["openat", "write", "fdatasync", "fsync", "linkat", "rename", "unlink", "copy_file_range"]


def evaluation_answers(path):
    answers = 0
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n")[1:]:
            try:
                record = json.loads(line)
            except ValueError:
                continue
            if "id" in record and not record.get("training"):
                answers += 1
    return answers


def main():
    parser = campaign.arguments(__doc__.splitlines()[0])
    args = parser.parse_args()
    c = campaign.Campaign(args, "syscalls")
    if not shutil.which("strace"):
        raise SystemExit("strace is missing")
    folder = os.path.join(c.work, "archive")
    os.makedirs(folder)
    archive = os.path.join(folder, "study.kvox")
    pristine = os.path.join(c.work, "pristine.kvox")
    status, lines, _, _ = c.run("make-study", pristine, "--results", 3)
    if status != 0:
        raise SystemExit("cannot make the study: %s" % lines)

    # Numbering the calls of one run.
    shutil.copy(pristine, archive)
    trace = os.path.join(c.work, "trace.txt")
    c.run("run", archive, "tracer", prefix=["strace", "-qq", "-e", "trace=" + ",".join(CALLS), "-o", trace])
    counts = {call: 0 for call in CALLS}
    first = {}
    with open(trace) as f:
        for line in f:
            m = re.match(r"(\w+)\(", line)
            if not m or m.group(1) not in counts:
                continue
            counts[m.group(1)] += 1
            if ".journal" in line and m.group(1) == "openat" and "O_CREAT" in line and not first:
                first = dict(counts)
                first["openat"] -= 1
    if not first:
        raise SystemExit("the traced run made no journal")
    points = [(call, n) for call in CALLS for n in range(first[call] + 1, counts[call] + 1)]
    print("%d calls from the journal's creation to the end of a run: %s"
          % (len(points), ", ".join("%s %d" % (call, counts[call] - first[call]) for call in CALLS)))
    os.remove(os.path.join(folder, "study.kvox"))

    outcomes = {"finished": 0, "journaled": 0, "before the journal": 0, "kept archive": 0}
    recovered = 0
    for index, (call, n) in enumerate(points, 1):
        label = "%s#%d" % (call, n)
        shutil.copy(pristine, archive)
        status, out, _, _ = c.run("run", archive, "ann",
                                  prefix=["strace", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                                          "-e", "inject=%s:signal=KILL:when=%d" % (call, n)])
        printed = max(0, sum(1 for line in out if line.startswith("answer ")) - 1)  # the first is training
        state = c.describe(archive)
        if state["status"] != 0:
            c.fail(label, "the archive does not open: %s" % state["refused"], out)
            continue
        in_archive = "results/r_ann.csv" in state["entries"]
        journals = [name for name in campaign.listing(folder) if name.endswith(".journal")]
        held = None
        if in_archive:
            outcomes["finished"] += 1
        elif not journals:
            # The numbering of one run differs a little from another's: a kill before the journal
            # (before the name was given) leaves nothing to keep.
            if printed:
                c.fail(label, "neither results nor a journal after %d answers" % printed, out)
            else:
                outcomes["before the journal"] += 1
        elif "\n" not in open(os.path.join(folder, journals[0]), encoding="utf-8", errors="replace").read():
            # Killed while its first line was written: it holds nothing, and goes at the next start.
            if printed:
                c.fail(label, "the journal is empty after %d answers" % printed, out)
            outcomes["before the journal"] += 1
        else:
            held = evaluation_answers(os.path.join(folder, journals[0]))
            if held < printed:
                c.fail(label, "the journal holds %d evaluation answers, %d were reported" % (held, printed), out)
            outcomes["journaled"] += 1
        status, lines, _, _ = c.run("open", archive)
        with zipfile.ZipFile(archive) as z:
            stored = [name for name in z.namelist() if name.startswith("incomplete/r_ann-")]
            if held is not None:
                if len(stored) != 1:
                    c.fail(label, "the interrupted run was not stored at the next start", lines)
                else:
                    record = z.read(stored[0]).decode("utf-8").splitlines()
                    answers = len([line for line in record if not line.startswith("#")])
                    if answers != held:
                        c.fail(label, "the stored record holds %d answers, the journal %d" % (answers, held))
                    recovered += answers
        # Killed between naming the new archive and renaming it: the complete new archive, which
        # holds the results the old one lacks, is kept under a name that says so.
        for name in [n for n in campaign.listing(folder) if ".interrupted-save-" in n]:
            with zipfile.ZipFile(os.path.join(folder, name)) as z:
                if "results/r_ann.csv" not in z.namelist():
                    c.fail(label, "%s is kept but does not hold the results" % name)
            outcomes["kept archive"] += 1
        stray = [name for name in campaign.listing(folder) if name != "study.kvox" and ".interrupted-save-" not in name]
        if stray:
            c.fail(label, "left beside the archive after the next start: %s" % stray, lines)
        for name in campaign.listing(folder):
            path = os.path.join(folder, name)
            os.remove(path) if os.path.isfile(path) or os.path.islink(path) else shutil.rmtree(path)
        if index % 100 == 0:
            print("  %d kills: %s" % (index, outcomes))

    return c.finish("kill -9 at each of %d system calls from the journal's creation to the end of a run: %d had saved "
                    "the results, %d came before the journal, %d left a journal, each stored at the next start (%d "
                    "evaluation answers); %d left the complete new archive, kept under its own name"
                    % (len(points), outcomes["finished"], outcomes["before the journal"], outcomes["journaled"], recovered,
                       outcomes["kept archive"]))


if __name__ == "__main__":
    raise SystemExit(main())
