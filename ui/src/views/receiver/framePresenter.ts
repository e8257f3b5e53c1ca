/**
 * What the receiver window shows of the frames the shell paints: the connection, the count
 * and the rate in the status bar, and the counters the benchmark reads.
 *
 * Every change of the page is composited again over the whole window, which costs more than
 * painting a frame: the status bar is brought up to date a few times a second, the first
 * change after a quiet spell at once. Nothing tells a receiver that a cast ended: a sender
 * that stopped or went away just falls silent, so after a while without frames the status
 * shows the wait again.
 */
import type { FrameDrawn } from '../../events';
import { Store, type Core, type Running } from '../../store';
import { INITIAL_FRAME_RATE, frameArrived } from './frameRate';
import { countDrawn, newReceiverStats } from './receiverStats';
import type { ReceiverStatus } from './StatusBar';

/** How long without a frame counts as the end of a cast, and how often that is checked. */
export const SILENCE_MS = 3000;
export const SILENCE_CHECK_MS = 250;
/** How often, at most, the status bar shows new counts. */
export const STATUS_INTERVAL_MS = 250;

export interface FramePresenterOptions {
  /** Milliseconds of a monotonic clock. */
  now?(): number;
  /** Called with every frame's size before it is counted: the place the view paints it on. */
  place?(frame: FrameDrawn): void;
}

export class FramePresenter extends Store<{ status: ReceiverStatus }> implements Running {
  /** Counters of the frames painted, for measurements. */
  readonly stats = newReceiverStats();
  /** The connection and the counters as they are now; the status bar shows them a refresh later. */
  readonly #live = { connected: false, frameCount: 0, rate: INITIAL_FRAME_RATE, lastFrameAt: 0 };
  readonly #now: () => number;
  readonly #place: (frame: FrameDrawn) => void;
  #refresh: ReturnType<typeof setTimeout> | undefined;
  #shownAt = -Infinity;

  constructor(
    private readonly core: Pick<Core, 'listen'>,
    options: FramePresenterOptions = {},
  ) {
    super({ status: { connected: false, frameCount: 0, frameRate: 0 } });
    this.#now = options.now ?? (() => performance.now());
    this.#place = options.place ?? (() => {});
  }

  /** A frame has been painted since the view showed. */
  get receiving(): boolean {
    return this.#live.frameCount > 0;
  }

  /** Frames are arriving now. */
  get connected(): boolean {
    return this.#live.connected;
  }

  start(): () => void {
    const unlisten = [
      this.core.listen('receiver-frame', (frame) => this.#frame(frame)),
      this.core.listen('receiver-stopped', () => {
        this.#live.connected = false;
        this.#show();
      }),
    ];
    const silence = setInterval(() => {
      const live = this.#live;
      if (live.connected && this.#now() - live.lastFrameAt > SILENCE_MS) {
        live.connected = false;
        this.#show();
      }
    }, SILENCE_CHECK_MS);
    return () => {
      unlisten.forEach((stop) => stop());
      clearInterval(silence);
      clearTimeout(this.#refresh);
      this.#refresh = undefined;
    };
  }

  #frame(frame: FrameDrawn): void {
    const now = this.#now();
    this.#place(frame);
    countDrawn(this.stats, frame.bytes, frame.replaced, now);
    const live = this.#live;
    live.frameCount++;
    live.connected = true;
    live.lastFrameAt = now;
    live.rate = frameArrived(live.rate, now);
    this.#show();
    this.stats.mainThreadMs += this.#now() - now;
  }

  #show(): void {
    if (this.#refresh !== undefined) return;
    const wait = Math.max(0, this.#shownAt + STATUS_INTERVAL_MS - this.#now());
    this.#refresh = setTimeout(() => {
      this.#refresh = undefined;
      this.#shownAt = this.#now();
      const live = this.#live;
      this.update({ status: { connected: live.connected, frameCount: live.frameCount, frameRate: live.rate.rate } });
    }, wait);
  }
}
