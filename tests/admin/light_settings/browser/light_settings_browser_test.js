// Drives the light-setting lists in headless Chromium against the light-setting test server: the
// lists the menu opens, trying a setting out with a row's slider, the zone view's title bar
// (rename, access, linking a setting), reordering by drag and drop, the rows' "[X]" marks and the
// page's add icon, checking what reached the saved store and the simulated unit.
// Usage: node light_settings_browser_test.js <light_settings_test_server> <artifacts folder>
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium, launchOptions } = require('../../../support/browser.js');
const { expect, poll, longWait, startServer, checks, texts, adminPage } = require('../../admin_browser.js');

const [serverBin, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const { check, run } = checks();

const EVENING = 'L-20250101120000', MORNING = 'L-20250101120001', NIGHT = 'L-20250101120002';
const DOWNSTAIRS = 'Z-20250101120000';

// The rows of the content pane from the top: their ids, names, level texts and element ids.
function readRows(page) {
  return page.evaluate(() => [...document.querySelectorAll('.lv-container.tbl > .lv-container.MenuBkgnd')]
    .map((r) => ({
      row: r.id, top: parseInt(r.style.top, 10),
      id: r.querySelector('.IDtxt').textContent, idLabel: r.querySelector('.IDtxt').id,
      name: r.querySelector('.MenuTxtB').textContent,
      level: r.querySelectorAll('.LablesRight')[1].textContent,
      remove: r.querySelectorAll('.LablesRight')[0].id,
      slider: r.querySelector('.lv-slider').id,
    })).sort((a, b) => a.top - b.top));
}
const ids = (rows) => rows.map((r) => r.id);

// The settings of a store text in store order, each with the zones it links to.
function storedSettings(file) {
  return [...file.matchAll(/<setting id="([^"]+)"[^>]*>((?:(?!<\/setting>)[^])*)<\/setting>/g)]
    .map((m) => ({ id: m[1], zones: [...m[2].matchAll(/<zone zid="([^"]+)"/g)].map((z) => z[1]) }));
}

async function main() {
  const { proc, base } = await startServer(serverBin, artifacts);
  const browser = await chromium.launch({ ...launchOptions });
  const { openPage, storeFile, waitMenu, icon, clickRow, pressArrow } = adminPage(browser, base);
  const page = await openPage();
  await pressArrow(page, 'Light Settings');

  const waitRows = (cond, what) => poll(() => readRows(page), cond, what,
    (rows) => JSON.stringify(rows.map((r) => r.id + ' ' + r.name)));
  const waitStore = (cond, what) => poll(() => storeFile('lights'), (file) => file && cond(file), what,
    (file) => file.slice(0, 400), longWait);
  const title = () => page.locator('.lv-container.tbl > .lv-container.Bkgnd');
  // Drags row `from` by its id onto row `onto`, once the page has made them source and target.
  async function drag(from, onto) {
    await page.waitForFunction(([s, t]) => document.getElementById(s).getAttribute('draggable') === 'true' &&
      (document.getElementById(t).getAttribute('data-ev') || '').includes('dr'), [from.idLabel, onto.row]);
    await page.locator('#' + from.idLabel).dragTo(page.locator('#' + onto.row));
  }

  await check('the menu lists every setting in store order, each row at level 0', async () => {
    await clickRow(page, 'Light Settings');
    const rows = await waitRows((r) => r.length === 3, 'rows');
    expect(JSON.stringify(rows.map((r) => [r.name, r.top, r.level])) ===
      JSON.stringify([['Evening', 0, '0%'], ['Morning', 76, '0%'], ['Night', 152, '0%']]),
      JSON.stringify(rows));
    expect(await page.locator('#' + rows[0].idLabel).isVisible(), 'id label');
    await page.screenshot({ path: path.join(artifacts, 'light-settings-all.png') });
  });

  await check('a row\'s slider tries the setting out on its unit, live, and stores nothing', async () => {
    const [evening] = await readRows(page);
    const box = await page.locator('#' + evening.slider).boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + 4, y);
    await page.mouse.down();
    for (let step = 1; step <= 5; step++) await page.mouse.move(box.x + (box.width / 2) * step / 5, y);
    await page.mouse.up();
    const rows = await waitRows((r) => r[0].level !== '0%', 'level text');
    expect(/^\d+(\.\d)?%$/.test(rows[0].level), rows[0].level);
    await poll(async () => (await fetch(base + '/test/unit-frames')).text(), (frames) => frames.length > 0,
      'the unit got no frame', JSON.stringify, longWait);
    expect(await storeFile('lights') === '', 'the store was saved');
  });

  await check('a zone view: rename, access and a linked setting reach the saved store', async () => {
    await clickRow(page, '• Downstairs');
    await waitRows((r) => JSON.stringify(ids(r)) === JSON.stringify([EVENING, MORNING]), 'zone rows');
    const name = title().locator('.lv-label.Title');
    expect(await name.textContent() === 'Downstairs', 'title');
    await name.click();
    const field = title().locator('input.lv-textfield');
    await field.waitFor({ state: 'visible' });
    await field.fill('Ground floor');
    await field.press('Enter');
    await field.waitFor({ state: 'hidden' });
    await waitMenu(page, (m) => texts(m).includes('• Ground floor'), 'menu not renamed');
    await title().locator('select.lv-popup').nth(1).selectOption({ label: 'Administrators' });
    const add = title().locator('select.lv-popup').nth(0);
    expect(JSON.stringify(await add.locator('option').allTextContents()) === '["Night"]', 'add popup');
    await title().locator('button', { hasText: 'Add Light Setting to Zone' }).click();
    await waitRows((r) => r.length === 3 && r[2].id === NIGHT, 'the linked setting is not listed');
    await page.waitForFunction(() => document.querySelectorAll('.lv-container.Bkgnd select')[0].disabled);
    // Linking rebuilt the view: its title bar closed and saved the store.
    const file = await waitStore((f) => f.includes('name="Ground floor"'), 'rename not saved');
    expect(/<zone id="Z-20250101120000" name="Ground floor" access="100"\/>/.test(file), 'zone: ' + file);
    const night = storedSettings(file).find((s) => s.id === NIGHT);
    expect(night.zones.includes(DOWNSTAIRS), 'link not saved');
    await page.screenshot({ path: path.join(artifacts, 'light-settings-zone.png') });
  });

  await check('dragging a row onto another puts its setting above it', async () => {
    const rows = await readRows(page);
    await drag(rows[2], rows[0]);  // Night onto Evening
    await waitRows((r) => JSON.stringify(ids(r)) === JSON.stringify([NIGHT, EVENING, MORNING]), 'order');
    const file = await waitStore((f) => storedSettings(f)[0].id === NIGHT, 'order not saved');
    expect(JSON.stringify(storedSettings(file).map((s) => s.id)) === JSON.stringify([NIGHT, EVENING, MORNING]),
      'stored order');
  });

  await check('"[X]" in a zone view unlinks only', async () => {
    const rows = await readRows(page);
    await page.click('#' + rows.find((r) => r.id === MORNING).remove);
    await waitRows((r) => JSON.stringify(ids(r)) === JSON.stringify([NIGHT, EVENING]), 'zone rows');
    const file = await waitStore((f) => !storedSettings(f).find((s) => s.id === MORNING).zones.length,
      'unlink not saved');
    expect(storedSettings(file).some((s) => s.id === MORNING), 'the setting was deleted');
    await clickRow(page, 'Light Settings');
    await waitRows((r) => r.length === 3, 'the list of all settings');
  });

  await check('"[X]" in the list of all settings deletes the setting and its schedules', async () => {
    const rows = await readRows(page);
    await page.click('#' + rows.find((r) => r.id === NIGHT).remove);
    await waitRows((r) => JSON.stringify(ids(r)) === JSON.stringify([EVENING, MORNING]), 'rows');
    const file = await waitStore((f) => !f.includes(NIGHT), 'deletion not saved');
    expect(!file.includes('Sch-1'), 'schedule kept');
    expect(!(await page.locator('#lv-disconnect').isVisible()), 'the session ended');
  });

  await check('the add icon creates a setting, which the list then shows', async () => {
    await icon(page, 2).click();
    await clickRow(page, 'Light Settings');
    const rows = await waitRows((r) => r.length === 3, 'no new row');
    expect(rows[2].name === 'New Light Setting' && /^L-\d+$/.test(rows[2].id), JSON.stringify(rows[2]));
  });

  await browser.close();
  proc.kill();
}

run(main);
