#!/usr/bin/env bash
# match.sh: runs the matcher benchmark and sums it up against the goals.
#
#   bench/match.sh [Google Benchmark flags...]
#
# Runs BUILD/bench/match_bench (built here with -DSARN_BUILD_BENCH=ON when
# BENCH is not given) on TREES/kernel-names.txt, writes its JSON to
# RESULTS/match.json and a summary to RESULTS/match.txt:
#   - per typical pattern, the time of one whole-basename test for sarn,
#     glibc, RE2 and PCRE2-JIT, and sarn's ratios to each (geometric mean
#     over the patterns on the last line);
#   - per pathological pattern, the curve over the name length, its growth
#     per character and its worst per-name cost over sarn's typical one;
#   - compile times of the typical and the deeply nested patterns.
# Then it runs search_bench (beside match_bench) into RESULTS/search.json and
# sums it up in RESULTS/search.txt: per search without spans (ere_match_fwd,
# ere_match_bwd; 1 KB to 1 MB), sarn's and RE2's time per byte, sarn's largest
# over smallest, and sarn over RE2 at 1 MB; per iteration over every match,
# the time per match of both; the first search of a fresh handle per mode,
# and ere_match on patterns of more than 1,024 subset states, per byte; every
# op (ere_match, fwd, bwd) on patterns that match only at 0 or never.
# Extra arguments go to match_bench (e.g. --benchmark_filter='^match/' or
# --benchmark_repetitions=5; with repetitions the medians are summed up).
#
# Settings (environment): BENCH (the match_bench program), REV, BUILD,
# TREES, RESULTS as for walk.sh; MIN_TIME (Google Benchmark's --benchmark_min_time,
# default 0.5 seconds per benchmark); MEM_LIMIT_MB, the limit on the
# benchmark's address space (ulimit -v, default 4096), so that a matcher that
# runs away with memory fails in its own process instead of pushing the
# machine into the OOM killer; it is reported in match.txt. SUMMARY_ONLY=1
# runs no benchmark and writes match.txt again from the existing match.json
# (and search.txt from search.json). SEARCH=0 leaves out search_bench;
# SEARCH_BENCH names its program (default: beside BENCH).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
BUILD=${BUILD:-$root/build-bench}
TREES=${TREES:-$here/trees}
RESULTS=${RESULTS:-$here/results}
MIN_TIME=${MIN_TIME:-0.5}
MEM_LIMIT_MB=${MEM_LIMIT_MB:-4096}

say() { printf 'match.sh: %s\n' "$*" >&2; }

if [[ -n ${REV:-} ]]; then
  engine="commit $(git -C "$root" log -1 --format='%h %cs' "$REV"), built from git archive"
else
  engine="commit $(git -C "$root" log -1 --format='%h %cs')"
  if [[ -n $(git -C "$root" status --porcelain --untracked-files=no) ]]; then
    engine+=", working tree with uncommitted changes"
  fi
fi
[[ -n ${BENCH:-} ]] && engine="$BENCH"

if [[ ${SUMMARY_ONLY:-0} == 1 ]]; then
  # The engine that was measured is the one the last summary named.
  old=$(sed -n 's/^engine: //p' "$RESULTS/match.txt" 2> /dev/null || true)
  [[ -n $old ]] && engine=$old
elif [[ -z ${BENCH:-} ]]; then
  for pkg in libbenchmark-dev libre2-dev libpcre2-dev; do
    if ! dpkg -s "$pkg" > /dev/null 2>&1; then
      say "installing $pkg"
      DEBIAN_FRONTEND=noninteractive apt-get install -y "$pkg" > /dev/null
    fi
  done
  BUILD=$("$here/build.sh" match_bench search_bench)
  BENCH=$BUILD/bench/match_bench
fi
if [[ ${SUMMARY_ONLY:-0} != 1 ]]; then
  [[ -f $TREES/kernel-names.txt ]] || { say "no $TREES/kernel-names.txt: run bench/trees.sh first"; exit 1; }
  mkdir -p "$RESULTS"
  (
    ulimit -v $((MEM_LIMIT_MB * 1024))
    exec "$BENCH" --names="$TREES/kernel-names.txt" --benchmark_min_time="$MIN_TIME" \
      --benchmark_out="$RESULTS/match.json" --benchmark_out_format=json "$@"
  ) >&2
  if [[ ${SEARCH:-1} != 0 ]]; then
    (
      ulimit -v $((MEM_LIMIT_MB * 1024))
      exec "${SEARCH_BENCH:-$(dirname "$BENCH")/search_bench}" --benchmark_min_time="$MIN_TIME" \
        --benchmark_out="$RESULTS/search.json" --benchmark_out_format=json
    ) >&2
  fi
