// The shared tokens and layout come first, so that every feature's own rules follow them.
import './styles.css';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { isOverlay } from './bridge';
import { lazyComponent } from './lib/lazy';

// The overlay window and the main window share this script; each fetches only its own screen.
const Overlay = lazyComponent(() => import('./overlay/Overlay').then((m) => m.Overlay));

const overlay = isOverlay();
if (overlay) document.documentElement.classList.add('is-overlay');
createRoot(document.getElementById('root')!).render(overlay ? <Overlay /> : <App />);
