#!/usr/bin/env python3
"""Where a process's resident memory lies, from /proc/PID/smaps, by mapping.

    resident-pages.py PROCESS [BESIDE]

PROCESS and BESIDE are process ids or saved copies of an smaps file. Prints, in KiB, the
resident, private clean, private dirty and shared clean pages of each file (a library, a
font, a cache) and of the anonymous kinds of memory (heap, thread stacks, the rest); with
BESIDE, the same for it and the difference. Libraries are named without their version, so
two builds compare. A thread's stack is the anonymous mapping right above its guard page.
"""
import collections
import re
import sys

FIELDS = ("Rss", "Private_Clean", "Private_Dirty", "Shared_Clean")
HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$")


def mapping_name(path, perms, start, guard_end):
    if not path:
        if perms == "---p":
            return "[guard or reserve]"
        return "[thread stack]" if guard_end == start else "[anonymous]"
    if path.startswith("/"):
        return re.sub(r"\.so[.0-9]*$", ".so", path.rsplit("/", 1)[-1])
    return path


def read(source):
    path = source if not source.isdigit() else f"/proc/{source}/smaps"
    totals = collections.defaultdict(collections.Counter)
    current = None
    guard_end = None
    with open(path) as smaps:
        for line in smaps:
            header = HEADER.match(line)
            if header:
                start, end = int(header[1], 16), int(header[2], 16)
                perms, name = header[3], header[4].strip()
                current = totals[mapping_name(name, perms, start, guard_end)]
                guard_end = end if perms == "---p" and not name else None
                continue
            key, _, value = line.partition(":")
            if key in FIELDS:
                current[key] += int(value.split()[0])
    return totals


def main():
    if not 2 <= len(sys.argv) <= 3:
        sys.exit(__doc__)
    tables = [read(source) for source in sys.argv[1:]]
    names = sorted(set().union(*tables), key=lambda n: -tables[0][n]["Rss"])
    head = f"{'mapping':36}" + " |".join(f"{'Rss':>8}{'PrivCl':>8}{'PrivDi':>8}{'ShCl':>8}"
                                         for _ in tables)
    print(head + (f" |{'ΔRss':>8}" if len(tables) == 2 else ""))
    sums = [collections.Counter() for _ in tables]
    for name in names + ["total"]:
        rows = sums if name == "total" else [table[name] for table in tables]
        if all(row["Rss"] == 0 for row in rows):
            continue
        line = f"{name[:36]:36}" + " |".join("".join(f"{row[f]:8d}" for f in FIELDS) for row in rows)
        if len(tables) == 2:
            line += f" |{rows[0]['Rss'] - rows[1]['Rss']:8d}"
        print(line)
        if name != "total":
            for total, row in zip(sums, rows):
                total.update(row)


if __name__ == "__main__":
    main()
