#!/usr/bin/env python3
"""kill -9 at random moments while a 20 MB archive is being saved, again and again.

Each run starts `korvo-reliability save-loop`, which opens the archive and saves it over and over,
each save with a new generation (a 1 MB results file that depends on it and its number); once
the first save has begun, the process is killed with SIGKILL after a random delay of up to three
save times. Then the archive must open, hold either the generation that was last saved or the
one being saved (never a mix, every other entry unchanged), and its folder must hold nothing but
the archive."""
import os
import random
import signal
import subprocess
import time

import campaign


def main():
    parser = campaign.arguments(__doc__.splitlines()[0], runs=200)
    parser.add_argument("--megabytes", type=int, default=20, help="archive size (default: 20)")
    args = parser.parse_args()
    c = campaign.Campaign(args, "kill")
    rng = random.Random(args.seed)

    folder = os.path.join(c.work, "archive")
    os.makedirs(folder)
    archive = os.path.join(folder, "study.kvox")
    status, lines, _, _ = c.run("make-study", archive, "--megabytes", args.megabytes)
    if status != 0:
        raise SystemExit("cannot make the study: %s" % lines)
    baseline = c.describe(archive)["entries"]
    size = os.path.getsize(archive)

    # How long one save takes here: the kills are spread over three of them.
    status, lines, seconds, _ = c.run("save-once", archive)
    started = time.time()
    status, lines, _, _ = c.run("save-once", archive)
    save_time = time.time() - started
    print("archive %.1f MB, %d entries; one save takes about %.0f ms" % (size / 1e6, len(baseline), save_time * 1000))

    outcomes = {"old": 0, "new": 0}
    leftover_folders = 0
    for run in range(1, args.runs + 1):
        before = set(os.listdir(c.tmp))
        process = subprocess.Popen([c.helper, "save-loop", archive], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   env=c.env)
        saving = saved = None
        first = process.stdout.readline().decode()
        if first.startswith("saving "):
            saving = int(first.split()[1])
        delay = rng.uniform(0, 3 * save_time)
        time.sleep(delay)
        os.kill(process.pid, signal.SIGKILL)
        rest = process.stdout.read().decode().splitlines()
        process.wait()
        for line in [first.strip()] + rest:
            if line.startswith("saving "):
                saving = int(line.split()[1])
            elif line.startswith("saved "):
                saved = int(line.split()[1])
        if saving is None:
            c.fail(run, "the save loop did not start", [first] + rest)
            continue

        state = c.describe(archive)
        allowed = {saving, saving - 1}
        if state["status"] != 0:
            c.fail(run, "the archive does not open: %s" % state["refused"])
        elif state["generation"] not in allowed or not state["consistent"]:
            c.fail(run, "generation %s (consistent: %s) after a kill while saving %d"
                   % (state["generation"], state["consistent"], saving))
        elif state["entries"] != baseline:
            c.fail(run, "entries other than the generation changed")
        elif saved is not None and saved == saving and state["generation"] != saving:
            c.fail(run, "generation %d was reported saved but the archive holds %d" % (saving, state["generation"]))
        else:
            outcomes["new" if state["generation"] == saving else "old"] += 1
        stray = [name for name in campaign.listing(folder) if name != "study.kvox"]
        if stray:
            c.fail(run, "stray files beside the archive: %s" % stray)
            for name in stray:
                os.remove(os.path.join(folder, name))
        # A killed process cannot remove its working folder; a later start does, once it is
        # more than ten seconds old (below).
        left = {name for name in set(os.listdir(c.tmp)) - before if name.startswith("korvo-project-")}
        leftover_folders += len(left)
        if run % 50 == 0:
            print("  %d runs: %d old, %d new content" % (run, outcomes["old"], outcomes["new"]))

    time.sleep(11)
    c.describe(archive)
    remaining = [name for name in os.listdir(c.tmp) if name.startswith("korvo-project-")]
    if remaining:
        c.fail("end", "%d working folders of killed processes are still there after the next start" % len(remaining))
    return c.finish("kill -9 during saves of a %.0f MB archive: %d runs, opened with the old content %d times and the new "
                    "%d times, %d damaged or mixed, %d with stray files beside it; %d working folders left in TMPDIR by the "
                    "kills, %d of them still there after a start 11 s later"
                    % (size / 1e6, args.runs, outcomes["old"], outcomes["new"],
                       sum(1 for f in c.failures if "stray" not in f and "working folders" not in f),
                       sum(1 for f in c.failures if "stray" in f), leftover_folders, len(remaining)))


if __name__ == "__main__":
    raise SystemExit(main())
