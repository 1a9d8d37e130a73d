#!/usr/bin/env python3
"""kill -9 at random moments through participants' whole runs, then the next start.

Each run starts `korvo-reliability run` on one archive with a new user name and kills it with
SIGKILL after 0, 1 or 2 answers and a random delay of up to a quarter of a run. The helper prints 'answer Q' after
each answer was stored (and journaled). Then the archive must open; when it holds the
participant's results file the journal must be gone or be removed at the next start; otherwise
the run's journal must hold at least every answer printed, and the next start (the helper's
`open`, which stores interrupted runs) must store them in /incomplete/ and remove the journal.
Nothing may be left beside the archive after that start."""
import json
import os
import random
import signal
import subprocess
import time
import zipfile

import campaign


def journal_answers(path):
    answers = 0
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n")[1:]:
            try:
                if "id" in json.loads(line) and not json.loads(line).get("training"):
                    answers += 1
            except ValueError:
                pass
    return answers


def main():
    parser = campaign.arguments(__doc__.splitlines()[0], runs=200)
    args = parser.parse_args()
    c = campaign.Campaign(args, "killrun")
    rng = random.Random(args.seed)

    folder = os.path.join(c.work, "archive")
    os.makedirs(folder)
    archive = os.path.join(folder, "study.kvox")
    status, lines, _, _ = c.run("make-study", archive, "--results", 3)
    if status != 0:
        raise SystemExit("cannot make the study: %s" % lines)
    started = time.time()
    c.run("run", archive, "timing")
    run_time = time.time() - started
    print("one run takes about %.0f ms" % (run_time * 1000))

    outcomes = {"finished": 0, "before the name": 0, "journaled": 0}
    recovered_answers = 0
    for run in range(1, args.runs + 1):
        name = "k%03d" % run
        process = subprocess.Popen([c.helper, "run", archive, name], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   env=c.env)
        # The moment: after 0, 1 or 2 answers (the study has one training and one evaluation
        # question), then a random part of a run's time.
        wait_for = rng.choice([0, 1, 1, 2])
        out = []
        while sum(1 for line in out if line.startswith("answer ")) < wait_for:
            line = process.stdout.readline().decode("utf-8", "replace")
            if not line:
                break
            out.append(line.strip())
        time.sleep(rng.uniform(0, 0.25 * run_time))
        os.kill(process.pid, signal.SIGKILL)
        out += process.stdout.read().decode("utf-8", "replace").splitlines()
        process.wait()
        printed = sum(1 for line in out if line.startswith("answer "))
        evaluation_printed = max(0, printed - 1)  # the first answer is the training question's

        state = c.describe(archive)
        if state["status"] != 0:
            c.fail(run, "the archive does not open: %s" % state["refused"], out)
            continue
        in_archive = "results/r_%s.csv" % name in state["entries"]
        journals = [n for n in campaign.listing(folder) if n.endswith(".journal")]
        if in_archive:
            outcomes["finished"] += 1
        elif not journals:
            if printed:
                c.fail(run, "%d answers were given, but there is no journal and no results" % printed, out)
            else:
                outcomes["before the name"] += 1
        else:
            held = journal_answers(os.path.join(folder, journals[0]))
            if held < evaluation_printed:
                c.fail(run, "the journal holds %d evaluation answers, %d were given" % (held, evaluation_printed), out)
            outcomes["journaled"] += 1

        # The next start: interrupted runs are stored as incomplete records.
        status, lines, _, _ = c.run("open", archive)
        after = c.describe(archive)
        stored = [n for n in after["entries"] if n.startswith("incomplete/r_%s-" % name)]
        if journals and not in_archive:
            if len(stored) != 1:
                c.fail(run, "the interrupted run was not stored (%s)" % stored, lines)
            else:
                with zipfile.ZipFile(archive) as z:
                    record = z.read(stored[0]).decode("utf-8").splitlines()
                answers = len([line for line in record if not line.startswith("#")])
                if answers != held:
                    c.fail(run, "the stored record holds %d answers, the journal %d" % (answers, held), record)
                recovered_answers += answers
        stray = [n for n in campaign.listing(folder) if n != "study.kvox"]
        if stray:
            c.fail(run, "left beside the archive after the next start: %s" % stray, lines)
            for n in stray:
                os.remove(os.path.join(folder, n))
        if run % 50 == 0:
            print("  %d runs: %s" % (run, outcomes))

    return c.finish("kill -9 through whole runs: %d runs, %d finished and saved, %d killed before the name was given, "
                    "%d with a journal, every one stored at the next start (%d evaluation answers recovered); "
                    "%d with a journaled answer missing or something left"
                    % (args.runs, outcomes["finished"], outcomes["before the name"], outcomes["journaled"],
                       recovered_answers, len(c.failures)))


if __name__ == "__main__":
    raise SystemExit(main())
