// Runs as a classic script before the bundle so the first paint already has the
// stored theme; the page's CSP forbids inline scripts, hence a file of its own.
(function () {
  var theme = 'dark';
  try {
    var stored = window.localStorage.getItem('tarnwick-theme');
    if (stored) theme = stored;
  } catch {
    theme = 'dark';
  }
  document.documentElement.setAttribute('data-theme', theme);
})();
