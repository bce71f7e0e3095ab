// Opens a light unit's network settings in headless Chromium as a person does: the unit from the
// menu, then the pencil of its status view; the sheet reads the settings back from the simulated
// unit within the browser's own one-second ticks, offers Save once a box is changed, and Close
// logs out. What the unit got is checked on the server's test route.
// Usage: node ip_dialog_browser_test.js <ip_dialog_test_server> <artifacts folder>
// Run only inside tests/support/netns-run.
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium, launchOptions } = require('../../../support/browser.js');
const { expect, poll, tabTo, longWait, startServer, checks, readMenu, adminPage } = require('../../admin_browser.js');

const [serverBin, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const UNIT_IP = process.env.LV_LAN_IPS.split(' ')[0];
const { check, run } = checks();

run(async () => {
  const { proc, base } = await startServer(serverBin, artifacts);
  const browser = await chromium.launch(launchOptions);
  try {
    const admin = adminPage(browser, base);
    const page = await admin.openPage();
    const sheet = page.locator('.lv-dialog:has-text("IP config for 00AA11BB22CC")');
    const box = (caption) => page.locator(`.lv-checkbox:has-text("${caption}")`);
    const field = (n) => sheet.locator('input.lv-textfield').nth(n);
    const button = (caption) => sheet.locator(`button:has-text("${caption}")`);
    const unitGot = async () => (await (await fetch(base + '/test/unit-config')).text())
      .split('\n').filter((l) => l);

    // The status view's pencil (the panel has a pencil of its own, for the unit's name).
    const pencil = page.locator('.lv-container:has(> .lv-label:has-text("PWM frequency")) > .lv-image');
    const readBack = () => poll(async () => !(await box('Use DHCP (default)').getAttribute('class')).includes('lv-disabled'),
      (on) => on, 'the check boxes enabled by the read-back', JSON.stringify, longWait);

    await check('the pencil of the status view shows the settings read back from the unit', async () => {
      await admin.pressArrow(page, 'Lumivanta Units');
      await page.click('#' + admin.row(await readMenu(page), '• Kitchen').drop);
      await page.click('.lv-segmented [data-seg="0"]');
      await pencil.waitFor({ timeout: longWait });  // with the unit's status
      await pencil.click();
      await sheet.waitFor({ timeout: 5000 });
      // The browser's timer ticks once a second; the first tick finds the answers in.
      await readBack();
      expect(await box('Use DHCP (default)').locator('input').isChecked(), 'DHCP not checked');
      expect(await box('Accept UDP broadcast commands').locator('input').isChecked(), 'broadcast not checked');
      expect(await field(0).inputValue() === UNIT_IP, 'IP number ' + await field(0).inputValue());
      expect(await field(1).inputValue() === '10.77.0.1', 'gateway ' + await field(1).inputValue());
      expect(await field(2).inputValue() === '255.255.255.0', 'netmask ' + await field(2).inputValue());
      expect(!(await button('Save').isVisible()), 'Save offered before a change');
      await page.screenshot({ path: path.join(artifacts, 'network-settings.png') });
      const got = await unitGot();
      expect(JSON.stringify(got) === JSON.stringify(['LKd3Wo9', 'GDH', 'GGI', 'GBU', 'GNM']), JSON.stringify(got));
    });

    await check('changing a box offers Save; Close dismisses the sheet and logs out', async () => {
      await box('Use DHCP (default)').click();
      await button('Save').waitFor({ timeout: 3000 });
      expect(await field(0).isEditable(), 'the IP number stays read-only without DHCP');
      await button('Close').click();
      await sheet.waitFor({ state: 'hidden', timeout: 3000 });
      await poll(unitGot, (got) => got[got.length - 1] === 'O', 'the logout', JSON.stringify, longWait);
    });

    await check('by keyboard: Enter on the pencil opens the sheet on no button, Escape closes it', async () => {
      await tabTo(page, pencil);
      const asked = (await unitGot()).length;
      await page.keyboard.press('Enter');
      await sheet.waitFor({ timeout: 5000 });
      await readBack();
      const focus = await page.evaluate(() => document.activeElement.outerHTML.slice(0, 60));
      expect(await sheet.evaluate((s) => s.contains(document.activeElement)) && !focus.startsWith('<button'),
        'first focus ' + focus);
      await page.keyboard.press('Escape');
      await sheet.waitFor({ state: 'hidden', timeout: 3000 });
      await poll(unitGot, (got) => got.length > asked + 1 && got[got.length - 1] === 'O', 'the logout', JSON.stringify,
        longWait);
    });
  } finally {
    await browser.close();
    proc.kill();
  }
});
