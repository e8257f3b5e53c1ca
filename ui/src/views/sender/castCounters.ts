import { poll } from '../../poll';
import { Store, type Core, type Running } from '../../store';
import type { CaptureProblem, CastStatus } from '../../types';

/** What the running cast has done with the pictures it captured. */
export interface CastCounts {
  sent: number;
  unchanged: number;
  tooLarge: number;
  /** Why nothing is captured, with the log's text; null while pictures go out. */
  problem: { kind: CaptureProblem; error: string } | null;
}

const countsOf = (status: CastStatus): CastCounts => ({
  sent: status.frame_count,
  unchanged: status.frames_unchanged,
  tooLarge: status.frames_too_large,
  problem: status.capture_problem ? { kind: status.capture_problem, error: status.capture_error ?? '' } : null,
});

/**
 * The counters of the running cast, asked of the core every second while the view says a
 * cast runs; none are shown once it ends. The cast's events, not these answers, decide
 * whether a cast runs, so a status that says none only leaves the counts as they were.
 */
export class CastCounters extends Store<{ counts: CastCounts | null }> implements Running {
  #stop: (() => void) | undefined;

  constructor(private readonly core: Core) {
    super({ counts: null });
  }

  start(): () => void {
    return () => this.follow(false);
  }

  follow(casting: boolean): void {
    if (casting === (this.#stop !== undefined)) return;
    if (casting) {
      this.#stop = poll(
        'cast status',
        () => this.core.invoke('get_cast_status'),
        (status) => {
          if (status?.active) this.update({ counts: countsOf(status) });
        },
      );
      return;
    }
    this.#stop?.();
    this.#stop = undefined;
    this.update({ counts: null });
  }
}
