// Sits between Playwright and the application's DevTools endpoint.
//
// Qt WebEngine 6.4 (Chromium 102) has no browser-context management in its DevTools
// server, and Playwright 1.22 asks for one thing that needs it when it attaches to the
// default context: Browser.setDownloadBehavior. The adapter answers that one call itself
// (the application never downloads anything) and passes everything else through unchanged.
import { WebSocket, WebSocketServer } from 'ws';

const ANSWERED_HERE = new Set(['Browser.setDownloadBehavior']);

/** Listens on a free loopback port; resolves with {endpoint, close()}. */
export async function startCdpAdapter(browserWebSocketUrl) {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false });
  await new Promise((resolve, reject) => {
    server.once('listening', resolve);
    server.once('error', reject);
  });
  const upstreams = new Set();

  server.on('connection', (client) => {
    const upstream = new WebSocket(browserWebSocketUrl, { perMessageDeflate: false, maxPayload: 256 * 1024 * 1024 });
    upstreams.add(upstream);
    const queued = [];
    upstream.on('open', () => {
      for (const text of queued.splice(0)) upstream.send(text);
    });
    client.on('message', (data) => {
      const text = data.toString();
      const message = JSON.parse(text);
      if (ANSWERED_HERE.has(message.method)) {
        const answer = { id: message.id, result: {} };
        if (message.sessionId) answer.sessionId = message.sessionId;
        client.send(JSON.stringify(answer));
        return;
      }
      if (upstream.readyState === WebSocket.OPEN) upstream.send(text);
      else queued.push(text);
    });
    upstream.on('message', (data) => {
      if (client.readyState === WebSocket.OPEN) client.send(data.toString());
    });
    const closeBoth = () => {
      client.close();
      upstream.close();
      upstreams.delete(upstream);
    };
    client.on('close', closeBoth);
    upstream.on('close', closeBoth);
    client.on('error', closeBoth);
    upstream.on('error', closeBoth);
  });

  return {
    endpoint: `ws://127.0.0.1:${server.address().port}`,
    close: () =>
      new Promise((resolve) => {
        for (const upstream of upstreams) upstream.terminate();
        for (const client of server.clients) client.terminate();
        server.close(() => resolve());
      }),
  };
}
