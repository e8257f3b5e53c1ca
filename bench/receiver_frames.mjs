// Test frames for the receiver benchmark: a few distinct 1920x1080 JPEG images of about the
// size the sender produces for a busy desktop (~60 KB), made with cjpeg from pictures drawn
// here (colour gradients, bands of blocks like lines of text, a little noise).
import { spawn } from 'node:child_process';

const WIDTH = 1920;
const HEIGHT = 1080;

/** A deterministic random sequence, so that every run sends the same frames. */
function random(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 4294967296;
  };
}

/** Picture number `index` as a binary PPM (P6). */
function picture(index) {
  const next = random(0x9e3779b9 * (index + 1));
  const header = Buffer.from(`P6\n${WIDTH} ${HEIGHT}\n255\n`, 'ascii');
  const pixels = Buffer.alloc(WIDTH * HEIGHT * 3);
  const phase = index * 0.9;
  // Rows of "text": short dark blocks on the gradient, in a few columns.
  const lineHeight = 44;
  const blocks = new Uint8Array(WIDTH * HEIGHT);
  for (let top = 40 + index * 3; top + 14 < HEIGHT - 40; top += lineHeight) {
    for (let column = 0; column < 2; column++) {
      let x = 60 + column * 620;
      const end = x + 380 + Math.floor(next() * 180);
      while (x < end) {
        const word = 12 + Math.floor(next() * 60);
        for (let y = top; y < top + 12; y++) blocks.fill(1, y * WIDTH + x, y * WIDTH + Math.min(x + word, end));
        x += word + 8;
      }
    }
  }
  let at = 0;
  for (let y = 0; y < HEIGHT; y++) {
    for (let x = 0; x < WIDTH; x++) {
      const u = x / WIDTH;
      const v = y / HEIGHT;
      const noise = (next() - 0.5) * 3;
      let r = 128 + 100 * Math.sin(2 * Math.PI * u + phase) + noise;
      let g = 128 + 100 * Math.sin(2 * Math.PI * v + phase * 1.7) + noise;
      let b = 128 + 100 * Math.cos(2 * Math.PI * (u + v) + phase * 0.6) + noise;
      if (blocks[y * WIDTH + x]) [r, g, b] = [r * 0.2, g * 0.2, b * 0.25];
      pixels[at++] = Math.max(0, Math.min(255, r));
      pixels[at++] = Math.max(0, Math.min(255, g));
      pixels[at++] = Math.max(0, Math.min(255, b));
    }
  }
  return Buffer.concat([header, pixels]);
}

function cjpeg(ppm, quality) {
  return new Promise((resolve, reject) => {
    const child = spawn('cjpeg', ['-quality', String(quality), '-optimize'], { stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    let err = '';
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => (err += chunk));
    child.on('error', reject);
    child.on('close', (code) =>
      code === 0 ? resolve(Buffer.concat(out)) : reject(new Error(`cjpeg failed with status ${code}: ${err}`)),
    );
    child.stdin.end(ppm);
  });
}

/**
 * `count` distinct JPEG frames, each the largest that cjpeg makes of its picture without
 * going over `target` bytes. Resolves with [{jpeg, quality}].
 */
export async function makeFrames({ count = 4, target = 60_000 } = {}) {
  const frames = [];
  for (let index = 0; index < count; index++) {
    const ppm = picture(index);
    let [low, high] = [1, 100];
    let best = null;
    while (low <= high) {
      const quality = (low + high) >> 1;
      const jpeg = await cjpeg(ppm, quality);
      if (jpeg.length <= target) {
        best = { jpeg, quality };
        low = quality + 1;
      } else {
        high = quality - 1;
      }
    }
    if (!best) throw new Error(`picture ${index} does not fit in ${target} bytes`);
    frames.push(best);
  }
  return frames;
}
