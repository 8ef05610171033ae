  // ---------------------------------------------------------------------------------------
  // Commands
  // ---------------------------------------------------------------------------------------

  function invoke(name, args) {
    var bridge = window.__ZELMO__;
    if (!bridge) return Promise.reject('the program bridge is missing');
    try {
      return Promise.resolve(bridge.invoke(name, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function errorText(err) {
    if (err === undefined || err === null) return '';
    if (typeof err === 'string') return err;
    if (err instanceof Error) return err.message;
    try { return JSON.stringify(err); } catch (e) { return String(err); }
  }

  var ERROR_MAP = [
    // A ticket some of whose bytes reached the printer before the connection broke: the
    // kitchen may hold half of it (the worker's text: "write to ... failed after N bytes").
    [[/failed after [1-9][0-9]* bytes/], 'err.cutShort'],
    [['unauthorized', 'token was rejected'], 'err.auth'],
    [['paper'], 'err.paper'],
    [['cover'], 'err.cover'],
    // A printer that says it is offline is the printer's trouble, not a paused agent.
    [['unreachable', 'connection refused', 'timed out', 'timeout', 'os error 61', 'os error 65', 'reports: offline'], 'err.printer'],
    [['network', 'dns', 'resolve'], 'err.network'],
    [['not a valid url', 'invalid url'], 'err.address'],
    [['offline', 'not running'], 'err.stopped'],
    [['second display', 'second monitor'], 'err.noMonitor']
  ];

  // Sentences the program writes for people that the panel has its own words for.
  var PROGRAM_TEXTS = {
    'No API key \u2014 the agent cannot receive orders.': 'prob.noKey',
    'No API URL.': 'prob.noUrl',
    'No printers configured.': 'prob.noPrinters',
    'Every printer is disabled \u2014 nothing will print.': 'prob.allDisabled',
    'Two printers share an id.': 'prob.duplicateId'
  };

  function mappedKey(text) {
    var lower = text.toLowerCase();
    for (var i = 0; i < ERROR_MAP.length; i++) {
      for (var j = 0; j < ERROR_MAP[i][0].length; j++) {
        var match = ERROR_MAP[i][0][j];
        if (match instanceof RegExp ? match.test(lower) : lower.indexOf(match) !== -1) return ERROR_MAP[i][1];
      }
    }
    return null;
  }

  // The program's texts for people begin with a capital and end with a full stop; its
  // technical texts are lower case.
  function forPeople(line) {
    return Object.prototype.hasOwnProperty.call(PROGRAM_TEXTS, line) || /^\p{Lu}.*[.!?]$/u.test(line);
  }

  // The key of the text an error is shown as; the first matching row wins.
  function mapError(err) {
    var key = mappedKey(errorText(err));
    if (key) return key;
    console.warn('[zelmo] unrecognised error:', err);
    return 'err.unknown';
  }

  // The lines an error is shown as: the mapped text; else the program's own sentences (in the
  // panel's words where it has them); else err.unknown.
  function errorLines(err) {
    var text = errorText(err);
    var key = mappedKey(text);
    if (key) return [{key: key}];
    var lines = text.split('\n').map(function (l) { return l.trim(); }).filter(function (l) { return l !== ''; });
    if (lines.length > 0 && lines.every(forPeople)) {
      return lines.map(function (l) {
        return Object.prototype.hasOwnProperty.call(PROGRAM_TEXTS, l) ? {key: PROGRAM_TEXTS[l]} : l;
      });
    }
    return [{key: mapError(err)}];
  }

  // ---------------------------------------------------------------------------------------
  // State
  // ---------------------------------------------------------------------------------------

  function emptyConfig() {
    return {
      apiUrl: '', apiKey: '', printers: [], failoverTo: null, posUrl: '', posCacheHours: 2,
      autoOpenPos: true, autoStart: true, onboarded: false, posDomainMigrated: true,
      kitchenPaused: false
    };
  }

  var config = emptyConfig();
  var configLoaded = false;
  // key: the unsaved key it was read with (the wizard's checked one); null: the saved key.
  var catalog = {categories: [], channels: [], error: null, loaded: false, key: null};
  var devMode = false;
  var pendingInstall = null;
  var installTrying = false;

  function $(id) { return document.getElementById(id); }

  // Station name of an id: its collectionName, else the id up to its first "-", else the
  // word for printer.
  function stationName(id) {
    var printers = config.printers || [];
    for (var i = 0; i < printers.length; i++) {
      if (printers[i] && printers[i].id === id && printers[i].collectionName) return printers[i].collectionName;
    }
    if (typeof id === 'string' && id !== '') {
      var head = id.split('-')[0];
      if (head) return head;
    }
    return {key: 'ev.printer'};
  }

  // The order number as the feed shows it: past the first six characters, without leading
  // zeros (the whole number when nothing is left); short numbers as they are.
  function shortOrderNumber(number) {
    if (number === undefined || number === null || number === '') return '?';
    var text = String(number);
    if (text.length <= 6) return text;
    var tail = text.slice(6).replace(/^0+/, '');
    return tail === '' ? text : tail;
  }

  function problemLine(problem) {
    var args = (problem && problem.args) || [];
    var code = problem && problem.code;
    var a = args[0] === undefined ? '' : args[0];
    if (code === 'failoverMissing') a = stationName(a);
    var b = args[1] === undefined ? '' : args[1];
    if (code === 'ticketCutShort') b = stationName(b);
    return {key: 'prob.' + code, vars: {a: a, b: b, c: args[2] === undefined ? '' : args[2]}};
  }

  // ---------------------------------------------------------------------------------------
  // Notices
  // ---------------------------------------------------------------------------------------

  function showNotice(el, lines, tone) {
    if (!lines || lines.length === 0) {
      el.hidden = true;
      el.textContent = '';
      el.__zelmoText = null;
      el.removeAttribute('data-i18n-dyn');
      return;
    }
    el.setAttribute('data-tone', tone || 'neutral');
    showText(el, function () { return lines.map(textOf).join('\n'); });
    el.hidden = false;
  }

  // The failure of the operator's last action; the status refresh that follows every action
  // would otherwise hide it at once.
  var ACTION_ERROR_MS = 15000;
  var actionError = null;

  // The problems notice: while the settings could not be read, that stays its first line,
  // and a recent action's failure comes next.
  function showProblems(lines, tone) {
    var lead = configLoaded ? [] : [{key: 'err.config'}];
    if (actionError && Date.now() < actionError.until) lead = lead.concat(actionError.lines);
    else actionError = null;
    // A failed start says what the settings' problems say: each line once.
    var shown = lead.map(textOf);
    var all = lead.concat(lines.filter(function (l) { return shown.indexOf(textOf(l)) === -1; }));
    showNotice($('problems'), all, lead.length ? 'warn' : tone);
  }

  function showError(err) {
    actionError = {lines: errorLines(err), until: Date.now() + ACTION_ERROR_MS};
    showProblems([], 'warn');
  }

  function actionDone() {
    actionError = null;
  }

  // ---------------------------------------------------------------------------------------
  // Status
  // ---------------------------------------------------------------------------------------

  function activeStations() {
    return (config.printers || []).filter(function (p) { return p && p.active; });
  }

  // A running agent prints orders only while its feed's subscription is acknowledged; until
  // then, and while it fails, the lamp warns and says why. A status without the feed's
  // state is taken as live.
  function feedLamp(running, status) {
    var feed = running ? status.feed : null;
    if (feed === 'connecting') return {state: 'warn', key: 'status.checking'};
    if (feed === 'disconnected') return {state: 'warn', key: 'ev.disconnected'};
    if (feed === 'degraded') return {state: 'warn', key: 'ev.degraded', vars: {n: status.feedAttempts || 1}};
    return {state: 'live', key: 'status.running'};
  }

  function refreshStatus() {
    return invoke('agent_status').then(function (status) {
      status = status || {};
      var running = !!status.running;
      var problems = status.problems || [];
      var lamp = feedLamp(running, status);
      $('lamp').setAttribute('data-state', running ? lamp.state : (problems.length ? 'alarm' : 'off'));
      startPulse();
      showKey($('status-text'), running ? lamp.key : 'status.stopped', lamp.vars);
      showKey($('btn-switch'), running ? 'btn.stop' : 'btn.start');
      $('gauge-queue-value').textContent = String(status.queueDepth || 0);
      $('gauge-printers-value').textContent = String(activeStations().length);
      showProblems(problems.map(problemLine), 'warn');
      if (pendingInstall && !status.queueDepth) tryPendingInstall();
    }, function () { /* the next refresh tries again */ });
  }

  // ---------------------------------------------------------------------------------------
  // Settings: load and save
  // ---------------------------------------------------------------------------------------

  function loadConfig() {
    return invoke('load_config').then(function (loaded) {
      config = loaded;
      configLoaded = true;
      return loaded;
    }, function (err) {
      console.warn('[zelmo] load_config failed:', err);
      throw err;
    });
  }

  var saveChain = Promise.resolve();

  // Runs one change: reads the settings again, lets `apply` change that fresh copy (it
  // answers false when there is nothing to save) and saves it. Changes run one at a time, so
  // no save writes over one made a moment before; nothing is saved from a copy that was
  // never read, and a change made behind the page (a new key) stays unless this change is
  // the one that touches it.
  function change(apply) {
    var run = function () {
      if (!configLoaded) {
        showProblems([], 'warn');
        return Promise.resolve(false);
      }
      return loadConfig().then(function (fresh) {
        if (apply(fresh) === false) {
          renderConfig();
          return true;
        }
        return save(fresh);
      }, function () {
        showProblems([{key: 'err.config'}], 'warn');
        return false;
      });
    };
    var result = saveChain.then(run, run);
    saveChain = result.then(function () {}, function () {});
    return result;
  }

  function save(fresh) {
    return invoke('save_config', {config: fresh}).then(function (problems) {
      config = fresh;
      renderConfig();
      showProblems((problems || []).map(problemLine), 'warn');
      invoke('restart_agent').then(refreshStatus, refreshStatus);
      return true;
    }, function (err) {
      console.warn('[zelmo] save_config failed:', err);
      showProblems([{key: 'err.save'}], 'warn');
      return false;
    });
  }

  function renderConfig() {
    renderStations();
    renderSettingsForm();
    renderKitchen();
    renderWizard();
    $('gauge-printers-value').textContent = String(activeStations().length);
  }

  // ---------------------------------------------------------------------------------------
  // Header
  // ---------------------------------------------------------------------------------------

  function toggleAgent() {
    var button = $('btn-switch');
    button.disabled = true;
    return invoke('agent_status').then(function (status) {
      return invoke(status && status.running ? 'stop_agent' : 'start_agent');
    }).then(actionDone, showError).then(function () {
      button.disabled = false;
      return refreshStatus();
    });
  }

