  // ---------------------------------------------------------------------------------------
  // Printers tab: network search, the printers of this computer, the stations and the
  // printer editor. Every change goes through `change` (fresh settings, one at a time).
  // ---------------------------------------------------------------------------------------

  var DEFAULT_PORT = 9100;
  var LETTER_TEST_PAPER = '80';
  var found = null;          // the probes of the last network search; null before one
  var localQueues = [];      // this computer's print queues (CUPS on Linux, Windows' own there)
  var localError = null;     // why they could not be listed, as the program said it
  var localLoaded = false;
  var scanning = false;

  // A printer's name from what it said about itself: the model alone when it already begins
  // with the maker's name, else maker and model; either one alone; null when neither.
  function printerNameFromIdentity(identity) {
    var maker = identity && typeof identity.maker === 'string' ? identity.maker.trim() : '';
    var model = identity && typeof identity.model === 'string' ? identity.model.trim() : '';
    if (maker && model) {
      return model.toLowerCase().indexOf(maker.toLowerCase()) === 0 ? model : maker + ' ' + model;
    }
    return model || maker || null;
  }

  // "host:port", "[v6 host]:port" or a host alone; a missing or invalid port counts as 9100.
  function parseProbeAddress(address) {
    var text = String(address || '').trim();
    var host = text;
    var portText = '';
    var v6 = /^\[([^\]]*)\](?::(.*))?$/.exec(text);
    if (v6) {
      host = v6[1];
      portText = v6[2] || '';
    } else if (text.indexOf(':') !== -1 && text.indexOf(':') === text.lastIndexOf(':')) {
      host = text.slice(0, text.indexOf(':'));
      portText = text.slice(text.indexOf(':') + 1);
    }
    var port = /^\d{1,5}$/.test(portText) ? Number(portText) : NaN;
    if (!(port >= 1 && port <= 65535)) port = DEFAULT_PORT;
    return {host: host, port: port};
  }

  // The host alone for the usual printer port, else host and port.
  function addressText(host, port) {
    var p = Number(port) || DEFAULT_PORT;
    if (p === DEFAULT_PORT) return host;
    return (host.indexOf(':') !== -1 ? '[' + host + ']' : host) + ':' + p;
  }

  function sameHost(a, b) { return String(a || '').trim().toLowerCase() === String(b || '').trim().toLowerCase(); }

  // The same printer: same kind and, for network printers, host and port (9100 when
  // missing), for this computer's printers the queue name.
  function sameEndpoint(a, b) {
    if (!a || !b || a.kind !== b.kind) return false;
    if (a.kind === 'socket') {
      return sameHost(a.host, b.host) && (Number(a.port) || DEFAULT_PORT) === (Number(b.port) || DEFAULT_PORT);
    }
    if (a.kind === 'spooler') return a.name === b.name;
    return true;
  }

  function hasStationAt(printers, endpoint) {
    return (printers || []).some(function (p) { return p && sameEndpoint(p.endpoint, endpoint); });
  }

  function stationAt(endpoint) { return hasStationAt(config.printers, endpoint); }

  function printersNotice(lines, tone) {
    var el = $('find-notice');
    showNotice(el, lines, tone);
    if (lines && lines.length && el.scrollIntoView) el.scrollIntoView({block: 'nearest'});
  }

  function printersError(err) {
    printersNotice(errorLines(err), 'alarm');
  }

  // A settings change made from this tab or the editor; a failure is told in `errorEl` as
  // well, since the problems notice is on another tab.
  function changePrinters(apply, errorEl) {
    var applied = false;
    return change(function (fresh) {
      applied = true;
      return apply(fresh);
    }).then(function (ok) {
      if (!ok) showNotice(errorEl, [{key: applied ? 'err.save' : 'err.config'}], 'alarm');
      return ok;
    });
  }

  // Runs one printer command from a card button, the button disabled meanwhile.
  function runFromButton(button, call, done) {
    button.disabled = true;
    return call().then(done, printersError).then(function () { button.disabled = false; });
  }

  function letterTest(button, endpoint, paperWidth, name) {
    return runFromButton(button, function () {
      return invoke('print_codepage_test', {endpoint: endpoint, paperWidth: paperWidth});
    }, function () {
      printersNotice([{key: 'sent.letters', vars: {name: name}}], 'ok');
    });
  }

  // -- network search --

  function scanNetwork() {
    if (scanning) return Promise.resolve();
    scanning = true;
    var button = $('btn-scan');
    button.disabled = true;
    showKey(button, 'find.scanning');
    return invoke('scan_network').then(function (probes) {
      found = Array.isArray(probes) ? probes : [];
      var unnamed = found.filter(function (p) { return !printerNameFromIdentity(p && p.identity); }).length;
      if (found.length === 0) printersNotice([{key: 'find.none'}], 'warn');
      else if (unnamed > 0) printersNotice([{key: 'find.foundPartial', vars: {n: found.length, m: unnamed}}], 'ok');
      else printersNotice([{key: 'find.found', vars: {n: found.length}}], 'ok');
      renderFound();
    }, function (err) {
      printersError(err);
    }).then(function () {
      scanning = false;
      button.disabled = false;
      showKey(button, 'find.scan');
    });
  }

  function renderFound() {
    var list = $('found-list');
    list.textContent = '';
    (found || []).forEach(function (probe) {
      var address = parseProbeAddress(probe && probe.address);
      var name = printerNameFromIdentity(probe && probe.identity);
      var shown = addressText(address.host, address.port);
      var serial = probe && probe.identity && probe.identity.serial;
      var li = element('li', 'pcard');
      li.setAttribute('data-address', shown);
      var head = element('div', 'pcard-head');
      head.appendChild(element('span', 'pcard-name', name || shown));
      li.appendChild(head);
      var meta = element('div', 'pcard-meta');
      showParts(meta, [name ? shown : null, serial ? {key: 'card.serial', vars: {serial: String(serial)}} : null,
        {key: probe && probe.confirmed_escpos ? 'card.ready' : 'card.unsure'}]);
      li.appendChild(meta);
      var actions = element('div', 'pcard-actions');
      var endpoint = {kind: 'socket', host: address.host, port: address.port};
      var taken = stationAt(endpoint);
      var use = actionButton(taken ? 'card.already' : 'card.use', 'use', function () {
        openPrinterEditor({endpoint: endpoint, name: name || ''});
      }, taken ? '' : 'btn-accent');
      use.disabled = taken;
      actions.appendChild(use);
      actions.appendChild(actionButton('card.letterTest', 'letters', function (button) {
        letterTest(button, endpoint, LETTER_TEST_PAPER, name || shown);
      }));
      li.appendChild(actions);
      list.appendChild(li);
    });
  }

  // -- printers of this computer --

  function renderLocalPrinters() {
    return invoke('list_spooler_printers').then(function (names) {
      localQueues = (Array.isArray(names) ? names : []).map(String);
      localError = null;
      localLoaded = true;
      drawLocalPrinters();
    }, function (err) {
      localQueues = [];
      localError = errorText(err);
      localLoaded = true;
      drawLocalPrinters();
    });
  }

  function drawLocalPrinters() {
    var list = $('local-list');
    list.textContent = '';
    if (localLoaded && (localError !== null || localQueues.length === 0)) {
      var li = element('li', 'hint');
      if (localError !== null) li.textContent = localError;
      else showKey(li, 'local.empty');
      list.appendChild(li);
    }
    localQueues.forEach(function (queue) {
      var li = element('li', 'pcard');
      li.setAttribute('data-queue', queue);
      var head = element('div', 'pcard-head');
      head.appendChild(element('span', 'pcard-name', queue));
      li.appendChild(head);
      var meta = element('div', 'pcard-meta');
      showKey(meta, 'local.kind');
      li.appendChild(meta);
      var endpoint = {kind: 'spooler', name: queue};
      var actions = element('div', 'pcard-actions');
      var taken = stationAt(endpoint);
      var use = actionButton(taken ? 'card.already' : 'card.use', 'use', function () {
        openPrinterEditor({endpoint: endpoint, name: ''});
      }, taken ? '' : 'btn-accent');
      use.disabled = taken;
      actions.appendChild(use);
      actions.appendChild(actionButton('card.letterTest', 'letters', function (button) {
        letterTest(button, endpoint, LETTER_TEST_PAPER, queue);
      }));
      li.appendChild(actions);
      list.appendChild(li);
    });
    var names = $('p-queues');
    names.textContent = '';
    localQueues.forEach(function (queue) {
      var option = document.createElement('option');
      option.value = queue;
      names.appendChild(option);
    });
  }

  // -- the configured stations --

  function catalogName(id) {
    var list = catalog.categories || [];
    for (var i = 0; i < list.length; i++) if (list[i] && list[i].id === id) return String(list[i].name || id);
    return null;
  }

  function unknownCategory(id) {
    return t('p.categories.unknown') + ' (' + String(id).slice(0, 8) + '…)';
  }

  function whereOf(endpoint) {
    if (!endpoint) return '';
    if (endpoint.kind === 'socket') return addressText(String(endpoint.host || ''), endpoint.port);
    if (endpoint.kind === 'builtin') return {key: 'station.builtin'};
    return {key: 'station.onThisPc'};
  }

  function itemsOf(p) {
    return function () {
      var ids = p.collectionIds || [];
      if (ids.length === 0) return t(p.receivesReceipts ? 'station.receiptsOnly' : 'station.noItems');
      var names = ids.map(function (id) { return catalogName(id) || unknownCategory(id); }).join(', ');
      return p.receivesReceipts ? names + ' ' + t('station.plusReceipts') : names;
    };
  }

  function fact(list, key, build) {
    list.appendChild(showKeyed(element('dt'), key));
    var dd = element('dd');
    showText(dd, build);
    list.appendChild(dd);
  }

  function showKeyed(el, key) {
    showKey(el, key);
    return el;
  }

  function renderStations() {
    var list = $('stations');
    list.textContent = '';
    var printers = (config.printers || []).filter(function (p) { return p; });
    $('stations-empty').hidden = printers.length > 0;
    printers.forEach(function (p) {
      var name = p.collectionName || p.id || '';
      var li = element('li', 'pcard station');
      li.setAttribute('data-id', String(p.id));
      var head = element('div', 'pcard-head');
      head.appendChild(element('span', 'pcard-name station-name', name));
      var state = element('span', 'tag');
      state.setAttribute('data-on', String(!!p.active));
      showKey(state, p.active ? 'station.on' : 'station.off');
      head.appendChild(state);
      li.appendChild(head);
      var facts = element('dl', 'pcard-facts');
      var where = whereOf(p.endpoint);
      fact(facts, 'station.where', function () { return textOf(where); });
      fact(facts, 'station.items', itemsOf(p));
      fact(facts, 'station.paper', function () { return String(p.paperWidth || '80') + ' mm · ' + t('type.' + (p.type || 'receipt')); });
      li.appendChild(facts);
      var endpoint = p.endpoint;
      var paper = p.paperWidth || '80';
      var actions = element('div', 'pcard-actions');
      actions.appendChild(actionButton('btn.testPrint', 'test', function (button) {
        runFromButton(button, function () { return invoke('print_test_ticket', {printer: p}); }, function () {
          printersNotice([{key: 'sent.test', vars: {name: name}}], 'ok');
        });
      }, 'btn-accent'));
      actions.appendChild(actionButton('btn.preview', 'preview', function (button) {
        runFromButton(button, function () { return invoke('preview_ticket', {printer: p}); }, showPreview);
      }));
      actions.appendChild(actionButton('btn.edit', 'edit', function () { openPrinterEditor({station: p}); }));
      actions.appendChild(actionButton('card.letterTest', 'letters', function (button) {
        letterTest(button, endpoint, paper, name);
      }));
      actions.appendChild(actionButton('card.sweep', 'sweep', function (button) {
        runFromButton(button, function () {
          return invoke('print_codepage_sweep', {endpoint: endpoint, paperWidth: paper});
        }, function () { printersNotice([{key: 'sent.sweep', vars: {name: name}}], 'ok'); });
      }));
      actions.appendChild(actionButton('card.rasterTest', 'raster', function (button) {
        runFromButton(button, function () {
          return invoke('print_raster_command_test', {endpoint: endpoint, paperWidth: paper, dpi: p.dpi || '203'});
        }, function () { printersNotice([{key: 'sent.rasterTest', vars: {name: name}}], 'ok'); });
      }));
      actions.appendChild(actionButton('btn.remove', 'remove', function (button) {
        button.disabled = true;
        removeStation(p.id).then(function () { button.disabled = false; });
      }, 'btn-alarm'));
      li.appendChild(actions);
      list.appendChild(li);
    });
    // The search's and this computer's cards say which printers are already stations.
    renderFound();
    drawLocalPrinters();
  }

  function removeStation(id) {
    return changePrinters(function (fresh) {
      var printers = fresh.printers || [];
      fresh.printers = printers.filter(function (p) { return !p || p.id !== id; });
      var cleared = fresh.failoverTo === id;
      if (cleared) fresh.failoverTo = null;
      return fresh.printers.length !== printers.length || cleared;
    }, $('find-notice'));
  }

  function showPreview(lines) {
    var paper = $('preview-paper');
    paper.textContent = (Array.isArray(lines) ? lines : []).map(String).join('\n');
    var dialog = $('dlg-preview');
    if (!dialog.open) dialog.showModal();
  }

  // -- the printer editor --

  // Station ids are a prefix and the time in milliseconds in base 36. Two made within one
  // millisecond would be equal and the second would replace the first, so a taken id moves
  // on to the next millisecond value until it is free (n stations take at most n steps).
  function newStationId(prefix, printers) {
    var taken = {};
    (printers || []).forEach(function (p) { if (p) taken[p.id] = true; });
    var ms = Date.now();
    for (var i = 0; i <= (printers || []).length; i++) {
      var id = prefix + '-' + (ms + i).toString(36);
      if (!taken[id]) return id;
    }
    return prefix + '-' + ms.toString(36);  // not reached: one of n + 1 values is free
  }

  function newPrinter(options) {
    return {
      id: '', endpoint: options.endpoint || {kind: 'socket', host: '', port: DEFAULT_PORT},
      channelId: '*', channelName: '', collectionIds: [], collectionName: options.name || '',
      multiple: false, type: 'receipt', withPrice: false, withSound: true, active: true,
      receivesReceipts: (config.printers || []).length === 0, fontSize: 'normal', language: 'mongolian',
      paperWidth: '80', dpi: '203', codepage: 'mongolian', codepageTable: null, raster: true,
      rasterCommand: 'gsV0', density: 'printer', ticketGap: 'normal', markAdditions: false
    };
  }

  // An edited printer opens the first folded section when one of its values there differs
  // from a new printer's.
  function differsFromDefaults(p) {
    var d = newPrinter({});
    return (p.channelId || '*') !== d.channelId || (p.type || d.type) !== d.type ||
      (p.paperWidth || d.paperWidth) !== d.paperWidth || (p.fontSize || d.fontSize) !== d.fontSize ||
      (p.language || d.language) !== d.language || !!p.active !== d.active || !!p.multiple !== d.multiple ||
      !!p.withPrice !== d.withPrice || !!p.markAdditions !== d.markAdditions || !!p.withSound !== d.withSound;
  }

  var editor = null;  // {station (null for a new one), selected ids, manual}

  function fillSelect(select, choices, value) {
    select.textContent = '';
    choices.forEach(function (c) {
      var option = document.createElement('option');
      option.value = c[0];
      if (c[1] && typeof c[1] === 'object') showKey(option, c[1].key);
      else option.textContent = String(c[1]);
      select.appendChild(option);
    });
    if (value !== undefined) select.value = value;
  }

  var codepageChoices = [];

  // The program's code pages ([value, label] pairs), for the editor's select.
  function fillCodepages(list) {
    codepageChoices = Array.isArray(list) ? list.filter(function (c) { return Array.isArray(c) && c.length >= 2; }) : [];
  }

  function kindChoices(builtin) {
    var choices = [['socket', {key: 'conn.network'}], ['spooler', {key: 'conn.usb'}]];
    if (builtin) choices.push(['builtin', {key: 'conn.builtin'}]);
    return choices;
  }

  function showConnection() {
    var kind = $('p-kind').value;
    $('p-host-field').hidden = kind !== 'socket';
    $('p-port-field').hidden = kind !== 'socket';
    $('p-queue-field').hidden = kind !== 'spooler';
  }

  function showModeFields() {
    var type = $('p-type').value;
    $('p-language-field').hidden = !(type === 'receipt' || type === 'normal');
    var raster = $('p-textmode').value === 'raster';
    $('p-raster-command-field').hidden = !raster;
    $('p-codepage-field').hidden = raster;
    $('p-codepage-table-field').hidden = raster;
  }

  // `checked`: the address and key the wizard checked but has not saved yet, which the
  // catalogue is read with instead of the saved ones.
  function ensureCatalog(checked) {
    var key = checked ? checked.apiKey : null;
    if (catalog.loaded && (!checked || catalog.key === key)) return Promise.resolve();
    return invoke('load_catalog', checked ? {apiUrl: checked.apiUrl, apiKey: checked.apiKey} : undefined).then(function (c) {
      catalog.categories = (c && c.categories) || [];
      catalog.channels = (c && c.channels) || [];
      catalog.loaded = true;
      catalog.key = key;
      catalog.error = null;
    }, function (err) { catalog.error = errorText(err); });
  }

  // By name in the page's language (Ө and Ү sit among the letters, not after Я).
  function byName(a, b) { return a.name.localeCompare(b.name, lang === 'mn' ? 'mn' : 'en'); }

  // The category rows: the catalogue's, plus every selected id it does not know; by name,
  // with the id's start added to names that occur twice.
  function categoryRows() {
    var rows = (catalog.categories || []).filter(function (c) { return c && c.id !== undefined; })
      .map(function (c) { return {id: String(c.id), name: String(c.name || c.id)}; });
    var known = {};
    rows.forEach(function (r) { known[r.id] = true; });
    editor.selected.forEach(function (id) {
      if (!known[id]) rows.push({id: id, name: unknownCategory(id), unknown: true});
    });
    rows.sort(byName);
    var seen = {};
    rows.forEach(function (r) { seen[r.name] = (seen[r.name] || 0) + 1; });
    rows.forEach(function (r) { r.label = seen[r.name] > 1 ? r.name + ' (' + r.id.slice(0, 6) + ')' : r.name; });
    return rows;
  }

  function renderCategories() {
    var manual = !catalog.loaded;
    editor.manual = manual;
    $('p-cat-manual').hidden = !manual;
    $('p-cat-search').hidden = manual;
    $('p-cat-list').hidden = manual;
    var empty = $('p-cat-empty');
    if (manual) {
      $('p-cat-manual').value = editor.selected.join(', ');
      empty.hidden = true;
      showKey($('p-cat-hint'), 'p.categories.manual');
      return;
    }
    var list = $('p-cat-list');
    list.textContent = '';
    editor.rows = categoryRows();
    editor.rows.forEach(function (row) {
      var li = element('li');
      li.setAttribute('data-id', row.id);
      var label = element('label', 'check');
      var box = element('input');
      box.type = 'checkbox';
      box.value = row.id;
      box.checked = editor.selected.indexOf(row.id) !== -1;
      box.addEventListener('change', function () {
        var at = editor.selected.indexOf(row.id);
        if (box.checked && at === -1) editor.selected.push(row.id);
        if (!box.checked && at !== -1) editor.selected.splice(at, 1);
        showCategoryHint();
      });
      label.appendChild(box);
      var name = element('span', null, row.label);
      // An unknown id's words follow the page's language.
      if (row.unknown && row.label === row.name) showText(name, function () { return unknownCategory(row.id); });
      label.appendChild(name);
      li.appendChild(label);
      list.appendChild(li);
    });
    filterCategories();
    showCategoryHint();
  }

  function filterCategories() {
    if (editor.manual) return;
    var query = $('p-cat-search').value.trim().toLowerCase();
    var shown = 0;
    var items = $('p-cat-list').children;
    for (var i = 0; i < items.length; i++) {
      var match = editor.rows[i].label.toLowerCase().indexOf(query) !== -1;
      items[i].hidden = !match;
      if (match) shown++;
    }
    var empty = $('p-cat-empty');
    if (editor.rows.length === 0) {
      showKey(empty, 'p.categories.empty');
      empty.hidden = false;
    } else if (shown === 0) {
      showKey(empty, 'p.categories.noMatch');
      empty.hidden = false;
    } else {
      empty.hidden = true;
    }
  }

  function showCategoryHint() {
    var hint = $('p-cat-hint');
    if (editor.selected.length === 0) {
      showKey(hint, 'p.categories.none');
      return;
    }
    var rows = editor.rows;
    var names = rows.filter(function (r) { return editor.selected.indexOf(r.id) !== -1; })
      .map(function (r) { return r.label; }).join(', ');
    showKey(hint, 'p.categories.some', {n: editor.selected.length, names: names});
  }

  function channelChoices(current) {
    var channels = (catalog.channels || []).filter(function (c) { return c && c.id !== undefined; })
      .map(function (c) { return {id: String(c.id), name: String(c.name || c.id)}; }).sort(byName);
    var choices = [['*', {key: 'p.channel.all'}]].concat(channels.map(function (c) { return [c.id, c.name]; }));
    if (current && current !== '*' && !channels.some(function (c) { return c.id === current; })) {
      choices.push([current, current]);
    }
    return choices;
  }

  // Opens the editor: {station} edits that station, {endpoint, name} starts a new printer
  // there, nothing starts a new network printer; {checked} is the wizard's checked key.
  function openPrinterEditor(options) {
    options = options || {};
    var station = options.station || null;
    var p = station || newPrinter(options);
    var endpoint = p.endpoint || {kind: 'socket'};
    editor = {station: station, selected: (p.collectionIds || []).map(String), rows: [], manual: false};
    var dialog = $('dlg-printer');
    dialog.removeAttribute('data-ready');
    showKey($('p-title'), station ? 'dlg.edit' : 'dlg.add');
    showNotice($('p-error'), [], 'alarm');
    fillSelect($('p-kind'), kindChoices(endpoint.kind === 'builtin'), endpoint.kind || 'socket');
    $('p-host').value = endpoint.kind === 'socket' ? String(endpoint.host || '') : '';
    $('p-port').value = String(endpoint.kind === 'socket' && endpoint.port ? endpoint.port : DEFAULT_PORT);
    $('p-queue').value = endpoint.kind === 'spooler' ? String(endpoint.name || '') : '';
    $('p-name').value = p.collectionName || '';
    $('p-cat-search').value = '';
    $('p-receipts').checked = !!p.receivesReceipts;
    fillSelect($('p-channel'), channelChoices(p.channelId), p.channelId || '*');
    $('p-type').value = p.type || 'receipt';
    $('p-paper').value = p.paperWidth || '80';
    $('p-dpi').value = p.dpi || '203';
    $('p-font').value = p.fontSize || 'normal';
    $('p-language').value = p.language || 'mongolian';
    $('p-active').checked = !!p.active;
    $('p-multiple').checked = !!p.multiple;
    $('p-price').checked = !!p.withPrice;
    $('p-marks').checked = !!p.markAdditions;
    $('p-sound').checked = !!p.withSound;
    $('p-textmode').value = p.raster ? 'raster' : 'text';
    $('p-raster-command').value = p.rasterCommand || 'gsV0';
    $('p-density').value = p.density || 'printer';
    $('p-gap').value = p.ticketGap || 'normal';
    var pages = codepageChoices.slice();
    var codepage = p.codepage || 'mongolian';
    if (!pages.some(function (c) { return c[0] === codepage; })) pages.push([codepage, codepage]);
    fillSelect($('p-codepage'), pages, codepage);
    $('p-codepage-table').value = p.codepageTable === null || p.codepageTable === undefined ? '' : String(p.codepageTable);
    $('p-more').open = !!station && differsFromDefaults(station);
    $('p-adv').open = false;
    showConnection();
    showModeFields();
    renderCategories();
    $('btn-p-save').disabled = false;
    if (!dialog.open) dialog.showModal();
    var opened = editor;
    return Promise.all([
      invoke('has_builtin_printer').then(function (yes) { return yes === true; }, function () { return false; }),
      ensureCatalog(options.checked)
    ]).then(function (answers) {
      if (editor !== opened) return;
      var kind = $('p-kind').value;
      fillSelect($('p-kind'), kindChoices(answers[0] || endpoint.kind === 'builtin'), kind);
      var channel = $('p-channel').value;
      fillSelect($('p-channel'), channelChoices(channel), channel);
      renderCategories();
      dialog.setAttribute('data-ready', '');
    });
  }

  function readEditor() {
    var kind = $('p-kind').value;
    var selected = editor.selected.slice();
    if (editor.manual) {
      selected = $('p-cat-manual').value.split(',').map(function (s) { return s.trim(); })
        .filter(function (s) { return s !== ''; });
    }
    var portText = $('p-port').value.trim();
    var port = portText === '' || isNaN(Number(portText)) ? DEFAULT_PORT : Number(portText);
    var tableText = $('p-codepage-table').value.trim();
    var table = /^\d{1,3}$/.test(tableText) && Number(tableText) <= 255 ? Number(tableText) : null;
    var endpoint = kind === 'spooler' ? {kind: 'spooler', name: $('p-queue').value.trim()}
      : kind === 'builtin' ? {kind: 'builtin'} : {kind: 'socket', host: $('p-host').value.trim(), port: port};
    var channel = $('p-channel').value;
    return {
      id: editor.station ? editor.station.id : '', endpoint: endpoint,
      channelId: channel === '' ? '*' : channel, channelName: '', collectionIds: selected,
      collectionName: $('p-name').value.trim(), multiple: $('p-multiple').checked, type: $('p-type').value,
      withPrice: $('p-price').checked, withSound: $('p-sound').checked, active: $('p-active').checked,
      receivesReceipts: $('p-receipts').checked, fontSize: $('p-font').value, language: $('p-language').value,
      paperWidth: $('p-paper').value, dpi: $('p-dpi').value, codepage: $('p-codepage').value,
      codepageTable: table, raster: $('p-textmode').value === 'raster', rasterCommand: $('p-raster-command').value,
      density: $('p-density').value, ticketGap: $('p-gap').value, markAdditions: $('p-marks').checked
    };
  }

  // The first failed check, as the text to show and the field to bring into view.
  function checkPrinter(p) {
    if (!p.collectionName) return {key: 'v.name', field: 'p-name'};
    if (p.endpoint.kind === 'socket') {
      if (!p.endpoint.host) return {key: 'v.host', field: 'p-host'};
      var port = p.endpoint.port;
      if (!(Math.floor(port) === port && port >= 1 && port <= 65535)) return {key: 'v.port', field: 'p-port'};
    }
    if (p.endpoint.kind === 'spooler' && !p.endpoint.name) return {key: 'v.queue', field: 'p-queue'};
    return null;
  }

  function showEditorProblem(problem) {
    var field = $(problem.field);
    for (var el = field.parentElement; el; el = el.parentElement) {
      if (el.tagName === 'DETAILS') el.open = true;
    }
    showNotice($('p-error'), [{key: problem.key}], 'alarm');
    if (field.scrollIntoView) field.scrollIntoView({block: 'center'});
    field.focus();
  }

  function savePrinter() {
    if (!editor) return Promise.resolve(false);
    var printer = readEditor();
    var problem = checkPrinter(printer);
    if (problem) {
      showEditorProblem(problem);
      return Promise.resolve(false);
    }
    showNotice($('p-error'), [], 'alarm');
    var button = $('btn-p-save');
    button.disabled = true;
    var opened = editor;
    return changePrinters(function (fresh) {
      var printers = (fresh.printers || []).slice();
      var saved = JSON.parse(JSON.stringify(printer));
      if (!saved.id) saved.id = newStationId(saved.collectionIds[0] || 'printer', printers);
      if (saved.receivesReceipts) {
        printers.forEach(function (p) { if (p && p.id !== saved.id) p.receivesReceipts = false; });
      }
      var at = -1;
      printers.forEach(function (p, i) { if (p && p.id === saved.id && at === -1) at = i; });
      if (at === -1) printers.push(saved);
      else printers[at] = saved;
      fresh.printers = printers;
      return true;
    }, $('p-error')).then(function (ok) {
      button.disabled = false;
      // A failed save keeps the dialog and what was typed in it.
      if (ok && editor === opened) {
        editor = null;
        $('dlg-printer').close();
      }
      return ok;
    });
  }

  function closePrinterEditor() {
    editor = null;
    var dialog = $('dlg-printer');
    if (dialog.open) dialog.close();
  }

  function wirePrinters() {
    $('btn-scan').addEventListener('click', scanNetwork);
    $('btn-add-manual').addEventListener('click', function () { openPrinterEditor({}); });
    $('btn-local-refresh').addEventListener('click', renderLocalPrinters);
    $('printer-form').addEventListener('submit', function (e) {
      e.preventDefault();
      savePrinter();
    });
    $('btn-p-cancel').addEventListener('click', closePrinterEditor);
    $('dlg-printer').addEventListener('close', function () { editor = null; });
    $('p-kind').addEventListener('change', showConnection);
    $('p-type').addEventListener('change', showModeFields);
    $('p-textmode').addEventListener('change', showModeFields);
    $('p-cat-search').addEventListener('input', filterCategories);
  }

  // ---------------------------------------------------------------------------------------