fi

python3 - "$RESULTS" "$MEM_LIMIT_MB" "$engine" <<'EOF'
import json, math, os, sys

results, mem_limit, engine = sys.argv[1], sys.argv[2], sys.argv[3]
with open(os.path.join(results, 'match.json')) as f:
    data = json.load(f)
ctx = data['context']
rows = {}
errors = {}
have_median = any(b.get('aggregate_name') == 'median' for b in data['benchmarks'])
for b in data['benchmarks']:
    if have_median and b.get('aggregate_name') != 'median':
        if b.get('error_occurred'):
            errors[b['run_name']] = b.get('error_message', '')
        continue
    name = b.get('run_name', b['name'])
    if b.get('error_occurred'):
        errors[name] = b.get('error_message', '')
        continue
    scale = {'ns': 1e-9, 'us': 1e-6, 'ms': 1e-3, 's': 1.0}[b.get('time_unit', 'ns')]
    rows[name] = dict(b, seconds=b['real_time'] * scale)

ENGINES = ['sarn', 'glibc', 're2', 'pcre2jit']

def ns(x):
    return '%.1f' % (x * 1e9) if x is not None else '-'

def fmt_time(x):
    if x is None:
        return '-'
    for unit, f in (('s', 1), ('ms', 1e3), ('us', 1e6)):
        if x >= 1 / f:
            return '%.3g %s' % (x * f, unit)
    return '%.3g ns' % (x * 1e9)

out = []
out.append('Matcher benchmarks, %s' % ctx.get('date', '?'))
out.append('engine: %s' % engine)
out.append('machine: %s cores at %s MHz; %s names (%s bytes) from %s' % (
    ctx.get('num_cpus', '?'), ctx.get('mhz_per_cpu', '?'), ctx.get('names', '?'),
    ctx.get('names_bytes', '?'), ctx.get('names_file', '?')))
peak = max((b.get('peak_rss_mib', 0) for b in data['benchmarks']), default=0)
out.append('address space limited to %s MiB; peak resident size %.0f MiB' % (mem_limit, peak))
out.append('')
out.append('Whole-basename test, ns per name (goal 3: sarn/re2 <= 1, sarn/pcre2jit <= 2, glibc/sarn >= 5)')
out.append('%-15s %-18s %9s %9s %9s %9s  %9s %11s %10s' % (
    'pattern', 'ere', 'sarn', 'glibc', 're2', 'pcre2jit', 'sarn/re2', 'sarn/pcre2', 'glibc/sarn'))
ids = []
for name in list(rows) + list(errors):
    parts = name.split('/')
    if parts[0] == 'match' and parts[2] not in ids:
        ids.append(parts[2])
logs = {'re2': [], 'pcre2jit': [], 'glibc': []}
typical = []
for i in ids:
    t = {e: rows.get('match/%s/%s' % (e, i), {}).get('per_name') for e in ENGINES}
    label = next((rows[k]['label'] for k in ('match/%s/%s' % (e, i) for e in ENGINES) if k in rows), '?')
    r = {}
    if t['sarn']:
        typical.append(t['sarn'])
        for e in ('re2', 'pcre2jit'):
            if t[e]:
                r[e] = t['sarn'] / t[e]
                logs[e].append(math.log(r[e]))
        if t['glibc']:
            r['glibc'] = t['glibc'] / t['sarn']
            logs['glibc'].append(math.log(r['glibc']))
    f = lambda k: '%.2f' % r[k] if k in r else '-'
    out.append('%-15s %-18s %9s %9s %9s %9s  %9s %11s %10s' % (
        i, label, ns(t['sarn']), ns(t['glibc']), ns(t['re2']), ns(t['pcre2jit']),
        f('re2'), f('pcre2jit'), f('glibc')))
    for e in ENGINES:
        err = errors.get('match/%s/%s' % (e, i))
        if err:
            out.append('    %s: %s' % (e, err))
g = lambda k: '%.2f' % math.exp(sum(logs[k]) / len(logs[k])) if logs[k] else '-'
out.append('%-15s %-18s %9s %9s %9s %9s  %9s %11s %10s' % (
    'geometric mean', '', '', '', '', '', g('re2'), g('pcre2jit'), g('glibc')))
