// The panel's Printers tab and printer editor in Debian's chromium, through the bridge: every
// command is the program's own (the settings file in the test's folder is what they read and
// write, the printers are the bridge's fake ones on 127.0.0.x), so what the editor saves is
// read back from the settings file and what a test print sends is read at the fake printer.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {startBridge as start, openPanel as open, pairedConfig, station, waitFor, text, SHOTS, panelScript} from './harness.mjs';

// A station as the editor writes it, every key in the record's order.
function record(over = {}) {
  return {
    id: 'kitchen-1', endpoint: {kind: 'socket', host: '127.0.0.2', port: 9100}, channelId: '*',
    channelName: '', collectionIds: [], collectionName: 'Kitchen', multiple: false, type: 'receipt',
    withPrice: false, withSound: true, active: true, receivesReceipts: false, fontSize: 'normal',
    language: 'mongolian', paperWidth: '80', dpi: '203', codepage: 'mongolian', codepageTable: null,
    raster: true, rasterCommand: 'gsV0', density: 'printer', ticketGap: 'normal', markAdditions: false,
    ...over
  };
}

// A bridge whose settings file holds `over` on a paired till; nothing here is about the agent
// or updates, and the catalogue is what each test gives.
async function startBridge(over = {}) {
  const bridge = await start();
  bridge.writeConfig(pairedConfig(bridge, {autoStart: false, ...over}));
  bridge.saved = bridge.readConfig;
  await Promise.all([
    bridge.stub('restart_agent', null),
    bridge.stub('updater_check', null),
    bridge.stub('load_catalog', {categories: [], channels: []})]);
  return bridge;
}

// The panel on its Printers tab; `clock` holds the page's clock at that time.
async function openPanel(bridge, {lang = 'en', clock, ...rest} = {}) {
  const opened = await open(bridge, {lang, ...rest});
  if (clock !== undefined) await opened.page.clock.setFixedTime(clock);
  await opened.page.click('.tab[data-tab="printers"]');
  return opened;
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
  await waitFor(async () => (await saveCount(bridge)) > before, {what: 'save_config'});
  await page.waitForFunction(() => !document.getElementById('dlg-printer').open);
}

test('every text of the tab and the editor has both languages; the given rows stand as given', async () => {
  const bridge = await startBridge();
  const {page, context} = await openPanel(bridge);
  const source = panelScript();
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
  const bridge = await startBridge({printers: [record()]});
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
  const bridge = await startBridge();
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
  assert.deepEqual(saved, record({
    id: saved.id, endpoint: {kind: 'socket', host: '127.0.0.7', port: 9100}, collectionName: 'Front till',
    receivesReceipts: true}));
  // Keys in the order of the record.
  assert.deepEqual(Object.keys(saved), Object.keys(record()));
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
  const bridge = await startBridge({
    printers: [record({receivesReceipts: true}), record({id: 'bar-2', collectionName: 'Bar', endpoint: {kind: 'spooler', name: 'Office laser'}})],
    failoverTo: 'bar-2'});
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
  await waitFor(() => bridge.saved().printers.length === 1, {what: 'the removal'});
  file = bridge.saved();
  assert.equal(file.failoverTo, null);
  assert.deepEqual(file.printers.map((p) => p.id), ['kitchen-1']);
  await page.waitForFunction(() => document.querySelectorAll('#stations li').length === 1);
  assert.equal(await text(page, '#local-list li[data-queue="Office laser"] [data-action="use"]'), 'Use this printer');
  await context.close();
});

