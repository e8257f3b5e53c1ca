// The receiver's frame rate from arrival times: the window of intervals, when a rate first
// shows, rounding, and pauses that are never forgotten.
import { describe, expect, it } from 'vitest';
import { INITIAL_FRAME_RATE, frameArrived } from '../src/views/receiver/frameRate';

/** Arrival times starting at 1000 ms, one after each of the given intervals. */
const arrivals = (...intervals: number[]) => intervals.reduce((times, gap) => [...times, times.at(-1)! + gap], [1000]);
const repeat = (times: number, interval: number) => Array<number>(times).fill(interval);
const rateAfter = (times: number[]) => times.reduce(frameArrived, INITIAL_FRAME_RATE).rate;

describe('frame rate', () => {
  it.each<[string, number[], number]>([
    ['one frame', arrivals(), 0],
    ['nine intervals are not enough', arrivals(...repeat(9, 40)), 0],
    ['ten intervals of 40 ms', arrivals(...repeat(10, 40)), 25],
    ['the mean, not the last interval', arrivals(...repeat(5, 30), ...repeat(5, 50)), 25],
    ['fractions of milliseconds count', arrivals(...repeat(10, 16.6)), 60],
    ['a half rounds up (12.5)', arrivals(...repeat(10, 80)), 13],
    ['the nearest integer (1000/41 = 24.39)', arrivals(...repeat(10, 41)), 24],
    // 10 x 40 ms and a 1000 ms pause: 1400 / 11 = 127.3 ms
    ['a pause stays in the mean', arrivals(...repeat(10, 40), 1000), 8],
    // Without dropping the oldest, the ten 100 ms intervals would give 18.
    ['only the last 30 intervals count', arrivals(...repeat(10, 100), ...repeat(30, 40)), 25],
    ['the 31st interval pushes out the first', arrivals(1000, ...repeat(29, 40), 40), 25],
    ['frames stamped with one and the same time give no rate', arrivals(...repeat(10, 0)), 0],
  ])('%s', (_, times, rate) => {
    expect(rateAfter(times)).toBe(rate);
  });
});
