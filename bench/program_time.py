#!/usr/bin/env python3
"""Times the frame-limited program: its start-up against its world load and frames.

    bench/program_time.py build-rel/app/qex_frames [--runs 3]

Each run starts the program in its build folder (where "Data" is), headless, with a runtime folder
of its own, and counts only if it exits 0 and printed its closing line ("N frames run, shut down in
order"): a second instance of the same user exits at once by design, and must not pass for a fast
run. A run that did not finish its work stops the measurement.

With perf and user probes (root), the phases are timed inside each run: start-up (AppStartup), the
world load and the frames after it (from the entry of AppMainLoop to the entry of AppShutdown, so
that neither the ordered shutdown nor anything after it counts), the shutdown, and main as a
whole; the ratio is start-up over the world load and frames. Without them only whole runs are timed (perf's own start-up would
blur them). Medians of the runs are printed.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

CLOSING = re.compile(rb"^qex: \d+ frames run, shut down in order$", re.M)
GROUP = "qexbench"
PHASES = ("main", "AppStartup", "AppMainLoop")
# Entry only: the frames end where the shutdown begins.
MARKS = ("AppShutdown",)


def add_probes(program):
    if os.geteuid() != 0 or not shutil.which("perf"):
        return False
    remove_probes()
    args = ["perf", "probe", "-q", "-x", program]
    for f in PHASES:
        args += ["-a", f"{GROUP}:{f}={f}", "-a", f"{GROUP}:{f}_end={f}%return"]
    for f in MARKS:
        args += ["-a", f"{GROUP}:{f}={f}"]
    return subprocess.run(args, capture_output=True).returncode == 0


def remove_probes():
    subprocess.run(["perf", "probe", "-q", "-d", f"{GROUP}:*"], capture_output=True)


def one_run(program, env, probes, scratch):
    cmd = [program]
    trace = os.path.join(scratch, "probes.data")
    if probes:
        cmd = ["perf", "record", "-q", "-e", f"{GROUP}:*", "-o", trace, "--"] + cmd
    start = time.perf_counter()
    done = subprocess.run(cmd, cwd=os.path.dirname(os.path.dirname(program)), env=env, capture_output=True)
    wall = time.perf_counter() - start
    if done.returncode != 0 or not CLOSING.search(done.stdout):
        sys.stderr.write(f"program_time: the run did not finish its work (exit {done.returncode}):\n")
        sys.stderr.write(done.stdout.decode(errors="replace")[-2000:] + done.stderr.decode(errors="replace")[-2000:])
        sys.exit(1)
    phases = {}
    if probes:
        out = subprocess.run(["perf", "script", "-i", trace, "-F", "time,event"], capture_output=True, text=True).stdout
        stamps = {}
        for line in out.splitlines():
            m = re.match(r"\s*([\d.]+):\s+" + GROUP + r":(\w+?)(?:__return)?:", line)
            if m:
                stamps.setdefault(m.group(2), float(m.group(1)))
        for f in PHASES:
            if f in stamps and f + "_end" in stamps:
                phases[f] = stamps[f + "_end"] - stamps[f]
        if "AppMainLoop" in stamps and "AppShutdown" in stamps:
            phases["frames"] = stamps["AppShutdown"] - stamps["AppMainLoop"]
            if "AppMainLoop_end" in stamps:
                phases["shutdown"] = stamps["AppMainLoop_end"] - stamps["AppShutdown"]
    return wall, phases


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program", nargs="?", default="build-rel/app/qex_frames")
    parser.add_argument("--runs", type=int, default=3)
    a = parser.parse_args()
    program = os.path.abspath(a.program)
    with tempfile.TemporaryDirectory(prefix="qex-time-") as scratch:
        runtime = os.path.join(scratch, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        probes = add_probes(program)
        try:
            runs = [one_run(program, env, probes, scratch) for _ in range(a.runs)]
        finally:
            if probes:
                remove_probes()
    if not probes:
        walls = [w for w, _ in runs]
        print(f"whole run: {statistics.median(walls) * 1000:.1f} ms (runs: {', '.join(f'{w * 1000:.1f}' for w in walls)})")
        print("phases not timed: needs perf and root for user probes")
        return
    labels = {"main": "main", "AppStartup": "start-up (AppStartup)", "frames": "world load and frames",
              "shutdown": "shutdown", "AppMainLoop": "AppMainLoop (with the shutdown)"}
    for f, label in labels.items():
        values = [p[f] for _, p in runs if f in p]
        if values:
            print(f"{label}: {statistics.median(values) * 1000:.1f} ms "
                  f"(runs: {', '.join(f'{v * 1000:.1f}' for v in values)})")
    ratios = [p["AppStartup"] / p["frames"] for _, p in runs if p.get("AppStartup") and p.get("frames")]
    if ratios:
        print(f"start-up / (world load and frames): {statistics.median(ratios):.2f} "
              f"(runs: {', '.join(f'{r:.2f}' for r in ratios)})")


if __name__ == "__main__":
    main()
