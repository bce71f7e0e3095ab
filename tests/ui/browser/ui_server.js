// Starts the toolkit's test server (test_server.cpp) for the browser tests; resolves with the
// process and its base URL once it serves.
'use strict';
const { spawn } = require('child_process');

function startServer(serverBin, artifacts) {
  return new Promise((resolve, reject) => {
    const proc = spawn(serverBin, [artifacts], { stdio: ['ignore', 'pipe', 'inherit'] });
    proc.stdout.on('data', (d) => {
      const m = /PORT (\d+)/.exec(d.toString());
      if (m) resolve({ proc, base: 'http://127.0.0.1:' + m[1] });
    });
    proc.on('exit', (c) => reject(new Error('server exited ' + c)));
  });
}

module.exports = { startServer };
