/** Where the picture sits on screen, and which frame pixel lies under the pointer. */

export interface Size {
  width: number;
  height: number;
}

/** The largest size of the aspect ratio of `content` that fits inside `box`. */
export function fitInside(box: Size, content: Size): Size {
  if (content.width <= 0 || content.height <= 0) return { width: box.width, height: box.height };
  const scale = Math.min(box.width / content.width, box.height / content.height);
  return { width: content.width * scale, height: content.height * scale };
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
