// A classic script, as the real page's theme script is.
window.__classicRan = true;
