// The updater's client calls, loaded lazily by the bundle. The program's updater answers
// "updater_check" with null (no update for this system) or {version}, and downloads and
// installs that version on "updater_download" and "updater_install".
(function () {
  'use strict';
  function invoke(name, args) {
    return Promise.resolve(window.__ZELMO__.invoke(name, args));
  }
  window.zelmoUpdater = Object.freeze({
    check: function () {
      return invoke('updater_check').then(function (found) {
        if (!found || typeof found.version !== 'string' || found.version === '') return null;
        var version = found.version;
        return {
          version: version,
          download: function () { return invoke('updater_download', {version: version}); },
          install: function () { return invoke('updater_install', {version: version}); }
        };
      });
    }
  });
})();
