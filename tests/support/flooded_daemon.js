// The real daemon on the test LAN with its own certificate, a stranger flooding it from many LAN
// addresses (tests/peers/stranger_flood), and the owner's administration page loaded in Chromium
// from another: for the browser test of a page under a flood and bench/page_under_flood.js. Only
// inside tests/support/netns-run: the daemon, the stranger and the browser live in its namespaces.
'use strict';
const { spawn, execFile, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { launchOnLan, longWait } = require('./browser.js');
const { daemonPids, stopDaemon } = require('./daemon_process.js');

const SELF = process.env.LV_SELF_IP;
const LAN = process.env.LV_LAN_NETNS;
// The owner's address; the stranger's follow it. The last hosts of the LAN: a stored camera's, an
// address that has never logged in, and six more that never log in either (a flood from up to
// 244 addresses leaves all eight free; one from 250, the last two).
const OWNER = '10.77.0.2';
const FIRST_STRANGER = '10.77.0.3';
const CAMERA = '10.77.0.254';
const NEWCOMER = '10.77.0.253';
const NEWCOMERS = [247, 248, 249, 250, 251, 252].map((host) => `10.77.0.${host}`);
const PORT = 18080;
const SECURE_PORT = 18443;
const PASSWORD = 'admin-pw';
// A speech program that logs what it is asked to say, first on the daemon's PATH.
const LOGGING_SAY = path.join(__dirname, 'logging_say');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Gives the LAN every host of its /24 but the daemon's: 10.77.0.2 to 10.77.0.254.
function addLanAddresses() {
  const have = execFileSync('nsenter', ['--net=' + LAN, 'ip', '-o', '-4', 'addr', 'show', 'dev', 'lv1']).toString();
  for (let host = 2; host <= 254; host++) {
    const ip = `10.77.0.${host}`;
    if (!have.includes(` ${ip}/`)) {
      execFileSync('nsenter', ['--net=' + LAN, 'ip', 'addr', 'add', ip + '/24', 'brd', '10.77.0.255', 'dev', 'lv1']);
    }
  }
}

// A daemon of `daemonBin` with a home of its own: the admin password, a stored camera at CAMERA,
// and a certificate of its own for HTTPS; what it says goes to a log instead of a speaker.
// Disarmed, the camera's trigger call is answered and sets nothing off; `armed`, the alarm is armed
// with the camera active in it and speech on, so that each call sets it off and says so
// (alarmsSetOff). `openFiles`, when given, is its limit of open files, soft and hard.
class Daemon {
  constructor(daemonBin, { openFiles, armed = false } = {}) {
    this.bin = daemonBin;
    this.openFiles = openFiles;
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-flooded-'));
    this.spoken = path.join(this.home, 'spoken.txt');
    const prefs = path.join(this.home, '.config', 'LumivantaDaemonPrefs');
    this.prefs = prefs;
    fs.mkdirSync(prefs, { recursive: true, mode: 0o700 });
    const alarm = armed ? '<ipalarm>1</ipalarm><alarmstate>2</alarmstate><speak>1</speak>' : '';
    fs.writeFileSync(path.join(prefs, 'LumivantaDaemon_prefs.xml'),
      `<?xml version="1.0" encoding="UTF-8"?>\n<LumivantaDaemon><dpw>${PASSWORD}</dpw>${alarm}</LumivantaDaemon>`);
    const recordings = path.join(this.home, 'recordings');
    fs.mkdirSync(recordings);
    fs.writeFileSync(path.join(prefs, 'Lumivanta_alarm.xml'),
      `<?xml version="1.0"?>\n<LumivantaAlarm recloc="${recordings}"><actions>` +
      '<disarmed setting="" recdur="0" alert="0"/><homearmed setting="" recdur="0" alert="0"/>' +
      '<armed setting="" recdur="0" alert="0"/></actions>' +
      `<cams><cam name="Gate" ip="${CAMERA}" DA="0" HA="${armed ? 1 : 0}" A="${armed ? 1 : 0}"/></cams><emails/>` +
      '<notifications/></LumivantaAlarm>');
    const key = path.join(this.home, 'key.pem');
    const cert = path.join(this.home, 'cert.pem');
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=' + SELF,
      '-keyout', key, '-out', cert], { stdio: 'ignore' });
    this.certificate = path.join(this.home, 'daemon.pem');
    fs.writeFileSync(this.certificate, Buffer.concat([fs.readFileSync(cert), fs.readFileSync(key)]), { mode: 0o600 });
  }

  base(tls) { return tls ? `https://${SELF}:${SECURE_PORT}` : `http://${SELF}:${PORT}`; }

  // Serves `bytes` bytes to anyone at /public/`name`, a file in its www folder; gives that path.
  servePublic(name, bytes) {
    const folder = path.join(this.prefs, 'www', 'public');
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, name), Buffer.alloc(bytes, 'x'));
    return '/public/' + name;
  }

  // Starts it and waits until it answers over HTTPS.
  async start() {
    await new Promise((resolve, reject) => {
      const env = { ...process.env, HOME: this.home };
      env.PATH = `${LOGGING_SAY}:${env.PATH}`;
      env.LV_SAY_LOG = this.spoken;
      delete env.XDG_CONFIG_HOME;
      const args = [this.bin, '--port=' + PORT, '--secureport=' + SECURE_PORT, '--certificate=' + this.certificate];
      const limit = this.openFiles ? ['prlimit', `--nofile=${this.openFiles}:${this.openFiles}`] : [];
      const [bin, ...rest] = [...limit, ...args];
      const starter = spawn(bin, rest, { env, stdio: 'ignore' });
      starter.on('exit', (code) => (code === 0 ? resolve() : reject(new Error('daemon start ' + code))));
    });
    for (let tries = 0; ; tries++) {
      try {
        execFileSync('curl', ['-sk', '--max-time', '10', '-o', '/dev/null', this.base(true) + '/css.css']);
        return;
      } catch (e) {
        if (tries > 1000) throw new Error('the daemon does not answer');
        await sleep(50);
      }
    }
  }

  stop() { return stopDaemon(this.bin, longWait); }

  // The times the alarm was set off: "Alarm Triggered" in its speech log, once it runs no program.
  // It starts the speech before it answers the call that set the alarm off, so every answered
  // call's is in by then; a program shows as its child from its start, before its command line does.
  async alarmsSetOff() {
    const pid = this.pid();
    const runsAProgram = () => fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).some((p) => {
      try {
        const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
        const [state, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        return Number(parent) === pid && state !== 'Z';
      } catch (e) {
        return false;  // it has ended
      }
    });
    for (const end = Date.now() + longWait; runsAProgram();) {
      if (Date.now() > end) throw new Error('timed out: the daemon\'s programs to end');
      await sleep(50);
    }
    const lines = fs.existsSync(this.spoken) ? fs.readFileSync(this.spoken, 'utf8').split('\n') : [];
    return lines.filter((line) => line === 'Alex: Alarm Triggered').length;
  }

  // Its process (the one that detached at start).
  pid() { return daemonPids(this.bin)[0]; }
}

