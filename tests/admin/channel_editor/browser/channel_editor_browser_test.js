// Drives a light unit's channel editor in headless Chromium against its test server: the Default
// tab's level previewed live on the simulated unit, a channel renamed, its kind and wattage
// chosen; the next tab closes the editor, which stores the default lights in the unit and saves
// the store; an input's preset edited the same way reaches the unit as that input's lights.
// Usage: node channel_editor_browser_test.js <channel_editor_test_server> <artifacts>
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium, launchOptions } = require('../../../support/browser.js');
const { expect, poll, startServer, checks, adminPage } = require('../../admin_browser.js');

const [serverBin, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const { check, run } = checks();

// The command frames the unit got, as byte arrays.
async function unitFrames(base) {
  const text = await (await fetch(base + '/test/unit-frames')).text();
  return text.split('\n').filter((l) => l.length === 58)
    .map((hex) => [...Array(29).keys()].map((i) => parseInt(hex.substr(2 * i, 2), 16)));
}

// The registry's unit, its input 1 and the setting's copy in a store text: each channel's
// attributes and name.
function storedUnit(page, file) {
  return page.evaluate((text) => {
    const doc = new DOMParser().parseFromString(text, 'application/xml');
    const channels = (el) => [...el.children].filter((c) => /^ch\d+$/.test(c.tagName))
      .map((c) => ({ ...Object.fromEntries([...c.attributes].map((a) => [a.name, a.value])), name: c.textContent }));
    const unit = doc.querySelector('myunits > units > unit');
    return {
      own: channels(unit),
      input1: channels(unit.querySelector('btn1')),
      copy: channels(doc.querySelector('mysettings unit')),
    };
  }, file);
}

// Drags the slider `id` from `from` to `to` (fractions of its width) in `steps` moves.
async function drag(page, id, from, to, steps = 5) {
  const box = await page.locator('#' + id).boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * from, y);
  await page.mouse.down();
  for (let s = 1; s <= steps; s++) {
    await page.mouse.move(box.x + box.width * (from + (to - from) * s / steps), y);
    await page.waitForTimeout(80);
  }
  await page.mouse.up();
}

