// Setting up a new till and running it, where a manager would trip: a pairing link while the
// wizard is open, the wizard on a till in service (its addresses, Close), the catalogue of a
// key checked but not saved, a test print on a printer out of paper, the program's own
// messages, and the status lamp while the order feed fails. Debian's chromium through the
// bridge; every call is the program's own unless a test stubs it.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {startBridge, openPanel, pairedConfig, station, waitFor, text, SHOTS} from './harness.mjs';

const NO_PRINTERS = {queues: [], network: [], builtin: false};
const POS = 'https://pos.zelmo.invalid';

async function newBridge(config) {
  const bridge = await startBridge({config});
  await bridge.stub('updater_check', null);
  return bridge;
}

const newTill = (b) => pairedConfig(b, {apiKey: '', onboarded: false});
const visible = (page, sel) => page.locator(sel).isVisible();
const callsOf = async (bridge, cmd) => (await bridge.calls()).filter((c) => c.cmd === cmd);
const currentStep = (page) => page.evaluate(() => document.querySelector('#setup-steps li[data-state="current"]').dataset.step);

test('a pairing link while the wizard is open is checked in the wizard, good or bad; Close goes back to the activation screen', async () => {
  const bridge = await newBridge(newTill);
  await bridge.stub('detect_printers', NO_PRINTERS);
  await bridge.backend({match: 'key-bad', status: 401, body: {errors: [{message: 'Unauthorized'}]}});
  const {page, context} = await openPanel(bridge, {lang: 'en', devMode: true});
  await page.click('#act-advanced');
  await page.fill('#setup-api-url', bridge.backendUrl);

  await bridge.link('zelmo-pos://activate?key=key-bad&token=aaa.bbb.ccc');
  await page.waitForFunction(() => document.getElementById('setup-test-notice').dataset.tone === 'alarm');
  assert.equal(await text(page, '#setup-test-notice'), 'The restaurant key is wrong or no longer valid. Ask Zelmo for a new one.');
  assert.equal(await page.locator('#setup-key').inputValue(), 'key-bad');
  assert.equal(await page.locator('#setup-next').isDisabled(), true);

  await bridge.link('zelmo-pos://activate?key=key-link&token=aaa.bbb.ccc');
  await page.waitForFunction(() => document.getElementById('setup-test-notice').textContent === 'Connected — branch-7');
  assert.equal(await page.locator('#setup-key').inputValue(), 'key-link');
  assert.deepEqual((await callsOf(bridge, 'test_connection')).pop().args, {apiUrl: bridge.backendUrl, apiKey: 'key-link'});
  assert.equal(await visible(page, '#setup'), true);
  assert.equal(await visible(page, '#activation'), false);
  assert.equal(await page.locator('#setup-next').isDisabled(), false);
  await page.screenshot({path: path.join(SHOTS, 'newtill-link-in-wizard-en.png')});
  // Checked, not saved: the wizard saves at Finish.
  assert.equal(bridge.readConfig().onboarded, false);
  assert.deepEqual(await callsOf(bridge, 'save_config'), []);

  await page.click('#setup-close');
  assert.equal(await visible(page, '#setup'), false);
  assert.equal(await visible(page, '#activation'), true);
  assert.deepEqual(await callsOf(bridge, 'save_config'), []);
  await context.close();
});

test('"Run setup again" keeps a custom back end through Finish; Close on every step leaves the settings as they were', async () => {
  const bridge = await newBridge((b) => pairedConfig(b, {posUrl: POS, autoStart: false}));
  // Nothing found, so the search after a key check adds nothing.
  await bridge.stub('detect_printers', NO_PRINTERS);
  const before = bridge.readConfig();
  const {page, context} = await openPanel(bridge, {lang: 'en'});
  await page.click('.tab[data-tab="settings"]');
  for (const step of ['0', '1', '2', '3']) {
    await page.click('#btn-rerun');
    if (step === '0') {
      // On the first step the way on stands out and finishing early is quiet.
      const looks = await page.evaluate(() => ['setup-next', 'setup-skip'].map((id) => [...document.getElementById(id).classList].filter((c) => c !== 'btn')));
      assert.deepEqual(looks, [['btn-accent'], ['btn-quiet']]);
      await page.waitForFunction(() => document.getElementById('boot').hidden);
      await page.screenshot({path: path.join(SHOTS, 'newtill-rerun-step0-en.png')});
    }
    await page.fill('#setup-key', 'key-other');
    await page.click('#setup-test');
    await page.waitForFunction(() => !document.getElementById('setup-next').disabled);
    for (let i = 0; i < Number(step); i++) await page.click('#setup-next');
    assert.equal(await currentStep(page), step);
    await page.click('#setup-close');
    assert.equal(await visible(page, '#setup'), false, step);
    assert.equal(await visible(page, '#activation'), false, step);
  }
  assert.deepEqual(await callsOf(bridge, 'save_config'), []);
  assert.deepEqual(bridge.readConfig(), before);

  // Finish from the first step with the hidden addresses as they started.
  await page.click('#btn-rerun');
  await page.click('#setup-skip');
  await page.waitForFunction(() => document.getElementById('setup').hidden);
  const saved = bridge.readConfig();
  assert.deepEqual([saved.apiUrl, saved.posUrl, saved.apiKey, saved.onboarded], [bridge.backendUrl, POS, 'key-A', true]);
  await context.close();
});

