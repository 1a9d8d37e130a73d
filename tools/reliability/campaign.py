"""What the reliability campaigns share: finding the helper, running it, reading what it prints,
looking at an archive's folder, and printing the result line that docs/RELIABILITY.md quotes."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def arguments(description, runs=None):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--build", default=os.environ.get("KORVO_BUILD_DIR", os.path.join(TOP, "build")),
                        help="build folder holding bin/korvo-reliability (default: build, or KORVO_BUILD_DIR)")
    parser.add_argument("--work", help="folder for the archives of the campaign (default: a new temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--seed", type=int, default=None, help="seed of the random moments (default: time)")
    if runs is not None:
        parser.add_argument("--runs", type=int, default=runs, help="runs per kind (default: %d)" % runs)
    return parser


class Campaign:
    def __init__(self, args, name):
        self.args = args
        self.helper = os.path.join(args.build, "bin", "korvo-reliability")
        if not os.access(self.helper, os.X_OK):
            sys.exit("%s is missing: build it with  cmake --build %s --target korvo-reliability" % (self.helper, args.build))
        self.work = args.work or tempfile.mkdtemp(prefix="korvo-%s-" % name)
        os.makedirs(self.work, exist_ok=True)
        self.failures = []
        self.started = time.time()
        # Working folders of the projects go here, so that what a run leaves behind is seen.
        self.tmp = os.path.join(self.work, "tmp")
        os.makedirs(self.tmp, exist_ok=True)
        os.chmod(self.tmp, 0o700)  # also the runtime folder, which Qt wants private
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen", TMPDIR=self.tmp,
                        XDG_DATA_HOME=os.path.join(self.work, "data-home"), XDG_RUNTIME_DIR=self.tmp)

    def run(self, *command, prefix=(), timeout=120, env=None):
        """Runs the helper; (status, lines, seconds, peak RSS of the process in kB). status is
        None when it had to be killed after timeout seconds."""
        started = time.time()
        process = subprocess.Popen(list(prefix) + [self.helper] + [str(c) for c in command], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, env=env or self.env)
        killed = []
        timer = threading.Timer(timeout, lambda: (killed.append(True), process.kill()))
        timer.start()
        out = process.stdout.read()
        _, status, usage = os.wait4(process.pid, 0)
        timer.cancel()
        process.returncode = os.waitstatus_to_exitcode(status)
        lines = out.decode("utf-8", "replace").splitlines()
        return (None if killed else process.returncode), lines, time.time() - started, usage.ru_maxrss

    def describe(self, archive):
        status, lines, _, _ = self.run("describe", archive)
        result = {"status": status, "entries": {}, "generation": None, "consistent": False, "refused": None}
        for line in lines:
            if line.startswith("entry "):
                _, name, digest = line.split(" ", 2)
                result["entries"][name] = digest
            elif line.startswith("generation "):
                result["generation"] = int(line.split()[1])
            elif line.startswith("generation-ok "):
                result["consistent"] = line.split()[1] == "yes"
            elif line.startswith("refused "):
                result["refused"] = line[len("refused "):]
        return result

    def fail(self, run, why, lines=()):
        self.failures.append("run %s: %s" % (run, why))
        print("  FAILED run %s: %s" % (run, why))
        for line in list(lines)[-8:]:
            print("    | " + line)

    def finish(self, summary):
        seconds = time.time() - self.started
        print("%s; %d failure(s); %.0f s" % (summary, len(self.failures), seconds))
        if not self.args.keep and not self.args.work:
            shutil.rmtree(self.work, ignore_errors=True)
        elif self.failures:
            print("work folder kept: %s" % self.work)
        return 1 if self.failures else 0


def value(lines, key):
    """The rest of the last line that starts with key and a space, or None."""
    found = None
    for line in lines:
        if line.startswith(key + " "):
            found = line[len(key) + 1:]
    return found


def messages(lines):
    """(title, text) of every message box the helper reported."""
    out = []
    for line in lines:
        if line.startswith("message "):
            title, _, text = line[len("message "):].partition("\t")
            out.append((title, text.replace("\\n", "\n").replace("\\t", "\t").replace("\\\\", "\\")))
    return out


def listing(folder):
    return sorted(os.listdir(folder))
