"""The benchmark's chart: each program's start-up wall time against its
floor, natively and under Wine, as an SVG that is the same bytes for the
same figures on any machine with the same matplotlib."""

import math

import matplotlib
import matplotlib.style
from matplotlib.figure import Figure
from matplotlib.lines import Line2D
from matplotlib.patches import Patch

# The settings the drawing depends on, over matplotlib's defaults, so that
# neither a matplotlibrc of the user's nor the machine's locale or fonts
# changes a byte: matplotlib's own DejaVu Sans, the glyphs written as paths
# (a viewer needs no font), a fixed salt for the ids the SVG backend hashes,
# and numbers written without the locale's separators.
SETTINGS = {"font.family": "DejaVu Sans", "svg.fonttype": "path",
            "svg.hashsalt": "errtext", "axes.formatter.use_locale": False}
# No date, and no creator naming matplotlib's version and web site.
METADATA = {"Date": None, "Creator": None,
            "Title": "errtext start-up wall time against its floors"}

ERRTEXT, FLOOR, OTHER = "#1f5fa8", "#8c8c8c", "#a9c8e8"


def _label_bars(axes, bars, values: list[float], colours: list[str]) -> None:
    """Each bar's value inside it, at its start: past its end it would
    cross the floor's line when the two times are close."""
    for bar, value, colour in zip(bars, values, colours):
        axes.annotate(f"{value:.3f} ms", (bar.get_x(),
                                          bar.get_y() + bar.get_height() / 2),
                      xytext=(5, 0), textcoords="offset points",
                      va="center", fontsize=9,
                      color="black" if colour == OTHER else "white")


def draw(native: list[tuple[str, float]], floor: str,
         wine: list[tuple[str, float, float]], path: str) -> None:
    """Writes the chart to path.  native: each program's name and median
    wall time in ms, errtext's first; floor: the name of the one they are
    measured against.  wine: each architecture's name and the median
    times of errtext.exe and of its floor, the empty wmain program."""
    with matplotlib.style.context("default"), \
            matplotlib.rc_context(SETTINGS):
        # A figure of its own rather than pyplot's: no backend with a
        # display is loaded, and no state outlives the call.
        figure = Figure(figsize=(8, 6.4))
        top, bottom = figure.subplots(
            2, 1, gridspec_kw={"height_ratios": [len(native), 2 * len(wine)]})
        figure.suptitle("errtext start-up wall time (median)",
                        fontsize=13, fontweight="bold")

        # Natively the programs run from under 1 ms (errtext, the floor)
        # to some 20 ms (python3): on a log scale both ends read.  The
        # bars start at a fixed fraction of the least time, as a log
        # scale has no zero.
        names = [name for name, _ in native]
        times = [ms for _, ms in native]
        start = min(times) / 3
        colours = [ERRTEXT if i == 0 else FLOOR if name == floor else OTHER
                   for i, name in enumerate(names)]
        bars = top.barh(names, [ms - start for ms in times], left=start,
                        color=colours)
        end = max(times) * 1.5
        top.set_xscale("log")
        top.set_xlim(start, end)
        # Ticks at 1, 2 and 5 of each decade, written as plain numbers.
        decades = range(math.floor(math.log10(start)),
                        math.ceil(math.log10(end)))
        ticks = [t for t in (m * 10 ** e for e in decades for m in (1, 2, 5))
                 if start <= t <= end]
        top.set_xticks(ticks, [f"{t:g}" for t in ticks])
        top.minorticks_off()
        _label_bars(top, bars, times, colours)
        floor_ms = times[names.index(floor)]
        top.axvline(floor_ms, color="black", linestyle="--", linewidth=1)
        # The first program on top, and above it a strip of its own for
        # the floor line's name, which a bar past the line would hide.
        top.set_ylim(len(native) - 0.5, -1.3)
        top.annotate(f"floor: {floor}", (floor_ms, -0.85), xytext=(4, 0),
                     textcoords="offset points", va="center", fontsize=9)
        top.set_title(f"Native: each program against the {floor} program",
                      fontsize=11)
        top.set_xlabel("wall time, ms (log scale)")

        # Under Wine both programs take tens of ms, most of it Wine's own
        # start-up: from zero, on a linear scale, the difference reads as
        # the share of the whole that it is.  Each architecture's floor is
        # a dashed line across its two bars.
        names, times, colours = [], [], []
        for arch, mine, empty in wine:
            names += [f"{arch} errtext.exe 2", f"{arch} empty wmain"]
            times += [mine, empty]
            colours += [ERRTEXT, FLOOR]
        bars = bottom.barh(names, times, color=colours)
        bottom.set_xlim(0, max(times) * 1.1)
        _label_bars(bottom, bars, times, colours)
        for i, (_, _, empty) in enumerate(wine):
            bottom.vlines(empty, 2 * i - 0.45, 2 * i + 1.45, color="black",
                          linestyle="--", linewidth=1)
        bottom.invert_yaxis()
        bottom.set_title("Under Wine: errtext.exe against an empty wmain "
                         "program, per architecture", fontsize=11)
        bottom.set_xlabel("wall time, ms")

        # One legend for both panels, below them, where it hides no bar.
        figure.legend(handles=[
            Patch(color=ERRTEXT, label="errtext"),
            Patch(color=FLOOR, label="floor"),
            Patch(color=OTHER, label="other programs"),
            Line2D([], [], color="black", linestyle="--", linewidth=1,
                   label="floor's time")],
            loc="lower center", ncol=4, fontsize=9, frameon=False)
        figure.tight_layout(rect=(0, 0.04, 1, 1))
        figure.savefig(path, format="svg", metadata=METADATA)
