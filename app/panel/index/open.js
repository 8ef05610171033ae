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

