// What a standing stranger flood costs the real daemon, measured from outside, beside an earlier
// build of it in the same run: the daemon's share of a core and the owner's HTTP answers while
// strangers (tests/peers/stranger_flood) hold its places from 244 addresses x 4, at 1024 open files.
//
// A run: a fresh daemon under `prlimit --nofile=1024:1024`; the owner (10.77.0.2) logs in over HTTP,
// so that its address is known, then asks for /css.css for QUIET_SECONDS (default 5) with no
// flood; the flood starts and settles for SETTLE_SECONDS (default 20); then over WINDOW_SECONDS
// (default 60): the daemon's CPU time from /proc (all its threads, and apart the part spent in the
// kernel on its behalf, its system time), the flood's own; the connections the daemon accepted and
// the resets it sent (its namespace's TCP counters), and its CPU time a connection accepted; and
// the owner asking for /css.css over HTTP every 100 ms (start to start), each request on a new
// connection, 10 s at most: how many were answered 200 of sent, and the p50, p90 and slowest of
// those answered, timed in the owner's own process. The connections the daemon holds are read from
// the kernel's table as the window begins.
//
// A pair: the same row run with this daemon and with BEFORE's, one after the other, the order
// reversed in every other pair (the first pair BEFORE's first). Each row's pairs run before the
// next row's. The end prints a table of this against before per pair, and the median ratio.
//
// PERF=DIR profiles the daemon over each window (perf record -e cpu-clock --call-graph dwarf) into
// DIR and prints where its samples fell: on the stack of the connections turned away (TurnedAway
// and its drains, src/platform/http_server/turned_away.cpp; at 0a1d5a2 TurnAway, its close apart),
// else of the registry (ConnectionRegistry), else with TLS's code at the leaf, else in the kernel,
// else the rest; each also as a share of a core and, where the kernel was sampled, its part with
// the kernel's code at the leaf in brackets; then the kernel's samples by system call, and the
// symbols taking most, themselves and with what they call. Under netns-run's user namespace perf
// samples the daemon's user space only (its kernel time stays the /proc figure); as root outside
// one it samples both (--profile below reads such a file). perf's own work (some 1 % of a core)
// shares the cores: take the CPU figures from runs without it.
//
// Usage, from the top of the tree after cmake --build build --target lumivantad stranger_flood,
// on two cores of their own:
//   BEFORE=<an earlier lumivantad> taskset -c 2,3 tests/support/netns-run node \
//     bench/cpu_under_flood.js build/lumivantad build/tests/peers/stranger_flood [ROW-REGEX]
//   node bench/cpu_under_flood.js --profile PERF.DATA...   (the split of profiles taken otherwise)
// PAIRS=N (default 3) pairs a row; without BEFORE, this daemon's runs alone and no ratios.
// LV_COMMIT and BEFORE_COMMIT name the two in the output; RESULTS=FILE writes every run's figures
// there as JSON.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const readline = require('readline');
const {
  OWNER, PORT, SECURE_PORT, PASSWORD, SELF, addLanAddresses, Daemon, startFlood, daemonSockets, sleep,
} = require('../tests/support/flooded_daemon.js');
const { daemonUse } = require('../tests/support/daemon_process.js');
const { inLan, lanRequest } = require('../tests/support/lan_requests.js');

const [thisBin, floodBin, filter = ''] = process.argv.slice(2);
const seconds = (name, byDefault) => Number(process.env[name] || byDefault) * 1000;
const QUIET_MS = seconds('QUIET_SECONDS', 5);
const SETTLE_MS = seconds('SETTLE_SECONDS', 20);
const WINDOW_MS = seconds('WINDOW_SECONDS', 60);
const PAIRS = Number(process.env.PAIRS || 3);
const PERF = process.env.PERF;
const PERF_HZ = 199;
const OPEN_FILES = 1024;
const OWNER_EVERY_MS = 100;
const TICKS_PER_SECOND = 100;  // USER_HZ

const flood = (state, tls) => ({ state, tls, count: 244, each: 4 });
const rows = [
  { name: 'heads-tls', flood: flood('heads-tls', true) },
  { name: 'readers', flood: flood('readers', false) },
  { name: 'cycling-1.4', flood: flood('cycling-1.4', false) },
];

