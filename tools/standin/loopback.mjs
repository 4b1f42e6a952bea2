// Pieces the plain-socket stand-ins share: command-line options, reading one
// request head off a connection, and listening on 127.0.0.1.
import fs from 'node:fs';

const args = process.argv.slice(2);

// The value after `name` on the command line, or undefined.
export function opt(name) {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
}

// Collects bytes until the end of the request head, then calls
// onHead(lines, rest) once: the head's lines (latin1) and the bytes after it.
// A head over 64 KiB ends the connection.
export function readHead(sock, onHead) {
  let buf = Buffer.alloc(0);
  const onData = (d) => {
    buf = Buffer.concat([buf, d]);
    const end = buf.indexOf('\r\n\r\n');
    if (end < 0) {
      if (buf.length > 65536) sock.destroy();
      return;
    }
    sock.off('data', onData);
    onHead(buf.subarray(0, end).toString('latin1').split('\r\n'), buf.subarray(end + 4));
  };
  sock.on('data', onData);
}

// Listens on 127.0.0.1 (--port, or any free port) and reports the port in
// --port-file (written whole) or on stdout; SIGTERM ends the process.
export function listenOnLoopback(server) {
  const portFile = opt('--port-file');
  server.listen(Number(opt('--port') ?? 0), '127.0.0.1', () => {
    const port = server.address().port;
    if (portFile) {
      fs.writeFileSync(portFile + '.tmp', String(port));
      fs.renameSync(portFile + '.tmp', portFile);
    } else {
      console.log(port);
    }
  });
  process.on('SIGTERM', () => process.exit(0));
}
