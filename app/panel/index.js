// The printer panel's script bundle. This is the page's skeleton: it takes the boot cover
// away once the page is ready; the panel itself is built on it.
(function () {
  'use strict';
  var updaterScript = '%UPDATER_JS%';
  var updater = null;
  // The updater's client calls, loaded only when an update check runs.
  window.zelmoLoadUpdater = function () {
    if (!updater) {
      updater = new Promise(function (resolve, reject) {
        var s = document.createElement('script');
        s.src = updaterScript;
        s.onload = function () { resolve(window.zelmoUpdater); };
        s.onerror = function () { reject(new Error('updater script failed to load')); };
        document.head.appendChild(s);
      });
    }
    return updater;
  };
  function ready() {
    var app = document.getElementById('app');
    app.hidden = false;
    var title = document.createElement('h1');
    title.textContent = 'Zelmo';
    app.appendChild(title);
    document.documentElement.dataset.boot = 'ready';
    var cover = document.getElementById('boot');
    if (cover) {
      cover.classList.add('done');
      cover.setAttribute('aria-busy', 'false');
    }
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready);
  else ready();
})();
