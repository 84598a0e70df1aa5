// Unit tests never reach the network: a test that needs answers stubs fetch itself, and any other
// request fails at once, as it would on a machine that is offline.
globalThis.fetch = (input: RequestInfo | URL) => {
  const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
  return Promise.reject(new TypeError(`no network in unit tests: ${url}`));
};
