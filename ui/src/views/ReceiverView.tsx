import { useEffect, useRef, useState } from 'preact/hooks';
import { useOnChange } from '../components/focus';
import { useEscapeKey } from '../components/keys';
import { currentWindow, errorText, invoke } from '../bridge';
import { bridgeCore, useStore } from '../store';
import { useTexts } from '../texts';
import { RECEIVER_TEXTS } from '../texts/receiver';
import type { PointerMessage } from '../types';
import { AnnotationLayer, type Tool } from './receiver/AnnotationLayer';
import { AnnotationToolbar } from './receiver/AnnotationToolbar';
import { FramePresenter } from './receiver/framePresenter';
import { toCanvasPixels } from './receiver/geometry';
import type { ReceiverStats } from './receiver/receiverStats';
import { ReceiverSessionCounters } from './receiver/sessionStats';
import { sendRemotePointer, sendRemoteWheel, useRemoteControl, useRemoteKeys } from './receiver/remoteControl';
import { StatusBar } from './receiver/StatusBar';
import { placeFrame, useBrand, useControlGranted, usePictureFit, useReceiverWindow } from './receiver/windowHooks';
import './receiver.css';

declare global {
  interface Window {
    /** Counters of the frames painted in the receiver window, for measurements. */
    __mirabeamReceiverStats?: ReceiverStats;
  }
}

const DEFAULT_PEN_COLOUR = '#FF4444';

/**
 * The receiver window: the incoming cast over the whole screen, a status bar with the brand,
 * the connection, the frame counter and rate, the core's counters of frames received and
 * lost, a badge while remote control is granted, and an annotation mode that lays a drawing
 * surface over the picture. Pointer actions over the picture go to the core as control
 * messages; while the sender has granted control over the control channel, they go through
 * that channel with the wheel and the keys as well.
 *
 * The shell paints the frames beneath this page, which is transparent over the picture, and
 * tells the page of each frame painted with its size. The page counts those
 * (`FramePresenter`), and keeps the picture canvas (transparent, never drawn on) at the
 * frame's size on exactly the pixels the shell paints the picture on (`fitPicture`), so that
 * pointer positions map to frame pixels.
 */
export function ReceiverView() {
  const t = useTexts(RECEIVER_TEXTS);
  const [annotating, setAnnotating] = useState(false);
  const [tool, setTool] = useState<Tool>('pen');
  const [penColour, setPenColour] = useState(DEFAULT_PEN_COLOUR);
  const remote = useRemoteControl();
  // Driving the sender over the channel; annotating sends nothing.
  const driving = remote.control.state === 'granted' && !annotating;
  useRemoteKeys(driving);
  const brandName = useBrand();
  useReceiverWindow();
  const controlGranted = useControlGranted();

  const areaRef = useRef<HTMLElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const pictureRef = useRef<HTMLCanvasElement>(null);
  const drawingRef = useRef<HTMLCanvasElement>(null);

  const frames = useStore(
    () =>
      new FramePresenter(bridgeCore, {
        place: (frame) => placeFrame(frame, areaRef.current!, boxRef.current!, pictureRef.current!, drawingRef.current),
      }),
  );
  useEffect(() => {
    window.__mirabeamReceiverStats = frames.stats;
  }, []);
  usePictureFit(areaRef, boxRef, pictureRef);
  const session = useStore(() => new ReceiverSessionCounters(bridgeCore));

  const sendPointer = (event: MouseEvent, type: PointerMessage['type']) => {
    const picture = pictureRef.current;
    if (!picture || annotating) return;
    if (driving) {
      if (frames.receiving) sendRemotePointer(picture, event, type);
      return;
    }
    if (!frames.connected) return;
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
    if (!picture || !driving || !frames.receiving) return;
    event.preventDefault();
    sendRemoteWheel(picture, event);
  };

  // Entering annotation mode puts the focus on the first tool, leaving it (by "✕" or Escape)
  // back on the button that entered it.
  const firstTool = useRef<HTMLButtonElement>(null);
  const annotateButton = useRef<HTMLButtonElement>(null);
  useOnChange(annotating, (on) => (on ? firstTool : annotateButton).current?.focus());
  useEscapeKey(annotating ? () => setAnnotating(false) : null);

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
      <main class="receiver-area" ref={areaRef} aria-label={t.picture}>
        {/* The window's heading in every mode, the status bar shown or not. */}
        <h1 class="visually-hidden">{t.heading(brandName)}</h1>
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
        {annotating && (
          <AnnotationToolbar
            t={t}
            tool={tool}
            penColour={penColour}
            onTool={setTool}
            onPenColour={setPenColour}
            onClear={clearDrawing}
            onLeave={() => setAnnotating(false)}
            firstToolRef={firstTool}
          />
        )}
      </main>
      {!annotating && (
        <StatusBar
          t={t}
          brandName={brandName}
          status={frames.state.status}
          session={session.state.stats}
          controlGranted={controlGranted}
          remote={remote}
          onAnnotate={() => setAnnotating(true)}
          onExit={exit}
          annotateRef={annotateButton}
        />
      )}
    </div>
  );
}
