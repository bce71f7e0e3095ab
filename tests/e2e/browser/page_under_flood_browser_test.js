// The owner's administration page over HTTPS loads whole in Chromium on the test LAN while a
// stranger holds every HTTPS place of the real daemon from 64 other LAN addresses, 4 connections
// each in a stalled TLS handshake, each opened again as soon as the daemon ends it: the owner's
// browser opens several connections at once for the page, at its address's share, and none of
// them may end another. Each of three loads: the login, the page with its tools drawn, and every
// request of the page answered.
// Usage: node page_under_flood_browser_test.js <lumivantad> <stranger_flood> <artifacts folder>
// Run only inside tests/support/netns-run: the daemon, the stranger and the browser live in its
// namespaces.
'use strict';
const fs = require('fs');
const { longWait } = require('../../support/browser.js');
const { addLanAddresses, Daemon, startFlood, launchOwnersBrowser, loadAdminPage } = require('../../support/flooded_daemon.js');
const { expect, until, checks } = require('../../admin/admin_browser.js');

const [daemonBin, floodBin, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const { check, run } = checks();
const FLOOD = { tls: true, count: 64, each: 4, state: 'stalled' };
const HTTPS_PLACES = 128;

// The connections established to the daemon's HTTPS port, held by it or waiting for it.
function established(port) {
  const portHex = port.toString(16).toUpperCase().padStart(4, '0');
  return fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1).filter((line) => {
    const [, local, , state] = line.trim().split(/\s+/);
    return local && local.endsWith(':' + portHex) && state === '01';
  }).length;
}

async function main() {
  addLanAddresses();
  const daemon = new Daemon(daemonBin);
  await daemon.start();
  const browser = await launchOwnersBrowser();
  const base = daemon.base(true);
  const flood = await startFlood(floodBin, FLOOD);
  // Every HTTPS place taken, the rest of the flood waiting.
  await until(() => established(18443) >= HTTPS_PLACES, 'the flood in every place', longWait);

  for (let load = 1; load <= 3; load++) {
    await check(`load ${load} of the admin page comes whole under the flood`, async () => {
      const { ms, requests, failed } = await loadAdminPage(browser, base, longWait);
      console.log(`     ${requests} requests in ${ms} ms`);
      expect(failed.length === 0, 'failed: ' + failed.join(', '));
    });
  }

  flood.removeAllListeners('exit');
  flood.kill();
  await browser.close();
  await daemon.stop();
}

run(main);