const daemons = [
  ...(process.env.BEFORE ? [{ label: 'before', bin: process.env.BEFORE, commit: process.env.BEFORE_COMMIT }] : []),
  { label: 'this', bin: thisBin, commit: process.env.LV_COMMIT },
];

const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
const fixed = (x, digits = 1) => (Number.isFinite(x) ? x.toFixed(digits) : '-');
const percent = (part, whole) => (whole ? (100 * part) / whole : NaN);

// The process's CPU time in s, and the part of it spent in the kernel (its system time).
function cpuOf(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return { all: daemonUse(pid).cpu, kernel: Number(fields[12]) / TICKS_PER_SECOND, at: Date.now() };
}
// Shares of a core in %, from one reading to a later one.
function share(from, to) {
  const wall = (to.at - from.at) / 1000;
  return { all: (100 * (to.all - from.all)) / wall, kernel: (100 * (to.kernel - from.kernel)) / wall };
}

// The TCP counters of the daemon's network namespace (this process's): connections it accepted
// (PassiveOpens, the owner's 10 a second among them) and resets it sent (OutRsts).
function tcpCounters() {
  const [names, values] = fs.readFileSync('/proc/net/snmp', 'utf8').split('\n')
    .filter((line) => line.startsWith('Tcp:')).map((line) => line.split(/\s+/));
  const of = (name) => Number(values[names.indexOf(name)]);
  return { accepted: of('PassiveOpens'), resets: of('OutRsts'), at: Date.now() };
}
// A second, from one reading to a later one.
function rates(from, to) {
  const wall = (to.at - from.at) / 1000;
  return { accepted: (to.accepted - from.accepted) / wall, resets: (to.resets - from.resets) / wall };
}

// The daemon's connections on `port` now: established, and after its end of sending (drained or
// lingering, FIN-WAIT-1 or 2).
function connections(port) {
  const sockets = daemonSockets(port);
  return {
    established: sockets.filter((socket) => socket.state === '01').length,
    ended: sockets.filter((socket) => ['04', '05'].includes(socket.state)).length,
  };
}

// ---- the owner -------------------------------------------------------------------------------

// In the LAN: GET URL from SOURCE every EVERY ms (start to start) for FOR ms, each on a new
// connection, 10 s at most; prints each one's time in ms (-1: not answered 200).
const OWNER_REQUESTS = `
const http = require('http');
const [url, source, every, forMs] = process.argv.slice(1);
const end = Date.now() + Number(forMs);
const one = () => new Promise((resolve) => {
  const start = process.hrtime.bigint();
  const done = (ok) => resolve(ok ? Number(process.hrtime.bigint() - start) / 1e6 : -1);
  const request = http.get(url, { localAddress: source, agent: false, timeout: 10000 }, (res) => {
    res.resume();
    res.on('end', () => done(res.statusCode === 200));
    res.on('error', () => done(false));
  });
  request.on('error', () => done(false)).on('timeout', () => request.destroy());
});
(async () => {
  const times = [];
  while (Date.now() < end) {
    const start = Date.now();
    times.push(await one());
    await new Promise((r) => setTimeout(r, Math.max(0, start + Number(every) - Date.now())));
  }
  process.stdout.write(JSON.stringify(times));
})();`;

async function ownerAsks(forMs) {
  const { out, err } = await inLan([process.execPath, '-e', OWNER_REQUESTS, `http://${SELF}:${PORT}/css.css`, OWNER,
    String(OWNER_EVERY_MS), String(forMs)], forMs + 30000);
  if (!out) throw new Error('the owner\'s requests gave nothing: ' + err.trim());
  const times = JSON.parse(out);
  const answered = times.filter((t) => t >= 0).sort((a, b) => a - b);
  return {
    sent: times.length, answered: answered.length,
    p50: quantile(answered, 0.5), p90: quantile(answered, 0.9), slowest: answered[answered.length - 1],
  };
}

// ---- the profile -----------------------------------------------------------------------------

