// The panel's Printers tab and printer editor in Debian's chromium, through the bridge: the
// settings commands are the program's own (the file in the test's folder is what they read
// and write), so what the editor saves is read back from the settings file.
import {test, after} from 'node:test';
import assert from 'node:assert/strict';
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
const SHOTS = process.env.ZELMO_PANEL_SHOTS || path.join(os.tmpdir(), 'zelmo-panel-shots');
fs.mkdirSync(SHOTS, {recursive: true});

const browser = await chromium.launch({executablePath: CHROMIUM, args: ['--no-sandbox']});
const bridges = [];
after(async () => {
  await browser.close();
  for (const b of bridges) b.close();
});

// A station as the settings file holds it, every key written.
function station(over = {}) {
  return {
    id: 'kitchen-1', endpoint: {kind: 'socket', host: '127.0.0.2', port: 9100}, channelId: '*',
    channelName: '', collectionIds: [], collectionName: 'Kitchen', multiple: false, type: 'receipt',
    withPrice: false, withSound: true, active: true, receivesReceipts: false, fontSize: 'normal',
    language: 'mongolian', paperWidth: '80', dpi: '203', codepage: 'mongolian', codepageTable: null,
    raster: true, rasterCommand: 'gsV0', density: 'printer', ticketGap: 'normal', markAdditions: false,
    ...over
  };
}

function settings(over = {}) {
  return {
    apiUrl: 'https://127.0.0.1:1/graphql', apiKey: 'key-A', printers: [], failoverTo: null,
    posUrl: '', posCacheHours: 2, autoOpenPos: false, autoStart: false, onboarded: true,
    posDomainMigrated: true, kitchenPaused: false, ...over
  };
}

async function startBridge(config) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zelmo-printers-'));
  fs.mkdirSync(path.join(home, 'Zelmo'), {recursive: true});
  const configFile = path.join(home, 'Zelmo', 'config.json');
  if (config) fs.writeFileSync(configFile, JSON.stringify(config, null, 2));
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
  const post = (route, body) => fetch(origin + route, {method: 'POST', body: JSON.stringify(body)});
  const bridge = {
    origin, home, configFile,
    stub: (name, value) => post('/__stub', {name, ok: true, value}),
    fail: (name, error) => post('/__stub', {name, ok: false, error}),
    calls: async () => (await fetch(origin + '/__calls')).json(),
    saved: () => JSON.parse(fs.readFileSync(configFile, 'utf8')),
    close: () => { child.stdin.end(); child.kill(); fs.rmSync(home, {recursive: true, force: true}); }
  };
  bridges.push(bridge);
  // Nothing here is about the agent or updates; the catalogue is what each test gives.
  await Promise.all([
    bridge.stub('restart_agent', null),
    bridge.stub('updater_check', null),
    bridge.stub('load_catalog', {categories: [], channels: []})]);
  return bridge;
}

// What the program's host gives the page: invoke and listen, here over the bridge.
function bridgeShim() {
  const invoke = (cmd, args) => fetch('/__invoke', {method: 'POST', body: JSON.stringify({cmd, args: args === undefined ? {} : args})})
    .then((r) => r.json()).then((a) => (a.ok ? a.value : Promise.reject(a.error)));
  const listen = () => { window.__zelmoListening = true; return () => {}; };
  Object.defineProperty(window, '__ZELMO__', {value: Object.freeze({invoke, listen}), configurable: true});
}

async function openPanel(bridge, {width = 1040, height = 760, lang = 'en', clock} = {}) {
  const context = await browser.newContext({viewport: {width, height}});
  await context.addInitScript(bridgeShim);
  await context.addInitScript((l) => localStorage.setItem('zelmo.lang', l), lang);
  const page = await context.newPage();
  if (clock !== undefined) await page.clock.setFixedTime(clock);
  const violations = [];
  await page.exposeFunction('__violation', (v) => violations.push(v));
  await context.addInitScript(() => document.addEventListener('securitypolicyviolation',
    (e) => window.__violation(e.violatedDirective + ' ' + (e.blockedURI || 'inline'))));
  await page.goto(bridge.origin + '/index.html');
  await page.waitForFunction(() => document.documentElement.dataset.boot === 'ready' && window.__zelmoListening,
    null, {timeout: 15000});
  await page.click('.tab[data-tab="printers"]');
  return {page, context, violations};
}

