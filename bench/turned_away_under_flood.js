// Clients turned away while they send their body, beside another address's flood of refusals,
// measured from the client's side against the real daemon on the test LAN: whether one address's
// refusals take another's 503. Each daemon named (this build, and for comparison another) in turn,
// fresh, at OPEN_FILES open files (default 1024): slow readers of a 16 MB public file
// (tests/peers/stranger_flood readers, 10.77.0.3 to .5 x EACH, default 60) hold every place and
// waiting place these three addresses may have; ADVERSARIES clients (default 120) from 10.77.0.3
// each send a byte every 100 ms and open again at once when their connection ends, so they are
// turned away over and over; then POSTS (default 20) POSTs of 8 MB by Python's http.client from
// 10.77.0.4 and .5 in turn, each turned away: how many read their 503 and how many broke their pipe
// or were reset, and how many adversaries were turned away a second just before.
// Usage, from the top of the tree after cmake --build build --target lumivantad stranger_flood:
//   tests/support/netns-run node bench/turned_away_under_flood.js build/tests/peers/stranger_flood \
//     build/lumivantad [ANOTHER-DAEMON...]
'use strict';
const fs = require('fs');
const { spawn } = require('child_process');
const { PORT, SELF, LAN, addLanAddresses, Daemon, startFlood, sleep } = require('../tests/support/flooded_daemon.js');
const { inLan } = require('../tests/support/lan_requests.js');

const [floodBin, ...bins] = process.argv.slice(2);
const ADVERSARIES = Number(process.env.ADVERSARIES ?? 120);
const POSTS = Number(process.env.POSTS || 20);

const ADVERSARY = `
import selectors, socket, sys, time
host, port, source, count = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
sel = selectors.DefaultSelector()
opened = 0
def open_one():
    global opened
    s = socket.socket()
    s.setblocking(False)
    s.bind((source, 0))
    try: s.connect((host, port))
    except BlockingIOError: pass
    opened += 1
    sel.register(s, selectors.EVENT_READ, time.monotonic())
def close(s):
    sel.unregister(s); s.close(); open_one()
for _ in range(count): open_one()
print('READY', flush=True)
next_byte = time.monotonic()
last = time.monotonic()
while True:
    for key, _ in sel.select(timeout=0.02):
        s = key.fileobj
        try:
            if not s.recv(65536): close(s)
        except OSError: close(s)
    now = time.monotonic()
    if now >= next_byte:
        next_byte = now + 0.1
        for key in list(sel.get_map().values()):
            try: key.fileobj.send(b'x')
            except BlockingIOError: pass
            except OSError: close(key.fileobj)
    if now - last >= 1:
        print('opened', opened, flush=True); last = now
`;

const POSTER = `
import http.client, sys
host, port, sources, count = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(','), int(sys.argv[4])
body = b'b' * (8 << 20)
outcomes = {}
for i in range(count):
    c = http.client.HTTPConnection(host, port, timeout=60, source_address=(sources[i % len(sources)], 0))
    try:
        c.request('POST', '/', body=body, headers={'Content-Type': 'application/octet-stream'})
        r = c.getresponse(); r.read()
        what = str(r.status)
    except BrokenPipeError: what = 'broken pipe'
    except ConnectionResetError: what = 'reset'
    except Exception as e: what = type(e).__name__
    finally: c.close()
    outcomes[what] = outcomes.get(what, 0) + 1
print(outcomes)
`;

(async () => {
  addLanAddresses();
  for (const bin of bins) {
    const daemon = new Daemon(bin, { openFiles: Number(process.env.OPEN_FILES || 1024) });
    let flood;
    let adversary;
    try {
      const big = daemon.servePublic('big.bin', 16 << 20);
      await daemon.start();
      flood = await startFlood(floodBin, { tls: false, count: 3, each: Number(process.env.EACH || 60), state: 'readers', read: big });
      await sleep(10000);
      let opened = () => 0;
      if (ADVERSARIES > 0) {
        adversary = spawn('nsenter', ['--net=' + LAN, 'python3', '-c', ADVERSARY, SELF, String(PORT), '10.77.0.3',
          String(ADVERSARIES)], { stdio: ['ignore', 'pipe', 'inherit'] });
        let last = 0;
        adversary.stdout.on('data', (d) => {
          for (const m of d.toString().matchAll(/opened (\d+)/g)) last = Number(m[1]);
        });
        opened = () => last;
        for (const end = Date.now() + 60000; last === 0 && Date.now() < end;) await sleep(100);
      }
      // The adversaries' refusals a second, counted over 5 s before the POSTs, which may be done
      // within the second the count is printed in.
      const counted = opened();
      await sleep(5000);
      const rate = (opened() - counted) / 5;
      const { out, err } = await inLan(['python3', '-c', POSTER, SELF, String(PORT), '10.77.0.4,10.77.0.5',
        String(POSTS)], 600000);
      console.log(`${bin}: ${ADVERSARIES} adversaries (${rate.toFixed(0)} turned away a second), ` +
        `${POSTS} POSTs of 8 MB: ${out.trim()} ${err.trim()}`);
    } finally {
      for (const child of [adversary, flood]) {
        if (!child) continue;
        child.removeAllListeners('exit');
        const ended = new Promise((r) => child.on('exit', r));
        child.kill();
        await ended;
      }
      await daemon.stop();
      fs.rmSync(daemon.home, { recursive: true, force: true });
    }
  }
})().catch((e) => { console.error(e); process.exit(1); });
