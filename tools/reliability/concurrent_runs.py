#!/usr/bin/env python3
"""Two participants' runs finishing on one archive at once, again and again.

Each round starts two `korvo-reliability run` processes on the same archive at the same moment,
with new user names; both answer every question and save their results at the end of the run,
as the evaluation perspective does. After each round the archive must open and hold the
results file of every participant of every round so far (and the earlier ones), no "Results not
saved" box may have been shown, and nothing but the archive may be left in its folder."""
import os
import subprocess
import time

import campaign


def main():
    parser = campaign.arguments(__doc__.splitlines()[0], runs=100)
    args = parser.parse_args()
    c = campaign.Campaign(args, "concurrent")

    folder = os.path.join(c.work, "archive")
    os.makedirs(folder)
    archive = os.path.join(folder, "study.kvox")
    status, lines, _, _ = c.run("make-study", archive, "--results", 3)
    if status != 0:
        raise SystemExit("cannot make the study: %s" % lines)

    expected = {"results/r_p01.csv", "results/r_p02.csv", "results/r_p03.csv"}
    overlaps = 0
    for run in range(1, args.runs + 1):
        names = ["a%03d" % run, "b%03d" % run]
        started = time.time()
        processes = [subprocess.Popen([c.helper, "run", archive, name], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      env=c.env) for name in names]
        ends = []
        outputs = []
        for process in processes:
            out = process.stdout.read().decode("utf-8", "replace").splitlines()
            process.wait()
            ends.append(time.time())
            outputs.append(out)
        for name, process, out in zip(names, processes, outputs):
            # The training question's explanation box is part of every run.
            boxes = [box for box in campaign.messages(out) if box[0] not in ("Explanation", "Explication")]
            if process.returncode != 0 or "finished" not in out:
                c.fail(run, "the run of %s did not finish (status %s)" % (name, process.returncode), out)
            elif boxes:
                c.fail(run, "the run of %s showed %s" % (name, boxes), out)
        expected |= {"results/r_%s.csv" % name for name in names}
        state = c.describe(archive)
        held = {name for name in state["entries"] if name.startswith("results/r_")}
        if state["status"] != 0:
            c.fail(run, "the archive does not open: %s" % state["refused"])
        elif held != expected:
            c.fail(run, "results missing: %s; unexpected: %s" % (sorted(expected - held), sorted(held - expected)))
        stray = [name for name in campaign.listing(folder) if name != "study.kvox"]
        if stray:
            c.fail(run, "stray files beside the archive: %s" % stray)
        if abs(ends[0] - ends[1]) < 0.5:
            overlaps += 1
        if run % 25 == 0:
            print("  %d rounds, %d results files in the archive" % (run, len(held)))

    return c.finish("two runs finishing on one archive at once: %d rounds (%d ending within 0.5 s of each other), "
                    "%d results files expected, %d with a results file missing or a box shown"
                    % (args.runs, overlaps, len(expected), len(c.failures)))


if __name__ == "__main__":
    raise SystemExit(main())
