// Stands in for the front end when its build is absent: proves that module
// scripts load through the scheme and gives the screenshot something to show.
export function mark(root) {
  const p = document.createElement('p');
  p.id = 'module-ran';
  p.textContent = 'Tarnwick test page';
  root.appendChild(p);
  window.__moduleRan = true;
}
