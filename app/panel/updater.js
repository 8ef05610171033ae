// The updater's client calls, loaded lazily by the bundle.
(function () {
  'use strict';
  window.zelmoUpdater = {
    check: function () { return Promise.resolve(null); }
  };
})();
