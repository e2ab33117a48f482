'use strict';
// The Node.js peer of the WebSocket latency benchmark: a broadcast server on
// the `ws` package, written the way a Node user writes one. A 1 ms timer
// produces the frames that have come due at RATE frames/s, each the same
// 16-byte message the library mirrors (sequence number, CAN id, send time on
// the monotonic clock in nanoseconds; little-endian), and sends every message
// to every client.
//
//   node broadcast-server.js plain|corked RATE FRAMES [PORT]
//
// plain:  one send per message per client, each written out at once.
// corked: the sends of one timer tick to a client are corked on its socket and
//         leave in one write when the tick ends.
// Prints "ready" once listening, starts when a line arrives on standard input,
// prints "done" after the last frame and exits when standard input ends.
const readline = require('readline');
const { WebSocket, WebSocketServer } = require('ws');

const [mode, rateArg, framesArg, portArg] = process.argv.slice(2);
const rate = Number(rateArg);
const frames = Number(framesArg);
const port = Number(portArg || 7244);
if (!['plain', 'corked'].includes(mode) || !(rate > 0) || !(frames > 0)) {
  console.error('usage: node broadcast-server.js plain|corked RATE FRAMES [PORT]');
  process.exit(1);
}

const FRAME_ID = 0x020e0401;
const wss = new WebSocketServer({ port, perMessageDeflate: false });
wss.on('listening', () => console.log('ready'));

function stampedMessage(seq) {
  const message = Buffer.allocUnsafe(16);
  message.writeUInt32LE(seq, 0);
  message.writeUInt32LE(FRAME_ID, 4);
  message.writeBigUInt64LE(process.hrtime.bigint(), 8);
  return message;
}

function broadcast(message) {
  for (const client of wss.clients) {
    if (client.readyState === WebSocket.OPEN) client.send(message);
  }
}

function run() {
  const start = process.hrtime.bigint();
  let seq = 0;
  const timer = setInterval(() => {
    const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
    const due = Math.min(frames, Math.floor(elapsed * rate) + 1);
    const corked = mode === 'corked' ? [...wss.clients] : [];
    for (const client of corked) client._socket.cork();
    while (seq < due) broadcast(stampedMessage(seq++));
    for (const client of corked) client._socket.uncork();
    if (seq >= frames) {
      clearInterval(timer);
      console.log('done');
    }
  }, 1);
}

const input = readline.createInterface({ input: process.stdin });
input.once('line', run);
input.on('close', () => process.exit(0));
