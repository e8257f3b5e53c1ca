// A stand-in sender for benchmarks: sends media datagrams (4-byte big-endian frame number,
// 4-byte big-endian payload length, then the JPEG image) to one receiver at a steady rate.
//
//   node udp_blaster.mjs <address> <port> <frames per second> <seconds> <first frame number> <tag length> <jpeg>...
//
// Frame i goes out at start + i / rate; a late frame goes out at once, none is dropped. The
// images are sent in turn. With a tag length T above 0, the image of frame number n is
// followed by zero bytes up to T + (n mod 1000) bytes (JPEG decoders stop at the image's end
// marker), so that the payload's length tells which frame it is; every image must be at most
// T bytes long. Prints {"sent", "first", "seconds"} as JSON when done.
import { createSocket } from 'node:dgram';
import { readFileSync } from 'node:fs';

const [address, port, rate, seconds, first, tag, ...files] = process.argv.slice(2);
if (!files.length) {
  console.error('usage: udp_blaster.mjs <address> <port> <fps> <seconds> <first frame number> <tag length> <jpeg>...');
  process.exit(2);
}
const tagLength = Number(tag);

const images = files.map((file) => {
  const jpeg = readFileSync(file);
  if (tagLength > 0 && jpeg.length > tagLength) throw new Error(`${file} is longer than ${tagLength} bytes`);
  const datagram = Buffer.alloc(8 + (tagLength > 0 ? tagLength + 999 : jpeg.length));
  jpeg.copy(datagram, 8);
  return { datagram, length: jpeg.length };
});

const socket = createSocket('udp4');
socket.on('error', (error) => {
  console.error(error.message);
  process.exit(1);
});
await new Promise((resolve) => socket.bind(0, resolve));
socket.setSendBufferSize(4 << 20);

const total = Math.round(Number(rate) * Number(seconds));
const interval = 1000 / Number(rate);
const start = performance.now();
let sent = 0;

const sendOne = () =>
  new Promise((resolve, reject) => {
    const number = (Number(first) + sent) >>> 0;
    const image = images[sent % images.length];
    const length = tagLength > 0 ? tagLength + (number % 1000) : image.length;
    image.datagram.writeUInt32BE(number, 0);
    image.datagram.writeUInt32BE(length, 4);
    socket.send(image.datagram, 0, 8 + length, Number(port), address, (error) => (error ? reject(error) : resolve()));
  });

while (sent < total) {
  const due = start + sent * interval;
  const wait = due - performance.now();
  if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  await sendOne();
  sent++;
}
const elapsed = (performance.now() - start) / 1000;
socket.close();
console.log(JSON.stringify({ sent, first: Number(first), seconds: elapsed }));