// A stranger from `count` addresses from `first` (by default the one after the owner's), `each`
// connections an address, in `state` (testsupport::CheapState), at the daemon's HTTPS port when
// `tls`; a reader or cycler asks for `read` where given, and each connection moves `rate` bytes a
// second where given. Resolves with its process once every connection has tried once.
function startFlood(floodBin, { tls, count, each, state, first = FIRST_STRANGER, read, rate }) {
  const more = [...(read ? ['--read=' + read] : []), ...(rate ? ['--rate=' + rate] : [])];
  const flood = spawn('nsenter', ['--net=' + LAN, floodBin, SELF, String(tls ? SECURE_PORT : PORT), state,
    first, String(count), String(each), ...more], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    flood.stdout.on('data', (d) => { if (d.toString().includes('READY')) resolve(flood); });
    flood.on('exit', (code) => reject(new Error('stranger_flood ended ' + code)));
  });
}

// Runs `fn` while the LAN's new connections to the daemon leave from `address` instead of the
// owner's (the LAN's first), for a browser there; those that bind their address keep it.
async function fromAddress(address, fn) {
  const route = (...args) => execFileSync('nsenter', ['--net=' + LAN, 'ip', 'route', ...args]);
  route('replace', SELF + '/32', 'dev', 'lv1', 'src', address);
  try {
    return await fn();
  } finally {
    route('del', SELF + '/32');
  }
}

