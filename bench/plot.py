"""Draws the benchmark figures of bench/out/ as one PNG and prints them as Markdown tables.

    python3 bench/plot.py                     # newest write-, stream-, frame-, read- and arrow-*.json
    python3 bench/plot.py --write bench/out/write-X.json --stream bench/out/stream-Z.json \
        --frame bench/out/frame-V.json --read bench/out/read-Y.json --arrow bench/out/arrow-W.json \
        -o docs/bench.png
    python3 bench/plot.py --kinds arrow -o docs/bench-arrow.png   # one panel
    python3 bench/plot.py --kinds frame -o docs/bench-frame.png

"frame" is DataFrames written by write_arrow (bench_write_arrow.py), "arrow" sheets read by
parse_arrow (bench_parse_arrow.py).

Each panel shows the best wall time of every contender of one run (shorter is better) and its
speed-up over the run's baseline, and beside it, for the writers, the size of the file each wrote;
the title names the machine and the date of the run.
"""

from __future__ import annotations

import argparse
import datetime as dt
import json
import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
OUT = HERE / "out"

WRITE_LABELS = {
    "sorvo_json": "sorvo-xlsx write_from_json",
    "sorvo_dict": "sorvo-xlsx write (dict)",
    "sorvo_json_fast": "sorvo-xlsx write_from_json, fast",
    "sorvo_json_small": "sorvo-xlsx write_from_json, small",
    "sorvo_dict_fast": "sorvo-xlsx write (dict), fast",
    "sorvo_dict_small": "sorvo-xlsx write (dict), small",
    "sorvo_table_file": "sorvo-xlsx write_table, to the file",
    "sorvo_table_fast": "sorvo-xlsx write_table, fast",
    "sorvo_table_small": "sorvo-xlsx write_table, small",
    "sorvo_rows_json_fast": "sorvo-xlsx write_rows_json, fast",
    "xlsxwriter": "XlsxWriter (constant_memory)",
    "openpyxl": "openpyxl (write_only)",
    "pyexcelerate": "pyexcelerate",
    "sorvo_table": "sorvo-xlsx write_table",
    "sorvo_rows_json": "sorvo-xlsx write_rows_json",
    "rustpy": "rustpy-xlsxwriter",
    "sorvo_polars": "sorvo-xlsx write_arrow (polars)",
    "sorvo_pandas": "sorvo-xlsx write_arrow (pandas)",
    "sorvo_polars_fast": "sorvo-xlsx write_arrow (polars, fast compression)",
    "sorvo_itertuples": "sorvo-xlsx write_table (pandas itertuples)",
    "to_excel": "pandas to_excel (xlsxwriter)",
    "write_excel": "polars write_excel",
}


def label_of(doc: dict, kind: str, name: str) -> str:
    if kind == "stream" and name.startswith("sorvo_json"):
        return WRITE_LABELS[name.replace("sorvo_json", "sorvo_rows_json")]
    return WRITE_LABELS.get(name, name)
OURS = "#1f4e79"
PEER = "#a6a6a6"


def newest(kind: str) -> Path | None:
    files = sorted(OUT.glob(f"{kind}-*.json"))
    return files[-1] if files else None


def run_date(doc: dict, path: Path) -> str:
    if doc.get("date"):
        return str(doc["date"])[:10]
    m = re.search(r"(\d{8})-\d{6}", path.name)
    if m:
        return dt.datetime.strptime(m.group(1), "%Y%m%d").strftime("%Y-%m-%d")
    return dt.date.fromtimestamp(path.stat().st_mtime).isoformat()


def machine(doc: dict) -> str:
    cores = f", {doc['cores']} cores" if doc.get("cores") else ""
    return f"{doc.get('cpu') or 'unknown CPU'}{cores}"


