// Headless Debian Chromium for the browser tests, driven by playwright-core from web/.
// The flags keep Chromium from reaching out to any host of its own.
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium } = require(path.join(__dirname, '../../web/node_modules/playwright-core'));

const launchOptions = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
};

// How long a browser test waits for what a loaded 2-core machine makes slow, where ctest runs the
// browser tests together, each with its browser and sanitized server: the admin page's readiness,
// a store written, a peer heard (a simulated unit, bridge, camera or mail server, another session).
// Each such wait ends as soon as what it waits for holds; a wait for something NOT to happen keeps
// its own short time.
const longWait = 90000;

// Chromium on the LAN's side of the test network (netns-run), as another host's browser: its
// segments cross the link to the daemon. Its starter script is written into `folder`.
function launchOnLan(folder) {
  const wrapper = path.join(folder, 'chromium-in-lan');
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec nsenter --net="${process.env.LV_LAN_NETNS}" ${launchOptions.executablePath} "$@"\n`, { mode: 0o755 });
  return chromium.launch({ ...launchOptions, executablePath: wrapper });
}

module.exports = { chromium, launchOptions, longWait, launchOnLan };
