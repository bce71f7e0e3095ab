// Drives the administration page in headless Chromium against the page's test server: the admin
// login, the menu from the fixture stores, sections, arrows, detection, drops, tool icons and
// two sessions.
// Usage: node admin_page_browser_test.js <admin_page_test_server> <artifacts folder>
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium, launchOptions } = require('../../../support/browser.js');
const { sleep, expect, poll, longWait, startServer, checks, readMenu, texts, adminPage } = require('../../admin_browser.js');

const [serverBin, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const { check, run } = checks();

async function main() {
  const { proc, base } = await startServer(serverBin, artifacts);
  const browser = await chromium.launch({
    ...launchOptions,
  });
  const { openPage, storeFile, waitMenu, row, visible, icon, clickRow, pressArrow } = adminPage(browser, base);

  const page = await openPage();
  const headers = ['Lumivanta Units', 'Light Settings', 'Schedules', 'Scenarios', 'Alarm Config'];

  await check('the shown page has the closed menu, the labels and hidden tools', async () => {
    expect(await page.title() === 'Lumivanta Daemon Admin', 'title');
    const menu = await readMenu(page);
    expect(JSON.stringify(texts(menu)) === JSON.stringify(headers), JSON.stringify(texts(menu)));
    menu.forEach((r, k) => {
      expect(r.top === 26 * k, 'top ' + r.top);
      expect(r.labelCls.includes('MenuTxtB'), 'header style ' + r.labelCls);
      expect(r.arrowShown === (r.text !== 'Scenarios'), 'arrow of ' + r.text);
      if (r.arrowShown) expect(r.arrowPic.endsWith('/f1.png'), 'closed arrow');
    });
    expect(!(await visible(page, 'button:has-text("Detect Units on the LAN")')), 'detect button');
    for (let n = 0; n < 4; n++) expect(!(await icon(page, n).isVisible()), 'icon ' + n);
    const label2 = await page.locator('.lv-label.LablesRight').textContent();
    expect(/^Lumivanta Daemon 2\.2\.2\nUptime is 0 days, 0 hours, 0 minutes and \d+ seconds$/.test(label2), label2);
    expect(await page.locator('.lv-label.MenuTxtB', { hasText: '< Home' }).isVisible(), 'home link');
    const img = await page.evaluate(async () => {
      const r = await fetch([...document.querySelectorAll('.lv-page > .lv-image img')].pop().src);
      return r.headers.get('content-type');
    });
    expect(img === 'image/png', 'picture served: ' + img);
    // The content pane follows the window (1000 by 900): 60 above it, 40 below, 220 to its left.
    const box = await page.locator('.lv-container.tbl').boundingBox();
    expect(Math.round(box.width) === 780 && Math.round(box.height) === 800, JSON.stringify(box));
    // 1200 by 700: the pane grows, the bottom strip and the settings icon follow their edges;
    // below 880 by 400 the page keeps its size.
    await page.setViewportSize({ width: 1200, height: 700 });
    const pane = await page.locator('.lv-container.tbl').boundingBox();
    const settings = await page.locator('.lv-page > .lv-image').nth(5).boundingBox();
    const versionBox = await page.locator('.lv-label.LablesRight').boundingBox();
    expect(Math.round(pane.width) === 980 && Math.round(pane.height) === 600, 'pane ' + JSON.stringify(pane));
    expect(Math.round(settings.x) === 1148, 'settings icon ' + JSON.stringify(settings));
    expect(Math.round(versionBox.y) === 668, 'bottom strip ' + JSON.stringify(versionBox));
    await page.setViewportSize({ width: 700, height: 350 });
    const small = await page.locator('.lv-container.tbl').boundingBox();
    expect(Math.round(small.width) === 660 && Math.round(small.height) === 300, 'small ' + JSON.stringify(small));
    await page.setViewportSize({ width: 1000, height: 900 });
  });

  await check('open sections list the stores in order and style', async () => {
    let menu = await pressArrow(page, 'Lumivanta Units', 8);
    menu = await pressArrow(page, 'Light Settings', 10);
    menu = await pressArrow(page, 'Schedules', 20);
    menu = await pressArrow(page, 'Alarm Config', 23);
    const want = ['Lumivanta Units', '• Kitchen', '• Hue Bridge', '• Garden <b>', 'Light Settings',
      '• Downstairs', '• ', 'Schedules', '• Every day', '• Weekdays', '• Weekends', '• Mondays',
      '• Tuesdays', '• Wednesdays', '• Thursdays', '• Fridays', '• Saturdays', '• Sundays',
      'Scenarios', 'Alarm Config', '• Porch', '• Drive', '• Recordings'];
    expect(JSON.stringify(texts(menu)) === JSON.stringify(want), JSON.stringify(texts(menu)));
    for (const r of menu) {
      const header = headers.includes(r.text);
      expect(r.labelCls.includes(header ? 'MenuTxtB' : 'MenuTxt'), r.text + ' ' + r.labelCls);
      expect(r.arrowShown === (header && r.text !== 'Scenarios'), 'arrow of ' + r.text);
      if (r.arrowShown) expect(r.arrowPic.endsWith('/f2.png'), 'open arrow of ' + r.text);
      expect(r.cls.includes('MenuBkgnd') && !r.cls.includes('MenuBkgndSel'), 'unselected ' + r.text);
    }
    expect(await page.locator('.lv-label', { hasText: '<b>' }).count() === 1, 'markup shown as text');
    await page.screenshot({ path: path.join(artifacts, 'admin-page-all-sections-open.png'), fullPage: true });
  });

  await check('a click selects its row and shows its tools; a press on an arrow opens no view', async () => {
    await clickRow(page, '• Downstairs');
    await page.waitForFunction(() => document.querySelectorAll('.MenuBkgndSel').length === 1);
    for (let n = 0; n < 3; n++) expect(await icon(page, n).isVisible(), 'icon ' + n);
    const sel = (await readMenu(page)).filter((r) => r.cls.includes('MenuBkgndSel')).map((r) => r.text);
    expect(JSON.stringify(sel) === '["• Downstairs"]', JSON.stringify(sel));
    await clickRow(page, 'Light Settings');
    await page.locator('.lv-label', { hasText: 'L-20250101120000' }).waitFor();
    const menu = await pressArrow(page, 'Schedules', 13);
    expect(menu.every((r) => !r.cls.includes('MenuBkgndSel')), 'a row stayed selected');
    await page.waitForFunction(() => !document.querySelector('.lv-container.tbl > *'));
    for (let n = 0; n < 3; n++) expect(!(await icon(page, n).isVisible()), 'icon ' + n + ' shown');
    expect(!(await page.locator('.lv-wheel').isVisible()), 'wheel');
    await pressArrow(page, 'Schedules', 23);
  });

  await check('a setting dragged onto a zone joins it and the store is saved', async () => {
    await clickRow(page, 'Light Settings');
    const source = page.locator('.lv-label', { hasText: 'L-20250101120001' });
    await source.waitFor();
    const target = '#' + row(await readMenu(page), '• Downstairs').drop;
    await page.waitForFunction((t) => (document.querySelector(t).getAttribute('data-ev') || '').includes('dr'), target);
    await source.dragTo(page.locator(target));
    const file = await poll(() => storeFile('lights'), (f) => /id="L-20250101120001"[^]*?<zone zid="Z-20250101120000"\/>/.test(f),
      'link not saved', (f) => f.slice(0, 300), longWait);
    expect(/<setting id="L-20250101120001"[^>]*>(?:(?!<\/setting>)[^])*<zone zid="Z-20250101120000"\/>/.test(file), 'link not saved: ' + file.slice(0, 300));
  });

  await check('adding and removing a zone', async () => {
    await clickRow(page, 'Light Settings');
    await icon(page, 0).click();
    let menu = await waitMenu(page, (m) => m.some((r) => r.text === '• New Zone'), 'no new zone');
    expect(texts(menu).indexOf('• New Zone') === texts(menu).indexOf('Schedules') - 1, 'zone placed last');
    expect((await storeFile('lights')).includes('name="New Zone"'), 'zone not saved');
    await clickRow(page, '• New Zone');
    await icon(page, 1).click();
    menu = await waitMenu(page, (m) => !m.some((r) => r.text === '• New Zone'), 'zone stays');
    expect(!(await storeFile('lights')).includes('New Zone'), 'removal not saved');
    expect(!(await icon(page, 1).isVisible()), 'remove icon shown');
  });

  await check('adding and removing a camera', async () => {
    await clickRow(page, 'Alarm Config');
    await icon(page, 0).click();
    let menu = await waitMenu(page, (m) => m.some((r) => r.text === '• New IP-Camera'), 'no new camera');
    expect(texts(menu).slice(-2)[0] === '• New IP-Camera', 'camera placed last');
    expect(!(await storeFile('alarm')).includes('New IP-Camera'), 'camera saved before its own save');
    await clickRow(page, '• Porch');
    await icon(page, 1).click();
    menu = await waitMenu(page, (m) => !m.some((r) => r.text === '• Porch'), 'camera stays');
    const alarm = await storeFile('alarm');
    expect(!alarm.includes('Porch') && alarm.includes('New IP-Camera'), 'alarm store: ' + alarm);
  });

  await check('detection finds the simulated unit and hue bridge', async () => {
    await clickRow(page, 'Lumivanta Units');
    const button = page.locator('button:has-text("Detect Units on the LAN")');
    await button.waitFor({ state: 'visible' });
    await button.click();
    await page.locator('.lv-wheel').waitFor({ state: 'visible' });
    const menu = await waitMenu(page, (m) => m.some((r) => r.text === '• hue bridge'), 'no bridge', longWait);
    const units = menu.slice(1, menu.findIndex((r) => r.text === 'Light Settings')).map((r) => r.text);
    expect(units.length === 5 && units.includes('• hue bridge'), JSON.stringify(units));
    expect(!(await page.locator('.lv-wheel').isVisible()), 'wheel stays');
    expect(await button.isVisible(), 'detect button hidden');
  });

  await check('two sessions: a unit removed in one does not break the other', async () => {
    const other = await openPage();
    await pressArrow(other, 'Lumivanta Units', 10);
    await clickRow(page, '• Garden <b>');
    await icon(page, 1).click();
    await waitMenu(page, (m) => !m.some((r) => r.text === '• Garden <b>'), 'unit stays');
    await clickRow(other, '• Garden <b>');
    await icon(other, 1).click();
    await waitMenu(other, (m) => !m.some((r) => r.text === '• Garden <b>'), 'stale unit stays');
    await pressArrow(other, 'Light Settings');
    const menu = await readMenu(other);
    expect(!texts(menu).includes('• Garden <b>'), 'removed unit listed');
    expect(!(await other.locator('#lv-disconnect').isVisible()), 'second session ended');
    expect(!(await page.locator('#lv-disconnect').isVisible()), 'first session ended');
    await other.context().close();
  });

  await check('menu texts sit level with their arrows; the detect button is drawn in the page style', async () => {
    await clickRow(page, 'Lumivanta Units');
    const offsets = await page.evaluate(() => [...document.querySelectorAll('.lv-container.tb > .lv-container')]
      .filter((r) => r.children[1].style.display !== 'none').map((r) => {
        const range = document.createRange();
        range.selectNodeContents(r.children[2]);
        const text = range.getBoundingClientRect(), arrow = r.children[1].getBoundingClientRect();
        return Math.round((text.top + text.bottom) / 2 - (arrow.top + arrow.bottom) / 2);
      }));
    expect(offsets.length >= 4 && offsets.every((d) => Math.abs(d) <= 2), 'text to arrow: ' + JSON.stringify(offsets));
    const look = await page.locator('button:has-text("Detect Units on the LAN")').evaluate((b) => {
      const c = getComputedStyle(b);
      return { image: c.backgroundImage, color: c.color, radius: c.borderTopLeftRadius };
    });
    expect(look.image.includes('gradient') && look.color === 'rgb(76, 76, 76)' && look.radius !== '0px', JSON.stringify(look));
    await page.screenshot({ path: path.join(artifacts, 'admin-page-menu-and-detect.png') });
  });

  await check('menu rows and buttons are reached with Tab and pressed with Enter, focus shown', async () => {
    await page.locator('body').click({ position: { x: 500, y: 5 } });
    let found = null;
    for (let i = 0; i < 80 && !found; i++) {
      await page.keyboard.press('Tab');
      found = await page.evaluate(() => {
        const a = document.activeElement;
        if (a.classList.contains('MenuBkgnd') && a.textContent === 'Scenarios')
          return { outline: getComputedStyle(a).outlineStyle };
        return null;
      });
    }
    expect(found, 'the Scenarios row is never reached');
    expect(found.outline !== 'none', 'focus not shown');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => [...document.querySelectorAll('.MenuBkgndSel > .lv-label')]
      .some((e) => e.textContent === 'Scenarios'));
    let onButton = false;
    await clickRow(page, 'Lumivanta Units');
    for (let i = 0; i < 80 && !onButton; i++) {
      await page.keyboard.press('Tab');
      onButton = await page.evaluate(() => document.activeElement.textContent === 'Detect Units on the LAN');
    }
    expect(onButton, 'the detect button is never reached');
  });

  await check('a repeat load of the page moves less than 20 KB and no map library', async () => {
    const fresh = await browser.newContext({ viewport: { width: 1000, height: 900 } });
    const p = await fresh.newPage();
    const cdp = await fresh.newCDPSession(p);
    await cdp.send('Network.enable');
    let bytes = 0;
    const urls = [];
    cdp.on('Network.requestWillBeSent', (e) => urls.push(e.request.url));
    cdp.on('Network.loadingFinished', (e) => { bytes += e.encodedDataLength; });
    const load = async () => {
      bytes = 0;
      await p.goto(base + '/?admin=Lumivanta');
      await p.waitForFunction(() => document.querySelectorAll('.lv-container.tb > .lv-container').length >= 5);
      await p.locator('#lv-launch').waitFor({ state: 'hidden' });
      await sleep(500);
      return bytes;
    };
    await p.goto(base + '/?admin=Lumivanta');
    await p.fill('input[name=pw]', 'admin-pw');
    await Promise.all([p.waitForNavigation(), p.click('input[type=submit]')]);
    await p.waitForFunction(() => document.querySelectorAll('.lv-container.tb > .lv-container').length >= 5);
    const first = await load();
    const repeat = await load();
    console.log('     admin page load: first ' + first + ' bytes, repeat ' + repeat + ' bytes');
    expect(repeat < 20 * 1024, 'repeat load ' + repeat);
    expect(!urls.some((u) => u.includes('leaflet')), 'map library loaded: ' + urls.filter((u) => u.includes('leaflet')));
    await fresh.close();
  });

  await check('the home link leaves for the mobile home page', async () => {
    await Promise.all([
      page.waitForURL((u) => u.pathname === '/Lumivanta', { timeout: 5000 }),
      page.click('.lv-label:has-text("< Home")'),
    ]);
  });

  await browser.close();
  proc.kill();
}

run(main);
