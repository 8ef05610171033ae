  // Settings tab
  // ---------------------------------------------------------------------------------------

  var shown = null;  // what the form showed when it was last filled

  function stripSlashes(text) { return String(text || '').replace(/\/+$/, ''); }

  function posSiteShown(posUrl) {
    var address = stripSlashes(posUrl) || POS_SITE_V2;
    return address === POS_SITE_V1 || address === POS_SITE_V2 ? address : '';
  }

  function readForm() {
    return {
      apiKey: $('f-key').value,
      apiUrl: $('f-api-url').value,
      posUrl: $('f-pos-url').value,
      autoOpenPos: $('f-auto-open').checked,
      autoStart: $('f-auto-start').checked,
      failoverTo: $('f-failover').value
    };
  }

  function renderSettingsForm() {
    $('f-key').value = config.apiKey || '';
    $('f-api-url').value = config.apiUrl || '';
    $('f-pos-url').value = config.posUrl || '';
    $('f-auto-open').checked = !!config.autoOpenPos;
    $('f-auto-start').checked = !!config.autoStart;
    var select = $('f-failover');
    select.textContent = '';
    var none = document.createElement('option');
    none.value = '';
    none.setAttribute('data-i18n', 'set.failover.none');
    none.textContent = t('set.failover.none');
    select.appendChild(none);
    (config.printers || []).forEach(function (p) {
      var option = document.createElement('option');
      option.value = p.id;
      option.textContent = p.collectionName || p.id;
      select.appendChild(option);
    });
    select.value = config.failoverTo || '';
    if (select.value !== (config.failoverTo || '')) select.value = '';
    $('f-pos-domain').value = posSiteShown(config.posUrl);
    shown = readForm();
  }

  function saveSettings() {
    var now = readForm();
    var before = shown || now;
    return change(function (fresh) {
      var touched = false;
      if (now.apiUrl !== before.apiUrl) { fresh.apiUrl = now.apiUrl.trim(); touched = true; }
      if (now.apiKey !== before.apiKey) { fresh.apiKey = now.apiKey; touched = true; }
      if (now.posUrl !== before.posUrl) { fresh.posUrl = now.posUrl.trim(); touched = true; }
      if (now.autoOpenPos !== before.autoOpenPos) { fresh.autoOpenPos = now.autoOpenPos; touched = true; }
      if (now.autoStart !== before.autoStart) { fresh.autoStart = now.autoStart; touched = true; }
      if (now.failoverTo !== before.failoverTo) { fresh.failoverTo = now.failoverTo || null; touched = true; }
      return touched;
    }).then(function (ok) {
      if (ok) showNotice($('settings-notice'), [{key: 'set.saved'}], 'ok');
    });
  }

  function choosePosSite() {
    var site = $('f-pos-domain').value;
    if (!site) return Promise.resolve();
    return change(function (fresh) {
      if (stripSlashes(fresh.posUrl) === site) return false;
      fresh.posUrl = site;
      return true;
    }).then(function (ok) {
      if (ok) return invoke('open_pos', {reload: true}).then(null, showError);
    });
  }

  function testConnection() {
    var notice = $('settings-notice');
    showNotice(notice, [{key: 'set.testing'}], 'neutral');
    return invoke('test_connection', {apiUrl: $('f-api-url').value.trim(), apiKey: $('f-key').value})
      .then(function (branch) {
        showNotice(notice, [{key: 'set.connected', vars: {branch: errorText(branch)}}], 'ok');
      }, function (err) {
        showNotice(notice, errorLines(err), 'alarm');
      });
  }

  function testAdmin() {
    var notice = $('settings-notice');
    showNotice(notice, [{key: 'set.testing'}], 'neutral');
    return invoke('test_admin_connection').then(function (device) {
      showNotice(notice, [{key: 'set.admin.ok', vars: {device: errorText(device)}}], 'ok');
    }, function (err) {
      showNotice(notice, [errorText(err)], 'alarm');
    });
  }

  function readLogs() {
    var pre = $('logs-text');
    return invoke('tail_logs').then(function (text) {
      var trimmed = String(text || '').trim();
      if (trimmed) {
        pre.removeAttribute('data-i18n');
        pre.textContent = trimmed;
      } else {
        showKey(pre, 'logs.empty');
      }
      pre.scrollTop = pre.scrollHeight;
    }, function (err) {
      pre.removeAttribute('data-i18n');
      pre.textContent = errorText(err);
    });
  }

  function openLogs() {
    var dialog = $('dlg-logs');
    if (!dialog.open) dialog.showModal();
    return readLogs();
  }

  // ---------------------------------------------------------------------------------------
