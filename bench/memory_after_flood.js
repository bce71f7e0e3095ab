// The real daemon's resident memory before, during and at rest after a stranger's floods
// (tests/peers/stranger_flood), one row after another on the same daemon, as an always-on daemon
// meets them: its memory at rest after a row is to come back near where it was before it. And what
// a stranger that swings a crowd of connections open and shut buys with the memory's return: the
// daemon's CPU and the owner's request times over HTTP while it swings.
//
// A flood row: the flood for FLOOD_SECONDS (default 60), then the memory at rest at the row's
// times after its end, with the descriptors the daemon holds then. A household row keeps its
// connections open through it (slow readers over HTTPS, one an address from the owner's on) while
// an app polls over HTTPS 4 times a second. A swinging row: 70 connections from as many addresses
// opened together and shut a second later, every 2 s for SWING_SECONDS (default 60), while the
// owner asks for a small file over HTTP every 100 ms from its own address. Over HTTPS they make
// their handshakes and send nothing, or stall after their hello, which costs the stranger nothing
// and the daemon little but the memory.
//
// Each daemon meets the rows, one daemon after another: BEFORE=BINARY first (another build, such
// as the one before a change), NO_TRIM=1 next (this one with the C library's malloc_trim made to
// do nothing, so that no memory is ever given back), then this one. TRACE=FILE writes a sample
// every 5 s (seconds, RSS MB, CPU ms used since the last sample, descriptors) to FILE, with the
// daemon's name appended when several run.
// Usage, from the top of the tree after scripts/build:
//   tests/support/netns-run node bench/memory_after_flood.js build/lumivantad \
//     build/tests/peers/stranger_flood [ROW-REGEX]
'use strict';
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const https = require('https');
const os = require('os');
const path = require('path');
const {
  OWNER, LAN, SELF, PORT, addLanAddresses, Daemon, startFlood, sleep,
} = require('../tests/support/flooded_daemon.js');
const { daemonPids, daemonUse } = require('../tests/support/daemon_process.js');

const [daemonBin, floodBin, filter = ''] = process.argv.slice(2);
const FLOOD_MS = Number(process.env.FLOOD_SECONDS || 60) * 1000;
const SWING_MS = Number(process.env.SWING_SECONDS || 60) * 1000;
const SAMPLE_MS = 5000;
const MINUTES = [60, 120, 300];

// The household's addresses run from the owner's on, the flood's from the one after them.
const afterOwner = (n) => `10.77.0.${2 + n}`;

// `poll`: a client (a home's app) asks for a small file over HTTPS every `poll` ms from the flood's
// start to the row's end, which keeps the daemon above 1% of a core. `kept`: that many connections
// held open from the row's start to its end. `atRest`: seconds after the flood's end.
const householdRow = (kept) => ({
  name: `HTTPS stalled 128 x 4, ${kept} kept open`,
  tls: true, count: 128, each: 4, state: 'stalled', first: afterOwner(kept), poll: 250, kept,
  atRest: [1, 2, 5, 30, 60],
});
const swinging = (name, tls, state, more = {}) => ({
  name, swing: { tls, count: 70, each: 1, state, first: afterOwner(1) }, ...more,
});
// `grow`: a flood of 20 s that ends 5 s before the stranger swings.
const grow = { tls: true, count: 252, each: 4, state: 'stalled' };
const rows = [
  { name: 'HTTPS stalled handshakes 252 x 4', tls: true, count: 252, each: 4, state: 'stalled', atRest: MINUTES },
  { name: 'HTTP slow readers 5 x 128', tls: false, count: 5, each: 128, state: 'readers', atRest: MINUTES },
  { name: 'HTTPS slow heads 252 x 4', tls: true, count: 252, each: 4, state: 'heads-tls', atRest: MINUTES },
  {
    name: 'the first, an app polling 4/s', tls: true, count: 252, each: 4, state: 'stalled', poll: 250,
    atRest: MINUTES,
  },
  householdRow(9),
  householdRow(16),
  householdRow(32),
  swinging('swinging 70 every 2 s over HTTP', false, 'silent'),
  swinging('swinging 70 every 2 s over HTTPS', true, 'silent-tls'),
  swinging('swinging 70 every 2 s over HTTPS, heap grown', true, 'silent-tls', { grow }),
  swinging('swinging 70 stalled every 2 s over HTTPS', true, 'stalled'),
  swinging('swinging 70 stalled every 2 s over HTTPS, heap grown', true, 'stalled', { grow }),
];

