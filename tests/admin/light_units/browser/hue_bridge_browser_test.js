// Drives the hue bridge view in headless Chromium against its test server: a bridge where nothing
// answers gets the no-answer message and no panel; the simulated bridge, not yet paired, gets the
// pairing message and its panel; with its link button pressed, "Authorize" pairs it and its lamps
// reach the saved store under their keys; opened again, the paired bridge lists its lamps.
// Usage: node hue_bridge_browser_test.js <hue_bridge_test_server> <artifacts>
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium, launchOptions } = require('../../../support/browser.js');
const { expect, poll, longWait, startServer, checks, adminPage } = require('../../admin_browser.js');

const [serverBin, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const { check, run } = checks();

// The message box shown next, once the bridge answers or fails to: its text, then closed with its OK.
async function message(page) {
  const box = page.locator('.lv-msgbox').first();
  await box.waitFor({ timeout: longWait });
  const text = await box.locator('.lv-msgtext').textContent();
  await box.locator('button').click();
  await box.waitFor({ state: 'detached' });
  return text;
}

// The bridge panel in the content pane, or null: its labels by position and its button. A panel
// marked by markPanelsOld() is not read.
function readPanel(page) {
  return page.evaluate(() => {
    const panel = [...document.querySelectorAll('.lv-container.tbl > .lv-container')]
      .find((c) => !c.dataset.old && [...c.querySelectorAll('.lv-label')].some((l) => l.textContent === 'Philips hue bridge'));
    if (!panel) return null;
    const label = (left, top) => ([...panel.querySelectorAll('.lv-label')]
      .find((l) => parseInt(l.style.left, 10) === left && parseInt(l.style.top, 10) === top) || {}).textContent;
    const button = panel.querySelector('button');
    return {
      ip: label(132, 54), id: label(132, 88), status: label(132, 126),
      fills: Math.abs(panel.getBoundingClientRect().height - panel.parentElement.clientHeight) < 1,
      authorize: button.textContent, enabled: !button.disabled,
    };
  });
}

// Marks the panels shown now, so that a check reads the one the next opening shows.
function markPanelsOld(page) {
  return page.evaluate(() => document.querySelectorAll('.lv-container.tbl > .lv-container')
    .forEach((c) => { c.dataset.old = '1'; }));
}

// The stored bridge of a store text, parsed in the page.
function storedBridge(page, file) {
  return page.evaluate((text) => {
    const doc = new DOMParser().parseFromString(text, 'application/xml');
    const unit = doc.querySelector('myunits > units > unit[name="Hue Bridge"]');
    if (!unit) return null;
    const attributes = (e) => Object.fromEntries([...e.attributes].map((a) => [a.name, a.value]));
    return { ...attributes(unit), lamps: [...unit.children].map((c) => ({ tag: c.tagName, ...attributes(c), name: c.textContent })) };
  }, file);
}

async function main() {
  const { proc, base } = await startServer(serverBin, artifacts);
  const browser = await chromium.launch({ ...launchOptions });
  const { openPage, storeFile, clickRow, pressArrow } = adminPage(browser, base);
  const page = await openPage();
  await pressArrow(page, 'Lumivanta Units');
  const hueRequests = async () => (await (await fetch(base + '/test/hue')).text()).split('\n').filter(Boolean);

  await check('a bridge where nothing answers gets the no-answer message and no panel', async () => {
    const opened = clickRow(page, '• Old Bridge');
    const text = await message(page);
    await opened;
    const lines = text.split('\n');
    expect(lines.length === 7 && /^Error: Could not connect to the hue bridge with ip nr\. 10\.77\.0\.1\.$/.test(lines[0]) &&
      lines[3] === 'If this problem presists try the folowing:', JSON.stringify(lines));
    expect(await readPanel(page) === null, 'a panel is shown');
  });

  await check('the unpaired bridge asks for the link button and shows its panel', async () => {
    const opened = clickRow(page, '• Hue Bridge');
    const text = await message(page);
    await opened;
    expect(text === 'You need to authorize the Lumivanta Control Box to access your Philips hue bridge.\n\n' +
      'Please press the link button on your Philips hue bridge and klick on the "Authorize" button.', text);
    const panel = await readPanel(page);
    expect(panel && panel.enabled && panel.authorize === 'Authorize' && panel.fills &&
      panel.id === '001788fffe4a2b3c' && panel.status === '', JSON.stringify(panel));
  });

  await check('pairing reads the bridge\'s lamps into the store with their keys', async () => {
    await fetch(base + '/test/hue-link');
    await page.click('button:has-text("Authorize")');
    const bridge = await poll(async () => storedBridge(page, await storeFile('lights')),
      (b) => b && b.usr !== 'no_user', 'the pairing was not saved', JSON.stringify, longWait);
    expect(/^lvsim/.test(bridge.usr) && bridge.state === '1' && bridge.lights === '2', JSON.stringify(bridge));
    const want = [
      { tag: 'ch1', state: '1', value: '128', hue: '32768', sat: '128', dimspeed: '4', lampid: '1', name: 'Hue lamp 1' },
      { tag: 'ch2', state: '1', value: '128', hue: '32768', sat: '128', dimspeed: '4', lampid: '3', name: 'Hue lamp 3' },
    ];
    expect(JSON.stringify(bridge.lamps) === JSON.stringify(want), JSON.stringify(bridge.lamps));
    const panel = await poll(() => readPanel(page), (p) => p && p.status !== '', 'no lamp lines', JSON.stringify, longWait);
    expect(panel.status === '1) Hue lamp 1\n2) Hue lamp 3\n', JSON.stringify(panel.status));
    const requests = await hueRequests();
    expect(requests.some((r) => r === 'POST /api/ {"devicetype":"Lumivanta"}'), JSON.stringify(requests));
    await page.screenshot({ path: path.join(artifacts, 'hue-bridge-paired.png'), fullPage: true });
  });

  await check('opened again, the paired bridge lists its lamps without a message', async () => {
    await markPanelsOld(page);
    await clickRow(page, '• Hue Bridge');
    const panel = await poll(() => readPanel(page), (p) => p && p.status !== '', 'no panel', JSON.stringify, longWait);
    expect(panel.status === '1) Hue lamp 1\n2) Hue lamp 3\n' && !panel.enabled, JSON.stringify(panel));
    expect(await page.locator('.lv-msgbox').count() === 0, 'a message box is shown');
    await page.screenshot({ path: path.join(artifacts, 'hue-bridge.png'), fullPage: true });
  });

  await check('in the page\'s smallest window the panel fills the pane, which does not scroll', async () => {
    await page.setViewportSize({ width: 880, height: 400 });
    const pane = await page.locator('.lv-container.tbl').evaluate((p) =>
      ({ scroll: p.scrollHeight, client: p.clientHeight }));
    const panel = await readPanel(page);
    expect(panel.fills && pane.scroll <= pane.client, JSON.stringify({ pane, panel }));
    await page.setViewportSize({ width: 1000, height: 900 });
  });

  await browser.close();
  proc.kill();
}

run(main);
