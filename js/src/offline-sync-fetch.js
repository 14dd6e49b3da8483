import { offline } from './offline.js';
export default offline;
