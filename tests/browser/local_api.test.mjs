// A real browser against the local print interface: pages from an allowed and from a
// disallowed origin call it with fetch, so CORS is enforced the way users' browsers enforce
// it. Host names under .test are mapped to 127.0.0.1 by the browser's host-resolver rules;
// nothing leaves the machine.
//
//   ZELMO_API_SERVER=build/dev/tests/browser/browser_api_server node tests/browser/local_api.test.mjs

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { createInterface } from 'node:readline';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  console.log('playwright-core is not installed: run `npm ci` in tests/browser');
  process.exit(77);
}

const serverPath = process.env.ZELMO_API_SERVER;
if (!serverPath) {
  console.log('ZELMO_API_SERVER names the browser_api_server program');
  process.exit(77);
}

const TOKEN = 'browser-token';
const LIMIT_MS = 20_000;

let api; // the interface's process
let apiPort;
const printed = []; // base64 of every ticket the fake printer received
let printedWaiters = [];
let pages; // the page server
let pagePort;
let browser;

function withLimit(promise, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${LIMIT_MS} ms`)), LIMIT_MS);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

function nextPrinted(count) {
  if (printed.length >= count) return Promise.resolve();
  return withLimit(new Promise((resolve) => printedWaiters.push({ count, resolve })), 'printer');
}

before(async () => {
  api = spawn(serverPath, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: api.stdout });
  apiPort = await withLimit(
    new Promise((resolve, reject) => {
      api.on('exit', (code) => reject(new Error(`api server exited with ${code}`)));
      lines.on('line', (line) => {
        const [word, value] = line.split(' ');
        if (word === 'listening') resolve(Number(value));
        if (word === 'printed') {
          printed.push(value);
          printedWaiters = printedWaiters.filter((w) => (printed.length >= w.count ? (w.resolve(), false) : true));
        }
      });
    }),
    'api server start',
  );

  // Every page calls the interface from whatever origin it was loaded from.
  pages = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>till</title><p>page</p>');
  });
  await new Promise((resolve) => pages.listen(0, '127.0.0.1', resolve));
  pagePort = pages.address().port;

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--host-resolver-rules=MAP *.test 127.0.0.1'],
    timeout: LIMIT_MS,
  });
});

after(async () => {
  await browser?.close();
  pages?.close();
  if (api) {
    api.stdin.end();
    await withLimit(new Promise((resolve) => (api.exitCode !== null ? resolve() : api.on('exit', resolve))), 'api stop');
  }
});

// Opens the page of an origin and watches the methods of the requests the browser makes to
// the interface, preflights included.
async function openPage(origin) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const seen = [];
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  cdp.on('Network.requestWillBeSent', (e) => {
    if (e.request.url.startsWith(`http://127.0.0.1:${apiPort}/`)) seen.push(e.request.method);
  });
  await page.goto(`${origin}:${pagePort}/`, { timeout: LIMIT_MS });
  return { page, seen, close: () => context.close() };
}

// Runs fetch inside the page; answers what the page could see.
function callFromPage(page, path, init) {
  return page.evaluate(
    async ({ url, init }) => {
      try {
        const res = await fetch(url, init);
        const text = await res.text();
        return { status: res.status, body: text };
      } catch (e) {
        return { failed: `${e.name}: ${e.message}` };
      }
    },
    { url: `http://127.0.0.1:${apiPort}${path}`, init },
  );
}

const ticket = Buffer.from('\x1b@browser ticket\n').toString('base64');
const rawCall = (token) => ({
  method: 'POST',
  headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
  body: JSON.stringify({ station: 'k1', data: ticket }),
});

test('an allowed origin is preflighted and prints with its token', async () => {
  const { page, seen, close } = await openPage('http://pos.allowed.test');
  try {
    const before = printed.length;
    const answer = await withLimit(callFromPage(page, '/print/raw', rawCall(TOKEN)), 'raw print');
    assert.deepEqual(answer, { status: 202, body: '{"queued":1}' });
    await nextPrinted(before + 1);
    assert.equal(printed[before], ticket);
    assert.ok(seen.includes('OPTIONS'), `requests seen: ${seen}`);

    // Without the token the page reads the interface's own refusal.
    const refused = await withLimit(callFromPage(page, '/print/raw', rawCall(null)), 'no token');
    assert.deepEqual(refused, { status: 401, body: '{"error":"unauthorized"}' });
  } finally {
    await close();
  }
});

test('a disallowed origin cannot call the interface: the page sees the failure', async () => {
  const { page, seen, close } = await openPage('http://shop.evil.test');
  try {
    const before = printed.length;
    const raw = await withLimit(callFromPage(page, '/print/raw', rawCall(TOKEN)), 'raw print');
    assert.match(raw.failed ?? '', /TypeError/, JSON.stringify(raw));
    // The preflight got no CORS headers, so the POST itself was never sent (nothing printed,
    // checked below).
    assert.ok(seen.includes('OPTIONS'), `requests seen: ${seen}`);
    // A simple request goes out but its 403 answer is not readable by the page.
    const health = await withLimit(callFromPage(page, '/health', { headers: {} }), 'health');
    assert.match(health.failed ?? '', /TypeError/, JSON.stringify(health));
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal(printed.length, before);
  } finally {
    await close();
  }
});

test('a page on a localhost name needs no allowed origin', async () => {
  const { page, close } = await openPage('http://till.localhost');
  try {
    const answer = await withLimit(
      callFromPage(page, '/health', { headers: { Authorization: `Bearer ${TOKEN}` } }),
      'health',
    );
    assert.equal(answer.status, 200, JSON.stringify(answer));
    assert.equal(JSON.parse(answer.body).stations[0].name, 'Kitchen');
  } finally {
    await close();
  }
});
