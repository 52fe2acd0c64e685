// The views' blocking alerts; one place so tests and the shell see a single seam.
export function alertText(text: string): void {
  window.alert(text);
}
