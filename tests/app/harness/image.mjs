// Pictures of an X screen as a user sees it: the screen (or one window's part of it) read
// with `xwd`, kept as RGB bytes, measured by region and written as PNG files.
import { execFile } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { dirname } from 'node:path';
import { deflateSync } from 'node:zlib';

/** An RGB picture: width, height and 3 bytes per pixel, row by row. */
export class Picture {
  constructor(width, height, rgb = Buffer.alloc(width * height * 3)) {
    this.width = width;
    this.height = height;
    this.rgb = rgb;
  }

  /** The part of the picture inside {x, y, width, height}, clipped to the picture. */
  crop({ x, y, width, height }) {
    const left = Math.max(0, x);
    const top = Math.max(0, y);
    const w = Math.min(this.width, x + width) - left;
    const h = Math.min(this.height, y + height) - top;
    const part = new Picture(w, h);
    for (let row = 0; row < h; row++) {
      const from = ((top + row) * this.width + left) * 3;
      this.rgb.copy(part.rgb, row * w * 3, from, from + w * 3);
    }
    return part;
  }

  /** The mean colour of a region (the whole picture by default) as [r, g, b]. */
  mean(region = { x: 0, y: 0, width: this.width, height: this.height }) {
    const part = region.width === this.width && region.height === this.height ? this : this.crop(region);
    const sum = [0, 0, 0];
    for (let i = 0; i < part.rgb.length; i += 3) {
      sum[0] += part.rgb[i];
      sum[1] += part.rgb[i + 1];
      sum[2] += part.rgb[i + 2];
    }
    const n = part.width * part.height;
    return sum.map((value) => Math.round(value / n));
  }

  /** The picture as a PNG file (8-bit RGB, no filtering). */
  png() {
    const stride = this.width * 3;
    const raw = Buffer.alloc((stride + 1) * this.height);
    for (let row = 0; row < this.height; row++) this.rgb.copy(raw, row * (stride + 1) + 1, row * stride, (row + 1) * stride);
    const header = Buffer.alloc(13);
    header.writeUInt32BE(this.width, 0);
    header.writeUInt32BE(this.height, 4);
    header.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB, deflate, no filter method, no interlace
    return Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk('IHDR', header),
      chunk('IDAT', deflateSync(raw, { level: 6 })),
      chunk('IEND', Buffer.alloc(0)),
    ]);
  }

  async save(path) {
    await mkdir(dirname(path), { recursive: true });
    await writeFile(path, this.png());
  }
}

/** Distance between two colours: the largest difference of one channel. */
export function colourDistance(a, b) {
  return Math.max(...a.map((value, i) => Math.abs(value - b[i])));
}

/** "#rrggbb" as [r, g, b]. */
export function rgb(hex) {
  const value = Number.parseInt(hex.slice(1), 16);
  return [(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff];
}

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/** Turns an XWD dump (a ZPixmap of 24 or 32 bits per pixel, as Xvfb at depth 24 gives) into a Picture. */
export function parseXwd(dump) {
  const field = (index) => dump.readUInt32BE(index * 4);
  const [headerSize, format, width, height, byteOrder, bitsPerPixel, bytesPerLine] = [
    field(0), field(2), field(4), field(5), field(7), field(11), field(12),
  ];
  const masks = [field(14), field(15), field(16)];
  const colours = field(19);
  if (format !== 2 || (bitsPerPixel !== 32 && bitsPerPixel !== 24))
    throw new Error(`unexpected xwd image: format ${format}, ${bitsPerPixel} bits`);
  const bytes = bitsPerPixel / 8;
  const shifts = masks.map((mask) => {
    let shift = 0;
    while (mask && !((mask >>> shift) & 1)) shift += 1;
    return shift;
  });
  const start = headerSize + colours * 12;
  const picture = new Picture(width, height);
  let out = 0;
  for (let row = 0; row < height; row++) {
    let at = start + row * bytesPerLine;
    for (let column = 0; column < width; column++, at += bytes) {
      const value = byteOrder === 0 ? dump.readUIntLE(at, bytes) : dump.readUIntBE(at, bytes);
      picture.rgb[out++] = (value & masks[0]) >>> shifts[0];
      picture.rgb[out++] = (value & masks[1]) >>> shifts[1];
      picture.rgb[out++] = (value & masks[2]) >>> shifts[2];
    }
  }
  return picture;
}

/** What the whole screen of `display` shows now. */
export function screenshot(display) {
  return new Promise((resolve, reject) => {
    execFile(
      'xwd',
      ['-root', '-silent'],
      { env: display.env(), encoding: 'buffer', maxBuffer: 256 << 20 },
      (error, out) => (error ? reject(error) : resolve(parseXwd(out))),
    );
  });
}

/** What one window of `display` shows now (its box cut from the screen). */
export async function windowShot(display, id) {
  const box = await display.info(id);
  return (await screenshot(display)).crop(box);
}