def bars(doc: dict, kind: str) -> list[tuple[str, float, float | None, bool, float | None]]:
    """(label, best seconds, speed-up over the baseline, ours, file MB or None) for each contender
    that finished."""
    key = "reader" if kind in ("read", "arrow") else "writer"
    done = [r for r in doc["results"] if "best_s" in r and str(r.get("verified", "ok")).startswith("ok")]
    if kind == "frame":
        # The peers' row count, which ours ran too; a "fast" run that stored is no compressed run.
        done = [r for r in done if r["rows"] == doc["peer_rows"]
                and (r["writer"] != "sorvo_polars_fast" or r.get("compressed"))]
    base = next((r["best_s"] for r in done if r[key] == doc.get("baseline")), None)
    out = []
    for r in done:
        label = r.get("label", r[key]) if key == "reader" else label_of(doc, kind, r[key])
        size = r["file_bytes"] / 1e6 if "file_bytes" in r else None
        out.append((label, r["best_s"], base / r["best_s"] if base else None, r[key].startswith("sorvo"), size))
    return out


def subtitle(doc: dict, kind: str) -> str:
    if kind == "write":
        return (f"write: {doc['rows']:,} rows × {doc['cells_per_row']} cells, "
                f"best of {doc['runs'] * doc.get('rounds', 1)} runs")
    if kind == "stream":
        return (f"streamed: {doc['rows']:,} rows × {doc['cells_per_row']} cells, best of {doc['runs']} runs "
                f"(peers {doc.get('peer_runs', doc['runs'])})")
    if kind == "frame":
        return (f"DataFrame to file: {doc['peer_rows']:,} rows × {doc['cells_per_row']} columns, best of "
                f"{doc['runs']} runs (peers {doc['peer_runs']})")
    mb = doc["workbook_bytes"] / 1e6
    if kind == "arrow":
        return (f"into Arrow: {doc['cells']:,} cells ({mb:.1f} MB .xlsx by XlsxWriter), "
                f"best of {doc['repeat']} interleaved rounds")
    return f"read: {doc['cells']:,} cells ({mb:.1f} MB .xlsx by XlsxWriter), best of up to {doc['repeat']} runs"


def markdown(doc: dict, kind: str) -> str:
    head = "reader" if kind in ("read", "arrow") else "writer"
    base = doc["baseline"] if head == "reader" else label_of(doc, kind, doc["baseline"])
    if head == "reader":
        lines = [f"| {head} | best time (s) | vs {base} |", "|---|---:|---:|"]
    else:
        lines = [f"| {head} | best time (s) | vs {base} | file (MB) | extra peak memory (MB) |",
                 "|---|---:|---:|---:|---:|"]
    peaks = {label_of(doc, kind, r["writer"]): r.get("extra_peak_max_bytes") for r in doc["results"]
             if head == "writer" and "best_s" in r}
    for label, t, ratio, ours, size in bars(doc, kind):
        name = f"**{label}**" if ours else label
        cells = [name, f"{t:.3f}", f"{ratio:.1f}×" if ratio else ""]
        if head == "writer":
            peak = peaks.get(label)
            cells += [f"{size:.1f}" if size is not None else "", f"{peak / 1e6:.1f}" if peak is not None else ""]
        lines.append("| " + " | ".join(cells) + " |")
    if kind == "arrow":
        cpu = {r["reader"]: r.get("best_cpu_s") for r in doc["results"]}
        base_cpu = cpu.get(doc["baseline"])
        lines += ["", f"| reader | best CPU time (s) | vs {base} |", "|---|---:|---:|"]
        for r in doc["results"]:
            if cpu.get(r["reader"]) and base_cpu:
                lines.append(f"| {r['label']} | {cpu[r['reader']]:.3f} | {base_cpu / cpu[r['reader']]:.1f}× |")
    if kind == "frame":
        # Ours ran more rows than the peers beside it: each run's row count.
        lines.append("")
        lines.append("| writer | rows | best time (s) | file size (MB) | extra peak memory (MB) |")
        lines.append("|---|---:|---:|---:|---:|")
        for r in doc["results"]:
            if "best_s" in r and (r["writer"] != "sorvo_polars_fast" or r.get("compressed")):
                rows = r.get("rows", doc["rows"])
                lines.append(f"| {label_of(doc, kind, r['writer'])} | {rows:,} | {r['best_s']:.3f} | "
                             f"{r['file_bytes'] / 1e6:.1f} | {r['extra_peak_max_bytes'] / 1e6:.1f} |")
    return "\n".join(lines)


