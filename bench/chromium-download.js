// A download in headless Chromium that is cut mid-body and resumed by the
// browser, for bench/resume.R.
//
//   node --experimental-websocket chromium-download.js CHROMIUM UPSTREAM PATH DIR CUT
//
// A proxy on 127.0.0.1 forwards every request to the server on port
// UPSTREAM, and closes the connection of the first after CUT bytes of its
// body, as a network failure would.  Chromium, driven through its DevTools
// protocol, downloads PATH through the proxy into DIR.  Prints one line of
// JSON: each request's Range and If-Range, the status of each answer, the
// download's last state, and the bytes of the file it kept.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');

const [chromium, upstream, file, dir, cut] = process.argv.slice(2);
const requests = [];
let first = true;

const proxy = http.createServer((req, res) => {
  const seen = { range: req.headers.range || '', ifRange: req.headers['if-range'] || '' };
  requests.push(seen);
  const up = http.request({ host: '127.0.0.1', port: Number(upstream), path: req.url,
                            method: req.method, headers: req.headers }, (answer) => {
    seen.status = answer.statusCode;
    res.writeHead(answer.statusCode, answer.headers);
    if (!first) return answer.pipe(res);
    first = false;
    let sent = 0;
    answer.on('data', (chunk) => {
      if (sent >= Number(cut)) return;
      const part = chunk.subarray(0, Number(cut) - sent);
      sent += part.length;
      res.write(part);
      if (sent >= Number(cut)) {
        answer.destroy();
        res.socket.destroy();
      }
    });
  });
  req.pipe(up);
});

function getJson(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      let text = '';
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve(JSON.parse(text)));
    }).on('error', reject);
  });
}

async function main() {
  await new Promise((r) => proxy.listen(0, '127.0.0.1', r));
  const port = 9000 + Math.floor(Math.random() * 1000);
  const profile = fs.mkdtempSync(path.join(dir, 'profile-'));
  const browser = spawn(chromium, [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--remote-debugging-port=${port}`, `--user-data-dir=${profile}`, 'about:blank'
  ], { stdio: 'ignore' });
  let version;
  for (let i = 0; i < 100 && !version; i++) {
    try { version = await getJson(`http://127.0.0.1:${port}/json/version`); } catch (e) {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  const ws = new WebSocket(version.webSocketDebuggerUrl);
  await new Promise((r) => ws.addEventListener('open', r));
  let id = 0;
  const send = (method, params = {}) => ws.send(JSON.stringify({ id: ++id, method, params }));
  let state = 'none';
  const done = new Promise((resolve) => {
    ws.addEventListener('message', (event) => {
      const msg = JSON.parse(event.data);
      if (msg.method === 'Browser.downloadProgress') {
        state = msg.params.state;
        if (state === 'completed' || state === 'canceled') resolve();
      }
    });
  });
  const downloads = fs.mkdtempSync(path.join(dir, 'downloads-'));
  send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads,
                                        eventsEnabled: true });
  send('Target.createTarget', { url: `http://127.0.0.1:${proxy.address().port}${file}` });
  await Promise.race([done, new Promise((r) => setTimeout(r, 60000))]);
  const kept = fs.readdirSync(downloads).map((f) => fs.statSync(path.join(downloads, f)).size);
  console.log(JSON.stringify({ requests, state, bytes: kept }));
  browser.kill();
  proxy.close();
  process.exit(0);
}
main();
