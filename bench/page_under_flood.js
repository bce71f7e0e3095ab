// The owner's administration page, and a stored camera's trigger call, measured from the client's
// side against the real daemon on the test LAN while strangers (tests/peers/stranger_flood) hold
// its places from up to 252 other addresses. The owner (10.77.0.2) logs in before every flood, so
// its address is known. For each row a fresh daemon (under a limit of open files where the row
// says), LOADS loads of the page with no flood, the flood, LOADS loads under it (the login, the
// page, its tools drawn and every request of the page answered; "drawn" is the time to that), and
// beside them, under the flood:
//   - scripted owner requests from 10.77.0.2 on the page's port: GET /css.css once, then 6 at
//     once, each on a new connection;
//   - a stored camera (10.77.0.254) calling GET /TRIGGER over HTTP every 2 s: answered of sent, and
//     the times the armed alarm went off (its speech, "Alarm Triggered", logged by a stand-in `say`);
//   - an address that never logged in (10.77.0.253) loading the login page and logging in;
//   - the daemon's resident memory and its share of a core, and the kernel's TCP memory.
// Rows of a kind add what they measure (the owner's slow download of the map script, begun before
// the flood, a page kept open, waiters that send).
// Rows whose flood takes the camera's or the newcomer's address go without them.
// Usage, from the top of the tree after scripts/build:
//   tests/support/netns-run node bench/page_under_flood.js build/lumivantad \
//     build/tests/peers/stranger_flood [ROW-REGEX]
// LOADS (default 5) sets the loads per row; ROW-REGEX picks the rows whose names it matches.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const {
  OWNER, FIRST_STRANGER, CAMERA, NEWCOMER, PORT, SECURE_PORT, LAN, SELF,
  addLanAddresses, Daemon, startFlood, fromAddress, slowDownload, daemonSockets, launchOwnersBrowser, loadAdminPage,
  sleep,
} = require('../tests/support/flooded_daemon.js');
const { daemonUse } = require('../tests/support/daemon_process.js');

const [daemonBin, floodBin, filter = ''] = process.argv.slice(2);
const LOADS = Number(process.env.LOADS || 5);
const TIMEOUT = 120000;
const MAP_SCRIPT = '/ui/leaflet/leaflet.js';

const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] : NaN);
const slowest = (xs) => (xs.length ? Math.max(...xs) : NaN);
const s = (ms) => (Number.isFinite(ms) ? (ms / 1000).toFixed(2) : '-');
const base = (tls) => (tls ? `https://${SELF}:${SECURE_PORT}` : `http://${SELF}:${PORT}`);
const hostNumber = (ip) => Number(ip.split('.')[3]);

// A flood's addresses, as host numbers.
function floodHosts({ count, first = FIRST_STRANGER }) {
  return { from: hostNumber(first), to: hostNumber(first) + count - 1 };
}
const takes = (floods, ip) => floods.some((f) => {
  const { from, to } = floodHosts(f);
  return hostNumber(ip) >= from && hostNumber(ip) <= to;
});

// ---- the rows --------------------------------------------------------------------------------

const http = (count, each, state, more = {}) => ({ tls: false, count, each, state, ...more });
const https = (count, each, state, more = {}) => ({ tls: true, count, each, state, ...more });
const rows = [];
const row = (name, page, floods, more = {}) => rows.push({ name, tls: page === 'https', floods, ...more });

