// The printer panel in Debian's chromium, served by the bridge with its real assets and
// policy; every call of the page goes to the program's command dispatcher and its own bodies.
// A test stubs a command at the bridge only for an answer the fakes cannot bring about (an
// event of every kind, a row of the OS print queue, a failing disk, an unreadable log).
import {test} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {SHOTS, startBridge, openPanel, pairedConfig, station, text, waitFor, panelScript} from './harness.mjs';

// A paired till on the program's own commands: the settings file points at the bridge's fake
// back end, with a kitchen and a bar station on fake printers. The updater asks the bridge's
// release server, which offers nothing newer until a test publishes a release.
async function paired(bridge, over = {}) {
  const kitchen = await bridge.printer('kitchen');
  const bar = await bridge.printer('bar');
  const config = pairedConfig(bridge, {printers: [
    station({id: 'kitchen-1', name: 'Kitchen', printer: kitchen, categories: ['food']}),
    station({id: 'bar-2', name: 'Bar', printer: bar, categories: ['drinks'], active: false, receivesReceipts: true})],
  // A POS address, so the window commands get past it (the fake host opens nothing).
  posUrl: 'https://127.0.0.1:9/pos', ...over});
  if (!fs.existsSync(bridge.configFile)) bridge.writeConfig(config);
  return config;
}