const cpuMs = (pid) => daemonUse(pid).cpu * 1000;
// One request on a connection of its own, its answer read and dropped; failures are the flood's.
function poll(base) {
  https.get(`${base}/css.css`, { rejectUnauthorized: false, agent: false }, (res) => res.resume()).on('error', () => {});
}
const descriptors = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;
const fixed = (x, width, digits = 1) => x.toFixed(digits).padStart(width);

// Samples the daemon every 5 s into the trace, and keeps the highest RSS seen since `resetPeak`.
class Sampler {
  constructor(pid, traceFile) {
    this.pid = pid;
    this.start = Date.now();
    this.cpu = cpuMs(pid);
    this.peak = 0;
    this.trace = traceFile ? fs.openSync(traceFile, 'w') : null;
    this.timer = setInterval(() => this.sample(), SAMPLE_MS);
  }
  sample(note = '') {
    const rss = daemonUse(this.pid).rss;
    const cpu = cpuMs(this.pid);
    this.peak = Math.max(this.peak, rss);
    if (this.trace) {
      const seconds = ((Date.now() - this.start) / 1000).toFixed(0);
      fs.writeSync(this.trace, `${seconds}\t${rss.toFixed(1)}\t${(cpu - this.cpu).toFixed(0)}\t${descriptors(this.pid)}\t${note}\n`);
    }
    this.cpu = cpu;
    return rss;
  }
  resetPeak() { this.peak = 0; }
  stop() { clearInterval(this.timer); }
}

async function stopFlood(flood) {
  flood.removeAllListeners('exit');
  const ended = new Promise((resolve) => flood.on('exit', resolve));
  flood.kill();
  await ended;
}

// The owner's requests over HTTP from its own address, one every `everyMs` on a connection of
// its own, until it is sent SIGTERM; it then prints each one's time in ms (-1: failed).
const OWNER_REQUESTS = `
const http = require('http');
const [url, source, every] = process.argv.slice(1);
const times = [];
let stop = false;
process.on('SIGTERM', () => { stop = true; });
const one = () => new Promise((resolve) => {
  const start = process.hrtime.bigint();
  const done = (ok) => resolve(ok ? Number(process.hrtime.bigint() - start) / 1e6 : -1);
  http.get(url, { localAddress: source, agent: false, timeout: 60000 }, (res) => {
    res.resume();
    res.on('end', () => done(res.statusCode === 200));
  }).on('error', () => done(false)).on('timeout', function () { this.destroy(); });
});
(async () => {
  while (!stop) {
    const start = Date.now();
    times.push(await one());
    await new Promise((r) => setTimeout(r, Math.max(0, start + Number(every) - Date.now())));
  }
  process.stdout.write(JSON.stringify(times));
})();`;

