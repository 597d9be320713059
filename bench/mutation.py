#!/usr/bin/env python3
"""Mutation benchmark: how many realistic one-line faults of vorn hook_chain and hook_soak find.

Draws a reproducible sample of mutants of the reference CLI's sources in vorn/ (the files the Linux
`vorn` target compiles), builds each mutant's vorn through the compiler cache in a build tree of
its own slot, several at once, and judges it by hook_chain (built once per slot against a fixed
path into which each mutant's binary is copied) and by hook_soak in four settings. Prints the
share each checker found, lists the survivors, and keeps every result in a JSON-lines file so that
a run cut short goes on where it stopped. A benchmark, not a test: nothing here runs in CI.

See bench/README.md ("Mutation benchmark") for what it measures and how to read it.
"""

import argparse
import concurrent.futures
import datetime
import fcntl
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# hook_soak's settings, as the issue that asked for this benchmark names them. Each runs one
# sequence of the soak seed (its own default length), or --soak-duration seconds of seeds.
SOAK_SETTINGS = [
    ("soak defaults", []),
    ("soak --threads 4 --kill 10", ["--threads", "4", "--kill", "10"]),
    ("soak --agents 1 --threads 4", ["--agents", "1", "--threads", "4"]),
    ("soak --host", ["--host"]),
]
CHECKERS = ["hook_chain"] + [name for name, _ in SOAK_SETTINGS]

# Files of vorn/ that the Linux build of `vorn` does not compile: their mutants could not change
# the program measured here (they build for Windows, or only into vorn_with_pauses).
NOT_IN_LINUX_VORN = re.compile(r"(_windows\.cpp|^windows_.*|^test_pause_files\.cpp)$")


# ---------------------------------------------------------------- the mutation sites

def cache_root():
    if os.environ.get("HOOK_CHAIN_CACHE"):
        return os.environ["HOOK_CHAIN_CACHE"]
    if os.environ.get("XDG_CACHE_HOME"):
        return os.path.join(os.environ["XDG_CACHE_HOME"], "hook_chain")
    return os.path.join(os.path.expanduser("~"), ".cache", "hook_chain")


def vorn_files(tree):
    directory = os.path.join(tree, "vorn")
    names = sorted(n for n in os.listdir(directory)
                   if n.endswith((".cpp", ".h")) and not NOT_IN_LINUX_VORN.search(n))
    return ["vorn/" + n for n in names]


RAW_STRING = re.compile(r'R"([^(\s]*)\((.*?)\)\1"')
STRING = re.compile(r'"(?:\\.|[^"\\])*"')
CHAR = re.compile(r"'(?:\\.|[^'\\])'|'\\[0-7x][0-9a-fA-F]*'")


def split_line(line, in_block_comment):
    """Masks a line: returns (code, literals, in_block_comment). In `code` every comment is
    blanked and every string or character literal replaced by a run of '@' of the same length,
    so that columns still match `line`; `literals` lists (start, end, is_raw) of the string
    literals."""
    out = list(line)
    literals = []
    i = 0
    n = len(line)
    while i < n:
        if in_block_comment:
            end = line.find("*/", i)
            stop = n if end < 0 else end + 2
            for k in range(i, stop):
                out[k] = " "
            if end < 0:
                return "".join(out), literals, True
            in_block_comment = False
            i = stop
            continue
        if line.startswith("//", i):
            for k in range(i, n):
                out[k] = " "
            break
        if line.startswith("/*", i):
            in_block_comment = True
            continue
        m = RAW_STRING.match(line, i) if line[i] == "R" and (i == 0 or not (line[i - 1].isalnum() or line[i - 1] == "_")) else None
        if m:
            literals.append((m.start(), m.end(), True))
            for k in range(m.start(), m.end()):
                out[k] = "@"
            i = m.end()
            continue
        if line[i] == '"':
            m = STRING.match(line, i)
            end = m.end() if m else n
            literals.append((i, end, False))
            for k in range(i, end):
                out[k] = "@"
            i = end
            continue
        if line[i] == "'":
            m = CHAR.match(line, i)
            if m:
                for k in range(m.start(), m.end()):
                    out[k] = "@"
                i = m.end()
                continue
        i += 1
    return "".join(out), literals, in_block_comment


def matching_paren(code, open_index):
    depth = 0
    for k in range(open_index, len(code)):
        if code[k] == "(":
            depth += 1
        elif code[k] == ")":
            depth -= 1
            if depth == 0:
                return k
    return -1


