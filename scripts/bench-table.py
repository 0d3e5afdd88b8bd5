"""Prints the table of scripts/bench from the benchmarks' JSON output in the given folder."""
import json
import os
import platform
import re
import sys

folder = sys.argv[1]


def results(name):
    path = os.path.join(folder, name + ".json")
    if not os.path.exists(path):
        return {}, {}
    with open(path) as f:
        data = json.load(f)
    by = {}
    for b in data.get("benchmarks", []):
        m = re.match(r"([^/]+)/(\d+)", b["name"])
        if m:
            by[(m.group(1), int(m.group(2)))] = b
    return by, data.get("context", {})


load, context = results("load")
drag, _ = results("drag")
render, _ = results("map")
plot, _ = results("plot")
sizes = sorted({n for (_, n) in list(load) + list(drag) + list(render) + list(plot)})


def ms(b, key="real_time"):
    return "-" if b is None else "%.1f" % b[key]


rows = [("areas", "load s", "peak MB / files MB", "drag p50 / p95 ms", "drag CPU p50 / p95 ms",
         "drag max ms (after 1st)", "new view ms", "zoom step ms", "plot step ms")]
for n in sizes:
    l = load.get(("BM_LoadShapefile", n))
    d = drag.get(("BM_ScrollEvent", n))
    rows.append((
        "{:,}".format(n),
        "-" if l is None else "%.2f" % (l["real_time"] / 1000),
        "-" if l is None else "%.0f / %.0f" % (l["peak_rss_growth_MB"], l["files_MB"]),
        "-" if d is None else "%.1f / %.1f" % (d["p50_ms"], d["p95_ms"]),
        "-" if d is None else "%.1f / %.1f" % (d["cpu_p50_ms"], d["cpu_p95_ms"]),
        "-" if d is None else "%.0f (%.0f)" % (d["max_ms"], d.get("max_after_first_ms", 0)),
        ms(render.get(("FirstRaster", n))),
        ms(render.get(("ZoomStep", n))),
        ms(plot.get(("PlotStep", n))),
    ))
widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
for i, r in enumerate(rows):
    print("| " + " | ".join(c.rjust(w) for c, w in zip(r, widths)) + " |")
    if i == 0:
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
cpu = context.get("num_cpus", "?")
load_avg = os.getloadavg()
print("\nMachine: %s, %s CPUs at %s MHz, load average %.1f while measuring; %s." % (
    platform.machine(), cpu, context.get("mhz_per_cpu", "?"), load_avg[0],
    context.get("date", "")))
