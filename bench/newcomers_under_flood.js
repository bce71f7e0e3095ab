// Newcomers, a restart and the household, measured from the client's side against the real daemon
// on the test LAN while strangers (tests/peers/stranger_flood) hold its places. Each run of a row
// has a fresh daemon (under a limit of open files where the row says) and prints one line: the
// machine's load average as it began, then its figures.
//   - newcomers: a flood of slow heads 25 s old; six addresses that never logged in ask for the
//     login page 3 times each, one request after another at each address, the six at once: what
//     each got (200, 503, a reset or else), the slowest; then Chromium at another address that
//     never logged in loads the login page and the page (whole or not, times).
//   - restart: the owner logs in in Chromium; the daemon is stopped and started again, the flood
//     starting with it (its connections refused until the daemon listens); over the first 45 s a
//     script at the owner's address asks for /css.css, each answer (or 10 s) and a half-second
//     pause before the next, and from 5 s on (once a newcomer is no longer seated at once) the
//     owner's Chromium, its login cookie living, loads the page again and again, a second apart:
//     the loads whole of made, the first and when the first whole one ended, the script's answers.
//   - household: phones that logged in (known) poll the mobile status page every second while a
//     device that never logged in, or the stored camera, keeps 2 or 3 held requests going (a refused
//     recovery address: its answer held 12 s, on a place of the held-answer allowance), under a
//     flood of lingering strangers, for 120 s: the held answers answered of sent, with and without
//     the phones.
//   - ring: every stranger address holds one place and has one waiter: readers (64 kB/s through a
//     small window) of a 16 MB file in the daemon's public folder, which keep the daemon writing,
//     each waiting as long as it is kept waiting (over TLS for its handshake: a cycler holding 600 s);
//     then for 30 s, with or without one connection from a new address (a reader as slow): the
//     strangers' connections the daemon ended, as the kernel's table shows them, seated ones (with
//     how long each kept its place) and waiters, and when the newcomer's was seated and ended.
// The LAN's hosts: 10.77.0.2 the owner; from .3 the strangers, as many as the row says (up to
// 244, to .246); .247 to .252 the six newcomers (in the household rows the phones, which log in);
// .253 Chromium's newcomer, the household's device, the ring's newcomer; .254 a stored camera,
// silent.
// Usage, from the top of the tree after cmake --build build --target lumivantad stranger_flood:
//   tests/support/netns-run node bench/newcomers_under_flood.js build/lumivantad \
//     build/tests/peers/stranger_flood [ROW-REGEX]
// RUNS=N runs each row picked N times (default: once, the restart row 4 times).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const {
  OWNER, NEWCOMER, NEWCOMERS, CAMERA, PORT, SECURE_PORT, PASSWORD, addLanAddresses, Daemon, startFlood, fromAddress,
  slowDownload, daemonSockets, watchConnections, launchOwnersBrowser, loadAdminPage, newPersonsContext, sleep,
} = require('../tests/support/flooded_daemon.js');
const { lanRequest } = require('../tests/support/lan_requests.js');

const [daemonBin, floodBin, filter = ''] = process.argv.slice(2);
const LOGIN_PAGE = '/?admin=Lumivanta';
const TIMEOUT = 60000;
const FLOOD_AGE = 25000;
// The restart: how long the owner's script and loads go on, and when its first load begins (the
// flood past its first 2 s, when a newcomer is no longer seated at once).
const AFTER_RESTART = 45000;
const OWNER_AFTER = 5000;
const HOUSEHOLD_FOR = 120000;
const RING_FOR = 30000;
// The ring's readers read a file the daemon cannot hand to the kernel's buffers whole, so that it
// keeps writing to each for minutes, fast enough to come to the daemon's end of sending within
// some 3 s of it, behind the some 160 kB the kernel holds, as a client that comes back at once.
const RING_FILE = 16 * 1024 * 1024;
const RING_RATE = 64 * 1024;