test('the wizard\'s "Add by hand" lists the catalogue of the key checked on its first step', async () => {
  const bridge = await newBridge(newTill);
  await bridge.stub('detect_printers', NO_PRINTERS);
  await bridge.backend({match: 'getCategories', body: {data: {getCategories: [{id: 'c-soup', name: 'Шөл'}, {id: 'c-tea', name: 'Цай'}]}}});
  await bridge.backend({match: 'getChannels', body: {data: {getChannels: [{id: 'ch-1', name: 'Заал'}]}}});
  const {page, context} = await openPanel(bridge, {lang: 'en', devMode: true});
  await page.click('#act-advanced');
  await page.fill('#setup-api-url', bridge.backendUrl);
  await page.fill('#setup-key', 'key-new');
  await page.click('#setup-test');
  await page.waitForFunction(() => !document.getElementById('setup-next').disabled);
  await page.click('#setup-next');
  await page.click('#setup-next');
  await page.click('#setup-manual');
  await page.waitForFunction(() => document.getElementById('dlg-printer').hasAttribute('data-ready'));
  assert.deepEqual(await page.locator('#p-cat-list .check span').allInnerTexts(), ['Цай', 'Шөл']);
  assert.equal(await page.locator('#p-cat-manual').isHidden(), true);
  assert.deepEqual(await page.locator('#p-channel option').allTextContents(), ['All channels', 'Заал']);
  assert.deepEqual((await callsOf(bridge, 'load_catalog')).pop(), {cmd: 'load_catalog', args: {apiUrl: bridge.backendUrl, apiKey: 'key-new'}, ok: true, via: 'program'});
  await page.screenshot({path: path.join(SHOTS, 'newtill-add-by-hand-catalogue-en.png')});
  assert.equal(bridge.readConfig().apiKey, '');
  await context.close();
});

test('a test print to a printer that says it cannot print fails with its reason and prints nothing', async () => {
  const bridge = await newBridge();
  const till = await bridge.printer('till');
  bridge.writeConfig(pairedConfig(bridge, {autoStart: false, printers: [station({id: 'till-1', name: 'Till', printer: till})]}));
  await bridge.stub('restart_agent', null);
  const {page, context} = await openPanel(bridge, {lang: 'en'});
  const tickets = async () => (await bridge.printerRecord('till')).connections.filter((c) => c.bytes.includes('Zelmo test print')).length;
  const cases = [
    {what: 'paper out', status: {2: 0x12, 4: 0x72}, shown: 'The printer is out of paper.'},
    {what: 'cover open', status: {2: 0x16, 4: 0x12}, shown: 'The printer\'s cover is open.'},
    {what: 'offline', status: {2: 0x1a, 4: 0x12}, shown: 'Can\'t reach the printer. Check that it is switched on and connected to the network.'},
    {what: 'ready', status: {2: 0x12, 4: 0x12}, shown: 'Printed'}];
  await page.click('.tab[data-tab="settings"]');
  await page.click('#btn-rerun');
  for (let i = 0; i < 3; i++) await page.click('#setup-next');
  for (const c of cases) {
    await bridge.printer('till', {status: c.status});
    const calls = (await callsOf(bridge, 'print_test_ticket')).length;
    await page.click('#setup-tests li:nth-child(1) [data-action="test"]');
    await bridge.waitCall('print_test_ticket', {count: calls + 1});
    await page.waitForFunction(() => !document.querySelector('#setup-tests [data-action="test"]').disabled);
    assert.equal(await text(page, '#setup-tests .state'), c.shown, c.what);
    if (c.what === 'paper out') await page.screenshot({path: path.join(SHOTS, 'newtill-test-step-paper-out-en.png')});
    assert.equal(await tickets(), c.what === 'ready' ? 1 : 0, c.what);
  }

  // The Printers tab's test print says the same.
  await bridge.printer('till', {status: {4: 0x72}});
  await page.click('#setup-close');
  await page.click('.tab[data-tab="printers"]');
  await page.click('#stations li[data-id="till-1"] [data-action="test"]');
  await page.waitForFunction(() => document.getElementById('find-notice').dataset.tone === 'alarm');
  assert.equal(await text(page, '#find-notice'), 'The printer is out of paper.');
  assert.equal(await tickets(), 1);
  await context.close();
});

