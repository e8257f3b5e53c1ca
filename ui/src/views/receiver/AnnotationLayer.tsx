import type { RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { toCanvasPixels } from './geometry';

export type Tool = 'pen' | 'eraser';

/** Width of pen strokes, in pixels of the drawing surface. */
export const PEN_WIDTH = 3;
/** Width of eraser strokes: wide enough to take out a pen stroke in one pass. */
export const ERASER_WIDTH = 24;

interface Props {
  /** The drawing canvas, shared with the view, which resizes and clears it. */
  canvasRef: RefObject<HTMLCanvasElement>;
  /** The picture canvas, whose pixel size the drawing surface takes when it appears. */
  pictureRef: RefObject<HTMLCanvasElement>;
  tool: Tool;
  penColour: string;
}

/**
 * The transparent drawing surface laid over the picture in annotation mode. The pen draws
 * in its colour; the eraser takes out what was drawn. Leaving annotation mode removes the
 * surface and everything drawn on it.
 */
export function AnnotationLayer({ canvasRef, pictureRef, tool, penColour }: Props) {
  const last = useRef<{ x: number; y: number } | null>(null);

  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    const picture = pictureRef.current;
    if (!canvas || !picture) return;
    canvas.width = picture.width;
    canvas.height = picture.height;
  }, []);

  const press = (event: PointerEvent) => {
    event.preventDefault();
    const canvas = canvasRef.current;
    if (canvas) last.current = toCanvasPixels(canvas, event);
  };

  const move = (event: PointerEvent) => {
    const canvas = canvasRef.current;
    const from = last.current;
    if (!canvas || !from) return;
    const to = toCanvasPixels(canvas, event);
    const context = canvas.getContext('2d');
    if (context) {
      context.globalCompositeOperation = tool === 'eraser' ? 'destination-out' : 'source-over';
      context.strokeStyle = penColour;
      context.lineWidth = tool === 'eraser' ? ERASER_WIDTH : PEN_WIDTH;
      context.lineCap = 'round';
      context.lineJoin = 'round';
      context.beginPath();
      context.moveTo(from.x, from.y);
      context.lineTo(to.x, to.y);
      context.stroke();
    }
    last.current = to;
  };

  const end = () => {
    last.current = null;
  };

  return (
    <canvas
      ref={canvasRef}
      class="receiver-drawing"
      onPointerDown={press}
      onPointerMove={move}
      onPointerUp={end}
      onPointerLeave={end}
      onPointerCancel={end}
      onContextMenu={(event) => event.preventDefault()}
    />
  );
}