// A slow download of `target` from `base` by `source` on the LAN: 1 kB every `everyMs` through a
// 4 kB receive buffer, so that the daemon's answer waits on the reader (curl's own rate limit
// takes a small answer into the kernel's buffer at once). Resolves with "STATUS BODY-BYTES"
// ("0 0" when nothing came) once the daemon has closed the connection, or, with " open" after
// them, once `timeoutMs` has passed with the connection still open.
function slowDownload(base, source, target, everyMs, timeoutMs = longWait) {
  const script = `
import socket, ssl, sys, time
scheme, host, port = sys.argv[1].replace('//', '').split(':')
deadline = time.monotonic() + float(sys.argv[5])
left = lambda: max(deadline - time.monotonic(), 0.001)
got = b''
still_open = False
try:
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.bind((sys.argv[2], 0))
    s.settimeout(left())
    s.connect((host, int(port)))
    if scheme == 'https':
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        s = context.wrap_socket(s)
    s.sendall(('GET ' + sys.argv[3] + ' HTTP/1.1\\r\\nHost: ' + host + '\\r\\n\\r\\n').encode())
    while time.monotonic() < deadline:
        s.settimeout(left())
        chunk = s.recv(1024)
        if not chunk: break
        got += chunk
        time.sleep(min(float(sys.argv[4]), left()))
    else:
        still_open = True
except socket.timeout:
    still_open = True
except (ConnectionError, ssl.SSLError):
    pass
head, _, body = got.partition(b'\\r\\n\\r\\n')
print(head.split(b' ')[1].decode() if head else 0, len(body), *(['open'] if still_open else []))`;
  return new Promise((resolve) => {
    execFile('nsenter', ['--net=' + LAN, 'python3', '-c', script, base, source, target, String(everyMs / 1000),
      String(timeoutMs / 1000)], { timeout: timeoutMs + 10000 }, (error, out) => resolve(out.trim()));
  });
}

// The daemon's TCP sockets on `port` from the kernel's table: each one's state (its hex code: 01
// established, 04 and 05 after the daemon's end of sending, 08 closed by the client, 0A listening),
// the bytes it holds that the daemon has not read, those the daemon sent that its client has not
// yet taken, and its client's address and port ("10.77.0.3:41234").
function daemonSockets(port) {
  const portHex = ':' + port.toString(16).toUpperCase().padStart(4, '0');
  return fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1).map((line) => line.trim().split(/\s+/))
    .filter(([, local]) => local && local.endsWith(portHex))
    .map(([, , remote, state, queues]) => {
      const [unsent, unread] = queues.split(':').map((hex) => parseInt(hex, 16));
      return { state, unread, unsent, client: clientOf(remote) };
    });
}

// "03004D0A:A0E2", the kernel's table's address (in the host's byte order) and port, as
// "10.77.0.3:41186".
function clientOf(remote) {
  const [address, port] = remote.split(':');
  const bytes = address.match(/../g).map((hex) => parseInt(hex, 16)).reverse();
  return `${bytes.join('.')}:${parseInt(port, 16)}`;
}

// The states in which the daemon has ended a connection (its end of sending, or closed), and
// those in which its client ended it first.
const ENDED_BY_DAEMON = ['04', '05', '06', '07', '0B'];
const ENDED_BY_CLIENT = ['08', '09'];

// Watches the daemon's connections on `port` in the kernel's table every `everyMs`: for each,
// its client's address, when it was first seen being answered (established, with bytes sent that
// its client has not yet taken: a seated slow reader; a waiter is sent nothing) and when the daemon
// ended it (its end of sending, or the connection gone, unless its client ended it first), in ms.
// stop() ends the watch and gives them.
function watchConnections(port, everyMs = 100) {
  const connections = new Map();
  const look = () => {
    const now = Date.now();
    const present = new Set();
    for (const socket of daemonSockets(port)) {
      if (socket.state === '0A') continue;
      present.add(socket.client);
      if (!connections.has(socket.client)) connections.set(socket.client, { client: socket.client.split(':')[0] });
      const c = connections.get(socket.client);
      if (socket.state === '01' && socket.unsent > 0 && c.answeredAt === undefined) c.answeredAt = now;
      if (ENDED_BY_CLIENT.includes(socket.state)) c.byClient = true;
      if (ENDED_BY_DAEMON.includes(socket.state) && !c.byClient && c.endedAt === undefined) c.endedAt = now;
    }
    for (const [key, c] of connections) {
      if (!present.has(key) && !c.byClient && c.endedAt === undefined) c.endedAt = now;
    }
  };
  look();
  const timer = setInterval(look, everyMs);
  return { stop: () => { clearInterval(timer); return [...connections.values()]; } };
}

