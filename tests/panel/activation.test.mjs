// The first-run screens in Debian's chromium through the bridge: the activation screen (a key
// typed or sent by a pairing link, checked against the fake back end over TLS), the automatic
// printer search on fake printers, and the setup wizard. Every call goes to the program's own
// command bodies unless a test stubs one.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {startBridge, openPanel, pairedConfig, station, waitFor, text, SHOTS, panelScript} from './harness.mjs';

const NO_PRINTERS = {queues: [], network: [], builtin: false};

// A till that has never been set up, pointed at the bridge's fake back end.
function newTill(bridge, over = {}) {
  return pairedConfig(bridge, {apiKey: '', onboarded: false, ...over});
}

async function newBridge(config) {
  const bridge = await startBridge();
  bridge.writeConfig(typeof config === 'function' ? config(bridge) : newTill(bridge));
  await bridge.stub('updater_check', null);
  return bridge;
}

const visible = (page, sel) => page.locator(sel).isVisible();
const callsOf = async (bridge, cmd) => (await bridge.calls()).filter((c) => c.cmd === cmd);

// The real scan of the bridge's loopback printers, as detect_printers would find them, without
// the OS print queue the bridge always has.
async function networkOnly(bridge) {
  const r = await fetch(bridge.origin + '/__invoke', {method: 'POST', body: JSON.stringify({cmd: 'scan_network', args: {}})});
  const answer = await r.json();
  assert.ok(answer.ok, JSON.stringify(answer));
  return {queues: [], network: answer.value, builtin: false};
}

