"""Starts one measured child and reports its peak RSS, as os.wait4's ru_maxrss (KiB on Linux):

    python -I -S bench/launch.py REPORT_FILE PROGRAM [ARG ...]

Linux carries a process's resident-set high-water mark across fork and exec, so a child's
ru_maxrss is never below the RSS of the process that spawned it. bench/run.py is itself a
Python process of some 20 MiB; spawning the measured child from this launcher, which imports
nothing beyond os and sys, keeps that floor at a bare interpreter's size, below what any
measured (Python) child uses on its own. Writes "MAXRSS_KIB EXIT_CODE" to REPORT_FILE.
"""

import os
import sys


def main() -> int:
    report, program, *arguments = sys.argv[1:]
    pid = os.posix_spawn(program, [program, *arguments], os.environ)
    _, status, usage = os.wait4(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    with open(report, "w") as handle:
        handle.write(f"{usage.ru_maxrss} {code}\n")
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
