import { offlinePonyfill } from './offline.js';
export default offlinePonyfill;
