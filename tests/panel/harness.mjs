// What the panel's browser tests share: Debian's chromium through playwright-core (the node
// modules of tests/browser), the bridge with its fakes, and the page opened through it with a
// small stand-in for the host's invoke and listen. Importing this module skips the test file
// (exit 77) when the browser, its driver or the bridge is missing.
import {after} from 'node:test';
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import {createRequire} from 'node:module';

const CHROMIUM = '/usr/bin/chromium';
let chromium;
try {
  ({chromium} = createRequire(new URL('../browser/package.json', import.meta.url))('playwright-core'));
} catch {
  console.log('playwright-core is not installed (npm ci in tests/browser): skipped');
  process.exit(77);
}
if (!fs.existsSync(CHROMIUM) || !process.env.ZELMO_PANEL_BRIDGE) {
  console.log('no chromium or no bridge: skipped');
  process.exit(77);
}

export const SHOTS = process.env.ZELMO_PANEL_SHOTS || path.join(os.tmpdir(), 'zelmo-panel-shots');
fs.mkdirSync(SHOTS, {recursive: true});

export const browser = await chromium.launch({executablePath: CHROMIUM, args: ['--no-sandbox']});
const bridges = [];
after(async () => {
  await browser.close();
  for (const b of bridges) b.close();
});

// Polls `probe` (async or not) until it answers something truthy; throws after `timeoutMs`.
export async function waitFor(probe, {timeoutMs = 10000, everyMs = 50, what = 'a condition'} = {}) {
  const until = Date.now() + timeoutMs;
  for (let i = 0; i < 100000; i++) {
    const value = await probe();
    if (value) return value;
    if (Date.now() >= until) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, everyMs));
  }
  throw new Error(`gave up waiting for ${what}`);
}

// One print station on a fake printer (a record from bridge.printer()), with every field the
// settings file requires.
export function station({id, name, printer, categories = ['*'], active = true, type = 'normal',
  receivesReceipts = false, language = 'english', ...over}) {
  const endpoint = printer.kind ? printer : {kind: 'socket', host: printer.host, port: printer.port};
  return {
    id, endpoint, channelId: '*', channelName: 'All', collectionIds: categories,
    collectionName: name, multiple: false, type, withPrice: false, withSound: false, active,
    receivesReceipts, language, ...over
  };
}

// The settings file of a paired till that talks to the bridge's fake back end.
export function pairedConfig(bridge, over = {}) {
  return {
    apiUrl: bridge.backendUrl, apiKey: 'key-A', printers: [], failoverTo: null,
    posUrl: '', posCacheHours: 2, autoOpenPos: false, autoStart: true,
    adminUrl: bridge.backendUrl, adminKey: 'admin-key',
    onboarded: true, posDomainMigrated: true, kitchenPaused: false, ...over
  };
}

// Starts a bridge with a fresh settings folder (and `configText` as its config.json, when
// given). Every control route of the bridge has a method here.
export async function startBridge({configText, config} = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zelmo-panel-'));
  fs.mkdirSync(path.join(home, 'Zelmo'), {recursive: true});
  const configFile = path.join(home, 'Zelmo', 'config.json');
  if (configText !== undefined) fs.writeFileSync(configFile, configText);
  const env = {...process.env, XDG_CONFIG_HOME: home, HOME: home};
  delete env.APPDATA;
  const child = spawn(process.env.ZELMO_PANEL_BRIDGE, [], {env, stdio: ['pipe', 'pipe', 'inherit']});
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('bridge did not start in 10 s')), 10000);
    readline.createInterface({input: child.stdout}).on('line', (line) => {
      const m = /^PORT (\d+)$/.exec(line);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    });
    child.on('exit', (code) => reject(new Error('bridge ended with ' + code)));
  });
  const origin = `http://127.0.0.1:${port}`;
  const post = async (route, body) => {
    const r = await fetch(origin + route, {method: 'POST', body: JSON.stringify(body)});
    const answer = await r.json();
    if (!r.ok) throw new Error(`${route}: ${r.status} ${JSON.stringify(answer)}`);
    return answer;
  };
  const get = async (route) => {
    const r = await fetch(origin + route);
    const answer = await r.json();
    if (!r.ok) throw new Error(`${route}: ${r.status} ${JSON.stringify(answer)}`);
    return answer;
  };
  const fakes = await get('/__fakes');
  const bridge = {
    origin, home, configFile, backendUrl: fakes.backendUrl,
    writeConfig: (c) => fs.writeFileSync(configFile, typeof c === 'string' ? c : JSON.stringify(c, null, 2)),
    readConfig: () => JSON.parse(fs.readFileSync(configFile, 'utf8')),
    // Commands: a stub answers in the program's place until unstubbed.
    stub: (name, value) => post('/__stub', {name, ok: true, value}),
    fail: (name, error) => post('/__stub', {name, ok: false, error}),
    unstub: (name) => post('/__unstub', {name}),
    emit: (payload) => post('/__emit', {payload}),
    calls: () => get('/__calls'),
    // A command as the panel calls it, without a page: {ok, value | error}.
    invoke: (cmd, args = {}) => post('/__invoke', {cmd, args}),
    fakes: () => get('/__fakes'),
    // A fake ESC/POS printer on 127.0.0.x, made at its first mention; see the bridge notes.
    printer: (name, settings = {}) => post('/__printer', {name, ...settings}),
    printerRecord: async (name) => {
      const r = await get('/__printer?name=' + encodeURIComponent(name));
      r.connections = r.connections.map((c) => ({ended: c.ended, bytes: Buffer.from(c.bytes, 'base64')}));
      return r;
    },
    // The back end: a request whose body holds `match` gets the answer (newest rule first).
    backend: (rule) => post('/__backend', rule),
    backendNext: (answer) => post('/__backend/script', answer),
    backendRequests: () => get('/__backend/requests'),
    // The realtime feed: an order on the open subscription.
    order: async (order) => (await post('/__realtime/order', {order})).sent,
    sessions: () => get('/__realtime'),
    advanceClock: (ms) => post('/__clock', {advanceMs: ms}),
    // The release server: what the updater finds from now on, and what it fetched and installed.
    release: (r) => post('/__release', r),
    releaseState: () => get('/__release'),
    // A link the desktop hands to the running program (pairing by link).
    link: (url) => post('/__link', {url}),
    // A window the program opened ({label, address, visible}), or null.
    window: (label) => get('/__window?label=' + encodeURIComponent(label)),
    close: () => { child.stdin.end(); child.kill(); fs.rmSync(home, {recursive: true, force: true}); }
  };
  // Waits until the printer has `count` ended connections holding text; answers their bytes.
  bridge.waitPrinted = (name, {holding = '', count = 1, timeoutMs = 15000} = {}) => waitFor(async () => {
    const {connections} = await bridge.printerRecord(name);
    const done = connections.filter((c) => c.ended && c.bytes.length > 0 && c.bytes.includes(holding));
    return done.length >= count ? done : null;
  }, {timeoutMs, what: `${count} ticket(s) at ${name} holding "${holding}"`});
  bridge.waitCall = (cmd, {timeoutMs = 10000, count = 1} = {}) => waitFor(async () => {
    const seen = (await bridge.calls()).filter((c) => c.cmd === cmd);
    return seen.length >= count ? seen : null;
  }, {timeoutMs, what: `${count} call(s) of ${cmd}`});
  if (config !== undefined) bridge.writeConfig(typeof config === 'function' ? config(bridge) : config);
  bridges.push(bridge);
  return bridge;
}

