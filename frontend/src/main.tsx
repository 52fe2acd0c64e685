import { createRoot } from 'react-dom/client';
import { isOverlay } from './bridge';
import './styles.css';

const root = createRoot(document.getElementById('root')!);
root.render(isOverlay() ? <div className="overlay" /> : <div className="app" />);
