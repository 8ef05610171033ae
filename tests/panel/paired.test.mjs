// A paired till in Debian's chromium: every call of the panel is answered by the program's own
// command bodies, against the fake back end over TLS, its realtime order feed and fake network
// printers; the updater asks the bridge's release server.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {SHOTS, startBridge, openPanel, pairedConfig, station, text} from './harness.mjs';

const order = (id, number, item, category = 'food') => ({
  id, number, createdAt: '2026-12-26T10:00:00Z', channelId: 'pos',
  items: [{name: item, quantity: 2, price: 4500, categories: [category]}]
});

const feedRows = async (page) => (await page.locator('#feed li .text').allInnerTexts()).reverse();
const waitRow = (page, pattern, timeout = 20000) => page.waitForFunction((source) =>
  [...document.querySelectorAll('#feed li .text')].some((e) => new RegExp(source).test(e.textContent)),
pattern.source, {timeout});

async function pairedTill() {
  const bridge = await startBridge();
  const kitchen = await bridge.printer('kitchen');
  bridge.writeConfig(pairedConfig(bridge, {printers: [
    station({id: 'hot', name: 'Kitchen', printer: kitchen, categories: ['food']})]}));
  return bridge;
}

test('a paired till: start, an order printed at the printer, a refusing printer alerts, in both languages', async () => {
  const bridge = await pairedTill();
  const {page, context, violations} = await openPanel(bridge);
  await page.waitForFunction(() => document.getElementById('version').textContent === 'v0.1.55');
  assert.equal(await text(page, '#status-text'), 'Түр зогссон');
  assert.equal(await text(page, '#btn-switch'), 'Эхлүүлэх');
  assert.equal(await page.locator('#lamp').getAttribute('data-state'), 'off');

  await page.click('#btn-switch');
  await page.waitForFunction(() => document.getElementById('lamp').dataset.state === 'live', null, {timeout: 15000});
  assert.equal(await text(page, '#status-text'), 'Захиалга хэвлэж байна');
  assert.equal(await text(page, '#btn-switch'), 'Зогсоох');
  const asked = (await bridge.calls()).map((c) => c.cmd);
  assert.ok(asked.includes('start_agent') && !asked.includes('stop_agent'), asked.join(','));
  await waitRow(page, /^Холбогдлоо — branch-7$/);
  assert.equal(await text(page, '#gauge-branch-value'), 'branch-7');

  // Kitchen printing paused and resumed through the program, which keeps it in the settings.
  await page.click('#btn-kitchen');
  await page.waitForFunction(() => !document.getElementById('kitchen-notice').hidden);
  assert.equal(await text(page, '#btn-kitchen'), 'Гал тогооны хэвлэлтийг сэргээх');
  assert.equal(bridge.readConfig().kitchenPaused, true);
  await page.click('#btn-kitchen');
  await page.waitForFunction(() => document.getElementById('kitchen-notice').hidden);
  assert.equal(bridge.readConfig().kitchenPaused, false);

  // An order from the realtime feed is printed at the fake printer and shows in the feed.
  assert.ok(await bridge.order(order('o1', 'ABCDEF0123', 'Buuz')));
  const printed = await bridge.waitPrinted('kitchen', {holding: 'Buuz'});
  assert.match(printed[0].bytes.toString('latin1'), /0123/);
  await waitRow(page, /^#123 — Kitchen дээр хэвлэгдлээ — 2x Buuz$/);
  assert.ok((await feedRows(page)).includes('#123 захиалга ирлээ'));

  await page.screenshot({path: path.join(SHOTS, 'paired-home-mn-1040x760.png')});
  await page.click('.lang-key[data-lang="en"]');
  assert.ok((await feedRows(page)).includes('#123 printed at Kitchen — 2x Buuz'));
  assert.equal(await text(page, '#status-text'), 'Printing orders');

  // A printer that refuses: the ticket retries, then the alert carries the mapped text.
  await bridge.printer('kitchen', {refusing: true});
  assert.ok(await bridge.order(order('o2', 'ABCDEF0124', 'Tsuivan')));
  await waitRow(page, /^Kitchen: could not print, trying again$/);
  await waitRow(page, /^Kitchen needs attention: Can't reach the printer/, 30000);
  const tones = await page.locator('#feed li').evaluateAll((els) => els.map((e) => [e.querySelector('.text').textContent, e.dataset.tone]));
  assert.deepEqual(tones.find(([t]) => /needs attention/.test(t))[1], 'error');
  assert.deepEqual(tones.find(([t]) => /trying again/.test(t))[1], 'warn');
  await page.screenshot({path: path.join(SHOTS, 'paired-home-en-1040x760.png')});
  assert.deepEqual(violations, []);
  await context.close();
});

test('the queue over real tickets: waiting and failed, reprint, discard, clear with its count', async () => {
  const bridge = await pairedTill();
  await bridge.printer('kitchen', {refusing: true});
  const {page, context} = await openPanel(bridge, {lang: 'en'});
  await page.click('#btn-switch');
  await page.waitForFunction(() => document.getElementById('lamp').dataset.state === 'live', null, {timeout: 15000});
  assert.ok(await bridge.order(order('o1', 'ABCDEF0101', 'Buuz')));
  await waitRow(page, /^Kitchen needs attention/, 30000);
  // A quarter of an hour later the first ticket is too old and is given up at its next
  // attempt; two newer ones wait behind it.
  await bridge.advanceClock(16 * 60 * 1000);
  assert.ok(await bridge.order(order('o2', 'ABCDEF0102', 'Tsuivan')));
  assert.ok(await bridge.order(order('o3', 'ABCDEF0103', 'Khuushuur')));
  await waitRow(page, /^Could not print #101 at Kitchen$/, 30000);
  await page.evaluate(() => window.zelmoPanel.refreshStatus());
  await page.waitForFunction(() => document.getElementById('gauge-queue-value').textContent === '2');

  await page.click('#gauge-queue');
  await page.waitForFunction(() => document.querySelectorAll('#queue-list li[data-id]').length === 3);
  const rows = async () => page.locator('#queue-list li[data-id]').evaluateAll((els) => els.map((e) => ({
    id: e.dataset.id, text: e.querySelector('.grow').textContent, tag: e.querySelector('.tag').textContent,
    reprint: !!e.querySelector('[data-action="reprint"]')})));
  const before = await rows();
  const failed = before.find((r) => /#101/.test(r.text));
  assert.equal(failed.tag, 'Failed');
  assert.ok(failed.reprint);
  assert.match(failed.text, /^Order #101 · Kitchen · 2x Buuz · /);
  const third = before.find((r) => /#103/.test(r.text));
  assert.equal(third.tag, 'Waiting');
  assert.deepEqual(before.filter((r) => r.reprint).length, 1);

  // Discard the newest: gone from the list and from the spool.
  await page.click(`#queue-list li[data-id="${third.id}"] [data-action="discard"]`);
  assert.equal(await text(page, '#confirm-text'), 'Discard this ticket? This order will never print.');
  await page.click('#btn-confirm-yes');
  await page.waitForFunction(() => document.getElementById('queue-notice').textContent === 'Ticket discarded.');
  await page.waitForFunction((id) => !document.querySelector(`#queue-list li[data-id="${id}"]`), third.id);

  // Reprint the failed one: it waits again.
  await page.click(`#queue-list li[data-id="${failed.id}"] [data-action="reprint"]`);
  await page.waitForFunction(() => document.getElementById('queue-notice').textContent === 'The ticket will print again.');
  // The list is read again after the notice.
  await page.waitForFunction((id) => document.querySelector(`#queue-list li[data-id="${id}"] .tag`)?.textContent === 'Waiting', failed.id);

  // Clear all: the confirmation counts what the list shows, the notice what the program removed.
  const shown = (await rows()).length;
  assert.equal(shown, 2);
  await page.click('#btn-queue-clear');
  assert.equal(await text(page, '#confirm-text'), 'Discard all 2 tickets? These orders will never print.');
  await page.click('#btn-confirm-yes');
  await page.waitForFunction(() => document.getElementById('queue-notice').textContent === 'Discarded 2 ticket(s).');
  // The list is read again after the notice.
  await page.waitForFunction(() => document.getElementById('queue-list').textContent === 'The queue is empty.');
  assert.equal(await page.locator('#btn-queue-clear').isDisabled(), true);
  const calls = await bridge.calls();
  assert.deepEqual(calls.find((c) => c.cmd === 'queue_reprint').args, {id: failed.id});
  assert.deepEqual(calls.find((c) => c.cmd === 'queue_discard').args, {id: third.id, queueName: null});
  assert.ok(calls.filter((c) => c.cmd.startsWith('queue_')).every((c) => c.via === 'program' && c.ok));
  await context.close();
});

// A printer that resets part-way through a ticket: a small ticket it took whole into its
// buffers before the reset, and a large one it broke off while the bytes still went out.
// Neither may count as printed or be sent again by itself; each raises the station's alert
// and stays a problem on Home, in both languages, until it is reprinted (which prints it at
// once) or discarded.
test('tickets cut short by a reset: failed, alerted, on Home until reprinted or discarded', async () => {
  const bridge = await pairedTill();
  // Each ticket is a status query and then the send.
  await bridge.printer('kitchen', {script: [{fault: 'none'}, {fault: 'reset_after', after: 150},
    {fault: 'none'}, {fault: 'reset_after', after: 12 * 1024}]});
  const {page, context, violations} = await openPanel(bridge, {lang: 'en'});
  await page.click('#btn-switch');
  await page.waitForFunction(() => document.getElementById('lamp').dataset.state === 'live', null, {timeout: 15000});

  const many = Array.from({length: 470}, (_, i) => ({name: `Khuushuur with garlic sauce ${i}`,
    quantity: 1, price: 4500, categories: ['food']}));
  assert.ok(await bridge.order(order('o1', 'ABCDEF0101', 'Buuz')));
  await waitRow(page, /^Could not print #101 at Kitchen$/);
  assert.ok(await bridge.order({...order('o2', 'ABCDEF0102', 'Tsuivan'), items: many}));
  await waitRow(page, /^Could not print #102 at Kitchen$/);
  assert.ok((await feedRows(page)).some((r) => /^Kitchen needs attention/.test(r)));
  const {connections} = await bridge.printerRecord('kitchen');
  assert.deepEqual(connections.slice(1).filter((c, i) => i % 2 === 0).map((c) => c.bytes.length),
    [150, 12 * 1024]);

  const small = 'Ticket 101 was cut short at "Kitchen" — reprint it from the queue.';
  const large = 'Ticket 102 was cut short at "Kitchen" — reprint it from the queue.';
  await page.waitForFunction((want) => document.getElementById('problems').innerText === want,
    [small, large].join('\n'));
  const status = await bridge.invoke('agent_status');
  assert.deepEqual(status.value.problems, [{code: 'ticketCutShort', args: ['101', 'hot']},
    {code: 'ticketCutShort', args: ['102', 'hot']}]);
  await page.click('.lang-key[data-lang="mn"]');
  assert.equal(await text(page, '#problems'), [
    '«Kitchen» дээр 101 дугаартай баримт дутуу хэвлэгдсэн — дарааллаас дахин хэвлэнэ үү.',
    '«Kitchen» дээр 102 дугаартай баримт дутуу хэвлэгдсэн — дарааллаас дахин хэвлэнэ үү.'].join('\n'));
  await page.screenshot({path: path.join(SHOTS, 'paired-cut-short-mn-1040x760.png')});
  await page.click('.lang-key[data-lang="en"]');
  // Nothing was sent again by itself.
  assert.equal((await bridge.printerRecord('kitchen')).connections.length, 4);

  // The reprint prints the small ticket at once; its problem goes, the other stays.
  await page.click('#gauge-queue');
  await page.waitForFunction(() => document.querySelectorAll('#queue-list li[data-id]').length === 2);
  const ids = await page.locator('#queue-list li[data-id]').evaluateAll((els) =>
    Object.fromEntries(els.map((e) => [/#(\d+)/.exec(e.querySelector('.grow').textContent)[1], e.dataset.id])));
  await page.click(`#queue-list li[data-id="${ids['101']}"] [data-action="reprint"]`);
  await bridge.waitPrinted('kitchen', {holding: 'Buuz'});
  await waitRow(page, /^#101 printed at Kitchen/);
  await page.waitForFunction((want) => document.getElementById('problems').innerText === want, large);

  // Discarded, the large one is no problem any more.
  await page.click(`#queue-list li[data-id="${ids['102']}"] [data-action="discard"]`);
  await page.click('#btn-confirm-yes');
  await page.waitForFunction(() => document.getElementById('queue-notice').textContent === 'Ticket discarded.');
  await page.evaluate(() => window.zelmoPanel.refreshStatus());
  await page.waitForFunction(() => document.getElementById('problems').hidden);
  assert.deepEqual((await bridge.invoke('agent_status')).value.problems, []);
  assert.deepEqual(violations, []);
  await context.close();
});
