// Drives the daemon settings panel of the real daemon in headless Chromium: the passwords and
// logins with them, backup and restore across a restart, a certificate the daemon then serves
// HTTPS with, status forwarding to an HTTP sink, the mobile pages' language and theme, and the
// update dialog offered by an update service stand-in.
// Usage: node daemon_settings_browser_test.js <lumivantad> <light_unit_sim> <artifacts folder>
// Run only inside tests/support/netns-run: the daemon and every peer live in its namespaces.
'use strict';
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const https = require('https');
const os = require('os');
const path = require('path');
const { chromium, launchOptions, launchOnLan } = require('../../../support/browser.js');
const { stopDaemon: stopProcesses } = require('../../../support/daemon_process.js');
const { sleep, expect, until, settled, longWait, checks } = require('../../admin_browser.js');
const { readFaults } = require('../../looks_browser.js');

const [daemonBin, unitSimBin, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const SELF = process.env.LV_SELF_IP;
const UNIT_IP = process.env.LV_LAN_IPS.split(' ')[0];
const PORT = 18080;
const BASE = `http://${SELF}:${PORT}`;
const SECURE_PORT = 18443;  // once the daemon has made its certificate
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-settings-'));
const prefsFolder = path.join(home, '.config', 'LumivantaDaemonPrefs');
const stored = (name) => path.join(prefsFolder, name);
const { check, run } = checks();

// --- the peers ---

// The HTTP sink that status reports are posted to.
const reports = [];
const sink = http.createServer((req, res) => {
  let body = '';
  req.on('data', (d) => { body += d; });
  req.on('end', () => { reports.push({ path: req.url, body }); res.end('ok'); });
});

// The update service stand-in over HTTPS, with a certificate the daemon is made to trust.
const update = { version: '2.2.2', location: 'updates.example/dl/LumivantaDaemon.zip', asked: [] };
function makeServiceCertificate() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-update-'));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
    '-subj', '/CN=' + SELF, '-addext', 'subjectAltName=IP:' + SELF,
    '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem')], { stdio: 'ignore' });
  // The daemon checks the service's certificate against the system's CAs: in this test's own
  // mount namespace, the bundle is the stand-in's certificate.
  execFileSync('mount', ['--bind', path.join(dir, 'cert.pem'), '/etc/ssl/certs/ca-certificates.crt']);
  return { key: fs.readFileSync(path.join(dir, 'key.pem')), cert: fs.readFileSync(path.join(dir, 'cert.pem')) };
}
const service = https.createServer(makeServiceCertificate(), (req, res) => {
  update.asked.push(req.url);
  res.end(req.url.endsWith('/version.txt') ? update.version : update.location);
});

