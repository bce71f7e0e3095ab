// The owner's administration page loads whole in Chromium on the test LAN while strangers flood
// the real daemon from many other LAN addresses (tests/peers/stranger_flood), one row of each
// kind, each opened again as soon as the daemon ends it. The owner's address logs in once before
// the floods, as a household's would, and comes first from then on. Each load: the login, the
// page with its tools drawn, and every request of the page answered.
//  - A schedule: 64 addresses x 16 reset each HTTP place 1.4 s after it is given and open another
//    at once, so that no place of theirs is ever 2 s old, 8 held and 8 waiting an address. An
//    address that never logged in loads the page too: it has only the places the cyclers free,
//    which go to the waiter holding the fewest, not to the freeing address's own.
//  - The other port, the daemon at 1024 open files (115 HTTP places): 250 addresses x 2 slow heads
//    hold every HTTP place, 1 an address and the rest waiting; the page over HTTPS. An address
//    that never logged in downloads the map script slowly over HTTPS, 3 connections at once: on a
//    port of their own they are whole, where in places shared with HTTP's they would go to the
//    strangers holding none as they come to be the oldest (a slow head is cut at 10 s).
//  - More addresses than places: 160 addresses x 4 slow heads over HTTPS, for 128 HTTPS places,
//    1 an address and the rest waiting. The owner downloads the map script slowly, 3 connections
//    at once: an address not known would lose them to the strangers holding none as they come to
//    be the oldest (a slow head is cut at 10 s); the owner's stay.
//  - More addresses than places at 1024 open files (115 HTTP places, 231 waiting): 244 addresses x 4
//    slow heads over HTTP, the page over HTTP. An address that never logged in asks for its login
//    page 3 times, one after another: each is shown, none turned away with 503.
// A slow download reads 1 kB every 200 ms, some 30 s, through a small receive buffer, so that the
// daemon's answer waits on it.
// Usage: node page_under_flood_browser_test.js <lumivantad> <stranger_flood> <artifacts folder>
// Run only inside tests/support/netns-run: the daemon, the strangers and the browser live in its
// namespaces.
'use strict';
const fs = require('fs');
const { longWait } = require('../../support/browser.js');
const {
  OWNER, NEWCOMER, NEWCOMERS, PORT, SECURE_PORT, addLanAddresses, Daemon, startFlood, fromAddress, slowDownload,
  daemonSockets, launchOwnersBrowser, loadAdminPage,
} = require('../../support/flooded_daemon.js');
const { expect, until, checks } = require('../../admin/admin_browser.js');

const [daemonBin, floodBin, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const { check, run } = checks();

// Each row's flood, the port of the owner's page, how many connections the flood holds once every
// place of its port is taken, and the daemon's limit of open files where it is not the default.
const ROWS = [
  { what: 'a schedule (HTTP, 64 x 16 cycling at 1.4 s)',
    flood: { tls: false, count: 64, each: 16, state: 'cycling-1.4' }, tls: false, held: 512, newcomerPage: true },
  { what: 'more addresses than places (HTTPS 160 x 4 slow heads)',
    flood: { tls: true, count: 160, each: 4, state: 'heads-tls' }, tls: true, held: 128, downloads: OWNER },
  // From the strangers' addresses alone: the next row's newcomer must not have flooded a moment
  // before, for an address that has used places waits behind those that have used them less.
  { what: 'the other port (1024 open files, HTTP 244 x 2 slow heads, the page over HTTPS)',
    flood: { tls: false, count: 244, each: 2, state: 'heads' }, tls: true, held: 115, downloads: NEWCOMER,
    openFiles: 1024 },
  { what: 'more addresses than places at 1024 open files (HTTP 244 x 4 slow heads)',
    flood: { tls: false, count: 244, each: 4, state: 'heads' }, tls: false, held: 115, newcomerLogin: NEWCOMERS[0],
    openFiles: 1024 },
];

// The connections established to the daemon's `port`, held by it or waiting for it.
const established = (port) => daemonSockets(port).filter((socket) => socket.state === '01').length;

const MAP_SCRIPT = '/ui/leaflet/leaflet.js';

async function loadsWhole(what, load) {
  await check(what, async () => {
    const { ms, requests, failed } = await load();
    console.log(`     ${requests} requests in ${ms} ms`);
    expect(failed.length === 0, 'failed: ' + failed.join(', '));
  });
}

// A daemon with its limit of `openFiles`, to which the owner has logged in over both ports.
async function daemonKnowingTheOwner(browser, openFiles) {
  const daemon = new Daemon(daemonBin, { openFiles });
  await daemon.start();
  for (const tls of [false, true]) {
    const what = `the admin page over ${tls ? 'HTTPS' : 'HTTP'} with no flood (open files: ${openFiles || 'default'})`;
    await loadsWhole(what, () => loadAdminPage(browser, daemon.base(tls), longWait));
  }
  return daemon;
}

async function main() {
  addLanAddresses();
  const browser = await launchOwnersBrowser();
  let daemon;
  let whole;
  for (const row of ROWS) {
    if (!daemon || daemon.openFiles !== row.openFiles) {
      if (daemon) await daemon.stop();
      daemon = await daemonKnowingTheOwner(browser, row.openFiles);
      whole = await slowDownload(daemon.base(false), OWNER, MAP_SCRIPT, 0);
    }
    const flood = await startFlood(floodBin, row.flood);
    const port = row.flood.tls ? SECURE_PORT : PORT;
    await until(() => established(port) >= row.held, `${row.what}: the flood in every place`, longWait);
    const downloads = row.downloads
      ? Promise.all([1, 2, 3].map(() => slowDownload(daemon.base(row.tls), row.downloads, MAP_SCRIPT, 200)))
      : undefined;
    for (let load = 1; load <= 2; load++) {
      await loadsWhole(`${row.what}: the owner's load ${load} comes whole`,
        () => loadAdminPage(browser, daemon.base(row.tls), longWait));
    }
    if (downloads) {
      await check(`${row.what}: 3 slow downloads at once from ${row.downloads} come whole`, async () => {
        const got = await downloads;
        expect(got.every((g) => g === whole), `got ${got.join(', ')} of ${whole}`);
      });
    }
    if (row.newcomerLogin) {
      await check(`${row.what}: an address that never logged in gets its login page 3 times of 3`, async () => {
        const shown = [];
        for (let i = 0; i < 3; i++) {
          shown.push(await fromAddress(row.newcomerLogin,
            () => loadAdminPage(browser, daemon.base(row.tls), longWait, { loginOnly: true })));
        }
        expect(shown.every((l) => l.whole), shown.map((l) => (l.whole ? 'shown' : l.failed.join(', '))).join('; '));
      });
    }
    if (row.newcomerPage) {
      await loadsWhole(`${row.what}: an address that never logged in loads the page whole`,
        () => fromAddress(NEWCOMER, () => loadAdminPage(browser, daemon.base(row.tls), longWait)));
    }
    flood.removeAllListeners('exit');
    const ended = new Promise((resolve) => flood.on('exit', resolve));
    flood.kill();
    await ended;
  }

  await browser.close();
  await daemon.stop();
}

run(main);
