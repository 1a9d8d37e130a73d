#!/usr/bin/env python3
"""Check scripts that never return, in a participant's run through the evaluation perspective.

The study's evaluation question is judged by a script that loops forever, sleeps for an hour,
swallows every exception in a loop (the interrupt included), calls sys.exit(), crashes in C code,
calls os._exit(), floods its output, forks without end, or tries to delete every results file and
write outside; a right script is the reference. For each, the run must reach its end frame with the answer counted as wrong,
and the time the answer took shows when the script was stopped (the limit is the program's
setting, KORVO_SCRIPT_TIME_LIMIT_MS, 10 s by default)."""
import statistics

import campaign

SCRIPTS = ["loop", "sleep", "swallow", "exit", "crash", "quit", "flood", "forkbomb", "vandal", "right"]


def main():
    parser = campaign.arguments(__doc__.splitlines()[0], runs=3)
    parser.add_argument("--limit-ms", type=int, default=None, help="time limit to set (default: the program's own)")
    parser.add_argument("--scripts", default=",".join(SCRIPTS))
    args = parser.parse_args()
    c = campaign.Campaign(args, "scripts")
    if args.limit_ms is not None:
        c.env["KORVO_SCRIPT_TIME_LIMIT_MS"] = str(args.limit_ms)
    limit = args.limit_ms if args.limit_ms is not None else 10000

    summaries = []
    for script in args.scripts.split(","):
        archive = "%s/%s.kvox" % (c.work, script)
        status, lines, _, _ = c.run("make-study", archive, "--script", script)
        if status != 0:
            raise SystemExit("cannot make the study: %s" % lines)
        times = []
        for run in range(1, args.runs + 1):
            status, lines, seconds, _ = c.run("run", archive, "p%d" % run, timeout=limit / 1000.0 * 20 + 60)
            answer = [l for l in lines if l.startswith("answer 2 ")]
            if status is None:
                c.fail("%s %d" % (script, run), "the run was still going after %.0f s" % seconds, lines)
                continue
            if status != 0 or "finished" not in lines or not answer:
                c.fail("%s %d" % (script, run), "the run did not reach its end frame", lines)
                continue
            expected = "results-line 2;-1;%s" % ("true;Python" if script == "right" else "false;NoAnswer")
            if expected not in lines:
                c.fail("%s %d" % (script, run), "the answer is not counted as %s" % expected.split(";", 2)[2], lines)
            times.append(int(answer[0].split()[2]))
        if times:
            summary = "%s: answer took %d to %d ms (median %d)" % (script, min(times), max(times), statistics.median(times))
        else:
            summary = "%s: no run finished" % script
        print("  " + summary)
        summaries.append(summary)
    return c.finish("check scripts with a limit of %d ms, %d runs each: %s" % (limit, args.runs, "; ".join(summaries)))


if __name__ == "__main__":
    raise SystemExit(main())
