import { errorText } from './bridge';

/** How often the views ask the core for its counters. */
export const COUNTERS_INTERVAL_MS = 1000;

/**
 * Asks at once and then every `intervalMs`, handing each answer to `take`. A question still
 * unanswered skips the next turn, so a busy core is never asked faster than it answers, and
 * a hidden page asks nothing. A failure goes to the console once until an answer comes again.
 * The returned function stops it; answers that come after are dropped.
 */
export function poll<T>(
  what: string,
  ask: () => Promise<T>,
  take: (answer: T) => void,
  intervalMs = COUNTERS_INTERVAL_MS,
): () => void {
  let stopped = false;
  let asking = false;
  let failing = false;
  const turn = () => {
    if (asking || globalThis.document?.hidden) return;
    asking = true;
    ask()
      .then(
        (answer) => {
          failing = false;
          if (!stopped) take(answer);
        },
        (failure: unknown) => {
          if (!stopped && !failing) console.error(`Failed to get ${what}:`, errorText(failure));
          failing = true;
        },
      )
      .finally(() => {
        asking = false;
      });
  };
  turn();
  const timer = setInterval(turn, intervalMs);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}