async function main() {
  const { proc, base } = await startServer(serverBin, artifacts);
  const browser = await chromium.launch({ ...launchOptions });
  const { openPage, storeFile, clickRow, pressArrow } = adminPage(browser, base);
  const page = await openPage();
  await pressArrow(page, 'Lumivanta Units');
  await clickRow(page, '• Lounge');

  // The editor shown under the tabs: the container holding the "All Channels" box. Its controls
  // are found by kind and by their place in it.
  const editorId = () => page.evaluate(() => {
    const box = [...document.querySelectorAll('.lv-checkbox')].find((b) => b.textContent === 'All Channels');
    return box ? box.parentElement.id : null;
  });
  async function openTab(caption, previous) {
    await page.locator('.lv-segment', { hasText: caption }).click();
    return poll(editorId, (id) => id && id !== previous, 'the editor of ' + caption, String, 8000);
  }
  const control = (editor, kind, left, top) => page.evaluate(([e, k, l, t]) => {
    const found = [...document.getElementById(e).children].find((c) => c.classList.contains(k) &&
      parseInt(c.style.left, 10) === l && parseInt(c.style.top, 10) === t);
    return found ? found.id : null;
  }, [editor, kind, left, top]);
  // A popup chosen as a person does: pressed, then a row picked.
  async function choose(id, label) {
    await page.locator('#' + id).dispatchEvent('mousedown');
    await page.locator('#' + id).selectOption({ label });
  }
  const sliderTops = [82, 116, 150, 184];
  let editor;

  await check('the Default tab previews a level live on the unit', async () => {
    editor = await openTab('Default');
    const level = await control(editor, 'lv-slider', 328, sliderTops[0]);
    await drag(page, level, 0.3, 0.8, 5);
    const frames = await poll(() => unitFrames(base), (f) => f.filter((b) => b[1] === 0).length >= 2,
      'too few live frames', (f) => JSON.stringify(f.map((b) => b.slice(0, 6))));
    const live = frames.filter((b) => b[1] === 0).map((b) => b[2]);
    expect(live[live.length - 1] > 150 && live.every((v, k) => k === 0 || v >= live[k - 1]),
      'levels ' + JSON.stringify(live));
    await page.screenshot({ path: path.join(artifacts, 'channel-editor.png'), fullPage: true });
  });

  await check('a channel renamed, a kind and a wattage chosen', async () => {
    await page.click('#' + await control(editor, 'lv-image', 145, sliderTops[1]));
    const field = page.locator('#' + editor + ' > .lv-textfield:visible').first();
    await field.fill('Hall');
    await field.press('Enter');
    await page.waitForFunction((e) => [...document.getElementById(e).children]
      .some((c) => c.classList.contains('lv-checkbox') && c.textContent === 'Hall'), editor);
    await choose(await control(editor, 'lv-popup', 170, 149), 'Red Dimmer');
    await choose(await control(editor, 'lv-popup', 249, 182), '12 W');
  });

  let storedLevel;
  await check('the next tab stores the default lights in the unit and saves every edit', async () => {
    const before = (await unitFrames(base)).length;
    editor = await openTab('Input 1', editor);
    const frames = (await poll(() => unitFrames(base), (f) => f.slice(before).some((b) => b[1] === 3),
      'no StoreDefaultLights frame', (f) => JSON.stringify(f.slice(before).map((b) => b.slice(0, 6))))).slice(before);
    const stored = frames.find((b) => b[1] === 3);
    storedLevel = stored[2];
    expect(storedLevel > 150 && stored[3] === 100 && stored[6] === 251, 'frame ' + JSON.stringify(stored));
    const file = await poll(() => storeFile('lights'), (f) => f.includes('Hall'), 'nothing saved', (f) => f.slice(0, 300));
    const unit = await storedUnit(page, file);
    expect(+unit.own[0].value === storedLevel, 'level ' + JSON.stringify(unit.own[0]));
    expect(unit.own[1].name === 'Hall' && unit.copy[1].name === 'Hall', 'names');
    expect(unit.own[2].color === 'r' && unit.copy[2].color === 'r' && unit.input1[2].color === 'r', 'kinds');
    expect(unit.own[3].watt === '12' && unit.copy[3].watt === '0', 'wattages');
  });

  await check('an input preset edited reaches the unit as that input\'s lights', async () => {
    // The unit had stored nothing for input 1: every channel came back off. Channel 2 switched on.
    await page.click('#' + await control(editor, 'lv-checkbox', 18, 114));
    const level = await control(editor, 'lv-slider', 328, sliderTops[1]);
    await page.waitForFunction((id) => !document.querySelector('#' + id + ' input').disabled, level);
    await drag(page, level, 0.9, 0.2, 4);
    const before = (await unitFrames(base)).length;
    await page.locator('.lv-segment', { hasText: 'Status' }).click();
    const frames = (await poll(() => unitFrames(base), (f) => f.slice(before).some((b) => b[1] === 11),
      'no StoreInputLights frame for input 1', (f) => JSON.stringify(f.slice(before).map((b) => b.slice(0, 6))))).slice(before);
    const stored = frames.find((b) => b[1] === 11);
    expect(stored[3] < 100, 'frame ' + JSON.stringify(stored));
    const file = await poll(() => storeFile('lights'), (f) => f.includes('value="' + stored[3] + '"'), 'not saved',
      (f) => f.slice(0, 300));
    const unit = await storedUnit(page, file);
    expect(+unit.input1[1].value === stored[3] && +unit.own[1].value === 100, 'preset ' + JSON.stringify(unit.input1[1]));
  });

  await browser.close();
  proc.kill();
}

run(main);
