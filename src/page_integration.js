// Runs at the start of every document of the main window, before the page's
// own scripts: keyboard shortcuts, a remembered page zoom and a mirror of
// the site's theme. It must never break the page, so every step is guarded
// and every failure is swallowed.
(function () {
  'use strict';

  var ZOOM_KEY = 'zelmo_zoom';
  var THEME_KEY = 'zelmo_theme';
  var ZOOM_MIN = 0.5;
  var ZOOM_MAX = 3;
  var ZOOM_STEP = 0.1;
  var ZOOM_DEFAULT = 1;
  var THEME_POLL_MS = 2000;
  var DARK_QUERY = '(prefers-color-scheme: dark)';

  function ignore() {}

  // The outcome is not awaited: the desktop commands are admitted only from
  // the framework's own pages, and the key has already done all it can. The
  // refusal still gets a handler of its own, or it would reach the page as
  // an unhandled rejection.
  function invoke(command) {
    try {
      var bridge = window.__DESKVIEW__;
      if (!bridge || typeof bridge.invoke !== 'function') return;
      var answer = bridge.invoke(command);
      if (answer && typeof answer.then === 'function') answer.then(ignore, ignore);
    } catch (e) { /* ignored */ }
  }

  function currentZoom() {
    try {
      var z = parseFloat(window.localStorage.getItem(ZOOM_KEY));
      if (!isFinite(z) || z < ZOOM_MIN || z > ZOOM_MAX) return ZOOM_DEFAULT;
      return z;
    } catch (e) {
      return ZOOM_DEFAULT;
    }
  }

  function applyZoom(z) {
    try {
      var root = document.documentElement;
      if (root && root.style) root.style.zoom = String(z);
      window.localStorage.setItem(ZOOM_KEY, String(z));
    } catch (e) { /* a zoom already set on the element stays */ }
  }

  function syncTheme() {
    try {
      var value = window.localStorage.getItem(THEME_KEY);
      var dark;
      if (value === 'dark') {
        dark = true;
      } else if (value === null || value === '') {
        dark = !!(window.matchMedia && window.matchMedia(DARK_QUERY).matches);
      } else {
        dark = false;
      }
      document.documentElement.setAttribute('data-desktop-theme', dark ? 'dark' : 'light');
    } catch (e) { /* the attribute is left as it was */ }
  }

  // Capture phase on the document: seen before any handler of the page; only
  // the default action is cancelled, the page still gets the event.
  try {
    document.addEventListener('keydown', function (event) {
      try {
        var ctrl = event.ctrlKey || event.metaKey;
        var key = event.key;
        if (ctrl && !event.shiftKey && (key === 'n' || key === 'N')) {
          event.preventDefault();
          invoke('new_conversation_cmd');
        } else if ((ctrl && (key === 'r' || key === 'R')) || key === 'F5') {
          event.preventDefault();
          try { window.location.reload(); } catch (e) { /* ignored */ }
        } else if (ctrl && (key === '+' || key === '=')) {
          event.preventDefault();
          applyZoom(Math.min(ZOOM_MAX, currentZoom() + ZOOM_STEP));
        } else if (ctrl && key === '-') {
          event.preventDefault();
          applyZoom(Math.max(ZOOM_MIN, currentZoom() - ZOOM_STEP));
        } else if (ctrl && key === '0') {
          event.preventDefault();
          applyZoom(1);
        } else if (key === 'F11') {
          event.preventDefault();
          invoke('toggle_fullscreen_cmd');
        }
      } catch (e) { /* ignored */ }
    }, true);
  } catch (e) { /* ignored */ }

  syncTheme();
  try { window.addEventListener('storage', syncTheme); } catch (e) { /* ignored */ }
  try { window.setInterval(syncTheme, THEME_POLL_MS); } catch (e) { /* ignored */ }

  applyZoom(currentZoom());
})();
