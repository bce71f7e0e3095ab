// The real daemon's resident memory before, during and at rest after a stranger's floods
// (tests/peers/stranger_flood), one row after another on the same daemon, as an always-on daemon
// meets them: its memory at rest after a row is to come back near where it was before it.
// For each row: the flood for FLOOD_SECONDS (default 60), then at rest 1, 2 and 5 minutes after
// its end, with the descriptors the daemon holds then. TRACE=FILE writes a sample every 5 s
// (seconds, RSS MB, CPU ms used since the last sample, descriptors) to FILE.
// Usage, from the top of the tree after scripts/build:
//   tests/support/netns-run node bench/memory_after_flood.js build/lumivantad \
//     build/tests/peers/stranger_flood [ROW-FILTER]
'use strict';
const fs = require('fs');
const https = require('https');
const { addLanAddresses, Daemon, startFlood, sleep } = require('../tests/support/flooded_daemon.js');
const { daemonPids, daemonUse } = require('../tests/support/daemon_process.js');

const [daemonBin, floodBin, filter = ''] = process.argv.slice(2);
const FLOOD_MS = Number(process.env.FLOOD_SECONDS || 60) * 1000;
const AT_REST_MIN = [1, 2, 5];
const SAMPLE_MS = 5000;

// `poll`: a client (a home's app) asks for a small file over HTTPS every `poll` ms from the flood's
// start to the row's end, which keeps the daemon above 1% of a core.
const rows = [
  { name: 'HTTPS stalled handshakes 252 x 4', tls: true, count: 252, each: 4, state: 'stalled' },
  { name: 'HTTP slow readers 5 x 128', tls: false, count: 5, each: 128, state: 'readers' },
  { name: 'HTTPS slow heads 252 x 4', tls: true, count: 252, each: 4, state: 'heads-tls' },
  { name: 'the first, an app polling 4/s', tls: true, count: 252, each: 4, state: 'stalled', poll: 250 },
];

const cpuMs = (pid) => daemonUse(pid).cpu * 1000;
// One request on a connection of its own, its answer read and dropped; failures are the flood's.
function poll(base) {
  https.get(`${base}/css.css`, { rejectUnauthorized: false, agent: false }, (res) => res.resume()).on('error', () => {});
}
const descriptors = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;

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

async function main() {
  addLanAddresses();
  const daemon = new Daemon(daemonBin);
  await daemon.start();
  const [pid] = daemonPids(daemonBin);
  const sampler = new Sampler(pid, process.env.TRACE);
  // Start-up's own memory is given back after its first quiet period.
  await sleep(120000);
  const first = sampler.sample('before');
  console.log(`RSS in MB; before any flood ${first.toFixed(1)} with ${descriptors(pid)} descriptors; ` +
    `each flood ${FLOOD_MS / 1000} s`);
  console.log(`${'row'.padEnd(36)} before  peak  ${AT_REST_MIN.map((m) => `${m} min`.padStart(5)).join(' ')}  descriptors`);
  for (const row of rows) {
    if (!row.name.includes(filter)) continue;
    const before = sampler.sample(`${row.name} starts`);
    sampler.resetPeak();
    const poller = row.poll && setInterval(() => poll(daemon.base(true)), row.poll);
    const flood = await startFlood(floodBin, row);
    await sleep(FLOOD_MS);
    flood.removeAllListeners('exit');
    const ended = new Promise((resolve) => flood.on('exit', resolve));
    flood.kill();
    await ended;
    const peak = Math.max(sampler.peak, sampler.sample(`${row.name} ends`));
    const atRest = [];
    let waited = 0;
    for (const minutes of AT_REST_MIN) {
      await sleep(minutes * 60000 - waited);
      waited = minutes * 60000;
      atRest.push(sampler.sample(`${row.name} +${minutes} min`));
    }
    console.log(`${row.name.padEnd(36)} ${before.toFixed(1).padStart(6)} ${peak.toFixed(1).padStart(5)}  ` +
      `${atRest.map((r) => r.toFixed(1).padStart(5)).join(' ')}  ${descriptors(pid)}`);
    if (poller) clearInterval(poller);
  }
  sampler.stop();
  await daemon.stop();
}

main().catch((e) => { console.error(e); process.exit(1); });
