// Stand-in for a network share that stops answering half way through a file:
// a read-only file system served over /dev/fuse from this process, whose
// files read normally up to `stallAt` bytes and whose reads past that wait
// until the reader gives up (an interrupted read is answered EINTR) or the
// share is unmounted. Needs root (it mounts with mount(8)); `startStallingShare`
// rejects where that is refused, so a test can skip.
//
//   const share = await startStallingShare(dir, { 'Big.pkg': bytes }, { stallAt: 1 << 20 });
//   share.stalled()   // reads waiting at the stall point now
//   await share.close()
//
// The FUSE protocol as the kernel speaks it (include/uapi/linux/fuse.h),
// just the requests a reader of regular files makes.
import { spawn } from 'node:child_process';
import { closeSync, mkdirSync, openSync, read, writeSync } from 'node:fs';

const OP = { LOOKUP: 1, FORGET: 2, GETATTR: 3, OPEN: 14, READ: 15, RELEASE: 18, FLUSH: 25, INIT: 26, OPENDIR: 27,
  READDIR: 28, RELEASEDIR: 29, INTERRUPT: 36, DESTROY: 38, BATCH_FORGET: 42 };
const ERR = { ENOENT: 2, EINTR: 4, EIO: 5, ENOSYS: 38 };
const IN_HEADER = 40;
const ROOT = 1n;
const FOPEN_DIRECT_IO = 1;  // every read reaches us at its own offset: no page cache in between

function run(cmd, args, extra = {}) {
  return new Promise((res) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'], ...extra });
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    child.on('error', (e) => res({ code: -1, err: String(e) }));
    child.on('exit', (code) => res({ code, err }));
  });
}

// fuse_attr: ino size blocks atime mtime ctime (u64), atimensec mtimensec ctimensec mode nlink uid gid rdev blksize flags (u32)
function attr(buf, at, { ino, size, mode }) {
  buf.writeBigUInt64LE(ino, at);
  buf.writeBigUInt64LE(BigInt(size), at + 8);
  buf.writeBigUInt64LE(BigInt(Math.ceil(size / 512)), at + 16);
  const now = BigInt(Math.floor(Date.now() / 1000));
  for (const o of [24, 32, 40]) buf.writeBigUInt64LE(now, at + o);
  buf.writeUInt32LE(mode, at + 60);
  buf.writeUInt32LE(1, at + 64);  // nlink
  buf.writeUInt32LE(4096, at + 80);  // blksize
}
const ATTR_SIZE = 88;

