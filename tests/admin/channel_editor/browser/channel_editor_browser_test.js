// Drives a light unit's channel editor in headless Chromium against its test server: under the
// Default tab a channel is renamed with its pencil and Return, and a kind and a wattage are chosen
// from their popups as a person chooses them, custom wattages are typed key by key; the next tab
// closes the editor, and the saved store
// holds the name in every copy of the unit, the kind in the copies and the input presets, and the
// wattage in the registry's unit only. With the keyboard alone, the Input 1 tab is chosen and a
// colour and a wattage changed by ArrowDown reach the store as a mouse choice does. (The levels
// stored in the unit at close are the unit view's browser test's.)
// Usage: node channel_editor_browser_test.js <channel_editor_test_server> <artifacts>
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium, launchOptions } = require('../../../support/browser.js');
const { expect, poll, settled, tabTo, longWait, startServer, checks, readMenu, adminPage } = require('../../admin_browser.js');

const [serverBin, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const { check, run } = checks();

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

async function main() {
  const { proc, base } = await startServer(serverBin, artifacts);
  const browser = await chromium.launch({ ...launchOptions });
  const { openPage, storeFile, row, pressArrow } = adminPage(browser, base);
  const page = await openPage();
  await pressArrow(page, 'Lumivanta Units');
  await page.click('#' + row(await readMenu(page), '• Lounge').drop);
  await page.locator('.lv-segment', { hasText: 'Default' }).waitFor();

  // The editor under the tabs (the container holding the "All Channels" box); its controls are
  // found by kind and by their place in it.
  const editor = await (async () => {
    await page.locator('.lv-segment', { hasText: 'Default' }).click();
    return poll(() => page.evaluate(() => {
      const box = [...document.querySelectorAll('.lv-checkbox')].find((b) => b.textContent === 'All Channels');
      return box ? box.parentElement.id : null;
    }), Boolean, 'the Default editor', String, longWait);
  })();
  const control = (kind, left, top) => page.evaluate(([e, k, l, t]) => {
    const found = [...document.getElementById(e).children].find((c) => c.classList.contains(k) &&
      parseInt(c.style.left, 10) === l && parseInt(c.style.top, 10) === t);
    return found ? found.id : null;
  }, [editor, kind, left, top]);
  // A popup chosen as a person does: pressed, then a row picked.
  async function choose(id, label) {
    await page.locator('#' + id).dispatchEvent('mousedown');
    await page.locator('#' + id).selectOption({ label });
  }

  await check('a channel renamed with its pencil and Return', async () => {
    await page.click('#' + await control('lv-image', 145, 116));
    const field = page.locator('#' + editor + ' > .lv-textfield:visible').first();
    expect(await field.inputValue() === 'Channel 2', 'the field holds ' + await field.inputValue());
    await field.fill('Hall');
    await field.press('Enter');
    await page.waitForFunction((e) => [...document.getElementById(e).children]
      .some((c) => c.classList.contains('lv-checkbox') && c.textContent === 'Hall'), editor);
    expect(!(await field.isVisible()), 'the field stays open');
  });

  await check('a kind and a wattage chosen from their popups', async () => {
    await choose(await control('lv-popup', 170, 149), 'NO On/Off');
    await poll(() => page.locator('#' + editor + ' > .lv-slider').evaluateAll((sliders) => sliders
      .some((s) => parseInt(s.style.top, 10) === 150 && s.querySelector('input').max === '1')),
    Boolean, 'the relay row\'s level slider');
    await choose(await control('lv-popup', 249, 182), '12 W');
    await page.screenshot({ path: path.join(artifacts, 'channel-editor.png') });
  });

  // Rows 1 and 4, whose fields lie where their popups lie; slowly and at once.
  for (const [top, delay] of [[114, 150], [216, 0]]) {
    await check(`a custom wattage typed key by key ${delay} ms apart keeps its whole number`, async () => {
      await choose(await control('lv-popup', 249, top), 'Custom');
      const id = await poll(() => control('lv-textfield', 249, top), Boolean, 'the wattage field');
      const field = page.locator('#' + id);
      await field.waitFor();
      await field.click();
      await page.keyboard.press('Control+A');
      await page.keyboard.type('12.7', { delay });
      await poll(() => field.inputValue(), (v) => v === '12', 'the field', String, 5000);
    });
  }

  await check('the next tab saves the name, kind and wattage where each belongs', async () => {
    await page.locator('.lv-segment', { hasText: 'Status' }).click();
    const file = await poll(() => storeFile('lights'), (f) => f.includes('Hall'), 'nothing saved',
      (f) => f.slice(0, 300), longWait);
    const unit = await storedUnit(page, file);
    expect(unit.own[1].name === 'Hall' && unit.copy[1].name === 'Hall', 'names ' +
      JSON.stringify([unit.own[1], unit.copy[1]]));
    expect(unit.own[2].color === 'NO' && unit.copy[2].color === 'NO' && unit.input1[2].color === 'NO',
      'kinds ' + JSON.stringify([unit.own[2], unit.copy[2], unit.input1[2]]));
    expect(unit.own[2].value === '1' && unit.own[2].dimspeed === '0' && unit.copy[2].value === '1',
      'relay levels ' + JSON.stringify([unit.own[2], unit.copy[2]]));
    expect(unit.own[3].watt === '12' && unit.copy[3].watt === '0', 'wattages ' +
      JSON.stringify([unit.own[3], unit.copy[3]]));
    expect(unit.own[1].watt === '12' && unit.own[4].watt === '12', 'custom wattages ' +
      JSON.stringify([unit.own[1], unit.own[4]]));
  });

  await check('with the keyboard alone: Input 1, a colour and a wattage by arrows, stored as shown', async () => {
    const bar = page.locator('.lv-segmented');
    // Row 0's popup at `left` in the Input 1 editor, once the tab's events are answered.
    const rowZero = async (left) => {
      await settled(page);
      const id = await poll(() => page.evaluate(() => {
        const box = [...document.querySelectorAll('.lv-checkbox')].find((b) => b.textContent === 'All Channels');
        const chosen = document.querySelector('.lv-segment.lv-selected');
        return box && chosen && chosen.textContent === 'Input 1' ? box.parentElement.id : null;
      }), Boolean, 'the Input 1 editor', String, longWait);
      return page.locator(`#${id} > .lv-popup[style*="left:${left}px;"][style*="top:80px;"]`);
    };
    const shown = (popup) => popup.evaluate((s) => s.selectedOptions[0].textContent);
    // From the Status tab the last check chose: Default, then Input 1.
    await tabTo(page, bar);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    const colour = await rowZero(170);
    await tabTo(page, colour);
    await page.keyboard.press('ArrowDown');
    expect(await shown(colour) === 'Red Dimmer', 'colour shows ' + await shown(colour));
    await page.keyboard.press('Tab');
    const watts = await rowZero(249);
    expect(await watts.evaluate((s) => s === document.activeElement), 'Tab after the colour went elsewhere');
    await page.keyboard.press('ArrowDown');
    // Away to Status (the editor closes and saves) and back: the editor shows what was stored.
    await tabTo(page, bar);
    await page.keyboard.press('Home');
    const file = await poll(() => storeFile('lights'), (f) => /<ch1 color="r"/.test(f), 'the colour not saved',
      (f) => f.slice(0, 300), longWait);
    const unit = await storedUnit(page, file);
    expect(unit.own[0].color === 'r' && unit.copy[0].color === 'r' && unit.input1[0].color === 'r',
      'kinds ' + JSON.stringify([unit.own[0], unit.copy[0], unit.input1[0]]));
    expect(unit.own[0].watt === '1' && unit.copy[0].watt === '0', 'wattages ' + JSON.stringify([unit.own[0], unit.copy[0]]));
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    expect(await shown(await rowZero(170)) === 'Red Dimmer' && await shown(await rowZero(249)) === '1 W',
      'the editor shows ' + await shown(await rowZero(170)) + ', ' + await shown(await rowZero(249)));
  });

  await browser.close();
  proc.kill();
}

run(main);