const s = (ms) => (Number.isFinite(ms) ? (ms / 1000).toFixed(2) : '-');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
const portOf = (flood) => (flood.tls ? SECURE_PORT : PORT);
// The daemon's connections on `port`: established (seated or waiting), lingering after its end of
// sending, or closed by the client and not yet by the daemon.
const held = (port) => daemonSockets(port).filter((socket) => ['01', '04', '05', '08'].includes(socket.state)).length;

// Requests' outcomes counted: "200: 6 of 18 (median 1.20 s, slowest 2.31 s); 503: 12 (0.98 to 3.10 s)".
function tally(results) {
  const by = new Map();
  for (const r of results) by.set(r.outcome, [...(by.get(r.outcome) || []), r.ms]);
  const answered = by.get('200') || [];
  const parts = [`200: ${answered.length} of ${results.length}` +
    (answered.length ? ` (median ${s(median(answered))} s, slowest ${s(Math.max(...answered))} s)` : '')];
  for (const [outcome, times] of by) {
    if (outcome === '200') continue;
    parts.push(`${outcome}: ${times.length} (${s(Math.min(...times))} to ${s(Math.max(...times))} s)`);
  }
  return parts.join('; ');
}

const describeLoad = (l) => (l.whole ? `whole in ${s(l.ms)} s` : `NOT whole at ${s(l.ms)} s (${l.failed[0]})`);

// ---- the rows --------------------------------------------------------------------------------

const rows = [];
const row = (name, measure, more) => rows.push({ name, measure, ...more });
const heads = (tls, count) => ({ tls, count, each: 4, state: tls ? 'heads-tls' : 'heads' });

async function newcomers(r, daemon, browser, ending) {
  const base = daemon.base(r.flood.tls);
  const began = Date.now();
  ending.push(await startFlood(floodBin, r.flood));
  await sleep(FLOOD_AGE - (Date.now() - began));
  const connections = held(portOf(r.flood));
  const asked = await Promise.all(NEWCOMERS.map(async (source) => {
    const results = [];
    for (let i = 0; i < 3; i++) results.push(await lanRequest(source, base + LOGIN_PAGE));
    return results;
  }));
  const chromium = await fromAddress(NEWCOMER, () => loadAdminPage(browser, base, TIMEOUT));
  const login = chromium.loginMs === undefined ? 'not shown' : `shown in ${s(chromium.loginMs)} s`;
  return `${connections} connections; login pages ${tally(asked.flat())}; ` +
    `Chromium from ${NEWCOMER}: login page ${login}, the page ${describeLoad(chromium)}`;
}

// Repeats `request` until `end`, waiting `pause` ms after each; resolves with every result.
async function repeatUntil(end, pause, request) {
  const results = [];
  while (Date.now() < end) {
    results.push(await request());
    await sleep(pause);
  }
  return results;
}

async function restart(r, daemon, browser, ending) {
  const base = daemon.base(r.flood.tls);
  const context = await newPersonsContext(browser);
  ending.push({ kill: () => context.close() });
  const before = await loadAdminPage(browser, base, TIMEOUT, { context });
  await daemon.stop();
  // The flood's connections are refused, and tried again at once, until the daemon listens.
  ending.push(await startFlood(floodBin, r.flood));
  await daemon.start();
  const began = Date.now();
  const end = began + AFTER_RESTART;
  const script = repeatUntil(end, 500, () => lanRequest(OWNER, base + '/css.css', { seconds: 10 }));
  await sleep(OWNER_AFTER);
  const loads = await repeatUntil(end, 1000,
    async () => ({ ...await loadAdminPage(browser, base, TIMEOUT, { context }), ended: Date.now() - began }));
  const calls = await script;
  const firstWhole = loads.find((l) => l.whole);
  return `logged in before: ${before.whole ? 'whole' : 'NOT whole'}; after the restart the page whole ` +
    `${loads.filter((l) => l.whole).length} of ${loads.length} loads (the first ${describeLoad(loads[0])}; ` +
    `the first whole ${firstWhole ? `ended at ${s(firstWhole.ended)} s` : 'never'}); scripted over the first ` +
    `${s(AFTER_RESTART)} s: ${tally(calls)}`;
}

