/**
 * The receiver's frame rate, worked out from the arrival times of the frames.
 *
 * Every arrival after the first adds the time since the previous one to a window of at most
 * `RATE_WINDOW` intervals (the oldest goes first). Once the window holds `RATE_MIN_INTERVALS`
 * intervals, the rate is 1000 divided by their mean, rounded to the nearest integer. Nothing
 * is ever reset: the first interval after a pause holds the whole pause.
 */

/** Most intervals the mean is taken over. */
export const RATE_WINDOW = 30;
/** Fewest intervals before a rate is shown; until then the rate stays 0. */
export const RATE_MIN_INTERVALS = 10;

export interface FrameRateState {
  /** Arrival time of the previous frame, in milliseconds of a monotonic clock; 0 before any. */
  readonly previousTime: number;
  /** The last intervals between arrivals, oldest first, in milliseconds. */
  readonly intervals: readonly number[];
  /** Frames per second, as shown. */
  readonly rate: number;
}

export const INITIAL_FRAME_RATE: FrameRateState = { previousTime: 0, intervals: [], rate: 0 };

/** The state after a frame that arrived at `now` (milliseconds, with fractions). */
export function frameArrived(state: FrameRateState, now: number): FrameRateState {
  let { intervals, rate } = state;
  if (state.previousTime > 0) {
    intervals = [...intervals, now - state.previousTime];
    if (intervals.length > RATE_WINDOW) intervals = intervals.slice(intervals.length - RATE_WINDOW);
    if (intervals.length >= RATE_MIN_INTERVALS) {
      const mean = intervals.reduce((sum, interval) => sum + interval, 0) / intervals.length;
      // Frames stamped with one and the same time give no rate; the last one shown stays.
      if (mean > 0) rate = Math.round(1000 / mean);
    }
  }
  return { previousTime: now, intervals, rate };
}
