import { createRoot } from 'react-dom/client';
import { App } from './App';
import { isOverlay } from './bridge';
import { Overlay } from './overlay/Overlay';
import './styles.css';

const overlay = isOverlay();
if (overlay) document.documentElement.classList.add('is-overlay');
createRoot(document.getElementById('root')!).render(overlay ? <Overlay /> : <App />);
