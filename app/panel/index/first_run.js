  // First run: the activation screen and the setup wizard
  // ---------------------------------------------------------------------------------------

  // The wizard's environments, written by the build from the deployment settings.
  var ENVIRONMENTS = {
    prod: {apiUrl: '%SETUP_PROD_API_URL%', posUrl: '%SETUP_PROD_POS_URL%'},
    develop: {apiUrl: '%SETUP_DEVELOP_API_URL%', posUrl: '%SETUP_DEVELOP_POS_URL%'}
  };
  var ACTIVATION_HIDE_MS = 900;
  var LAST_STEP = 3;

  var wizard = {
    open: false,
    step: 0,
    tested: false,
    candidates: [],   // {name, kind: [text or {key, vars}], endpoint}
    results: {},      // station id -> true (printed) or false (failed)
    reasons: {},      // station id -> the lines of a printer's own refusal (out of paper, ...)
    printing: {}      // station id -> a test print is running
  };
  var autoDetectRunning = false;

  function trimmed(text) { return String(text === undefined || text === null ? '' : text).trim(); }

  // What a detection found, less what is already a station.
  function candidatesFrom(detected, printers) {
    var found = [];
    if (detected && detected.builtin === true) {
      found.push({name: t('auto.builtin'), kind: [{key: 'auto.builtin'}], endpoint: {kind: 'builtin'}});
    }
    ((detected && detected.queues) || []).forEach(function (queue) {
      found.push({name: String(queue), kind: [{key: 'auto.usb'}], endpoint: {kind: 'spooler', name: String(queue)}});
    });
    ((detected && detected.network) || []).forEach(function (probe) {
      var address = parseProbeAddress(probe && probe.address);
      var endpoint = {kind: 'socket', host: address.host, port: address.port};
      found.push({name: printerNameFromIdentity(probe && probe.identity) || endpoint.host,
        kind: [{key: 'auto.network'}, ' · ' + endpoint.host], endpoint: endpoint});
    });
    return found.filter(function (c) { return !hasStationAt(printers, c.endpoint); });
  }

  // A candidate becomes a new printer with the editor's defaults; it prints the receipt only
  // when no station does yet.
  function candidateStation(candidate, name, printers) {
    var station = newPrinter({endpoint: candidate.endpoint, name: name});
    station.id = newStationId('printer', printers);
    station.receivesReceipts = !(printers || []).some(function (p) { return p && p.receivesReceipts; });
    return station;
  }

  // Adds a candidate as a new station through Save; answers the station, or null when it was
  // not added (the save failed, or the settings already hold that printer).
  function addCandidate(candidate, name) {
    var added = null;
    return change(function (fresh) {
      fresh.printers = fresh.printers || [];
      if (hasStationAt(fresh.printers, candidate.endpoint)) return false;
      added = candidateStation(candidate, name, fresh.printers);
      fresh.printers.push(added);
      return true;
    }).then(function (ok) {
      wizard.candidates = wizard.candidates.filter(function (c) { return !stationAt(c.endpoint); });
      renderWizard();
      return ok && added && stationById(added.id) ? added : null;
    });
  }

  function stationById(id) {
    var printers = config.printers || [];
    for (var i = 0; i < printers.length; i++) if (printers[i] && printers[i].id === id) return printers[i];
    return null;
  }

  // The automatic search reports in the wizard and on Home, where an activated till lands.
  function showAuto(key, vars, tone) {
    var lines = Array.isArray(key) ? key : [{key: key, vars: vars}];
    showNotice($('setup-auto-notice'), lines, tone);
    showNotice($('auto-notice'), lines, tone);
  }

  // After a key was checked: when the settings hold no station yet, look for printers; one
  // found becomes the till's printer and prints its test ticket, several wait for the
  // Printers step.
  function autoDetect() {
    if (autoDetectRunning || (config.printers || []).length > 0) return Promise.resolve();
    autoDetectRunning = true;
    showAuto('auto.searching', null, 'neutral');
    return invoke('detect_printers').then(function (detected) {
      var found = candidatesFrom(detected, config.printers);
      if (found.length === 0) {
        showAuto('auto.none', null, 'warn');
        return;
      }
      if (found.length > 1) {
        wizard.candidates = found;
        renderWizard();
        showAuto('auto.many', {n: found.length}, 'ok');
        return;
      }
      var candidate = found[0];
      return addCandidate(candidate, t('auto.station')).then(function (station) {
        if (!station) return;
        return invoke('print_test_ticket', {printer: station}).then(function () {
          noteTestPrint(station.id, true);
          showAuto('auto.single', {name: candidate.name}, 'ok');
        }, function (err) {
          noteTestPrint(station.id, false, err);
          showAuto('auto.singleFail', {name: candidate.name}, 'warn');
        });
      });
    }).then(null, function (err) {
      showAuto(errorLines(err), null, 'alarm');
    }).then(function () {
      autoDetectRunning = false;
      renderWizard();
    });
  }

  // --- The activation screen

  var activationTimer = null;

  function setActivationStatus(state, key, vars) {
    var line = $('act-status');
    line.setAttribute('data-state', state);
    if (Array.isArray(key)) showText(line, function () { return key.map(textOf).join('\n'); });
    else if (key) showKey(line, key, vars);
    else showText(line, function () { return ''; });
  }

  function updateConnectButton() {
    $('act-go').disabled = trimmed($('act-key').value) === '';
  }

  function showActivation() {
    $('act-key').value = config.apiKey || '';
    updateConnectButton();
    setActivationStatus('idle');
    $('activation').hidden = false;
    $('act-key').focus();
  }

  function hideActivation() {
    $('activation').hidden = true;
  }

  function signInWithBrowser() {
    return invoke('open_connect_page').then(function () {
      setActivationStatus('working', 'activate.waiting');
    }, function (err) {
      console.warn('[zelmo] could not open the browser:', err);
      setActivationStatus('bad', 'activate.browserFailed');
      $('act-key').focus();
    });
  }

  function connect(byLink) {
    var key = trimmed($('act-key').value);
    if (!key) return Promise.resolve();
    var button = $('act-go');
    button.disabled = true;
    setActivationStatus('working', 'activate.working');
    return invoke('test_connection', {apiUrl: config.apiUrl || '', apiKey: key}).then(function (branch) {
      setActivationStatus('ok', 'activate.ok', {branch: errorText(branch)});
      return change(function (fresh) {
        fresh.apiKey = key;
        fresh.onboarded = true;
        return true;
      }).then(function (saved) {
        if (!saved || !config.onboarded) {
          // Not paired after all: saying "connected" would send the till into service
          // without its key.
          setActivationStatus('bad', 'err.save');
          updateConnectButton();
          return;
        }
        // The control channel reads the key from the settings, so it opens only now that
        // the save has landed.
        invoke('ensure_control_channel').then(null, function (err) {
          console.warn('[zelmo] could not open the control channel:', err);
        });
        autoDetect();
        clearTimeout(activationTimer);
        activationTimer = setTimeout(function () {
          hideActivation();
          if (byLink) {
            invoke('open_pos_with_session').then(null, function (err) {
              console.warn('[zelmo] could not open the signed-in POS:', err);
            });
          }
        }, ACTIVATION_HIDE_MS);
      });
    }, function (err) {
      setActivationStatus('bad', errorLines(err));
      updateConnectButton();
    });
  }

  // A key that came by link: while the till is not paired, it fills the field and connects.
  function takeKeyFromLink() {
    if (!configLoaded || config.onboarded) return Promise.resolve();
    return invoke('take_activation_key').then(null, function () { return null; }).then(function (key) {
      if (typeof key !== 'string' || trimmed(key) === '' || config.onboarded) return;
      if (wizard.open) {
        // The wizard stands over the activation screen: the key is checked where the manager
        // is looking, on its first step.
        $('setup-key').value = trimmed(key);
        wizard.tested = false;
        wizard.step = 0;
        renderWizard();
        return checkWizardKey();
      }
      if ($('activation').hidden) showActivation();
      $('act-key').value = key;
      updateConnectButton();
      connect(true);
    });
  }

  // Start-up: a till whose settings were read and say it is not paired shows the activation
  // screen (an unreadable settings file shows its error instead: nothing could be saved).
  function startActivation() {
    if (!configLoaded || config.onboarded) return Promise.resolve();
    showActivation();
    return takeKeyFromLink();
  }

  // --- The setup wizard

  function chooseEnvironment() {
    var pos = trimmed(config.posUrl);
    var api = trimmed(config.apiUrl);
    var names = ['prod', 'develop'];
    if (config.onboarded) {
      // A till in service keeps its addresses until the manager picks a preset: a hidden
      // preset must never replace a custom back end at Finish.
      for (var k = 0; k < names.length; k++) {
        var preset = ENVIRONMENTS[names[k]];
        if (preset.posUrl === pos && preset.apiUrl === api) return {name: names[k], preset: preset};
      }
      return {name: 'custom', preset: {apiUrl: config.apiUrl || '', posUrl: config.posUrl || ''}};
    }
    for (var i = 0; i < names.length; i++) {
      if (ENVIRONMENTS[names[i]].posUrl === pos) return {name: names[i], preset: ENVIRONMENTS[names[i]]};
    }
    if (pos) return {name: 'custom', preset: {apiUrl: config.apiUrl || '', posUrl: config.posUrl || ''}};
    var name = devMode ? 'develop' : 'prod';
    return {name: name, preset: ENVIRONMENTS[name]};
  }

  function chooseEnvironmentByHand() {
    var name = $('setup-env').value;
    if (!ENVIRONMENTS[name]) return;
    $('setup-api-url').value = ENVIRONMENTS[name].apiUrl;
    $('setup-pos-url').value = ENVIRONMENTS[name].posUrl;
  }

  // By request (the activation screen, "Run setup again") it opens on a paired till too.
  function openWizard(byRequest, typedKey) {
    if (!byRequest && config.onboarded) return;
    var env = chooseEnvironment();
    $('setup-env').value = env.name;
    $('setup-api-url').value = env.preset.apiUrl;
    $('setup-pos-url').value = env.preset.posUrl;
    $('setup-advanced').hidden = !devMode;
    var saved = trimmed(config.apiKey);
    var key = trimmed(typedKey) || config.apiKey || '';
    $('setup-key').value = key;
    // Opened by request with the key the settings already hold: that key is taken as checked.
    wizard.tested = !!byRequest && saved !== '' && trimmed(key) === saved;
    wizard.step = 0;
    wizard.open = true;
    showNotice($('setup-test-notice'), [], 'neutral');
    showNotice($('setup-pos-notice'), [], 'neutral');
    showNotice($('setup-scan-notice'), [], 'neutral');
    showNotice($('setup-notice'), [], 'neutral');
    renderWizard();
    $('setup').hidden = false;
  }

  function setUpMyself() {
    var key = trimmed($('act-key').value);
    hideActivation();
    openWizard(true, key);
  }

  function closeWizard() {
    wizard.open = false;
    $('setup').hidden = true;
  }

  // Leaves without Finish: nothing the wizard holds is saved, and a till not yet paired is
  // back on the activation screen.
  function leaveWizard() {
    closeWizard();
    if (configLoaded && !config.onboarded) showActivation();
  }

  function placeText(endpoint) {
    if (!endpoint) return '';
    if (endpoint.kind === 'socket') {
      return addressText(String(endpoint.host || ''), endpoint.port);
    }
    if (endpoint.kind === 'spooler') return String(endpoint.name || '');
    return t('auto.builtin');
  }

  function stationRow(station, extra) {
    var li = element('li');
    li.setAttribute('data-id', station.id);
    var text = li.appendChild(element('span', 'grow'));
    text.appendChild(element('span', 'station-name', station.collectionName || station.id));
    text.appendChild(element('small', 'mono', placeText(station.endpoint)));
    if (extra) extra(li);
    return li;
  }

  function renderPrintersStep() {
    var stations = $('setup-stations');
    stations.textContent = '';
    var active = activeStations();
    active.forEach(function (station) { stations.appendChild(stationRow(station)); });
    var list = $('setup-candidates');
    list.textContent = '';
    // A printer added some other way (the editor's "Add by hand") is no longer a candidate.
    wizard.candidates = wizard.candidates.filter(function (c) { return !stationAt(c.endpoint); });
    wizard.candidates.forEach(function (candidate) {
      var li = element('li');
      var text = li.appendChild(element('span', 'grow'));
      text.appendChild(element('span', 'candidate-name', candidate.name));
      showText(text.appendChild(element('small')), function () { return candidate.kind.map(textOf).join(''); });
      li.appendChild(actionButton('auto.add', 'add', function (add) {
        add.disabled = true;
        addCandidate(candidate, candidate.name);
      }));
      list.appendChild(li);
    });
    $('setup-printers-empty').hidden = active.length > 0 || wizard.candidates.length > 0;
  }

  function renderTestStep() {
    var list = $('setup-tests');
    list.textContent = '';
    var active = activeStations();
    active.forEach(function (station) {
      list.appendChild(stationRow(station, function (li) {
        var state = element('span', 'state');
        var result = wizard.results[station.id];
        state.setAttribute('data-result', result === true ? 'printed' : result === false ? 'failed' : 'none');
        var reason = result === false ? wizard.reasons[station.id] : null;
        if (reason) showText(state, function () { return reason.map(textOf).join(' '); });
        else showKey(state, result === true ? 'setup.4.printed' : result === false ? 'setup.4.noResponse' : 'setup.4.notTested');
        var running = !!wizard.printing[station.id];
        var test = actionButton(running ? 'setup.4.printing' : 'btn.testPrint', 'test', function () { testPrint(station); });
        test.disabled = running;
        li.appendChild(state);
        li.appendChild(test);
      }));
    });
    $('setup-tests-empty').hidden = active.length > 0;
    var notPrinted = active.filter(function (s) { return wizard.results[s.id] !== true; }).length;
    if (notPrinted > 0 && active.length > 0) showNotice($('setup-warn'), [{key: 'setup.4.warn', vars: {n: notPrinted}}], 'warn');
    else showNotice($('setup-warn'), [], 'warn');
  }

  // A printer that answered it cannot print (out of paper, cover open, offline) is shown with
  // its reason; one that did not answer is "No response".
  function noteTestPrint(id, printed, err) {
    wizard.results[id] = printed;
    var text = printed ? '' : errorText(err);
    wizard.reasons[id] = text.indexOf(' reports: ') !== -1 ? errorLines(err) : null;
  }

  function testPrint(station) {
    wizard.printing[station.id] = true;
    renderWizard();
    return invoke('print_test_ticket', {printer: station}).then(function () {
      noteTestPrint(station.id, true);
    }, function (err) {
      noteTestPrint(station.id, false, err);
    }).then(function () {
      delete wizard.printing[station.id];
      renderWizard();
    });
  }

  function renderWizard() {
    if (!wizard.open) return;
    var step = wizard.step;
    var panes = document.querySelectorAll('#setup .setup-pane');
    for (var i = 0; i < panes.length; i++) panes[i].hidden = Number(panes[i].dataset.pane) !== step;
    var marks = document.querySelectorAll('#setup-steps li');
    for (var j = 0; j < marks.length; j++) {
      var n = Number(marks[j].dataset.step);
      marks[j].setAttribute('data-state', n === step ? 'current' : n < step ? 'done' : 'todo');
      if (n === step) marks[j].setAttribute('aria-current', 'step');
      else marks[j].removeAttribute('aria-current');
    }
    $('setup-back').disabled = step === 0;
    var next = $('setup-next');
    showKey(next, step === LAST_STEP ? 'setup.finish' : 'setup.next');
    next.disabled = step === 0 && !wizard.tested;
    var skip = $('setup-skip');
    skip.disabled = !wizard.tested;
    skip.hidden = step === LAST_STEP;
    // The search's news concerns the steps up to the printers; the test step has its own.
    $('setup-auto-notice').classList.toggle('past', step === LAST_STEP);
    if (step === 2) renderPrintersStep();
    if (step === LAST_STEP) renderTestStep();
  }

  function checkWizardKey() {
    var button = $('setup-test');
    var notice = $('setup-test-notice');
    button.disabled = true;
    showNotice(notice, [{key: 'set.testing'}], 'neutral');
    return invoke('test_connection', {apiUrl: trimmed($('setup-api-url').value), apiKey: trimmed($('setup-key').value)})
      .then(function (branch) {
        wizard.tested = true;
        showNotice(notice, [{key: 'set.connected', vars: {branch: errorText(branch)}}], 'ok');
        autoDetect();
      }, function (err) {
        wizard.tested = false;
        showNotice(notice, errorLines(err), 'alarm');
      }).then(function () {
        button.disabled = false;
        renderWizard();
      });
  }

  function openPosFromWizard() {
    var notice = $('setup-pos-notice');
    return invoke('open_pos').then(function (url) {
      showNotice(notice, [{key: 'setup.2.opened', vars: {url: errorText(url)}}], 'ok');
    }, function (err) {
      showNotice(notice, errorLines(err), 'alarm');
    });
  }

  function searchFromWizard() {
    var button = $('setup-scan');
    var notice = $('setup-scan-notice');
    button.disabled = true;
    showKey(button, 'find.scanning');
    showNotice(notice, [], 'neutral');
    return invoke('detect_printers').then(function (detected) {
      wizard.candidates = candidatesFrom(detected, config.printers);
      if (wizard.candidates.length === 0) showNotice(notice, [{key: 'find.none'}], 'warn');
    }, function (err) {
      showNotice(notice, errorLines(err), 'alarm');
    }).then(function () {
      button.disabled = false;
      showKey(button, 'find.scan');
      renderWizard();
    });
  }

  // The key is saved only at Finish, so the editor reads the catalogue with the one checked.
  function addByHand() {
    var checked = null;
    var key = trimmed($('setup-key').value);
    if (wizard.tested && key) checked = {apiUrl: trimmed($('setup-api-url').value) || trimmed(config.apiUrl), apiKey: key};
    openPrinterEditor({checked: checked});
  }

  function finishWizard() {
    var apiUrl = trimmed($('setup-api-url').value);
    var posUrl = trimmed($('setup-pos-url').value);
    var key = trimmed($('setup-key').value);
    var button = $('setup-next');
    button.disabled = true;
    return change(function (fresh) {
      if (apiUrl) fresh.apiUrl = apiUrl;
      if (posUrl) fresh.posUrl = posUrl;
      if (key) fresh.apiKey = key;
      fresh.onboarded = true;
      return true;
    }).then(function (saved) {
      if (saved && config.onboarded) {
        closeWizard();
        return;
      }
      showNotice($('setup-notice'), [{key: 'err.save'}], 'alarm');
      renderWizard();
    });
  }

  function wizardForward() {
    if (wizard.step < LAST_STEP) {
      if (wizard.step === 0 && !wizard.tested) return;
      wizard.step++;
      renderWizard();
      return;
    }
    finishWizard();
  }

  function wizardBack() {
    if (wizard.step > 0) wizard.step--;
    renderWizard();
  }

  function wireSetup() {
    $('act-key').addEventListener('input', updateConnectButton);
    $('act-form').addEventListener('submit', function (e) {
      e.preventDefault();
      if (!$('act-go').disabled) connect(false);
    });
    $('act-browser').addEventListener('click', signInWithBrowser);
    $('act-advanced').addEventListener('click', setUpMyself);
    $('setup-env').addEventListener('change', chooseEnvironmentByHand);
    var toCustom = function () { $('setup-env').value = 'custom'; };
    $('setup-api-url').addEventListener('input', toCustom);
    $('setup-pos-url').addEventListener('input', toCustom);
    $('setup-key').addEventListener('input', function () {
      wizard.tested = false;
      showNotice($('setup-test-notice'), [], 'neutral');
      renderWizard();
    });
    $('setup-test').addEventListener('click', checkWizardKey);
    $('setup-open-pos').addEventListener('click', openPosFromWizard);
    $('setup-scan').addEventListener('click', searchFromWizard);
    $('setup-manual').addEventListener('click', addByHand);
    $('setup-next').addEventListener('click', wizardForward);
    $('setup-back').addEventListener('click', wizardBack);
    $('setup-close').addEventListener('click', leaveWizard);
    $('setup-skip').addEventListener('click', function () { if (wizard.tested) finishWizard(); });
    $('btn-rerun').addEventListener('click', function () { openWizard(true); });
    try {
      window.__ZELMO__.listen('zelmo://activation-key', function () { takeKeyFromLink(); });
    } catch (err) {
      console.warn('[zelmo] event stream unavailable:', err);
    }
  }

  // ---------------------------------------------------------------------------------------
