// Drives the schedule editor in headless Chromium against its test server: the location set by
// clicks on the map, schedules added for a light setting at a clock time and for a scenario at
// sunset with an offset, the minute scheduler starting them at their minute on the test's clock,
// then a schedule disabled and one deleted, and the store saved when the view closes.
// Usage: node schedule_views_browser_test.js <schedule_views_test_server> <artifacts folder>
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium, launchOptions } = require('../../../support/browser.js');
const { expect, poll, longWait, startServer, checks, adminPage } = require('../../admin_browser.js');

const [serverBin, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const { check, run } = checks();

// The first truthy value `fn` gives within `ms`: five seconds for the page, longer for a store or
// the unit.
const until = (fn, what, ms = 5000) => poll(fn, (v) => v, what, JSON.stringify, ms);

async function main() {
  const { proc, base } = await startServer(serverBin, artifacts);
  const browser = await chromium.launch({ ...launchOptions });
  const get = async (what) => (await fetch(base + '/test/' + what)).text();
  const minute = async (at) => JSON.parse(await get('minute?at=' + at));
  const page = await adminPage(browser, base).openPage();

  const menuRow = (text) => page.locator('.lv-container.tb > .lv-container', { hasText: text }).first();
  const labelText = (prefix) => page.evaluate((p) => {
    const l = [...document.querySelectorAll('.lv-label')].find((e) => e.textContent.startsWith(p));
    return l ? l.textContent : '';
  }, prefix);
  const popupWith = (option) => page.locator('select.lv-popup', { has: page.locator('option', { hasText: option }) });
  const rows = () => page.evaluate(() => [...document.querySelectorAll('.lv-listbox tr[data-row]')]
    .map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)));

  await check('a click on the map stores the position and the shown sun times change', async () => {
    await menuRow('Schedules').click();
    // No location yet: the first showing explains, then asks the browser (which refuses here).
    const box = page.locator('.lv-msgbox');
    await box.waitFor({ timeout: 5000 });
    expect((await box.textContent()).includes('auto-determain your location'), 'the first-run message');
    // Dark as the page's views and dialogs are, with the toolkit's button.
    const look = await box.evaluate((b) => {
      const style = (el) => getComputedStyle(el);
      const panel = style(b.querySelector('.lv-msgpanel'));
      return {
        panel: [panel.backgroundColor, panel.color],
        page: [style(document.querySelector('.lv-container.Bkgnd')).backgroundColor,
          style(document.querySelector('.lv-label.MenuTxt')).color],
        button: style(b.querySelector('button')).backgroundImage,
        buttons: style(document.querySelector('.lv-button')).backgroundImage,
      };
    });
    expect(JSON.stringify(look.panel) === JSON.stringify(look.page) && look.button === look.buttons,
      JSON.stringify(look));
    await box.locator('button').click();
    expect(await labelText('Your location is') === 'Your location is unknown', 'no location yet');
    const map = page.locator('.lv-map');
    await page.waitForFunction(() => document.querySelector('.lv-map.leaflet-container'));
    const at = await map.boundingBox();
    await page.mouse.click(at.x + at.width * 0.55, at.y + at.height * 0.3);
    const first = await until(async () => {
      const t = await labelText('Sunrise today @');
      return t.startsWith('Sunrise today @') && t;
    }, 'sun times shown');
    const place = await labelText('Your location is');
    expect(/^Your location is -?[\d.]+° [NS], -?[\d.]+° [EW]$/.test(place), place);
    const prefs = await get('prefs');
    const lat = /<Latitude>([^<]*)</.exec(prefs), lon = /<Longitude>([^<]*)</.exec(prefs);
    expect(lat && lon && place === 'Your location is ' + lat[1] + (+lat[1] < 0 ? '° S' : '° N') + ', ' +
      lon[1] + (+lon[1] < 0 ? '° W' : '° E'), 'stored ' + prefs);
    expect(await page.locator('.lv-map .leaflet-marker-icon').count() === 1, 'one marker');
    await page.mouse.click(at.x + at.width * 0.2, at.y + at.height * 0.6);
    await until(async () => (await labelText('Sunrise today @')) !== first, 'new sun times');
    expect(await page.locator('.lv-map .leaflet-marker-icon').count() === 1, 'still one marker');
    await page.screenshot({ path: path.join(artifacts, 'location-settings.png') });
  });

  let sunset = '';
  await check('schedules for a setting at a clock time and a scenario at sunset are added', async () => {
    await menuRow('Weekends').click();
    await until(async () => (await rows()).length === 2, 'the weekend schedules listed');
    // Delete sits in the pane's bottom right corner, 20 pixels in.
    const pane = await page.locator('.lv-container.tbl').boundingBox();
    const del = await page.getByRole('button', { name: 'Delete Schedule' }).boundingBox();
    expect(Math.abs(pane.x + pane.width - (del.x + del.width) - 20) <= 1, 'Delete 20 from the right');

    await popupWith('Evening').selectOption({ label: 'Evening' });
    const fields = page.locator('input.lv-textfield');
    await fields.nth(0).fill('15');
    await fields.nth(1).fill('30');
    await page.getByRole('button', { name: 'Add Schedule' }).click();
    await until(async () => (await rows()).some((r) => r[1] === 'Evening (100%) ' && r[2] === '15:30'), 'the clock row');

    await popupWith('Evening').selectOption({ label: 'Party' });
    await popupWith('When the clock is').selectOption({ index: 2 });
    await popupWith('+10 minutes').waitFor({ state: 'visible' });
    await popupWith('+10 minutes').selectOption({ label: '-30 minutes' });
    await page.getByRole('button', { name: 'Add Schedule' }).click();
    const row = await until(async () => (await rows()).find((r) => r[1] === 'Party (100%) ' && r[2].includes('(sunset -30 minutes)')), 'the sunset row');
    sunset = row[2].slice(0, 5);
    const store = await get('store');
    expect(/<schedule id="Sch-20990621140730" type="9" setting="L-20250101120000" h="15" m="30" name="Evening" dim="1" sun="0" offset="10"\/>/.test(store), 'clock schedule stored');
    expect(/<schedule id="Sch-20990621140731" type="9" setting="S-20250101120000" h="15" m="30" name="Party" dim="1" sun="2" offset="-30"\/>/.test(store), 'sunset schedule stored: ' + store);
    await page.screenshot({ path: path.join(artifacts, 'schedule.png') });
  });

  await check('the scheduler starts each at its minute', async () => {
    expect((await minute('15:29')).length === 0, 'nothing before its minute');
    const started = await minute('15:30');
    expect(started.length === 1 && started[0].setting === 'L-20250101120000' && started[0].factor === 1,
      JSON.stringify(started));
    // A SetLights frame (command 0) with channel 1 at 200.
    await until(async () => (await get('unit-frames')).split('\n').some((f) => f.startsWith('fe00c8')), 'the unit lit', longWait);
    const later = await minute(sunset);
    expect(later.some((s) => s.scenario === 'S-20250101120000'), 'the scenario at ' + sunset + ': ' + JSON.stringify(later));
  });

  await check('a disabled schedule does not start and a deleted one is gone', async () => {
    const before = (await minute('15:31')).length;
    const index = (await rows()).findIndex((r) => r[2] === '15:30');
    await page.locator(`.lv-listbox tr[data-row="${index}"] td[data-col="0"]`).click();
    await until(async () => /h="15" m="30" name="Evening" dim="1" sun="0" offset="10" disabled="1"/.test(await get('store')), 'disabled stored', longWait);
    expect((await minute('15:30')).length === before, 'the disabled one stayed off');

    const ours = (r) => r[2].includes('(sunset -30 minutes)');
    const sunRow = (await rows()).findIndex(ours);
    await page.locator(`.lv-listbox tr[data-row="${sunRow}"] td[data-col="1"]`).click();
    const del = page.getByRole('button', { name: 'Delete Schedule' });
    await until(() => del.isEnabled(), 'Delete enabled');
    await del.click();
    await until(async () => !(await rows()).some(ours), 'the sunset row gone');
    expect(!(await get('store')).includes('Sch-20990621140731'), 'deleted from the store');
    expect((await get('lights')) === '', 'not saved while the view is open');
    await menuRow('Every day').click();
    const saved = await until(async () => { const t = await get('lights'); return t.includes('disabled="1"') && t; }, 'saved on close', longWait);
    expect(!saved.includes('Sch-20990621140731'), 'saved without the deleted one');
  });

  await browser.close();
  proc.kill();
}

run(main);
