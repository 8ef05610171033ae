  // Wiring and start-up
  // ---------------------------------------------------------------------------------------

  function showTab(name) {
    var pages = document.querySelectorAll('.page');
    for (var i = 0; i < pages.length; i++) pages[i].hidden = pages[i].dataset.page !== name;
    var tabs = document.querySelectorAll('.tab');
    for (var j = 0; j < tabs.length; j++) tabs[j].setAttribute('aria-selected', String(tabs[j].dataset.tab === name));
  }

  function onTouchTablet() {
    var ua = navigator.userAgent || '';
    return /Android|iPad|iPhone/.test(ua) || (/Macintosh/.test(ua) && navigator.maxTouchPoints > 1);
  }

  function wire() {
    var keys = document.querySelectorAll('.lang-key');
    for (var i = 0; i < keys.length; i++) {
      keys[i].addEventListener('click', function (e) { setLanguage(e.currentTarget.dataset.lang); });
    }
    var tabs = document.querySelectorAll('.tab');
    for (var j = 0; j < tabs.length; j++) {
      tabs[j].addEventListener('click', function (e) { showTab(e.currentTarget.dataset.tab); });
    }
    $('btn-switch').addEventListener('click', toggleAgent);
    $('btn-open-pos').addEventListener('click', function () { invoke('open_pos').then(actionDone, showError); });
    $('btn-monitor').addEventListener('click', function () { invoke('open_order_monitor').then(actionDone, showError); });
    $('btn-kitchen').addEventListener('click', toggleKitchen);
    $('btn-feed-clear').addEventListener('click', clearFeed);
    $('gauge-queue').addEventListener('click', openQueue);
    $('btn-queue-clear').addEventListener('click', clearQueue);
    wirePrinters();
    $('settings-form').addEventListener('submit', function (e) { e.preventDefault(); saveSettings(); });
    $('f-pos-domain').addEventListener('change', choosePosSite);
    $('btn-test').addEventListener('click', testConnection);
    $('btn-admin').addEventListener('click', testAdmin);
    $('btn-logs').addEventListener('click', openLogs);
    $('btn-logs-refresh').addEventListener('click', readLogs);
    $('btn-logs-folder').addEventListener('click', function () {
      invoke('open_logs').then(null, function (err) { $('logs-text').textContent = errorText(err); });
    });
    var closers = document.querySelectorAll('[data-close]');
    for (var k = 0; k < closers.length; k++) {
      closers[k].addEventListener('click', function (e) { e.currentTarget.closest('dialog').close(); });
    }
    $('opt-pos-v1').value = POS_SITE_V1;
    $('opt-pos-v2').value = POS_SITE_V2;
    wireSetup();
  }

  // The film grain: random grey pixels at the window's size, painted again after a resize.
  function paintGrain() {
    var canvas = document.createElement('canvas');
    canvas.className = 'grain';
    canvas.setAttribute('aria-hidden', 'true');
    document.body.appendChild(canvas);
    var paint = function () {
      var w = Math.min(window.innerWidth || 0, 4096), h = Math.min(window.innerHeight || 0, 4096);
      var g = canvas.getContext && canvas.getContext('2d');
      if (!g || w < 1 || h < 1) return;
      canvas.width = w;
      canvas.height = h;
      var image = g.createImageData(w, h);
      var px = image.data;
      for (var i = 0; i < px.length; i += 4) {
        var v = Math.random() * 255;
        px[i] = px[i + 1] = px[i + 2] = v;
        px[i + 3] = 255;
      }
      g.putImageData(image, 0, 0);
    };
    var timer = null;
    window.addEventListener('resize', function () {
      clearTimeout(timer);
      timer = setTimeout(paint, 200);
    });
    paint();
  }

  // The live lamp's slow pulse: a few opacity steps a second from a timer, stopped while the
  // lamp is not live or the page is out of sight. A CSS animation would have the engine draw
  // the window every frame, which on a till painting in software costs a core.
  var PULSE_LEVELS = [1, 0.72, 0.45, 0.72];
  var PULSE_STEP_MS = 700;
  var pulseTimer = null;
  var pulseStep = 0;
  function pulseLamp() {
    pulseTimer = null;
    var lamp = $('lamp');
    if (lamp.getAttribute('data-state') !== 'live' || document.visibilityState === 'hidden') {
      pulseStep = 0;
      lamp.style.opacity = '';
      return;
    }
    pulseStep = (pulseStep + 1) % PULSE_LEVELS.length;
    lamp.style.opacity = String(PULSE_LEVELS[pulseStep]);
    pulseTimer = setTimeout(pulseLamp, PULSE_STEP_MS);
  }
  function startPulse() {
    if (pulseTimer === null) pulseTimer = setTimeout(pulseLamp, PULSE_STEP_MS);
  }

  var coverGone = false;
  function removeCover() {
    if (coverGone) return;
    coverGone = true;
    document.documentElement.dataset.boot = 'ready';
    var cover = $('boot');
    if (!cover) return;
    cover.classList.add('done');
    cover.setAttribute('aria-busy', 'false');
    setTimeout(function () { cover.hidden = true; }, 300);
  }

  function start() {
    setTimeout(removeCover, BOOT_COVER_MAX_MS);                           // 1
    wire();                                                               // 2
    paintGrain();
    document.addEventListener('visibilitychange', startPulse);
    applyLanguage();
    showTab('home');
    invoke('is_dev').then(function (dev) { return dev === true; }, function () { return false; })
      .then(function (dev) {                                              // 3
        devMode = dev;
        $('advanced').hidden = !dev;
        if (onTouchTablet()) {
          $('btn-monitor').hidden = true;
          $('local-section').hidden = true;
        }
        return invoke('codepages').then(fillCodepages, function (err) {   // 4
          console.warn('[zelmo] codepages unavailable:', err);
        });
      })
      .then(ensureCatalog)                                                // 5
      .then(function () {                                                 // 6
        return loadConfig().then(renderConfig, function () {
          showProblems([], 'warn');
          renderConfig();
        });
      })
      .then(function () {
        invoke('config_location').then(function (path) {
          showKey($('config-path'), 'set.configPath', {path: errorText(path)});
        }, function () {});
        return renderLocalPrinters();                                     // 7
      })
      .then(refreshStatus)                                                // 8
      .then(startActivation)                                              // 9
      .then(function () {
        removeCover();                                                    // 10
        try {                                                             // 11
          window.__ZELMO__.listen('zelmo://agent', onAgentEvent);
        } catch (err) {
          console.warn('[zelmo] event stream unavailable:', err);
        }
        setInterval(refreshStatus, STATUS_REFRESH_MS);                    // 12
        invoke('app_version').then(function (v) {                        // 13
          $('version').textContent = 'v' + String(v);
        }, function () {});
        if (!devMode) {                                                   // 14
          checkForUpdates();
          setInterval(checkForUpdates, UPDATE_CHECK_MS);
        }
      })
      .then(null, function (err) {
        console.warn('[zelmo] start-up failed:', err);
        removeCover();
      });
  }

  // The page's own functions, for the tests that drive it in a browser.
  window.zelmoPanel = Object.freeze({
    t: t,
    texts: TEXTS,
    mapError: mapError,
    errorLines: errorLines,
    shortOrderNumber: shortOrderNumber,
    stationName: function (id) { return textOf(stationName(id)); },
    problemText: function (problems) { return (problems || []).map(function (p) { var l = problemLine(p); return t(l.key, l.vars); }); },
    describeEvent: function (ev) { var r = describeEvent(ev); return r.raw !== undefined ? r.raw : t(r.key, r.vars) + (r.suffix || ''); },
    refreshStatus: refreshStatus,
    checkForUpdates: checkForUpdates,
    posSites: [POS_SITE_V1, POS_SITE_V2]
  });

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
