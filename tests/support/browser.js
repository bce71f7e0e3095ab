// Headless Debian Chromium for the browser tests, driven by playwright-core from web/.
// The flags keep Chromium from reaching out to any host of its own.
'use strict';
const path = require('path');
const { chromium } = require(path.join(__dirname, '../../web/node_modules/playwright-core'));

const launchOptions = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
};

module.exports = { chromium, launchOptions };