typ = math.exp(sum(map(math.log, typical)) / len(typical)) if typical else None
out.append('sarn typical cost (geometric mean over the patterns): %s ns per name' % ns(typ))
out.append('')

out.append('Pathological whole-subject tests on N a\'s, time per test (goal 4: linear, worst <= 20 x typical)')
curves = {}
for name in list(rows) + list(errors):
    parts = name.split('/')
    if parts[0] == 'patho':
        curves.setdefault(parts[2], {}).setdefault(parts[1], {})[int(parts[3])] = (
            rows[name]['per_name'] if name in rows else None)
for pid, per_engine in curves.items():
    label = next((rows[k]['label'] for k in rows if k.startswith('patho/') and k.split('/')[2] == pid), pid)
    out.append('%s  %s' % (pid, label))
    lengths = sorted({n for c in per_engine.values() for n in c})
    out.append('  %-9s' % 'N' + ''.join('%10d' % n for n in lengths))
    for e in ENGINES:
        c = per_engine.get(e, {})
        out.append('  %-9s' % e + ''.join('%10s' % fmt_time(c.get(n)) for n in lengths))
    for e in ENGINES:
        c = {n: v for n, v in per_engine.get(e, {}).items() if v}
        if len(c) < 2:
            stop = errors.get('patho/%s/%s/%d' % (e, pid, max(per_engine[e]))) if e in per_engine else None
            if stop:
                out.append('  %-9s (%s)' % (e, stop))
            continue
        n0, n1 = min(c), max(c)
        worst = max(c.values())
        # t ~ N^k between the shortest and the longest length measured:
        # k <= 1 is a straight line (or better), larger k is super-linear.
        k = math.log(c[n1] / c[n0]) / math.log(n1 / n0)
        line = '  %-9s up to N=%d: N=%d costs %.3g x N=%d (a straight line allows %.1f), exponent %.2f' % (
            e, n1, n1, c[n1] / c[n0], n0, n1 / n0, k)
        if k > 2:
            line += ', x%.2f per character' % ((c[n1] / c[n0]) ** (1.0 / (n1 - n0)))
        if e == 'sarn' and typ:
            line += '; worst %.3g x typical' % (worst / typ)
        out.append(line)
        stop = errors.get('patho/%s/%s/%d' % (e, pid, max(per_engine[e])))
        if stop:
            out.append('            (%s)' % stop)
    out.append('')

out.append('Compile and free, time per pattern (goal 5: typical in microseconds, a??{50} under 1 ms)')
out.append('%-15s %-32s %10s %10s %10s %10s' % ('pattern', 'ere (sarn)', 'sarn', 'glibc', 're2', 'pcre2jit'))
cids = []
for name in list(rows) + list(errors):
    parts = name.split('/')
    if parts[0] == 'compile' and parts[2] not in cids:
        cids.append(parts[2])
for i in cids:
    k = 'compile/sarn/%s' % i
    label = rows[k]['label'] if k in rows else '?'
    cells = []
    for e in ENGINES:
        kk = 'compile/%s/%s' % (e, i)
        cells.append(fmt_time(rows[kk]['seconds']) if kk in rows else 'refused')
    out.append('%-15s %-32s %10s %10s %10s %10s' % ((i, label) + tuple(cells)))
    for e in ENGINES:
        err = errors.get('compile/%s/%s' % (e, i))
        if err:
            out.append('    %s: %s' % (e, err))
text = '\n'.join(out) + '\n'
with open(os.path.join(results, 'match.txt'), 'w') as f:
    f.write(text)
sys.stdout.write(text)
EOF

[[ ${SEARCH:-1} != 0 && -f $RESULTS/search.json ]] || exit 0
python3 - "$RESULTS" "$engine" <<'EOF'
import json, os, sys

results, engine = sys.argv[1], sys.argv[2]
with open(os.path.join(results, 'search.json')) as f:
    data = json.load(f)
have_median = any(b.get('aggregate_name') == 'median' for b in data['benchmarks'])
rows, errors = {}, {}
for b in data['benchmarks']:
    if have_median and b.get('aggregate_name') != 'median':
        continue
    name = b.get('run_name', b['name'])
    if b.get('error_occurred'):
        errors[name] = b.get('error_message', '')
        continue
    scale = {'ns': 1e-9, 'us': 1e-6, 'ms': 1e-3, 's': 1.0}[b.get('time_unit', 'ns')]
    rows[name] = dict(b, seconds=b['real_time'] * scale)