async function household(r, daemon, browser, ending) {
  const base = daemon.base(r.flood.tls);
  const device = r.device || NEWCOMER;
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-phones-'));
  const phones = NEWCOMERS.slice(0, r.phones).map((address) => ({ address, jar: path.join(folder, address) }));
  for (const phone of phones) {
    const login = await lanRequest(phone.address, base + '/', { data: 'pw=' + PASSWORD, cookies: phone.jar });
    if (login.status !== 200) throw new Error(`the phone at ${phone.address} could not log in: ${login.outcome}`);
  }
  ending.push(await startFlood(floodBin, r.flood));
  await sleep(5000);  // the flood settles into the places
  const connections = held(portOf(r.flood));
  const end = Date.now() + HOUSEHOLD_FOR;
  const refusal = () => lanRequest(device, base + '/login?recover=password', { data: 'recoveryemail=no%40one' });
  const [held_, polls] = await Promise.all([
    Promise.all(Array.from({ length: r.held || 2 }, () => repeatUntil(end, 0, refusal))),
    Promise.all(phones.map((phone) => repeatUntil(end, 1000,
      () => lanRequest(phone.address, base + '/status', { cookies: phone.jar })))),
  ]);
  fs.rmSync(folder, { recursive: true });
  return `${connections} connections; held answers ${tally(held_.flat())}` +
    (phones.length ? `; phones' polls ${tally(polls.flat())}` : '');
}

// Among the daemon's connections on `port` established now, those being answered (bytes sent that
// their client has not yet taken: seated slow readers) and the others (waiters).
function seatedAndWaiting(port) {
  const open = daemonSockets(port).filter((socket) => socket.state === '01');
  const seated = open.filter((socket) => socket.unsent > 0).length;
  return { seated, waiting: open.length - seated };
}

async function ring(r, daemon, browser, ending) {
  const port = portOf(r.flood);
  const target = daemon.servePublic('ring.bin', RING_FILE);
  const watch = watchConnections(port);
  ending.push({ kill: () => watch.stop() });
  // Each address's place first, then its waiter: opened together, some addresses would get two
  // places and others none, and those taken would be noticed only after their queued bytes.
  const formed = [({ seated }) => seated >= r.flood.count,
    ({ seated, waiting }) => seated + waiting >= 2 * r.flood.count];
  for (const done of formed) {
    ending.push(await startFlood(floodBin, { ...r.flood, each: 1, read: target, rate: RING_RATE }));
    const limit = Date.now() + TIMEOUT;
    while (!done(seatedAndWaiting(port))) {
      if (Date.now() > limit) throw new Error(`the ring not formed: ${JSON.stringify(seatedAndWaiting(port))}`);
      await sleep(100);
    }
  }
  await sleep(3000);  // every seated connection past its first 2 s
  const before = seatedAndWaiting(port);
  const began = Date.now();
  const newcomer = r.newcomer
    ? slowDownload(daemon.base(r.flood.tls), NEWCOMER, target, 1024 * 1000 / RING_RATE, RING_FOR)
    : undefined;
  await sleep(RING_FOR);
  const seen = watch.stop();
  const closed = seen.filter((c) => c.client !== NEWCOMER && c.endedAt >= began && c.endedAt < began + RING_FOR);
  const seated = closed.filter((c) => c.answeredAt !== undefined);
  const kept = seated.map((c) => c.endedAt - c.answeredAt);
  const at = seated.map((c) => c.endedAt - began);
  let line = `at the start ${before.seated} seated, ${before.waiting} waiting; closed over ${s(RING_FOR)} s: ` +
    `${seated.length} seated of ${new Set(seated.map((c) => c.client)).size} addresses` +
    (seated.length ? ` at ${s(Math.min(...at))} to ${s(Math.max(...at))} s (kept their place ` +
      `${s(Math.min(...kept))} to ${s(Math.max(...kept))} s, median ${s(median(kept))} s)` : '') +
    `, ${closed.length - seated.length} waiters`;
  if (newcomer) {
    const got = await newcomer;
    const own = seen.find((c) => c.client === NEWCOMER) || {};
    const when = (ms) => (ms === undefined ? 'never' : `at ${s(ms - began)} s`);
    line += `; the newcomer's connection seated ${when(own.answeredAt)}, ended ${when(own.endedAt)} (read ` +
      `${got.split(' ')[1]} bytes)`;
  }
  return line;
}

