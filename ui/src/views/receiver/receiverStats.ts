/** What the receiver view counts of the frames painted, read by the benchmark; cheap to keep. */
export interface ReceiverStats {
  /** Frames the shell painted and told the page of. */
  received: number;
  /** Frames counted as drawn (every one the page was told of). */
  drawn: number;
  /** Frames the shell replaced by a newer one before it could paint them. */
  skipped: number;
  /** Frames that did not decode (the shell does not paint them and does not tell). */
  decodeFailures: number;
  /** Time spent on the main thread taking the frames in, in milliseconds. */
  mainThreadMs: number;
  /**
   * The latest frames drawn, oldest first, at most `DRAW_LOG_SIZE`: which frame (its place
   * in the count, from 1, and the length of its JPEG in bytes) and when the page heard of
   * it, in milliseconds since 1970-01-01 UTC (performance.timeOrigin + performance.now()).
   */
  draws: [frame: number, bytes: number, at: number][];
}

export const DRAW_LOG_SIZE = 4096;

export const newReceiverStats = (): ReceiverStats => ({
  received: 0,
  drawn: 0,
  skipped: 0,
  decodeFailures: 0,
  mainThreadMs: 0,
  draws: [],
});

/** Counts one frame painted: its length in bytes, the shell's count of frames replaced. */
export function countDrawn(stats: ReceiverStats, bytes: number, replaced: number, now: number): void {
  stats.received++;
  stats.drawn++;
  stats.skipped = replaced;
  if (stats.draws.length === DRAW_LOG_SIZE) stats.draws.shift();
  stats.draws.push([stats.drawn, bytes, performance.timeOrigin + now]);
}