test('the program\'s own messages are shown as they are, in the panel\'s words where it has them', async () => {
  const bridge = await newBridge((b) => pairedConfig(b, {autoStart: false, posUrl: ''}));
  for (const lang of ['en', 'mn']) {
    const {page, context, console: logged} = await openPanel(bridge, {lang});
    const t = (key) => page.evaluate((k) => window.zelmoPanel.t(k), key);
    const cases = [
      ['No printers configured.', [await t('prob.noPrinters')]],
      ['No API key \u2014 the agent cannot receive orders.\nNo printers configured.', [await t('prob.noKey'), await t('prob.noPrinters')]],
      ['Failover target `bar` is not an active printer.', ['Failover target `bar` is not an active printer.']],
      ['printer `127.0.0.9:9100` reports: offline', [await t('err.printer')]],
      ['printer `127.0.0.9:9100` reports: out of paper', [await t('err.paper')]],
      ['The agent is not running.', [await t('err.stopped')]],
      ['poisoned lock: another task failed inside', [await t('err.unknown')]]];
    for (const [error, shown] of cases) {
      assert.deepEqual(await page.evaluate((e) => window.zelmoPanel.errorLines(e).map((l) => typeof l === 'string' ? l : window.zelmoPanel.t(l.key)), error), shown, error);
    }

    await page.click('#btn-open-pos');
    await page.waitForFunction(() => !document.getElementById('problems').hidden &&
      document.getElementById('problems').textContent.includes('No POS URL set'));
    assert.equal((await text(page, '#problems')).split('\n')[0], 'No POS URL set. Add one on the Settings tab.');
    await page.waitForFunction(() => document.getElementById('boot').hidden);
    await page.screenshot({path: path.join(SHOTS, `newtill-no-pos-url-${lang}.png`)});
    await page.click('#btn-switch');
    const noPrinters = await t('prob.noPrinters');
    await bridge.waitCall('start_agent', {count: lang === 'en' ? 1 : 2});
    await page.waitForFunction((line) => document.getElementById('problems').textContent.split('\n')[0] === line, noPrinters);
    const lines = (await text(page, '#problems')).split('\n');
    assert.equal(lines.filter((l) => l === noPrinters).length, 1, lines.join(' | '));
    assert.ok(!lines.includes(await t('err.unknown')), lines.join(' | '));
    await page.screenshot({path: path.join(SHOTS, `newtill-own-messages-${lang}.png`)});
    assert.ok(!logged.some((l) => l.startsWith('[zelmo] unrecognised error:') && !l.includes('poisoned')), logged.join('\n'));
    await context.close();
  }
});

test('the status lamp warns while the order feed is not acknowledged and tells how often it failed', async () => {
  const bridge = await newBridge();
  const till = await bridge.printer('till');
  bridge.writeConfig(pairedConfig(bridge, {autoStart: false, printers: [station({id: 'till-1', name: 'Till', printer: till})]}));
  // The back end refuses the feed's device token every time.
  await bridge.backend({match: 'getDeviceToken', status: 500, body: {errors: [{message: 'down for maintenance'}]}});
  const {page, context} = await openPanel(bridge, {lang: 'en'});
  const lamp = () => page.evaluate(() => [document.getElementById('lamp').dataset.state, document.getElementById('status-text').textContent]);
  await page.click('#btn-switch');
  await page.waitForFunction(() => document.getElementById('btn-switch').textContent === 'Pause');
  assert.deepEqual(await lamp(), ['warn', 'Checking']);
  // The third failed attempt makes the feed degraded (after about 6 s of back-off).
  const seen = new Set();
  await waitFor(async () => {
    const [state, label] = await lamp();
    seen.add(state);
    return label === 'Trouble connecting (3 tries so far)';
  }, {timeoutMs: 30000, everyMs: 100, what: 'the degraded feed on the lamp'});
  assert.deepEqual([...seen], ['warn']);
  assert.deepEqual(await lamp(), ['warn', 'Trouble connecting (3 tries so far)']);
  await page.screenshot({path: path.join(SHOTS, 'newtill-lamp-degraded-en.png')});
  await page.click('.lang-key[data-lang="mn"]');
  assert.equal(await text(page, '#status-text'), 'Холбогдож чадахгүй байна (3 удаа оролдлоо)');
  await page.setViewportSize({width: 720, height: 560});
  await page.screenshot({path: path.join(SHOTS, 'newtill-lamp-degraded-mn-720x560.png')});
  const header = await page.evaluate(() => [...document.querySelectorAll('header *')]
    .filter((e) => e.offsetParent && e.scrollWidth > e.clientWidth + 1).map((e) => e.id || e.className));
  assert.deepEqual(header, []);
  await page.click('#btn-switch');
  await page.waitForFunction(() => document.getElementById('lamp').dataset.state === 'off');
  await context.close();

  // With the back end answering, the lamp goes live once the subscription is acknowledged.
  const good = await newBridge();
  const printer = await good.printer('till');
  good.writeConfig(pairedConfig(good, {autoStart: false, printers: [station({id: 'till-1', name: 'Till', printer})]}));
  const second = await openPanel(good, {lang: 'en'});
  await second.page.click('#btn-switch');
  await waitFor(async () => (await good.sessions()).some((s) => s.subscribed), {what: 'the acknowledged feed', timeoutMs: 15000});
  await second.page.waitForFunction(() => document.getElementById('lamp').dataset.state === 'live', null, {timeout: 10000});
  assert.equal(await text(second.page, '#status-text'), 'Printing orders');
  await second.page.click('#btn-switch');
  await second.context.close();
});