// No flood: the page over HTTPS, 10 loads; household use.
row('no flood, page over HTTPS, 10 loads', 'https', [], { loads: 10 });
row('household: 6 phones polling, the admin page open', 'http', [], { household: true });
// What was seen, 1: a stranger that cycles its places.
for (const hold of ['0.5', '1.4', '1.9']) {
  row(`cycling-${hold} HTTP 64 x 16, page HTTP`, 'http', [http(64, 16, `cycling-${hold}`)]);
  row(`cycling-${hold} HTTPS 16 x 16, page HTTPS`, 'https', [https(16, 16, `cycling-${hold}-tls`)]);
}
row('cycling-1.4 HTTP 128 x 8, page HTTP', 'http', [http(128, 8, 'cycling-1.4')]);
// 2, and every cheap state over each port with the owner on the other.
for (const state of ['readers', 'heads', 'lingering', 'silent']) {
  row(`${state} HTTP 128 x 4, page HTTPS`, 'https', [http(128, 4, state)]);
}
row('heads HTTP 252 x 4, page HTTPS', 'https', [http(252, 4, 'heads')]);
row('lingering HTTP 252 x 4, page HTTPS', 'https', [http(252, 4, 'lingering')]);
for (const state of ['readers-tls', 'heads-tls', 'lingering-tls', 'silent-tls', 'stalled', 'cycling-1.4-tls']) {
  row(`${state} HTTPS 64 x 4, page HTTP`, 'http', [https(64, 4, state)]);
}
row('1024 files: stalled HTTPS 64 x 4, page HTTP', 'http', [https(64, 4, 'stalled')], { openFiles: 1024 });
row('1024 files: heads HTTP 64 x 4, page HTTPS', 'https', [http(64, 4, 'heads')], { openFiles: 1024 });
// 3: a flood's first moments.
row('127 x 6 readers at once, the owner downloading the map script at 10 kB/s', 'http', [http(127, 6, 'readers')],
  { download: { everyMs: 100 } });
row('1024 files: 5 x 128 readers, the owner reading the map script 1 kB / 2 s', 'http',
  [http(5, 128, 'readers')], { openFiles: 1024, download: { everyMs: 2000 } });
// 4: more stranger addresses than places.
row('heads-tls HTTPS 128 x 4, page HTTPS', 'https', [https(128, 4, 'heads-tls')]);
row('heads-tls HTTPS 160 x 4, page HTTPS, a page kept open', 'https', [https(160, 4, 'heads-tls')], { keptOpen: true });
row('heads-tls HTTPS 252 x 4, page HTTPS, a page kept open', 'https', [https(252, 4, 'heads-tls')], { keptOpen: true });
row('heads-tls HTTPS 252 x 8, page HTTPS, a page kept open', 'https', [https(252, 8, 'heads-tls')], { keptOpen: true });
// 5: a full waiting room shared by address.
row('1024 files: heads HTTP 96 x 8, page HTTP', 'http', [http(96, 8, 'heads')], { openFiles: 1024 });
row('1024 files: heads-tls HTTPS 96 x 8, page HTTPS', 'https', [https(96, 8, 'heads-tls')], { openFiles: 1024 });
row('256 files: heads HTTP 9 x 10, page HTTP', 'http', [http(9, 10, 'heads')], { openFiles: 256 });
row('256 files: heads-tls HTTPS 9 x 10, page HTTPS', 'https', [https(9, 10, 'heads-tls')], { openFiles: 256 });
// Strangers that really linger, on the page's own port (the README's rows, with the old peer a
// reconnect storm).
row('lingering HTTP 128 x 4, page HTTP', 'http', [http(128, 4, 'lingering')]);
row('lingering HTTP 252 x 4, page HTTP', 'http', [http(252, 4, 'lingering')]);
for (const count of [32, 64, 127]) {
  row(`lingering-tls HTTPS ${count} x 4, page HTTPS`, 'https', [https(count, 4, 'lingering-tls')]);
}
// 6: what the waiting rooms cost: 512 HTTP places held by slow heads, then beside them 1024 waiters
// from the same addresses, silent, or sending their request and more than the kernel takes in.
// Measured as the flood has settled (5 s), before the heads' 10 s are up and their places turn.
// Slow readers would not do: the map script fits in the kernel's send buffer, so the daemon is
// soon done with a reader's answer and its connection lingers, idle, for a newcomer of its
// address to take. The senders did not stay waiting either at bc4d68a: the daemon answered them
// (refused from the head) and they lingered, so that row does not yet show a waiter's cost.
row('cost: heads HTTP 128 x 4 (places only)', 'http', [http(128, 4, 'heads')], { cost: true });
row('cost: heads HTTP 128 x 4 + 128 x 8 silent waiting', 'http',
  [http(128, 4, 'heads'), http(128, 8, 'silent')], { cost: true });
row('cost: heads HTTP 128 x 4 + 128 x 8 waiting senders', 'http', [http(128, 4, 'heads')],
  { cost: true, senders: { count: 128, each: 8, bytes: 256 * 1024 } });

