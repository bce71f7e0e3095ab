// An address that never logged in asks for its login page as strangers begin a flood, against the
// real daemon at its default limits on the test LAN: slow heads (tests/peers/stranger_flood) from
// 250 other LAN addresses x 4 over HTTPS (128 places, the rest waiting), and from 1 s after they
// hold every place, the newcomer's 18 asks, 1.1 s apart whatever the answers, a connection each
// (curl). At first every place is a stranger's and too young to be taken; still at least 17 of the
// 18 are answered within 5 s each.
// Usage: node newcomer_at_flood_start_test.js <lumivantad> <stranger_flood>
// Run only inside tests/support/netns-run: the daemon, the strangers and the newcomer live in its
// namespaces.
'use strict';
const { longWait } = require('../../support/browser.js');
const {
  NEWCOMER, SECURE_PORT, addLanAddresses, Daemon, startFlood, daemonSockets, sleep,
} = require('../../support/flooded_daemon.js');
const { lanRequest } = require('../../support/lan_requests.js');
const { expect, until, checks } = require('../../admin/admin_browser.js');

const [daemonBin, floodBin] = process.argv.slice(2);
const { check, run } = checks();

const FLOOD = { tls: true, count: 250, each: 4, state: 'heads-tls' };
const PLACES = 128;
const ASKS = 18;
const ASK_EVERY = 1100;
const ASKED_WITHIN = 5000;

async function main() {
  addLanAddresses();
  const daemon = new Daemon(daemonBin);
  await daemon.start();
  const starting = startFlood(floodBin, FLOOD);
  await check(`${FLOOD.count} x ${FLOOD.each} slow heads over HTTPS begin: an address that never logged in ` +
    `gets its login page within ${ASKED_WITHIN / 1000} s, ${ASKS - 1} times of ${ASKS} at least`, async () => {
    // Established: seated or waiting.
    const held = () => daemonSockets(SECURE_PORT).filter((socket) => socket.state === '01').length;
    await until(() => held() >= PLACES, 'the flood in every place', longWait);
    await sleep(1000);
    const asked = [];
    for (let i = 0; i < ASKS; i++) {
      asked.push(lanRequest(NEWCOMER, daemon.base(true) + '/?admin=Lumivanta', { seconds: 10 }));
      await sleep(ASK_EVERY);
    }
    const got = await Promise.all(asked);
    const inTime = got.filter((r) => r.status === 200 && r.ms <= ASKED_WITHIN).length;
    console.log(`     ${inTime} of ${ASKS} in time, the slowest in ${Math.max(...got.map((r) => r.ms))} ms`);
    expect(inTime >= ASKS - 1, `${inTime} in time: ${got.map((r) => `${r.outcome} in ${r.ms} ms`).join(', ')}`);
  });
  const flood = await starting;
  flood.removeAllListeners('exit');
  const ended = new Promise((resolve) => flood.on('exit', resolve));
  flood.kill();
  await ended;
  await daemon.stop();
}

run(main);