// One simulated light unit on the LAN, known to the lights store.
let unitSim;
function startUnit() {
  const config = JSON.stringify({ units: [{ ip: UNIT_IP, mac: '00:11:22:33:44:55' }] });
  unitSim = spawn('nsenter', ['--net=' + process.env.LV_LAN_NETNS, unitSimBin, '--config', config],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const log = fs.createWriteStream(path.join(artifacts, 'light-unit-sim.log'));
  return new Promise((resolve) => {
    unitSim.stdout.on('data', (d) => { log.write(d); if (d.toString().includes('ready')) resolve(); });
  });
}

// --- the daemon ---

function seedStores() {
  fs.mkdirSync(prefsFolder, { recursive: true, mode: 0o700 });
  fs.writeFileSync(stored('LumivantaDaemon_prefs.xml'),
    '<?xml version="1.0" encoding="UTF-8"?>\n<LumivantaDaemon><dpw>admin-pw</dpw></LumivantaDaemon>');
  fs.writeFileSync(stored('Lumivanta_lights.xml'),
    '<?xml version="1.0" encoding="UTF-8"?>\n<LumivantaLight version="1"><myunits><units>' +
    `<unit mac="00:11:22:33:44:55" ip="${UNIT_IP}" port="1000" name="Hall" type="LED5.1" channels="12">` +
    [...Array(12).keys()].map((k) => `<ch${k + 1} state="0" value="0" dimspeed="5" color="w" watt="10">Channel ${k + 1}</ch${k + 1}>`).join('') +
    '</unit>' +
    '</units></myunits><mysettings/><myschedules/><myzones/><myscenarios/></LumivantaLight>');
}

let daemonArgs = [];
function startDaemon(args = []) {
  daemonArgs = args;
  return new Promise((resolve, reject) => {
    const env = { ...process.env, HOME: home, LUMIVANTA_UPDATE_URL: `https://${SELF}:${service.address().port}` };
    delete env.XDG_CONFIG_HOME;
    const starter = spawn(daemonBin, ['--port=' + PORT, ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let err = '';
    starter.stderr.on('data', (d) => { err += d; });
    starter.on('exit', (code) => (code === 0 ? resolve() : reject(new Error('daemon start ' + code + ': ' + err))));
  });
}
const stopDaemon = () => stopProcesses(daemonBin);
async function restartDaemon(args = daemonArgs) {
  await stopDaemon();
  await startDaemon(args);
}

// The connections this namespace's TCP has reset, closed with bytes unread or sent bytes once
// closed: the daemon's, as the browser runs in the LAN's namespace.
function resets() {
  const lines = fs.readFileSync('/proc/net/netstat', 'utf8').split('\n').filter((l) => l.startsWith('TcpExt:'));
  const names = lines[0].split(/\s+/);
  const values = lines[1].split(/\s+/);
  return ['TCPAbortOnClose', 'TCPAbortOnData'].reduce((sum, name) => sum + Number(values[names.indexOf(name)]), 0);
}

// --- the browser ---

let browser;
async function newPage(from = browser) {
  const context = await from.newContext({ viewport: { width: 1100, height: 900 }, ignoreHTTPSErrors: true, acceptDownloads: true });
  return context.newPage();
}
// Logs in at the admin entry (at `base`) and opens the settings panel with the page's settings icon.
async function openSettings(password = 'admin-pw', page, base = BASE) {
  page = page || await newPage();
  await page.goto(base + '/?admin=Lumivanta');
  await page.fill('input[name=pw]', password);
  await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
  await page.locator('img[src*="equalizer"]').click();
  await page.locator('button:has-text("Save All Passwords")').waitFor();
  // The popups take their stored rows once the browser has shown them.
  const language = await control(page, 633);
  await until(async () => !(await language.getAttribute('class')).includes('lv-disabled'), 'the shown popups');
  return page;
}
// A control of the panel by its row's top: the n-th from the left.
async function control(page, top, n = 0) {
  const id = await page.evaluate(([t, k]) => {
    const panel = [...document.querySelectorAll('.lv-button')].find((b) => b.textContent === 'Save All Passwords').parentElement;
    const row = [...panel.children].filter((c) => c.style.top === t + 'px' && !c.classList.contains('lv-label'));
    row.sort((a, b) => a.getBoundingClientRect().left - b.getBoundingClientRect().left);
    return row[k] ? row[k].id : '';
  }, [top, n]);
  expect(id, 'no control at top ' + top);
  return page.locator('#' + id);
}
// The input of that control: the control itself, or the one it holds (a check box, an uploader).
async function input(page, top, n) {
  const id = await (await control(page, top, n)).getAttribute('id');
  return page.locator(`#${id}:is(input, select, textarea), #${id} :is(input, select, textarea)`).first();
}
const button = (page, caption) => page.locator(`button:has-text("${caption}")`);
// The message boxes shown from now on, `count` of them, each closed with its OK.
async function messages(page, count) {
  const texts = [];
  for (let k = 0; k < count; k++) {
    const box = page.locator('.lv-msgbox').first();
    await box.waitFor({ timeout: 15000 });
    texts.push(await box.locator('.lv-msgtext').textContent());
    await box.locator('button').click();
  }
  return texts;
}
async function noMessages(page) {
  await settled(page);  // a message box comes with the answer of the event that shows it
  expect(await page.locator('.lv-msgbox').count() === 0, 'unexpected message box');
}
// Logs in at the mobile pages with `password`; true when the menu (not the login form) follows.
async function mobileLogin(password) {
  const page = await newPage();
  await page.goto(BASE + '/');
  await page.fill('input[name=pw]', password);
  await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
  const ok = (await page.locator('input[name=pw]').count()) === 0;
  await page.context().close();
  return ok;
}

async function main() {
  await new Promise((r) => sink.listen(0, SELF, r));
  await new Promise((r) => service.listen(0, SELF, r));
  await startUnit();
  seedStores();
  await startDaemon();
  browser = await chromium.launch({ ...launchOptions });

  await check('the password fields open empty, each typed password is saved with the exact repeat check and logs in', async () => {
    const page = await openSettings();
    for (const top of [271, 305, 339, 373]) expect(await (await input(page, top)).inputValue() === '', 'field at ' + top);
    expect(await (await input(page, 339)).getAttribute('placeholder') === 'Password stored, type to change', 'admin placeholder');
    expect(await (await input(page, 271)).getAttribute('placeholder') === null, 'no user password is stored');
    await (await input(page, 271)).fill('user-secret');
    await (await input(page, 305)).fill('alarm-secret');
    await (await input(page, 339)).fill('New-Admin');
    await (await input(page, 373)).fill('new-admin');
    await button(page, 'Save All Passwords').click();
    const refused = await messages(page, 1);
    expect(refused[0] === 'The Admin Passwords do not match!\n\nThe new paswords were not saved.', refused[0]);
    await (await input(page, 373)).fill('New-Admin');
    await button(page, 'Save All Passwords').click();
    const saved = await messages(page, 1);
    expect(!saved[0].includes('New-Admin'), saved[0]);
    await page.screenshot({ path: path.join(artifacts, 'settings-panel.png') });
    await page.context().close();
    expect(await mobileLogin('user-secret'), 'user password');
    expect(await mobileLogin('alarm-secret'), 'alarm password');
    expect(!(await mobileLogin('admin-pw')), 'the old admin password still logs in');
    // Opened again: no stored password reaches the browser, and saving untouched fields keeps them.
    const answers = [];
    const admin = await newPage();
    admin.on('response', async (r) => { if (r.url().includes('/ui/')) answers.push(await r.text().catch(() => '')); });
    await openSettings('New-Admin', admin);
    expect(await (await input(admin, 339)).inputValue() === '', 'admin field');
    expect(await (await input(admin, 271)).getAttribute('placeholder') === 'Password stored, type to change', 'user placeholder');
    await button(admin, 'Save All Passwords').click();
    await messages(admin, 1);
    const seen = answers.join('') + await admin.content();
    for (const secret of ['user-secret', 'alarm-secret', 'New-Admin']) expect(!seen.includes(secret), secret + ' reached the browser');
    await admin.context().close();
    expect(await mobileLogin('user-secret'), 'user password kept');
  });

  await check('the stores are backed up, a wrong file is refused, and the restore holds until and after a restart', async () => {
    const page = await openSettings('New-Admin');
    await (await input(page, 701)).fill('<p>Backed up</p>');
    await button(page, 'Save All Hooks').click();
    await messages(page, 1);
    const backups = {};
    for (const caption of ['Backup Daemon Prefs', 'Backup Alarm Settings', 'Backup Light Settings']) {
      const [download] = await Promise.all([page.waitForEvent('download'), button(page, caption).click()]);
      backups[download.suggestedFilename()] = fs.readFileSync(await download.path(), 'utf8');
    }
    expect(Object.keys(backups).sort().join() === 'LumivantaDaemon_prefs.xml,Lumivanta_alarm.xml,Lumivanta_lights.xml', Object.keys(backups).join());
    expect(backups['LumivantaDaemon_prefs.xml'].includes('Backed up'), 'prefs backup');
    expect(backups['Lumivanta_lights.xml'].includes('name="Hall"'), 'lights backup');

    // Changed after the backup; the restore brings the backed-up values back at the next start.
    await (await input(page, 701)).fill('<p>Changed</p>');
    await button(page, 'Save All Hooks').click();
    await messages(page, 1);
    const upload = path.join(artifacts, 'upload');
    fs.mkdirSync(upload, { recursive: true });
    fs.writeFileSync(path.join(upload, 'notes.txt'), 'not a store');
    fs.writeFileSync(path.join(upload, 'lumivanta_lights.xml'), '<html>not a store</html>');
    for (const name of Object.keys(backups)) if (name !== 'Lumivanta_lights.xml') fs.writeFileSync(path.join(upload, name), backups[name]);
    const chooser = (await control(page, 503)).locator('input[type=file]');
    await chooser.setInputFiles(path.join(upload, 'notes.txt'));
    const notAllowed = await messages(page, 1);
    expect(notAllowed[0].startsWith('Only valid Lumivanta_lights.xml'), notAllowed[0]);
    fs.mkdirSync(path.join(upload, 'big'), { recursive: true });
    fs.writeFileSync(path.join(upload, 'big', 'Lumivanta_alarm.xml'), Buffer.alloc(10 * 1024 * 1024 + 1, 32));
    await chooser.setInputFiles(path.join(upload, 'big', 'Lumivanta_alarm.xml'));
    const tooLarge = await messages(page, 1);
    expect(tooLarge[0] === 'The file is larger than 10 MB and was not taken.', tooLarge[0]);
    expect(!(await button(page, 'Upload').isEnabled()), 'Upload enabled by a file that was not taken');
    await chooser.setInputFiles(['lumivanta_lights.xml', 'LumivantaDaemon_prefs.xml', 'Lumivanta_alarm.xml'].map((n) => path.join(upload, n)));
    await until(async () => (await button(page, 'Upload').isEnabled()), 'the Upload button');
    await button(page, 'Upload').click();
    const restored = await messages(page, 2);
    expect(restored[0] === 'The uploaded file is not a valid Lumivanta_lights.xml and was not restored.', restored[0]);
    expect(restored[1] === 'Please Restart Lumivanta Daemon to activate the restored settings', restored[1]);
    expect(fs.readFileSync(stored('Lumivanta_lights.xml'), 'utf8').includes('name="Hall"'), 'the lights file was replaced');

    // A preference write and a change of view save nothing over the restored files.
    await (await input(page, 701)).fill('<p>After restore</p>');
    await button(page, 'Save All Hooks').click();
    await messages(page, 1);
    await (await input(page, 53)).fill('smtp.after.restore');
    await page.locator('img[src*="equalizer"]').click();
    await sleep(300);
    expect(fs.readFileSync(stored('LumivantaDaemon_prefs.xml'), 'utf8') === backups['LumivantaDaemon_prefs.xml'], 'prefs file overwritten');
    expect(!fs.readFileSync(stored('Lumivanta_alarm.xml'), 'utf8').includes('smtp.after.restore'), 'alarm file overwritten');
    await page.context().close();

    await restartDaemon();
    const after = await openSettings('New-Admin');
    expect(await (await input(after, 701)).inputValue() === '<p>Backed up</p>', 'the restored hook');
    expect(await (await input(after, 53)).inputValue() !== 'smtp.after.restore', 'the restored account');
    await after.context().close();
  });

  await check('a certificate is made and the daemon serves HTTPS with it', async () => {
    const page = await openSettings('New-Admin');
    const subject = await input(page, 917);
    await subject.click({ force: true });
    const warning = await messages(page, 1);
    expect(warning[0] === 'DO NOT change the text in this field unless you know what you are doing!', warning[0]);
    await subject.fill('/CN=' + SELF + '/O=myHome');
    await button(page, 'Generate self signed certificate').click();
    const made = await messages(page, 2);
    expect(made[0] === `A new self signed SSL certificate with the Comon Name /CN=${SELF}/O=myHome was created successfully.`, made[0]);
    expect(made[1].startsWith('To activate HTTPS on port 8433'), made[1]);
    await page.context().close();
    const combined = stored('LumivantaDaemon.crt');
    expect((fs.statSync(combined).mode & 0o777) === 0o600, 'mode of the combined file');
    await restartDaemon(['--secureport=' + SECURE_PORT, '--certificate=' + combined]);
    const served = await new Promise((resolve, reject) => {
      const req = https.get({ host: SELF, port: SECURE_PORT, path: '/css.css', rejectUnauthorized: false }, (res) => {
        resolve(res.socket.getPeerCertificate().subject.CN);
        res.resume();
      });
      req.on('error', reject);
    });
    expect(served === SELF, 'served certificate ' + served);
  });

  await check('over HTTPS a restore past the body cap gets the daemon\'s answer at its first post', async () => {
    // From another host of the LAN, as the owner's browser is: its segments cross the link.
    const lanBrowser = await launchOnLan(artifacts);
    const page = await openSettings('New-Admin', await newPage(lanBrowser), `https://${SELF}:${SECURE_PORT}`);
    // Three stores of 7 MB: each within its own cap, 21 MB together, refused from the post's head.
    const names = ['Lumivanta_lights.xml', 'LumivantaDaemon_prefs.xml', 'Lumivanta_alarm.xml'];
    const folder = path.join(artifacts, 'upload', 'past-cap');
    fs.mkdirSync(folder, { recursive: true });
    for (const name of names) fs.writeFileSync(path.join(folder, name), Buffer.alloc(7 * 1024 * 1024, 32));
    const uploads = [];
    const failed = [];
    page.on('request', (r) => {
      if (r.method() === 'POST' && (r.headers()['content-type'] || '').startsWith('multipart/')) uploads.push(r);
    });
    page.on('requestfailed', (r) => failed.push(`${r.url()}: ${r.failure().errorText}`));
    await (await control(page, 503)).locator('input[type=file]').setInputFiles(names.map((n) => path.join(folder, n)));
    await until(async () => (await button(page, 'Upload').isEnabled()), 'the Upload button');
    const resetBefore = resets();
    await button(page, 'Upload').click();
    // A refusal is final for the page, which then shows that it has ended.
    await page.locator('#lv-disconnect').waitFor({ timeout: longWait });
    expect(resets() === resetBefore, `${resets() - resetBefore} connections reset`);
    expect(failed.length === 0, 'failed: ' + failed.join());
    expect(uploads.length === 1, uploads.length + ' uploads');
    const answer = await uploads[0].response();
    expect(answer && answer.status() === 413, 'answer ' + (answer && answer.status()));
    await lanBrowser.close();
  });

  await check('forwarding switched on posts a unit\'s report to the HTTP sink', async () => {
    const page = await openSettings('New-Admin');
    await (await input(page, 1081, 1)).fill(`http://${SELF}:${sink.address().port}/report`);
    await button(page, 'Save Status Reporting URL').click();
    await until(async () => !(await button(page, 'Save Status Reporting URL').isEnabled()), 'the URL saved');
    await (await input(page, 1081, 0)).selectOption({ index: 1 });
    await noMessages(page);
    await until(() => fs.readFileSync(stored('LumivantaDaemon_prefs.xml'), 'utf8').includes('<efw>1</efw>'), 'efw stored', longWait);
    unitSim.stdin.write(`event 0 btn=1 ${SELF}:6060\n`);
    await until(() => reports.length > 0, 'a report at the sink', longWait);
    const report = JSON.parse(new URLSearchParams(reports[0].body).get('data'))['Lumivanta Unit'];
    expect(reports[0].path === '/report' && report.ip === UNIT_IP && report.name === 'Hall', JSON.stringify(reports[0]));
    await page.context().close();
  });

  await check('language and theme change the mobile pages', async () => {
    const page = await openSettings('New-Admin');
    await (await input(page, 633)).selectOption({ index: 1 });
    await (await input(page, 667)).selectOption({ index: 1 });
    await until(() => fs.readFileSync(stored('LumivantaDaemon_prefs.xml'), 'utf8').includes('<theme>1</theme>'), 'theme stored', longWait);
    await page.goto(BASE + '/');
    expect((await page.content()).includes('Ljusscenarier'), 'the menu in Swedish');
    const sheet = await (await page.request.get(BASE + '/css.css')).text();
    expect(sheet.includes('#l10:after {\n  content: "ON";'), 'the enhanced sheet is served');
    await page.context().close();
  });

  await check('an update service with a newer version makes the page offer it', async () => {
    update.version = '2.2.3';
    update.asked = [];
    const page = await newPage();
    await page.goto(BASE + '/?admin=Lumivanta');
    await page.fill('input[name=pw]', 'New-Admin');
    await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
    const dialog = page.locator('.lv-dialog', { hasText: 'A new update is available!' });
    await dialog.waitFor({ timeout: longWait });  // once the update service answers
    const box = await dialog.locator('.lv-sheet').boundingBox();
    expect(Math.round(box.width) === 358 && Math.round(box.height) === 192, JSON.stringify(box));
    expect(update.asked.join() === '/LumivantaDaemon/mac/version.txt,/LumivantaDaemon/mac/location.txt', update.asked.join());
    await page.screenshot({ path: path.join(artifacts, 'update-dialog.png') });
    const faults = await readFaults(page, '.lv-dialog');
    expect(!faults.contrast.length && !faults.cut.length, JSON.stringify(faults));
    // It opens on the choice that changes nothing: Enter by habit stays on the admin page.
    await page.waitForFunction(() => document.activeElement.textContent === 'Install Later');
    const url = page.url();
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'hidden' });
    expect(page.url() === url, 'left for ' + page.url());
    await page.context().close();
  });

  await browser.close();
  await stopDaemon();
  unitSim.kill();
  sink.close();
  service.close();
}

run(main);
