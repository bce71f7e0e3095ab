// Drives the scenario editor in headless Chromium against the real daemon, with two simulated
// light units on the test LAN: a scenario of three events is made and played (the units get their
// frames at the events' steps), its time unit and loops are changed, and it is deleted while
// another scenario plays, which keeps playing until the mobile scenarios page stops it.
// Usage (inside tests/support/netns-run):
//   node scenario_browser_test.js <lumivantad> <light_unit_sim> <artifacts folder>
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { chromium, launchOptions } = require('../../../support/browser.js');
const { sleep, poll, expect, settled, longWait, checks, adminPage } = require('../../admin_browser.js');

const [daemonBin, simBin, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const selfIp = process.env.LV_SELF_IP;
const [ipA, ipB] = (process.env.LV_LAN_IPS || '').split(' ');
const port = 18080;
const base = 'http://' + selfIp + ':' + port;
const password = 'admin-pw';  // the one adminPage logs in with

const { check, run } = checks();

// --- the lights store the daemon starts with: unit A and B, three settings on A, one on B ---

function channels(level) {
  let xml = '';
  for (let n = 1; n <= 12; n++) {
    const on = n === 1;
    xml += `<ch${n} state="${on ? 1 : 0}" value="${on ? level : 0}" dimspeed="0" color="w" watt="10">Channel ${n}</ch${n}>`;
  }
  return xml;
}
const unitA = `mac="00:11:22:33:44:0a" ip="${ipA}" port="1000" type="LED5.1" name="Hall" channels="12"`;
const unitB = `mac="00:11:22:33:44:0b" ip="${ipB}" port="1000" type="LED5.1" name="Porch" channels="12"`;
const setting = (id, name, unit, level) =>
  `<setting id="${id}" name="${name}"><units><unit ${unit}>${channels(level)}</unit></units></setting>`;
const lightsStore = '<?xml version="1.0" encoding="UTF-8"?>\n<LumivantaLight version="1"><myunits><units>' +
  `<unit ${unitA}>${channels(0)}</unit><unit ${unitB}>${channels(0)}</unit></units></myunits><mysettings>` +
  setting('L-20250101120000', 'Red', unitA, 210) + setting('L-20250101120001', 'Green', unitA, 120) +
  setting('L-20250101120002', 'Blue', unitA, 30) + setting('L-20250101120003', 'Blink', unitB, 90) +
  '</mysettings><myschedules/><myzones/><myscenarios/></LumivantaLight>';

// --- the simulated units: every SetLights frame they receive, with its unit, time and level ---
// The time is the kernel's arrival time where it tells, else when the sim read the frame: a sim
// that a busy machine holds up reads late.

function startUnits() {
  const config = { units: [{ ip: ipA, port: 1000, mac: '00:11:22:33:44:0a' },
    { ip: ipB, port: 1000, mac: '00:11:22:33:44:0b' }] };
  const proc = spawn('nsenter', ['--net=' + process.env.LV_LAN_NETNS, simBin, '--config', JSON.stringify(config)],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const frames = [];
  let ready;
  const started = new Promise((r) => { ready = r; });
  readline.createInterface({ input: proc.stdout }).on('line', (line) => {
    if (line === 'ready') ready();
    const m = /^rx (\d+) (\d+) cmd \S+ ([0-9a-f]{58}) (\d+)$/.exec(line);
    if (m && m[3].slice(2, 4) === '00') {
      frames.push({ unit: +m[2], ms: Number(m[4] !== '0' ? m[4] : m[1]) / 1000, level: parseInt(m[3].slice(4, 6), 16) });
    }
  });
  return { proc, frames, started };
}

async function startDaemon(home) {
  const prefs = path.join(home, '.config', 'LumivantaDaemonPrefs');
  fs.mkdirSync(prefs, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(prefs, 'Lumivanta_rsa.key'), 'key', { mode: 0o600 });
  fs.writeFileSync(path.join(prefs, 'LumivantaDaemon_prefs.xml'),
    `<?xml version="1.0"?>\n<LumivantaDaemon><dpw>${password}</dpw></LumivantaDaemon>`, { mode: 0o600 });
  fs.writeFileSync(path.join(prefs, 'Lumivanta_lights.xml'), lightsStore, { mode: 0o600 });
  const env = { ...process.env, HOME: home };
  delete env.XDG_CONFIG_HOME;
  const starter = spawn(daemonBin, ['--port=' + port, '--secureport=18443'], { env, stdio: 'ignore' });
  const status = await new Promise((r) => starter.on('exit', r));
  expect(status === 0, 'the daemon did not start: ' + status);
  return path.join(prefs, 'Lumivanta_lights.xml');
}

async function main() {
  const units = startUnits();
  await units.started;
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-scenarios-'));
  const lightsFile = await startDaemon(home);
  const browser = await chromium.launch({ ...launchOptions });
  const admin = adminPage(browser, base);
  const page = await admin.openPage();
  const shot = (name) => page.screenshot({ path: path.join(artifacts, name + '.png'), fullPage: true });

  const pane = '.lv-container.tbl';
  const editor = pane + ' > .lv-container.Bkgnd';
  const scenarioRow = (name) => page.locator(pane + ' > .lv-container.MenuBkgnd', {
    has: page.locator('.lv-label.MenuTxtB', { hasText: new RegExp('^' + name + '$') }),
  });
  const rowNames = () => page.$$eval(pane + ' > .lv-container.MenuBkgnd .lv-label.MenuTxtB',
    (labels) => labels.map((l) => l.textContent));
  async function openScenarioList() {
    await admin.clickRow(page, 'Scenarios');
    await page.waitForFunction(() => !document.querySelector('.lv-container.tbl > .lv-container.Bkgnd'));
  }
  // The page posts each change at once; what the server answers shows once it is applied.
  const select = async (option, label) => {
    await page.locator(editor + ' select', { has: page.locator(`option:text-is("${option}")`) }).selectOption({ label });
    await settled(page);
  };
  async function addEvent(setting, offset, dim) {
    const before = (await eventRows()).length;
    await select('Red', setting);
    if (dim !== undefined) {
      await page.locator(editor + ' .lv-slider input').evaluate((input, v) => {
        input.value = v;
        input.dispatchEvent(new Event('input', { bubbles: true }));
        input.dispatchEvent(new Event('change', { bubbles: true }));
      }, dim);
    }
    await page.fill(editor + ' input[type=number]', String(offset));
    await page.click(editor + ' button:has-text("Add Event")');
    await page.waitForFunction(([sel, n]) => document.querySelectorAll(sel).length === n,
      [editor + ' .lv-listbox tr[data-row]', before + 1]);
  }
  async function newScenario(name) {
    await openScenarioList();
    await admin.icon(page, 2).click();  // AddToList
    await page.locator(editor).waitFor();
    await page.fill(editor + ' input[type=text]', name);
  }
  const eventRows = () => page.$$eval(editor + ' .lv-listbox tr[data-row]',
    (rows) => rows.map((r) => [...r.children].map((c) => c.textContent)));
  const framesOf = (unit, from) => units.frames.filter((f) => f.unit === unit && f.ms >= from);
  const nowMs = () => Number(process.hrtime.bigint() / 1000000n);
  async function waitFrames(unit, from, count, ms) {
    const end = Date.now() + ms;
    while (Date.now() < end && framesOf(unit, from).length < count) await sleep(50);
    return framesOf(unit, from);
  }

  await check('a scenario of three events is made in the editor and stored with its name', async () => {
    await newScenario('Sunrise');
    await addEvent('Red', 0);
    await addEvent('Green', 1, 125);
    await addEvent('Blue', 3);
    const rows = await eventRows();
    expect(JSON.stringify(rows) === JSON.stringify([['Red', '0', '100%'], ['Green', '1', '50%'], ['Blue', '3', '50%']]),
      'rows ' + JSON.stringify(rows));
    const duration = await page.locator(editor + ' .lv-label', { hasText: 'Light scenario duration is' }).textContent();
    expect(duration === 'Light scenario duration is 00:00:04.00', duration);
    await shot('01-editor');
    await openScenarioList();
    const file = fs.readFileSync(lightsFile, 'utf8');
    expect(/<scenario id="S-\d{14}" name="Sunrise" period="1000" loops="0" dur="4"><event offset="0" t_id="L-20250101120000" dim="250"\/><event offset="1" t_id="L-20250101120001" dim="125"\/><event offset="3" t_id="L-20250101120002" dim="125"\/><\/scenario>/.test(file),
      'store: ' + file.slice(file.indexOf('<myscenarios')));
    expect(JSON.stringify(await rowNames()) === '["Sunrise"]', 'list ' + JSON.stringify(await rowNames()));
  });

  await check('a press on the row plays it: the unit gets each event at its step', async () => {
    const from = nowMs();
    await scenarioRow('Sunrise').locator('.lv-label.IDtxt').click();
    const frames = await waitFrames(0, from, 3, longWait);
    expect(frames.length === 3, 'frames ' + JSON.stringify(frames));
    expect(JSON.stringify(frames.map((f) => f.level)) === '[210,60,15]', 'levels ' + JSON.stringify(frames));
    // Each gap is its number of one-second steps. The player counts a step from the one before, so
    // a loaded machine makes a step late, never early (but for the earlier frame's own way, a
    // quarter step); a step late by three quarters of one or more would be taken for the next.
    const gaps = [frames[1].ms - frames[0].ms, frames[2].ms - frames[1].ms];
    const steps = gaps.map((ms) => Math.floor((ms + 250) / 1000));
    expect(JSON.stringify(steps) === '[1,2]', 'steps ' + JSON.stringify(gaps));
    await sleep(1500);
    expect(framesOf(0, from).length === 3, 'played on after its last step');
    // A press on a row shows no message.
    expect(await page.locator('.lv-msgbox').count() === 0, 'a message box came up');
  });

  await check('a new time unit and loop count are stored and played', async () => {
    await scenarioRow('Sunrise').locator('.lv-image').click();
    await page.locator(editor).waitFor();
    await select('seconds', '1/10 second');
    await select('Do not loop scenario', 'Loop scenario 2 times');
    const unit = await page.locator(editor + ' .lv-label', { hasText: /^1\/10 second$/ }).count();
    expect(unit === 1, 'unit label');
    await shot('02-time-unit-and-loops');
    await openScenarioList();
    const file = fs.readFileSync(lightsFile, 'utf8');
    expect(/name="Sunrise" period="100" loops="2" dur="4"/.test(file), 'store: ' + file.slice(file.indexOf('<myscenarios')));
    const from = nowMs();
    await scenarioRow('Sunrise').locator('.lv-label.IDtxt').click();
    const frames = await waitFrames(0, from, 9, longWait);
    expect(frames.length === 9, 'frames ' + JSON.stringify(frames));
    expect(JSON.stringify(frames.map((f) => f.level)) === '[210,60,15,210,60,15,210,60,15]', 'levels');
    // Three passes of steps 0 to 4 at 100 ms: 13 steps from the first frame to the last.
    const span = frames[8].ms - frames[0].ms;
    expect(span > 1000 && span < 2200, 'span ' + span);
    await sleep(600);
    expect(framesOf(0, from).length === 9, 'more than three passes');
  });

  await check('deleting a scenario while another plays stops only the deleted one', async () => {
    await newScenario('Party');
    await addEvent('Blink', 0);
    await select('seconds', '1/10 second');
    await select('Do not loop scenario', 'Loop scenario 3600 times');
    await openScenarioList();
    expect(JSON.stringify(await rowNames()) === '["Sunrise","Party"]', 'list ' + JSON.stringify(await rowNames()));
    const from = nowMs();
    await scenarioRow('Party').locator('.lv-label.IDtxt').click();
    await scenarioRow('Sunrise').locator('.lv-label.IDtxt').click();
    await waitFrames(0, from, 1, longWait);
    await scenarioRow('Sunrise').locator('.lv-label.LablesRight').click();
    await page.waitForFunction(() => document.querySelectorAll('.lv-container.tbl > .lv-container.MenuBkgnd').length === 1);
    const deleted = nowMs();
    // The other plays on (eight more steps, however slow the machine), the deleted one not at all.
    await poll(() => framesOf(1, deleted + 150).length, (n) => n >= 8, 'the other stopped', String, longWait);
    expect(framesOf(0, deleted + 150).length === 0, 'the deleted scenario played on');
    const file = fs.readFileSync(lightsFile, 'utf8');
    expect(!file.includes('Sunrise') && file.includes('name="Party"'), 'store: ' + file.slice(file.indexOf('<myscenarios')));
    expect(JSON.stringify(await rowNames()) === '["Party"]', 'list ' + JSON.stringify(await rowNames()));
    await shot('03-after-delete');

    // The mobile scenarios page shows the other one playing, and stops it.
    const phoneContext = await browser.newContext({ viewport: { width: 390, height: 844 } });
    const phone = await phoneContext.newPage();
    await phone.goto(base + '/');
    await phone.fill('input[name=pw]', password);
    await Promise.all([phone.waitForNavigation(), phone.click('input[type=submit]')]);
    await phone.goto(base + '/scenarios');
    const stop = phone.locator('a[href^="/scenarios?stop="]');
    expect(await stop.count() === 1, 'no stop link: ' + await phone.content());
    await Promise.all([phone.waitForNavigation(), stop.click()]);
    // Stopped: no step for ten step times (one plays each 1/10 second), however late the last
    // ones reach the unit on a slow machine.
    const stopped = nowMs();
    const quiet = () => {
      const after = framesOf(1, stopped);
      return nowMs() - (after.length ? after[after.length - 1].ms : stopped);
    };
    await poll(quiet, (ms) => ms >= 1000, 'still playing after the stop', String, 15000);
    expect(await phone.locator('a[href^="/scenarios?stop="]').count() === 0, 'still shown as playing');
    await phoneContext.close();
  });

  await browser.close();
  units.proc.kill();
}

run(main);
