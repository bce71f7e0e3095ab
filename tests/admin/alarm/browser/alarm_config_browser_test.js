// Drives the alarm settings of the running daemon in headless Chromium, with a real mail server
// (aiosmtpd) and a notification receiver: the account with its test mail, the recipients, the
// reaction of the armed state, arming from the view, re-enabling it, and an alarm set off from the
// mobile page.
// Usage: node alarm_config_browser_test.js <lumivantad> <smtp_sink.py> <artifacts folder>
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { chromium, launchOptions } = require('../../../support/browser.js');
const { sleep, expect, until, settled, longWait, checks } = require('../../admin_browser.js');

const [daemonBin, sinkScript, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const self = process.env.LV_SELF_IP || '127.0.0.1';
const base = 'http://' + self + ':18080';
const smtpPort = 2525;
const { check, run } = checks();

// A home folder holding the preferences (admin and alarm passwords), a lights store with two
// light settings and the default alarm store's layout.
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-alarm-browser-'));
const prefs = path.join(home, '.config', 'LumivantaDaemonPrefs');
fs.mkdirSync(prefs, { recursive: true, mode: 0o700 });
fs.writeFileSync(path.join(prefs, 'LumivantaDaemon_prefs.xml'),
  '<?xml version="1.0"?>\n<LumivantaDaemon><dpw>admin-pw</dpw><apw>alarm-pw</apw>' +
  '<ipalarm>-1</ipalarm><alarmstate>0</alarmstate><theme>0</theme></LumivantaDaemon>', { mode: 0o600 });
fs.writeFileSync(path.join(prefs, 'Lumivanta_lights.xml'),
  '<?xml version="1.0"?>\n<LumivantaLight version="1"><myunits><units/></myunits><mysettings>' +
  '<setting id="L-20261214120000" effect="0" name="Evening"><units/></setting>' +
  '<setting id="L-20261214120001" effect="0" name="Morning"><units/></setting></mysettings>' +
  '<myschedules/><myzones/><myscenarios/></LumivantaLight>', { mode: 0o600 });
const alarmFile = path.join(prefs, 'Lumivanta_alarm.xml');
fs.writeFileSync(alarmFile,
  '<?xml version="1.0"?>\n<LumivantaAlarm recloc="' + path.join(home, 'rec') + '" recusr="">' +
  '<cams/><actions><disarmed recdur="0" alert="0"/><homearmed recdur="60" alert="10"/>' +
  '<armed recdur="300" alert="10"/></actions><emails/><notifications><notification url=""/>' +
  '</notifications></LumivantaAlarm>', { mode: 0o600 });
fs.mkdirSync(path.join(home, 'rec'));
const mails = path.join(home, 'mails');
fs.mkdirSync(mails);

function received() {
  return fs.readdirSync(mails).filter((f) => f.endsWith('.json')).sort()
    .map((f) => JSON.parse(fs.readFileSync(path.join(mails, f), 'utf8')));
}

function start(command, args, env, readyText) {
  return new Promise((resolve, reject) => {
    const proc = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
    if (!readyText) { proc.on('exit', () => resolve(proc)); return; }
    let out = '';
    proc.stdout.on('data', (d) => { out += d; if (out.includes(readyText)) resolve(proc); });
    proc.on('exit', (c) => reject(new Error(command + ' exited ' + c)));
  });
}

async function main() {
  const sink = await start('/usr/bin/python3', [sinkScript, '--port', String(smtpPort), '--mode', 'plain',
    '--folder', mails], {}, 'ready');
  const notified = [];
  const receiver = http.createServer((req, res) => { notified.push(req.url); res.end('noted'); });
  await new Promise((r) => receiver.listen(18099, '127.0.0.1', r));
  // The daemon detaches; its starter ends once it serves.
  await start(daemonBin, ['--port=18080', '--secureport=18443'],
    { HOME: home, XDG_CONFIG_HOME: '', XDG_VIDEOS_DIR: path.join(home, 'Videos'), PATH: '/usr/bin:/bin' });
  await until(async () => { try { return (await fetch(base + '/')).ok; } catch { return false; } }, 'daemon');

  const browser = await chromium.launch(launchOptions);
  const context = await browser.newContext({ viewport: { width: 1000, height: 900 } });
  const page = await context.newPage();
  // Every answer the daemon gave the browser, to look for secrets in.
  const answers = [];
  page.on('response', async (r) => { try { answers.push(await r.text()); } catch { /* redirects */ } });
  await page.goto(base + '/?admin=Lumivanta');
  await page.fill('input[name=pw]', 'admin-pw');
  await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);

  const view = '.lv-container.tbl > .lv-container';
  // A control by its place: its left edge (or, for one kept to the right edge, its distance to
  // it, as "right:20") and its top.
  const at = (kind, left, top) =>
    `${view} > .${kind}[style*="${typeof left === 'number' ? 'left:' + left : left}px;"][style*="top:${top}px;"]`;
  const field = (left, top) => at('lv-textfield', left, top);
  const popup = (left, top) => at('lv-popup', left, top);
  const box = (caption) => page.locator(`${view} label.lv-checkbox`, { hasText: caption });
  const button = (caption) => page.locator(`${view} button`, { hasText: caption });
  async function openView() {
    await page.locator('.lv-label', { hasText: 'Alarm Config' }).first().waitFor();
    await page.locator('.lv-container.tb .lv-container', { hasText: 'Alarm Config' }).click();
    await page.locator(view + ' .lv-label.MenuTxt', { hasText: /^Alarm State$/ }).waitFor();
    await settled(page);  // the view's Shown event fills it
  }
  async function closeView() {
    await page.locator('.lv-container.tb .lv-container', { hasText: 'Scenarios' }).click();
    await page.locator(view + ' .lv-label.MenuTxt', { hasText: /^Alarm State$/ }).waitFor({ state: 'detached' });
  }
  // The message boxes shown since the last call, each confirmed; a mail's comes once the mail
  // server has answered.
  async function messages(count) {
    const texts = [];
    while (texts.length < count) {
      const text = page.locator('.lv-msgbox .lv-msgtext').first();
      await text.waitFor({ timeout: longWait });
      texts.push(await text.textContent());
      await page.locator('.lv-msgbox button').first().click();
    }
    return texts;
  }
  async function type(selector, text) {
    await page.fill(selector, text);
    await settled(page);
  }
  const alarmStore = () => fs.readFileSync(alarmFile, 'utf8');

  await openView();
  await check('the account is stored with its password encrypted, never sent to the browser', async () => {
    await type(field(265, 357), '127.0.0.1');
    await type(field(265, 391), String(smtpPort));
    await type(field(265, 425), 'lumi');
    await type(field(265, 459), 's3cret-pw');
    await type(field(265, 493), 'alarm@example.test');
    await closeView();
    const store = alarmStore();
    const epw = /epw="([^"]*)"/.exec(store);
    expect(epw && /^[0-9A-F]{512}$/.test(epw[1]), 'epw: ' + (epw && epw[1]));
    expect(!store.includes('s3cret-pw'), 'password stored in clear');
    expect(/smtp="127\.0\.0\.1"/.test(store) && /from="alarm@example\.test"/.test(store), store);
    await openView();
    expect(await page.inputValue(field(265, 459)) === '', 'password shown again');
    expect(await page.inputValue(field(265, 425)) === 'lumi', 'user name');
    expect(!answers.some((a) => a.includes('s3cret-pw') || a.includes('alarm-pw')), 'a secret reached the browser');
  });

  await check('the test mail says why it cannot log in on a server without encryption, then is sent', async () => {
    await button('Send Test Email').click();
    const shown = await messages(2);
    expect(shown[0] === 'An email will be sent to alarm@example.test', shown[0]);
    expect(shown[1] === 'The test email to alarm@example.test could not be sent: the mail server ' +
      'offers no encryption (STARTTLS)', shown[1]);
    expect(received().length === 0, 'a mail went out');
    await type(field(265, 425), '');
    await button('Send Test Email').click();
    await messages(1);
    const mail = await until(() => received()[0], 'the test mail', longWait);
    expect(mail.mail_from === 'alarm@example.test' && JSON.stringify(mail.rcpt_tos) === '["alarm@example.test"]',
      JSON.stringify(mail));
    expect(mail.headers.some(([n, v]) => n === 'Subject' && v === 'Lumivanta Daemon TEST email'), 'subject');
  });

  const listRows = (top) => page.locator(`${at('lv-listbox', 265, top)} tbody tr`).allTextContents();
  async function addRecipient(caption, top, address) {
    await page.locator(`${view} button[style*="top:${top}px"]`, { hasText: caption }).click();
    const dialog = page.locator('.lv-dialog', { hasText: 'Enter email:' });
    await dialog.waitFor();
    await dialog.locator('.lv-textfield').fill(address);
    await settled(page);
    await dialog.locator('button', { hasText: 'Add' }).click();
    await dialog.waitFor({ state: 'hidden' });
  }
  await check('recipients are added through the dialog and deleted from their list', async () => {
    await addRecipient('Add email', 693, 'boss@example.test');
    await addRecipient('Add email', 693, 'temp@example.test');
    await addRecipient('Add email', 851, 'pics@example.test');
    await until(async () => (await listRows(727)).length === 1, 'picture list');
    expect(JSON.stringify(await listRows(569)) === '["boss@example.test","temp@example.test"]',
      JSON.stringify(await listRows(569)));
    await page.locator(`${at('lv-listbox', 265, 569)} tbody tr`, { hasText: 'temp@' }).click();
    const remove = page.locator(`${view} button[style*="top:693px"]`, { hasText: 'Delete email' });
    await until(() => remove.isEnabled(), 'delete enabled');
    await remove.click();
    await until(async () => (await listRows(569)).length === 1, 'deleted');
    expect(JSON.stringify(await listRows(727)) === '["pics@example.test"]', 'picture list kept');
  });

  await check('the add dialog opens on its field, and Escape cancels it', async () => {
    await page.locator(`${view} button[style*="top:693px"]`, { hasText: 'Add email' }).click();
    const dialog = page.locator('.lv-dialog', { hasText: 'Enter email:' });
    await dialog.waitFor();
    await page.waitForFunction(() => document.activeElement.matches('.lv-dialog .lv-textfield'));
    await page.keyboard.type('never@example.test');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    await settled(page);
    expect(JSON.stringify(await listRows(569)) === '["boss@example.test"]', JSON.stringify(await listRows(569)));
  });

  await check('the armed state gets its reaction, and the alarm is enabled and armed from the view', async () => {
    // The armed row: light setting (rows copied from the entry-action popup), recording, e-mails.
    const lights = await page.locator(`${popup(132, 231)} option`).allTextContents();
    expect(JSON.stringify(lights) === '["No lights","Evening","Morning"]', JSON.stringify(lights));
    await page.selectOption(popup(132, 231), { index: 2 });
    await page.selectOption(popup('right:212', 231), { index: 0 });
    await page.selectOption(popup('right:20', 231), { index: 1 });
    await type(field(265, 885), 'http://127.0.0.1:18099/alarm?from=view');
    expect(await page.locator(popup(266, 20)).isDisabled(), 'state chosen while the alarm is off');
    await box('Enable IP-Alarm').click();
    await until(async () => !(await page.locator(popup(266, 20)).isDisabled()), 'state popup enabled');
    await page.selectOption(popup(266, 20), { index: 2 });
    await settled(page);
    await page.screenshot({ path: path.join(artifacts, 'alarm-config.png'), fullPage: true });
    await closeView();
    const store = alarmStore();
    expect(/<armed[^>]*setting="L-20261214120001"/.test(store), store);
    expect(/<armed[^>]*recdur="0"/.test(store) && /<armed[^>]*alert="1"/.test(store), store);
    expect(/<email adr="boss@example\.test" mode="1"\/>/.test(store), store);
  });

  await check('re-enabling shows the disarmed state it stored, and edits that state\'s entry action', async () => {
    await openView();
    const chosen = (selector) => page.$eval(selector, (s) => (s.selectedIndex < 0 ? '' : s.options[s.selectedIndex].text));
    const caption = () => page.locator(at('lv-label', 20, 54)).textContent();
    const states = popup(266, 20), entries = popup(265, 54);
    expect(await chosen(states) === 'Armed', 'state ' + await chosen(states));
    await page.dispatchEvent(entries, 'mousedown');
    await page.selectOption(entries, { label: 'Evening' });
    await box('Enable IP-Alarm').click();
    await until(() => page.locator(states).isDisabled(), 'state popup disabled');
    await box('Enable IP-Alarm').click();
    await until(async () => !(await page.locator(states).isDisabled()), 'state popup enabled');
    await until(async () => await chosen(states) === 'Dissarmed', 'the disarmed state shown');
    expect(await caption() === 'On "Disarm" activate:', 'caption ' + await caption());
    expect(await chosen(entries) === 'No lights', 'entry action ' + await chosen(entries));
    await page.selectOption(entries, { label: 'Morning' });
    await sleep(300);
    await page.selectOption(states, { label: 'Armed' });
    await until(async () => await caption() === 'On "Armed" activate:', 'the armed caption');
    expect(await chosen(entries) === 'Evening', 'armed entry action ' + await chosen(entries));
    await closeView();
    const store = alarmStore();
    expect(/<LumivantaAlarm[^>]* DAsetting="L-20261214120001"/.test(store) &&
      /<LumivantaAlarm[^>]* Asetting="L-20261214120000"/.test(store), store.slice(0, 400));
  });

  await check('an alarm set off from the mobile page uses what the view stored', async () => {
    const before = received().length;
    const phone = await browser.newContext();
    const mobile = await phone.newPage();
    await mobile.goto(base + '/');
    await mobile.fill('input[name=pw]', 'alarm-pw');
    await Promise.all([mobile.waitForNavigation(), mobile.click('input[type=submit]')]);
    const answer = await mobile.goto(base + '/alarm?panic=1');
    expect(answer.status() === 200, 'alarm page ' + answer.status());
    const mail = await until(() => received()[before], 'the alarm mail', longWait);
    expect(JSON.stringify(mail.rcpt_tos) === '["boss@example.test"]', JSON.stringify(mail.rcpt_tos));
    expect(mail.mail_from === 'alarm@example.test', mail.mail_from);
    await until(() => notified.length === 1, 'the notification URL', longWait);
    expect(notified[0] === '/alarm?from=view', notified[0]);
    await sleep(1500);
    expect(received().length === before + 1, 'picture mail sent: ' + received().length);
    await phone.close();
  });

  await browser.close();
  receiver.close();
  sink.kill();
  fs.rmSync(home, { recursive: true, force: true });
}

run(main);
