#!/usr/bin/env python3
"""Saves that fail: a full disk and injected write, sync and rename failures, at random moments.

Kinds (--kinds, default all):
  disk-full  the archive lives on a small tmpfs (mounted here; needs root) that a filler file
             leaves a random amount of free space, from none to a little more than a save needs
  write, sync, rename
             libfiu (fiu-run -x) fails one call of write(), fsync() or rename(), chosen at
             random among the calls the save makes, with ENOSPC or EIO
The save is either KorvoProject::write of a 20 MB archive (default) or, with --end-of-run, the
end of a participant's run through the evaluation perspective in a study with ten earlier
results files: the results file is written into the project and the archive saved.

After each run the archive must open and hold exactly the old or the new content, every earlier
results file unchanged; a save that did not make it must have been reported (the save's reason,
or the "Results not saved" box naming the file that keeps the results, which must hold them);
and nothing may be left beside the archive but such a kept results file and the run's journal,
which says that the save failed."""
import os
import random
import shutil
import subprocess

import campaign

KINDS = ["disk-full", "write", "sync", "rename"]
POINTS = {"write": "posix/io/rw/write", "sync": "posix/io/sync/fsync", "rename": "posix/io/dir/rename"}
ERRORS = {"write": ["ENOSPC", "EIO"], "sync": ["EIO"], "rename": ["EIO", "ENOSPC"]}
FIU = ["fiu-run", "-x", "-f", ""]


class Disk:
    """A small tmpfs of its own, mounted for the campaign and unmounted after it."""

    def __init__(self, path, megabytes):
        self.path = path
        os.makedirs(path, exist_ok=True)
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % megabytes, "korvo-full-disk", path],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise SystemExit("cannot mount a tmpfs at %s (%s): the full-disk runs need root" % (path, result.stderr.strip()))

    def free(self):
        st = os.statvfs(self.path)
        return st.f_bavail * st.f_frsize

    def close(self):
        subprocess.run(["umount", self.path])


def fill(folder, leave, rng):
    """Leaves about `leave` bytes free on the disk of folder."""
    st = os.statvfs(folder)
    free = st.f_bavail * st.f_frsize
    size = max(0, free - leave)
    with open(os.path.join(folder, "filler"), "wb") as f:
        block = bytes(1 << 20)
        while size > 0:
            n = min(size, len(block))
            try:
                f.write(block[:n])
                f.flush()
            except OSError:
                break
            size -= n