def draw(panels: list[tuple[dict, str, Path]], out: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    heights = [len(bars(doc, kind)) + 1.5 for doc, kind, _ in panels]
    fig, axes = plt.subplots(len(panels), 2, figsize=(11, 0.42 * sum(heights) + 1.2),
                             gridspec_kw={"height_ratios": heights, "width_ratios": [3, 1.4]}, squeeze=False)
    for (ax, size_ax), (doc, kind, path) in zip(axes, panels):
        rows = bars(doc, kind)[::-1]
        labels = [r[0] for r in rows]
        times = [r[1] for r in rows]
        colors = [OURS if r[3] else PEER for r in rows]
        ax.barh(labels, times, color=colors, height=0.6)
        top = max(times)
        for i, (_, t, ratio, _, _) in enumerate(rows):
            note = f"{t:.2f} s" + (f"  ({ratio:.1f}×)" if ratio and abs(ratio - 1) > 1e-9 else "")
            ax.text(t + top * 0.01, i, note, va="center", fontsize=8)
        ax.set_xlim(0, top * 1.3)
        ax.set_xlabel("seconds, best run (shorter is better)", fontsize=8)
        ax.set_title(f"{subtitle(doc, kind)}\n{machine(doc)}, measured {run_date(doc, path)}", fontsize=9, loc="left")
        ax.tick_params(labelsize=8)
        sizes = [r[4] for r in rows]
        if kind in ("read", "arrow") or any(v is None for v in sizes):
            size_ax.axis("off")
        else:
            size_ax.barh(range(len(rows)), sizes, color=colors, height=0.6)
            biggest = max(sizes)
            for i, v in enumerate(sizes):
                size_ax.text(v + biggest * 0.02, i, f"{v:.1f}", va="center", fontsize=8)
            size_ax.set_yticks([])
            size_ax.set_xlim(0, biggest * 1.35)
            size_ax.set_xlabel("file size, MB (smaller is better)", fontsize=8)
            size_ax.tick_params(labelsize=8)
        for a in (ax, size_ax):
            for side in ("top", "right"):
                a.spines[side].set_visible(False)
    fig.suptitle("sorvo-xlsx against its peers (× = speed-up over the baseline of the run)", fontsize=10)
    fig.tight_layout(rect=(0, 0, 1, 1 - 0.35 / fig.get_figheight()))
    out.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(out, dpi=90)
    print(f"chart: {out} ({out.stat().st_size:,} bytes)", file=sys.stderr)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--write", type=Path, help="a write-*.json (default: the newest in bench/out)")
    parser.add_argument("--stream", type=Path, help="a stream-*.json (default: the newest in bench/out)")
    parser.add_argument("--frame", type=Path, help="a frame-*.json (default: the newest in bench/out)")
    parser.add_argument("--read", type=Path, help="a read-*.json (default: the newest in bench/out)")
    parser.add_argument("--arrow", type=Path, help="an arrow-*.json (default: the newest in bench/out)")
    parser.add_argument("--kinds", default="write,stream,frame,read,arrow", help="the panels to draw, in order")
    parser.add_argument("-o", "--output", type=Path, default=OUT / "bench.png", help="the PNG to write")
    args = parser.parse_args()

    panels = []
    given = {"write": args.write, "stream": args.stream, "frame": args.frame, "read": args.read, "arrow": args.arrow}
    kinds = [k.strip() for k in args.kinds.split(",") if k.strip()]
    unknown = [k for k in kinds if k not in given]
    if unknown:
        parser.error(f"unknown panel {unknown[0]!r}; choose from {', '.join(given)}")
    for kind, path in ((k, given[k] or newest(k)) for k in kinds):
        if path is None:
            script = {"arrow": "bench_parse_arrow.py", "frame": "bench_write_arrow.py"}.get(kind, f"bench_{kind}.py")
            print(f"no {kind}-*.json in {OUT}; run bench/{script} first", file=sys.stderr)
            continue
        doc = json.loads(path.read_text())
        panels.append((doc, kind, path))
        print(f"### {subtitle(doc, kind)}\n\n{machine(doc)}, {run_date(doc, path)} ({path.name})\n")
        print(markdown(doc, kind) + "\n")
    if not panels:
        return 1
    draw(panels, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
