import { useEffect, useRef, useState } from 'preact/hooks';
import { currentWindow, errorText, invoke, listen } from '../bridge';
import { useTexts } from '../texts';
import { RECEIVER_TEXTS } from '../texts/receiver';
import { PRODUCT_NAME } from '../types';
import { AnnotationLayer, type Tool } from './receiver/AnnotationLayer';
import { AnnotationToolbar } from './receiver/AnnotationToolbar';
import { INITIAL_FRAME_RATE, frameArrived } from './receiver/frameRate';
import { letterbox, toCanvasPixels } from './receiver/geometry';
import { countDrawn, newReceiverStats, type ReceiverStats } from './receiver/receiverStats';
import { sendRemotePointer, sendRemoteWheel, useRemoteControl, useRemoteKeys } from './receiver/remoteControl';
import { StatusBar, type ReceiverStatus } from './receiver/StatusBar';
import './receiver.css';

declare global {
  interface Window {
    /** Counters of the frames painted in the receiver window, for measurements. */
    __mirabeamReceiverStats?: ReceiverStats;
  }
}

const DEFAULT_BRAND_COLOUR = '#22D3EE';
const DEFAULT_PEN_COLOUR = '#FF4444';

type PointerMessage =
  | { type: 'mouse_move'; x: number; y: number }
  | { type: 'mouse_down' | 'mouse_up'; x: number; y: number; button: 0 };

const nonEmptyText = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/**
 * The receiver window: the incoming cast over the whole screen, a status bar with the brand,
 * the connection, the frame counter and rate, a badge while remote control is granted, and
 * an annotation mode that lays a drawing surface over the picture. Pointer actions over the
 * picture go to the core as control messages; while the sender has granted control over the
 * control channel, they go through that channel with the wheel and the keys as well.
 *
 * The shell paints the frames beneath this page, which is transparent over the picture, and
 * tells the page of each frame painted with its size. The page counts those, and keeps the
 * picture canvas (transparent, never drawn on) at the frame's size on exactly the pixels the
 * shell paints the picture on (`letterbox`), so that pointer positions map to frame pixels.
 * The status bar shows new counts at most four times a second.
 */
/** How long without a frame counts as the end of a cast, and how often that is checked. */
const SILENCE_MS = 3000;
const SILENCE_CHECK_MS = 250;
/** How often, at most, the status bar shows new counts. */
const STATUS_INTERVAL_MS = 250;

