// The daemon as a browser test or benchmark runs it, a process of its own that detaches at start:
// found again by its executable, and stopped as the system would stop it.
'use strict';
const fs = require('fs');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The processes of this PID namespace that run the executable `bin`.
function daemonPids(bin) {
  const real = fs.realpathSync(bin);
  return fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try { return fs.readlinkSync(`/proc/${p}/exe`) === real; } catch (e) { return false; }
  }).map(Number);
}

// Sends each of them SIGTERM and waits until all have ended; fails after `ms`.
async function stopDaemon(bin, ms = 10000) {
  for (const pid of daemonPids(bin)) process.kill(pid, 'SIGTERM');
  const end = Date.now() + ms;
  while (daemonPids(bin).length) {
    if (Date.now() > end) throw new Error('timed out: the daemon to end');
    await sleep(50);
  }
}

const TICKS_PER_SECOND = 100;  // USER_HZ

// The process's resident memory in MB and the CPU time it has used in s, read at `at` (ms).
function daemonUse(pid) {
  const rss = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
  // Fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return { rss, cpu: (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND, at: Date.now() };
}

module.exports = { daemonPids, daemonUse, stopDaemon };
