  // Updates
  // ---------------------------------------------------------------------------------------

  var updater = null;
  // The program's answer to updater_install where it installs nothing itself.
  var INSTALL_NOT_AVAILABLE = 'installing updates is not available on this platform';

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
      return pending.run().then(null, function (err) {
        // Where the program cannot install (Linux), asking again would change nothing: the
        // verified download waits for a person.
        if (String(err && err.message !== undefined ? err.message : err) === INSTALL_NOT_AVAILABLE) {
          showUpdate('upd.manual', {v: pending.version}, 'neutral');
          return;
        }
        pendingInstall = pending;
        showUpdate('upd.failed', null, 'warn');
      });
    }, function () { /* tried again at the next refresh */ }).then(function () {
      installTrying = false;
    });
  }

  // ---------------------------------------------------------------------------------------
