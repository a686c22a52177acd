#!/usr/bin/env python3
"""The drill program's whole process to its painted menu, CPU of every thread.

Each run copies the program and a bank folder into a fresh folder (the
program opens the bank beside itself), starts it under its own Xvfb screen,
and waits until the GUI thread has used no CPU for --idle seconds. The
process's user and system time at that moment (all threads, also those
that ended) is the run's figure; the minor page faults go beside it. Then
the process is ended. Prints every run and the median with the machine's
load.

A bank of 2,720 questions and 30,000 answers:
  bench_app_startup --runs 1 --questions 2720 --keep FOLDER
leaves it in FOLDER/bench-app-startup-PID.

Usage: app-whole-process.py PROGRAM BANK_FOLDER [--runs 9] [--display :97]
                            [--screen 1920x1080] [--idle 0.6]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")


def thread_run_ns(pid, tid):
    """The thread's time on a CPU in ns, None once it is gone."""
    try:
        with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def thread_waiting(pid, tid):
    """Whether the thread waits (a thread ready to run but kept off a CPU
    by the load uses no time either, and is not idle)."""
    try:
        with open(f"/proc/{pid}/task/{tid}/stat") as f:
            text = f.read()
        return text[text.rfind(")") + 2] in "SI"
    except (OSError, IndexError):
        return False


def process_times(pid):
    """User seconds, system seconds and minor faults of the whole process."""
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    fields = text[text.rfind(")") + 2:].split()
    return int(fields[11]) / TICKS, int(fields[12]) / TICKS, int(fields[7])


def wait_until_idle(pid, idle):
    """True when the GUI thread (the process's first) has been idle for idle
    seconds after it started working; False when the process ended first."""
    last, since = -1, time.monotonic()
    while True:
        time.sleep(0.005)
        used = thread_run_ns(pid, pid)
        if used is None:
            return False
        now = time.monotonic()
        if used != last or not thread_waiting(pid, pid):
            last, since = used, now
        elif used > 200_000_000 and now - since >= idle:
            return True


def one_run(args, env):
    folder = tempfile.mkdtemp(prefix="app-whole-process-")
    try:
        for name in os.listdir(args.bank):
            shutil.copy2(os.path.join(args.bank, name), folder)
        program = os.path.join(folder, os.path.basename(args.program))
        shutil.copy2(args.program, program)
        load = os.getloadavg()[0]
        proc = subprocess.Popen([program], cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if not wait_until_idle(proc.pid, args.idle):
                sys.exit("the program ended before its window was idle")
            return (*process_times(proc.pid), load)
        finally:
            proc.kill()
            proc.wait()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("bank")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--display", default=":97")
    parser.add_argument("--screen", default="1920x1080")
    parser.add_argument("--idle", type=float, default=0.6)
    args = parser.parse_args()
    screen = subprocess.Popen(["Xvfb", args.display, "-screen", "0", args.screen + "x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.5)
        if screen.poll() is not None:
            sys.exit(f"Xvfb could not start on {args.display}")
        env = dict(os.environ, DISPLAY=args.display, QT_QPA_PLATFORM="xcb")
        totals = []
        for run in range(1, args.runs + 1):
            user, system, faults, load = one_run(args, env)
            totals.append(user + system)
            print(f"run {run}: cpu {user + system:.2f} s (user {user:.2f}, system {system:.2f}, "
                  f"{faults} minor faults), load {load:.1f}", flush=True)
        loads = " ".join(f"{v:.2f}" for v in os.getloadavg())
        print(f"whole process to the painted menu, median of {args.runs}: cpu {statistics.median(totals):.2f} s "
              f"(goal: at most 1.0 s); load {loads} on {os.cpu_count()} cores")
    finally:
        screen.kill()
        screen.wait()


if __name__ == "__main__":
    main()
