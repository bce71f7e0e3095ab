// The owner's administration page loaded in Chromium from one address of the test LAN while a
// stranger (tests/peers/stranger_flood) holds the daemon's connections from many others, 4
// connections an address in one cheap state, each opened again as soon as the daemon ends it.
// For each row a fresh daemon, LOADS loads of the page with no flood, the flood, then LOADS loads
// under it: the login, the page, its tools drawn and every request of the page answered. Prints
// per row the loads that came whole, what failed, and the load times beside those with no flood.
// Usage, from the top of the tree after scripts/build:
//   tests/support/netns-run node bench/page_under_flood.js build/lumivantad \
//     build/tests/peers/stranger_flood [ROW-FILTER]
// LOADS (default 5) sets the loads per row; ROW-FILTER a text the rows run must contain.
'use strict';
const {
  OWNER, addLanAddresses, Daemon, startFlood, launchOwnersBrowser, loadAdminPage, sleep,
} = require('../tests/support/flooded_daemon.js');

const [daemonBin, floodBin, filter = ''] = process.argv.slice(2);
const LOADS = Number(process.env.LOADS || 5);
const TIMEOUT = 120000;

const rows = [];
for (const count of [32, 64, 127]) {
  for (const state of ['lingering-tls', 'heads-tls', 'stalled', 'silent', 'readers-tls']) rows.push({ tls: true, count, each: 4, state });
}
for (const count of [128, 252]) {
  for (const state of ['lingering', 'heads', 'silent', 'readers']) rows.push({ tls: false, count, each: 4, state });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  addLanAddresses();
  const daemon = new Daemon(daemonBin);
  const browser = await launchOwnersBrowser();
  console.log(`the owner at ${OWNER}; ${LOADS} loads a row; times in ms (median, slowest)`);
  for (const row of rows) {
    const name = `${row.tls ? 'HTTPS' : 'HTTP'} from ${row.count} addresses x ${row.each}, ${row.state}`;
    if (!name.includes(filter)) continue;
    await daemon.start();
    const base = daemon.base(row.tls);
    const quiet = [];
    for (let i = 0; i < LOADS; i++) quiet.push(await loadAdminPage(browser, base, TIMEOUT));
    const flood = await startFlood(floodBin, row);
    await sleep(3000);  // the flood settles into the daemon's places
    const loads = [];
    for (let i = 0; i < LOADS; i++) loads.push(await loadAdminPage(browser, base, TIMEOUT));
    flood.removeAllListeners('exit');
    flood.kill();
    await daemon.stop();
    const times = loads.map((l) => l.ms);
    const quietTimes = quiet.map((l) => l.ms);
    console.log(`${name.padEnd(44)} whole ${loads.filter((l) => l.whole).length} of ${loads.length}, ` +
      `${median(loads.map((l) => l.requests))} requests; flood ${median(times)}, ${Math.max(...times)}; ` +
      `no flood ${median(quietTimes)}, ${Math.max(...quietTimes)}`);
    for (const l of [...quiet, ...loads]) for (const f of l.failed) console.log('    ' + f);
  }
  await browser.close();
}

main().catch((e) => { console.error(e); process.exit(1); });