// Where a sample fell, by its stack (leaf first): the first that matches. Connections turned away
// end in TurnedAway, drained (turned_away.cpp), or, at 0a1d5a2, in TurnAway, closed at once.
const TURNED_AWAY = /TurnedAway|::TurnAway$/;
const SPLIT = [
  ['turned away', (stack) => stack.some((f) => TURNED_AWAY.test(f.sym))],
  ['registry (ConnectionRegistry)', (stack) => stack.some((f) => f.sym.includes('ConnectionRegistry'))],
  ['TLS (libssl, libcrypto)', (stack) => /libssl|libcrypto/.test(stack[0].dso)],
  ['kernel, the rest', (stack) => stack[0].dso.includes('kernel')],
  ['the rest', () => true],
];
const TOP = 12;
// The daemon's own frames, but for its event loop's, on every stack.
const OWN = /^(platform|admin|mobile|ui|units|core|scheduler|keys)::(?!EventLoop::Run)/;

// A symbol with its template arguments and parameters left out, so that the frames of one
// function count as one: "platform::http_server_detail::Connection::Close".
function withoutArguments(sym) {
  let out = sym;
  for (let before = ''; before !== out;) {
    before = out;
    out = out.replace(/<[^<>]*>/g, '').replace(/\([^()]*\)/g, '');
  }
  return out;
}

// perf record of `pid` until the returned function is called; that one resolves once perf has
// written its file.
function startProfile(pid, file) {
  const perf = spawn('perf', ['record', '-q', '-e', 'cpu-clock', '-F', String(PERF_HZ), '--call-graph', 'dwarf,16384',
    '-p', String(pid), '-o', file], { stdio: ['ignore', 'ignore', 'inherit'] });
  const ended = new Promise((resolve) => perf.on('exit', resolve));
  return async () => {
    perf.kill('SIGINT');
    await ended;
  };
}

