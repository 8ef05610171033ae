// The printer panel: the operator's instrument for the print agent. Everything it does goes
// through the program's commands and its "zelmo://agent" events; it keeps no state of its own
// beyond the language choice.
//
// Two rules hold throughout. Outside values (station names, summaries, errors, log lines)
// only ever enter the page as text (textContent, option text, input values), never as
// markup. And the settings file is never written from a stale copy: every change re-reads
// the settings, applies only what that change touched and saves, one change at a time.
(function () {
  'use strict';

  // Written by the build from the deployment settings.
  var POS_SITE_V1 = '%POS_SITE_V1%';
  var POS_SITE_V2 = '%POS_SITE_V2%';
  var updaterScript = '%UPDATER_JS%';

  var STATUS_REFRESH_MS = 4000;
  var UPDATE_CHECK_MS = 360 * 60 * 1000;
  var BOOT_COVER_MAX_MS = 10000;
  var FEED_MAX_ROWS = 200;

  // ---------------------------------------------------------------------------------------
  // Texts
  // ---------------------------------------------------------------------------------------

  // key: [Mongolian, English]
  var TEXTS = {
    'app.subtitle': ['ХЭВЛЭХ ПРОГРАМ', 'PRINTING'],
    'status.label': ['Төлөв', 'Status'],
    'status.checking': ['Шалгаж байна', 'Checking'],
    'status.running': ['Захиалга хэвлэж байна', 'Printing orders'],
    'status.stopped': ['Түр зогссон', 'Paused'],
    'tab.home': ['Нүүр', 'Home'],
    'tab.printers': ['Хэвлэгч', 'Printers'],
    'tab.settings': ['Тохиргоо', 'Settings'],
    'gauge.queue': ['Дараалал', 'Queue'],
    'gauge.printers': ['Ажиллаж буй хэвлэгч', 'Printers in use'],
    'gauge.branch': ['Салбар', 'Branch'],
    'activity.title': ['Үйл явдал', 'Activity'],
    'activity.clear': ['Цэвэрлэх', 'Clear'],
    'activity.empty': ['Одоогоор юу ч болоогүй байна.', 'Nothing has happened yet.'],
    'activity.cleared': ['Жагсаалтыг цэвэрлэлээ.', 'Activity cleared.'],
    'btn.start': ['Эхлүүлэх', 'Start'],
    'btn.stop': ['Зогсоох', 'Pause'],
    'btn.openPos': ['POS нээх', 'Open POS'],
    'btn.openMonitor2': ['Дэлгэц 2', 'Second monitor'],
    'btn.preview': ['Урьдчилан харах', 'Preview'],
    'btn.testPrint': ['Туршиж хэвлэх', 'Test print'],
    'btn.edit': ['Засах', 'Edit'],
    'btn.remove': ['Устгах', 'Remove'],
    'btn.cancel': ['Болих', 'Cancel'],
    'btn.savePrinter': ['Хэвлэгчийг хадгалах', 'Save printer'],
    'btn.close': ['Хаах', 'Close'],
    'kitchen.title': ['Гал тогооны хэвлэлт', 'Kitchen printing'],
    'kitchen.hint': ['Зогсоосон үед гал тогооны хэвлэгч рүү захиалга хэвлэгдэхгүй.',
      'While stopped, no orders print at the kitchen printers.'],
    'kitchen.stop': ['Гал тогооны хэвлэлтийг зогсоох', 'Stop kitchen printing'],
    'kitchen.start': ['Гал тогооны хэвлэлтийг сэргээх', 'Resume kitchen printing'],
    'kitchen.paused': ['Гал тогооны хэвлэлт зогссон байна.', 'Kitchen printing is stopped.'],
    'queue.open': ['Дарааллыг харах', 'Show the queue'],
    'queue.title': ['Хэвлэх дараалал', 'Print queue'],
    'queue.lede': ['Хэвлэгдэхийг хүлээж буй болон хэвлэгдэж чадаагүй баримтууд.',
      'Tickets waiting to print and tickets that could not print.'],
    'queue.empty': ['Дараалал хоосон байна.', 'The queue is empty.'],
    'queue.waiting': ['Хүлээгдэж байна', 'Waiting'],
    'queue.failed': ['Хэвлэгдээгүй', 'Failed'],
    'queue.spooler': ['Windows дараалал', 'Windows queue'],
    'queue.order': ['Захиалга #{n}', 'Order #{n}'],
    'queue.ticket': ['Баримт', 'Ticket'],
    'queue.age': ['{n} минутын өмнө', '{n} min ago'],
    'queue.ageNow': ['Дөнгөж сая', 'Just now'],
    'queue.attempts': ['{n} удаа оролдсон', 'tried {n}×'],
    'queue.reprint': ['Дахин хэвлэх', 'Print again'],
    'queue.discard': ['Хаях', 'Discard'],
    'queue.clearAll': ['Бүгдийг хаях', 'Discard all'],
    'queue.confirmOne': ['Энэ баримтыг хаях уу? Энэ захиалга хэзээ ч хэвлэгдэхгүй.',
      'Discard this ticket? This order will never print.'],
    'queue.confirmAll': ['{n} баримтыг бүгдийг нь хаях уу? Эдгээр захиалга хэзээ ч хэвлэгдэхгүй.',
      'Discard all {n} tickets? These orders will never print.'],
    'queue.cleared': ['{n} баримтыг хаялаа.', 'Discarded {n} ticket(s).'],
    'queue.reprinted': ['Баримтыг дахин хэвлэхээр дараалалд орууллаа.', 'The ticket will print again.'],
    'queue.discarded': ['Баримтыг хаялаа.', 'Ticket discarded.'],
    'find.title': ['Сүлжээнээс хэвлэгч хайх', 'Find printers on the network'],
    'find.hint': ['Хэвлэгч асаалттай бөгөөд энэ компьютертэй нэг сүлжээнд байх ёстой.',
      'The printer must be switched on and on the same network as this computer.'],
    'local.title': ['Энэ компьютерт залгасан хэвлэгч', 'Printers plugged into this computer'],
    'local.hint': ['Windows-д суусан хэвлэгчүүд.', 'Printers installed in Windows.'],
    'local.empty': ['Хэвлэгч олдсонгүй.', 'No printers found.'],
    'local.refresh': ['Шинэчлэх', 'Refresh'],
    'yours.title': ['Таны хэвлэгчүүд', 'Your printers'],
    'yours.empty': ['Хэвлэгч нэмээгүй байна.', 'No printers yet.'],
    'station.on': ['Асаалттай', 'On'],
    'station.off': ['Унтраалттай', 'Off'],
    'set.connection': ['Холболт', 'Connection'],
    'set.key': ['Ресторанны түлхүүр', 'Restaurant key'],
    'set.key.hint': ['Zelmo-ээс өгсөн түлхүүр. Бусдад бүү үзүүлээрэй.',
      'The key Zelmo gave you. Do not show it to anyone.'],
    'set.test': ['Холболт шалгах', 'Check connection'],
    'set.testing': ['Шалгаж байна…', 'Checking…'],
    'set.connected': ['Холбогдлоо — {branch}', 'Connected — {branch}'],
    'set.failover': ['Нөөц хэвлэгч', 'Backup printer'],
    'set.failover.label': ['Хэвлэгч ажиллахгүй үед баримтыг хүлээн авах хэвлэгч',
      'Printer that takes over when another stops working'],
    'set.failover.hint': ['Хэвлэгч хариу өгөхгүй бол баримтыг энэ хэвлэгч рүү илгээнэ.',
      'When a printer does not respond, its tickets go to this one.'],
    'set.failover.none': ['Байхгүй', 'None'],
    'set.advanced': ['Нарийвчилсан тохиргоо', 'Advanced'],
    'set.advanced.hint': ['Zelmo-гийн ажилтан хэлсэн үед л өөрчилнө үү.',
      'Change these only when Zelmo staff ask you to.'],
    'set.apiUrl': ['Серверийн хаяг', 'Server address'],
    'set.posUrl': ['POS-ийн хаяг', 'POS address'],
    'set.posDomain': ['POS-ийн хувилбар', 'POS version'],
    'set.posDomain.v1': ['Хуучин POS (v1)', 'Old POS (v1)'],
    'set.posDomain.v2': ['Шинэ POS (v2)', 'New POS (v2)'],
    'set.posUrl.hint': ['Касс дээр нээгдэх POS-ийн хаяг. Дээрх POS-ийн хувилбарыг сонгоход бөглөгдөнө.', 'The address of the POS this till opens. Choosing the POS version above fills it in.'],
    'set.autoOpen': ['Програм эхлэхэд POS-ийг нээх', 'Open the POS when the app starts'],
    'set.autoOpen.hint': ['Касс асахад POS шууд гарч ирнэ.', 'The till shows the POS straight away.'],
    'set.autoStart': ['Компьютер асахад хэвлэх програмыг эхлүүлэх', 'Start printing when the computer starts'],
    'set.configPath': ['Тохиргооны файл: {path}', 'Settings file: {path}'],
    'set.admin': ['Админ суваг шалгах', 'Check admin channel'],
    'set.admin.ok': ['Админ суваг холбогдлоо — төхөөрөмж {device}', 'Admin channel connected — device {device}'],
    'set.logs': ['Бүртгэл харах', 'View log'],
    'set.rerun': ['Тохиргоог дахин хийх', 'Run setup again'],
    'set.save': ['Хадгалах', 'Save'],
    'set.saved': ['Хадгаллаа.', 'Saved.'],
    'logs.title': ['Програмын бүртгэл', 'Program log'],
    'logs.lede': ['Сүүлийн бичлэгүүд. Zelmo-д хандахдаа эндээс хуулж өгч болно.',
      'The latest entries. You can copy them for Zelmo when you ask for help.'],
    'logs.folder': ['Бүртгэлийн хавтсыг нээх', 'Open the log folder'],
    'logs.empty': ['Бүртгэл хоосон байна.', 'The log is empty.'],
    'ev.connected': ['Холбогдлоо — {branch}', 'Connected — {branch}'],
    'ev.order': ['#{n} захиалга ирлээ', 'Order #{n} arrived'],
    'ev.disconnected': ['Холболт тасарлаа', 'Connection lost'],
    'ev.degraded': ['Холбогдож чадахгүй байна ({n} удаа оролдлоо)', 'Trouble connecting ({n} tries so far)'],
    'ev.printed': ['#{n} — {station} дээр хэвлэгдлээ', '#{n} printed at {station}'],
    'ev.retrying': ['{station}: хэвлэж чадсангүй, дахин оролдож байна', '{station}: could not print, trying again'],
    'ev.alert': ['{station} анхаарал шаардаж байна: {message}', '{station} needs attention: {message}'],
    'ev.recovered': ['{station} эргэн ажиллаж эхэллээ', '{station} is working again'],
    'ev.failedOver': ['{from} ажиллахгүй байна — баримтыг {to} руу илгээв',
      '{from} is not responding — ticket sent to {to} instead'],
    'ev.abandoned': ['#{n}-г {station} дээр хэвлэж чадсангүй', 'Could not print #{n} at {station}'],
    'ev.printer': ['хэвлэгч', 'printer'],
    'upd.downloading': ['Шинэ хувилбар ({v}) татагдаж байна…', 'New version ({v}) downloading…'],
    'upd.waiting': ['Шинэ хувилбар ({v}) бэлэн боллоо — хэвлэх зүйл дуусмагц шинэчилнэ.',
      'New version ({v}) is ready — it will update once printing is finished.'],
    'upd.installing': ['{v} рүү шинэчилж, дахин эхлүүлж байна…', 'Updating to {v} and restarting…'],
    'upd.failed': ['Шинэчлэл болсонгүй. Дараа дахин оролдоно.', 'The update did not work. It will try again later.'],
    'upd.permission': ['Шинэчлэлийг суулгахын тулд зөвшөөрөл өгнө үү.', 'Allow the app to install updates to go on.'],
    'upd.installer': ['Суулгагчийг нээж байна…', 'Opening the installer…'],
    'prob.noKey': ['Ресторанны түлхүүр оруулаагүй байна — захиалга ирэхгүй. «Тохиргоо» хэсгээс оруулна уу.',
      'No restaurant key — orders cannot arrive. Add it under Settings.'],
    'prob.noUrl': ['Серверийн хаяг тодорхойгүй байна. «Тохиргоог дахин хийх» дарна уу.',
      'The server address is missing. Press Run setup again.'],
    'prob.noPrinters': ['Хэвлэгч нэмээгүй байна. «Хэвлэгч» хэсгээс нэмнэ үү.', 'No printers added yet. Add one under Printers.'],
    'prob.allDisabled': ['Бүх хэвлэгч унтраалттай байна — юу ч хэвлэгдэхгүй.', 'Every printer is switched off — nothing will print.'],
    'prob.failoverMissing': ['Нөөц хэвлэгчээр «{a}»-г сонгосон боловч тэр хэвлэгч ажиллахгүй байна. «Тохиргоо» хэсгээс өөрийг сонгоно уу.',
      'The backup printer "{a}" is not in use. Choose another one under Settings.'],
    'prob.duplicateId': ['Хоёр хэвлэгч ижил дугаартай байна. Нэгийг нь устгаад дахин нэмнэ үү.',
      'Two printers have the same id. Remove one and add it again.'],
    'prob.noCategories': ['«{a}» хэвлэгчид хоолны төрөл сонгоогүй бөгөөд баримт ч хэвлэхгүй тул юу ч хэвлэгдэхгүй.',
      '"{a}" has no dishes assigned and does not print receipts — nothing will ever print there.'],
    'prob.overlap': ['«{a}» болон «{b}» хоёр ижил {c} төрлийн хоол хэвлэнэ — хоёр газар давхар хэвлэгдэнэ.',
      '"{a}" and "{b}" share {c} kind(s) of dish — both will print the same items.'],
    'prob.noReceiptPrinter': ['Аль ч хэвлэгчид «Баримт хэвлэх» асаагаагүй байна. Аль хэвлэгч дээр баримт хэвлэгдэхийг тодорхойгүй болгож магадгүй.',
      'No printer has "Prints the receipt" turned on. Which one gets the customer\'s receipt is unpredictable.'],
    'err.printer': ['Хэвлэгчтэй холбогдож чадсангүй. Асаалттай эсэх, кабель болон сүлжээндээ холбогдсон эсэхийг шалгана уу.',
      'Can\'t reach the printer. Check that it is switched on and connected to the network.'],
    'err.paper': ['Хэвлэгчид цаас дууссан байна.', 'The printer is out of paper.'],
    'err.cover': ['Хэвлэгчийн тагийг хаана уу.', 'The printer\'s cover is open.'],
    'err.auth': ['Ресторанны түлхүүр буруу эсвэл хүчингүй болсон байна. Zelmo-ээс шинийг аваарай.',
      'The restaurant key is wrong or no longer valid. Ask Zelmo for a new one.'],
    'err.network': ['Интернэт холболт алга байна. Сүлжээгээ шалгана уу.', 'No internet connection. Please check your network.'],
    'err.address': ['Хаяг буруу байна. Дахин шалгана уу.', 'That address doesn\'t look right. Please check it.'],
    'err.stopped': ['Хэвлэх програм зогссон байна. Дээрх «Эхлүүлэх» товчийг дарна уу.', 'Printing is paused. Press Start at the top.'],
    'err.noMonitor': ['Хоёр дахь дэлгэц олдсонгүй. Монитороо холбоод дахин оролдоно уу.',
      'No second monitor detected. Connect a display and try again.'],
    'err.unknown': ['Алдаа гарлаа. Дахин оролдоно уу. Давтагдвал Zelmo-д хандана уу.',
      'Something went wrong. Please try again, and tell Zelmo if it keeps happening.'],
    'err.config': ['Тохиргоог уншиж чадсангүй. Програмыг хааж дахин нээнэ үү.',
      'Could not read the settings. Please close the app and open it again.'],
    'err.save': ['Хадгалж чадсангүй. Дахин оролдоно уу.', 'Could not save. Please try again.']
  };

  var lang = readLanguage();

  function readLanguage() {
    try {
      return window.localStorage.getItem('zelmo.lang') === 'en' ? 'en' : 'mn';
    } catch (e) {
      return 'mn';
    }
  }

  // A missing key shows the key itself, a missing language falls back to English, and a
  // placeholder without a value stays as written. Values are texts, or {key, vars} for a
  // text that is itself looked up (so a row changes language with the page).
  function t(key, vars) {
    var row = TEXTS[key];
    var text = row ? (lang === 'mn' && row[0] ? row[0] : row[1]) : key;
    if (!vars) return text;
    return text.replace(/\{(\w+)\}/g, function (whole, name) {
      if (!Object.prototype.hasOwnProperty.call(vars, name)) return whole;
      var value = vars[name];
      if (value && typeof value === 'object') return t(value.key, value.vars);
      return value === undefined || value === null ? whole : String(value);
    });
  }

  // Shows a text that is built again whenever the language changes.
  function showText(el, build) {
    el.__zelmoText = build;
    el.setAttribute('data-i18n-dyn', '');
    el.removeAttribute('data-i18n');
    el.textContent = build();
  }

  function showKey(el, key, vars) {
    if (!vars) {
      el.removeAttribute('data-i18n-dyn');
      el.__zelmoText = null;
      el.setAttribute('data-i18n', key);
      el.textContent = t(key);
      return;
    }
    showText(el, function () { return t(key, vars); });
  }

  function applyLanguage() {
    document.documentElement.lang = lang;
    var i, els = document.querySelectorAll('[data-i18n]');
    for (i = 0; i < els.length; i++) els[i].textContent = t(els[i].getAttribute('data-i18n'));
    els = document.querySelectorAll('[data-i18n-ph]');
    for (i = 0; i < els.length; i++) els[i].placeholder = t(els[i].getAttribute('data-i18n-ph'));
    els = document.querySelectorAll('[data-i18n-dyn]');
    for (i = 0; i < els.length; i++) if (els[i].__zelmoText) els[i].textContent = els[i].__zelmoText();
    els = document.querySelectorAll('.lang-key');
    for (i = 0; i < els.length; i++) els[i].setAttribute('aria-pressed', String(els[i].dataset.lang === lang));
  }

  function setLanguage(next) {
    lang = next === 'en' ? 'en' : 'mn';
    try {
      window.localStorage.setItem('zelmo.lang', lang);
    } catch (e) { /* no storage: the choice lasts as long as the page */ }
    applyLanguage();
  }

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
    [['unauthorized', 'token was rejected'], 'err.auth'],
    [['paper'], 'err.paper'],
    [['cover'], 'err.cover'],
    [['unreachable', 'connection refused', 'timed out', 'timeout', 'os error 61', 'os error 65'], 'err.printer'],
    [['network', 'dns', 'resolve'], 'err.network'],
    [['not a valid url', 'invalid url'], 'err.address'],
    [['offline', 'not running'], 'err.stopped'],
    [['second display', 'second monitor'], 'err.noMonitor']
  ];

  // The key of the text an error is shown as; the first matching row wins.
  function mapError(err) {
    var text = errorText(err).toLowerCase();
    for (var i = 0; i < ERROR_MAP.length; i++) {
      for (var j = 0; j < ERROR_MAP[i][0].length; j++) {
        if (text.indexOf(ERROR_MAP[i][0][j]) !== -1) return ERROR_MAP[i][1];
      }
    }
    console.warn('[zelmo] unrecognised error:', err);
    return 'err.unknown';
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
  var catalog = {categories: [], channels: [], error: null, loaded: false};
  var devMode = false;
  var lastStatus = null;
  var pendingInstall = null;
  var installTrying = false;
  var branchId = null;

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
    return {key: 'prob.' + code, vars: {a: a, b: args[1] === undefined ? '' : args[1], c: args[2] === undefined ? '' : args[2]}};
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
    showText(el, function () {
      return lines.map(function (line) {
        return typeof line === 'string' ? line : t(line.key, line.vars);
      }).join('\n');
    });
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
    if (actionError && Date.now() < actionError.until) lead.push(actionError.line);
    else actionError = null;
    var all = lead.concat(lines);
    showNotice($('problems'), all, lead.length ? 'warn' : tone);
  }

  function showError(err) {
    actionError = {line: {key: mapError(err)}, until: Date.now() + ACTION_ERROR_MS};
    showProblems([], 'warn');
  }

  function actionDone() {
    actionError = null;
  }

  // ---------------------------------------------------------------------------------------
  // Status
  // ---------------------------------------------------------------------------------------

  function activeStations() {
    return (config.printers || []).filter(function (p) { return p && p.active; }).length;
  }

  function refreshStatus() {
    return invoke('agent_status').then(function (status) {
      lastStatus = status || {};
      var running = !!lastStatus.running;
      var problems = lastStatus.problems || [];
      $('lamp').setAttribute('data-state', running ? 'live' : (problems.length ? 'alarm' : 'off'));
      showKey($('status-text'), running ? 'status.running' : 'status.stopped');
      showKey($('btn-switch'), running ? 'btn.stop' : 'btn.start');
      $('gauge-queue-value').textContent = String(lastStatus.queueDepth || 0);
      $('gauge-printers-value').textContent = String(activeStations());
      showProblems(problems.map(problemLine), 'warn');
      if (pendingInstall && !lastStatus.queueDepth) tryPendingInstall();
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
    $('gauge-printers-value').textContent = String(activeStations());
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
      branchId = ev.branchId || null;
      $('gauge-branch-value').textContent = branchId || '—';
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

  function queueRowText(row) {
    var parts = [row.orderNumber ? {key: 'queue.order', vars: {n: row.orderNumber}} : {key: 'queue.ticket'},
      String(row.station || '')];
    if (row.summary) parts.push(String(row.summary));
    parts.push(queueAge(row.ageSecs));
    if (row.attempts > 0) parts.push({key: 'queue.attempts', vars: {n: row.attempts}});
    return function () {
      return parts.map(function (p) { return typeof p === 'string' ? p : t(p.key, p.vars); })
        .filter(function (p) { return p !== ''; }).join(' · ');
    };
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
      showText(text, queueRowText(row));
      li.appendChild(tag);
      li.appendChild(text);
      if (row.source === 'failed') {
        var reprint = document.createElement('button');
        reprint.type = 'button';
        reprint.className = 'btn';
        reprint.setAttribute('data-action', 'reprint');
        showKey(reprint, 'queue.reprint');
        reprint.onclick = function () {
          queueAction(invoke('queue_reprint', {id: row.id}), function () { return [{key: 'queue.reprinted'}]; });
        };
        li.appendChild(reprint);
      }
      var discard = document.createElement('button');
      discard.type = 'button';
      discard.className = 'btn btn-alarm';
      discard.setAttribute('data-action', 'discard');
      showKey(discard, 'queue.discard');
      discard.onclick = function () {
        confirmAsk({key: 'queue.confirmOne'}).then(function (yes) {
          if (!yes) return;
          queueAction(invoke('queue_discard', {id: row.id, queueName: row.queueName === undefined ? null : row.queueName}),
            function () { return [{key: 'queue.discarded'}]; });
        });
      };
      li.appendChild(discard);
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
      showNotice($('queue-notice'), [{key: mapError(err)}], 'alarm');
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

  // ---------------------------------------------------------------------------------------
  // Printers tab: the configured stations and the printers of this computer
  // ---------------------------------------------------------------------------------------

  function renderStations() {
    var list = $('stations');
    list.textContent = '';
    var printers = config.printers || [];
    $('stations-empty').hidden = printers.length > 0;
    printers.forEach(function (p) {
      var li = document.createElement('li');
      var name = document.createElement('span');
      name.className = 'grow station-name';
      name.textContent = (p && (p.collectionName || p.id)) || '';
      li.appendChild(name);
      var state = document.createElement('span');
      state.className = 'tag';
      showKey(state, p && p.active ? 'station.on' : 'station.off');
      li.appendChild(state);
      list.appendChild(li);
    });
  }

  function renderLocalPrinters() {
    var list = $('local-list');
    return invoke('list_spooler_printers').then(function (names) {
      list.textContent = '';
      (names || []).forEach(function (n) {
        var li = document.createElement('li');
        li.textContent = String(n);
        list.appendChild(li);
      });
      if (!names || names.length === 0) {
        var li = document.createElement('li');
        li.className = 'hint';
        showKey(li, 'local.empty');
        list.appendChild(li);
      }
    }, function (err) {
      list.textContent = '';
      var li = document.createElement('li');
      li.className = 'hint';
      li.textContent = errorText(err);
      list.appendChild(li);
    });
  }

  // ---------------------------------------------------------------------------------------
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
        showNotice(notice, [{key: mapError(err)}], 'alarm');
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
  // Updates
  // ---------------------------------------------------------------------------------------

  var updater = null;

  // The updater's client calls, loaded only when an update check runs.
  function loadUpdater() {
    if (!updater) {
      updater = new Promise(function (resolve, reject) {
        var s = document.createElement('script');
        s.src = updaterScript;
        s.onload = function () { resolve(window.zelmoUpdater); };
        s.onerror = function () { updater = null; reject(new Error('updater script failed to load')); };
        document.head.appendChild(s);
      });
    }
    return updater;
  }

  function showUpdate(key, vars, tone) {
    showNotice($('update'), key ? [{key: key, vars: vars}] : [], tone);
  }

  function checkForUpdates() {
    if (pendingInstall) return tryPendingInstall();
    return invoke('android_update_check').then(function (info) {
      return info && info.supported;
    }, function () { return false; }).then(function (android) {
      // The Android path (install permission, installer address) has no desktop counterpart.
      if (android) return null;
      return loadUpdater().then(function (client) { return client.check(); }).then(function (update) {
        if (!update) return null;
        showUpdate('upd.downloading', {v: update.version}, 'neutral');
        return update.download().then(function () {
          pendingInstall = {
            version: update.version,
            run: function () {
              return update.install().then(function () { return invoke('relaunch_for_update'); });
            }
          };
          return tryPendingInstall();
        }, function () {
          showUpdate('upd.failed', null, 'warn');
        });
      }, function (err) {
        console.warn('[update] check failed', err);
      });
    });
  }

  function tryPendingInstall() {
    if (!pendingInstall || installTrying) return Promise.resolve();
    installTrying = true;
    return invoke('update_gate').then(function (gate) {
      var pending = pendingInstall;
      if (!pending) return;
      if (!gate || !gate.safe) {
        showUpdate('upd.waiting', {v: pending.version}, 'warn');
        return;
      }
      pendingInstall = null;
      showUpdate('upd.installing', {v: pending.version}, 'ok');
      return pending.run().then(null, function () {
        pendingInstall = pending;
        showUpdate('upd.failed', null, 'warn');
      });
    }, function () { /* tried again at the next refresh */ }).then(function () {
      installTrying = false;
    });
  }

  // ---------------------------------------------------------------------------------------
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
    $('btn-local-refresh').addEventListener('click', renderLocalPrinters);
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
    // The first-run wizard is not part of this page yet.
    $('btn-rerun').hidden = true;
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
        return invoke('codepages').then(null, function (err) {            // 4
          console.warn('[zelmo] codepages unavailable:', err);
        });
      })
      .then(function () {                                                 // 5
        if (catalog.loaded) return;
        return invoke('load_catalog').then(function (c) {
          catalog.categories = (c && c.categories) || [];
          catalog.channels = (c && c.channels) || [];
          catalog.loaded = true;
        }, function (err) { catalog.error = errorText(err); });
      })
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
      .then(function () {
        // 9: the activation screen for a till not yet onboarded is not part of this page yet.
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
    shortOrderNumber: shortOrderNumber,
    stationName: function (id) { var n = stationName(id); return typeof n === 'string' ? n : t(n.key); },
    problemText: function (problems) { return (problems || []).map(function (p) { var l = problemLine(p); return t(l.key, l.vars); }); },
    describeEvent: function (ev) { var r = describeEvent(ev); return r.raw !== undefined ? r.raw : t(r.key, r.vars) + (r.suffix || ''); },
    refreshStatus: refreshStatus,
    checkForUpdates: checkForUpdates,
    posSites: [POS_SITE_V1, POS_SITE_V2]
  });

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