test('activation: a blank key keeps Connect disabled; a good key connects, saves, hides after 900 ms, then opens the control channel', async () => {
  const bridge = await newBridge();
  await bridge.stub('detect_printers', NO_PRINTERS);
  await bridge.backend({match: 'getDeviceControlToken',
    body: {data: {getDeviceControlToken: {deviceId: 'device-1', token: 'ctl'}}}});
  const {page, context, violations} = await openPanel(bridge);
  assert.equal(await visible(page, '#activation'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'act-key');
  assert.deepEqual(await page.locator('#act-key').evaluate((e) => [e.autocomplete, e.getAttribute('autocapitalize'),
    e.getAttribute('autocorrect'), e.spellcheck]), ['off', 'off', 'off', false]);
  for (const blank of ['', '   ', '\t ']) {
    await page.fill('#act-key', blank);
    assert.equal(await page.locator('#act-go').isDisabled(), true, JSON.stringify(blank));
    await page.press('#act-key', 'Enter');
  }
  assert.deepEqual(await callsOf(bridge, 'test_connection'), []);

  // The page's calls as it starts and ends them.
  await page.evaluate(() => {
    const real = window.__ZELMO__;
    window.__seq = [];
    Object.defineProperty(window, '__ZELMO__', {configurable: true, value: Object.freeze({listen: real.listen,
      invoke: (cmd, args) => {
        window.__seq.push('start ' + cmd);
        const done = () => window.__seq.push('end ' + cmd);
        return real.invoke(cmd, args).then((v) => { done(); return v; }, (e) => { done(); throw e; });
      }})});
  });
  // The page's clock is held from here, so the 900 ms are the page's own.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 60000);
  await page.fill('#act-key', '  key-good ');
  await page.press('#act-key', 'Enter');
  await waitFor(async () => (await bridge.readConfig()).onboarded === true, {what: 'the saved pairing'});
  await page.waitForFunction(() => document.getElementById('act-status').textContent === 'Холбогдлоо — branch-7');
  assert.equal(await page.locator('#act-status').getAttribute('data-state'), 'ok');
  const saved = bridge.readConfig();
  assert.equal(saved.apiKey, 'key-good');
  assert.equal(saved.apiUrl, bridge.backendUrl);
  assert.deepEqual((await callsOf(bridge, 'test_connection'))[0].args, {apiUrl: bridge.backendUrl, apiKey: 'key-good'});

  // The control channel is asked for once the save is done, never before.
  await bridge.waitCall('ensure_control_channel');
  const seq = await page.evaluate(() => window.__seq);
  assert.ok(seq.indexOf('end save_config') !== -1 && seq.indexOf('end save_config') < seq.indexOf('start ensure_control_channel'), seq.join(','));
  assert.equal(seq.filter((c) => c === 'start ensure_control_channel').length, 1);
  // It found the new key in the settings, and the fake realtime server sees the till's
  // command subscription.
  const ensure = (await callsOf(bridge, 'ensure_control_channel'))[0];
  assert.equal(ensure.ok, true);
  await waitFor(async () => (await bridge.sessions()).some((s) => JSON.stringify(s.frames).includes('onDeviceCommand')),
    {what: 'the control subscription', timeoutMs: 15000});
  const asked = (await bridge.backendRequests()).filter((r) => r.body.includes('getDeviceControlToken'));
  assert.ok(asked.length > 0 && asked.every((r) => r.body.includes('key-good')), JSON.stringify(asked));

  await page.clock.runFor(899);
  assert.equal(await visible(page, '#activation'), true);
  await page.clock.runFor(1);
  await page.waitForFunction(() => document.getElementById('activation').hidden);
  // A key typed by hand opens no signed-in POS.
  assert.deepEqual(await callsOf(bridge, 'open_pos_with_session'), []);
  assert.deepEqual(violations, []);
  await context.close();
});

test('activation: a rejected key shows err.auth; the browser sign-in reports both ways', async () => {
  const bridge = await newBridge();
  await bridge.backend({match: 'getDeviceToken', status: 401, body: {errors: [{message: 'Unauthorized'}]}});
  const {page, context, console: logged} = await openPanel(bridge, {lang: 'en'});
  await page.fill('#act-key', 'key-wrong');
  await page.click('#act-go');
  await page.waitForFunction(() => document.getElementById('act-status').dataset.state === 'bad');
  assert.equal(await text(page, '#act-status'), 'The restaurant key is wrong or no longer valid. Ask Zelmo for a new one.');
  assert.equal(await page.locator('#act-go').isDisabled(), false);
  assert.equal(await visible(page, '#activation'), true);
  assert.equal(bridge.readConfig().onboarded, false);
  assert.deepEqual(await callsOf(bridge, 'save_config'), []);

  // No POS address: the connect page cannot open; with one it opens and the screen waits.
  await page.click('#act-browser');
  await page.waitForFunction(() => document.getElementById('act-status').textContent === 'Could not open the browser. Enter the key below instead.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'act-key');
  assert.ok(logged.some((l) => l.startsWith('[zelmo] could not open the browser:')));
  bridge.writeConfig(newTill(bridge, {posUrl: 'https://pos.zelmo.invalid/'}));
  await page.click('#act-browser');
  await page.waitForFunction(() => document.getElementById('act-status').dataset.state === 'working');
  assert.equal(await text(page, '#act-status'), 'Sign in in the browser and press “Connect the app”…');
  await context.close();
});

test('the activation screen never reports a pairing it could not save', async () => {
  // A settings file that cannot be read: no activation screen, the settings error instead.
  const broken = await startBridge({configText: '{"apiUrl": "https://x", "printers": ['});
  await broken.stub('updater_check', null);
  const first = await openPanel(broken, {lang: 'en'});
  assert.equal(await visible(first.page, '#activation'), false);
  assert.match(await text(first.page, '#problems'), /^Could not read the settings\./);
  await first.context.close();

  // A save that fails after a good key: the screen stays, says so, and opens nothing more.
  const bridge = await newBridge();
  await bridge.fail('save_config', 'cannot write config.json: disk full');
  const {page, context} = await openPanel(bridge, {lang: 'en'});
  await page.fill('#act-key', 'key-good');
  await page.click('#act-go');
  await page.waitForFunction(() => document.getElementById('act-status').textContent === 'Could not save. Please try again.');
  assert.equal(await page.locator('#act-status').getAttribute('data-state'), 'bad');
  assert.equal(await page.locator('#act-go').isDisabled(), false);
  await page.waitForTimeout(1200);
  assert.equal(await visible(page, '#activation'), true);
  const seen = (await bridge.calls()).map((c) => c.cmd);
  assert.ok(!seen.includes('ensure_control_channel') && !seen.includes('detect_printers'), seen.join(','));
  assert.equal(bridge.readConfig().onboarded, false);
  await context.close();
});

test('a pairing link while the page is open connects and opens the signed-in POS; on a paired till it changes nothing', async () => {
  const pos = 'https://pos.zelmo.invalid';
  const bridge = await newBridge((b) => newTill(b, {posUrl: pos}));
  await bridge.stub('detect_printers', NO_PRINTERS);
  const {page, context} = await openPanel(bridge);
  await bridge.link('zelmo-pos://activate?key=key-link&token=aaa.bbb.ccc');
  await page.waitForFunction(() => document.getElementById('act-status').textContent === 'Холбогдлоо — branch-7');
  assert.equal(await page.locator('#act-key').inputValue(), 'key-link');
  await page.waitForFunction(() => document.getElementById('activation').hidden, null, {timeout: 10000});
  await bridge.waitCall('open_pos_with_session');
  const opened = await waitFor(() => bridge.window('pos'), {what: 'the POS window'});
  assert.equal(opened.address, pos + '#token=aaa.bbb.ccc');
  const saved = bridge.readConfig();
  assert.equal(saved.apiKey, 'key-link');
  assert.equal(saved.onboarded, true);
  await context.close();

  // Paired: the program refuses the link and the page shows nothing of it.
  const paired = await newBridge((b) => pairedConfig(b, {posUrl: pos}));
  const second = await openPanel(paired);
  assert.equal(await visible(second.page, '#activation'), false);
  await paired.link('zelmo-pos://activate?key=key-other&token=aaa.bbb.ccc');
  await second.page.waitForTimeout(500);
  assert.equal(await visible(second.page, '#activation'), false);
  const seen = (await paired.calls()).map((c) => c.cmd);
  assert.ok(!seen.includes('test_connection') && !seen.includes('save_config') && !seen.includes('open_pos_with_session'), seen.join(','));
  assert.equal(paired.readConfig().apiKey, 'key-A');
  assert.equal(await paired.window('pos'), null);
  await second.context.close();
});

test('a first pairing starts the agent on a till with an active printer: by a typed key, by link, by the wizard\'s Finish', async () => {
  const running = async (bridge) => {
    const answer = await bridge.invoke('agent_status');
    return answer.ok && answer.value.running === true;
  };
  const roads = {
    'a typed key': async (page) => {
      await page.fill('#act-key', 'key-typed');
      await page.press('#act-key', 'Enter');
    },
    'a link': async (page, bridge) => {
      await bridge.link('zelmo-pos://activate?key=key-link');
    },
    'the wizard\'s Finish': async (page, bridge) => {
      await page.fill('#act-key', 'key-wizard');
      await page.click('#act-advanced');
      await page.fill('#setup-api-url', bridge.backendUrl);
      await page.click('#setup-test');
      await page.waitForFunction(() => !document.getElementById('setup-skip').disabled);
      await page.click('#setup-skip');
      await page.waitForFunction(() => document.getElementById('setup').hidden);
    },
  };
  for (const [road, pair] of Object.entries(roads)) {
    const bridge = await startBridge();
    const kitchen = await bridge.printer('kitchen');
    bridge.writeConfig(newTill(bridge, {printers: [station({id: 'hot', name: 'Kitchen', printer: kitchen})]}));
    await bridge.stub('updater_check', null);
    await bridge.stub('detect_printers', NO_PRINTERS);
    // A development build shows the wizard's address field, which points it at the fake.
    const {page, context} = await openPanel(bridge, {devMode: true});
    assert.equal(await running(bridge), false, road);
    await pair(page, bridge);
    await waitFor(async () => (await bridge.readConfig()).onboarded === true, {what: 'the saved pairing by ' + road});
    await waitFor(() => running(bridge), {what: 'the agent started after pairing by ' + road, timeoutMs: 15000});
    await context.close();
  }
});

test('the automatic search after a connect: one printer becomes "Касс" and prints, two wait, none says so', async () => {
  const cases = [
    {what: 'one network printer', printers: 1, detect: 'network', notice: /^«Kitchenware KP-80» хэвлэгчийг тохирууллаа\./, tone: 'ok', added: 1},
    {what: 'one that does not print', printers: 1, detect: 'network', refusing: true, notice: /^«Kitchenware KP-80» хэвлэгчийг тохирууллаа, гэхдээ/, tone: 'warn', added: 1},
    {what: 'a network printer and the OS queue', printers: 1, detect: 'program', notice: /^2 хэвлэгч олдлоо\./, tone: 'ok', added: 0},
    {what: 'nothing', printers: 0, detect: 'none', notice: /^Хэвлэгч олдсонгүй\. Хэвлэгчээ залгаад/, tone: 'warn', added: 0},
    {what: 'a station already set', printers: 1, detect: 'program', station: true, notice: null, added: 0}];
  for (const c of cases) {
    const bridge = await newBridge();
    let kp = null;
    if (c.printers) kp = await bridge.printer('till', {identity: {maker: 'Kitchenware', model: 'KP-80', serial: 'SN1', firmware: '1.0'}});
    const existing = c.station ? [station({id: 'bar-1', name: 'Bar', printer: kp})] : [];
    bridge.writeConfig(newTill(bridge, {printers: existing}));
    if (c.detect === 'network') await bridge.stub('detect_printers', await networkOnly(bridge));
    if (c.detect === 'none') await bridge.stub('detect_printers', NO_PRINTERS);
    if (c.refusing) await bridge.printer('till', {refusing: true});
    const {page, context} = await openPanel(bridge);
    await page.fill('#act-key', 'key-good');
    await page.click('#act-go');
    await waitFor(() => bridge.readConfig().onboarded === true, {what: 'the saved pairing'});
    if (c.notice) {
      await page.waitForFunction((re) => new RegExp(re).test(document.getElementById('auto-notice').textContent),
        c.notice.source, {timeout: 20000});
      assert.equal(await page.locator('#auto-notice').getAttribute('data-tone'), c.tone, c.what);
    } else {
      await page.waitForTimeout(1500);
      assert.deepEqual(await callsOf(bridge, 'detect_printers'), [], c.what);
      assert.equal(await page.locator('#auto-notice').isHidden(), true, c.what);
    }
    const saved = bridge.readConfig();
    // The connect's key and the search's station both reach the file.
    assert.equal(saved.apiKey, 'key-good', c.what);
    assert.equal(saved.printers.length, existing.length + c.added, c.what);
    if (c.added) {
      const s = saved.printers[0];
      assert.match(s.id, /^printer-[0-9a-z]+$/);
      assert.deepEqual({...s, id: 'x'}, {
        id: 'x', endpoint: {kind: 'socket', host: kp.host, port: kp.port}, channelId: '*', channelName: '',
        collectionIds: [], collectionName: 'Касс', multiple: false, type: 'receipt', withPrice: false, withSound: true,
        active: true, receivesReceipts: true, fontSize: 'normal', language: 'mongolian', paperWidth: '80', dpi: '203',
        codepage: 'mongolian', raster: true, rasterCommand: 'gsV0', density: 'printer', ticketGap: 'normal',
        markAdditions: false, ...(s.codepageTable === undefined ? {} : {codepageTable: null})}, c.what);
      const tests = await callsOf(bridge, 'print_test_ticket');
      assert.equal(tests.length, 1, c.what);
      assert.equal(tests[0].args.printer.id, s.id);
      if (!c.refusing) await bridge.waitPrinted('till');
    }
    await context.close();
  }
});

test('the wizard: forward waits for a checked key, typing clears it, Finish with blank addresses keeps the saved ones', async () => {
  const bridge = await newBridge();
  await bridge.stub('detect_printers', NO_PRINTERS);
  const {page, context} = await openPanel(bridge, {lang: 'en', devMode: true});
  await page.fill('#act-key', '  key-typed ');
  await page.click('#act-advanced');
  assert.equal(await visible(page, '#activation'), false);
  assert.equal(await visible(page, '#setup'), true);
  assert.equal(await page.locator('#setup-key').inputValue(), 'key-typed');
  // A development build with no POS address starts on the development preset.
  assert.equal(await page.locator('#setup-env').inputValue(), 'develop');
  const state = () => page.evaluate(() => ({
    step: document.querySelector('#setup-steps li[data-state="current"]').dataset.step,
    next: document.getElementById('setup-next').disabled, skip: document.getElementById('setup-skip').disabled,
    back: document.getElementById('setup-back').disabled, nextText: document.getElementById('setup-next').textContent}));
  assert.deepEqual(await state(), {step: '0', next: true, skip: true, back: true, nextText: 'Continue'});
  await page.click('#setup-next', {force: true});
  assert.equal((await state()).step, '0');

  await page.fill('#setup-api-url', '  ' + bridge.backendUrl + ' ');
  assert.equal(await page.locator('#setup-env').inputValue(), 'custom');
  await page.click('#setup-test');
  await page.waitForFunction(() => document.getElementById('setup-test-notice').textContent === 'Connected — branch-7');
  assert.deepEqual((await callsOf(bridge, 'test_connection')).pop().args, {apiUrl: bridge.backendUrl, apiKey: 'key-typed'});
  assert.deepEqual(await state(), {step: '0', next: false, skip: false, back: true, nextText: 'Continue'});
  await page.type('#setup-key', 'x');
  assert.deepEqual(await state(), {step: '0', next: true, skip: true, back: true, nextText: 'Continue'});
  assert.equal(await page.locator('#setup-test-notice').isHidden(), true);
  await page.fill('#setup-key', 'key-new');
  await page.click('#setup-test');
  await page.waitForFunction(() => !document.getElementById('setup-next').disabled);
  // Nothing is saved until Finish (and nothing was found to add).
  assert.equal(bridge.readConfig().onboarded, false);

  const steps = [];
  for (let i = 0; i < 3; i++) {
    await page.click('#setup-next');
    steps.push(await state());
  }
  assert.deepEqual(steps.map((s) => [s.step, s.back, s.nextText]),
    [['1', false, 'Continue'], ['2', false, 'Continue'], ['3', false, 'Finish']]);
  assert.equal(await text(page, '#setup-tests-empty'), 'No printers in use. Go back to the Printers step to add one.');

  // Blank address fields leave the saved addresses alone.
  await page.click('#setup-back');
  await page.click('#setup-back');
  await page.click('#setup-back');
  await page.fill('#setup-api-url', '   ');
  await page.fill('#setup-pos-url', '');
  for (let i = 0; i < 3; i++) await page.click('#setup-next');
  await page.click('#setup-next');
  await page.waitForFunction(() => document.getElementById('setup').hidden);
  const saved = bridge.readConfig();
  assert.deepEqual([saved.apiUrl, saved.posUrl, saved.apiKey, saved.onboarded], [bridge.backendUrl, '', 'key-new', true]);
  await context.close();
});

test('the wizard by request: "Run setup again" with a saved key, presets, candidates added apart within one millisecond, test prints', async () => {
  const bridge = await newBridge((b) => pairedConfig(b, {posUrl: 'https://pos.zelmo.invalid'}));
  const kp = await bridge.printer('counter', {identity: {maker: 'Kitchenware', model: 'Kitchenware KP-80'}});
  const bar = await bridge.printer('bar', {identity: {maker: 'Barline', model: 'B1'}});
  const {page, context} = await openPanel(bridge, {lang: 'en', devMode: true});
  const t = (key) => page.evaluate((k) => window.zelmoPanel.t(k), key);
  await page.click('.tab[data-tab="settings"]');
  assert.equal(await visible(page, '#btn-rerun'), true);
  await page.click('#btn-rerun');
  // Opened by request with the key already saved: forward and skip are open at once.
  assert.equal(await page.locator('#setup-next').isDisabled(), false);
  assert.equal(await page.locator('#setup-skip').isDisabled(), false);
  // A till in service starts from its own addresses: the preset's POS address with another
  // back end is custom; choosing a preset fills both addresses.
  const presets = await page.evaluate(() => ({env: document.getElementById('setup-env').value,
    api: document.getElementById('setup-api-url').value, pos: document.getElementById('setup-pos-url').value}));
  assert.deepEqual(presets, {env: 'custom', api: bridge.backendUrl, pos: 'https://pos.zelmo.invalid'});
  await page.fill('#setup-pos-url', 'https://pos.example.test');
  assert.equal(await page.locator('#setup-env').inputValue(), 'custom');
  await page.selectOption('#setup-env', 'develop');
  assert.equal(await page.locator('#setup-pos-url').inputValue(), 'https://pos.zelmo.invalid');
  await page.fill('#setup-api-url', bridge.backendUrl);

  // The POS step opens the POS window without arguments.
  await page.click('#setup-next');
  await page.click('#setup-open-pos');
  await page.waitForFunction(() => !document.getElementById('setup-pos-notice').hidden);
  assert.deepEqual((await callsOf(bridge, 'open_pos')).pop().args, {});
  assert.equal(await text(page, '#setup-pos-notice'), 'Opened https://pos.zelmo.invalid. Sign in there, then come back to this window.');

  // The printers step: the OS queue and the two fake network printers, each with its kind.
  await page.click('#setup-next');
  await page.click('#setup-scan');
  await page.waitForFunction(() => document.querySelectorAll('#setup-candidates li').length === 3, null, {timeout: 20000});
  assert.equal(await text(page, '#setup-scan'), await t('find.scan'));
  assert.deepEqual(await page.locator('#setup-candidates li .grow').allInnerTexts(), ['Office laser\nConnected to this computer',
    `Kitchenware KP-80\nNetwork printer · ${kp.host}`, `Barline B1\nNetwork printer · ${bar.host}`]);
  // Both network printers added while the page's clock stands still: two stations, two ids.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 60000);
  await page.click('#setup-candidates li:nth-child(2) [data-action="add"]');
  await page.waitForFunction(() => document.querySelectorAll('#setup-candidates li').length === 2);
  await page.click('#setup-candidates li:nth-child(2) [data-action="add"]');
  await page.waitForFunction(() => document.querySelectorAll('#setup-stations li').length === 2);
  assert.equal(await page.locator('#setup-printers-empty').isHidden(), true);
  const printers = bridge.readConfig().printers;
  assert.deepEqual(printers.map((p) => [p.collectionName, p.endpoint.host, p.receivesReceipts]),
    [['Kitchenware KP-80', kp.host, true], ['Barline B1', bar.host, false]]);
  assert.notEqual(printers[0].id, printers[1].id);
  assert.equal(Number.parseInt(printers[1].id.slice(8), 36) - Number.parseInt(printers[0].id.slice(8), 36), 1);
  // A new search leaves out what is now a station.
  await page.click('#setup-scan');
  await page.waitForFunction(() => !document.getElementById('setup-scan').disabled);
  assert.deepEqual(await page.locator('#setup-candidates .candidate-name').allInnerTexts(), ['Office laser']);

  // The test step: one prints, one does not answer.
  await bridge.printer('bar', {refusing: true});
  await page.click('#setup-next');
  assert.deepEqual(await page.locator('#setup-tests .state').allInnerTexts(), ['Not tested', 'Not tested']);
  assert.match(await text(page, '#setup-warn'), /^2 printer\(s\) have not printed/);
  await page.click('#setup-tests li:nth-child(1) [data-action="test"]');
  await page.click('#setup-tests li:nth-child(2) [data-action="test"]');
  await page.waitForFunction(() => [...document.querySelectorAll('#setup-tests .state')].every((e) => e.dataset.result !== 'none'), null, {timeout: 20000});
  assert.deepEqual(await page.locator('#setup-tests .state').allInnerTexts(), ['Printed', 'No response']);
  await bridge.waitPrinted('counter');
  assert.match(await text(page, '#setup-warn'), /^1 printer\(s\) have not printed/);
  assert.equal(await visible(page, '#setup-skip'), false);
  await page.click('#setup-next');
  await page.waitForFunction(() => document.getElementById('setup').hidden);
  const saved = bridge.readConfig();
  assert.deepEqual([saved.apiUrl, saved.posUrl, saved.apiKey, saved.onboarded, saved.printers.length],
    [bridge.backendUrl, 'https://pos.zelmo.invalid', 'key-A', true, 2]);
  await context.close();
});

test('the wizard\'s "Add by hand" opens the printer editor; the station it saves is in the settings and the wizard\'s list', async () => {
  const bridge = await newBridge((b) => pairedConfig(b, {printers: []}));
  const kp = await bridge.printer('counter', {identity: {maker: 'Kitchenware', model: 'KP-80'}});
  const {page, context} = await openPanel(bridge, {lang: 'en', width: 720, height: 560});
  await page.click('.tab[data-tab="settings"]');
  await page.click('#btn-rerun');
  await page.click('#setup-next');
  await page.click('#setup-next');
  await page.click('#setup-scan');
  await page.waitForFunction(() => document.querySelectorAll('#setup-candidates li').length === 2, null, {timeout: 20000});
  await page.click('#setup-manual');
  await page.waitForFunction(() => document.getElementById('dlg-printer').open && document.getElementById('dlg-printer').hasAttribute('data-ready'));
  // The editor stands above the wizard and takes the clicks.
  assert.equal(await page.evaluate(() => {
    const r = document.getElementById('p-name').getBoundingClientRect();
    return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2).id;
  }), 'p-name');
  assert.equal(await text(page, '#p-title'), 'Add a printer');
  await page.screenshot({path: path.join(SHOTS, 'setup-3-editor-en-720x560.png')});
  await page.fill('#p-name', 'Counter');
  await page.fill('#p-host', kp.host);
  await page.evaluate(() => { document.getElementById('p-adv').open = true; });
  await page.fill('#p-port', String(kp.port));
  await page.click('#btn-p-save');
  await page.waitForFunction(() => !document.getElementById('dlg-printer').open);
  const printers = bridge.readConfig().printers;
  assert.deepEqual(printers.map((p) => [p.collectionName, p.endpoint, p.receivesReceipts]),
    [['Counter', {kind: 'socket', host: kp.host, port: kp.port}, true]]);
  // Still on the printers step: the station listed, the found printer it now is no candidate.
  assert.equal(await visible(page, '#setup'), true);
  await page.waitForFunction(() => document.querySelectorAll('#setup-stations li').length === 1);
  assert.equal(await page.locator('#setup-stations li .grow').innerText(), `Counter\n${kp.host}:${kp.port}`);
  assert.deepEqual(await page.locator('#setup-candidates .candidate-name').allInnerTexts(), ['Office laser']);
  await context.close();
});

test('the texts of the first-run screens have both languages', async () => {
  const bridge = await newBridge();
  const {page, context} = await openPanel(bridge);
  const source = panelScript();
  const fromScript = [...source.matchAll(/'((?:setup|auto|activate|find)\.[A-Za-z0-9.]+)'/g)].map((m) => m[1]);
  const missing = await page.evaluate((keys) => {
    const all = new Set(keys);
    document.querySelectorAll('#activation [data-i18n], #setup [data-i18n], #activation [data-i18n-ph]').forEach((e) =>
      all.add(e.getAttribute('data-i18n') || e.getAttribute('data-i18n-ph')));
    const texts = window.zelmoPanel.texts;
    return [...all].filter((k) => !texts[k] || !/[\u0400-\u04FF]/.test(texts[k][0]) || !texts[k][1]);
  }, fromScript);
  assert.deepEqual(missing, []);
  await context.close();
});

test('screenshots of the activation screen and each wizard step in both languages at two sizes', async () => {
  for (const [width, height] of [[1040, 760], [720, 560]]) {
    for (const lang of ['mn', 'en']) {
      const bridge = await newBridge((b) => newTill(b, {posUrl: 'https://pos.zelmo.invalid'}));
      await bridge.printer('counter', {identity: {maker: 'Kitchenware', model: 'KP-80', serial: 'SN1'}});
      const {page, context, violations} = await openPanel(bridge, {width, height, lang, devMode: true});
      const tag = `${lang}-${width}x${height}`;
      await page.waitForTimeout(300);
      await page.screenshot({path: path.join(SHOTS, `activation-${tag}.png`)});
      await page.fill('#act-key', 'key-good');
      await page.click('#act-advanced');
      await page.fill('#setup-api-url', bridge.backendUrl);
      await page.click('#setup-test');
      await page.waitForFunction(() => !document.getElementById('setup-next').disabled && !document.getElementById('setup-auto-notice').hidden
        && !/…$/.test(document.getElementById('setup-auto-notice').textContent), null, {timeout: 20000});
      await page.screenshot({path: path.join(SHOTS, `setup-1-${tag}.png`)});
      await page.click('#setup-next');
      await page.click('#setup-open-pos');
      await page.waitForFunction(() => !document.getElementById('setup-pos-notice').hidden);
      await page.screenshot({path: path.join(SHOTS, `setup-2-${tag}.png`)});
      await page.click('#setup-next');
      await page.click('#setup-candidates li:nth-child(2) [data-action="add"]');
      await page.waitForFunction(() => document.querySelectorAll('#setup-stations li').length === 1);
      await page.screenshot({path: path.join(SHOTS, `setup-3-${tag}.png`)});
      await page.click('#setup-next');
      await page.click('#setup-tests [data-action="test"]');
      await page.waitForFunction(() => document.querySelector('#setup-tests .state').dataset.result === 'printed', null, {timeout: 20000});
      await page.screenshot({path: path.join(SHOTS, `setup-4-${tag}.png`)});
      const clipped = await page.evaluate(() => [...document.querySelectorAll('#setup button, #setup h1, #setup h2, #setup .steps li')]
        .filter((e) => e.offsetParent && e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent));
      assert.deepEqual(clipped, [], tag);
      assert.deepEqual(violations, []);
      await context.close();
    }
  }
});