const text = (page, sel) => page.locator(sel).innerText();

async function waitFor(check, what, tries = 100) {
  for (let i = 0; i < tries; i++) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('timed out waiting for ' + what);
}

async function editorReady(page) {
  await page.waitForFunction(() => document.getElementById('dlg-printer').open &&
    document.getElementById('dlg-printer').hasAttribute('data-ready'));
}

async function saveCount(bridge) {
  return (await bridge.calls()).filter((c) => c.cmd === 'save_config' && c.ok).length;
}

// Presses Save printer and waits for the save to land.
async function savePrinter(page, bridge) {
  const before = await saveCount(bridge);
  await page.click('#btn-p-save');
  await waitFor(async () => (await saveCount(bridge)) > before, 'save_config');
  await page.waitForFunction(() => !document.getElementById('dlg-printer').open);
}

test('every text of the tab and the editor has both languages; the given rows stand as given', async () => {
  const bridge = await startBridge(settings());
  const {page, context} = await openPanel(bridge);
  const source = fs.readFileSync(new URL('../../app/panel/index.js', import.meta.url), 'utf8');
  const fromScript = [...source.matchAll(/'((?:find|local|yours|card|station|sent|dlg|p|conn|type|font|language|opt|adv|textmode|density|gap|preview|v)\.[A-Za-z0-9.]+)'/g)]
    .map((m) => m[1]).filter((k) => !k.endsWith('.'));
  const dynamic = ['type.receipt', 'type.label', 'type.labelWithCode', 'type.normal'];
  const result = await page.evaluate((keys) => {
    const all = new Set(keys);
    document.querySelectorAll('[data-i18n]').forEach((e) => all.add(e.getAttribute('data-i18n')));
    document.querySelectorAll('[data-i18n-ph]').forEach((e) => all.add(e.getAttribute('data-i18n-ph')));
    const texts = window.zelmoPanel.texts;
    const ours = Object.keys(texts).filter((k) => /^(find|local|yours|card|station|sent|dlg|p|conn|type|font|language|opt|adv|textmode|density|gap|preview|v)\./.test(k));
    return {
      missing: [...all].filter((k) => !texts[k] || !texts[k][0] || !texts[k][1]),
      latin: ours.filter((k) => !/[\u0400-\u04FF]/.test(texts[k][0]) && !/^\{/.test(texts[k][0])),
      count: ours.length,
      given: Object.fromEntries(['find.found', 'find.foundPartial', 'sent.letters', 'v.name', 'v.host', 'v.port', 'v.queue']
        .map((k) => [k, texts[k]]))
    };
  }, [...fromScript, ...dynamic]);
  assert.deepEqual(result.missing, []);
  assert.deepEqual(result.latin, []);
  assert.deepEqual(result.given, {
    'find.found': ['{n} хэвлэгч олдлоо.', 'Found {n} printer(s).'],
    'find.foundPartial': ['{n} хэвлэгч олдлоо — {m} нь нэрээ хэлсэнгүй. Хямд загварт энэ хэвийн.',
      'Found {n} printer(s) — {m} did not give a name, which is normal for cheaper models.'],
    'sent.letters': ['{name} руу үсгийн сорил илгээлээ.', 'Letter test sent to {name}.'],
    'v.name': ['Хэвлэгчид нэр өгнө үү.', 'Give the printer a name.'],
    'v.host': ['Хэвлэгчийн хаягийг оруулна уу.', 'Enter the printer\'s address.'],
    'v.port': ['Порт 1-ээс 65535-ын хооронд байх ёстой.', 'Port must be between 1 and 65535.'],
    'v.queue': ['Энэ компьютер дээрх хэвлэгчээ сонгоно уу.', 'Choose a printer on this computer.']
  });
  await context.close();
});

test('the editor\'s checks: each opens its section, focuses its field and keeps the dialog open', async () => {
  const bridge = await startBridge(settings({printers: [station()]}));
  const {page, context} = await openPanel(bridge);
  const cases = [
    {name: 'no name', kind: 'socket', fill: {'#p-name': '  ', '#p-host': '127.0.0.9'}, error: 'Give the printer a name.', focus: 'p-name', adv: false},
    {name: 'no host', kind: 'socket', fill: {'#p-name': 'Bar', '#p-host': ' '}, error: 'Enter the printer\'s address.', focus: 'p-host', adv: false},
    {name: 'port 0', kind: 'socket', fill: {'#p-name': 'Bar', '#p-host': '127.0.0.9', '#p-port': '0'}, error: 'Port must be between 1 and 65535.', focus: 'p-port', adv: true},
    {name: 'port 65536', kind: 'socket', fill: {'#p-name': 'Bar', '#p-host': '127.0.0.9', '#p-port': '65536'}, error: 'Port must be between 1 and 65535.', focus: 'p-port', adv: true},
    {name: 'no queue', kind: 'spooler', fill: {'#p-name': 'Bar', '#p-queue': ''}, error: 'Choose a printer on this computer.', focus: 'p-queue', adv: false}];
  for (const c of cases) {
    await page.click('#btn-add-manual');
    await editorReady(page);
    await page.selectOption('#p-kind', c.kind);
    for (const [sel, value] of Object.entries(c.fill)) {
      if (sel === '#p-port') await page.evaluate(() => { document.getElementById('p-adv').open = true; });
      await page.fill(sel, value);
    }
    // Folded again, so the check must open it itself.
    await page.evaluate(() => { document.getElementById('p-adv').open = false; document.getElementById('p-more').open = false; });
    await page.click('#btn-p-save');
    await page.waitForFunction(() => !document.getElementById('p-error').hidden);
    const seen = await page.evaluate(() => ({
      error: document.getElementById('p-error').textContent,
      tone: document.getElementById('p-error').dataset.tone,
      focus: document.activeElement && document.activeElement.id,
      adv: document.getElementById('p-adv').open,
      open: document.getElementById('dlg-printer').open
    }));
    assert.deepEqual(seen, {error: c.error, tone: 'alarm', focus: c.focus, adv: c.adv, open: true}, c.name);
    await page.click('#btn-p-cancel');
  }
  assert.equal(await saveCount(bridge), 0);
  // A port that is not a number is the usual one; the station list and the file are unchanged
  // after the cancelled edits.
  assert.deepEqual(bridge.saved().printers.map((p) => p.id), ['kitchen-1']);
  await context.close();
});

test('a new printer\'s defaults as the settings file holds them; the first one prints the receipt', async () => {
  const bridge = await startBridge(settings());
  const {page, context} = await openPanel(bridge);
  await page.click('#btn-add-manual');
  await editorReady(page);
  assert.equal(await page.locator('#p-receipts').isChecked(), true);
  assert.equal(await page.locator('#p-more').evaluate((e) => e.open), false);
  await page.fill('#p-name', ' Front till ');
  await page.fill('#p-host', ' 127.0.0.7 ');
  await page.evaluate(() => { document.getElementById('p-adv').open = true; });
  await page.fill('#p-port', 'x');
  await savePrinter(page, bridge);
  const [saved] = bridge.saved().printers;
  assert.match(saved.id, /^printer-[0-9a-z]+$/);
  assert.deepEqual(saved, station({
    id: saved.id, endpoint: {kind: 'socket', host: '127.0.0.7', port: 9100}, collectionName: 'Front till',
    receivesReceipts: true}));
  // Keys in the order of the record.
  assert.deepEqual(Object.keys(saved), Object.keys(station()));
  assert.deepEqual(await page.locator('.station-name').allInnerTexts(), ['Front till']);
  assert.equal(await text(page, `#stations li[data-id="${saved.id}"] .pcard-facts`),
    'Where\n127.0.0.7\nPrints\nReceipts only\nPaper\n80 mm · Receipt');

  // With a station there, the next one starts with the receipt off.
  await page.click('#btn-add-manual');
  await editorReady(page);
  assert.equal(await page.locator('#p-receipts').isChecked(), false);
  await page.click('#btn-p-cancel');
  await context.close();
});

test('saving a receipt printer turns the receipt off on the others; removing the backup clears failoverTo', async () => {
  const bridge = await startBridge(settings({
    printers: [station({receivesReceipts: true}), station({id: 'bar-2', collectionName: 'Bar', endpoint: {kind: 'spooler', name: 'Office laser'}})],
    failoverTo: 'bar-2'}));
  const {page, context} = await openPanel(bridge);
  await page.click('#stations li[data-id="bar-2"] [data-action="edit"]');
  await editorReady(page);
  assert.equal(await text(page, '#p-title'), 'Edit printer');
  assert.equal(await page.locator('#p-queue').inputValue(), 'Office laser');
  await page.check('#p-receipts');
  await savePrinter(page, bridge);
  let file = bridge.saved();
  assert.deepEqual(file.printers.map((p) => [p.id, p.receivesReceipts]), [['kitchen-1', false], ['bar-2', true]]);
  assert.deepEqual(file.printers[1].endpoint, {kind: 'spooler', name: 'Office laser'});
  assert.equal(await text(page, '#stations li[data-id="bar-2"] .pcard-facts dd:nth-of-type(1)'), 'Plugged into this computer');
  assert.equal(await text(page, '#stations li[data-id="bar-2"] .pcard-facts dd:nth-of-type(2)'), 'Receipts only');

  // The queue's card now says it is in use.
  assert.equal(await text(page, '#local-list li[data-queue="Office laser"] [data-action="use"]'), 'Already added');

  await page.click('#stations li[data-id="bar-2"] [data-action="remove"]');
  await waitFor(() => bridge.saved().printers.length === 1, 'the removal');
  file = bridge.saved();
  assert.equal(file.failoverTo, null);
  assert.deepEqual(file.printers.map((p) => p.id), ['kitchen-1']);
  await page.waitForFunction(() => document.querySelectorAll('#stations li').length === 1);
  assert.equal(await text(page, '#local-list li[data-queue="Office laser"] [data-action="use"]'), 'Use this printer');
  await context.close();
});

test('categories: unknown ids, names that occur twice, the search, and a failing catalogue', async () => {
  const unknown = 'abcdef0123456789';
  const bridge = await startBridge(settings({printers: [
    station({collectionIds: ['c-soup', unknown], receivesReceipts: true}),
    station({id: 'bar-2', collectionName: 'Bar', multiple: true}),
    station({id: 'cold-3', collectionName: 'Cold', dpi: '180', rasterCommand: 'escStar'})]}));
  await bridge.stub('load_catalog', {
    categories: [{id: 'c-soup', name: 'Soups'}, {id: 'c-tea1', name: 'Tea'}, {id: 'c-tea2', name: 'Tea'}, {id: 'c-buuz', name: 'Buuz'}],
    channels: [{id: 'ch-2', name: 'Takeaway'}, {id: 'ch-1', name: 'Hall'}]});
  const {page, context} = await openPanel(bridge);
  assert.equal(await text(page, '#stations li[data-id="kitchen-1"] .pcard-facts dd:nth-of-type(2)'),
    'Soups, Unknown category (abcdef01…) + receipts');
  assert.equal(await text(page, '#stations li[data-id="bar-2"] .pcard-facts dd:nth-of-type(2)'), 'No dishes chosen');

  await page.click('#stations li[data-id="kitchen-1"] [data-action="edit"]');
  await editorReady(page);
  const rows = await page.locator('#p-cat-list li').evaluateAll((els) =>
    els.map((e) => [e.querySelector('span').textContent, e.querySelector('input').checked]));
  assert.deepEqual(rows, [['Buuz', false], ['Soups', true], ['Tea (c-tea1)', false], ['Tea (c-tea2)', false],
    ['Unknown category (abcdef01…)', true]]);
  assert.equal(await text(page, '#p-cat-hint'), '2 chosen: Soups, Unknown category (abcdef01…)');
  assert.deepEqual(await page.locator('#p-channel option').allTextContents(), ['All channels', 'Hall', 'Takeaway']);
  // All defaults in the first section: it stays folded.
  assert.equal(await page.locator('#p-more').evaluate((e) => e.open), false);
  await page.fill('#p-cat-search', 'tEA');
  assert.deepEqual(await page.locator('#p-cat-list li:not([hidden]) span').allTextContents(), ['Tea (c-tea1)', 'Tea (c-tea2)']);
  await page.fill('#p-cat-search', 'pizza');
  assert.equal(await text(page, '#p-cat-empty'), 'Nothing matches.');
  await page.fill('#p-cat-search', '');
  await page.check('#p-cat-list li[data-id="c-buuz"] input');
  await page.uncheck(`#p-cat-list li[data-id="${unknown}"] input`);
  await page.selectOption('#p-channel', 'ch-1');
  await savePrinter(page, bridge);
  let saved = bridge.saved().printers[0];
  assert.deepEqual(saved.collectionIds, ['c-soup', 'c-buuz']);
  assert.equal(saved.channelId, 'ch-1');
  assert.equal(saved.id, 'kitchen-1');

  // Only `multiple` differs from a new printer's values: the first section opens by itself.
  // Values of the second section (dpi, raster command) do not open it.
  for (const [id, open] of [['bar-2', true], ['cold-3', false], ['kitchen-1', true]]) {
    await page.click(`#stations li[data-id="${id}"] [data-action="edit"]`);
    await editorReady(page);
    assert.equal(await page.locator('#p-more').evaluate((e) => e.open), open, id);
    await page.click('#btn-p-cancel');
  }
  await context.close();

  // A catalogue that cannot be loaded: a field of comma-separated ids in place of the list.
  await bridge.fail('load_catalog', 'network: dns lookup failed');
  const second = await openPanel(bridge);
  await second.page.click('#stations li[data-id="kitchen-1"] [data-action="edit"]');
  await editorReady(second.page);
  assert.equal(await second.page.locator('#p-cat-list').isHidden(), true);
  assert.equal(await second.page.locator('#p-cat-manual').inputValue(), 'c-soup, c-buuz');
  assert.equal(await text(second.page, '#p-cat-hint'), 'Could not load the list of dishes. Type the category ids, separated by commas.');
  await second.page.fill('#p-cat-manual', ' a1 ,, b2 ,');
  await savePrinter(second.page, bridge);
  saved = bridge.saved().printers[0];
  assert.deepEqual(saved.collectionIds, ['a1', 'b2']);
  // Unknown to the catalogue, the names are the ids' beginnings.
  assert.equal(await text(second.page, '#stations li[data-id="kitchen-1"] .pcard-facts dd:nth-of-type(2)'),
    'Unknown category (a1…), Unknown category (b2…) + receipts');
  await second.context.close();
});

test('two printers added within one millisecond get different ids', async () => {
  const bridge = await startBridge(settings());
  const held = Date.UTC(2026, 11, 26, 12, 0, 0, 0);
  const {page, context} = await openPanel(bridge, {clock: held});
  for (const [name, host] of [['One', '127.0.0.21'], ['Two', '127.0.0.22']]) {
    await page.click('#btn-add-manual');
    await editorReady(page);
    await page.fill('#p-name', name);
    await page.fill('#p-host', host);
    await savePrinter(page, bridge);
  }
  const ids = bridge.saved().printers.map((p) => p.id);
  assert.deepEqual(ids, ['printer-' + held.toString(36), 'printer-' + (held + 1).toString(36)]);
  assert.deepEqual(bridge.saved().printers.map((p) => p.collectionName), ['One', 'Two']);
  await context.close();
});
