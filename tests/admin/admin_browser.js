// What the browser tests of the administration page and its views share: the test server
// (admin_test_server.h), checks that count and report, and the admin page as a person uses it:
// logging in, reading and clicking the menu, the tool icons, the store files as saved.
'use strict';
const { spawn } = require('child_process');
const { longWait } = require('../support/browser.js');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const expect = (cond, what) => { if (!cond) throw new Error(what); };

// Reads with `read` until `cond` holds of what it read (which it returns); fails after `ms`
// with `what` and `describe` of the last reading.
async function poll(read, cond, what, describe = JSON.stringify, ms = 5000) {
  const end = Date.now() + ms;
  let value;
  while (Date.now() < end) {
    value = await read();
    if (cond(value)) return value;
    await sleep(50);
  }
  throw new Error(what + ': ' + describe(value));
}

// Drags the slider `id` from `from` to `to` (fractions of its width) in `steps` moves, as a person.
async function drag(page, id, from, to, steps = 5) {
  await page.locator('#' + id).scrollIntoViewIfNeeded();
  const box = await page.locator('#' + id).boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * from, y);
  await page.mouse.down();
  for (let s = 1; s <= steps; s++) {
    await page.mouse.move(box.x + box.width * (from + (to - from) * s / steps), y);
    await sleep(80);
  }
  await page.mouse.up();
}

// Waits until `cond` (sync or async) gives a true value, which it returns; fails after `ms`.
async function until(cond, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await cond();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out: ' + what);
    await sleep(50);
  }
}

// Presses Tab until the focus is in what `locator` finds, as a person with only a keyboard
// reaches it; fails when `most` presses never get there.
async function tabTo(page, locator, most = 150) {
  for (let i = 0; i < most; i++) {
    if (await locator.evaluate((el) => el.contains(document.activeElement))) return;
    await page.keyboard.press('Tab');
  }
  throw new Error('Tab never reached it');
}

// Waits until every event the page has posted is answered and its answer applied.
function settled(page) {
  return page.waitForFunction(() => !document.body.classList.contains('lv-sending'));
}

// Starts the test server; resolves with the process and its base URL once it serves.
function startServer(serverBin, artifacts) {
  return new Promise((resolve, reject) => {
    const proc = spawn(serverBin, [artifacts], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d.toString();
      const m = /PORT (\S+) (\d+)/.exec(out);
      if (m) resolve({ proc, base: 'http://' + m[1] + ':' + m[2] });
    });
    proc.on('exit', (c) => reject(new Error('server exited ' + c)));
  });
}

// Named checks, counted; run() ends the process with the result.
function checks() {
  let passed = 0, failed = 0;
  return {
    async check(name, fn) {
      try { await fn(); passed++; console.log('ok   ' + name); }
      catch (e) { failed++; console.log('FAIL ' + name + ': ' + e.message); }
    },
    run(main) {
      main().catch((e) => { console.error(e); failed++; }).finally(() => {
        console.log(passed + ' passed, ' + failed + ' failed');
        process.exit(failed ? 1 : 0);
      });
    },
  };
}

// The menu rows from the top: their ids, texts, classes and arrows.
function readMenu(page) {
  return page.evaluate(() => {
    const column = document.querySelector('.lv-container.tb');
    return [...column.children].filter((r) => r.classList.contains('lv-container')).map((r) => {
      const [drop, arrow, label] = r.children;
      const img = arrow.querySelector('img');
      return {
        id: r.id, cls: r.className, text: label.textContent, labelCls: label.className,
        drop: drop.id, arrow: arrow.id, arrowShown: arrow.style.display !== 'none',
        arrowPic: img ? img.getAttribute('src') : '', top: parseInt(r.style.top, 10),
      };
    }).sort((a, b) => a.top - b.top);
  });
}
const texts = (menu) => menu.map((r) => r.text);

// The admin page of the server at `base`, in `browser`.
function adminPage(browser, base) {
  const openPage = async () => {
    const context = await browser.newContext({ viewport: { width: 1000, height: 900 } });
    const page = await context.newPage();
    // ctest starts the longest tests first, so the browser tests open their pages together: on a
    // busy machine one step of the opening can outlast Playwright's default 30 s.
    const timeout = longWait;
    // The router asks for the admin password first.
    await page.goto(base + '/?admin=Lumivanta', { timeout });
    await page.fill('input[name=pw]', 'admin-pw', { timeout });
    await page.click('input[type=submit]', { timeout });
    // The page is ready once its menu is built and the events of its opening are answered.
    await page.locator('.lv-container.tb > .lv-container').nth(4).waitFor({ state: 'attached', timeout });
    await page.locator('#lv-launch').waitFor({ state: 'hidden', timeout });
    return page;
  };
  const storeFile = async (which) => (await fetch(base + '/test/' + which)).text();
  const waitMenu = (page, cond, what, ms = 5000) =>
    poll(() => readMenu(page), cond, what, (menu) => JSON.stringify(texts(menu)), ms);
  const row = (menu, text) => {
    const r = menu.find((m) => m.text === text);
    if (!r) throw new Error('no row ' + text + ' in ' + JSON.stringify(texts(menu)));
    return r;
  };
  const visible = (page, selector) => page.locator(selector).isVisible();
  const icon = (page, n) => page.locator('.lv-page > .lv-image').nth(n);  // AddToMenu, RemoveFromMenu, AddToList, RemoveFromList
  // The view may wait for a peer (a unit's status, a bridge) before it shows.
  async function clickRow(page, text) {
    await page.click('#' + row(await readMenu(page), text).drop);
    await sleep(100);
    if (text !== 'Schedules') {
      await page.waitForFunction((t) => [...document.querySelectorAll('.MenuBkgndSel > .lv-label')]
        .some((e) => e.textContent === t), text, { timeout: longWait });
    }
    await page.locator('.lv-page > .lv-wheel').waitFor({ state: 'hidden', timeout: longWait });  // the page's own
  }
  // Presses a header's arrow and waits for the rebuilt menu (of `expectCount` rows when given).
  async function pressArrow(page, text, expectCount) {
    const arrow = row(await readMenu(page), text).arrow;
    await page.click('#' + arrow);
    return waitMenu(page, (m) => !m.some((r) => r.arrow === arrow) &&
      (expectCount === undefined || m.length === expectCount), 'after the arrow of ' + text);
  }
  return { openPage, storeFile, waitMenu, row, visible, icon, clickRow, pressArrow };
}

module.exports = { sleep, expect, poll, until, settled, drag, tabTo, startServer, checks, readMenu, texts, adminPage,
  longWait };
