  // ---------------------------------------------------------------------------------------
  // Home: kitchen printing and the activity feed
  // ---------------------------------------------------------------------------------------

  function renderKitchen() {
    var paused = !!config.kitchenPaused;
    var button = $('btn-kitchen');
    showKey(button, paused ? 'kitchen.start' : 'kitchen.stop');
    button.classList.toggle('on', paused);
    $('kitchen-notice').hidden = !paused;
  }

  function toggleKitchen() {
    var button = $('btn-kitchen');
    var next = !config.kitchenPaused;
    button.disabled = true;
    return invoke('set_kitchen_paused', {paused: next}).then(function () {
      actionDone();
      config.kitchenPaused = next;
      renderKitchen();
    }, showError).then(function () { button.disabled = false; });
  }

  var FEED_TONES = {ok: 'ok', warn: 'warn', error: 'error'};

  // An agent event as a feed row: {key, vars, suffix, tone}, or {raw} for an unknown one.
  function describeEvent(ev) {
    var kind = ev && ev.kind;
    if (ev && ev.source === 'subscription') {
      if (kind === 'connected') return {key: 'ev.connected', vars: {branch: ev.branchId || '—'}, tone: 'ok'};
      if (kind === 'order') return {key: 'ev.order', vars: {n: shortOrderNumber(ev.number)}, tone: 'ok'};
      if (kind === 'disconnected') return {key: 'ev.disconnected', tone: 'warn'};
      if (kind === 'degraded') return {key: 'ev.degraded', vars: {n: ev.attempts === undefined || ev.attempts === null ? 1 : ev.attempts}, tone: 'error'};
    } else if (ev && ev.source === 'print') {
      var station = stationName(ev.configId);
      if (kind === 'printed') {
        return {key: 'ev.printed', vars: {n: ev.orderNumber || '?', station: station},
          suffix: ev.summary ? ' — ' + ev.summary : '', tone: 'ok'};
      }
      if (kind === 'retrying') return {key: 'ev.retrying', vars: {station: station}, tone: 'warn'};
      if (kind === 'alert') return {key: 'ev.alert', vars: {station: station, message: {key: mapError(ev.message)}}, tone: 'error'};
      if (kind === 'recovered') return {key: 'ev.recovered', vars: {station: station}, tone: 'ok'};
      if (kind === 'failedOver') return {key: 'ev.failedOver', vars: {from: stationName(ev.from), to: stationName(ev.to)}, tone: 'warn'};
      if (kind === 'abandoned') return {key: 'ev.abandoned', vars: {n: shortOrderNumber(ev.orderNumber), station: station}, tone: 'error'};
    }
    var raw;
    try { raw = JSON.stringify(ev); } catch (e) { raw = String(ev); }
    return {raw: raw};
  }

  function clock(date) {
    var two = function (n) { return (n < 10 ? '0' : '') + n; };
    return two(date.getHours()) + ':' + two(date.getMinutes()) + ':' + two(date.getSeconds());
  }

  function addFeedRow(row) {
    var feed = $('feed');
    var li = document.createElement('li');
    var time = document.createElement('time');
    time.textContent = clock(new Date());
    var text = document.createElement('span');
    text.className = 'text';
    if (row.raw !== undefined) {
      text.textContent = row.raw;
    } else {
      showText(text, function () { return t(row.key, row.vars) + (row.suffix || ''); });
    }
    if (row.tone && FEED_TONES[row.tone]) li.setAttribute('data-tone', row.tone);
    li.appendChild(time);
    li.appendChild(text);
    feed.insertBefore(li, feed.firstChild);
    while (feed.children.length > FEED_MAX_ROWS) feed.removeChild(feed.lastChild);
    $('feed-empty').hidden = true;
  }

  function onAgentEvent(message) {
    var ev = message && message.payload !== undefined ? message.payload : message;
    if (ev && ev.source === 'subscription' && ev.kind === 'connected') {
      $('gauge-branch-value').textContent = ev.branchId || '—';
    }
    addFeedRow(describeEvent(ev));
    refreshStatus();
  }

  function clearFeed() {
    $('feed').textContent = '';
    showKey($('feed-empty'), 'activity.cleared');
    $('feed-empty').hidden = false;
  }

  // ---------------------------------------------------------------------------------------
  // Queue dialog
  // ---------------------------------------------------------------------------------------

  var queueRows = [];

  function confirmAsk(line) {
    var dialog = $('dlg-confirm');
    showKey($('confirm-text'), line.key, line.vars);
    return new Promise(function (resolve) {
      var done = function (answer) {
        $('btn-confirm-yes').onclick = null;
        $('btn-confirm-no').onclick = null;
        dialog.onclose = null;
        if (dialog.open) dialog.close();
        resolve(answer);
      };
      $('btn-confirm-yes').onclick = function () { done(true); };
      $('btn-confirm-no').onclick = function () { done(false); };
      dialog.onclose = function () { done(false); };
      dialog.showModal();
    });
  }

  function queueAge(secs) {
    var minutes = Math.floor((secs || 0) / 60);
    return minutes < 1 ? {key: 'queue.ageNow'} : {key: 'queue.age', vars: {n: minutes}};
  }

  function queueRowParts(row) {
    var parts = [row.orderNumber ? {key: 'queue.order', vars: {n: row.orderNumber}} : {key: 'queue.ticket'},
      String(row.station || '')];
    if (row.summary) parts.push(String(row.summary));
    parts.push(queueAge(row.ageSecs));
    if (row.attempts > 0) parts.push({key: 'queue.attempts', vars: {n: row.attempts}});
    return parts;
  }

  function renderQueue(rows) {
    var list = $('queue-list');
    list.textContent = '';
    queueRows = rows;
    $('btn-queue-clear').disabled = rows.length === 0;
    if (rows.length === 0) {
      var empty = document.createElement('li');
      empty.className = 'hint';
      showKey(empty, 'queue.empty');
      list.appendChild(empty);
      return;
    }
    rows.forEach(function (row) {
      var li = document.createElement('li');
      li.setAttribute('data-id', row.id);
      var tag = document.createElement('span');
      tag.className = 'tag';
      tag.setAttribute('data-source', row.source);
      showKey(tag, 'queue.' + row.source);
      var text = document.createElement('span');
      text.className = 'grow';
      showParts(text, queueRowParts(row));
      li.appendChild(tag);
      li.appendChild(text);
      if (row.source === 'failed') {
        li.appendChild(actionButton('queue.reprint', 'reprint', function () {
          queueAction(invoke('queue_reprint', {id: row.id}), function () { return [{key: 'queue.reprinted'}]; });
        }));
      }
      li.appendChild(actionButton('queue.discard', 'discard', function () {
        confirmAsk({key: 'queue.confirmOne'}).then(function (yes) {
          if (!yes) return;
          queueAction(invoke('queue_discard', {id: row.id, queueName: row.queueName === undefined ? null : row.queueName}),
            function () { return [{key: 'queue.discarded'}]; });
        });
      }, 'btn-alarm'));
      list.appendChild(li);
    });
  }

  function loadQueue() {
    return invoke('queue_list').then(function (rows) {
      renderQueue(Array.isArray(rows) ? rows : []);
    }, function (err) {
      var list = $('queue-list');
      list.textContent = '';
      var li = document.createElement('li');
      li.className = 'hint';
      li.textContent = errorText(err);
      list.appendChild(li);
    });
  }

  function queueAction(call, success) {
    return call.then(function (answer) {
      showNotice($('queue-notice'), success(answer), 'ok');
    }, function (err) {
      showNotice($('queue-notice'), errorLines(err), 'alarm');
    }).then(function () {
      refreshStatus();
      return loadQueue();
    });
  }

  function openQueue() {
    showNotice($('queue-notice'), [], 'ok');
    var dialog = $('dlg-queue');
    if (!dialog.open) dialog.showModal();
    return loadQueue();
  }

  function clearQueue() {
    var count = queueRows.length;
    return confirmAsk({key: 'queue.confirmAll', vars: {n: count}}).then(function (yes) {
      if (!yes) return;
      return queueAction(invoke('queue_clear'), function (n) { return [{key: 'queue.cleared', vars: {n: n}}]; });
    });
  }