def main():
    parser = campaign.arguments(__doc__.splitlines()[0], runs=100)
    parser.add_argument("--kinds", default=",".join(KINDS), help="comma-separated kinds (default: all)")
    parser.add_argument("--end-of-run", action="store_true", help="fail the end-of-run save of a participant's run")
    parser.add_argument("--megabytes", type=int, default=20, help="archive size (default: 20)")
    args = parser.parse_args()
    c = campaign.Campaign(args, "failed-saves")
    rng = random.Random(args.seed)
    kinds = [k for k in args.kinds.split(",") if k]
    if any(k != "disk-full" for k in kinds) and shutil.which("fiu-run") is None:
        raise SystemExit("fiu-run is missing: apt-get install fiu-utils")

    pristine = os.path.join(c.work, "pristine.kvox")
    status, lines, _, _ = c.run("make-study", pristine, "--megabytes", args.megabytes, "--results", 10)
    if status != 0:
        raise SystemExit("cannot make the study: %s" % lines)
    baseline = c.describe(pristine)["entries"]
    size = os.path.getsize(pristine)
    earlier = {name: digest for name, digest in baseline.items() if name.startswith("results/r_p")}
    assert len(earlier) == 10

    summaries = []
    for kind in kinds:
        disk = None
        if kind == "disk-full":
            # Room for the old archive and, when the filler allows, a new one.
            disk = Disk(os.path.join(c.work, "disk"), megabytes=2 * size // (1 << 20) + 8)
            folder = disk.path
        else:
            folder = os.path.join(c.work, kind)
            os.makedirs(folder, exist_ok=True)
        archive = os.path.join(folder, "study.kvox")
        shutil.copyfile(pristine, archive)

        # How many calls of the point a save makes, to choose the one that fails.
        calls = 0
        if kind in POINTS:
            for attempt in range(3):
                if args.end_of_run:
                    status, lines, _, _ = c.run("run", archive, "count", "--point", POINTS[kind], prefix=FIU, timeout=60)
                else:
                    status, lines, _, _ = c.run("save-once", archive, "--point", POINTS[kind], prefix=FIU, timeout=60)
                calls = int(campaign.value(lines, "calls") or 0)
                if calls:
                    break
            if calls == 0:
                raise SystemExit("no %s call was seen during a save: %s" % (kind, lines))
            shutil.copyfile(pristine, archive)

        counts = {"failed and reported": 0, "saved": 0}
        reasons = {}
        harness_retries = 0
        for run in range(1, args.runs + 1):
            label = "%s %d" % (kind, run)
            before = c.describe(archive)
            if disk:
                # From no room at all to twice what a new archive needs.
                fill(folder, rng.randint(0, 2 * size), rng)
            name = "p%s%d" % (kind.replace("-", ""), run)
            command = ["run", archive, name] if args.end_of_run else ["save-once", archive]
            prefix = ()
            if kind in POINTS:
                command += ["--point", POINTS[kind], "--fail-at", rng.randint(1, calls), "--errno", rng.choice(ERRORS[kind])]
                prefix = FIU
            for attempt in range(3):
                status, lines, _, _ = c.run(*command, prefix=prefix, timeout=60)
                if status is not None or "armed" in lines or not prefix:
                    break
                # libfiu's preload library deadlocked before the failure was armed.
                harness_retries += 1
            if disk:
                os.remove(os.path.join(folder, "filler"))

            after = c.describe(archive)
            if after["status"] != 0:
                c.fail(label, "the archive does not open: %s" % after["refused"], lines)
                shutil.copyfile(pristine, archive)
                continue
            if not after["consistent"] or after["generation"] not in (before["generation"], before["generation"] + 1):
                c.fail(label, "generation %s after %s" % (after["generation"], before["generation"]), lines)
            kept_earlier = {n: d for n, d in after["entries"].items() if n in earlier}
            if kept_earlier != earlier:
                c.fail(label, "an earlier results file was lost or changed", lines)
            # The run adds its results and its interaction log (logs/).
            def runs_own(n):
                return n.startswith("results/r_") or n.startswith("logs/")
            others = {n: d for n, d in after["entries"].items() if not runs_own(n)}
            if others != {n: d for n, d in baseline.items() if not runs_own(n)}:
                c.fail(label, "entries other than the results changed", lines)

            stray = [n for n in campaign.listing(folder) if n not in ("study.kvox", "filler", "lost+found")]
            if args.end_of_run:
                shown = campaign.messages(lines)
                unsaved = [text for title, text in shown if title == "Results not saved"]
                results_name = "results/r_%s.csv" % name
                in_archive = results_name in after["entries"]
                if "finished" not in lines:
                    c.fail(label, "the run did not reach its end frame", lines)
                if unsaved:
                    reason = (unsaved[0].split("\n")[1] if "\n" in unsaved[0] else unsaved[0]).replace(archive, "ARCHIVE")
                    reasons[reason] = reasons.get(reason, 0) + 1
                    kept = unsaved[0].split("They were kept in ")[-1].strip() if "They were kept in " in unsaved[0] else ""
                    if not kept or not os.path.isfile(kept) or "2;" not in open(kept, encoding="utf-8").read():
                        c.fail(label, "the results were neither saved nor kept: %s" % unsaved[0], lines)
                    elif os.path.dirname(kept) == folder:
                        stray.remove(os.path.basename(kept))
                    if kept and os.path.isfile(kept):
                        os.remove(kept)
                    # The run's journal stays beside the archive, with the answers.
                    for journal in [n for n in stray if n.startswith("study.kvox.run-") and n.endswith(".journal")]:
                        if "the end-of-run save failed" not in open(os.path.join(folder, journal), encoding="utf-8").read():
                            c.fail(label, "the journal %s does not say that the save failed" % journal, lines)
                        stray.remove(journal)
                        os.remove(os.path.join(folder, journal))
                    counts["failed and reported"] += 1
                elif in_archive:
                    counts["saved"] += 1
                else:
                    c.fail(label, "the results are not in the archive and nothing was reported", lines)
                if in_archive and after["generation"] != before["generation"]:
                    c.fail(label, "the archive changed generation", lines)
            else:
                saved = campaign.value(lines, "saved")
                refused = campaign.value(lines, "refused")
                if saved is not None:
                    if after["generation"] != before["generation"] + 1:
                        c.fail(label, "reported saved but the archive holds the old content", lines)
                    counts["saved"] += 1
                elif refused is not None and refused.split(" ", 1)[-1].strip():
                    reason = refused.split(" ", 1)[-1].replace(archive, "ARCHIVE")
                    reasons[reason] = reasons.get(reason, 0) + 1
                    # The one failure after the rename: the new archive is in place, not yet durable.
                    if after["generation"] != before["generation"] and "was saved, but its folder" not in refused:
                        c.fail(label, "reported failed but the archive changed", lines)
                    counts["failed and reported"] += 1
                else:
                    c.fail(label, "neither saved nor refused with a reason", lines)
            if stray:
                c.fail(label, "stray files beside the archive: %s" % stray, lines)
                for n in stray:
                    p = os.path.join(folder, n)
                    os.remove(p) if os.path.isfile(p) else shutil.rmtree(p)
            for leftover in os.listdir(c.tmp):
                shutil.rmtree(os.path.join(c.tmp, leftover), ignore_errors=True)
        if disk:
            disk.close()
        summary = "%s: %d runs, %d failed and reported, %d saved" % (kind, args.runs, counts["failed and reported"],
                                                                       counts["saved"])
        if harness_retries:
            summary += " (%d runs again after libfiu hung before arming)" % harness_retries
        print("  " + summary)
        for reason, n in sorted(reasons.items(), key=lambda item: -item[1])[:4]:
            print("      %3d x %s" % (n, reason[:160]))
        summaries.append(summary)

    what = "end-of-run save (ten earlier results files)" if args.end_of_run else "save of a %.0f MB archive" % (size / 1e6)
    return c.finish("failed %s: %s" % (what, "; ".join(summaries)))


if __name__ == "__main__":
    raise SystemExit(main())
