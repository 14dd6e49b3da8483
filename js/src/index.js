// The functions the host calls. Each returns a promise; a failure inside
// becomes a rejection with a readable message, never an exception thrown at
// the host.
import { citeItems as cite } from './cite.js';
import { citeForPages as pages } from './pages.js';
import { exportItems as exportFile, importItems as importFile } from './convert.js';

function promised(fn) {
  return (...args) =>
    new Promise((resolve) => resolve(fn(...args))).catch((error) => {
      throw error instanceof Error ? error.message : String(error);
    });
}

globalThis.citeItems = promised(cite);
globalThis.citeForPages = promised(pages);
globalThis.exportItems = promised(exportFile);
globalThis.importItems = promised(importFile);
