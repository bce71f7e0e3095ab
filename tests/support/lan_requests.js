// Requests from hosts of the test LAN to the daemon, each by curl on a connection of its own from
// the address it names, for the benchmarks that count what the daemon answers a client and how it
// turns one away. Only inside tests/support/netns-run, as flooded_daemon.js.
'use strict';
const { spawn } = require('child_process');

const LAN = process.env.LV_LAN_NETNS;

// Runs `args` in the LAN's namespace, killed after `timeoutMs`: its output, its error output, its
// exit code and its time in ms.
function inLan(args, timeoutMs) {
  return new Promise((resolve) => {
    const start = Date.now();
    const child = spawn('nsenter', ['--net=' + LAN, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('close', (code) => { clearTimeout(timer); resolve({ out, err, code, ms: Date.now() - start }); });
  });
}

// What came of a request without an answer, by curl's exit code and message.
function failure(code, message) {
  if (/reset by peer/i.test(message)) return 'reset';
  if (code === 28) return 'timeout';
  if (code === 52) return 'closed unanswered';
  if (code === 7) return 'refused';
  return `curl ${code}: ${message.trim().replace(/^curl: \(\d+\) /, '')}`;
}

// One request from `source` to `url` (a GET, or a form POST of `data`), answered within
// `seconds`: its status (0 when none came), what came of it (the status as text, or why none came:
// "reset", "timeout", "closed unanswered", "refused", or curl's message) and its time in ms.
// `cookies` names a cookie jar, read and written; `agent` the User-Agent, which a login is bound to.
async function lanRequest(source, url, { data, cookies, agent = 'lan-client', seconds = 60 } = {}) {
  const args = ['curl', '-sSk', '--interface', source, '--max-time', String(seconds), '-A', agent, '-o', '/dev/null',
    '-w', '%{http_code}'];
  if (data !== undefined) args.push('--data-raw', data);
  if (cookies) args.push('-b', cookies, '-c', cookies);
  const { out, err, code, ms } = await inLan([...args, url], (seconds + 10) * 1000);
  const status = Number(out) || 0;
  return { status, outcome: status ? String(status) : failure(code, err), ms };
}

module.exports = { inLan, lanRequest };
