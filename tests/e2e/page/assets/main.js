import { mark } from './mark.js';

mark(document.getElementById('root'));
