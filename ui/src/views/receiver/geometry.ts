/** Where the picture sits on screen, and which frame pixel lies under the pointer. */

export interface Size {
  width: number;
  height: number;
}

export interface Rect extends Size {
  x: number;
  y: number;
}

/**
 * Where a picture of size `picture` sits in a view of size `view` (whole pixels): as large
 * as fits with its aspect ratio kept, centred. The side that limits the scale fills the
 * view; the other is the picture's ratio rounded to the nearest pixel, halves up; the odd
 * pixel of the bars goes to the right or the bottom. A picture or view without area fills
 * the view. The shell paints the picture on the same pixels by the same rule
 * (src/core/frames/letterbox.h); the same table of cases tests both.
 */
export function letterbox(view: Size, picture: Size): Rect {
  const vw = Math.max(0, Math.floor(view.width));
  const vh = Math.max(0, Math.floor(view.height));
  const pw = Math.floor(picture.width);
  const ph = Math.floor(picture.height);
  if (pw <= 0 || ph <= 0 || vw <= 0 || vh <= 0) return { x: 0, y: 0, width: vw, height: vh };
  let width = vw;
  let height = vh;
  if (pw * vh > vw * ph) height = Math.floor((ph * vw * 2 + pw) / (pw * 2));
  else width = Math.floor((pw * vh * 2 + ph) / (ph * 2));
  return { x: Math.floor((vw - width) / 2), y: Math.floor((vh - height) / 2), width, height };
}

/**
 * The pointer's position in the pixel grid of a canvas, from its position on screen and
 * the canvas's box there. Fractions stay.
 */
export function toCanvasPixels(
  canvas: HTMLCanvasElement,
  pointer: { clientX: number; clientY: number },
): { x: number; y: number } {
  const box = canvas.getBoundingClientRect();
  return {
    x: (pointer.clientX - box.left) * (canvas.width / box.width),
    y: (pointer.clientY - box.top) * (canvas.height / box.height),
  };
}