// Chromium on the LAN at the owner's address.
function launchOwnersBrowser() {
  return launchOnLan(fs.mkdtempSync(path.join(os.tmpdir(), 'lv-owner-')));
}

// A context of `browser` as a person's: its own cookies, a window of the page's size.
function newPersonsContext(browser) {
  return browser.newContext({ viewport: { width: 1000, height: 900 }, ignoreHTTPSErrors: true });
}

// One load of the administration page at `base` in a new context of `browser`, as a person: the
// login page shown whole, the password, the page with its menu built, its opening's events
// answered and its tools drawn, and every request of it answered. Its time to drawn in ms, that
// to the login page shown, how many requests it made, and what failed; with `keep`, the page is
// left open and given too. In `context`, a person's who has logged in before, it is loaded there
// and the page comes without the login while that login lives. With `loginOnly`, the load ends
// once the login page is shown. A login page answered with an error ends it at once.
async function loadAdminPage(browser, base, timeout, { keep = false, context: given, loginOnly = false } = {}) {
  const context = given || await newPersonsContext(browser);
  const page = await context.newPage();
  const failed = [];
  let requests = 0;
  page.on('request', () => { requests++; });
  page.on('requestfailed', (r) => failed.push(`${new URL(r.url()).pathname}: ${r.failure().errorText}`));
  page.on('response', (r) => { if (r.status() >= 400) failed.push(`${new URL(r.url()).pathname}: ${r.status()}`); });
  const start = Date.now();
  let loginMs;
  let pastLogin = false;
  try {
    const first = await page.goto(base + '/?admin=Lumivanta', { timeout });
    if (!first.ok()) throw new Error(`its first page answered ${first.status()}`);
    await page.waitForLoadState('networkidle', { timeout });
    loginMs = Date.now() - start;
    if (loginOnly) {
      await page.locator('input[name=pw]').waitFor({ state: 'attached', timeout });
    } else if (!given || await page.locator('input[name=pw]').count()) {
      await page.fill('input[name=pw]', PASSWORD, { timeout });
      await Promise.all([page.waitForNavigation({ timeout }), page.click('input[type=submit]', { timeout })]);
    }
    pastLogin = true;
  } catch (e) {
    failed.push('did not load: ' + e.message.split('\n')[0]);
  }
  if (pastLogin && !loginOnly) await drawn(page, timeout, failed);
  const ms = Date.now() - start;
  if (!keep) await (given ? page.close() : context.close());
  return { ms, loginMs, requests, failed, whole: failed.length === 0, page: keep ? page : undefined };
}

// Waits until the administration page is drawn: its menu built, its opening's events answered, its
// tools drawn with every picture complete, and the network idle; what failed goes into `failed`.
async function drawn(page, timeout, failed) {
  try {
    await page.locator('.lv-container.tb > .lv-container').nth(4).waitFor({ state: 'attached', timeout });
    await page.locator('#lv-launch').waitFor({ state: 'hidden', timeout });
    await page.locator('.lv-page > .lv-image').first().waitFor({ state: 'attached', timeout });
    await page.waitForLoadState('networkidle', { timeout });
    const pictures = await page.evaluate(
      () => [...document.images].every((img) => img.complete && img.naturalWidth > 0));
    if (!pictures) failed.push('a picture not drawn');
  } catch (e) {
    failed.push('did not load: ' + e.message.split('\n')[0]);
  }
}

module.exports = {
  OWNER, FIRST_STRANGER, CAMERA, NEWCOMER, NEWCOMERS, PORT, SECURE_PORT, PASSWORD, LAN, SELF,
  addLanAddresses, Daemon, startFlood, fromAddress, slowDownload, daemonSockets, watchConnections,
  launchOwnersBrowser, loadAdminPage, newPersonsContext, sleep,
};
