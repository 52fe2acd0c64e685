import { fireEvent, screen } from '@testing-library/react';
import { App } from '../../src/App';
import { flush, renderMain } from './host';

export const openRail = () => fireEvent.click(screen.getByRole('navigation'));

/** The application in its main layout, with the menu item of that label clicked. */
export async function openFromMenu(label: string, over: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  const m = await renderMain(<App />, over);
  openRail();
  fireEvent.click(screen.getByText(label));
  await flush();
  return m;
}
