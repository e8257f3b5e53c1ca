/**
 * Shows the newest frame of the cast on the picture canvas.
 *
 * Only the latest frame is held, and nothing queues. A frame is decoded off the main thread
 * as soon as the decoder is free; while a decode is in flight, newer frames only replace the
 * one waiting. A decoded picture is drawn at the next display refresh, one draw per refresh;
 * if a newer picture is decoded before that refresh, it takes the older one's place. A frame
 * that does not decode is dropped and the picture on screen stays as it was.
 */

/** What the presenter counts, read by the benchmark; cheap to keep. */
export interface ReceiverStats {
  /** Frames handed to the presenter. */
  received: number;
  /** Frames drawn on the canvas. */
  drawn: number;
  /** Frames replaced by a newer one before they could be drawn. */
  skipped: number;
  /** Frames that did not decode. */
  decodeFailures: number;
  /** Time spent on the main thread taking frames in and drawing them, in milliseconds. */
  mainThreadMs: number;
  /**
   * The latest draws, oldest first, at most `DRAW_LOG_SIZE`: which frame was drawn (its
   * place in the count of frames received, from 1, and its length in bytes) and when, in
   * milliseconds since 1970-01-01 UTC (performance.timeOrigin + performance.now()).
   */
  draws: [frame: number, bytes: number, at: number][];
}

export const DRAW_LOG_SIZE = 4096;

type FrameTag = readonly [frame: number, bytes: number];
const NO_FRAME: FrameTag = [0, 0];

export const newReceiverStats = (): ReceiverStats => ({
  received: 0,
  drawn: 0,
  skipped: 0,
  decodeFailures: 0,
  mainThreadMs: 0,
  draws: [],
});

/** Turns the bytes of one JPEG image into a picture, off the main thread. */
export type Decoder = (jpeg: Uint8Array) => Promise<ImageBitmap>;

export const decodeJpeg: Decoder = (jpeg) =>
  createImageBitmap(new Blob([jpeg as Uint8Array<ArrayBuffer>], { type: 'image/jpeg' }));

export interface FramePresenterOptions {
  canvas: HTMLCanvasElement;
  stats: ReceiverStats;
  /** Called after the canvas took a new pixel size, before the picture of that size is drawn. */
  onResize(width: number, height: number): void;
  decode?: Decoder;
}

export class FramePresenter {
  private readonly canvas: HTMLCanvasElement;
  private readonly context: CanvasRenderingContext2D | null;
  private readonly stats: ReceiverStats;
  private readonly onResize: (width: number, height: number) => void;
  private readonly decode: Decoder;
  /** The newest frame, not yet handed to the decoder. */
  private waiting: Uint8Array | null = null;
  private decoding = false;
  /** The newest decoded picture, to be drawn at the next refresh. */
  private ready: ImageBitmap | null = null;
  /** The waiting, decoding and ready frames' places in the count of frames received, and lengths. */
  private waitingFrame: FrameTag = NO_FRAME;
  private decodingFrame: FrameTag = NO_FRAME;
  private readyFrame: FrameTag = NO_FRAME;
  private refresh = 0;
  private stopped = false;

  constructor(options: FramePresenterOptions) {
    this.canvas = options.canvas;
    this.context = options.canvas.getContext('2d', { alpha: false });
    this.stats = options.stats;
    this.onResize = options.onResize;
    this.decode = options.decode ?? decodeJpeg;
  }

  /** Takes in one frame; the one still waiting for the decoder, if any, is skipped. */
  push(jpeg: Uint8Array): void {
    if (this.stopped) return;
    this.stats.received++;
    if (this.waiting) this.stats.skipped++;
    this.waiting = jpeg;
    this.waitingFrame = [this.stats.received, jpeg.length];
    if (!this.decoding) this.decodeNext();
  }

  /** Stops drawing and lets go of every frame and picture held. */
  stop(): void {
    this.stopped = true;
    if (this.refresh) cancelAnimationFrame(this.refresh);
    this.refresh = 0;
    this.waiting = null;
    this.ready?.close();
    this.ready = null;
  }

  private decodeNext(): void {
    const jpeg = this.waiting;
    if (!jpeg || this.stopped) return;
    this.waiting = null;
    this.decoding = true;
    this.decodingFrame = this.waitingFrame;
    let decoded: Promise<ImageBitmap>;
    try {
      decoded = this.decode(jpeg);
    } catch (error) {
      decoded = Promise.reject(error);
    }
    decoded.then(
      (picture) => {
        this.decoding = false;
        if (this.stopped) {
          picture.close();
          return;
        }
        if (this.ready) {
          this.ready.close();
          this.stats.skipped++;
        }
        this.ready = picture;
        this.readyFrame = this.decodingFrame;
        this.refresh ||= requestAnimationFrame(this.draw);
        this.decodeNext();
      },
      () => {
        this.decoding = false;
        if (this.stopped) return;
        this.stats.decodeFailures++;
        this.decodeNext();
      },
    );
  }

  private readonly draw = (): void => {
    this.refresh = 0;
    const picture = this.ready;
    if (!picture || this.stopped) return;
    this.ready = null;
    const started = performance.now();
    const { canvas } = this;
    if (canvas.width !== picture.width || canvas.height !== picture.height) {
      canvas.width = picture.width;
      canvas.height = picture.height;
      this.onResize(picture.width, picture.height);
    }
    this.context?.drawImage(picture, 0, 0);
    picture.close();
    const { stats } = this;
    stats.drawn++;
    const ended = performance.now();
    if (stats.draws.length === DRAW_LOG_SIZE) stats.draws.shift();
    stats.draws.push([...this.readyFrame, performance.timeOrigin + ended]);
    stats.mainThreadMs += ended - started;
  };
}

/**
 * The bytes of a "receiver-frame" payload: a Uint8Array is used as it is, a list of numbers
 * is turned into bytes once. Anything else is no frame.
 */
export function frameBytes(payload: unknown): Uint8Array | null {
  if (payload instanceof Uint8Array) return payload;
  if (Array.isArray(payload)) return Uint8Array.from(payload as number[]);
  return null;
}
