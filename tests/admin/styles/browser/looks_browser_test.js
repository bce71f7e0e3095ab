// Walks every view of the admin page in headless Chromium at the page's smallest size, 880 by 400,
// as the installer opens them, and reads each as the browser draws it (looks_browser.js): no text
// stands under 3:1 against what it is drawn on, and every text its box cuts shows whole on hover.
// The dialogs and message boxes are read on their own, as they cover the page.
// Usage: node looks_browser_test.js <looks_test_server> <artifacts>
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium, launchOptions } = require('../../../support/browser.js');
const { expect, poll, settled, longWait, startServer, checks, adminPage } = require('../../admin_browser.js');
const { readFaults } = require('../../looks_browser.js');

const [serverBin, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const { check, run } = checks();

async function main() {
  const { proc, base } = await startServer(serverBin, artifacts);
  await fetch(base + '/test/subject');
  const browser = await chromium.launch({ ...launchOptions });
  const admin = adminPage(browser, base);
  const page = await admin.openPage();
  await page.setViewportSize({ width: 880, height: 400 });
  const pane = '.lv-container.tbl';
  const view = pane + ' > .lv-container';
  const seenStyles = new Set();
  const seenCut = [];

  // The faults of what is shown now, reported with `name`; a screenshot for the artifacts.
  async function expectReadable(name, root = null) {
    await settled(page);
    const faults = await readFaults(page, root);
    faults.styles.forEach((s) => seenStyles.add(s));
    seenCut.push(...faults.cutSeen);
    await page.screenshot({ path: path.join(artifacts, name.replace(/\W+/g, '-') + '.png') });
    expect(!faults.contrast.length, 'under 3:1 in ' + name + ': ' + JSON.stringify(faults.contrast));
    expect(!faults.cut.length, 'cut without its whole text in ' + name + ': ' + JSON.stringify(faults.cut));
  }
  async function openRow(text) {
    await admin.clickRow(page, text);
    await settled(page);
  }
  async function closeMessage() {
    const box = page.locator('.lv-msgbox');
    await box.locator('button').click();
    await box.waitFor({ state: 'detached' });
  }

  await check('the menu, its sections open and a row selected', async () => {
    for (const section of ['Lumivanta Units', 'Light Settings', 'Schedules', 'Alarm Config']) {
      await admin.pressArrow(page, section);
    }
    await openRow('Lumivanta Units');
    await expectReadable('menu');
  });

  await check('the unit panel: its status, its default lights and an input', async () => {
    await openRow('• Lounge');
    await page.locator('.lv-segmented [data-seg="0"]').click();
    await poll(() => page.locator('.lv-label', { hasText: 'PWM frequency' }).count(), (n) => n > 0,
      'the status view', String, longWait);
    await expectReadable('unit status');
    for (const tab of ['Default', 'Input 1']) {
      await page.locator('.lv-segmented [data-seg]', { hasText: tab }).click();
      await poll(() => page.locator(view + ' .lv-container .lv-popup').count(), (n) => n > 0,
        'the channel editor of ' + tab, String, longWait);
      await expectReadable('unit ' + tab);
    }
  });

  await check('the unit\'s network settings dialog', async () => {
    await page.locator('.lv-segmented [data-seg="0"]').click();
    const pencil = page.locator('.lv-container:has(> .lv-label:has-text("PWM frequency")) > .lv-image');
    await pencil.click();
    const dialog = page.locator('.lv-dialog', { hasText: 'IP config for' });
    await dialog.waitFor();
    await expectReadable('network settings', '.lv-dialog');
    await dialog.locator('button', { hasText: 'Close' }).click();
    await dialog.waitFor({ state: 'hidden' });
  });

  await check('the hue bridge panel', async () => {
    await openRow('• Hue Bridge');
    await poll(() => page.locator(view + ' .lv-label', { hasText: '1) Hue lamp 1' }).count(), (n) => n > 0,
      'the lamp list', String, longWait);
    await expectReadable('hue bridge');
  });

  await check('the light settings, a zone and a setting\'s editor', async () => {
    await openRow('Light Settings');
    await expectReadable('light settings');
    await openRow('• Downstairs');
    await expectReadable('zone');
    await page.locator(view + '.MenuBkgnd', { hasText: 'Evening' }).locator('.lv-image').first().click();
    await page.locator(view + ' .lv-label', { hasText: 'Transition speed' }).first().waitFor();
    await expectReadable('light setting editor');
  });

  await check('the location settings, their first message box, and a schedule', async () => {
    await page.locator('.lv-container.tb > .lv-container', { hasText: 'Schedules' }).first().click();
    await page.locator('.lv-msgbox').waitFor();
    await expectReadable('location message', '.lv-msgbox');
    await closeMessage();
    await expectReadable('location settings');
    await openRow('• Every day');
    await expectReadable('schedule');
  });

  await check('the scenarios and a scenario\'s editor', async () => {
    await openRow('Scenarios');
    await expectReadable('scenarios');
    await page.locator(view + '.MenuBkgnd', { hasText: 'Party' }).locator('.lv-image').click();
    await page.locator(view + '.Bkgnd select', { has: page.locator('option', { hasText: 'Do not loop scenario' }) })
      .waitFor();
    await expectReadable('scenario editor');
  });

  await check('the alarm settings', async () => {
    await openRow('Alarm Config');
    await page.locator(view + ' select', { has: page.locator('option', { hasText: 'from active cameras' }) })
      .first().waitFor();
    await expectReadable('alarm settings');
  });

  await check('a camera without a picture address, its long stream address cut', async () => {
    await openRow('• Porch');
    await page.locator(view + ' .lv-link').first().waitFor();
    await expectReadable('camera');
    // Its picture link leads nowhere rather than to "http://"; its stream link to the stream.
    const links = await page.locator(view + ' .lv-link').evaluateAll((all) =>
      Object.fromEntries(all.map((a) => [a.style.top, a.getAttribute('href')])));
    const stream = 'rtsp://admin:secret@10.77.0.9:554/Streaming/channels/101?transportmode=unicast';
    expect(links['224px'] === null && links['190px'] === stream, 'the links of Porch: ' + JSON.stringify(links));
    // The cut stream address shows whole above the field's help tag.
    const field = page.locator(`${view} input.lv-textfield[value="${stream}"]`);
    await field.hover();
    expect(await field.getAttribute('title') === stream + '\n\nLeave blank to not record video!',
      JSON.stringify(await field.getAttribute('title')));
  });

  await check('the recordings', async () => {
    await openRow('• Recordings');
    while (await page.locator('.lv-msgbox').count()) await closeMessage();
    await expectReadable('recordings');
    await page.locator(view + ' button', { hasText: 'Delete All Recordings' }).click();
    const dialog = page.locator('.lv-dialog', { hasText: 'Delete every' });
    await dialog.waitFor();
    await expectReadable('delete all recordings', '.lv-dialog');
    await dialog.locator('button', { hasText: 'Cancel' }).click();
    await dialog.waitFor({ state: 'hidden' });
  });

  await check('the daemon settings', async () => {
    await admin.icon(page, 5).click();
    await page.locator(view + ' button', { hasText: 'Save All Passwords' }).waitFor();
    await expectReadable('daemon settings');
    const chooser = await page.locator(view + ' .lv-uploader').evaluate((u) => ({ scroll: u.scrollWidth, client: u.clientWidth }));
    expect(chooser.scroll <= chooser.client, 'the restore chooser is wider than its box: ' + JSON.stringify(chooser));
  });

  await check('every named style that carries text was read, and the known cut texts', async () => {
    for (const style of ['Title', 'Lables', 'LablesRight', 'LablesCenter', 'TabLables', 'TabLablesSelected',
      'MenuTxt', 'MenuTxtB', 'MenuTxtRight', 'BtnsFlds']) {
      expect(seenStyles.has(style), 'no text of ' + style + ' read: ' + JSON.stringify([...seenStyles]));
    }
    for (const text of ['White Dimmer', 'NO - Normaly Open (Default)', 'Do not loop scenario',
      '1 minute from active cameras', '5 minutes from active cameras', '/O=myHome/OU=Me/C=IO/ST=myLAN/L=myLumivanta']) {
      expect(seenCut.some((t) => t.includes(text)), 'not found cut: ' + text + ' in ' + JSON.stringify(seenCut));
    }
  });

  await browser.close();
  proc.kill();
}

run(main);
