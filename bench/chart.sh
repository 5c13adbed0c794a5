#!/usr/bin/env bash
# chart.sh: draws the last measured ratios as bar charts (gnuplot, PNG).
#
#   bench/chart.sh
#
# RESULTS/walk.png (from RESULTS/walk.tsv, written by walk.sh): one group of
# bars per case, one bar per tool, each the tool's median time over sarn's
# (peak memory over sarn's for the mem case), on a logarithmic axis; the line
# at 1 is sarn, a bar above it is a tool slower (or bigger) than sarn.
# RESULTS/match.png (from RESULTS/match.json, written by match.sh, when it
# exists): the same for the whole-basename test of each typical pattern,
# each engine's time per name over sarn's.
# RESULTS/walk-latency.png (from RESULTS/walk-latency.json, when it exists:
# the latency cases' hyperfine results, kept by hand from walk.sh's
# walk-lat*.json): one group of bars per delay, one bar per tool, each its
# median time in seconds, on a logarithmic axis.
#
# Settings (environment): RESULTS as for walk.sh.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RESULTS=${RESULTS:-$here/results}

if ! command -v gnuplot > /dev/null 2>&1; then
  printf 'chart.sh: installing gnuplot-nox\n' >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y gnuplot-nox > /dev/null
fi
[[ -f $RESULTS/walk.tsv ]] || { printf 'chart.sh: no %s: run walk.sh first\n' "$RESULTS/walk.tsv" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Turns "case tool median stddev ratio" lines into a matrix: a row per case,
# a column per tool, "-" where a tool was not run in a case.
python3 - "$RESULTS" "$scratch" <<'EOF'
import json, os, sys
results, scratch = sys.argv[1], sys.argv[2]

import math

# Writes the matrix, and beside it (PATH.range) a y range of powers of 2 that
# holds every value and the line at 1 with room above and below.
def matrix(path, rows, cols, cell):
    values = [1.0]
    with open(path, 'w') as f:
        f.write('case\t' + '\t'.join(cols) + '\n')
        for r in rows:
            cells = [cell(r, c) for c in cols]
            values += [float(v) for v in cells if v != '-' and float(v) > 0]
            f.write(r + '\t' + '\t'.join(cells) + '\n')
    lo = 2.0 ** math.floor(math.log2(min(values)) - 0.5)
    hi = 2.0 ** math.ceil(math.log2(max(values)) + 0.5)
    with open(path + '.range', 'w') as f:
        f.write('%g %g\n' % (lo, hi))

cases, tools, ratio = [], [], {}
with open(os.path.join(results, 'walk.tsv')) as f:
    next(f)
    for line in f:
        c, t, _, _, r = line.rstrip('\n').split('\t')
        if c not in cases:
            cases.append(c)
        if t not in tools:
            tools.append(t)
        ratio[c, t] = r
# The memory case's bars are peak sizes, not times: its label says so.
label = {'mem': 'mem (peak RSS)'}
for c in cases:
    ratio.update({(label.get(c, c), t): ratio[c, t] for t in tools if (c, t) in ratio})
matrix(os.path.join(scratch, 'walk.dat'), [label.get(c, c) for c in cases], tools,
       lambda c, t: ratio.get((c, t), '-'))

path = os.path.join(results, 'match.json')
if os.path.exists(path):
    with open(path) as f:
        data = json.load(f)
    per = {}
    ids, engines = [], []
    for b in data['benchmarks']:
        if b.get('error_occurred') or b.get('aggregate_name') not in (None, 'median'):
            continue
        parts = b.get('run_name', b['name']).split('/')
        if parts[0] != 'match':
            continue
        if parts[2] not in ids:
            ids.append(parts[2])
        if parts[1] not in engines:
            engines.append(parts[1])
        per[parts[2], parts[1]] = b['per_name']
    def cell(i, e):
        if (i, e) in per and (i, 'sarn') in per:
            return '%.6g' % (per[i, e] / per[i, 'sarn'])
        return '-'
    matrix(os.path.join(scratch, 'match.dat'), ids, engines, cell)

# The latency cases: a row per delay, a column per tool, medians in seconds
# (the -serial case's own sarn is left out: the parallel case has it).
path = os.path.join(results, 'walk-latency.json')
if os.path.exists(path):
    with open(path) as f:
        run = json.load(f)['run']
    label = {'sarn': 'sarn', 'sarn-old': 'sarn 3681d46', 'sarn-1': 'SARN_THREADS=1',
             'sarn-16': 'SARN_THREADS=16', 'sarn-64': 'SARN_THREADS=64', 'sarn-128': 'SARN_THREADS=128',
             'fd': 'fd', 'fd-j64': 'fd -j64', 'fd-j128': 'fd -j128', 'bfs': 'bfs -L', 'find': 'find -L'}
    med, delays = {}, []
    for d, name in (('lat1ms', '1 ms'), ('lat200us', '0.2 ms')):
        for c in (d + '-serial', d):
            for r in run.get(c, {}).get('hyperfine', []):
                if c == d or r['command'] != 'sarn':
                    med[name, r['command']] = r['median']
                    if name not in delays:
                        delays.append(name)
    tool_of = {label[t]: t for t in label if any((d, t) in med for d in delays)}
    if delays:
        matrix(os.path.join(scratch, 'latency.dat'), delays, list(tool_of),
               lambda d, t: '%.6g' % med[d, tool_of[t]] if (d, tool_of[t]) in med else '-')
EOF

plot() {
  local dat=$1 png=$2 title=$3 ylabel=$4 one=${5:-1} ncols
  ncols=$(head -n 1 "$dat" | awk -F'\t' '{print NF}')
  read -r lo hi < "$dat.range"
  gnuplot <<EOF
set terminal pngcairo size 1200,600 font "sans,11" noenhanced
set output "$png"
set title "$title"
set datafile separator "\t"
set datafile missing "-"
# Twelve distinct colours (gnuplot's own eight repeat past the eighth bar).
colours = "#9400d3 #009e73 #56b4e9 #e69f00 #f0e442 #0072b2 #e51e10 #000000 #cc79a7 #8b4513 #7f7f7f #2e8b57"
do for [i=1:12] { set linetype i lc rgb word(colours, i) }
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y 2
set yrange [$lo:$hi]
set ylabel "$ylabel"
set grid ytics
set key outside right top
set xtics rotate by -30
$([[ $one == 1 ]] && echo 'set arrow from graph 0, first 1 to graph 1, first 1 nohead lw 2 lc rgb "black" front')
plot for [i=2:$ncols] "$dat" using i:xtic(1) title columnheader(i)
EOF
}

stamp=$(head -n 1 "$RESULTS/walk.txt" 2> /dev/null | sed 's/^Walk benchmarks, //' || true)
cores=$(sed -n 's/^machine: \([0-9]*\) cores.*/\1/p' "$RESULTS/walk.txt" 2> /dev/null || true)
plot "$scratch/walk.dat" "$RESULTS/walk.png" \
  "Walk: each tool's median time over sarn's (line at 1 = sarn; above = slower than sarn) ${stamp:+- $stamp}${cores:+, $cores cores}" \
  "time / sarn's time"
printf 'chart.sh: wrote %s\n' "$RESULTS/walk.png" >&2
if [[ -f $scratch/match.dat ]]; then
  plot "$scratch/match.dat" "$RESULTS/match.png" \
    "Whole-basename test on the kernel's basenames: time per name over sarn's (line at 1 = sarn)" \
    "time per name / sarn's"
  printf 'chart.sh: wrote %s\n' "$RESULTS/match.png" >&2
fi
if [[ -f $scratch/latency.dat ]]; then
  plot "$scratch/latency.dat" "$RESULTS/walk-latency.png" \
    "The kernel tree through latfs (each directory request delayed): median time in seconds, lower is faster" \
    "seconds" 0
  printf 'chart.sh: wrote %s\n' "$RESULTS/walk-latency.png" >&2
fi
