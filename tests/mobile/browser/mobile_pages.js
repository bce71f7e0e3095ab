// Drives the mobile pages in headless Chromium on a phone-sized screen: log in, open the zones and
// a zone's light settings, switch one, read the status page. A screenshot of each page goes to
// the artifacts folder. Usage: node mobile_pages.js <base url> <password> <artifacts folder>
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium, launchOptions, longWait } = require('../../support/browser.js');

const [base, password, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });

async function main() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    ...launchOptions,
    viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
  });
  const page = context.pages()[0] || await context.newPage();
  const shot = (name) => page.screenshot({ path: path.join(artifacts, name + '.png'), fullPage: true });
  const expect = (cond, what) => { if (!cond) throw new Error(what); };
  try {
    await page.goto(base + '/');
    expect(await page.locator('input[name=pw]').count() === 1, 'no login form');
    await shot('01-login');

    await page.fill('input[name=pw]', password);
    await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
    expect(await page.locator('a#zones').count() === 1, 'no menu after login');
    const cookies = await context.cookies();
    const login = cookies.find((c) => c.name === 'lvn4');
    expect(login && login.httpOnly && login.sameSite === 'Strict', 'login cookie not HttpOnly/Strict');
    await shot('02-menu');

    await Promise.all([page.waitForNavigation(), page.click('a#zones')]);
    await shot('03-zones');
    await Promise.all([page.waitForNavigation(), page.click('text=Downstairs')]);
    expect(page.url().includes('/moods?zone=Z-1'), 'zone link went to ' + page.url());
    await shot('04-zone-settings');

    await Promise.all([page.waitForNavigation(), page.click('a#l5')]);
    expect(page.url().includes('setting=L-1&dim=50'), 'level link went to ' + page.url());
    expect(await page.locator('a.c-dim').count() === 6, 'marked row does not show level 50');
    await shot('05-setting-switched');

    await page.goto(base + '/Lumivanta');
    // The status page comes once the unit has answered.
    await Promise.all([page.waitForNavigation({ timeout: longWait }), page.click('a#status')]);
    const text = await page.textContent('body');
    expect(text.includes('Responce received in'), 'the unit did not answer: ' + text);
    expect(text.includes('Total energy consumption: 4.0W (3.3%)'), 'wrong totals: ' + text);
    await shot('06-status');
    console.log('ok');
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().then(() => process.exit(0), (e) => { console.log('FAIL ' + e.message); process.exit(1); });
