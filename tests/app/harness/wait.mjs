// Waiting for effects the tests can observe, never for a fixed time.

/** Default patience for anything the application does on its own: generous, since the
 * machine may be busy building while the tests run. */
export const PATIENCE_MS = 45_000;

/**
 * Calls `check` until it returns a truthy value and returns that value. Errors thrown by
 * `check` count as "not yet", except those made by `fatal`, which end the wait at once.
 * After `timeout` ms it throws, naming `what` and the last value or error seen.
 */
export async function waitFor(what, check, { timeout = PATIENCE_MS, interval = 50 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
      last = value;
    } catch (error) {
      if (error?.fatal) throw error;
      last = error;
    }
    if (Date.now() > deadline) {
      const seen = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`timed out after ${timeout} ms waiting for ${what} (last seen: ${seen})`);
    }
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

/** Resolves with the promise's value, or rejects naming `what` once `timeout` ms have passed. */
export function within(what, promise, timeout = PATIENCE_MS) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${timeout} ms waiting for ${what}`)), timeout);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

/** An error that ends a `waitFor` at once: what is waited for can no longer happen. */
export function fatal(message) {
  return Object.assign(new Error(message), { fatal: true });
}
