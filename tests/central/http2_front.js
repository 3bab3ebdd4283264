// An HTTP/2 front before the development service, as object-storage and CDN fronts stand before
// their servers: it speaks HTTP/2 only (over TLS with ALPN "h2") and relays each request to the
// service over HTTPS/1.1. Scripted resets end a relayed reply mid-body with RST_STREAM.
//
//   node http2_front.js <config.json>
//   config: {"key", "cert", "ca": PEM texts, "central", "storage": the service's ports}
//
// It prints "ports <central front> <storage front>" once both listen. Each line on stdin is a
// reset, {"storage", "offset", "code", "after", "held"}: the next block at that offset (a
// "chunk" request to the central front, a range from it to the storage front) gets its head and
// `after` bytes of its body, then a reset with the HTTP/2 error `code` ("INTERNAL_ERROR",
// "CANCEL", "NO_ERROR"); "scripted" is printed once it is armed. A held reset waits once its
// bytes have left: the front prints "holding", sends the reset when the line "release" comes,
// and then prints "reset".
'use strict';
const fs = require('node:fs');
const http2 = require('node:http2');
const https = require('node:https');
const readline = require('node:readline');

const config = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const resets = [];
// The held resets, each waiting for its "release".
const held = [];

const say = (line) => process.stdout.write(line + '\n');

// Headers that name the connection have no place in HTTP/2.
const hop_by_hop = new Set(['connection', 'keep-alive', 'proxy-connection', 'transfer-encoding',
  'upgrade', 'host']);

function take_reset(storage, headers, body) {
  let offset = null;
  if (storage) {
    const match = /^bytes=(\d+)-/.exec(headers.range || '');
    if (match) offset = Number(match[1]);
  } else {
    try {
      const request = JSON.parse(body.toString('utf8'));
      if (request.op === 'chunk') offset = request.offset;
    } catch (_) {}
  }
  const found = resets.findIndex((r) => !!r.storage === storage && r.offset === offset);
  return found < 0 ? null : resets.splice(found, 1)[0];
}

function relay(storage, backend_port, agent, stream, headers) {
  // A stream this front resets reports its own reset as an error.
  stream.on('error', () => {});
  const parts = [];
  stream.on('data', (part) => parts.push(part));
  stream.on('end', () => {
    const body = Buffer.concat(parts);
    const reset = take_reset(storage, headers, body);
    const forwarded = {};
    for (const [name, value] of Object.entries(headers))
      if (!name.startsWith(':') && !hop_by_hop.has(name)) forwarded[name] = value;
    if (body.length > 0) forwarded['content-length'] = String(body.length);
    const request = https.request({
      host: '127.0.0.1', port: backend_port, method: headers[':method'],
      path: headers[':path'], headers: forwarded, ca: config.ca, agent,
    }, (reply) => {
      const head = {':status': reply.statusCode};
      for (const [name, value] of Object.entries(reply.headers))
        if (!hop_by_hop.has(name)) head[name] = value;
      stream.respond(head);
      if (!reset) {
        reply.pipe(stream);
        return;
      }
      let sent = 0;
      reply.on('data', (part) => {
        if (sent >= reset.after) return;
        const piece = part.subarray(0, reset.after - sent);
        sent += piece.length;
        if (sent < reset.after) return stream.write(piece);
        reply.destroy();
        // The bytes before the reset leave first.
        stream.write(piece, () => {
          const code = http2.constants['NGHTTP2_' + reset.code];
          if (!reset.held) return stream.close(code);
          held.push(() => stream.close(code, () => say('reset')));
          say('holding');
        });
      });
    });
    request.on('error', () => stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR));
    request.end(body);
  });
}

function front(storage, backend_port) {
  const agent = new https.Agent({keepAlive: true});
  const server = http2.createSecureServer({key: config.key, cert: config.cert, allowHTTP1: false});
  server.on('stream', (stream, headers) => relay(storage, backend_port, agent, stream, headers));
  server.on('sessionError', () => {});
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

Promise.all([front(false, config.central), front(true, config.storage)]).then(([central, storage]) => {
  say(`ports ${central} ${storage}`);
  readline.createInterface({input: process.stdin}).on('line', (line) => {
    if (line === 'release') return held.shift()();
    resets.push(JSON.parse(line));
    say('scripted');
  }).on('close', () => process.exit(0));
});