// Reads the stacks of `file`: the samples' split, the kernel's by system call, the leaf symbols
// taking most (self), and the daemon's own taking most with what they call (inclusive), each in %
// of the samples.
async function readProfile(file) {
  const script = spawn('perf', ['script', '-i', file, '-F', 'ip,sym,dso', '--no-inline'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const split = new Map(SPLIT.map(([name]) => [name, { n: 0, kernel: 0 }]));
  const self = new Map();
  const calls = new Map();
  const inclusive = new Map();
  const count = (map, key) => map.set(key, (map.get(key) || 0) + 1);
  let samples = 0;
  let kernelSeen = false;
  let stack = [];
  const take = () => {
    if (!stack.length) return;
    samples++;
    const inKernel = stack[0].dso.includes('kernel');
    const bucket = split.get(SPLIT.find(([, matches]) => matches(stack))[0]);
    bucket.n++;
    if (inKernel) bucket.kernel++;
    kernelSeen ||= inKernel;
    count(self, stack[0].sym);
    if (inKernel) count(calls, stack.find((f) => f.sym.startsWith('__x64_sys_'))?.sym || 'no system call');
    for (const sym of new Set(stack.filter((f) => f.own).map((f) => f.sym))) count(inclusive, sym);
    stack = [];
  };
  for await (const line of readline.createInterface({ input: script.stdout })) {
    const frame = /^\s*[0-9a-f]+ (.*) \((.*)\)$/.exec(line);
    if (!frame) {
      take();
      continue;
    }
    const sym = withoutArguments(frame[1].replace(/\+0x[0-9a-f]+$/, ''));
    stack.push({ sym, dso: frame[2], own: OWN.test(sym) });
  }
  take();
  const top = (map) => [...map].sort((a, b) => b[1] - a[1]).slice(0, TOP)
    .map(([sym, n]) => ({ sym, percent: percent(n, samples) }));
  return {
    samples, kernelSeen,
    split: [...split].map(([name, { n, kernel }]) => ({
      name, percent: percent(n, samples), kernel: percent(kernel, samples),
    })),
    self: top(self), inclusive: top(inclusive), calls: top(calls),
  };
}

// `cpu`, when given, the daemon's shares of a core over the profile's window.
function printProfile(p, cpu) {
  // Without the kernel's samples, the profile divides the daemon's user time only.
  const of = cpu && (p.kernelSeen ? cpu.all : cpu.all - cpu.kernel);
  const where = p.kernelSeen ? 'user and kernel' : 'user space only';
  console.log(`    profile: ${p.samples} samples (${where}), % of them${of ? ' and % of a core' : ''}:`);
  console.log('      ' + p.split.map((b) => `${b.name} ${fixed(b.percent)}` +
    (of ? ` (${fixed((b.percent * of) / 100, 2)})` : '') +
    (p.kernelSeen ? ` [kernel ${fixed(b.kernel)}]` : '')).join('; '));
  const list = (tops) => tops.map((t) => `${t.sym} ${fixed(t.percent)}`).join('; ');
  if (p.kernelSeen) console.log('      in the kernel, by system call: ' + list(p.calls));
  console.log('      self: ' + list(p.self));
  console.log('      with callees, the daemon\'s own: ' + list(p.inclusive));
}

// ---- a run -----------------------------------------------------------------------------------

async function stopFlood(strangers) {
  strangers.removeAllListeners('exit');
  const ended = new Promise((resolve) => strangers.on('exit', resolve));
  strangers.kill();
  await ended;
}

async function run(r, d, pair) {
  const daemon = new Daemon(d.bin, { openFiles: OPEN_FILES });
  let strangers;
  try {
    await daemon.start();
    const pid = daemon.pid();
    const jar = `${daemon.home}/owner-cookies`;
    const login = await lanRequest(OWNER, daemon.base(false) + '/', { data: 'pw=' + PASSWORD, cookies: jar });
    if (login.status !== 200) throw new Error(`the owner could not log in: ${login.outcome}`);
    const quiet = await ownerAsks(QUIET_MS);
    strangers = await startFlood(floodBin, r.flood);
    await sleep(SETTLE_MS);
    const held = { http: connections(PORT), https: connections(SECURE_PORT) };
    const from = { daemon: cpuOf(pid), flood: cpuOf(strangers.pid), tcp: tcpCounters() };
    const file = PERF && `${PERF}/${r.name}-${d.label}-pair${pair}.data`;
    const stopProfile = file && startProfile(pid, file);
    const owner = await ownerAsks(WINDOW_MS);
    if (stopProfile) await stopProfile();
    const cpu = share(from.daemon, cpuOf(pid));
    const floodCpu = share(from.flood, cpuOf(strangers.pid)).all;
    const tcp = rates(from.tcp, tcpCounters());
    // CPU time a connection accepted, in µs: what the flood's turnover costs, whatever its pace.
    const perConnection = (cpu.all * 10000) / tcp.accepted;
    const profile = file && await readProfile(file);
    return { cpu, floodCpu, tcp, perConnection, owner, quiet, held, profile };
  } finally {
    if (strangers) await stopFlood(strangers);
    await daemon.stop();
    fs.rmSync(daemon.home, { recursive: true, force: true });
  }
}

function describe(m) {
  const { owner, held } = m;
  const port = (c) => `${c.established} established, ${c.ended} after its end`;
  return `daemon ${fixed(m.cpu.all)} % of a core (${fixed(m.cpu.kernel)} in the kernel); ` +
    `flood ${fixed(m.floodCpu)} %; accepted ${fixed(m.tcp.accepted, 0)}/s, ${fixed(m.perConnection, 0)} µs each, ` +
    `resets sent ${fixed(m.tcp.resets, 0)}/s; ` +
    `owner ${owner.answered} of ${owner.sent} answered, p50 ${fixed(owner.p50, 2)} p90 ${fixed(owner.p90, 2)} ` +
    `slowest ${fixed(owner.slowest, 2)} ms (no flood: p50 ${fixed(m.quiet.p50, 2)}); ` +
    `connections HTTP ${port(held.http)}, HTTPS ${port(held.https)}`;
}

// ---- the comparison --------------------------------------------------------------------------

const MEASURES = [
  ['daemon CPU, % of a core', (m) => m.cpu.all, 1],
  ['  of it in the kernel', (m) => m.cpu.kernel, 1],
  ['connections accepted a second', (m) => m.tcp.accepted, 0],
  ['daemon CPU a connection, µs', (m) => m.perConnection, 0],
  ['owner p50, ms', (m) => m.owner.p50, 2],
  ['owner p90, ms', (m) => m.owner.p90, 2],
  ['owner slowest, ms', (m) => m.owner.slowest, 2],
];

function printTable(results) {
  console.log(`\nthis / before, per pair ("before -> this (ratio)"), and the median of the ratios:\n`);
  console.log(`| row | measure | ${Array.from({ length: PAIRS }, (_, i) => `pair ${i + 1}`).join(' | ')} | median |`);
  console.log(`| --- | --- | ${Array.from({ length: PAIRS }, () => '---').join(' | ')} | --- |`);
  for (const r of rows.filter((candidate) => results.some((x) => x.row === candidate.name))) {
    const pairs = Array.from({ length: PAIRS }, (_, i) => {
      const of = (label) => results.find((x) => x.row === r.name && x.pair === i + 1 && x.daemon === label);
      return { before: of('before')?.figures, this: of('this')?.figures };
    });
    for (const [name, value, digits] of MEASURES) {
      const ratios = [];
      const cells = pairs.map((p) => {
        if (!p.before || !p.this) return 'failed';
        const ratio = value(p.this) / value(p.before);
        if (Number.isFinite(ratio)) ratios.push(ratio);
        return `${fixed(value(p.before), digits)} -> ${fixed(value(p.this), digits)} (${fixed(ratio, 2)}x)`;
      });
      const middle = ratios.length ? fixed(median(ratios), 2) + 'x' : '-';
      console.log(`| ${r.name} | ${name} | ${cells.join(' | ')} | ${middle} |`);
    }
    const ofSent = ({ owner }) => `${owner.answered}/${owner.sent}`;
    const answered = pairs.map((p) => (p.before && p.this ? `${ofSent(p.before)} -> ${ofSent(p.this)}` : 'failed'));
    console.log(`| ${r.name} | owner answered of sent | ${answered.join(' | ')} | |`);
  }
}

async function main() {
  addLanAddresses();
  const picked = rows.filter((r) => new RegExp(filter).test(r.name));
  console.log(`${new Date().toISOString()}; ${OPEN_FILES} files, flood 244 x 4 from 10.77.0.3, settle ` +
    `${SETTLE_MS / 1000} s, window ${WINDOW_MS / 1000} s, ${PAIRS} pairs; ` +
    daemons.map((d) => `${d.label}: ${d.bin}${d.commit ? ` (${d.commit})` : ''}`).join(', ') +
    (PERF ? `; profiled into ${PERF}` : ''));
  if (PERF) fs.mkdirSync(PERF, { recursive: true });
  const results = [];
  for (const r of picked) {
    for (let pair = 1; pair <= PAIRS; pair++) {
      // The first pair BEFORE's first, the next this one's, and so on.
      const order = pair % 2 ? daemons : [...daemons].reverse();
      for (const d of order) {
        const load = loadAverage();
        const began = Date.now();
        let figures;
        let line;
        try {
          figures = await run(r, d, pair);
          line = describe(figures);
        } catch (e) {
          line = 'RUN FAILED: ' + e.message.split('\n')[0];
        }
        console.log(`${r.name} | pair ${pair} | ${d.label} | load ${load} | ${line} | ` +
          `${fixed((Date.now() - began) / 1000, 0)} s`);
        if (figures?.profile) printProfile(figures.profile, figures.cpu);
        results.push({ row: r.name, pair, daemon: d.label, load: Number(load), figures });
      }
    }
  }
  if (daemons.length > 1) printTable(results);
  if (process.env.RESULTS) fs.writeFileSync(process.env.RESULTS, JSON.stringify(results, null, 1));
}

// `--profile FILE...`: the split of profiles taken otherwise (as root outside the namespaces,
// with the kernel's samples: perf record -e cpu-clock --call-graph dwarf -p PID).
async function readProfiles(files) {
  for (const file of files) {
    console.log(file);
    printProfile(await readProfile(file));
  }
}

(process.argv[2] === '--profile' ? readProfiles(process.argv.slice(3)) : main()).catch((e) => {
  console.error(e);
  process.exit(1);
});