test('this computer\'s printers, the built-in choice, and a save that keeps what changed behind the page', async () => {
  const bridge = await startBridge({printers: [record()]});
  const {page, context} = await openPanel(bridge);
  const card = '#local-list li[data-queue="Office laser"]';
  assert.equal(await text(page, card + ' .pcard-meta'), 'USB / installed printer');
  await page.click(card + ' [data-action="letters"]');
  await page.waitForFunction(() => document.getElementById('find-notice').textContent === 'Letter test sent to Office laser.');
  assert.deepEqual((await bridge.calls()).find((c) => c.cmd === 'print_codepage_test').args,
    {endpoint: {kind: 'spooler', name: 'Office laser'}, paperWidth: '80'});

  // The built-in choice: offered when the program has one, or when the station already is one.
  for (const [answer, builtin, kinds] of [[false, false, ['socket', 'spooler']], [true, false, ['socket', 'spooler', 'builtin']],
    [false, true, ['socket', 'spooler', 'builtin']]]) {
    await bridge.stub('has_builtin_printer', answer);
    if (builtin) {
      bridge.writeConfig(pairedConfig(bridge, {autoStart: false, printers: [record({endpoint: {kind: 'builtin'}})]}));
      await page.reload();
      await page.waitForFunction(() => document.documentElement.dataset.boot === 'ready');
      await page.click('.tab[data-tab="printers"]');
      assert.equal(await text(page, '#stations li[data-id="kitchen-1"] .pcard-facts dd >> nth=0'), 'Built-in printer');
      await page.click('#stations li[data-id="kitchen-1"] [data-action="edit"]');
    } else {
      await page.click('#btn-add-manual');
    }
    await editorReady(page);
    assert.deepEqual(await page.locator('#p-kind option').evaluateAll((els) => els.map((e) => e.value)), kinds, String([answer, builtin]));
    assert.equal(await page.locator('#p-kind').inputValue(), builtin ? 'builtin' : 'socket');
    assert.equal(await page.locator('#p-host-field').isHidden(), builtin);
    await page.click('#btn-p-cancel');
  }

  // Behind the page, the key changes (a link, a remote command); adding the queue keeps it.
  bridge.writeConfig({...bridge.saved(), apiKey: 'key-B'});
  await page.click(card + ' [data-action="use"]');
  await editorReady(page);
  assert.deepEqual([await page.locator('#p-kind').inputValue(), await page.locator('#p-queue').inputValue()], ['spooler', 'Office laser']);
  assert.equal(await page.locator('#p-host-field').isHidden(), true);
  await page.fill('#p-name', 'Office');

  // A save that fails keeps the dialog and what was typed, and says so there.
  await bridge.fail('save_config', 'cannot write config.json: disk full');
  await page.click('#btn-p-save');
  await page.waitForFunction(() => document.getElementById('p-error').textContent === 'Could not save. Please try again.');
  assert.equal(await page.locator('#dlg-printer').evaluate((d) => d.open), true);
  assert.equal(await page.locator('#p-name').inputValue(), 'Office');
  await bridge.unstub('save_config');
  await savePrinter(page, bridge);
  const file = bridge.saved();
  assert.equal(file.apiKey, 'key-B');
  assert.deepEqual(file.printers.map((p) => [p.collectionName, p.endpoint]),
    [['Kitchen', {kind: 'builtin'}], ['Office', {kind: 'spooler', name: 'Office laser'}]]);
  assert.equal(await text(page, card + ' [data-action="use"]'), 'Already added');

  // A queue list that cannot be read shows the program's own text in its place.
  await bridge.fail('list_spooler_printers', 'cups: scheduler not running');
  await page.click('#btn-local-refresh');
  await page.waitForFunction(() => document.getElementById('local-list').textContent === 'cups: scheduler not running');
  await context.close();
});

