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

module.exports = { daemonPids, stopDaemon };
