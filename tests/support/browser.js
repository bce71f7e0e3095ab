// Headless Debian Chromium for the browser tests, driven by playwright-core from web/.
// The flags keep Chromium from reaching out to any host of its own. Also the harness of a
// browser test: its test server, named checks, and waiting for a condition.
'use strict';
const { spawn } = require('child_process');
const path = require('path');
const { chromium } = require(path.join(__dirname, '../../web/node_modules/playwright-core'));

const launchOptions = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
};

// Starts a test server that prints "PORT <ip> <port>" once it serves; gives { proc, base }.
function startServer(bin, args) {
  return new Promise((resolve, reject) => {
    const proc = spawn(bin, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d.toString();
      const m = /PORT (\S+) (\d+)/.exec(out);
      if (m) resolve({ proc, base: 'http://' + m[1] + ':' + m[2] });
    });
    proc.on('exit', (c) => reject(new Error('server exited ' + c)));
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const expect = (cond, what) => { if (!cond) throw new Error(what); };

// The first truthy value of `fn` within `ms`; throws `what` with the last value after.
async function until(fn, what, ms = 5000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await sleep(50);
  }
  throw new Error(what + ' (last: ' + JSON.stringify(last) + ')');
}

// Named checks: each runs and is reported; fail() counts an error outside them; finish() reports
// the counts and ends the process.
function checks() {
  let passed = 0, failed = 0;
  return {
    async check(name, fn) {
      try { await fn(); passed++; console.log('ok   ' + name); }
      catch (e) { failed++; console.log('FAIL ' + name + ': ' + e.message); }
    },
    fail(e) { failed++; console.error(e); },
    finish() {
      console.log(`${passed} passed, ${failed} failed`);
      process.exit(failed ? 1 : 0);
    },
  };
}

module.exports = { chromium, launchOptions, startServer, sleep, expect, until, checks };
