// Walks the test server's keyboard page in headless Chromium with the keyboard only: Tab runs
// row by row, the tab bar and the list choose by arrows as a click does, a popup, box and slider
// changed by keys store what they show, a question opens on its cancel button and Escape presses it,
// Home, End and the page keys choose rows as the server stores them, and a disabled list or tab
// bar is no Tab stop.
// Usage: node keyboard_browser_test.js <ui_test_server> <artifacts folder>
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium, launchOptions, longWait } = require('../../support/browser.js');
const { startServer } = require('./ui_server.js');

const [serverBin, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
let passed = 0, failed = 0;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const expect = (cond, what) => { if (!cond) throw new Error(what); };

async function check(name, fn) {
  try { await fn(); passed++; console.log('ok   ' + name); }
  catch (e) { failed++; console.log('FAIL ' + name + ': ' + e.message); }
}

async function main() {
  const { proc, base } = await startServer(serverBin, artifacts);
  const browser = await chromium.launch(launchOptions);
  const page = await browser.newPage({ viewport: { width: 900, height: 500 } });
  const stored = async () => (await fetch(base + '/stored')).json();
  async function waitStored(key, value) {
    const end = Date.now() + longWait;
    let now;
    while (Date.now() < end) {
      now = await stored();
      if (now[key] === value) return;
      await sleep(25);
    }
    throw new Error(key + ' is not ' + value + ': ' + JSON.stringify(now));
  }
  // The control that has the focus: its kind and where it stands.
  const focused = () => page.evaluate(() => {
    const w = document.activeElement.closest('.lv');
    return w ? w.classList[1] + '@' + parseInt(w.style.left, 10) + ',' + parseInt(w.style.top, 10) : 'none';
  });
  const press = async (key, times = 1) => { for (let i = 0; i < times; i++) await page.keyboard.press(key); };
  const settled = () => page.waitForFunction(() => !document.body.classList.contains('lv-sending'));

  await page.goto(base + '/keys');
  await page.waitForFunction(() => document.title === 'Keyboard page');

  const bar = 'lv-segmented@10,10';
  const picks = 'lv-listbox@10,270', locked = 'lv-checkbox@450,270';
  const recordings = '.lv-listbox[style*="top:160px"]';
  const rows = [50, 84, 118].flatMap((top) =>
    [`lv-checkbox@10,${top}`, `lv-popup@120,${top}`, `lv-slider@250,${top + 2}`]);

  await check('Tab runs row by row, left to right, skips a disabled button and goes round', async () => {
    const seen = [];
    for (let i = 0; i < 15; i++) { await press('Tab'); seen.push(await focused()); }
    const want = [bar, ...rows, 'lv-listbox@10,160', 'lv-button@320,194', picks, locked, bar];
    expect(JSON.stringify(seen) === JSON.stringify(want), JSON.stringify(seen));
    const back = [];
    for (let i = 0; i < 3; i++) { await press('Shift+Tab'); back.push(await focused()); }
    expect(JSON.stringify(back) === JSON.stringify([locked, picks, 'lv-button@320,194']), JSON.stringify(back));
  });

  await check('the tab bar switches by arrows as a click does, its press first', async () => {
    await page.evaluate(() => document.activeElement.blur());
    await press('Tab');
    expect(await focused() === bar, 'focus on ' + await focused());
    await press('ArrowRight', 2);
    await waitStored('tab', 'Input 1');
    await settled();
    const seen = await page.evaluate(() => ({
      selected: document.querySelector('.lv-segment.lv-selected').textContent,
      view: [...document.querySelectorAll('.lv-label')].map((l) => l.textContent).find((t) => t),
    }));
    expect(seen.selected === 'Input 1' && seen.view === 'Input 1', JSON.stringify(seen));
    await press('ArrowLeft');
    await waitStored('tab', 'Default');
    expect(await focused() === bar, 'the bar lost the focus');
  });

  await check('a popup, a box and a slider changed by keys store what they show', async () => {
    await press('Tab', 2);
    expect(await focused() === rows[1], 'focus on ' + await focused());
    await press('ArrowDown');
    await waitStored('kind1', 'R');
    expect(await page.evaluate(() => document.activeElement.selectedOptions[0].textContent) === 'Red', 'shown');
    await press('ArrowDown');
    await waitStored('kind1', 'G');
    await press('Shift+Tab');
    await press('Space');
    await waitStored('on1', '1');
    await press('Tab', 2);
    await press('ArrowRight', 3);
    await waitStored('level1', '3');
    await settled();
    const after = await stored();
    expect(!('kind2' in after), 'a popup that was never changed stored ' + after.kind2);
  });

  await check('arrows choose list rows, enabling the button that deletes the chosen one; Space clicks the row', async () => {
    await page.evaluate(() => document.activeElement.blur());
    await press('Tab', 11);
    expect(await focused() === 'lv-listbox@10,160', 'focus on ' + await focused());
    const deleteBtn = page.locator('button:has-text("Delete"):not(:has-text("All"))');
    expect(await deleteBtn.isDisabled(), 'Delete enabled before a choice');
    await press('ArrowDown');
    await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Delete' && !b.disabled));
    await press('ArrowDown');
    await settled();
    const chosen = page.locator(recordings + ' tr.lv-selected');
    expect(await chosen.textContent() === 'second.mp4', 'chosen ' + await chosen.textContent());
    // The arrows clicked no cell; Space clicks the chosen row's first.
    expect(!('clicked' in await stored()), 'an arrow clicked a cell');
    await press('Space');
    await waitStored('clicked', '1,0');
    await press('Tab');
    expect(await focused() === 'lv-button@320,160', 'Tab after the list went to ' + await focused());
    await press('Enter');
    await waitStored('deleted', 'second.mp4');
    await page.waitForFunction((list) => document.querySelectorAll(list + ' tr').length === 2, recordings);
    expect(JSON.stringify(await page.locator(recordings + ' td').allTextContents()) === '["first.mp4","third.mp4"]', 'rows left');
  });

  await check('a question opens on its cancel button, keeps Tab and Escape presses Cancel', async () => {
    await page.evaluate(() => document.activeElement.blur());
    await press('Tab', 12);
    expect(await focused() === 'lv-button@320,194', 'focus on ' + await focused());
    await press('Enter');
    const sheet = page.locator('.lv-sheet:has-text("Delete every recording?")');
    await sheet.waitFor({ state: 'visible' });
    await page.waitForFunction(() => document.activeElement.textContent === 'Cancel');
    await press('Tab');
    expect(await page.evaluate(() => document.activeElement.textContent) === 'Delete All', 'Tab from Cancel');
    await press('Tab');
    expect(await page.evaluate(() => document.activeElement.textContent) === 'Cancel', 'Tab left the sheet');
    await page.screenshot({ path: path.join(artifacts, 'keyboard-question.png') });
    await press('Escape');
    await waitStored('question', 'cancelled');
    await sheet.waitFor({ state: 'hidden' });
    expect(await focused() === 'lv-button@320,194', 'focus went to ' + await focused());
  });

  await check('Home, End and the page keys choose rows held to the first and the last, as the server stores them', async () => {
    await page.locator('.lv-listbox[style*="top:270px"]').focus();
    // Ten rows, four of them shown: a page moves three, keeping the row it leaves in sight, and
    // stops at the first or the last row.
    const shown = await page.evaluate(() => {
      const list = document.activeElement;
      return Math.floor(list.clientHeight / list.querySelector('tr').offsetHeight);
    });
    expect(shown === 4, 'rows shown: ' + shown);
    const steps = [['End', 9], ['Home', 0], ['PageDown', 3], ['PageDown', 6], ['ArrowDown', 7], ['PageDown', 9],
      ['PageDown', 9], ['PageUp', 6], ['ArrowUp', 5], ['PageUp', 2], ['PageUp', 0], ['PageUp', 0], ['End', 9]];
    for (const [n, [key, want]] of steps.entries()) {
      const step = `step ${n + 1}, ${key} to row ${want}: `;
      await press(key);
      await settled();
      await waitStored('pick', String(want)).catch((e) => { throw new Error(step + e.message); });
      const chosen = await page.evaluate(() => [...document.activeElement.querySelectorAll('tr.lv-selected')]
        .map((r) => r.dataset.row));
      expect(JSON.stringify(chosen) === JSON.stringify([String(want)]), step + 'the page shows ' + JSON.stringify(chosen));
    }
    expect(await focused() === picks, 'the list lost the focus');
  });

  await check('a disabled list or tab bar is no Tab stop, and is one again once enabled', async () => {
    // From the box that locks them: Tab goes round to the top, or through them first.
    const walk = [['locked as drawn', true, [bar]], ['unlocked', false, ['lv-segmented@450,300', 'lv-listbox@450,330', bar]],
      ['locked again', true, [bar]]];
    const box = page.locator('.lv-checkbox:has-text("Locked") input');
    for (const [state, lock, want] of walk) {
      if (await box.isChecked() !== lock) {
        await box.focus();
        await press('Space');
        await waitStored('locked', lock ? '1' : '0');
        await settled();
      }
      await box.focus();
      const seen = [];
      for (let i = 0; i < want.length; i++) { await press('Tab'); seen.push(await focused()); }
      expect(JSON.stringify(seen) === JSON.stringify(want), state + ': ' + JSON.stringify(seen));
    }
  });

  await browser.close();
  proc.kill();
}

main().catch((e) => { console.error(e); failed++; }).finally(() => {
  console.log(passed + ' passed, ' + failed + ' failed');
  process.exit(failed ? 1 : 0);
});