function ownerRequests(everyMs) {
  const child = spawn('nsenter', ['--net=' + LAN, process.execPath, '-e', OWNER_REQUESTS,
    `http://${SELF}:${PORT}/css.css`, OWNER, String(everyMs)], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const ended = new Promise((resolve) => child.on('exit', resolve));
  return async () => {
    child.kill('SIGTERM');
    await ended;
    return JSON.parse(out);
  };
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];

// The stranger opens its connections together and shuts them half a swing later, every `everyMs`
// until `endAt`; resolves with the number of swings.
async function swingUntil(swing, everyMs, endAt) {
  let swings = 0;
  while (Date.now() < endAt) {
    const start = Date.now();
    const flood = await startFlood(floodBin, swing);
    await sleep(Math.max(0, start + everyMs / 2 - Date.now()));
    await stopFlood(flood);
    swings++;
    await sleep(Math.max(0, start + everyMs - Date.now()));
  }
  return swings;
}

async function swingRow(row, daemon, pid, sampler) {
  if (row.grow) {
    const flood = await startFlood(floodBin, row.grow);
    await sleep(20000);
    await stopFlood(flood);
    await sleep(5000);
  }
  const rssBefore = sampler.sample(`${row.name} starts`);
  const cpuBefore = cpuMs(pid);
  const started = Date.now();
  const owner = ownerRequests(100);
  const swings = await swingUntil(row.swing, 2000, started + SWING_MS);
  const cpu = (cpuMs(pid) - cpuBefore) / ((Date.now() - started) / 1000);
  const times = await owner();
  const answered = times.filter((t) => t >= 0).sort((a, b) => a - b);
  console.log(`  ${row.name.padEnd(52)} RSS ${fixed(rssBefore, 5)} -> ${fixed(sampler.sample(`${row.name} ends`), 5)}; ` +
    `${swings} swings; CPU ${fixed(cpu, 5, 0)} ms/s; owner: ${answered.length} of ${times.length} answered, ` +
    `median ${fixed(quantile(answered, 0.5), 5)} p99 ${fixed(quantile(answered, 0.99), 6)} ` +
    `slowest ${fixed(answered[answered.length - 1], 6)} ms`);
}

async function floodRow(row, daemon, pid, sampler) {
  const household = row.kept && await startFlood(floodBin, {
    tls: true, count: row.kept, each: 1, state: 'readers-tls', first: OWNER,
  });
  const before = sampler.sample(`${row.name} starts`);
  sampler.resetPeak();
  const poller = row.poll && setInterval(() => poll(daemon.base(true)), row.poll);
  const flood = await startFlood(floodBin, row);
  await sleep(FLOOD_MS);
  await stopFlood(flood);
  const ended = Date.now();
  const peak = Math.max(sampler.peak, sampler.sample(`${row.name} ends`));
  const atRest = [];
  for (const seconds of row.atRest) {
    await sleep(Math.max(0, ended + seconds * 1000 - Date.now()));
    atRest.push(`${seconds < 60 ? `${seconds} s` : `${seconds / 60} min`} ${sampler.sample(`${row.name} +${seconds} s`).toFixed(1)}`);
  }
  console.log(`  ${row.name.padEnd(52)} before ${fixed(before, 5)}, peak ${fixed(peak, 5)}; at rest ${atRest.join(', ')}; ` +
    `${descriptors(pid)} descriptors`);
  if (poller) clearInterval(poller);
  if (household) await stopFlood(household);
}

// A library that makes the C library's malloc_trim do nothing, for a daemon that never gives back.
function noTrimLibrary() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-no-trim-'));
  fs.writeFileSync(path.join(folder, 'no_trim.c'), '#include <stddef.h>\nint malloc_trim(size_t pad) { (void)pad; return 0; }\n');
  execFileSync('cc', ['-shared', '-fPIC', '-o', path.join(folder, 'no_trim.so'), path.join(folder, 'no_trim.c')]);
  return path.join(folder, 'no_trim.so');
}

async function runDaemon({ label, bin, preload }, chosen, traceFile) {
  const daemon = new Daemon(bin);
  if (preload) process.env.LD_PRELOAD = preload;
  try {
    await daemon.start();
  } finally {
    delete process.env.LD_PRELOAD;
  }
  const [pid] = daemonPids(bin);
  const sampler = new Sampler(pid, traceFile);
  // Start-up's own memory is given back after its first quiet period.
  await sleep(120000);
  const first = sampler.sample('before');
  console.log(`${label} (${bin}${preload ? ', malloc_trim doing nothing' : ''}): RSS in MB; before any flood ` +
    `${first.toFixed(1)} with ${descriptors(pid)} descriptors; load average ${os.loadavg()[0].toFixed(1)}`);
  for (const row of chosen) await (row.swing ? swingRow : floodRow)(row, daemon, pid, sampler);
  sampler.stop();
  await daemon.stop();
}

async function main() {
  addLanAddresses();
  const daemons = [];
  if (process.env.BEFORE) daemons.push({ label: 'before', bin: process.env.BEFORE });
  if (process.env.NO_TRIM) daemons.push({ label: 'no trim', bin: daemonBin, preload: noTrimLibrary() });
  daemons.push({ label: 'this', bin: daemonBin });
  const chosen = rows.filter((row) => new RegExp(filter).test(row.name));
  console.log(`each flood ${FLOOD_MS / 1000} s, each swinging row ${SWING_MS / 1000} s; ${os.cpus().length} cores`);
  for (const d of daemons) {
    const trace = process.env.TRACE && (daemons.length > 1 ? `${process.env.TRACE}.${d.label.replace(' ', '-')}` : process.env.TRACE);
    await runDaemon(d, chosen, trace);
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