out = ['Searches without spans, %s' % data['context'].get('date', '?'), 'engine: %s' % engine, '']
out.append('ns per byte (goal: sarn flat from 1 KB to 1 MB within 1.5x, at most 2x RE2 at 1 MB)')
cases, sizes = [], set()
for name in list(rows) + list(errors):
    parts = name.split('/')
    if parts[0] == 'search':
        if parts[2] not in cases:
            cases.append(parts[2])
        sizes.add(int(parts[3]))
sizes = sorted(sizes)
out.append('%-16s %-5s' % ('case', 'who') + ''.join('%10d' % n for n in sizes) + '  %9s %9s' % ('max/min', 'sarn/re2'))
for c in cases:
    per = {}
    for who in ('sarn', 're2'):
        per[who] = {n: rows['search/%s/%s/%d' % (who, c, n)]['seconds'] * 1e9 / n
                    for n in sizes if 'search/%s/%s/%d' % (who, c, n) in rows}
    for who in ('sarn', 're2'):
        p = per[who]
        cells = ''.join('%10s' % ('%.3g' % p[n] if n in p else '-') for n in sizes)
        extra = ''
        if who == 'sarn' and p:
            extra = '  %9.2f' % (max(p.values()) / min(p.values()))
            big = max(sizes)
            if big in p and big in per['re2']:
                extra += ' %9.2f' % (p[big] / per['re2'][big])
        out.append('%-16s %-5s%s%s' % (c, who, cells, extra))
    for who in ('sarn', 're2'):
        for n in sizes:
            err = errors.get('search/%s/%s/%d' % (who, c, n))
            if err:
                out.append('    %s %d: %s' % (who, n, err))
out.append('')
out.append('Every match, one search from the end of the last (goal: linear, at most 2x RE2)')
for name in sorted(rows):
    parts = name.split('/')
    if parts[0] == 'iterate' and parts[1] == 'sarn':
        peer = rows.get('iterate/re2/%s/%s' % (parts[2], parts[3]))
        r = rows[name]
        line = '%-10s %8s bytes: %d matches, sarn %.1f ns per match' % (parts[2], parts[3], r['matches'], r['per_match'] * 1e9)
        if peer:
            line += ', re2 %.1f ns, sarn/re2 %.2f' % (peer['per_match'] * 1e9, r['per_match'] / peer['per_match'])
        out.append(line)
out.append('')
out.append('First search of a fresh handle, and ere_match from 0 on patterns of many states, ns per byte (goals: first <= 20, whole <= 3x RE2)')
for name in sorted(rows):
    parts = name.split('/')
    if parts[0] in ('first', 'whole') and parts[1] == 'sarn':
        r = rows[name]
        peer_key = '%s/re2/%s/%s%s' % (parts[0], parts[2], 'm0/' if parts[0] == 'first' else '', parts[-1])
        peer = rows.get(peer_key)
        nb = int(parts[-1])
        line = '%-6s %-24s %-4s sarn %8.2f' % (parts[0], parts[2], parts[3] if parts[0] == 'first' else '', r['seconds'] * 1e9 / nb)
        if peer:
            line += '  re2 %8.2f  sarn/re2 %.2f' % (peer['seconds'] * 1e9 / nb, r['seconds'] / peer['seconds'])
        out.append(line)
out.append('')
out.append('Where a match can lie: every op on a pattern that matches only at 0 or never, 1 MB of random abc, ns per byte (goal: bwd <= 3 x fwd + 1)')
facts = {}
for name in rows:
    parts = name.split('/')
    if parts[0] == 'facts':
        facts.setdefault(parts[2], {})['re2' if parts[1] == 're2' else parts[3]] = rows[name]['seconds'] * 1e9 / int(parts[-1])
for case, t in facts.items():
    cell = lambda k: '%10.4f' % t[k] if k in t else '%10s' % '-'
    line = '%-16s match %s  fwd %s  bwd %s  re2 %s' % (case, cell('match'), cell('fwd'), cell('bwd'), cell('re2'))
    if 'fwd' in t and 'bwd' in t:
        line += '  bwd <= 3 fwd + 1: %s' % ('met' if t['bwd'] <= 3 * t['fwd'] + 1 else 'NOT met')
    out.append(line)
text = '\n'.join(out) + '\n'
with open(os.path.join(results, 'search.txt'), 'w') as f:
    f.write(text)
sys.stdout.write(text)
EOF