export async function startStallingShare(mountpoint, files, { stallAt }) {
  mkdirSync(mountpoint, { recursive: true });
  const nodes = new Map([[ROOT, { ino: ROOT, size: 0, mode: 0o040755 }]]);
  const byName = new Map();
  let next = 2n;
  for (const [name, bytes] of Object.entries(files)) {
    const node = { ino: next++, size: bytes.length, mode: 0o100644, bytes };
    nodes.set(node.ino, node);
    byName.set(name, node);
  }
  const fd = openSync('/dev/fuse', 'r+');
  const mounted = await run('mount', ['-i', '-t', 'fuse', '-o', 'fd=3,rootmode=40000,user_id=0,group_id=0,allow_other,ro',
    'stalling-share', mountpoint], { stdio: ['ignore', 'ignore', 'pipe', fd] });
  if (mounted.code !== 0) {
    closeSync(fd);
    throw new Error(`cannot mount the stalling share: ${mounted.err.trim() || mounted.code}`);
  }

  const held = new Map();  // unique -> true: reads waiting at the stall point
  const reply = (unique, error, body = Buffer.alloc(0)) => {
    const out = Buffer.alloc(16 + (error ? 0 : body.length));
    out.writeUInt32LE(out.length, 0);
    out.writeInt32LE(-error, 4);
    out.writeBigUInt64LE(unique, 8);
    if (!error) body.copy(out, 16);
    try {
      writeSync(fd, out);
    } catch {
      // the request is gone (its reader was interrupted and took its answer elsewhere)
    }
  };

  const handle = (req) => {
    const opcode = req.readUInt32LE(4);
    const unique = req.readBigUInt64LE(8);
    const nodeid = req.readBigUInt64LE(16);
    const arg = req.subarray(IN_HEADER);
    switch (opcode) {
      case OP.INIT: {
        const out = Buffer.alloc(64);  // fuse_init_out
        out.writeUInt32LE(7, 0);
        out.writeUInt32LE(Math.min(arg.readUInt32LE(4), 31), 4);
        out.writeUInt32LE(arg.readUInt32LE(8), 8);  // max_readahead as asked
        out.writeUInt16LE(16, 16);  // max_background
        out.writeUInt16LE(12, 18);  // congestion_threshold
        out.writeUInt32LE(4096, 20);  // max_write: nothing is written
        out.writeUInt32LE(1, 24);  // time_gran
        return reply(unique, 0, out);
      }
      case OP.LOOKUP: {
        const name = arg.subarray(0, arg.indexOf(0)).toString();
        const node = nodeid === ROOT ? byName.get(name) : undefined;
        if (!node) return reply(unique, ERR.ENOENT);
        const out = Buffer.alloc(40 + ATTR_SIZE);  // fuse_entry_out, valid for no time: always asked again
        out.writeBigUInt64LE(node.ino, 0);
        attr(out, 40, node);
        return reply(unique, 0, out);
      }
      case OP.GETATTR: {
        const node = nodes.get(nodeid);
        if (!node) return reply(unique, ERR.ENOENT);
        const out = Buffer.alloc(16 + ATTR_SIZE);  // fuse_attr_out
        attr(out, 16, node);
        return reply(unique, 0, out);
      }
      case OP.OPEN:
      case OP.OPENDIR: {
        const out = Buffer.alloc(16);  // fuse_open_out
        out.writeUInt32LE(opcode === OP.OPEN ? FOPEN_DIRECT_IO : 0, 8);
        return reply(unique, 0, out);
      }
      case OP.READ: {
        const node = nodes.get(nodeid);
        if (!node?.bytes) return reply(unique, ERR.EIO);
        const offset = Number(arg.readBigUInt64LE(8));
        const size = arg.readUInt32LE(16);
        if (offset >= stallAt && offset < node.size) {
          held.set(unique, true);
          return undefined;
        }
        const end = Math.min(offset + size, node.size, offset < stallAt ? stallAt : node.size);
        return reply(unique, 0, node.bytes.subarray(offset, end));
      }
      case OP.READDIR:
        return reply(unique, 0);  // nothing to list: names are looked up
      case OP.INTERRUPT: {
        const target = arg.readBigUInt64LE(0);
        if (held.delete(target)) reply(target, ERR.EINTR);
        return undefined;
      }
      case OP.FORGET:
      case OP.BATCH_FORGET:
        return undefined;  // never answered
      case OP.RELEASE:
      case OP.RELEASEDIR:
      case OP.FLUSH:
      case OP.DESTROY:
        return reply(unique, 0);
      default:
        return reply(unique, ERR.ENOSYS);
    }
  };

  // One request per read of the device; a read fails once the share is unmounted.
  const buf = Buffer.alloc(1 << 20);
  let closed = false;
  const served = new Promise((res) => {
    const loop = () => read(fd, buf, 0, buf.length, null, (err, n) => {
      if (err) {
        if (err.code === 'EINTR' || err.code === 'EAGAIN') return loop();
        return res();
      }
      if (n > 0) handle(Buffer.from(buf.subarray(0, n)));
      return loop();
    });
    loop();
  });

  return {
    mountpoint,
    stalled: () => held.size,
    async close() {
      if (closed) return;
      closed = true;
      for (const unique of held.keys()) reply(unique, ERR.EIO);
      held.clear();
      await run('umount', ['-l', mountpoint]);
      await served;
      closeSync(fd);
    },
  };
}