SQL_KEYWORD = re.compile(r"\b(SELECT|INSERT|UPDATE|DELETE|CREATE|WHERE|ORDER BY|PRAGMA|BEGIN|COMMIT|"
                         r"ROLLBACK|INTEGER|TEXT|AND|OR|VALUES|DEFAULT|NOT NULL)\b")
SQL_COLUMNS = ["id", "from_id", "body", "created_at", "ttl_seconds", "delivered"]
SQL_SWAPS = [
    (r"(?<=\s)=(?=\s)", "!=", "condition"), (r"!=", "=", "condition"),
    (r"<=", "<", "condition"), (r"(?<![<>!])<(?![=>])", "<=", "condition"),
    (r">=", ">", "condition"), (r"(?<![<>=-])>(?!=)", ">=", "condition"),
    (r"\bAND\b", "OR", "condition"), (r"\bOR\b", "AND", "condition"),
    (r"\bDESC\b", "ASC", "clause"), (r" ORDER BY \w+( DESC)?", "", "clause"),
    (r"\bIF NOT EXISTS ", "", "clause"), (r"\bEXCLUSIVE\b", "IMMEDIATE", "clause"),
    (r"\bIMMEDIATE\b", "DEFERRED", "clause"), (r" NOT NULL", "", "clause"),
    (r"\bDEFAULT 0\b", "DEFAULT 1", "constant"), (r"(?<=[\s(,])0(?=[\s),]|$)", "1", "constant"),
    (r"(?<=[\s(,=])1(?=[\s),]|$)", "0", "constant"), (r"\?1\b", "?2", "parameter"),
    (r"\?2\b", "?3", "parameter"), (r"\?3\b", "?1", "parameter"),
    (r" WHERE [^\"]*?(?= ORDER BY|$)", "", "clause"), (r"\bDISTINCT\b", "", "clause"),
]

REL_SWAP = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
ARITH_SWAP = {"+": "-", "-": "+", "*": "/", "/": "*", "%": "*", "+=": "-=", "-=": "+="}
DECL_START = re.compile(r"^(const|constexpr|static|auto|int|bool|char|unsigned|long|size_t|"
                        r"std::size_t|double|struct|class|enum|using|typedef|namespace|template|"
                        r"extern|inline|friend|explicit|virtual)\b")
DECLARATION = re.compile(r"^[\w:<>,\s*&]+?[\s*&]+\w+\s*(=|\{|\(|;|\[)")
NOT_STATEMENT = re.compile(r"^(return\b|case\b|default\b|public:|private:|protected:|\}|#|else\b)")


