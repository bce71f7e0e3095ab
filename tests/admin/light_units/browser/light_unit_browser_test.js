// Drives the unit view in headless Chromium against its test server: a light unit opened from its
// menu row (its tabs, the unit asked for its inputs), renamed, its input settings changed (each
// stored, saved and sent to the simulated unit), and its default lights and an input preset edited
// in the channel editor under the tabs and found stored at the unit.
// Usage: node light_unit_browser_test.js <light_unit_test_server> <artifacts>
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium, launchOptions } = require('../../../support/browser.js');
const { expect, poll, drag, longWait, startServer, checks, readMenu, adminPage } = require('../../admin_browser.js');

const [serverBin, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const { check, run } = checks();

// The frames the unit got, hex, a line each.
const unitFrames = async (base) =>
  (await (await fetch(base + '/test/unit-frames')).text()).split('\n').filter(Boolean);
// Byte `n` of a hex frame.
const byteOf = (hex, n) => parseInt(hex.substr(2 * n, 2), 16);
const code = (n) => 'fe' + n.toString(16).padStart(2, '0');

// The attributes of the unit's input element `btn` in a store text, parsed in the page.
function storedInput(page, file, btn) {
  return page.evaluate(([text, name]) => {
    const doc = new DOMParser().parseFromString(text, 'application/xml');
    const el = doc.querySelector('myunits > units > unit > ' + name);
    return el ? Object.fromEntries([...el.attributes].map((a) => [a.name, a.value])) : null;
  }, [file, btn]);
}

// The panel as the browser shows it: its tabs, name, and the input controls.
function readPanel(page) {
  return page.evaluate(() => {
    const seg = document.querySelector('.lv-segmented');
    if (!seg) return null;
    const panel = seg.parentElement;
    const shown = (el) => !!el && el.style.display !== 'none';
    const selects = [...panel.querySelectorAll(':scope > select.lv-popup')];
    const box = panel.querySelector(':scope > .lv-checkbox');
    return {
      id: panel.id,
      tabs: [...seg.querySelectorAll('[data-seg]')].map((s) => s.textContent),
      selected: [...seg.querySelectorAll('[data-seg]')].findIndex((s) => s.classList.contains('lv-selected')),
      name: panel.querySelector(':scope > .MenuTxtB').textContent,
      delay: { id: selects[0].id, shown: shown(selects[0]), rows: selects[0].options.length, index: selects[0].selectedIndex },
      nonc: { id: selects[1].id, shown: shown(selects[1]), index: selects[1].selectedIndex },
      udp: { id: box.id, shown: shown(box), checked: box.querySelector('input').checked },
      pencil: panel.querySelector(':scope > .lv-image').id,
      field: panel.querySelector(':scope > input.lv-textfield').id,
    };
  });
}

// The channel editor below the tabs: its shown level sliders and row check boxes from the top
// (the "All" row first).
function readEditor(page, panelId) {
  return page.evaluate((id) => {
    const editor = document.querySelector('#' + id + ' > .lv-container');
    if (!editor || editor.style.display === 'none') return null;
    const at = (el) => ({ id: el.id, top: el.getBoundingClientRect().top,
      width: el.getBoundingClientRect().width, shown: el.style.display !== 'none' });
    const byTop = (a, b) => a.top - b.top;
    return {
      id: editor.id,
      levels: [...editor.querySelectorAll(':scope > .lv-slider')].map(at)
        .filter((s) => s.shown && s.width > 200).sort(byTop),
      boxes: [...editor.querySelectorAll(':scope > .lv-checkbox')].map((b) => ({ ...at(b),
        checked: b.querySelector('input').checked, text: b.textContent })).filter((b) => b.shown).sort(byTop),
    };
  }, panelId);
}

async function main() {
  const { proc, base } = await startServer(serverBin, artifacts);
  const browser = await chromium.launch({ ...launchOptions });
  const { openPage, storeFile, row, pressArrow, waitMenu } = adminPage(browser, base);
  const waitStore = (cond, what) => poll(() => storeFile('lights'), cond, what, (f) => f.slice(0, 400), longWait);
  const waitFrame = (cond, what) => poll(() => unitFrames(base), (f) => f.some(cond), what, JSON.stringify, longWait);
  const page = await openPage();
  await pressArrow(page, 'Lumivanta Units');
  let panel;

  await check('a unit opens from its row with nine tabs and asks the unit for its inputs', async () => {
    // The panel has a busy wheel of its own, which turns until a tab is picked.
    await page.click('#' + row(await readMenu(page), '• Lounge').drop);
    panel = await poll(() => readPanel(page), (p) => p && p.selected === 0, 'the panel');
    expect(JSON.stringify(panel.tabs) === JSON.stringify(['Status', 'Default', 'Input 1', 'Input 2',
      'Input 3', 'Input 4', 'Input 5', 'Input 6', 'V-IP 7']), 'tabs ' + panel.tabs);
    expect(panel.name === 'Lounge', 'name ' + panel.name);
    expect(!panel.delay.shown && !panel.udp.shown && !panel.nonc.shown, 'input controls hidden');
    expect(panel.delay.rows === 252, 'function rows ' + panel.delay.rows);
    // The receiver asks the rest of the chain by itself.
    for (const c of [0x34, 0x37, 0x38]) await waitFrame((f) => f.startsWith(code(c)), 'request ' + c);
    await page.screenshot({ path: path.join(artifacts, 'panel.png') });
  });

  await check('the pencil renames the unit in the store and the menu', async () => {
    await page.click('#' + panel.pencil);
    await page.locator('#' + panel.field).waitFor({ state: 'visible' });
    await page.fill('#' + panel.field, 'Lounge West');
    await page.press('#' + panel.field, 'Enter');
    await waitMenu(page, (m) => m.some((r) => r.text === '• Lounge West'), 'renamed row');
    const file = await waitStore((f) => f.includes('name="Lounge West"'), 'the saved name');
    expect(!file.includes('name="Lounge"'), 'every copy renamed');
    panel = await readPanel(page);
    expect(panel.name === 'Lounge West', 'panel name ' + panel.name);
  });

  await check('an input tab shows its settings; each change is stored and sent for all inputs', async () => {
    await page.click('#' + panel.id + ' [data-seg="4"]');
    panel = await poll(() => readPanel(page), (p) => p.delay.shown && p.nonc.shown && p.udp.shown,
      'the input controls');
    expect(panel.delay.index === 0 && panel.nonc.index === 0 && !panel.udp.checked, 'values from the store');

    await page.selectOption('#' + panel.delay.id, { index: 1 });
    await waitStore((f) => /<btn3 [^>]*delay="251"/.test(f), 'delay 251 saved');
    await waitFrame((f) => f.startsWith(code(5)) && byteOf(f, 4) === 251, 'SetInputFunctions');

    await page.selectOption('#' + panel.delay.id, { index: 7 });
    await waitFrame((f) => f.startsWith(code(5)) && byteOf(f, 4) === 6, 'function code 6');

    await page.selectOption('#' + panel.nonc.id, { index: 1 });
    await waitFrame((f) => f.startsWith(code(7)) && byteOf(f, 4) === 1, 'SetInputContactTypes');

    await page.click('#' + panel.udp.id + ' input');
    await waitFrame((f) => f.startsWith(code(8)) && byteOf(f, 4) === 1 && byteOf(f, 8) === 1 &&
      byteOf(f, 9) === 1, 'SetInputEventBroadcast');
    // The frame leaves before the save is written.
    const file = await waitStore((f) => /<btn3 [^>]*udp="1"/.test(f), 'udp 1 saved');
    const btn3 = await storedInput(page, file, 'btn3');
    expect(btn3.delay === '6' && btn3.nc === '1' && btn3.udp === '1', 'stored ' + JSON.stringify(btn3));
    await page.screenshot({ path: path.join(artifacts, 'input3.png') });
  });

  await check('another input tab shows its own settings', async () => {
    await page.click('#' + panel.id + ' [data-seg="2"]');
    panel = await poll(() => readPanel(page), (p) => p.delay.shown && p.delay.index === 0 && !p.udp.checked &&
      p.nonc.index === 0, 'input 1 settings');
  });

  await check('default lights edited under the Default tab are stored in the unit when the tab changes', async () => {
    await page.click('#' + panel.id + ' [data-seg="1"]');
    // The unit's stored defaults (all channels on at level 0) are read into the store first.
    const editor = await poll(() => readEditor(page, panel.id), (e) => e && e.levels.length === 5 &&
      e.boxes[1].checked, 'the Default editor', JSON.stringify, longWait);
    expect(editor.boxes[1].text === 'Channel 1', 'row caption ' + editor.boxes[1].text);
    await waitFrame((f) => f.startsWith(code(0x35)) && byteOf(f, 2) === 3, 'ReadStoredLights 3');
    panel = await readPanel(page);
    expect(!panel.delay.shown, 'no input controls on Default');
    await drag(page, editor.levels[1].id, 0.05, 0.6);
    await waitFrame((f) => f.startsWith(code(0)) && byteOf(f, 2) > 100, 'the live preview');
    await page.screenshot({ path: path.join(artifacts, 'default.png') });
    await page.click('#' + panel.id + ' [data-seg="2"]');
    await waitFrame((f) => f.startsWith(code(3)) && byteOf(f, 2) > 100, 'StoreDefaultLights');
    const level = (f) => +((/<myunits><units><unit [^>]*><ch1 [^>]*value="(\d+)"/.exec(f) || [])[1] || 0);
    await waitStore((f) => level(f) > 100, 'the saved level');
  });

  await check('a preset edited under an input tab is stored in the unit when the tab changes', async () => {
    // The unit has no preset for input 1: every channel reads as off.
    const editor = await poll(() => readEditor(page, panel.id), (e) => e && e.levels.length === 5 &&
      !e.boxes[2].checked, 'the Input 1 editor', JSON.stringify, longWait);
    await waitFrame((f) => f.startsWith(code(0x35)) && byteOf(f, 2) === 11, 'ReadStoredLights 11');
    await page.click('#' + editor.boxes[2].id + ' input');
    await poll(() => readEditor(page, panel.id), (e) => e && e.boxes[2].checked, 'channel 2 on');
    await page.click('#' + panel.id + ' [data-seg="0"]');
    await waitFrame((f) => f.startsWith(code(11)) && byteOf(f, 3) !== 251 && byteOf(f, 2) === 251,
      'StoreInputLights 11 with channel 2 on');
    await waitStore((f) => /<btn1 [^>]*>(<ch\d+ [^>]*>[^<]*<\/ch\d+>)?<ch2 [^>]*state="1"/.test(f), 'the saved preset');
  });

  await check('each tab view ends 20 px inside the panel at any window width; the content pane does not scroll sideways', async () => {
    // The shown view under the tabs: its right edge's distance to the panel's, and how far the
    // content pane can scroll sideways.
    const fit = () => page.evaluate((id) => {
      const panel = document.getElementById(id);
      const view = [...panel.querySelectorAll(':scope > .lv-container')].find((v) => v.style.display !== 'none');
      if (!view) return null;
      const p = panel.getBoundingClientRect(), v = view.getBoundingClientRect();
      const pane = panel.parentElement;
      return { view: view.id, right: Math.round(p.right - v.right), below: v.bottom <= p.bottom + 0.5,
        sideways: pane.scrollWidth - pane.clientWidth };
    }, panel.id);
    for (const width of [1000, 1400]) {
      await page.setViewportSize({ width, height: 900 });
      for (const tab of [2, 0]) {  // the Status tab is selected: a press on it changes nothing
        const before = await fit();
        await page.click('#' + panel.id + ` [data-seg="${tab}"]`);
        const seen = await poll(fit, (f) => f && (!before || f.view !== before.view), 'the view of tab ' + tab);
        expect(seen.right === 20 && seen.below && seen.sideways === 0, width + ' px, tab ' + tab + ': ' + JSON.stringify(seen));
        await page.screenshot({ path: path.join(artifacts, `tab${tab}-${width}.png`) });
      }
    }
  });

  await browser.close();
  proc.kill();
}

run(main);