// ---- measuring -------------------------------------------------------------------------------

// Runs `args` in the LAN's namespace; resolves with its output, exit code and time in ms.
function inLan(args, timeoutMs = TIMEOUT) {
  return new Promise((resolve) => {
    const start = Date.now();
    const child = spawn('nsenter', ['--net=' + LAN, ...args], { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('close', (code) => { clearTimeout(timer); resolve({ out, code, ms: Date.now() - start }); });
  });
}

// A GET of `target` from `source` on a connection of its own: its status (0 when none came) and
// its time in ms.
async function get(source, tls, target) {
  const { out, ms, code } = await inLan(['curl', '-sk', '--interface', source, '--max-time', '60', '-o', '/dev/null',
    '-w', '%{http_code}', base(tls) + target]);
  return { status: Number(out) || `curl ${code}`, ms };
}

// The owner's scripted requests: one, then 6 at once.
async function scripted(tls) {
  const one = await get(OWNER, tls, '/css.css');
  const six = await Promise.all(Array.from({ length: 6 }, () => get(OWNER, tls, '/css.css')));
  const ok = six.filter((r) => r.status === 200);
  return `scripted: one ${one.status === 200 ? s(one.ms) + ' s' : 'FAILED ' + one.status}, ` +
    `6 at once ${ok.length} of 6 answered, slowest ${s(slowest(six.map((r) => r.ms)))} s`;
}

// The stored camera's trigger call every 2 s until stopped: answered of sent, the slowest, and how
// often the armed alarm went off (once for each answered call).
function cameraCalls(daemon) {
  const calls = [];
  let stopped = false;
  const loop = (async () => {
    while (!stopped) {
      calls.push(get(CAMERA, false, '/TRIGGER'));
      await sleep(2000);
    }
  })();
  return async () => {
    stopped = true;
    await loop;
    const done = await Promise.all(calls);
    const ok = done.filter((c) => c.status === 200);
    const times = done.map((c) => c.ms);
    return `camera: ${ok.length} of ${done.length} trigger calls answered, slowest ${s(slowest(times))} s; ` +
      `the alarm set off ${await daemon.alarmsSetOff()} times`;
  };
}

// The kernel's TCP memory in pages (/proc/net/sockstat `mem`, the machine's whole).
const tcpPages = () => Number(/TCP:.* mem (\d+)/.exec(fs.readFileSync('/proc/net/sockstat', 'utf8'))[1]);

// The daemon's connections on `port`, held or waiting: established, or lingering after its end of
// sending (FIN-WAIT-1 or 2), or closed by the client and not yet by the daemon (CLOSE-WAIT).
const connectionsAt = (port) =>
  daemonSockets(port).filter((socket) => ['01', '04', '05', '08'].includes(socket.state)).length;

// The daemon's sockets on `port` that hold bytes it has not read: how many, and those bytes in kB.
function unreadAtDaemon(port) {
  const unread = daemonSockets(port).filter((socket) => socket.unread > 0);
  return { sockets: unread.length, kb: unread.reduce((sum, socket) => sum + socket.unread, 0) / 1024 };
}

// Connections from `count` addresses from the first stranger's, `each` an address, that send a
// request head and then `bytes` of its body as fast as the kernel takes them, and hold on; each
// opened again as soon as it ends.
function startSenders({ count, each, bytes }, port) {
  const script = `
    const net = require('net');
    const [host, port, first, count, each, bytes] = process.argv.slice(1);
    const head = 'POST /nothing HTTP/1.1\\r\\nHost: ' + host + '\\r\\nContent-Length: ' + bytes + '\\r\\n\\r\\n';
    const [a, b, c, d] = first.split('.').map(Number);
    const body = Buffer.alloc(Number(bytes), 120);
    const open = (from) => {
      const socket = net.connect({ host, port: Number(port), localAddress: from });
      socket.on('error', () => {});
      socket.on('connect', () => { socket.write(head); socket.write(body); });
      socket.on('close', () => open(from));
    };
    for (let i = 0; i < Number(count); i++) {
      for (let j = 0; j < Number(each); j++) open([a, b, c, d + i].join('.'));
    }
    setInterval(() => {}, 1000);`;
  return spawn('nsenter', ['--net=' + LAN, process.execPath, '-e', script, SELF, String(port), FIRST_STRANGER,
    String(count), String(each), String(bytes)], { stdio: ['ignore', 'ignore', 'inherit'] });
}

// Rows of the menu of an open admin page clicked in turn, as its owner reads them: how long each
// took to show as chosen, its view drawn. (The units' view waits for units this LAN has none of;
// the alarm's leaves the menu covered.)
async function clickMenu(page, clicks) {
  const times = [];
  const failed = [];
  const ids = await page.evaluate(() => [...document.querySelector('.lv-container.tb').children]
    .filter((r) => r.classList.contains('lv-container')).map((r) => [r.children[0].id, r.children[2].textContent]));
  const rows = ids.filter(([, text]) => ['Light Settings', 'Scenarios'].includes(text));
  for (let i = 0; i < clicks; i++) {
    const [id, text] = rows[i % rows.length];
    const start = Date.now();
    try {
      await page.click('#' + id, { timeout: 60000 });
      await page.waitForFunction((t) => [...document.querySelectorAll('.MenuBkgndSel > .lv-label')]
        .some((e) => e.textContent === t), text, { timeout: 60000 });
      await page.locator('.lv-page > .lv-wheel').waitFor({ state: 'hidden', timeout: 60000 });
      times.push(Date.now() - start);
    } catch (e) {
      failed.push(`${text}: ${e.message.split('\n')[0]}`);
    }
  }
  return `kept-open page: ${times.length} of ${clicks} clicks answered, median ${s(median(times))} s, ` +
    `slowest ${s(slowest(times))} s${failed.length ? '; ' + failed.join('; ') : ''}`;
}

// 6 phones (10.77.0.4 to .9) polling the mobile pages every second for 30 s while the admin page
// is open: answered of sent, the median and slowest.
async function household(browser) {
  const open = await loadAdminPage(browser, base(false), TIMEOUT, { keep: true });
  const polls = [];
  const end = Date.now() + 30000;
  await Promise.all(Array.from({ length: 6 }, async (_, i) => {
    while (Date.now() < end) {
      polls.push(await get(`10.77.0.${4 + i}`, false, i % 2 ? '/' : '/status'));
      await sleep(1000);
    }
  }));
  await open.page.context().close();
  const times = polls.map((p) => p.ms);
  const refused = polls.filter((p) => p.status !== 200).map((p) => p.status);
  return `household: ${polls.length - refused.length} of ${polls.length} polls answered` +
    `${refused.length ? ' (others: ' + refused.join(', ') + ')' : ''}, ` +
    `median ${s(median(times))} s, slowest ${s(slowest(times))} s; admin page ${open.whole ? 'whole' : 'NOT whole'} ` +
    `in ${s(open.ms)} s`;
}

function describeLoads(what, loads) {
  const times = loads.map((l) => l.ms);
  return `${what} whole ${loads.filter((l) => l.whole).length} of ${loads.length}, median ${s(median(times))} s, ` +
    `slowest ${s(slowest(times))} s`;
}

async function runRow(browser, r) {
  const daemon = new Daemon(daemonBin, { openFiles: r.openFiles, armed: true });
  const ending = [];
  try {
    return await measureRow(browser, r, daemon, ending);
  } finally {
    for (const end of ending) end();
    await daemon.stop();
  }
}

// One row against `daemon`; what it starts that must end is put in `ending`.
async function measureRow(browser, r, daemon, ending) {
  const lines = { push: (line) => console.log('  ' + line) };
  const loads = r.loads || LOADS;
  await daemon.start();
  const pid = daemon.pid();
  const page = base(r.tls);
  const quiet = [];
  // The owner logs in before the flood: the first load does.
  for (let i = 0; i < loads; i++) quiet.push(await loadAdminPage(browser, page, TIMEOUT));
  lines.push(describeLoads('no flood:', quiet));
  const camera = takes(r.floods, CAMERA) ? undefined : cameraCalls(daemon);
  if (r.household) lines.push(await household(browser));
  const kept = r.keptOpen ? await loadAdminPage(browser, page, TIMEOUT, { keep: true }) : undefined;
  if (kept) ending.push(() => kept.page.context().close());
  const whole = await slowDownload(page, OWNER, MAP_SCRIPT, 0);
  const download = r.download ? slowDownload(page, OWNER, MAP_SCRIPT, r.download.everyMs, 3600000) : undefined;
  if (download) await sleep(3000);  // the owner's one connection is 2 s old

  const pagesBefore = tcpPages();
  const before = daemonUse(pid);
  for (const f of r.floods) {
    const flood = await startFlood(floodBin, f);
    flood.removeAllListeners('exit');
    ending.push(() => flood.kill());
  }
  if (r.senders) {
    const senders = startSenders(r.senders, r.tls ? SECURE_PORT : PORT);
    ending.push(() => senders.kill());
  }
  if (r.floods.length || r.senders) await sleep(5000);  // the flood settles into the places and the rooms
  const settled = daemonUse(pid);
  const held = { http: connectionsAt(PORT), https: connectionsAt(SECURE_PORT) };
  if (r.cost) {
    const now = settled;
    const unread = unreadAtDaemon(r.tls ? SECURE_PORT : PORT);
    lines.push(`connections once settled: HTTP ${held.http}, HTTPS ${held.https}`);
    lines.push(`cost: daemon RSS ${before.rss.toFixed(1)} MB before, ${now.rss.toFixed(1)} MB with it; ` +
      `CPU ${((now.cpu - before.cpu) / ((now.at - before.at) / 1000)).toFixed(3)} of a core over ` +
      `${((now.at - before.at) / 1000).toFixed(0)} s; TCP memory ${pagesBefore} pages before, ${tcpPages()} with it; ` +
      `${unread.sockets} daemon sockets with unread bytes, ${unread.kb.toFixed(0)} kB of them`);
  }

  if (r.floods.length) {
    const flooded = [];
    for (let i = 0; i < loads; i++) flooded.push(await loadAdminPage(browser, page, TIMEOUT));
    lines.push(describeLoads('flood:', flooded));
    for (const l of [...quiet, ...flooded]) for (const f of l.failed) lines.push('    ' + f);
    lines.push(await scripted(r.tls));
  }
  if (kept) lines.push(await clickMenu(kept.page, 8));
  if (download) {
    const start = Date.now();
    const got = await download;
    lines.push(`the owner's slow download (1 kB every ${r.download.everyMs} ms, 4 kB buffer): ${got} of ${whole}, ` +
      `${got === whole ? 'whole' : 'NOT WHOLE'}, ended ${s(Date.now() - start)} s after the loads`);
  }
  if (!takes(r.floods, NEWCOMER) && r.floods.length) {
    const l = await fromAddress(NEWCOMER, () => loadAdminPage(browser, page, TIMEOUT));
    lines.push(`never logged in (${NEWCOMER}): login page ${s(l.loginMs)} s, drawn ${s(l.ms)} s, ` +
      `${l.whole ? 'whole' : 'NOT whole: ' + l.failed.join(', ')}`);
  }
  if (camera) lines.push(await camera());
  const with_ = daemonUse(pid);
  if (r.floods.length && !r.cost) {
    lines.push(`daemon: RSS ${before.rss.toFixed(1)} MB before, ${with_.rss.toFixed(1)} MB with the flood; ` +
      `CPU ${((with_.cpu - settled.cpu) / ((with_.at - settled.at) / 1000)).toFixed(2)} of a core; ` +
      `connections once settled: HTTP ${held.http}, HTTPS ${held.https}`);
  }
}

async function main() {
  addLanAddresses();
  const browser = await launchOwnersBrowser();
  const pick = new RegExp(filter);
  console.log(`the owner at ${OWNER}; ${LOADS} loads a row; commit ${process.env.LV_COMMIT || '?'}; ` +
    `${new Date().toISOString()}`);
  for (const r of rows) {
    if (!pick.test(r.name)) continue;
    const start = Date.now();
    console.log(`## ${r.name} (the machine's load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0]})`);
    try {
      await runRow(browser, r);
    } catch (e) {
      console.log('  ROW FAILED: ' + e.message.split('\n')[0]);
    }
    console.log(`  (${s(Date.now() - start)} s)`);
  }
  await browser.close();
}

main().catch((e) => { console.error(e); process.exit(1); });
