// Stands in for the network modules citation.js loads (sync-fetch and
// fetch-ponyfill); the engine has no network, so any fetch fails plainly.
export function offline() {
  throw new Error('network access is not available in the citation engine');
}

// fetch-ponyfill's shape: a factory called at load time.
export function offlinePonyfill() {
  return { fetch: offline, Headers: class Headers {}, Request: class Request {}, Response: class Response {} };
}
