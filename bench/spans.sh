#!/usr/bin/env bash
# spans.sh: runs the benchmark of matches with spans and sums it up.
#
#   bench/spans.sh [Google Benchmark flags...]
#
# Builds BUILD/bench/spans_bench (bench/build.sh; REV as there), runs it and
# writes RESULTS/spans.json and RESULTS/spans.txt: per case and engine the
# nanoseconds per subject byte from 10 bytes to 1 MB and the spread of that
# cost (largest over smallest, from 1 KB up and from 10 bytes up), then the
# peak resident size of one sarn match with spans on each 1 MB subject, less
# that of a run that only makes the subject; and the cost per byte of the
# families of patterns that grow with k (spans_k), by k. MIN_TIME as in match.sh
# (default 0.2 seconds per benchmark); REPS repetitions (default 3), of
# which the medians are summed up.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
RESULTS=${RESULTS:-$here/results}
MIN_TIME=${MIN_TIME:-0.2}
REPS=${REPS:-3}

if [[ -z ${BENCH:-} ]]; then
  BUILD=$("$here/build.sh" spans_bench)
  BENCH=$BUILD/bench/spans_bench
fi
mkdir -p "$RESULTS"
"$BENCH" --benchmark_min_time="$MIN_TIME" --benchmark_repetitions="$REPS" \
  --benchmark_report_aggregates_only=true --benchmark_out="$RESULTS/spans.json" \
  --benchmark_out_format=json "$@" >&2

peaks=$RESULTS/spans-peak.tsv
: > "$peaks"
for id in none 'a|a' 'a*_star' 'a+_plus' 'dotstar_star' 'a|aa_nested' 'a|a_b' 'a*a*a*' 'a|b_c'; do
  kb=$( { /usr/bin/time -f '%M' "$BENCH" --peak="$id" > /dev/null; } 2>&1 | tail -1)
  printf '%s\t%s\n' "$id" "$kb" >> "$peaks"
done

python3 - "$RESULTS" "$(git -C "$root" log -1 --format='%h %cs' "${REV:-HEAD}")" "$(uptime)" <<'PY'
import json, os, sys
results, engine, load = sys.argv[1:4]
data = json.load(open(os.path.join(results, 'spans.json')))
rows, errors = {}, {}
have_median = any(b.get('aggregate_name') == 'median' for b in data['benchmarks'])
for b in data['benchmarks']:
    name = b.get('run_name', b['name'])
    if have_median and b.get('aggregate_name') != 'median' and not b.get('error_occurred'):
        continue
    if b.get('error_occurred'):
        errors[name] = b.get('error_message', '')
    elif b.get('bytes_per_second'):
        rows[name] = 1e9 / b['bytes_per_second']
out = ['Matches with spans, ns per subject byte (medians), %s' % data['context'].get('date', '?'),
       'engine: commit %s' % engine, 'load: %s' % load.strip(), '']
sizes = ['10', '100', '1000', '10000', '16384', '54000', '65536', '100000', '1000000']
out.append('%-28s' % 'case' + ''.join('%10s' % s for s in sizes) + '%9s%9s' % ('1K-1M', '10-1M'))
seen = []
for name in list(rows) + list(errors):
    kind, eng, case, _ = name.split('/')
    if kind != 'spans_k' and (kind, eng, case) not in seen:
        seen.append((kind, eng, case))
for kind, eng, case in seen:
    vals = [rows.get('/'.join((kind, eng, case, s))) for s in sizes]
    cells = []
    for s, v in zip(sizes, vals):
        key = '/'.join((kind, eng, case, s))
        cells.append('%10.1f' % v if v is not None else '%10s' % ('gave up' if key in errors else '-'))
    def spread(vs):
        vs = [v for v in vs if v is not None]
        return '%9.2f' % (max(vs) / min(vs)) if len(vs) > 1 else '%9s' % '-'
    label = ('fwd ' if kind == 'spans_fwd' else '') + eng + ' ' + case
    out.append('%-28s' % label + ''.join(cells) + spread(vals[2:]) + spread(vals))
out.append('')
out.append('sarn over RE2 with captures (ratio of ns per byte)')
out.append('%-28s' % 'case' + ''.join('%10s' % s for s in sizes))
for kind, eng, case in seen:
    if kind != 'spans' or eng != 'sarn':
        continue
    cells = []
    for s in sizes:
        a = rows.get('/'.join(('spans', 'sarn', case, s)))
        b = rows.get('/'.join(('spans', 're2', case, s)))
        cells.append('%10.2f' % (a / b) if a is not None and b else '%10s' % '-')
    out.append('%-28s' % case + ''.join(cells))
ks = {}
for name in rows:
    kind, eng, case, k = name.split('/')
    if kind == 'spans_k':
        ks.setdefault((eng, case), []).append((int(k), rows[name]))
if ks:
    out.append('')
    out.append('Cost in the pattern: ns per subject byte by k (the pattern\'s size)')
    for (eng, case), vals in ks.items():
        out.append('%-28s' % (eng + ' ' + case) + ''.join('%12s' % ('k=%d %.0f' % kv) for kv in sorted(vals)))
out.append('')
out.append('Peak resident size of one sarn match with spans on 1 MB (KiB; over the subject alone)')
base = None
for line in open(os.path.join(results, 'spans-peak.tsv')):
    case, kb = line.split('\t')
    kb = int(kb)
    if case == 'none':
        base = kb
        out.append('%-16s %8d (subject only)' % (case, kb))
    else:
        out.append('%-16s %8d %+8d' % (case, kb, kb - base))
open(os.path.join(results, 'spans.txt'), 'w').write('\n'.join(out) + '\n')
print('\n'.join(out))
PY
