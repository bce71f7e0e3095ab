// Drives the camera panel and the recordings list of the running daemon in headless Chromium:
// a camera is added, given a kind and registered with the simulated camera, and saved; the
// camera's event then sets the alarm off through the trigger path, whose recording (made by a
// stub recorder) is listed, downloaded and deleted.
// Usage: node camera_views_browser_test.js <lumivantad> <camera_sim> <artifacts folder>
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { chromium, launchOptions } = require('../../../support/browser.js');
const { expect, poll, settled, tabTo, longWait, checks, readMenu, adminPage } = require('../../admin_browser.js');

const [daemonBin, cameraBin, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const self = process.env.LV_SELF_IP || '127.0.0.1';
const cameraIp = (process.env.LV_LAN_IPS || '127.0.0.2').split(' ')[0];
const base = 'http://' + self + ':18080';
const { check, run } = checks();

// The home folder: the preferences (admin password, the alarm armed, the stub recorder as the
// media player), an empty lights store, an alarm store without cameras, and the recording folder.
// The daemon is root in its namespace, so it records as the store's `recusr` through runuser,
// which a stub stands in for too (the namespace cannot change users).
const home = fs.mkdtempSync(path.join(artifacts, 'home-'));
const prefs = path.join(home, '.config', 'LumivantaDaemonPrefs');
const rec = path.join(home, 'rec');
const recorder = path.join(home, 'bin', 'cvlc');
fs.mkdirSync(prefs, { recursive: true, mode: 0o700 });
fs.mkdirSync(rec);
fs.mkdirSync(path.dirname(recorder));
// The recorder writes its file beside and renames it, so that the file is whole once it is there.
fs.writeFileSync(recorder, '#!/bin/sh\n' +
  'for a in "$@"; do case "$a" in file/mp4:*) f="${a#file/mp4:}"; ' +
  'printf "%s" "recorded: $*" > "$f.part" && mv "$f.part" "$f";; esac; done\n',
  { mode: 0o755 });
fs.writeFileSync(path.join(home, 'bin', 'runuser'),
  '#!/bin/sh\nwhile [ $# -gt 0 ] && [ "$1" != -- ]; do shift; done\nshift\nexec "$@"\n', { mode: 0o755 });
fs.writeFileSync(path.join(prefs, 'LumivantaDaemon_prefs.xml'),
  '<?xml version="1.0"?>\n<LumivantaDaemon><dpw>admin-pw</dpw><ipalarm>1</ipalarm>' +
  '<alarmstate>2</alarmstate><theme>0</theme><vlcloc>' + recorder + '</vlcloc></LumivantaDaemon>',
  { mode: 0o600 });
fs.writeFileSync(path.join(prefs, 'Lumivanta_lights.xml'),
  '<?xml version="1.0"?>\n<LumivantaLight version="1"><myunits><units/></myunits><mysettings/>' +
  '<myschedules/><myzones/><myscenarios/></LumivantaLight>', { mode: 0o600 });
const alarmFile = path.join(prefs, 'Lumivanta_alarm.xml');
fs.writeFileSync(alarmFile,
  '<?xml version="1.0"?>\n<LumivantaAlarm recloc="' + rec + '" recusr="root"><cams/><actions>' +
  '<disarmed recdur="0" alert="0"/><homearmed recdur="0" alert="0"/><armed recdur="30" alert="0"/>' +
  '</actions><emails/><notifications><notification url=""/></notifications></LumivantaAlarm>',
  { mode: 0o600 });

// The simulated camera, asking for digest authentication, driven line by line.
function startCamera() {
  return new Promise((resolve, reject) => {
    const proc = spawn(cameraBin, [cameraIp, '80', 'admin', 'cam-pw'], { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: proc.stdout });
    const waiting = [];
    lines.on('line', (line) => {
      if (line === 'READY') resolve(camera);
      else if (waiting.length) waiting.shift()(line);
    });
    proc.on('exit', (c) => reject(new Error('camera exited ' + c)));
    const ask = (command) => new Promise((r) => { waiting.push(r); proc.stdin.write(command + '\n'); });
    const camera = {
      proc,
      requests: async () => JSON.parse(await ask('requests')),
      event: async () => Number((await ask('event')).split(' ')[1]),
    };
  });
}

async function main() {
  const camera = await startCamera();
  // The daemon detaches; its starter ends once it serves.
  await new Promise((resolve) => spawn(daemonBin, ['--port=18080', '--secureport=18443'], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: '', XDG_VIDEOS_DIR: path.join(home, 'Videos'),
      PATH: path.join(home, 'bin') + ':/usr/bin:/bin' },
    stdio: 'inherit',
  }).on('exit', resolve));
  await poll(async () => { try { return (await fetch(base + '/')).ok; } catch { return false; } },
    (ok) => ok, 'the daemon serves', String, 10000);

  const browser = await chromium.launch(launchOptions);
  const admin = adminPage(browser, base);
  const page = await admin.openPage();
  const view = '.lv-container.tbl > .lv-container';
  const at = (kind, left, top) => `${view} > .${kind}[style*="left:${left}px;"][style*="top:${top}px;"]`;
  const field = (top, left = 206) => at('lv-textfield', left, top);
  const kindPopup = at('lv-popup', 206, 156);
  const schemePopup = at('lv-popup', 206, 224);
  const button = (caption) => page.locator(`${view} button`, { hasText: caption });
  async function type(selector, text) {
    await page.fill(selector, text);
    await settled(page);
  }
  async function messages(count) {
    const texts = [];
    while (texts.length < count) {
      const text = page.locator('.lv-msgbox .lv-msgtext').first();
      await text.waitFor();
      texts.push(await text.textContent());
      await page.locator('.lv-msgbox button').first().click();
    }
    return texts;
  }
  const alarmStore = () => fs.readFileSync(alarmFile, 'utf8');
  const listed = () => page.locator(`${view} .lv-listbox tr[data-row]`).evaluateAll(
    (rows) => rows.map((r) => [...r.children].map((c) => c.textContent)));
  const puts = async () => (await camera.requests()).filter((r) => r.method === 'PUT');

  await check('a camera added from the alarm row opens in its panel', async () => {
    await admin.clickRow(page, 'Alarm Config');
    await admin.icon(page, 0).click();
    await admin.waitMenu(page, (m) => m.some((r) => r.text === '• New IP-Camera'), 'the new camera row');
    await admin.clickRow(page, '• New IP-Camera');
    await page.locator(field(20)).waitFor();
    expect(await page.inputValue(field(20)) === 'New IP-Camera', 'name');
    expect(await page.locator(kindPopup + ' option').count() === 5, 'the five kinds');
  });

  await check('a kind fills the addresses from what was typed', async () => {
    await type(field(20), 'Gate');
    await type(field(54), cameraIp);
    await type(field(88), 'admin');
    await type(field(122), 'cam-pw');
    await page.selectOption(kindPopup, { label: 'Axis IP Camera (Generic)' });
    await poll(() => page.inputValue(field(190)),
      (v) => v === `rtsp://admin:cam-pw@${cameraIp}/axis-media/media.amp?videocodec=h264`, 'stream');
    expect(await page.inputValue(field(224, 318)) === cameraIp + '/jpg/image.jpg', 'picture');
  });

  await check('the registration reaches the camera with its credentials', async () => {
    await page.selectOption(schemePopup, { label: 'http://' });
    await page.selectOption(kindPopup, { label: 'Hikvision Surveillance Center Registration Request' });
    const got = await poll(puts, (p) => p.length >= 2, 'two PUTs', JSON.stringify, longWait);
    expect(got[0].authorization === '', 'the first PUT carries no credentials');
    expect(/^Digest username="admin"/.test(got[1].authorization), got[1].authorization);
    expect(got[1].path === '/ISAPI/Event/notification/httpHosts/1', got[1].path);
    expect(got[1].content_type === "application/xml; charset='UTF-8'", got[1].content_type);
    expect(got[1].body.includes(`<ipAddress>${self}</ipAddress>\n<portNo>18080</portNo>`), got[1].body);
    // The field shows the registered stream once the camera's answer is in, after its PUTs.
    await poll(() => page.inputValue(field(190)), (v) => v === `rtsp://admin:cam-pw@${cameraIp}/live.sdp`, 'stream',
      JSON.stringify, longWait);
  });

  await check('"Save Cam" stores the camera', async () => {
    await button('Save Cam').click();
    expect((await messages(1))[0] === 'Saving Cam', 'message');
    const store = await poll(alarmStore, (s) => s.includes('name="Gate"'), 'the saved store', String, longWait);
    const cam = /<cam [^>]*\/>/.exec(store)[0];
    expect(cam.endsWith(`name="Gate" ip="${cameraIp}" un="admin" pw="cam-pw" ` +
      `vidURL="rtsp://admin:cam-pw@${cameraIp}/live.sdp" ` +
      `imgURL="http://${cameraIp}/Streaming/channels/1/picture" DA="1" HA="1" A="1"/>`), cam);
    await page.screenshot({ path: path.join(artifacts, 'camera-panel.png') });
  });

  await check('the camera\'s event sets the alarm off, which records it', async () => {
    expect(await camera.event() === 200, 'the trigger path answers');
    const recordings = () => fs.readdirSync(rec).filter((n) => /^\d{14}-1\.mp4$/.test(n))
      .map((n) => fs.readFileSync(path.join(rec, n), 'utf8'));
    await poll(recordings, (r) => r.some((text) => text.includes('rtsp://admin:cam-pw@')),
      'the recording of the stream', JSON.stringify, longWait);
    const files = fs.readdirSync(rec);
    expect(files.length === 1, JSON.stringify(files));
  });

  let recording;
  await check('the recordings list shows it and downloads it', async () => {
    recording = fs.readdirSync(rec)[0];
    await admin.clickRow(page, '• Recordings');
    const rows = await poll(listed, (r) => r.length === 1, 'one row');
    expect(rows[0][0] === recording && rows[0][1] === '.000 MB', JSON.stringify(rows));
    expect(await button('Download Recording').isDisabled(), 'download enabled without a selection');
    await page.locator(`${view} .lv-listbox tr[data-row="0"] td`).first().click();
    await poll(() => button('Download Recording').isEnabled(), (e) => e, 'download enabled');
    const [download] = await Promise.all([page.waitForEvent('download'),
      button('Download Recording').click()]);
    expect(download.suggestedFilename() === recording, download.suggestedFilename());
    const saved = path.join(artifacts, 'downloaded.mp4');
    await download.saveAs(saved);
    expect(fs.readFileSync(saved, 'utf8') === fs.readFileSync(path.join(rec, recording), 'utf8'), 'bytes');
    await page.screenshot({ path: path.join(artifacts, 'recordings.png') });
  });

  await check('"Delete Recording" deletes the file chosen with the keyboard alone', async () => {
    // The menu's rows open their views by Enter as by a click: away and back, for no choice.
    for (const text of ['Scenarios', '• Recordings']) {
      await tabTo(page, page.locator('#' + admin.row(await readMenu(page), text).id));
      await page.keyboard.press('Enter');
      await settled(page);
    }
    await poll(listed, (r) => r.length === 1, 'the list again');
    expect(await page.locator(`${view} .lv-listbox tr.lv-selected`).count() === 0, 'a row is chosen already');
    await tabTo(page, page.locator(`${view} .lv-listbox`));
    await page.keyboard.press('ArrowDown');
    const remove = page.locator(`${view} button`, { hasText: /^Delete Recording$/ });
    await poll(() => remove.isEnabled(), (e) => e, 'delete enabled');
    await tabTo(page, remove);
    await page.keyboard.press('Enter');
    await poll(listed, (r) => r.length === 0, 'the emptied list');
    expect(!fs.existsSync(path.join(rec, recording)), 'the file is still there');
  });

  await check('"Delete All Recordings" asks, then deletes the recordings and leaves everything else', async () => {
    fs.writeFileSync(path.join(rec, '20261214120000-1.mp4'), 'one');
    fs.writeFileSync(path.join(rec, '20261214120000_notification.txt'), 'two');
    fs.writeFileSync(path.join(rec, 'notes.txt'), 'not a recording');
    fs.mkdirSync(path.join(rec, 'kept'));
    await admin.clickRow(page, 'Scenarios');
    await admin.clickRow(page, '• Recordings');
    await poll(listed, (r) => r.length === 2, 'the two recordings alone');
    await button('Delete All Recordings').click();
    const confirm = page.locator('.lv-dialog button', { hasText: /^Delete All$/ });
    await confirm.waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('.lv-sheet')].every((s) => !s.getAnimations().length));
    // Nothing of the page (its logo) is drawn over the question.
    const covered = await page.evaluate(() => {
      const sheet = [...document.querySelectorAll('.lv-sheet')].find((s) => s.textContent.includes('Delete every'));
      const box = sheet.getBoundingClientRect();
      return [0.25, 0.5, 0.75].some((f) => !sheet.contains(document.elementFromPoint(box.left + f * box.width, box.top + 10)));
    });
    expect(!covered, 'the confirmation is drawn over');
    await page.screenshot({ path: path.join(artifacts, 'delete-all.png') });
    expect(fs.readdirSync(rec).length === 4, 'deleted before the confirmation');
    await confirm.click();
    await poll(listed, (r) => r.length === 0, 'the emptied list');
    const left = fs.readdirSync(rec).sort();
    expect(JSON.stringify(left) === '["kept","notes.txt"]', JSON.stringify(left));
  });

  await browser.close();
  camera.proc.kill();
}

run(main);
