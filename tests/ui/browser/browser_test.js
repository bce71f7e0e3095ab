// Drives the toolkit's test page in headless Chromium: every control renders and sends its
// events in order. Usage: node browser_test.js <ui_test_server> <artifacts folder>
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium, launchOptions, longWait } = require('../../support/browser.js');
const { startServer } = require('./ui_server.js');

const [serverBin, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
let passed = 0, failed = 0;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
  const { proc, base } = await startServer(serverBin, artifacts);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    ...launchOptions, acceptDownloads: true,
    viewport: { width: 1100, height: 760 },
  });
  const page = context.pages()[0] || await context.newPage();
  const responses = [];
  page.on('response', async (r) => {
    if (r.url().endsWith('/ui/event')) responses.push(await r.json().catch(() => ({})));
  });

  const log = async () => (await (await fetch(base + '/log')).json());
  async function waitLog(line, ms = longWait) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      if ((await log()).includes(line)) return true;
      await sleep(25);
    }
    throw new Error('no "' + line + '" in ' + JSON.stringify(await log()));
  }
  async function check(name, fn) {
    try { await fn(); passed++; console.log('ok   ' + name); }
    catch (e) { failed++; console.log('FAIL ' + name + ': ' + e.message); }
  }
  const expect = (cond, what) => { if (!cond) throw new Error(what); };
  const since = async (n) => (await log()).slice(n);
  async function waitSince(n, line, ms = longWait) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      if ((await since(n)).includes(line)) return;
      await sleep(25);
    }
    throw new Error('no "' + line + '" in ' + JSON.stringify(await since(n)));
  }

  await page.goto(base + '/');
  await check('page shows and reports Shown', async () => {
    await waitLog('page shown');
    for (const k of ['label', 'button', 'textfield', 'textarea', 'checkbox', 'popup', 'listbox', 'slider',
      'segmented', 'image', 'link', 'rectangle', 'separator', 'wheel', 'htmlviewer', 'uploader', 'map', 'timer', 'dialog'])
      expect(await page.locator('.lv-' + k).count() > 0, 'missing ' + k);
    // Markup in a text shows as text: unescaped, "<b>x</b>" would become a bold "x".
    expect((await page.locator('.lv-label').first().textContent()) === '<b>x</b> & "Lighting" \u2022 \u00e5\u00e4\u00f6', 'escaped title');
    expect(await page.locator('.lv-label b').count() === 0, 'markup in a label became an element');
    expect(await page.title() === 'Toolkit test page', 'a script in the HTML viewer ran');
    expect(await page.locator('.lv-textfield[type=password]').getAttribute('autocomplete') === 'new-password', 'password autocomplete');
  });

  await check('controls sit at their bounds with the cursor they were given', async () => {
    const seen = await page.evaluate(() => {
      const at = (sel) => {
        const el = document.querySelector(sel);
        const box = el.getBoundingClientRect(), outer = el.parentElement.getBoundingClientRect();
        return [box.left - outer.left, box.top - outer.top, box.width, box.height, getComputedStyle(el).cursor];
      };
      return { image: at('.lv-image'), button: at('.lv-button'), label: at('.lv-label') };
    });
    const top = (sel) => page.evaluate((s) => parseInt(document.querySelector(s).style.top, 10), sel);
    const want = { image: [470, await top('.lv-image'), 30, 30, 'pointer'],
      button: [10, await top('.lv-button'), 100, 24, 'pointer'], label: [10, 10, 400, 24, 'auto'] };
    for (const k of Object.keys(want)) expect(JSON.stringify(seen[k]) === JSON.stringify(want[k]), k + ' ' + JSON.stringify(seen[k]));
  });

  await check('button press and action arrive in order', async () => {
    const n = (await log()).length;
    await page.click('button:has-text("Button")');
    await waitLog('btn action');
    const l = await since(n);
    expect(l.indexOf('btn down') === 0 && l.indexOf('btn action') === 1, JSON.stringify(l));
  });

  await check('key presses carry the key code and the text as typed', async () => {
    const field = page.locator('.lv-textfield').first();
    await field.click();
    await page.keyboard.type('abc');
    await page.keyboard.press('Enter');
    await waitLog('key 13 abc');
    // Each key's handler sees the text with that key in it.
    const keys = (await log()).filter((l) => l.startsWith('key '));
    expect(['key 65 a', 'key 66 ab', 'key 67 abc'].every((k) => keys.includes(k)), JSON.stringify(keys));
  });

  await check('check box, popup, list cell and segment events', async () => {
    await page.click('.lv-checkbox:has-text("Check me") input');
    await waitLog('check 1');
    await page.selectOption('.lv-popup', { label: 'green' });
    await waitLog('popup 2 G');
    await page.click('.lv-listbox tr[data-row="2"] td[data-col="1"]');
    await waitLog('cell 2,1 tag2');
    await page.locator('.lv-listbox tr.lv-selected[data-row="2"]').waitFor();
    await page.click('.lv-segment:has-text("Input 1")');
    await waitLog('segment 2');
    await page.locator('.lv-segment.lv-selected:has-text("Input 1")').waitFor();
  });

  await check('a live slider drag sends throttled values and is never echoed', async () => {
    const slider = page.locator('.lv-slider input').first();
    const id = await page.locator('.lv-slider').first().getAttribute('id');
    const box = await slider.boundingBox();
    const n = (await log()).length;
    const r0 = responses.length;
    await page.evaluate(() => { window.lvInputs = 0; document.addEventListener('input', () => window.lvInputs++); });
    await page.mouse.move(box.x + 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 30 });
    await sleep(120);
    await page.mouse.move(box.x + box.width + 20, box.y + box.height / 2, { steps: 30 });
    await page.mouse.up();
    await waitLog('slider 250');
    const inputs = await page.evaluate(() => window.lvInputs);
    const values = (await since(n)).filter((s) => s.startsWith('slider '));
    expect(values.length >= 2 && values.length <= inputs, 'reports: ' + values.length + ' of ' + inputs);
    expect(values[values.length - 1] === 'slider 250', 'final value');
    await page.waitForFunction(() => [...document.querySelectorAll('.lv-slider input')][1].value === '77');
    await sleep(200);
    const echoed = responses.slice(r0).some((a) => (a.ops || []).some((o) => o.id === id && 'val' in o));
    expect(!echoed, 'slider value echoed');
    expect(await page.locator('.lv-slider input').nth(1).inputValue() === '77', 'server change sent');
    await page.locator('.lv-label:text-is("250")').waitFor();
    // However slow the mouse steps are, inputs that come within one throttle period go as one report.
    const b = (await log()).length;
    await page.evaluate(() => {
      const input = document.querySelector('.lv-slider input');
      for (let v = 200; v <= 249; v++) { input.value = String(v); input.dispatchEvent(new Event('input', { bubbles: true })); }
    });
    await waitSince(b, 'slider 249');
    await sleep(200);
    const burst = (await since(b)).filter((s) => s.startsWith('slider '));
    expect(JSON.stringify(burst) === JSON.stringify(['slider 249']), 'burst reports: ' + JSON.stringify(burst));
  });

  await check('a press released on another control sends no release', async () => {
    const a = await page.locator('.lv-label:has-text("Press A")').boundingBox();
    const b = await page.locator('.lv-label:has-text("Press B")').boundingBox();
    const n = (await log()).length;
    await page.mouse.move(a.x + 5, a.y + 5);
    await page.mouse.down();
    await page.mouse.move(b.x + 5, b.y + 5);
    await page.mouse.up();
    await page.mouse.move(a.x + 5, a.y + 5);
    await page.mouse.down();
    await page.mouse.up();
    await waitLog('A up');
    expect(JSON.stringify(await since(n)) === JSON.stringify(['A down', 'A down', 'A up']), JSON.stringify(await since(n)));
  });

  await check('mouse-down reaches a field shown as disabled, which cannot be edited', async () => {
    const disabled = page.locator('.lv-textfield.lv-disabled');
    await disabled.click();
    await waitLog('disabled field down');
    await page.keyboard.type('zz');
    expect(await disabled.inputValue() === 'cannot edit', 'edited');
  });

  await check('every event carries the values of inputs that changed without an event', async () => {
    await page.locator('.lv-textfield').nth(5).fill('quiet text');
    await page.click('button:has-text("Read plain")');
    await waitLog('plain quiet text');
  });

  await check('a text field its box cuts shows its whole text on hover, a password field never', async () => {
    const long = 'a text far longer than the box it stands in';
    const plain = page.locator('.lv-textfield').nth(5), password = page.locator('.lv-textfield[type=password]');
    for (const [what, field, text, want] of [['password', password, 'a-secret-far-longer-than-its-box', null],
      ['cut text', plain, long, long], ['short text', plain, 'short', null]]) {
      await field.fill(text);
      await page.mouse.move(0, 0);  // the title is set as the pointer comes over the field
      await field.hover();
      expect(await field.getAttribute('title') === want, what + ' titled ' + JSON.stringify(await field.getAttribute('title')));
    }
  });

  await check('text changes arrive in order as typed', async () => {
    await page.locator('.lv-textfield').nth(6).click();
    await page.keyboard.type('xyz');
    await waitLog('typed xyz');
    const typed = (await log()).filter((l) => l.startsWith('typed '));
    expect(JSON.stringify(typed) === JSON.stringify(['typed x', 'typed xy', 'typed xyz']), JSON.stringify(typed));
  });

  await check('a popup press reaches the server before its change', async () => {
    const n = (await log()).length;
    const popup = page.locator('.lv-popup').nth(1);
    await popup.dispatchEvent('mousedown');
    await popup.selectOption({ label: 'one' });
    await waitLog('guarded one');
    expect(JSON.stringify(await since(n)) === JSON.stringify(['guarded down', 'guarded one']), JSON.stringify(await since(n)));
  });

  await check('browser location', async () => {
    await context.grantPermissions(['geolocation'], { origin: base });
    await context.setGeolocation({ latitude: 59.33, longitude: 18.06 });
    await page.click('button:has-text("Locate")');
    await waitLog('found 593 180');
  });

  await check('text drag and drop gives the source control', async () => {
    await page.dragAndDrop('.lv-label:has-text("SRC-1")', '.lv-label:has-text("drop here")');
    await waitLog('drop SRC-1');
  });

  await check('a dialog shows, raises Shown on each showing and is dismissed', async () => {
    expect(!(await log()).includes('dialog shown'), 'Shown while hidden');
    for (let i = 0; i < 2; i++) {
      const n = (await log()).length;
      await page.click('button:has-text("Dialog")');
      await page.locator('.lv-dialog', { hasText: 'A dialog' }).waitFor({ state: 'visible' });
      await waitLog('dialog text shown');
      await page.click('button:has-text("Done")');
      await waitLog('dialog dismissed');
      await page.locator('.lv-dialog', { hasText: 'A dialog' }).waitFor({ state: 'hidden' });
      const l = await since(n);
      expect(JSON.stringify(l) === JSON.stringify(['dialog shown', 'dialog text shown', 'dialog dismissed']), JSON.stringify(l));
    }
  });

  await check('two message boxes show one after the other with their line breaks', async () => {
    await page.click('button:has-text("Messages")');
    const text = page.locator('.lv-msgtext');
    await text.waitFor();
    expect(await text.textContent() === 'First message\nsecond line', 'first');
    expect(await page.locator('.lv-msgbox').count() === 1, 'one at a time');
    await page.click('.lv-msgbox button');
    expect(await text.textContent() === 'Second message', 'second');
    await page.click('.lv-msgbox button');
    expect(await page.locator('.lv-msgbox').count() === 0, 'all closed');
  });

  await check('focus set from the server', async () => {
    await page.click('button:has-text("Focus")');
    await page.waitForFunction(() => document.activeElement && document.activeElement.classList.contains('lv-textfield'));
  });

  await check('upload with a per-file veto', async () => {
    await page.setInputFiles('.lv-uploader input[type=file]', [
      { name: 'a.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') },
      { name: 'b.exe', mimeType: 'application/octet-stream', buffer: Buffer.from('MZ') }]);
    await waitLog('added b.exe 2');
    await page.waitForFunction(() => document.querySelectorAll('.lv-file').length === 1);
    await page.click('button:has-text("Upload")');
    await waitLog('uploaded a.txt:hello');
  });

  await check('download of a session file', async () => {
    const [dl] = await Promise.all([page.waitForEvent('download'), page.click('button:has-text("Download")')]);
    const file = await dl.path();
    expect(fs.readFileSync(file, 'utf8') === 'downloaded content\n', 'content');
    expect(dl.suggestedFilename().includes('sum'), dl.suggestedFilename());
  });

  await check('a container closed in its own handler', async () => {
    await page.click('button:has-text("Embed")');
    await page.click('button:has-text("Close me")');
    await waitLog('sub closed in handler');
    const l = await log();
    expect(l.indexOf('sub close event') === l.indexOf('sub closed in handler') - 1, 'close event first');
    await page.locator('button:has-text("Close me")').waitFor({ state: 'detached' });
  });

  await check('map click with a marker', async () => {
    const box = await page.locator('.lv-map').boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await waitLog('map 1');
    await page.locator('.lv-map .leaflet-marker-icon').waitFor();
  });

  await check('a timer whose period changes, without queued ticks', async () => {
    const times = [];
    const onRequest = (r) => {
      if (r.url().endsWith('/ui/event') && (r.postData() || '').includes('"tick"')) times.push(Date.now());
    };
    page.on('request', onRequest);
    await page.click('button:has-text("Timer")');
    await waitLog('tick 6');
    await sleep(500);
    page.off('request', onRequest);
    const ticks = (await log()).filter((s) => s.startsWith('tick '));
    expect(ticks.length === 6, 'ticks after off: ' + ticks.length);
    // 1000 ms until the second tick, 100 ms after it
    const gaps = times.slice(2).map((t, i) => t - times[i + 1]).sort((a, b) => a - b);
    expect(times[1] - times[0] > 700 && gaps[1] < 500, 'gaps ' + JSON.stringify(times.map((t) => t - times[0])));
  });

  await page.screenshot({ path: path.join(artifacts, 'test-page.png') });

  await check('a post lost once, before or after the server ran it, is sent again and runs once', async () => {
    for (const when of ['before', 'after']) {
      const n = (await log()).length;
      let dropped = 0;
      const posts = [];
      await page.route('**/ui/event', async (route) => {
        posts.push(route.request().postData());
        if (dropped++ > 0) return route.continue();
        if (when === 'after') await route.fetch();  // the server runs it; the answer is lost
        return route.abort('connectionreset');
      });
      await page.click('button:has-text("Button")');
      await page.locator('.lv-checkbox:has-text("Check me") input').click();
      await waitSince(n, 'check ' + (when === 'before' ? '0' : '1'));
      await page.unroute('**/ui/event');
      const l = await since(n);
      const want = ['btn down', 'btn action', 'check ' + (when === 'before' ? '0' : '1')];
      expect(JSON.stringify(l) === JSON.stringify(want), when + ': ' + JSON.stringify(l));
      const seqs = posts.map((p) => JSON.parse(p).seq);
      expect(seqs[0] === seqs[1] && seqs[2] === seqs[1] + 1, when + ': numbers ' + JSON.stringify(seqs));
      expect(await page.locator('#lv-disconnect').isHidden(), 'the page ended');
    }
  });

  await check('out of contact the page says so and recovers when the server answers again', async () => {
    // Events are cut off before the click and heartbeats only after it: a heartbeat lost while a
    // slow machine gets to the click would show the notice over the button first.
    const refuse = (route) => route.abort('connectionrefused');
    await page.route('**/ui/event', refuse);
    const n = (await log()).length;
    const offline = page.locator('#lv-offline');
    try {
      await page.click('button:has-text("Button")');
      await page.route('**/ui/ping', refuse);
      await offline.waitFor({ state: 'visible', timeout: 15000 });
    } finally {
      await page.unroute('**/ui/event');
      await page.unroute('**/ui/ping');
    }
    expect((await offline.textContent()).trim() === 'The application has gone off-line. Please try again later.',
      await offline.textContent());
    await waitSince(n, 'btn action');
    await offline.waitFor({ state: 'hidden' });
    expect(JSON.stringify(await since(n)) === JSON.stringify(['btn down', 'btn action']), JSON.stringify(await since(n)));
    expect(await page.locator('#lv-disconnect').isHidden(), 'the page ended');
  });

  await check('a shown dialog keeps Tab and Enter, Escape presses its cancel button', async () => {
    await page.click('button:has-text("Dialog")');
    await page.locator('.lv-dialog', { hasText: 'A dialog' }).waitFor({ state: 'visible' });
    await waitLog('dialog text shown');
    const inDialog = () => page.evaluate(() => !!document.activeElement.closest('.lv-dialog'));
    expect(await inDialog(), 'focus did not move into the dialog');
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press(i % 3 ? 'Tab' : 'Shift+Tab');
      expect(await inDialog(), 'Tab left the dialog: ' + await page.evaluate(() => document.activeElement.outerHTML.slice(0, 80)));
    }
    const n = (await log()).length;
    await page.locator('.lv-dialog', { hasText: 'A dialog' }).locator('input').focus();
    await page.keyboard.press('Enter');
    await waitSince(n, 'dialog key 13');
    // Clicks and key presses behind the sheet reach nothing.
    await page.locator('button:has-text("Button")').dispatchEvent('click');
    await page.mouse.click(5, 5);
    // A forged post for a control behind the dialog is refused by the server.
    const btn = await page.locator('button:has-text("Button")').getAttribute('id');
    const status = await page.evaluate(async (id) => (await fetch('/ui/event', { method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-LV-Token': document.body.dataset.token },
      body: JSON.stringify({ ev: { id, type: 'ac' }, values: {} }) })).status, btn);
    expect(status === 200, 'forged post: ' + status);
    await page.keyboard.press('Escape');
    await waitSince(n, 'dialog dismissed');
    await page.locator('.lv-dialog', { hasText: 'A dialog' }).waitFor({ state: 'hidden' });
    // The Tab and Shift presses above may still be arriving; only what follows them matters here.
    const l = (await since(n)).filter((s) => s !== 'dialog key 9' && s !== 'dialog key 16');
    expect(JSON.stringify(l) === JSON.stringify(['dialog key 13', 'dialog cancel', 'dialog dismissed']), JSON.stringify(l));
    expect(await page.evaluate(() => document.activeElement.textContent) === 'Dialog', 'focus went back');
  });

  await check('typing fast into a field that rewrites itself keeps every character', async () => {
    const typed = 'abcdefghijklmnop';
    const field = page.locator('.lv-textfield[placeholder="upper"]');
    await field.click();
    await page.keyboard.type(typed, { delay: 30 });
    const want = typed.toUpperCase();
    await waitLog('upper ' + want);
    await page.waitForFunction((w) => document.querySelector('.lv-textfield[placeholder="upper"]').value === w, want, { timeout: 3000 });
    await sleep(300);
    expect(await field.inputValue() === want, 'screen: ' + await field.inputValue());
    const uppers = (await log()).filter((l) => l.startsWith('upper '));
    expect(uppers[uppers.length - 1] === 'upper ' + want, 'server: ' + uppers[uppers.length - 1]);
  });

  await check('a click in a list of 1,000 rows moves those rows only', async () => {
    const list = page.locator('.lv-listbox').nth(1);
    expect(await list.locator('tr').count() === 1000, 'rows');
    for (const r of [500, 501]) {
      const [resp] = await Promise.all([
        page.waitForResponse((x) => x.url().endsWith('/ui/event') && (x.request().postData() || '').includes('"cell"')),
        list.locator(`tr[data-row="${r}"] td[data-col="1"]`).click()]);
      const bytes = (await resp.body()).length;
      const answer = await resp.json();
      expect(bytes < 2048, r + ': ' + bytes + ' bytes');
      expect(!(answer.ops || []).some((o) => 'html' in o), 'the table was sent');
      await waitLog('big ' + r);
      await list.locator(`tr.lv-selected[data-row="${r}"]`).waitFor();
    }
    expect(await list.locator('tr.lv-selected').count() === 1, 'one selection');
    expect(await list.locator('tr').count() === 1000, 'rows after');
  });

  await check('a double click on a slow action runs it once, and the page shows it is busy', async () => {
    const n = (await log()).length;
    await page.locator('button:has-text("Slow")').dblclick();
    await page.waitForFunction(() => document.body.classList.contains('lv-busy'), null, { timeout: 1000 });
    await page.waitForFunction(() => !document.body.classList.contains('lv-busy'), null, { timeout: 5000 });
    await sleep(300);
    const l = await since(n);
    expect(JSON.stringify(l) === JSON.stringify(['slow start']), JSON.stringify(l));
  });

  await check('every heartbeat is read to its end', async () => {
    const failedPings = [];
    const onFail = (r) => { if (r.url().endsWith('/ui/ping')) failedPings.push(r.failure()); };
    page.on('requestfailed', onFail);
    for (let i = 0; i < 3; i++) {
      await page.waitForEvent('requestfinished', { predicate: (r) => r.url().endsWith('/ui/ping'), timeout: 5000 });
    }
    page.off('requestfailed', onFail);
    expect(!failedPings.length, 'pings failed: ' + JSON.stringify(failedPings));
  });

  const scrollToTop = () => page.evaluate(() => { document.querySelector('.lv-page').scrollTop = 0; });

  await check('focus handed back by a closing message box raises no new focus event', async () => {
    await scrollToTop();
    const box = page.locator('.lv-msgbox');
    for (const close of ['Enter', 'Escape', 'click']) {
      const n = (await log()).length;
      await page.locator('button:has-text("Slow")').focus();
      await page.keyboard.press('Tab');
      await box.waitFor();
      if (close === 'click') await box.locator('button').click();
      else await page.keyboard.press(close);
      await box.waitFor({ state: 'detached' });
      expect(await page.evaluate(() => document.activeElement.placeholder) === 'greeter', close + ': focus not handed back');
      // Events go in order: a focus event raised by the hand-back would come before this press.
      await page.click('button:has-text("Button")');
      await waitSince(n, 'btn action');
      const l = await since(n);
      expect(JSON.stringify(l) === JSON.stringify(['got focus', 'btn down', 'btn action']), close + ': ' + JSON.stringify(l));
      expect(await box.count() === 0, close + ': another box');
    }
  });

  await check("a dialog in a pane is drawn above the page's logo, dims the page and wears its style", async () => {
    await scrollToTop();
    await page.click('button:has-text("Confirm")');
    const sheet = page.locator('.lv-sheet:has-text("Delete everything?")');
    await sheet.waitFor({ state: 'visible' });
    await page.waitForFunction(() => [...document.querySelectorAll('.lv-sheet')].every((s) => !s.getAnimations().length));
    const seen = await page.evaluate(() => {
      const s = [...document.querySelectorAll('.lv-sheet')].find((e) => e.textContent.includes('Delete everything?'));
      const box = s.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + 10);
      return { onTop: s.contains(hit), hit: hit.className, backdrop: getComputedStyle(s.parentElement).backgroundColor,
        sheet: getComputedStyle(s).backgroundColor, text: getComputedStyle(s.querySelector('.lv-label')).color };
    });
    expect(seen.onTop, 'drawn over the sheet: ' + seen.hit);
    expect(seen.backdrop === 'rgba(0, 0, 0, 0.35)', 'backdrop ' + seen.backdrop);
    expect(seen.sheet === 'rgb(40, 40, 40)' && seen.text === 'rgb(180, 180, 180)', 'sheet ' + seen.sheet + ', text ' + seen.text);
    await page.screenshot({ path: path.join(artifacts, 'dialog-over-logo.png') });
    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'hidden' });
  });

  await check('a check box caption longer than its box wraps within it', async () => {
    const seen = await page.evaluate(() => {
      const boxes = [...document.querySelectorAll('.lv-checkbox')];
      const long = boxes.find((b) => b.textContent.startsWith('Monitor')), short = boxes.find((b) => b.textContent === 'Check me');
      const b = long.getBoundingClientRect(), t = long.querySelector('span').getBoundingClientRect();
      return { inside: t.right <= b.right + 0.5 && t.bottom <= b.bottom + 0.5,
        lines: Math.round(t.height / short.querySelector('span').getBoundingClientRect().height) };
    });
    expect(seen.inside && seen.lines === 2, JSON.stringify(seen));
    await page.locator('.lv-checkbox:has-text("Monitor")').screenshot({ path: path.join(artifacts, 'wrapped-caption.png') });
  });

  await check("form controls take the labels' font unless their named style sets one", async () => {
    const seen = await page.evaluate(() => {
      const font = (sel) => { const s = getComputedStyle(document.querySelector(sel)); return s.fontSize + ' ' + s.fontFamily; };
      return { label: font('.lv-label'), popup: font('.lv-popup:not(.TabText)'), field: font('.lv-textfield'),
        area: font('.lv-textarea'), chooser: font('.lv-uploader input'),
        styled: getComputedStyle(document.querySelector('.lv-popup.TabText')).fontSize };
    });
    expect(['popup', 'field', 'area', 'chooser'].every((k) => seen[k] === seen.label), JSON.stringify(seen));
    expect(seen.styled === '10px', 'named style size ' + seen.styled);
  });

  await check('a tab bar on a dark pane wears its named styles and every tab is readable', async () => {
    const tabs = await page.evaluate(() => {
      const colours = (t) => (t.match(/rgba?\([^)]*\)/g) || []).map((c) => c.match(/[\d.]+/g).map(Number));
      const lum = (c) => c.slice(0, 3).map((v) => (v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)
        .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
      const contrast = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
      // The colours text is drawn on: the nearest gradient or opaque colour of the element or its ancestors.
      const backdrop = (el) => {
        for (let e = el; e; e = e.parentElement) {
          const s = getComputedStyle(e), stops = colours(s.backgroundImage), fill = colours(s.backgroundColor)[0];
          if (stops.length) return stops;
          if (fill && (fill.length < 4 || fill[3] > 0)) return [fill];
        }
        return [[255, 255, 255]];
      };
      return [...document.querySelectorAll('.lv-segmented.TabText .lv-segment')].map((t) => {
        const s = getComputedStyle(t), text = colours(s.color)[0];
        return { tab: t.textContent, selected: t.classList.contains('lv-selected'), color: s.color,
          background: s.backgroundImage, contrast: Math.min(...backdrop(t).map((b) => contrast(text, b))).toFixed(1) };
      });
    });
    const selected = tabs.filter((t) => t.selected), others = tabs.filter((t) => !t.selected);
    expect(selected.length === 1 && selected[0].color === 'rgb(230, 230, 230)' &&
      /rgb\(127, 153, 178\).*rgb\(102, 127, 153\)/.test(selected[0].background), 'selected ' + JSON.stringify(selected));
    // The selected style's own colours are dimmer than body text, yet far from light on light grey (1.3).
    expect(selected[0].contrast >= 2, 'selected contrast ' + selected[0].contrast);
    expect(others.length === 2 && others.every((t) => t.color === 'rgb(60, 60, 60)' && t.contrast >= 4.5),
      'unselected ' + JSON.stringify(others));
    await page.locator('.lv-segmented.TabText').screenshot({ path: path.join(artifacts, 'tab-bar.png') });
  });

  await check('a link to a camera stream keeps its address', async () => {
    expect(await page.locator('a.lv-link:has-text("stream")').getAttribute('href') === 'rtsp://cam.local:554/live.sdp', 'no address');
  });

  await check('session time-out shows the logged-out notice', async () => {
    await page.click('button:has-text("Short idle")');
    await page.locator('#lv-disconnect').waitFor({ state: 'visible', timeout: 5000 });
    const text = await page.locator('#lv-disconnect-caption').textContent();
    expect(text.includes('You have been logged out due to inactivity.'), text);
    expect(await page.locator('#lv-disconnect-caption a').getAttribute('href') === '/?admin=OK', 'link');
    await page.screenshot({ path: path.join(artifacts, 'logged-out.png') });
  });

  await check('a reload is answered from validators', async () => {
    // A page of its own (its session replaces the main page's cookie, so this comes last):
    // routing on the main page keeps that page's cache off.
    const other = await context.newPage();
    const cdp = await context.newCDPSession(other);
    await cdp.send('Network.enable');
    const urls = new Map(), moved = new Map();
    cdp.on('Network.responseReceived', (e) => urls.set(e.requestId, e.response.url.replace(base, '')));
    cdp.on('Network.loadingFinished', (e) => moved.set(urls.get(e.requestId), e.encodedDataLength));
    const mapShown = () => other.locator('.lv-map.leaflet-container').waitFor();
    await other.goto(base + '/');
    await mapShown();
    moved.clear();
    await other.reload();
    await mapShown();
    await sleep(300);
    for (const f of ['/ui/lv-ui.js', '/ui/lv-ui.css', '/ui/leaflet/leaflet.js']) {
      expect((moved.get(f) || 0) < 1000, f + ' moved again: ' + moved.get(f));
    }
    await other.close();
  });

  await context.close();
  proc.kill();
  fs.rmSync(profile, { recursive: true, force: true });
}

main().catch((e) => { console.error(e); failed++; }).finally(() => {
  console.log(passed + ' passed, ' + failed + ' failed');
  process.exit(failed ? 1 : 0);
});