// What the program's host gives the page: invoke and listen, here over the bridge.
function bridgeShim() {
  const listeners = new Map();
  const invoke = (cmd, args) => fetch('/__invoke', {method: 'POST', body: JSON.stringify({cmd, args: args === undefined ? {} : args})})
    .then((r) => r.json()).then((a) => (a.ok ? a.value : Promise.reject(a.error)));
  let after = 0;
  let polling = false;
  const poll = async () => {
    try {
      after = (await (await fetch('/__events?now=1')).json()).next;
    } catch (e) { /* from the start, then */ }
    window.__zelmoListening = true;
    for (let i = 0; i < 100000; i++) {
      try {
        const answer = await (await fetch('/__events?after=' + after)).json();
        after = answer.next;
        for (const event of answer.events) {
          // The bridge wraps events other than the agent's with their name.
          const named = event && typeof event === 'object' && typeof event.__event === 'string';
          const name = named ? event.__event : 'zelmo://agent';
          const payload = named ? event.payload : event;
          for (const cb of listeners.get(name) || []) cb({event: name, payload});
        }
      } catch (e) {
        await new Promise((r) => setTimeout(r, 200));
      }
    }
  };
  const listen = (name, cb) => {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(cb);
    if (!polling) { polling = true; poll(); }
    return () => listeners.get(name).delete(cb);
  };
  // Configurable, so a test can stand in for one call (a development build's is_dev).
  Object.defineProperty(window, '__ZELMO__', {value: Object.freeze({invoke, listen}), configurable: true});
}

// Opens the panel through the bridge and waits for the end of start-up. Answers the page, its
// context, the policy violations seen and the console lines.
export async function openPanel(bridge, {width = 1040, height = 760, lang, userAgent, devMode} = {}) {
  const context = await browser.newContext({viewport: {width, height}, ...(userAgent ? {userAgent} : {})});
  await context.addInitScript(bridgeShim);
  if (lang) await context.addInitScript((l) => localStorage.setItem('zelmo.lang', l), lang);
  if (devMode) {
    // The program's is_dev always answers false; a development build is told here.
    await context.addInitScript(() => {
      const real = window.__ZELMO__;
      Object.defineProperty(window, '__ZELMO__', {value: Object.freeze({
        invoke: (cmd, args) => (cmd === 'is_dev' ? Promise.resolve(true) : real.invoke(cmd, args)),
        listen: real.listen})});
    });
  }
  const page = await context.newPage();
  const violations = [];
  const console_ = [];
  page.on('console', (m) => console_.push(m.text()));
  await page.exposeFunction('__violation', (v) => violations.push(v));
  await context.addInitScript(() => document.addEventListener('securitypolicyviolation',
    (e) => window.__violation(e.violatedDirective + ' ' + (e.blockedURI || 'inline'))));
  await page.goto(bridge.origin + '/index.html');
  await page.waitForFunction(() => document.documentElement.dataset.boot === 'ready' && window.__zelmoListening,
    null, {timeout: 15000});
  return {page, context, violations, console: console_};
}

export const text = (page, sel) => page.locator(sel).innerText();

// The panel's script as written: its parts (app/panel/index/), which the build joins into one.
export function panelScript() {
  const dir = new URL('../../app/panel/index/', import.meta.url);
  return fs.readdirSync(dir).filter((f) => f.endsWith('.js')).sort()
    .map((f) => fs.readFileSync(new URL(f, dir), 'utf8')).join('');
}