def sites_of_line(path, number, line, code, literals):
    """Every one-line mutant of this line: dicts with kind, column, the mutated line."""
    found = []

    def add(kind, start, end, replacement):
        mutated = line[:start] + replacement + line[end:]
        if mutated != line:
            found.append({"kind": kind, "col": start + 1, "mutated": mutated})

    stripped = code.strip()
    if not stripped or stripped.startswith("#") or stripped.startswith("static_assert"):
        return found
    # Comparisons and boundaries: binary operators have spaces around them in this code base,
    # template brackets do not.
    for m in re.finditer(r"(?<=\s)(<=|>=|==|!=|<|>)(?=\s)", code):
        add("comparison", m.start(), m.end(), REL_SWAP[m.group(1)])
    # Arithmetic, but not the + of a string literal's concatenation.
    for m in re.finditer(r"(?<=\s)(\+=|-=|\+|-|\*|/|%)(?=\s)", code):
        op = m.group(1)
        left = code[:m.start()].rstrip()
        right = code[m.end():].lstrip()
        if op == "+" and (left.endswith("@") or right.startswith("@")):
            continue
        add("arithmetic", m.start(), m.end(), ARITH_SWAP[op])
    for m in re.finditer(r"\+\+|--", code):
        add("arithmetic", m.start(), m.end(), "--" if m.group(0) == "++" else "++")
    # Constants, off by one.
    for m in re.finditer(r"(?<![\w.@'])(\d+)(?![\w.'])", code):
        value = int(m.group(1))
        add("constant", m.start(), m.end(), str(value + 1))
        if value > 0:
            add("constant", m.start(), m.end(), str(value - 1))
    # Booleans.
    for m in re.finditer(r"&&|\|\|", code):
        add("boolean", m.start(), m.end(), "||" if m.group(0) == "&&" else "&&")
    for m in re.finditer(r"\b(true|false)\b", code):
        add("boolean", m.start(), m.end(), "false" if m.group(1) == "true" else "true")
    for m in re.finditer(r"!(?!=)", code):
        add("boolean", m.start(), m.end(), "")
    # A condition, an error check, inverted.
    for m in re.finditer(r"\b(if|while)\s*\(", code):
        open_index = m.end() - 1
        close = matching_paren(code, open_index)
        if close > 0:
            condition = line[open_index + 1:close]
            if condition.startswith("!(") and matching_paren(line, open_index + 2) == close - 1:
                continue
            add("inverted check", open_index + 1, close, "!(" + condition + ")")
    # A return value changed.
    m = re.match(r"^(\s*)return\s+(.*);\s*$", code)
    if m:
        start = len(m.group(1)) + len("return ")
        end = code.rstrip().rfind(";")
        value = line[start:end].strip()
        if value in ("true", "false"):
            pass  # the boolean swap above covers it
        elif re.search(r"==|!=|<|>|&&|\|\||^!", code[start:end]) and "<<" not in value:
            add("return value", start, end, "!(" + line[start:end] + ")")
        elif value not in ("{}", "0", "nullptr"):
            add("return value", start, end, "{}")
    # A statement removed: one whole statement on this line.
    if (stripped.endswith(";") and not NOT_STATEMENT.match(stripped)
            and code.count("(") == code.count(")") and code.count("{") == code.count("}")):
        is_declaration = (DECL_START.match(stripped) or
                          (DECLARATION.match(stripped) and not stripped.startswith("throw ")))
        if not is_declaration:
            indent = len(line) - len(line.lstrip())
            add("statement removed", indent, len(line.rstrip()), ";")
    # SQL strings: a column, a condition, a clause.
    for start, end, is_raw in literals:
        text = line[start:end]
        if is_raw or not SQL_KEYWORD.search(text):
            continue
        inner_start, inner_end = start + 1, end - 1
        inner = line[inner_start:inner_end]
        for column_index, column in enumerate(SQL_COLUMNS):
            for cm in re.finditer(r"\b%s\b" % column, inner):
                other = SQL_COLUMNS[(column_index + 1) % len(SQL_COLUMNS)]
                add("sql column", inner_start + cm.start(), inner_start + cm.end(), other)
        for pattern, replacement, what in SQL_SWAPS:
            for sm in re.finditer(pattern, inner):
                add("sql " + what, inner_start + sm.start(), inner_start + sm.end(), replacement)
    return found


def collect_sites(tree):
    """Every mutation site of the Linux vorn's sources, in a fixed order."""
    sites = []
    for path in vorn_files(tree):
        with open(os.path.join(tree, path), encoding="utf-8") as handle:
            lines = handle.read().split("\n")
        in_comment = False
        seen = {}
        for index, line in enumerate(lines):
            code, literals, in_comment_after = split_line(line, in_comment)
            if not in_comment or code.strip():
                for site in sites_of_line(path, index + 1, line, code, literals):
                    key_base = "\t".join([path, line.strip(), site["mutated"].strip()])
                    seen[key_base] = seen.get(key_base, 0) + 1
                    occurrence = seen[key_base]
                    site.update({
                        "file": path, "line": index + 1, "original": line,
                        "key": key_base, "id": key_base + ("" if occurrence == 1 else "\t#%d" % occurrence),
                    })
                    sites.append(site)
            in_comment = in_comment_after
    return sites


# ---------------------------------------------------------------- running things

def run(command, cwd=None, timeout=None, env=None, log=None):
    """Runs a command in a session of its own; returns (status, seconds, output). A time-out
    kills the whole session and returns status 'timeout'."""
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        output, _ = process.communicate(timeout=timeout)
        status = process.returncode
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        status = "timeout"
    text = output.decode("utf-8", "replace")
    if log:
        with open(log, "a", encoding="utf-8") as handle:
            handle.write("$ %s\n%s\n[status %s]\n" % (" ".join(command), text, status))
    return status, time.monotonic() - start, text


def digest_files(tree, paths):
    h = hashlib.sha256()
    for path in sorted(paths):
        h.update(path.encode())
        with open(os.path.join(tree, path), "rb") as handle:
            h.update(hashlib.sha256(handle.read()).digest())
    return h.hexdigest()