export function ReceiverView() {
  const t = useTexts(RECEIVER_TEXTS);
  const [brandName, setBrandName] = useState(PRODUCT_NAME);
  const [status, setStatus] = useState<ReceiverStatus>({ connected: false, frameCount: 0, frameRate: 0 });
  const [controlGranted, setControlGranted] = useState(false);
  const [annotating, setAnnotating] = useState(false);
  const [tool, setTool] = useState<Tool>('pen');
  const [penColour, setPenColour] = useState(DEFAULT_PEN_COLOUR);
  const remote = useRemoteControl();
  // Driving the sender over the channel; annotating sends nothing.
  const driving = remote.control.state === 'granted' && !annotating;
  useRemoteKeys(driving);

  const areaRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const pictureRef = useRef<HTMLCanvasElement>(null);
  const drawingRef = useRef<HTMLCanvasElement>(null);
  /** The connection and the counters as they are now; the status bar shows them a refresh later. */
  const live = useRef({ connected: false, frameCount: 0, rate: INITIAL_FRAME_RATE, lastFrameAt: 0 });

  useEffect(() => {
    const area = areaRef.current!;
    const box = boxRef.current!;
    const picture = pictureRef.current!;
    let alive = true;

    // The picture keeps its aspect ratio and fills as much of the view as it can, on the
    // pixels where the shell paints it.
    const fit = () => {
      const place = letterbox(
        { width: area.clientWidth, height: area.clientHeight },
        { width: picture.width, height: picture.height },
      );
      box.style.left = `${place.x}px`;
      box.style.top = `${place.y}px`;
      box.style.width = `${place.width}px`;
      box.style.height = `${place.height}px`;
    };
    // The picture and its black bars are painted beneath the page.
    const pageBackground = document.body.style.background;
    document.body.style.background = 'transparent';

    // Every change of the page is composited again over the whole window, which costs more
    // than painting a frame: the counter is brought up to date a few times a second, the
    // first change after a quiet spell at once.
    let statusRefresh = 0;
    let statusShownAt = -Infinity;
    const showStatus = () => {
      if (statusRefresh) return;
      const wait = Math.max(0, statusShownAt + STATUS_INTERVAL_MS - performance.now());
      statusRefresh = window.setTimeout(() => {
        statusRefresh = 0;
        statusShownAt = performance.now();
        const now = live.current;
        setStatus({ connected: now.connected, frameCount: now.frameCount, frameRate: now.rate.rate });
      }, wait);
    };

    invoke('get_settings').then(
      (config) => {
        if (!alive || !config?.oem) return;
        setBrandName(nonEmptyText(config.oem.brand_name) ?? PRODUCT_NAME);
        document.documentElement.style.setProperty(
          '--accent',
          nonEmptyText(config.oem.brand_color) ?? DEFAULT_BRAND_COLOUR,
        );
      },
      (failure: unknown) => console.error('Failed to load OEM config:', errorText(failure)),
    );

    currentWindow.setFullscreen().catch((failure: unknown) => console.error('Fullscreen failed:', errorText(failure)));

    const stats = newReceiverStats();
    window.__mirabeamReceiverStats = stats;

    const unlisten = [
      listen('receiver-frame', (frame) => {
        const now = performance.now();
        if (picture.width !== frame.width || picture.height !== frame.height) {
          picture.width = frame.width;
          picture.height = frame.height;
          // A new frame size clears the drawing.
          const drawing = drawingRef.current;
          if (drawing) {
            drawing.width = frame.width;
            drawing.height = frame.height;
          }
          fit();
        }
        countDrawn(stats, frame.bytes, frame.replaced, now);
        const state = live.current;
        state.frameCount++;
        state.connected = true;
        state.lastFrameAt = now;
        state.rate = frameArrived(state.rate, now);
        showStatus();
        stats.mainThreadMs += performance.now() - now;
      }),
      listen('receiver-stopped', () => {
        live.current.connected = false;
        showStatus();
      }),
      listen('control-granted', () => setControlGranted(true)),
      listen('control-denied', () => setControlGranted(false)),
    ];

    // Nothing tells a receiver that a cast ended: a sender that stopped or went away just
    // falls silent. After a while without frames the view waits again, the picture kept.
    const silence = setInterval(() => {
      const state = live.current;
      if (state.connected && performance.now() - state.lastFrameAt > SILENCE_MS) {
        state.connected = false;
        showStatus();
      }
    }, SILENCE_CHECK_MS);

    fit();
    const resizes = new ResizeObserver(fit);
    resizes.observe(area);

    return () => {
      alive = false;
      unlisten.forEach((stop) => stop());
      clearInterval(silence);
      resizes.disconnect();
      if (statusRefresh) clearTimeout(statusRefresh);
      document.documentElement.style.removeProperty('--accent');
      document.body.style.background = pageBackground;
    };
  }, []);

  const sendPointer = (event: MouseEvent, type: PointerMessage['type']) => {
    const picture = pictureRef.current;
    if (!picture || annotating) return;
    if (driving) {
      if (live.current.frameCount > 0) sendRemotePointer(picture, event, type);
      return;
    }
    if (!live.current.connected) return;
    const { x, y } = toCanvasPixels(picture, event);
    const message: PointerMessage = type === 'mouse_move' ? { type, x, y } : { type, x, y, button: 0 };
    invoke('send_input_event', { event: message }).catch((failure: unknown) =>
      console.error('Failed to send mouse event:', errorText(failure)),
    );
  };

  const pressOrRelease = (type: 'mouse_down' | 'mouse_up') => (event: MouseEvent) => {
    // Keeps the browser's own use of the buttons (history, scrolling) off the picture.
    event.preventDefault();
    sendPointer(event, type);
  };

  const turnWheel = (event: WheelEvent) => {
    const picture = pictureRef.current;
    if (!picture || !driving || live.current.frameCount === 0) return;
    event.preventDefault();
    sendRemoteWheel(picture, event);
  };

  const clearDrawing = () => {
    const drawing = drawingRef.current;
    drawing?.getContext('2d')?.clearRect(0, 0, drawing.width, drawing.height);
  };

  const exit = () =>
    invoke('stop_receiver')
      .catch((failure: unknown) => console.error('stop_receiver failed:', errorText(failure)))
      .then(() => currentWindow.close())
      .catch((failure: unknown) => console.error('close failed:', errorText(failure)));

  return (
    <div class="receiver-screen">
      <div class="receiver-area" ref={areaRef}>
        <div class="receiver-picture-box" ref={boxRef}>
          <canvas
            ref={pictureRef}
            class="receiver-picture"
            onMouseMove={(event) => sendPointer(event, 'mouse_move')}
            onMouseDown={pressOrRelease('mouse_down')}
            onMouseUp={pressOrRelease('mouse_up')}
            onWheel={turnWheel}
            onContextMenu={(event) => event.preventDefault()}
          />
          {annotating && (
            <AnnotationLayer canvasRef={drawingRef} pictureRef={pictureRef} tool={tool} penColour={penColour} />
          )}
        </div>
      </div>
      {annotating ? (
        <AnnotationToolbar
          t={t}
          tool={tool}
          penColour={penColour}
          onTool={setTool}
          onPenColour={setPenColour}
          onClear={clearDrawing}
          onLeave={() => setAnnotating(false)}
        />
      ) : (
        <StatusBar
          t={t}
          brandName={brandName}
          status={status}
          controlGranted={controlGranted}
          remote={remote}
          onAnnotate={() => setAnnotating(true)}
          onExit={exit}
        />
      )}
    </div>
  );
}