test('categories: unknown ids, names that occur twice, the search, and a failing catalogue', async () => {
  const unknown = 'abcdef0123456789';
  const bridge = await startBridge({printers: [
    record({collectionIds: ['c-soup', unknown], receivesReceipts: true}),
    record({id: 'bar-2', collectionName: 'Bar', multiple: true}),
    record({id: 'cold-3', collectionName: 'Cold', dpi: '180', rasterCommand: 'escStar'})]});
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
  await page.click('#p-more summary');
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
  const bridge = await startBridge();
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

test('the network search: names from identities, the found texts, card.already, "Use this printer" and the letter test', async () => {
  const bridge = await startBridge();
  const made = {};
  for (const [name, identity] of [
    ['acme', {maker: 'Acme', model: 'ACME P-80', serial: 'SN-1'}],  // the model begins with the maker, in another case
    ['kitco', {maker: 'Kitco', model: 'K58'}],                       // both
    ['tx', {model: 'TX-1'}],                                         // the model alone
    ['nordic', {maker: 'Nordic'}],                                   // the maker alone
    ['plain', null]]) {                                              // nothing
    made[name] = await bridge.printer(name, identity ? {identity} : {});
  }
  bridge.writeConfig(pairedConfig(bridge, {autoStart: false,
    printers: [station({id: 'hot-1', name: 'Hot', printer: made.acme, categories: []})]}));
  const {page, context, violations} = await openPanel(bridge);
  await page.click('#btn-scan');
  assert.equal(await text(page, '#btn-scan'), 'Searching…');
  assert.equal(await page.locator('#btn-scan').isDisabled(), true);
  await page.waitForFunction(() => !document.getElementById('btn-scan').disabled, null, {timeout: 30000});
  assert.equal(await text(page, '#btn-scan'), 'Search for printers');
  assert.equal(await text(page, '#find-notice'),
    'Found 5 printer(s) — 1 did not give a name, which is normal for cheaper models.');
  const address = (p) => `${p.host}:${p.port}`;
  const card = (p) => `#found-list li[data-address="${address(p)}"]`;
  const names = {};
  for (const [name, p] of Object.entries(made)) names[name] = await text(page, card(p) + ' .pcard-name');
  assert.deepEqual(names, {acme: 'ACME P-80', kitco: 'Kitco K58', tx: 'TX-1', nordic: 'Nordic', plain: address(made.plain)});
  assert.match(await text(page, card(made.acme) + ' .pcard-meta'), new RegExp(`^${address(made.acme)} · Serial SN-1 · `));
  // The unnamed one shows no second copy of its address.
  assert.doesNotMatch(await text(page, card(made.plain) + ' .pcard-meta'), /127\.0\.0/);
  // A network station on that host and port already.
  assert.equal(await text(page, card(made.acme) + ' [data-action="use"]'), 'Already added');
  assert.equal(await page.locator(card(made.acme) + ' [data-action="use"]').isDisabled(), true);

  // "Use this printer" fills the editor for a new network printer.
  await page.click(card(made.kitco) + ' [data-action="use"]');
  await editorReady(page);
  assert.deepEqual(await page.evaluate(() => ['p-title', 'p-kind', 'p-host', 'p-port', 'p-name'].map((id) => {
    const e = document.getElementById(id);
    return e.tagName === 'H2' ? e.textContent : e.value;
  })), ['Add a printer', 'socket', made.kitco.host, String(made.kitco.port), 'Kitco K58']);
  await savePrinter(page, bridge);
  const added = bridge.saved().printers[1];
  assert.deepEqual([added.collectionName, added.endpoint], ['Kitco K58', {kind: 'socket', host: made.kitco.host, port: made.kitco.port}]);
  assert.equal(await text(page, card(made.kitco) + ' [data-action="use"]'), 'Already added');

  // The letter test goes to that printer with 80 mm paper.
  await page.click(card(made.plain) + ' [data-action="letters"]');
  await bridge.waitPrinted('plain', {holding: 'Zelmo codepage test'});
  await page.waitForFunction(() => /^Letter test sent to/.test(document.getElementById('find-notice').textContent));
  assert.equal(await text(page, '#find-notice'), `Letter test sent to ${address(made.plain)}.`);
  const letters = (await bridge.calls()).find((c) => c.cmd === 'print_codepage_test');
  assert.deepEqual(letters.args, {endpoint: {kind: 'socket', host: made.plain.host, port: made.plain.port}, paperWidth: '80'});
  assert.deepEqual(violations, []);

  // Addresses as the page shows them: the usual port 9100 (or none, or an invalid one) as the
  // host alone, any other with it.
  const probe = (addr) => ({address: addr, status: {online: true, paper_out: false, paper_low: false, cover_open: false},
    identity: {firmware: null, maker: null, model: null, serial: null}, confirmed_escpos: false});
  await bridge.stub('scan_network', ['127.0.0.12:9100', '127.0.0.13:9101', '127.0.0.14', '127.0.0.15:0', '[::1]:9102'].map(probe));
  // The list already holds five cards: wait for this search's end (the button is disabled
  // from the click on).
  await page.click('#btn-scan');
  await page.waitForFunction(() => !document.getElementById('btn-scan').disabled);
  assert.deepEqual(await page.locator('#found-list .pcard-name').allInnerTexts(),
    ['127.0.0.12', '127.0.0.13:9101', '127.0.0.14', '127.0.0.15', '[::1]:9102']);
  assert.equal(await text(page, '#find-notice'), 'Found 5 printer(s) — 5 did not give a name, which is normal for cheaper models.');
  assert.match(await text(page, '#found-list li >> nth=0 >> .pcard-meta'), /^May not be a receipt printer$/);
  await page.click('#found-list li >> nth=0 >> [data-action="use"]');
  await editorReady(page);
  assert.deepEqual([await page.locator('#p-host').inputValue(), await page.locator('#p-port').inputValue(),
    await page.locator('#p-name').inputValue()], ['127.0.0.12', '9100', '']);
  await page.click('#btn-p-cancel');

  // None, and a failing search.
  await bridge.stub('scan_network', []);
  await page.click('#btn-scan');
  await page.waitForFunction(() => /^No printers found on the network/.test(document.getElementById('find-notice').textContent));
  assert.equal(await page.locator('#find-notice').getAttribute('data-tone'), 'warn');
  assert.equal(await page.locator('#found-list li').count(), 0);
  await bridge.fail('scan_network', 'printer unreachable: connection timed out');
  await page.click('#btn-scan');
  await page.waitForFunction(() => /^Can't reach the printer/.test(document.getElementById('find-notice').textContent));
  assert.equal(await page.locator('#find-notice').getAttribute('data-tone'), 'alarm');
  await context.close();
});

test('station cards: the test print, letter test, sweep and picture test reach the station\'s printer; the sample on paper', async () => {
  const bridge = await startBridge();
  const kp = await bridge.printer('kitchen');
  bridge.writeConfig(pairedConfig(bridge, {autoStart: false, printers: [
    station({id: 'hot-1', name: 'Kitchen', printer: kp, categories: [], raster: false, paperWidth: '58', type: 'receipt'})]}));
  const {page, context} = await openPanel(bridge);
  const card = '#stations li[data-id="hot-1"]';
  assert.equal(await text(page, card + ' .pcard-facts'),
    // the settings file's reader makes the only station the receipt printer
    `Where\n${kp.host}:${kp.port}\nPrints\nReceipts only\nPaper\n58 mm · Receipt`);
  const cases = [
    {action: 'test', holding: 'Zelmo test print', sent: 'Test ticket sent to Kitchen.', cmd: 'print_test_ticket'},
    {action: 'letters', holding: 'Zelmo codepage test', sent: 'Letter test sent to Kitchen.', cmd: 'print_codepage_test'},
    {action: 'sweep', holding: 'CHARACTER TABLE SWEEP', sent: 'Code table test sent to Kitchen.', cmd: 'print_codepage_sweep'},
    {action: 'raster', holding: 'RASTER COMMAND TEST', sent: 'Picture test sent to Kitchen.', cmd: 'print_raster_command_test'}];
  const endpoint = {kind: 'socket', host: kp.host, port: kp.port};
  for (const c of cases) {
    await page.click(`${card} [data-action="${c.action}"]`);
    const [bytes] = await bridge.waitPrinted('kitchen', {holding: c.holding});
    await page.waitForFunction((s) => document.getElementById('find-notice').textContent === s, c.sent);
    const call = (await bridge.calls()).filter((x) => x.cmd === c.cmd).pop();
    if (c.cmd === 'print_test_ticket') {
      assert.equal(call.args.printer.id, 'hot-1');
      assert.ok(bytes.bytes.includes('Kitchen'), c.action);
    } else {
      assert.deepEqual(call.args, c.cmd === 'print_raster_command_test'
        ? {endpoint, paperWidth: '58', dpi: '203'} : {endpoint, paperWidth: '58'}, c.action);
    }
  }

  // The sample: the program's lines, one under another on the paper.
  await page.click(`${card} [data-action="preview"]`);
  await page.waitForFunction(() => document.getElementById('dlg-preview').open);
  const printer = bridge.saved().printers[0];
  const answer = await (await fetch(bridge.origin + '/__invoke', {method: 'POST',
    body: JSON.stringify({cmd: 'preview_ticket', args: {printer: (await loadConfig(bridge)).printers[0]}})})).json();
  assert.equal(answer.ok, true);
  assert.equal(answer.value[0], 'Zelmo test print');
  assert.ok(answer.value.some((l) => /^Station\s+Kitchen$/.test(l)), JSON.stringify(answer.value));
  assert.equal(await page.locator('#preview-paper').textContent(), answer.value.join('\n'));
  assert.equal(printer.id, 'hot-1');
  await page.screenshot({path: path.join(SHOTS, 'printers-preview-en-1040x760.png')});
  await page.click('#dlg-preview [data-close]');

  // A printer that refuses: the mapped text, in alarm tone.
  await bridge.printer('kitchen', {refusing: true});
  await page.click(`${card} [data-action="test"]`);
  await page.waitForFunction(() => /^Can't reach the printer/.test(document.getElementById('find-notice').textContent));
  assert.equal(await page.locator('#find-notice').getAttribute('data-tone'), 'alarm');
  await context.close();
});

async function loadConfig(bridge) {
  const r = await (await fetch(bridge.origin + '/__invoke', {method: 'POST', body: JSON.stringify({cmd: 'load_config', args: {}})})).json();
  return r.value;
}

test('screenshots of the tab and the open editor in both languages at two sizes', async () => {
  const bridge = await startBridge();
  const a = await bridge.printer('a', {identity: {maker: 'Acme', model: 'Acme P-80', serial: 'SN-1'}});
  await bridge.printer('b');
  bridge.writeConfig(pairedConfig(bridge, {autoStart: false, failoverTo: 'bar-2', printers: [
    station({id: 'hot-1', name: 'Гал тогоо', printer: a, categories: ['c-soup', 'c-buuz', 'gone-0123456789'], receivesReceipts: true}),
    station({id: 'bar-2', name: 'Бар', printer: {kind: 'spooler', name: 'Office laser'}, categories: [], active: false, paperWidth: '58', type: 'label'})]}));
  await bridge.stub('load_catalog', {
    categories: [{id: 'c-soup', name: 'Шөл'}, {id: 'c-buuz', name: 'Бууз'}, {id: 'c-tea', name: 'Цай'}, {id: 'c-salad', name: 'Салат'},
      {id: 'c-drink', name: 'Ундаа'}, {id: 'c-meat', name: 'Махан хоол'}, {id: 'c-kids', name: 'Хүүхдийн хоол'}],
    channels: [{id: 'ch-1', name: 'Заал'}, {id: 'ch-2', name: 'Хүргэлт'}]});
  for (const [width, height] of [[1040, 760], [720, 560]]) {
    for (const lang of ['mn', 'en']) {
      const {page, context, violations} = await openPanel(bridge, {width, height, lang});
      await page.click('#btn-scan');
      await page.waitForFunction(() => document.querySelectorAll('#found-list li').length === 2, null, {timeout: 30000});
      const tag = `${lang}-${width}x${height}`;
      await page.screenshot({path: path.join(SHOTS, `printers-${tag}.png`), fullPage: true});
      await page.click('#stations li[data-id="hot-1"] [data-action="edit"]');
      await editorReady(page);
      await page.evaluate(() => { document.getElementById('p-more').open = true; });
      await page.screenshot({path: path.join(SHOTS, `editor-${tag}.png`)});
      await page.evaluate(() => {
        document.getElementById('p-adv').open = true;
        const body = document.querySelector('#dlg-printer .editor-body');
        body.scrollTop = body.scrollHeight;
      });
      await page.screenshot({path: path.join(SHOTS, `editor-folded-${tag}.png`)});
      const clipped = await page.evaluate(() => [...document.querySelectorAll('button, h2, .pcard-name, .field > span, .check span')]
        .filter((e) => e.offsetParent && e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent));
      assert.deepEqual(clipped, [], tag);
      await page.click('#btn-p-cancel');
      assert.deepEqual(violations, []);
      await context.close();
    }
  }
});

// Each option of each select of the editor, drawn alone in a copy of its select that takes
// the width it needs: wider than the real select means the real one cuts that text.
async function cutOptions(page) {
  return page.evaluate(() => {
    const cut = [];
    for (const select of document.querySelectorAll('#dlg-printer select')) {
      if (!select.offsetParent) continue;
      for (const option of select.options) {
        const alone = select.cloneNode(false);
        alone.removeAttribute('id');
        alone.style.cssText = 'width: auto; min-width: 0; max-width: none; flex: none; position: absolute; visibility: hidden;';
        alone.appendChild(option.cloneNode(true));
        select.parentNode.appendChild(alone);
        const need = alone.getBoundingClientRect().width;
        alone.remove();
        const have = select.getBoundingClientRect().width;
        if (need > have + 0.5) cut.push(`${select.id}: ${option.textContent} (${Math.ceil(need)} > ${Math.floor(have)})`);
      }
    }
    return cut;
  });
}

test('every option text of the editor is readable at 720x560 in both languages', async () => {
  const bridge = await startBridge();
  await bridge.stub('has_builtin_printer', true);
  await bridge.stub('load_catalog', {categories: [], channels: [{id: 'ch-1', name: 'Заал'}, {id: 'ch-2', name: 'Хүргэлт ба авч явах'}]});
  for (const lang of ['mn', 'en']) {
    const {page, context} = await openPanel(bridge, {width: 720, height: 560, lang});
    await page.click('#btn-add-manual');
    await editorReady(page);
    await page.evaluate(() => { document.getElementById('p-more').open = true; document.getElementById('p-adv').open = true; });
    const cut = [];
    // The raster command shows in raster mode, the code page in text mode.
    for (const mode of ['raster', 'text']) {
      await page.selectOption('#p-textmode', mode);
      cut.push(...await cutOptions(page));
    }
    for (const part of ['p-more', 'p-adv']) {
      await page.evaluate((id) => document.getElementById(id).scrollIntoView(), part);
      await page.screenshot({path: path.join(SHOTS, `editor-options-${part}-${lang}-720x560.png`)});
    }
    const body = await page.evaluate(() => { const b = document.querySelector('#dlg-printer .editor-body'); return b.scrollWidth - b.clientWidth; });
    assert.deepEqual([...new Set(cut)], [], lang);
    assert.equal(body, 0, `${lang}: the editor scrolls sideways`);
    await context.close();
  }
});