def tracked_files(tree):
    out = subprocess.run(["git", "-C", tree, "ls-files", "-z"], check=True,
                         stdout=subprocess.PIPE).stdout.decode()
    return [p for p in out.split("\0") if p and os.path.isfile(os.path.join(tree, p))]


def copy_tree(tree, destination):
    for path in tracked_files(tree):
        target = os.path.join(destination, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        source = os.path.join(tree, path)
        if not os.path.exists(target) or open(source, "rb").read() != open(target, "rb").read():
            shutil.copy2(source, target)


def file_digest(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


class Slot:
    """One build tree of the mutants' vorn, the fixed path their binary is copied to, and one
    hook_chain (and hook_soak) built against that path."""

    def __init__(self, index, args, slots_root):
        self.index = index
        self.args = args
        self.root = os.path.join(slots_root, str(index))
        self.src = os.path.join(self.root, "src")
        self.build = os.path.join(self.root, "build")
        self.cli = os.path.join(self.root, "cli", "vorn")
        # One build of the checkers per tree they come from, so that another tree's hook_soak
        # (a later version of it) never builds into this one's.
        self.checkers = os.path.join(self.root, "checkers-" + hashlib.sha256(
            args.checkers_tree.encode()).hexdigest()[:10])
        self.tmp = os.path.join(self.root, "tmp")
        self.log = os.path.join(self.root, "log.txt")

    def hook_chain(self):
        return os.path.join(self.checkers, "tests", "hook_chain")

    def hook_soak(self):
        return self.args.hook_soak or os.path.join(self.checkers, "soak", "hook_soak")

    def prepare(self):
        os.makedirs(os.path.dirname(self.cli), exist_ok=True)
        os.makedirs(self.tmp, exist_ok=True)
        open(self.log, "w").close()
        copy_tree(self.args.vorn_tree, self.src)
        if not os.path.exists(os.path.join(self.build, "build.ninja")):
            status, _, out = run(["cmake", "--preset", "release", "-B", self.build], cwd=self.src,
                                 log=self.log)
            if status != 0:
                raise SystemExit("slot %d: cannot configure vorn:\n%s" % (self.index, out))
        status, _, out = self.build_vorn()
        if status != 0:
            raise SystemExit("slot %d: the unmutated vorn does not build:\n%s" % (self.index, out))
        self.original_digest = file_digest(self.vorn_binary())
        shutil.copy2(self.vorn_binary(), self.cli + ".new")
        os.replace(self.cli + ".new", self.cli)
        # The checkers: configured against the slot's fixed path; building them again only
        # relinks what changed in the checkers' tree.
        if not os.path.exists(os.path.join(self.checkers, "build.ninja")):
            status, _, out = run(["cmake", "--preset", "release", "-B", self.checkers,
                                  "-DHOOK_CHAIN_CLI=" + self.cli], cwd=self.args.checkers_tree,
                                 log=self.log)
            if status != 0:
                raise SystemExit("slot %d: cannot configure the checkers:\n%s" % (self.index, out))
        targets = ["hook_chain"] + ([] if self.args.hook_soak else ["hook_soak"])
        status, _, out = run(["cmake", "--build", self.checkers, "--target"] + targets,
                             log=self.log)
        if status != 0:
            raise SystemExit("slot %d: cannot build the checkers:\n%s" % (self.index, out))
        # hook_chain runs whatever lies at the path it was built with, with no rebuild: a CLI that
        # always fails there must fail its cases.
        shutil.copy2("/bin/false", self.cli + ".new")
        os.replace(self.cli + ".new", self.cli)
        status, _, out = run([self.hook_chain()], timeout=120, log=self.log)
        if status == 101 and "test result: FAILED." in out:
            status = 1
        shutil.copy2(self.vorn_binary(), self.cli + ".new")
        os.replace(self.cli + ".new", self.cli)
        if status != 1:
            raise SystemExit("slot %d: hook_chain against /bin/false exited %s, not 1: it does "
                             "not run the binary at %s" % (self.index, status, self.cli))

    def vorn_binary(self):
        return os.path.join(self.build, "vorn", "vorn")

    def build_vorn(self):
        return run(["cmake", "--build", self.build, "--target", "vorn"], timeout=600, log=self.log)

    def judge(self, vorn_path):
        """Runs every checker against the binary at self.cli; returns {checker: result}."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("VORN_")}
        env["TMPDIR"] = self.tmp
        results = {}
        status, seconds, out = run([self.hook_chain()], timeout=self.args.chain_timeout, env=env,
                                   log=self.log)
        # hook_chain's harness ends a run with failed cases with status 101 and its
        # "test result: FAILED." line (as Rust's test runner does).
        if status == 101 and "test result: FAILED." in out:
            status = 1
        results["hook_chain"] = verdict(status, seconds, out)
        for name, extra in SOAK_SETTINGS:
            command = [self.hook_soak(), "--cli", self.cli, "--seed", str(self.args.soak_seed),
                       "--jobs", "1", "--no-shrink"] + extra
            if self.args.soak_duration:
                command += ["--duration", str(self.args.soak_duration)]
            status, seconds, out = run(command, timeout=self.args.soak_timeout, env=env,
                                       log=self.log)
            results[name] = verdict(status, seconds, out)
        shutil.rmtree(self.tmp, ignore_errors=True)
        os.makedirs(self.tmp, exist_ok=True)
        return results

    def try_mutant(self, site):
        path = os.path.join(self.src, site["file"])
        with open(path, encoding="utf-8") as handle:
            original = handle.read()
        lines = original.split("\n")
        if lines[site["line"] - 1] != site["original"]:
            raise SystemExit("slot %d: %s:%d is not the line drawn" % (self.index, site["file"],
                                                                       site["line"]))
        lines[site["line"] - 1] = site["mutated"]
        start = time.monotonic()
        try:
            with open(path, "w", encoding="utf-8") as handle:
                handle.write("\n".join(lines))
            status, build_seconds, out = self.build_vorn()
            if status != 0:
                errors = [l for l in out.splitlines() if "error" in l][:3]
                return {"outcome": "does not compile", "build_seconds": round(build_seconds, 1),
                        "build_errors": errors}
            if file_digest(self.vorn_binary()) == self.original_digest:
                return {"outcome": "same binary", "build_seconds": round(build_seconds, 1)}
            shutil.copy2(self.vorn_binary(), self.cli + ".new")
            os.replace(self.cli + ".new", self.cli)
            results = self.judge(self.cli)
            return {"outcome": "judged", "build_seconds": round(build_seconds, 1),
                    "results": results, "seconds": round(time.monotonic() - start, 1)}
        finally:
            # Written afresh, so that its time is newer than the mutant's objects and the next
            # build compiles it again (from the cache).
            with open(path, "w", encoding="utf-8") as handle:
                handle.write(original)


def verdict(status, seconds, output):
    """found: exit 1 (a broken promise, a failed case); held: exit 0; anything else is the
    checker's own trouble (a time-out, a crash, 2 or 101), kept apart."""
    if status == 1:
        kind = "found"
    elif status == 0:
        kind = "held"
    elif status == "timeout":
        kind = "timeout"
    else:
        kind = "error"
    result = {"verdict": kind, "status": status, "seconds": round(seconds, 1)}
    if kind != "held":
        interesting = [l for l in output.splitlines()
                       if "broken promise" in l or "FAILED" in l or "panicked" in l
                       or "failed" in l.lower()][:2]
        result["why"] = interesting or output.strip().splitlines()[-2:]
    return result


# ---------------------------------------------------------------- the report

def read_equivalents(path):
    equivalents = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as handle:
            for line in handle:
                if not line.strip() or line.startswith("#"):
                    continue
                parts = line.rstrip("\n").split("\t")
                if len(parts) >= 4:
                    equivalents["\t".join(parts[:3])] = parts[3]
    return equivalents


def share(found, total):
    return "%d/%d (%.0f%%)" % (found, total, 100.0 * found / total) if total else "0/0"


def report(records, equivalents, baseline, elapsed_note, out=sys.stdout):
    judged = [r for r in records if r["outcome"] == "judged"]
    dropped = [r for r in records if r["outcome"] != "judged"]
    equivalent = [r for r in judged if r["key"] in equivalents]
    counted = [r for r in judged if r["key"] not in equivalents]
    p = lambda *a: print(*a, file=out)
    p("")
    p("false alarms (the unmutated vorn, every checker, every slot):")
    alarms = [(slot, name, res) for slot, results in baseline for name, res in results.items()
              if res["verdict"] != "held"]
    if not alarms:
        p("  none: %d runs of each checker held" % len(baseline))
    for slot, name, res in alarms:
        p("  slot %s, %s: %s (status %s) %s" % (slot, name, res["verdict"], res["status"],
                                                 " / ".join(res.get("why", []))))
    p("")
    p("mutants: %d judged, %d of them equivalent (bench/mutation_equivalents.txt), so %d counted; "
      "%d drawn and dropped (%d do not compile, %d build the same binary)" % (
          len(judged), len(equivalent), len(counted), len(dropped),
          sum(r["outcome"] == "does not compile" for r in dropped),
          sum(r["outcome"] == "same binary" for r in dropped)))
    p("")
    p("| checker | found | time-outs | errors |")
    p("|---|---|---|---|")
    n = len(counted)

    def row(name, found, timeouts=0, errors=0):
        p("| %s | %s | %d | %d |" % (name, share(found, n), timeouts, errors))

    for name in CHECKERS:
        row(name, sum(r["results"][name]["verdict"] == "found" for r in counted),
            sum(r["results"][name]["verdict"] == "timeout" for r in counted),
            sum(r["results"][name]["verdict"] == "error" for r in counted))
    soak_names = [name for name, _ in SOAK_SETTINGS]
    any_soak = lambda r: any(r["results"][s]["verdict"] == "found" for s in soak_names)
    row("hook_soak, any setting", sum(any_soak(r) for r in counted))
    row("either", sum(any_soak(r) or r["results"]["hook_chain"]["verdict"] == "found"
                      for r in counted))
    chain_only = [r for r in counted if r["results"]["hook_chain"]["verdict"] == "found"
                  and not any_soak(r)]
    p("")
    p("found by hook_chain and by no hook_soak setting: %d" % len(chain_only))
    for r in chain_only:
        p("  %s:%d [%s] %s  =>  %s" % (r["file"], r["line"], r["kind"], r["original"].strip(),
                                       r["mutated"].strip()))
    by_kind = {}
    for r in counted:
        total, found = by_kind.get(r["kind"], (0, 0))
        by_kind[r["kind"]] = (total + 1, found + (1 if any_soak(r) else 0))
    p("")
    p("hook_soak (any setting) by kind of change: " + ", ".join(
        "%s %d/%d" % (k, f, t) for k, (t, f) in sorted(by_kind.items())))
    survivors = [r for r in counted if not any_soak(r)
                 and r["results"]["hook_chain"]["verdict"] != "found"]
    p("")
    p("survivors (found by no checker): %d" % len(survivors))
    for r in sorted(survivors, key=lambda r: (r["file"], r["line"])):
        trouble = ["%s %s" % (k, v["verdict"]) for k, v in r["results"].items()
                   if v["verdict"] in ("timeout", "error")]
        p("  %s:%d [%s] %s  =>  %s%s" % (r["file"], r["line"], r["kind"], r["original"].strip(),
                                         r["mutated"].strip(),
                                         ("  (" + ", ".join(trouble) + ")") if trouble else ""))
    if equivalent:
        p("")
        p("equivalent, not counted: %d" % len(equivalent))
        for r in sorted(equivalent, key=lambda r: (r["file"], r["line"])):
            p("  %s:%d %s  =>  %s  -- %s" % (r["file"], r["line"], r["original"].strip(),
                                              r["mutated"].strip(), equivalents[r["key"]]))
        found_equivalents = [r for r in equivalent if any(
            v["verdict"] == "found" for v in r["results"].values())]
        for r in found_equivalents:
            p("  NOTE: listed as equivalent yet found: %s:%d" % (r["file"], r["line"]))
    if elapsed_note:
        p("")
        p(elapsed_note)


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(
        description="Mutation benchmark of hook_chain and hook_soak against mutants of vorn.")
    parser.add_argument("--seed", type=int, default=1, help="seed of the sample (default 1)")
    parser.add_argument("--count", type=int, default=150,
                        help="mutants to judge, not counting those dropped (default 150)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="mutants built and judged at once, one slot each (default: every "
                        "logical processor)")
    parser.add_argument("--vorn-tree", default=ROOT,
                        help="the tree whose vorn/ is mutated (default: this one); never changed")
    parser.add_argument("--checkers-tree", default=ROOT,
                        help="the tree hook_chain and hook_soak are built from (default: this one)")
    parser.add_argument("--hook-soak", default=None,
                        help="a hook_soak executable to use instead of building one per slot")
    parser.add_argument("--work", default=None,
                        help="work folder (default: ~/.cache/hook_chain/mutation)")
    parser.add_argument("--soak-seed", type=int, default=None,
                        help="hook_soak's --seed for every mutant (default: --seed)")
    parser.add_argument("--soak-duration", type=int, default=0,
                        help="hook_soak --duration SECONDS per setting (default 0: the one "
                        "sequence of the soak seed, 1500 steps)")
    parser.add_argument("--soak-timeout", type=int, default=180,
                        help="wall-clock bound of one hook_soak run (default 180 s)")
    parser.add_argument("--chain-timeout", type=int, default=60,
                        help="wall-clock bound of one hook_chain run (default 60 s)")
    parser.add_argument("--equivalents", default=os.path.join(ROOT, "bench",
                                                              "mutation_equivalents.txt"),
                        help="the file of equivalent mutants (default: "
                        "bench/mutation_equivalents.txt beside this script)")
    parser.add_argument("--list-sites", action="store_true",
                        help="print the mutation sites per file and kind, and run nothing")
    parser.add_argument("--report-only", action="store_true",
                        help="print the figure from the results kept so far, run nothing")
    args = parser.parse_args()
    args.vorn_tree = os.path.abspath(args.vorn_tree)
    args.checkers_tree = os.path.abspath(args.checkers_tree)
    if args.hook_soak:
        args.hook_soak = os.path.abspath(args.hook_soak)
    if args.soak_seed is None:
        args.soak_seed = args.seed

    sites = collect_sites(args.vorn_tree)
    if args.list_sites:
        per_file, per_kind = {}, {}
        for s in sites:
            per_file[s["file"]] = per_file.get(s["file"], 0) + 1
            per_kind[s["kind"]] = per_kind.get(s["kind"], 0) + 1
        for f, c in sorted(per_file.items()):
            print("%5d  %s" % (c, f))
        print("%5d  in all; by kind: %s" % (len(sites), ", ".join(
            "%s %d" % kv for kv in sorted(per_kind.items()))))
        return 0

    # Every site is as likely as any other: a file gets mutants in proportion to its sites.
    order = list(range(len(sites)))
    random.Random(args.seed).shuffle(order)

    vorn_digest = digest_files(args.vorn_tree, vorn_files(args.vorn_tree))
    checker_paths = [p for p in tracked_files(args.checkers_tree)
                     if not p.startswith(("vorn/", "bench/", ".ci/")) and not p.endswith(".md")]
    identity = hashlib.sha256(json.dumps({
        "vorn": vorn_digest,
        "checkers": (file_digest(args.hook_soak) if args.hook_soak else "") +
        digest_files(args.checkers_tree, checker_paths),
        "soak_seed": args.soak_seed, "soak_duration": args.soak_duration,
    }, sort_keys=True).encode()).hexdigest()[:12]
    work_root = os.path.abspath(args.work or os.path.join(cache_root(), "mutation"))
    work = os.path.join(work_root, str(args.seed))
    os.makedirs(work, exist_ok=True)
    results_path = os.path.join(work, "results-%s.jsonl" % identity)
    baseline_path = os.path.join(work, "baseline-%s.jsonl" % identity)
    print("mutation: %d sites in %d files of vorn; seed %d, %d mutants; results in %s" % (
        len(sites), len(vorn_files(args.vorn_tree)), args.seed, args.count, results_path),
        flush=True)

    records = {}
    if os.path.exists(results_path):
        with open(results_path, encoding="utf-8") as handle:
            for line in handle:
                if line.strip():
                    record = json.loads(line)
                    records[record["id"]] = record
    baseline = []
    if os.path.exists(baseline_path):
        with open(baseline_path, encoding="utf-8") as handle:
            baseline = [(r["slot"], r["results"]) for r in map(json.loads, handle) if r]
    equivalents = read_equivalents(args.equivalents)
    started = time.monotonic()

    def judged_count():
        return sum(r["outcome"] == "judged" for r in records.values())

    if not args.report_only and judged_count() < args.count:
        # One run at a time uses the slots: a second one would build into the same trees.
        os.makedirs(os.path.join(work_root, "slots"), exist_ok=True)
        slots_lock = open(os.path.join(work_root, "slots", "lock"), "w")
        try:
            fcntl.flock(slots_lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            raise SystemExit("mutation: another run uses %s" % os.path.join(work_root, "slots"))
        slots = [Slot(i, args, os.path.join(work_root, "slots")) for i in range(args.jobs)]
        # The first slot alone first, so that the others find its objects in the compiler cache.
        print("preparing %d slots (vorn and the checkers, through ccache)..." % len(slots),
              flush=True)
        slots[0].prepare()
        with concurrent.futures.ThreadPoolExecutor(len(slots)) as pool:
            list(pool.map(lambda s: s.prepare(), slots[1:]))
        print("prepared in %.0f s" % (time.monotonic() - started), flush=True)

        lock = threading.Lock()
        if not baseline:
            print("the unmutated vorn through every checker, in every slot...", flush=True)
            with concurrent.futures.ThreadPoolExecutor(len(slots)) as pool:
                outcomes = list(pool.map(lambda s: (s.index, s.judge(s.cli)), slots))
            with open(baseline_path, "w", encoding="utf-8") as handle:
                for index, results in outcomes:
                    handle.write(json.dumps({"slot": index, "results": results}) + "\n")
            baseline = outcomes
            for index, results in outcomes:
                for name, res in results.items():
                    if res["verdict"] != "held":
                        print("FALSE ALARM: slot %d, %s: %s" % (index, name, res), flush=True)

        next_site = iter([i for i in order if sites[i]["id"] not in records])
        in_flight = [0]
        results_file = open(results_path, "a", encoding="utf-8")

        stopping = [False]

        def draw():
            with lock:
                if stopping[0] or judged_count() + in_flight[0] >= args.count:
                    return None
                site_index = next(next_site, None)
                if site_index is None:
                    return None
                in_flight[0] += 1
                return sites[site_index]

        def worker(slot):
            while True:
                site = draw()
                if site is None:
                    return
                try:
                    outcome = slot.try_mutant(site)
                except Exception as error:  # noqa: BLE001 - the slot's trouble ends this run
                    with lock:
                        in_flight[0] -= 1
                    raise error
                record = {k: site[k] for k in ("id", "key", "file", "line", "kind", "col",
                                                "original", "mutated")}
                record.update(outcome)
                record["slot"] = slot.index
                record["at"] = datetime.datetime.now(datetime.timezone.utc).isoformat(
                    timespec="seconds")
                with lock:
                    in_flight[0] -= 1
                    records[site["id"]] = record
                    results_file.write(json.dumps(record) + "\n")
                    results_file.flush()
                    done = judged_count()
                    if record["outcome"] == "judged":
                        found = [k for k, v in record["results"].items() if v["verdict"] == "found"]
                        summary = ("found by " + ", ".join(found)) if found else "SURVIVED"
                    else:
                        summary = record["outcome"]
                    print("[%d/%d %4.0f s] %s:%d [%s] %s" % (
                        done, args.count, time.monotonic() - started, site["file"],
                        site["line"], site["kind"], summary), flush=True)

        pool = concurrent.futures.ThreadPoolExecutor(len(slots))
        futures = [pool.submit(worker, s) for s in slots]
        try:
            for future in futures:
                future.result()
        except BaseException:
            # Ctrl-C, or a slot's trouble: the mutants under way finish (their files are written
            # back) and are kept; nothing more is drawn. The next run goes on from there.
            stopping[0] = True
            print("mutation: stopping after the mutants under way...", file=sys.stderr, flush=True)
            pool.shutdown(wait=True)
            results_file.close()
            raise
        pool.shutdown(wait=True)
        results_file.close()

    elapsed = time.monotonic() - started
    # Only the first --count judged mutants of the drawing order count, so that a run with a
    # smaller count, or one cut short and resumed, gives the same figure for the same sample.
    rank = {sites[i]["id"]: k for k, i in enumerate(order)}
    ordered = sorted((r for r in records.values() if r["id"] in rank), key=lambda r: rank[r["id"]])
    chosen, judged = [], 0
    for r in ordered:
        if judged >= args.count:
            break
        chosen.append(r)
        judged += r["outcome"] == "judged"
    note = "slot time of these mutants (builds and checkers, summed over the slots): %.0f s" % sum(
        r.get("seconds", r.get("build_seconds", 0)) for r in chosen)
    if not args.report_only:
        note += "; this run: %.0f s of wall time with %d jobs" % (elapsed, args.jobs)
    report(chosen, equivalents, baseline, note)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        print("mutation: interrupted; the results so far are kept, and the next run goes on from "
              "there", file=sys.stderr)
        sys.exit(130)
