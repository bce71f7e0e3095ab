// Drives the light-setting editor in headless Chromium against its test server: opening a setting
// from its row, a channel slider previewing live on the simulated unit, a hue lamp switched on the
// simulated bridge, a unit taken out, the view closed and every edit found in the saved store;
// then a second session's slider on a setting the first session deletes.
// Usage: node light_setting_editor_browser_test.js <light_setting_editor_test_server> <artifacts>
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium, launchOptions } = require('../../../support/browser.js');
const { sleep, expect, poll, drag, longWait, startServer, checks, adminPage } = require('../../admin_browser.js');

const [serverBin, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const { check, run } = checks();

const EVENING = 'L-20250101120000';

// The editors of the content pane from the top: the title bar, then one entry per unit or lamp
// editor with its name, its sliders and check boxes by position, and its "[X]".
function readEditors(page) {
  return page.evaluate(() => [...document.querySelectorAll('.lv-container.tbl > .lv-container')]
    .map((c) => {
      const at = (el) => ({ id: el.id, left: parseInt(el.style.left, 10), top: parseInt(el.style.top, 10) });
      const name = c.querySelector('.MenuTxtB, .MenuTxt, .Title');
      return {
        id: c.id, top: parseInt(c.style.top, 10), height: parseInt(c.style.height, 10),
        name: name ? name.textContent : '',
        sliders: [...c.querySelectorAll('.lv-slider')].map(at),
        boxes: [...c.querySelectorAll('.lv-checkbox')].map((b) => ({ ...at(b), text: b.textContent })),
        remove: ([...c.querySelectorAll('.lv-label')].find((l) => l.textContent === '[X]') || {}).id,
      };
    }).sort((a, b) => a.top - b.top));
}

// The stored setting "Evening" of a store text, parsed in the page.
function storedSetting(page, file) {
  return page.evaluate(([text, id]) => {
    const doc = new DOMParser().parseFromString(text, 'application/xml');
    const setting = doc.querySelector('mysettings > setting[id="' + id + '"]');
    if (!setting) return null;
    return [...setting.querySelectorAll('units > unit')].map((u) => ({
      mac: u.getAttribute('mac'),
      channels: [...u.children].map((c) => Object.fromEntries([...c.attributes].map((a) => [a.name, a.value]))),
    }));
  }, [file, EVENING]);
}

// The SetLights frames the unit got: their levels of channels 1 to 4.
async function unitLevels(base) {
  const text = await (await fetch(base + '/test/unit-frames')).text();
  return text.split('\n').filter((l) => l.startsWith('fe00'))
    .map((hex) => [1, 2, 3, 4].map((ch) => parseInt(hex.substr(2 + 2 * ch, 2), 16)));
}
const hueRequests = async (base) => (await (await fetch(base + '/test/hue')).text()).split('\n').filter(Boolean);

async function main() {
  const { proc, base } = await startServer(serverBin, artifacts);
  const browser = await chromium.launch({ ...launchOptions });
  const { openPage, storeFile, clickRow, pressArrow } = adminPage(browser, base);
  const waitStore = (cond, what) => poll(() => storeFile('lights'), cond, what, (f) => f.slice(0, 400), longWait);
  const page = await openPage();
  await pressArrow(page, 'Light Settings');

  // Opens "Evening" from its row in the list of all settings, in `p`: `count` containers.
  async function openEvening(p, count) {
    await clickRow(p, 'Light Settings');
    const icon = p.locator('.lv-container.tbl > .lv-container.MenuBkgnd', { hasText: 'Evening' })
      .locator('.lv-image').first();
    await icon.click();
    return poll(() => readEditors(p), (e) => e.length === count && e[0].name === 'Evening', 'the editor',
      (e) => JSON.stringify(e.map((x) => [x.name, x.top])));
  }
  const unitEditor = (editors, name) => editors.find((e) => e.name === name);
  // A unit editor's channel row i: its level slider (left 190) and check box, by their tops.
  const rowTops = [136, 170, 204, 238];
  const levelSlider = (editor, i) => editor.sliders.find((s) => s.left === 190 && s.top === rowTops[i]);

  let editors;
  await check('opening a setting shows its units and lamps and switches it on', async () => {
    editors = await openEvening(page, 5);
    expect(JSON.stringify(editors.map((e) => [e.name, e.top, e.height])) === JSON.stringify([
      ['Evening', 0, 134], ['Lounge', 134, 307], ['Hue lamp 1', 441, 223], ['Hue lamp 3', 664, 223],
      ['Porch', 887, 307]]), JSON.stringify(editors.map((e) => [e.name, e.top, e.height])));
    const title = page.locator('#' + editors[0].id);
    expect(JSON.stringify(await title.locator('select.lv-popup').nth(0).locator('option').allTextContents()) ===
      '["Attic"]', 'add popup');
    await poll(() => unitLevels(base), (f) => f.some((l) => l.join() === '100,100,100,100'),
      'the setting was not switched on', JSON.stringify, longWait);
    await poll(() => hueRequests(base), (r) => r.some((l) => l.startsWith('PUT /api/lvtest/lights/1/state')),
      'the lamp was not switched on', JSON.stringify, longWait);
    expect(await storeFile('lights') === '', 'opening saved the store');
    await page.screenshot({ path: path.join(artifacts, 'light-setting-editor.png'), fullPage: true });
  });

  await check('a channel slider previews live on the unit and keeps where the person left it', async () => {
    const before = (await unitLevels(base)).length;
    const slider = levelSlider(unitEditor(editors, 'Lounge'), 1);
    await drag(page, slider.id, 0.4, 0.9, 6);
    // The frames trail the drag on a busy machine: wait for the unit to reach where the slider is.
    const input = page.locator('#' + slider.id + ' input');
    const state = async () => ({
      shown: +(await input.inputValue()),
      live: (await unitLevels(base)).slice(before).map((l) => l[1]),
    });
    const settled = await poll(state, (s) => s.live.length >= 3 && s.live[s.live.length - 1] === s.shown,
      'the unit did not end where the slider is', JSON.stringify, longWait);
    const live = settled.live;
    expect(live.every((v, k) => k === 0 || v >= live[k - 1]) && live[live.length - 1] > 200,
      'levels ' + JSON.stringify(live));
    await sleep(300);
    const later = await state();
    expect(later.shown === settled.shown && later.live.length === live.length,
      'after the drag: ' + JSON.stringify(later) + ', before ' + JSON.stringify(settled));
  });

  await check('a hue lamp switched on and coloured reaches the bridge', async () => {
    const lamp3 = unitEditor(editors, 'Hue lamp 3');
    await page.click('#' + lamp3.boxes[0].id);
    await page.waitForFunction((id) => document.getElementById(id).textContent.includes('Enabled'), lamp3.boxes[0].id);
    const before = (await hueRequests(base)).length;
    // The green slider, the second colour slider from the top.
    const colours = lamp3.sliders.filter((s) => s.left === 110).sort((a, b) => a.top - b.top);
    await page.locator('#' + colours[1].id).scrollIntoViewIfNeeded();
    const box = await page.locator('#' + colours[1].id).boundingBox();
    await page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
    const requests = await poll(() => hueRequests(base), (r) => r.length > before, 'nothing reached the bridge',
      JSON.stringify, longWait);
    const put = requests.slice(before).find((l) => l.startsWith('PUT /api/lvtest/lights/3/state'));
    expect(put && /"on": true/.test(put) && /"hue": [1-9]/.test(put), 'body ' + JSON.stringify(requests.slice(before)));
  });

  await check('a unit taken out, the view closed: every edit is in the saved store', async () => {
    const porch = unitEditor(editors, 'Porch');
    await page.click('#' + porch.remove);
    editors = await poll(() => readEditors(page), (e) => e.length === 4 && !unitEditor(e, 'Porch'),
      'the view without Porch', (e) => JSON.stringify(e.map((x) => x.name)));
    await clickRow(page, 'Light Settings');
    const file = await waitStore((f) => f.includes('00AA11BB22CC'), 'nothing saved');
    const units = await storedSetting(page, file);
    expect(JSON.stringify(units.map((u) => u.mac)) === '["00AA11BB22CC","001788fffe4a2b3c"]',
      'units ' + JSON.stringify(units.map((u) => u.mac)));
    const lounge = units[0].channels;
    expect(+lounge[1].value > 200, 'channel 2 ' + JSON.stringify(lounge[1]));
    const lamps = units[1].channels;
    expect(lamps[1].state === '1' && lamps[1].hue !== '40', 'lamp 3 ' + JSON.stringify(lamps[1]));
    expect(lamps[0].hue === '0' && lamps[0].state === '1', 'lamp 1 ' + JSON.stringify(lamps[0]));
  });

  await check('a setting deleted in one session while another moves its slider: the write is lost', async () => {
    const other = await openPage();
    await pressArrow(other, 'Light Settings');
    const theirs = await openEvening(other, 4);
    await clickRow(page, 'Light Settings');
    const row = page.locator('.lv-container.tbl > .lv-container.MenuBkgnd', { hasText: 'Evening' });
    await row.locator('.lv-label', { hasText: '[X]' }).click();
    await waitStore((f) => !f.includes(EVENING), 'the deletion was not saved');
    await drag(other, levelSlider(unitEditor(theirs, 'Lounge'), 0).id, 0.2, 0.6, 3);
    await sleep(300);
    await clickRow(other, 'Light Settings');
    expect(!(await other.locator('#lv-disconnect').isVisible()), 'the other session ended');
    expect(await other.locator('.lv-container.tbl > .lv-container.MenuBkgnd').count() === 0, 'a row is listed');
    await sleep(300);
    expect(!(await storeFile('lights')).includes(EVENING), 'the setting came back');
    expect(!(await page.locator('#lv-disconnect').isVisible()), 'the first session ended');
  });

  await browser.close();
  proc.kill();
}

run(main);
