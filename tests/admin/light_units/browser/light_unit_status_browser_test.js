// Drives a light unit's status tab in headless Chromium against its test server: the unit opened
// from its menu row, its status read (half the round trip shown), its PWM frequency and heat
// threshold changed (the ConfigureUnit frames the simulated unit gets), the factory reset run
// (its thirteen frames in order, then the status; the store reset and saved), Refresh pressed from
// the keyboard, and a unit that never answers giving the failure text.
// Usage: node light_unit_status_browser_test.js <light_unit_status_test_server> <artifacts>
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium, launchOptions } = require('../../../support/browser.js');
const { expect, poll, tabTo, longWait, startServer, checks, adminPage } = require('../../admin_browser.js');

const [serverBin, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const { check, run } = checks();

const FAILED = 'Status request failed!\nNo responce from unit.\nClick refresh to try again.';
const RESTORED = 'Factory settings have been restored!';

// The status tab as it stands: its labels by place, its popups with their rows and selections.
function readStatus(page) {
  return page.evaluate(() => {
    const heading = [...document.querySelectorAll('.lv-label')]
      .find((l) => l.textContent === 'ID (MAC address)' && l.offsetParent);
    if (!heading) return null;
    const view = heading.parentElement;
    const at = (sel, left, top) => [...view.querySelectorAll(':scope > ' + sel)]
      .find((e) => parseInt(e.style.left, 10) === left && parseInt(e.style.top, 10) === top);
    const popup = (top) => {
      const s = at('select', 150, top);
      return { id: s.id, rows: [...s.options].map((o) => o.textContent),
        selected: s.selectedIndex >= 0 ? s.options[s.selectedIndex].textContent : '' };
    };
    const button = (text) => [...view.querySelectorAll(':scope > button')]
      .find((b) => b.textContent === text).id;
    return {
      mac: at('.lv-label', 150, 20).textContent, ip: at('.lv-label', 150, 54).textContent,
      mode: at('.lv-label', 20, 88).textContent, text: at('.lv-label', 150, 162).textContent,
      pwm: popup(88), heat: popup(122), refresh: button('Refresh'),
      reset: button('Restore factory settings'),
    };
  });
}

// From now on, keeps in the page every text the status tab shows: a text that stands for one
// step only can be gone before a poll from a busy machine reads it. `shownTexts` reads them.
function recordTexts(page) {
  return page.evaluate(() => {
    const heading = [...document.querySelectorAll('.lv-label')]
      .find((l) => l.textContent === 'ID (MAC address)' && l.offsetParent);
    const view = heading.parentElement;
    const text = () => {
      const label = [...view.querySelectorAll(':scope > .lv-label')]
        .find((e) => parseInt(e.style.left, 10) === 150 && parseInt(e.style.top, 10) === 162);
      return label ? label.textContent : null;
    };
    window.shownTexts = [];
    new MutationObserver(() => window.shownTexts.push(text()))
      .observe(view, { childList: true, subtree: true, characterData: true });
  });
}
const shownTexts = (page) => page.evaluate(() => window.shownTexts);

// The frames the simulated unit got, as hex lines.
async function unitFrames(base) {
  return (await (await fetch(base + '/test/unit-frames')).text()).split('\n').filter(Boolean);
}
const code = (hex) => parseInt(hex.substr(2, 2), 16);

async function main() {
  const { proc, base } = await startServer(serverBin, artifacts);
  const browser = await chromium.launch({ ...launchOptions });
  const { openPage, storeFile, clickRow, pressArrow } = adminPage(browser, base);
  const page = await openPage();
  await pressArrow(page, 'Lumivanta Units');
  // The tab as the unit's answer leaves it.
  const status = (cond, what) =>
    poll(() => readStatus(page), (s) => s !== null && cond(s), what, JSON.stringify, longWait);
  const answered = (s) => s.text.startsWith('Responce received in ');

  // Opens the unit of menu row `row` and its "Status" tab.
  async function openStatusTab(row) {
    await clickRow(page, row);
    const tab = page.locator('.lv-segmented .lv-segment', { hasText: 'Status' }).first();
    await tab.waitFor();
    await tab.click();
  }

  await check('the status tab shows the addresses and the answer with half its time', async () => {
    await openStatusTab('\u2022 Kitchen');
    const s = await status(answered, 'the unit\'s answer');
    expect(s.mac === '0.170.17.187.34.204 (00:AA:11:BB:22:CC)', 'mac ' + s.mac);
    expect(s.ip.startsWith('10.77.0.'), 'ip ' + s.ip);
    const m = /^Responce received in (\d*\.?\d+) sec\.\nLumivanta LED driver Version: 5\.1/.exec(s.text);
    expect(m && parseFloat(m[1]) < 1, 'answer text ' + JSON.stringify(s.text));
    expect(s.mode === 'PWM frequency', 'label ' + s.mode);
    expect(s.pwm.rows.length === 10 && s.pwm.rows[0] === '480 Hz' && s.pwm.rows[9] === '4800 Hz',
      'pwm rows ' + s.pwm.rows);
    expect(s.pwm.selected === '480 Hz', 'pwm selected ' + s.pwm.selected);
    expect(s.heat.rows.length === 41 && s.heat.selected === '75 \u00B0C (default)',
      'heat ' + JSON.stringify(s.heat));
    await page.screenshot({ path: path.join(artifacts, 'status.png') });
  });

  // Chooses `row` of a popup and waits for the ConfigureUnit frame and the new status.
  async function choose(which, row) {
    const before = (await unitFrames(base)).length;
    const s = await readStatus(page);
    await page.selectOption('#' + s[which].id, { label: row });
    const frames = await poll(() => unitFrames(base),
      (f) => f.slice(before).some((h) => code(h) === 51) && f.slice(before).some((h) => code(h) === 50),
      'the status asked again after ' + row, JSON.stringify, longWait);
    await status((t) => answered(t) && t[which].selected === row, 'the unit showing ' + row);
    return frames.slice(before);
  }

  await check('a chosen PWM frequency and heat threshold reach the unit', async () => {
    let frames = await choose('pwm', '1440 Hz');
    expect(code(frames[0]) === 4 && frames[0].substr(4, 6) === '030000', 'pwm frame ' + frames[0]);
    frames = await choose('heat', '60 \u00B0C');
    expect(code(frames[0]) === 4 && frames[0].substr(4, 6) === '003c00', 'heat frame ' + frames[0]);
  });

  await check('the factory reset sends its thirteen frames in order, then asks the status', async () => {
    const before = (await unitFrames(base)).length;
    const s = await readStatus(page);
    await recordTexts(page);
    await page.click('#' + s.reset);
    await poll(() => shownTexts(page), (t) => t.includes(RESTORED), 'the restored text', JSON.stringify, longWait);
    const after = await status(answered, 'the status after the reset');
    expect(after.pwm.selected === '480 Hz' && after.heat.selected === '75 \u00B0C (default)',
      'factory values shown ' + after.pwm.selected + ' ' + after.heat.selected);
    const frames = (await unitFrames(base)).slice(before).map(code);
    expect(JSON.stringify(frames) ===
      JSON.stringify([3, 11, 12, 13, 14, 15, 16, 4, 5, 6, 7, 8, 0, 51, 50]), 'codes ' + frames);
    const file = await poll(() => storeFile('lights'), (f) => f.includes('value="50"'), 'the saved store', String, longWait);
    expect(/<ch1 color="w" value="50" dimspeed="10" state="1" watt="5">Channel 1<\/ch1>/.test(file),
      'stored channel ' + file.slice(0, 600));
    expect(/<btn1 delay="0"/.test(file), 'input function');
    await page.screenshot({ path: path.join(artifacts, 'factory-reset.png') });
  });

  await check('Refresh pressed with Enter or Space asks the unit again, as it acts on its release', async () => {
    for (const key of ['Enter', 'Space']) {
      const before = (await unitFrames(base)).length;
      await tabTo(page, page.locator('#' + (await readStatus(page)).refresh));
      await page.keyboard.press(key);
      await poll(() => unitFrames(base),
        (f) => f.slice(before).some((h) => code(h) === 51) && f.slice(before).some((h) => code(h) === 50),
        key + ': the status not asked again', (f) => JSON.stringify(f.slice(before)), longWait);
      await status(answered, key + ': the answer after the refresh');
    }
  });

  await check('a unit that does not answer gives the failure text', async () => {
    await openStatusTab('\u2022 Porch');
    // The addresses and the outcome of the first request come with the same answer.
    const s = await status((t) => t.mac.startsWith('0.170.17.187.34.221 '), 'the Porch unit');
    expect(s.text === FAILED, 'text ' + JSON.stringify(s.text));
    expect(s.pwm.rows.length === 0 && s.heat.rows.length === 0, 'popups not empty');
    await page.screenshot({ path: path.join(artifacts, 'no-answer.png') });
  });

  await browser.close();
  proc.kill();
}

run(main);