for (const openFiles of [1024, 512]) {
  for (const count of [244, 120]) {
    for (const tls of [false, true]) {
      const flood = heads(tls, count);
      row(`newcomers: ${openFiles} files, ${flood.state} ${tls ? 'HTTPS' : 'HTTP'} ${count} x 4`, newcomers,
        { openFiles, flood });
    }
  }
}
row('restart: 1024 files, heads HTTP 244 x 4, the page over HTTP', restart,
  { openFiles: 1024, flood: heads(false, 244), runs: 4 });
for (const phones of [6, 0]) {
  row(`household: 1024 files, lingering HTTP 64 x 2, the device ${phones ? 'beside 6 phones' : 'alone'}`, household,
    { openFiles: 1024, flood: { tls: false, count: 64, each: 2, state: 'lingering', first: '10.77.0.26' }, phones });
  // 14 strangers' lingering connections and the device's 2 fill the 16 places.
  row(`household: 256 files, lingering HTTP 7 x 2, the device ${phones ? 'beside a phone' : 'alone'}`, household,
    { openFiles: 256, flood: { tls: false, count: 7, each: 2, state: 'lingering', first: '10.77.0.26' },
      phones: Math.min(phones, 1) });
  row(`household: lingering-tls HTTPS 128 x 4, the device ${phones ? 'beside 6 phones' : 'alone'}`, household,
    { flood: { tls: true, count: 128, each: 4, state: 'lingering-tls', first: '10.77.0.26' }, phones });
  // The camera holds the most, 3 of the 16 places, beside 14 strangers' lingering ones: every place taken.
  row(`household: 256 files, lingering HTTP 7 x 2, the camera ${phones ? 'beside a phone' : 'alone'}`, household,
    { openFiles: 256, flood: { tls: false, count: 7, each: 2, state: 'lingering', first: '10.77.0.26' },
      phones: Math.min(phones, 1), device: CAMERA, held: 3 });
}
for (const newcomer of [true, false]) {
  const what = newcomer ? 'a newcomer' : 'no newcomer';
  row(`ring: HTTPS 128 x 2, ${what}`, ring, { flood: { tls: true, count: 128, each: 2, state: 'cycling-600-tls' },
    newcomer });
  row(`ring: 256 files, HTTP 16 x 2, ${what}`, ring,
    { openFiles: 256, flood: { tls: false, count: 16, each: 2, state: 'cycling-600' }, newcomer });
}

// ---- running them ----------------------------------------------------------------------------

async function run(r, browser) {
  const daemon = new Daemon(daemonBin, { openFiles: r.openFiles });
  const ending = [];  // what the run started that must end with it
  try {
    await daemon.start();
    return await r.measure(r, daemon, browser, ending);
  } finally {
    for (const started of ending) await started.kill();
    await daemon.stop();
  }
}

async function main() {
  addLanAddresses();
  const browser = await launchOwnersBrowser();
  const pick = new RegExp(filter);
  console.log(`commit ${process.env.LV_COMMIT || '?'}; ${new Date().toISOString()}`);
  for (const r of rows.filter((candidate) => pick.test(candidate.name))) {
    const runs = Number(process.env.RUNS || r.runs || 1);
    for (let i = 1; i <= runs; i++) {
      const load = loadAverage();
      const began = Date.now();
      let figures;
      try {
        figures = await run(r, browser);
      } catch (e) {
        figures = 'RUN FAILED: ' + e.message.split('\n')[0];
      }
      console.log(`${r.name} | run ${i} | load ${load} | ${figures} | ${s(Date.now() - began)} s`);
    }
  }
  await browser.close();
}

main().catch((e) => { console.error(e); process.exit(1); });