test('the page functions: error mapping, order numbers, problems, texts in both languages', async () => {
  const bridge = await startBridge();
  await paired(bridge);
  const {page, context, violations} = await openPanel(bridge);
  const mapped = await page.evaluate(() => [
    'Printer reports PAPER out; network fine', 'connection refused', 'Token was rejected',
    'cover open', 'DNS lookup failed', 'not a valid URL', 'agent not running', 'no second monitor',
    'os error 65', 'gremlins',
    'write to `127.0.0.1:9100` failed after 300 bytes: connection reset by peer',
    'write to `127.0.0.1:9100` failed after 0 bytes: connection refused'].map((e) => window.zelmoPanel.mapError(e)));
  assert.deepEqual(mapped, ['err.paper', 'err.printer', 'err.auth', 'err.cover', 'err.network',
    'err.address', 'err.stopped', 'err.noMonitor', 'err.printer', 'err.unknown', 'err.cutShort',
    'err.printer']);

  const numbers = await page.evaluate(() => ['ABCDEF0123', '12345', null, undefined, '',
    '1234560000', '1234567'].map((n) => window.zelmoPanel.shortOrderNumber(n)));
  assert.deepEqual(numbers, ['123', '12345', '?', '?', '?', '1234560000', '7']);

  const problems = await page.evaluate(() => ({
    two: window.zelmoPanel.problemText([{code: 'noKey', args: []}, {code: 'overlap', args: ['Kitchen', 'Bar', '3']}]),
    failover: window.zelmoPanel.problemText([{code: 'failoverMissing', args: ['bar-2']}]),
    none: window.zelmoPanel.problemText([])
  }));
  assert.equal(problems.two.length, 2);
  assert.match(problems.two[1], /«Kitchen» болон «Bar» хоёр ижил 3 төрлийн/);
  assert.match(problems.failover[0], /«Bar»-г/);
  assert.deepEqual(problems.none, []);

  // The program's problems of a till with neither key nor printers show one line each; none
  // hides the notice.
  bridge.writeConfig(pairedConfig(bridge, {apiKey: '', printers: []}));
  const status = await bridge.invoke('agent_status');
  assert.ok(status.ok && status.value.problems.length >= 2, JSON.stringify(status));
  await page.evaluate(() => window.zelmoPanel.refreshStatus());
  assert.equal((await text(page, '#problems')).split('\n').length, status.value.problems.length);
  assert.equal(await page.locator('#lamp').getAttribute('data-state'), 'alarm');
  bridge.writeConfig(pairedConfig(bridge, {printers: [station({id: 'k', name: 'Kitchen',
    printer: (await bridge.fakes()).printers[0], categories: ['food'], receivesReceipts: true})]}));
  await page.evaluate(() => window.zelmoPanel.refreshStatus());
  assert.equal(await page.locator('#problems').isHidden(), true);
  assert.equal(await page.locator('#lamp').getAttribute('data-state'), 'off');

  // Every key the markup and the script name has a Mongolian and an English text.
  const source = panelScript();
  const fromScript = [...source.matchAll(/'((?:app|status|tab|gauge|activity|btn|kitchen|queue|find|local|yours|station|set|logs|ev|upd|prob|err)\.[A-Za-z0-9.]+)'/g)]
    .map((m) => m[1]).filter((k) => !k.endsWith('.'));
  const dynamic = ['queue.waiting', 'queue.failed', 'queue.spooler', 'prob.noKey', 'prob.noUrl',
    'prob.noPrinters', 'prob.allDisabled', 'prob.failoverMissing', 'prob.duplicateId',
    'prob.noCategories', 'prob.overlap', 'prob.noReceiptPrinter', 'prob.settingsUnreadable',
    'prob.spoolFault', 'prob.ticketCutShort'];
  const missing = await page.evaluate((keys) => {
    const all = new Set(keys);
    document.querySelectorAll('[data-i18n]').forEach((e) => all.add(e.getAttribute('data-i18n')));
    document.querySelectorAll('[data-i18n-ph]').forEach((e) => all.add(e.getAttribute('data-i18n-ph')));
    const texts = window.zelmoPanel.texts;
    return [...all].filter((k) => !texts[k] || !texts[k][0] || !texts[k][1]);
  }, [...fromScript, ...dynamic]);
  assert.deepEqual(missing, []);
  const cyrillic = await page.evaluate(() => Object.entries(window.zelmoPanel.texts)
    .filter(([, [mn]]) => !/[\u0400-\u04FF]/.test(mn) && !/^[{#«]/.test(mn)).map(([k]) => k));
  assert.deepEqual(cyrillic.filter((k) => !['btn.openPos', 'queue.spooler'].includes(k)), []);
  assert.deepEqual(violations, []);
  await context.close();
});

test('the feed: every kind of event in both languages, alerts mapped, markup shown as text', async () => {
  const bridge = await startBridge();
  const kitchen = await bridge.printer('kitchen');
  const evil = await bridge.printer('evil');
  await paired(bridge, {printers: [
    station({id: 'kitchen-1', name: 'Kitchen', printer: kitchen, categories: ['food']}),
    station({id: 'evil-3', name: '<img src=x onerror="window.__owned=1"><b>Hot</b>', printer: evil, categories: ['drinks']})]});
  const {page, context, violations, console: logged} = await openPanel(bridge);
  await page.waitForFunction(() => document.getElementById('version').textContent === 'v0.1.55');
  assert.equal(await text(page, '#status-text'), 'Түр зогссон');
  assert.equal(await text(page, '#gauge-printers-value'), '2');

  // A failed action keeps its mapped text in view through the refresh that follows it.
  await page.click('#btn-monitor');
  await page.waitForFunction(() => /Хоёр дахь дэлгэц олдсонгүй/.test(document.getElementById('problems').textContent));
  await page.evaluate(() => window.zelmoPanel.refreshStatus());
  assert.match(await text(page, '#problems'), /^Хоёр дахь дэлгэц олдсонгүй/);

  // Kitchen printing: paused shows the notice and the resume text.
  await page.click('#btn-kitchen');
  await page.waitForFunction(() => !document.getElementById('kitchen-notice').hidden);
  assert.equal(await text(page, '#btn-kitchen'), 'Гал тогооны хэвлэлтийг сэргээх');
  const pause = (await bridge.calls()).find((c) => c.cmd === 'set_kitchen_paused');
  assert.deepEqual(pause.args, {paused: true});
  assert.equal(bridge.readConfig().kitchenPaused, true);

  await bridge.emit({source: 'subscription', kind: 'connected', branchId: 'Branch 7'});
  await bridge.emit({source: 'print', kind: 'printed', jobId: 'j1', configId: 'kitchen-1', target: 'Kitchen',
    attempts: 1, withSound: false, orderNumber: '123', summary: '2× Buuz'});
  await bridge.emit({source: 'print', kind: 'retrying', jobId: 'j2', configId: 'kitchen-1', attempts: 1,
    delay: {secs: 2, nanos: 0}, error: 'connection refused'});
  await bridge.emit({source: 'print', kind: 'alert', configId: 'kitchen-1', target: 'Kitchen', message: 'printer out of paper'});
  await bridge.emit({source: 'print', kind: 'printed', jobId: 'j3', configId: 'evil-3', target: '', attempts: 1,
    withSound: false, orderNumber: '5', summary: '<script>window.__owned=2</script>'});
  await bridge.emit({source: 'subscription', kind: 'order', id: 'o1', number: 'ABCDEF0123', createdAt: '', items: []});
  await bridge.emit({source: 'print', kind: 'abandoned', jobId: 'j4', configId: 'gone-9', orderNumber: 'ABCDEF0042', reason: 'x'});
  await bridge.emit({source: 'mystery', kind: 'x'});
  await page.waitForFunction(() => document.querySelectorAll('#feed li').length === 8, null, {timeout: 10000});
  const rows = await page.locator('#feed li .text').allInnerTexts();
  assert.deepEqual(rows.reverse(), [
    'Холбогдлоо — Branch 7',
    '#123 — Kitchen дээр хэвлэгдлээ — 2× Buuz',
    'Kitchen: хэвлэж чадсангүй, дахин оролдож байна',
    'Kitchen анхаарал шаардаж байна: Хэвлэгчид цаас дууссан байна.',
    '#5 — <img src=x onerror="window.__owned=1"><b>Hot</b> дээр хэвлэгдлээ — <script>window.__owned=2</script>',
    '#123 захиалга ирлээ',
    '#42-г gone дээр хэвлэж чадсангүй',
    // the bridge re-writes a test's event with its keys in byte order
    '{"kind":"x","source":"mystery"}']);
  const tones = await page.locator('#feed li').evaluateAll((els) => els.map((e) => e.dataset.tone || ''));
  assert.deepEqual(tones.reverse(), ['ok', 'ok', 'warn', 'error', 'ok', 'ok', 'error', '']);
  assert.equal(await text(page, '#gauge-branch-value'), 'Branch 7');

  // The language follows the keys, and is kept under "zelmo.lang".
  await page.click('.lang-key[data-lang="en"]');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await page.evaluate(() => localStorage.getItem('zelmo.lang')), 'en');
  const english = await page.locator('#feed li .text').allInnerTexts();
  assert.equal(english[english.length - 2], '#123 printed at Kitchen — 2× Buuz');
  assert.equal(english[english.length - 4], 'Kitchen needs attention: The printer is out of paper.');
  assert.equal(await text(page, '#status-text'), 'Paused');
  await page.click('.tab[data-tab="printers"]');
  assert.deepEqual(await page.locator('.station-name').allInnerTexts(),
    ['Kitchen', '<img src=x onerror="window.__owned=1"><b>Hot</b>']);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  assert.equal(await page.locator('#stations img, #feed img, #feed script').count(), 0);

  // Clear empties the feed; at most 200 rows stay.
  await page.click('.tab[data-tab="home"]');
  await page.click('#btn-feed-clear');
  assert.equal(await page.locator('#feed li').count(), 0);
  assert.equal(await text(page, '#feed-empty'), 'Activity cleared.');
  for (let i = 0; i < 205; i++) await bridge.emit({source: 'subscription', kind: 'order', id: 'o' + i, number: String(i), items: []});
  await page.waitForFunction(() => document.querySelector('#feed li .text')?.textContent === 'Order #204 arrived', null, {timeout: 20000});
  assert.equal(await page.locator('#feed li').count(), 200);
  assert.equal(await page.locator('#feed li .text').last().innerText(), 'Order #5 arrived');
  assert.deepEqual(violations, []);
  assert.ok(!logged.some((l) => l.startsWith('[zelmo] event stream unavailable')));
  await context.close();
});

test('an unreadable settings file: err.config, and nothing is ever saved', async () => {
  const broken = '{"apiUrl": "https://x", "printers": [';
  const bridge = await startBridge({configText: broken});
  await paired(bridge);
  const {page, context, console: logged} = await openPanel(bridge, {lang: 'en'});
  await page.waitForFunction(() => !document.getElementById('problems').hidden);
  assert.match(await text(page, '#problems'), /^Could not read the settings\./);
  assert.ok(logged.some((l) => l.startsWith('[zelmo] load_config failed:')));
  // Later refreshes keep it in view.
  await page.evaluate(() => window.zelmoPanel.refreshStatus());
  assert.match(await text(page, '#problems'), /^Could not read the settings\./);

  await page.click('.tab[data-tab="settings"]');
  await page.fill('#f-key', 'typed-key');
  await page.click('#btn-save');
  await page.selectOption('#f-pos-domain', {index: 2});
  await page.waitForTimeout(300);
  const calls = (await bridge.calls()).map((c) => c.cmd);
  assert.ok(!calls.includes('save_config'), calls.join(','));
  assert.ok(!calls.includes('open_pos'));
  assert.equal(fs.readFileSync(bridge.configFile, 'utf8'), broken);
  await context.close();
});

test('a save re-reads the settings and changes only what the form changed', async () => {
  const bridge = await startBridge();
  await paired(bridge, {posUrl: 'https://old/'});
  const {page, context} = await openPanel(bridge, {lang: 'en'});
  await page.click('.tab[data-tab="settings"]');
  // The version select shows the merchant site for an address that is neither.
  assert.equal(await page.locator('#f-pos-domain').inputValue(), '');

  // Behind the page, a remote command changes the key in the file.
  bridge.writeConfig({...bridge.readConfig(), apiKey: 'key-B'});
  await page.evaluate(() => { document.getElementById('f-auto-start').checked = false; });
  await page.click('#btn-save');
  await page.waitForFunction(() => document.getElementById('settings-notice').textContent === 'Saved.');
  let file = bridge.readConfig();
  assert.equal(file.apiKey, 'key-B');
  assert.equal(file.autoStart, false);
  assert.equal(file.posUrl, 'https://old/');
  assert.equal(file.printers.length, 2);
  assert.equal(await page.locator('#f-key').inputValue(), 'key-B');

  // A typed key is saved as typed; a re-read that fails saves nothing.
  await page.fill('#f-key', '  key-C ');
  await page.click('#btn-save');
  await bridge.waitCall('save_config', {count: 2});
  await page.waitForFunction(() => document.getElementById('f-key').value === '  key-C ' && document.getElementById('settings-notice').textContent === 'Saved.');
  assert.equal(bridge.readConfig().apiKey, '  key-C ');
  const good = fs.readFileSync(bridge.configFile, 'utf8');
  const broken = good.slice(0, good.length / 2);
  bridge.writeConfig(broken);
  await page.fill('#f-key', 'key-D');
  await page.click('#btn-save');
  await page.waitForFunction(() => /Could not read the settings/.test(document.getElementById('problems').textContent));
  assert.equal(fs.readFileSync(bridge.configFile, 'utf8'), broken);
  assert.equal((await bridge.calls()).filter((c) => c.cmd === 'save_config').length, 2);

  // The version select sets the POS address, saves, then reloads the POS.
  bridge.writeConfig(good);
  const sites = await page.evaluate(() => window.zelmoPanel.posSites);
  await page.selectOption('#f-pos-domain', sites[0]);
  await bridge.waitCall('open_pos');
  file = bridge.readConfig();
  assert.equal(file.posUrl, sites[0]);
  assert.equal(file.apiKey, '  key-C ');
  assert.deepEqual((await bridge.calls()).filter((c) => c.cmd === 'open_pos').pop().args, {reload: true});
  // A save the disk refuses shows err.save (a full disk cannot be made here: stubbed).
  await bridge.fail('save_config', 'disk full');
  await page.fill('#f-key', 'key-E');
  await page.click('#btn-save');
  await page.waitForFunction(() => /Could not save\./.test(document.getElementById('problems').textContent));
  await context.close();
});

test('the connection checks, the settings-file path and the log dialog', async () => {
  const bridge = await startBridge();
  await paired(bridge);
  const {page, context} = await openPanel(bridge, {lang: 'en', devMode: true});
  await page.click('.tab[data-tab="settings"]');
  await page.click('#advanced summary');
  await page.waitForFunction((f) => document.getElementById('config-path').textContent === 'Settings file: ' + f, bridge.configFile);
  // The address as typed with blanks around it, the key as typed: the back end hears both.
  await page.fill('#f-api-url', '  ' + bridge.backendUrl + '  ');
  await page.fill('#f-key', ' typed ');
  await page.click('#btn-test');
  await page.waitForFunction(() => document.getElementById('settings-notice').textContent === 'Connected — branch-7');
  assert.deepEqual((await bridge.calls()).find((c) => c.cmd === 'test_connection').args,
    {apiUrl: bridge.backendUrl, apiKey: ' typed '});
  assert.match((await bridge.backendRequests()).pop().body, /typed/);
  await bridge.backend({match: 'getDeviceToken', status: 401, body: 'Unauthorized', contentType: 'text/plain', times: 1});
  await page.click('#btn-test');
  await page.waitForFunction(() => /restaurant key is wrong/.test(document.getElementById('settings-notice').textContent));
  assert.equal(await page.locator('#settings-notice').getAttribute('data-tone'), 'alarm');
  // The admin check shows the program's own error text.
  await bridge.backendNext({status: 502, body: 'Bad Gateway', contentType: 'text/plain'});
  await page.click('#btn-admin');
  await page.waitForFunction(() => /HTTP 502/.test(document.getElementById('settings-notice').textContent));
  assert.ok((await text(page, '#settings-notice')).startsWith(bridge.backendUrl + ' — '));

  await page.click('#btn-logs');
  await page.waitForFunction(() => document.getElementById('logs-text').textContent === 'The log is empty.');
  // An unreadable log cannot be made for a test run as root: stubbed.
  await bridge.fail('tail_logs', 'cannot read zelmo.log: permission denied');
  await page.click('#btn-logs-refresh');
  await page.waitForFunction(() => document.getElementById('logs-text').textContent === 'cannot read zelmo.log: permission denied');
  await page.click('#btn-logs-folder');
  await waitFor(async () => (await bridge.calls()).some((c) => c.cmd === 'open_logs'), {what: 'the open_logs call'});
  await context.close();
});

// The program's own tickets go through the dialog in paired.test.mjs; here the row texts of
// every source, the OS print queue's included (which the fake queue does not hold), as a table.
test('the queue dialog: row texts of every source, reprint, discard and clear with its count', async () => {
  const bridge = await startBridge();
  await paired(bridge);
  await bridge.stub('agent_status', {running: true, queueDepth: 2, problems: []});
  const rows = [
    {id: 'a1', source: 'waiting', station: 'Kitchen', queueName: null, orderNumber: '77', summary: '1× Tsuivan', ageSecs: 30, attempts: 0},
    {id: 'b2', source: 'failed', station: '<i>Bar</i>', queueName: null, orderNumber: '', summary: '', ageSecs: 600, attempts: 3},
    {id: '9', source: 'spooler', station: 'Kitchen', queueName: 'Office laser', orderNumber: '', summary: '2026-12-26 14:00', ageSecs: 120, attempts: 0}];
  await Promise.all([bridge.stub('queue_list', rows), bridge.stub('queue_reprint', null),
    bridge.stub('queue_discard', null), bridge.stub('queue_clear', 3)]);
  const {page, context} = await openPanel(bridge, {lang: 'en'});
  await page.waitForFunction(() => document.getElementById('gauge-queue-value').textContent === '2');
  await page.click('#gauge-queue');
  await page.waitForFunction(() => document.querySelectorAll('#queue-list li[data-id]').length === 3);
  assert.deepEqual(await page.locator('#queue-list li .grow').allInnerTexts(), [
    'Order #77 · Kitchen · 1× Tsuivan · Just now',
    'Ticket · <i>Bar</i> · 10 min ago · tried 3×',
    'Ticket · Kitchen · 2026-12-26 14:00 · 2 min ago']);
  assert.deepEqual(await page.locator('#queue-list .tag').allTextContents(), ['Waiting', 'Failed', 'Windows queue']);
  assert.equal(await page.locator('#queue-list [data-action="reprint"]').count(), 1);
  await page.screenshot({path: path.join(SHOTS, 'queue-en-1040x760.png')});

  await page.click('#queue-list li[data-id="b2"] [data-action="reprint"]');
  await page.waitForFunction(() => document.getElementById('queue-notice').textContent === 'The ticket will print again.');
  await page.click('#queue-list li[data-id="9"] [data-action="discard"]');
  assert.equal(await text(page, '#confirm-text'), 'Discard this ticket? This order will never print.');
  await page.click('#btn-confirm-yes');
  await page.waitForFunction(() => document.getElementById('queue-notice').textContent === 'Ticket discarded.');
  await page.click('#btn-queue-clear');
  assert.equal(await text(page, '#confirm-text'), 'Discard all 3 tickets? These orders will never print.');
  await bridge.stub('queue_list', []);
  await page.click('#btn-confirm-yes');
  await page.waitForFunction(() => document.getElementById('queue-notice').textContent === 'Discarded 3 ticket(s).');
  // The list is read again after the notice.
  await page.waitForFunction(() => document.getElementById('queue-list').textContent === 'The queue is empty.');
  assert.equal(await page.locator('#btn-queue-clear').isDisabled(), true);
  const calls = await bridge.calls();
  assert.deepEqual(calls.find((c) => c.cmd === 'queue_reprint').args, {id: 'b2'});
  assert.deepEqual(calls.find((c) => c.cmd === 'queue_discard').args, {id: '9', queueName: 'Office laser'});
  // A failing action shows its mapped text.
  await bridge.stub('queue_list', rows);
  await page.click('.dialog-head [data-close] >> nth=0');
  await page.click('#gauge-queue');
  await bridge.fail('queue_reprint', 'printer unreachable');
  await page.click('#queue-list li[data-id="b2"] [data-action="reprint"]');
  await page.waitForFunction(() => /Can't reach the printer/.test(document.getElementById('queue-notice').textContent));
  assert.equal(await page.locator('#queue-notice').getAttribute('data-tone'), 'alarm');
  await context.close();
});

test('a ready update waits while tickets are queued and installs at the first empty refresh', async () => {
  const bridge = await startBridge();
  await paired(bridge);
  // The release server offers 0.1.56, signed; the install step is the bridge's fake.
  await bridge.release({version: '0.1.56', notes: 'Faster printing'});
  // A ticket the refusing printer holds in the queue.
  await bridge.printer('kitchen', {refusing: true});
  assert.deepEqual(await bridge.invoke('start_agent'), {ok: true, value: null});
  assert.ok(await bridge.order({id: 'o1', number: 'ABCDEF0777', createdAt: '2026-12-26T10:00:00Z',
    channelId: 'pos', items: [{name: 'Buuz', quantity: 1, price: 4500, categories: ['food']}]}));
  await waitFor(async () => (await bridge.invoke('agent_status')).value.queueDepth === 1, {what: 'a queued ticket'});

  const {page, context} = await openPanel(bridge, {lang: 'en'});
  await page.waitForFunction(() => /is ready/.test(document.getElementById('update').textContent), null, {timeout: 10000});
  assert.equal(await text(page, '#update'), 'New version (0.1.56) is ready — it will update once printing is finished.');
  const seen = (await bridge.calls()).map((c) => c.cmd);
  assert.ok(seen.indexOf('android_update_check') < seen.indexOf('updater_check'));
  assert.ok(seen.includes('update_gate') && !seen.includes('updater_install'));
  // Found and downloaded (signature checked) by the program's updater, not installed yet.
  assert.ok(seen.includes('updater_download'));
  assert.deepEqual((await bridge.releaseState()).installed, []);
  // A refresh with tickets still queued does not ask the gate again.
  await page.evaluate(() => window.zelmoPanel.refreshStatus());
  assert.equal((await bridge.calls()).filter((c) => c.cmd === 'update_gate').length, seen.filter((c) => c === 'update_gate').length);

  // The printer comes back and prints the ticket; the gate then wants a quiet quarter of an
  // hour since that print, which the clock is moved through.
  await bridge.printer('kitchen', {refusing: false});
  await bridge.waitPrinted('kitchen', {holding: 'Buuz', timeoutMs: 20000});
  await waitFor(async () => (await bridge.invoke('agent_status')).value.queueDepth === 0, {what: 'an empty queue'});
  assert.equal((await bridge.invoke('update_gate')).value.safe, false);
  await bridge.advanceClock(16 * 60 * 1000);
  await page.evaluate(() => window.zelmoPanel.refreshStatus());
  await page.waitForFunction(() => /Updating to 0\.1\.56/.test(document.getElementById('update').textContent));
  await bridge.waitCall('relaunch_for_update');
  const later = await bridge.calls();
  const names = later.map((c) => c.cmd);
  assert.ok(names.indexOf('updater_install') < names.indexOf('relaunch_for_update'), names.join(','));
  assert.ok(later.filter((c) => /^updater_|relaunch/.test(c.cmd)).every((c) => c.via === 'program' && c.ok));
  const release = await bridge.releaseState();
  assert.equal(release.installed.length, 1);
  assert.match(release.installed[0], /zelmo-pos-0\.1\.56-setup$/);
  assert.deepEqual(release.requests, ['/updates/latest.json', '/download/0.1.56']);
  // The program restarted through its host and ended (here only counted).
  assert.equal((await bridge.fakes()).processEnds, 1);
  await context.close();
});

test('an update check that fails is only logged, and no update shows nothing', async () => {
  const bridge = await startBridge();
  await paired(bridge);
  await bridge.release({manifestStatus: 503});
  const {page, context, console: logged} = await openPanel(bridge);
  await waitFor(() => logged.some((l) => l.startsWith('[update] check failed')), {what: 'the console line of the failed check'});
  assert.equal(await page.locator('#update').isHidden(), true);
  await context.close();
});

test('an install that fails is put back: upd.failed, no restart, tried again at the next empty refresh', async () => {
  const bridge = await startBridge();
  await paired(bridge);
  await bridge.release({version: '0.1.56', installError: 'the installer ended with exit code 2'});
  const {page, context} = await openPanel(bridge, {lang: 'en'});
  await page.waitForFunction(() => {
    const notice = document.getElementById('update');
    return notice.textContent === 'The update did not work. It will try again later.' && notice.dataset.tone === 'warn';
  }, null, {timeout: 10000});
  await bridge.waitCall('updater_install');
  await page.evaluate(() => window.zelmoPanel.refreshStatus());
  await bridge.waitCall('updater_install', {count: 2});
  const calls = await bridge.calls();
  assert.ok(!calls.some((c) => c.cmd === 'relaunch_for_update'));
  assert.ok(calls.filter((c) => c.cmd === 'updater_install').every((c) => c.via === 'program' && !c.ok));
  assert.equal((await bridge.fakes()).processEnds, 0);
  await context.close();
});

test('where the program cannot install, the update is shown as one to install by hand and not tried again', async () => {
  const bridge = await startBridge();
  await paired(bridge);
  // What the program's updater answers on Linux.
  await bridge.release({version: '0.1.56', installError: 'installing updates is not available on this platform'});
  const {page, context} = await openPanel(bridge, {lang: 'en'});
  await page.waitForFunction(() => {
    const notice = document.getElementById('update');
    return notice.textContent === 'New version (0.1.56) is available — install it by hand.' && notice.dataset.tone === 'neutral';
  }, null, {timeout: 10000});
  for (let i = 0; i < 3; i++) await page.evaluate(() => window.zelmoPanel.refreshStatus());
  // Time for a wrongly repeated install to reach the bridge.
  await new Promise((resolve) => setTimeout(resolve, 500));
  const calls = await bridge.calls();
  assert.equal(calls.filter((c) => c.cmd === 'updater_install').length, 1);
  assert.ok(!calls.some((c) => c.cmd === 'relaunch_for_update'));
  assert.equal(await text(page, '#update'), 'New version (0.1.56) is available — install it by hand.');
  await context.close();
});

test('is_dev shows the advanced section and checks no updates; a touch tablet hides what it cannot use', async () => {
  const bridge = await startBridge();
  await paired(bridge);
  const cases = [
    {dev: false, ua: undefined, advanced: false, monitor: true, local: true, checks: true},
    {dev: true, ua: undefined, advanced: true, monitor: true, local: true, checks: false},
    {dev: false, ua: 'Mozilla/5.0 (Linux; Android 14; Tab) AppleWebKit/537.36 Chrome/120 Safari/537.36',
      advanced: false, monitor: false, local: false, checks: true},
    {dev: false, ua: 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15', advanced: false,
      monitor: false, local: false, checks: true}];
  for (const c of cases) {
    const {page, context} = await openPanel(bridge, {userAgent: c.ua, devMode: c.dev});
    const seen = {
      advanced: await page.locator('#advanced').evaluate((e) => !e.hidden),
      monitor: await page.locator('#btn-monitor').isHidden() === false,
      local: await page.locator('#local-section').evaluate((e) => !e.hidden),
    };
    assert.deepEqual(seen, {advanced: c.advanced, monitor: c.monitor, local: c.local}, JSON.stringify(c));
    await context.close();
  }
  const calls = await bridge.calls();
  assert.equal(calls.filter((x) => x.cmd === 'updater_check').length, 3);
});

test('screenshots of Home, Settings and the dialogs in both languages at two sizes', async () => {
  const bridge = await startBridge();
  // A blank POS address shows the merchant site in the version select.
  await paired(bridge, {posUrl: ''});
  // A failed Mongolian ticket and a log to show in the dialogs, staged for the pictures.
  await Promise.all([
    bridge.stub('agent_status', {running: true, queueDepth: 1, problems: [{code: 'noReceiptPrinter', args: []}]}),
    bridge.stub('queue_list', [{id: 'b2', source: 'failed', station: 'Гал тогоо', queueName: null, orderNumber: '123', summary: '2× Бууз, 1× Цуйван', ageSecs: 420, attempts: 4}]),
    bridge.stub('tail_logs', '2026-12-26 14:00:01 INFO agent started\n2026-12-26 14:00:02 WARN Kitchen: connection refused\n')]);
  for (const [width, height] of [[1040, 760], [720, 560]]) {
    for (const lang of ['mn', 'en']) {
      const {page, context, violations} = await openPanel(bridge, {width, height, lang});
      await bridge.emit({source: 'print', kind: 'printed', jobId: 'j', configId: 'kitchen-1', target: 'Kitchen', attempts: 1, withSound: false, orderNumber: '123', summary: '2× Бууз'});
      await bridge.emit({source: 'print', kind: 'alert', configId: 'kitchen-1', target: 'Kitchen', message: 'cover open'});
      await page.waitForFunction(() => document.querySelectorAll('#feed li').length >= 2);
      await page.waitForTimeout(400);
      const tag = `${lang}-${width}x${height}`;
      await page.screenshot({path: path.join(SHOTS, `home-${tag}.png`)});
      await page.click('.tab[data-tab="settings"]');
      await page.screenshot({path: path.join(SHOTS, `settings-${tag}.png`)});
      await page.click('#btn-logs');
      await page.waitForFunction(() => /agent started/.test(document.getElementById('logs-text').textContent));
      await page.screenshot({path: path.join(SHOTS, `logs-${tag}.png`)});
      await page.click('#dlg-logs [data-close]');
      await page.click('.tab[data-tab="home"]');
      await page.click('#gauge-queue');
      await page.waitForFunction(() => document.querySelectorAll('#queue-list li[data-id]').length === 1);
      await page.screenshot({path: path.join(SHOTS, `queue-${tag}.png`)});
      await page.click('#queue-list [data-action="discard"]');
      await page.waitForFunction(() => document.getElementById('dlg-confirm').open);
      await page.screenshot({path: path.join(SHOTS, `confirm-${tag}.png`)});
      // Nothing is cut off sideways: no element is wider than its box.
      const clipped = await page.evaluate(() => [...document.querySelectorAll('button, .gauge-label, .status-text, h2')]
        .filter((e) => e.offsetParent && e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent));
      assert.deepEqual(clipped, [], tag);
      await page.click('#btn-confirm-no');
      assert.equal(await page.evaluate(() => document.getElementById('dlg-confirm').open), false);
      assert.deepEqual(violations, []);
      await context.close();
    }
  }
});
