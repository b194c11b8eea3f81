// Muxes an H.264 Annex B stream (access unit delimiters between frames, 25 fps) into MP4
// with the npm muxers, the way web applications write their files.
//   node npm_mux.js MODULES_DIR IN.h264 WIDTH HEIGHT OUT_PREFIX
// writes OUT_PREFIX_mp4_muxer.mp4, OUT_PREFIX_mp4_muxer_frag.mp4 and OUT_PREFIX_mp4box.mp4.
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, input, width, height, prefix] = process.argv.slice(2);
const need = (name) => require(path.join(path.resolve(modules), name));

// NAL units of an Annex B stream.
function nalUnits(b) {
  const units = [];
  let start = -1;
  for (let i = 0; i + 2 < b.length; i++) {
    if (b[i] === 0 && b[i + 1] === 0 && b[i + 2] === 1) {
      if (start >= 0) units.push(b.subarray(start, i - (i > 0 && b[i - 1] === 0 ? 1 : 0)));
      start = i + 3;
      i += 2;
    }
  }
  if (start >= 0) units.push(b.subarray(start));
  return units;
}

const units = nalUnits(fs.readFileSync(input));
const sps = units.find((u) => (u[0] & 0x1f) === 7);
const pps = units.find((u) => (u[0] & 0x1f) === 8);
// Frames: the units between two delimiters, parameter sets left to the configuration.
const frames = [];
for (const u of units) {
  const t = u[0] & 0x1f;
  if (t === 9) frames.push({ key: false, nals: [] });
  else if (t !== 7 && t !== 8 && frames.length) {
    frames[frames.length - 1].nals.push(u);
    if (t === 5) frames[frames.length - 1].key = true;
  }
}
const lengthPrefixed = (nals) => {
  const out = Buffer.alloc(nals.reduce((n, u) => n + 4 + u.length, 0));
  let p = 0;
  for (const u of nals) {
    out.writeUInt32BE(u.length, p);
    Buffer.from(u).copy(out, p + 4);
    p += 4 + u.length;
  }
  return out;
};
const avcC = Buffer.concat([
  Buffer.from([1, sps[1], sps[2], sps[3], 0xff, 0xe1]),
  Buffer.from([sps.length >> 8, sps.length & 0xff]), sps,
  Buffer.from([1, pps.length >> 8, pps.length & 0xff]), pps,
]);
const codec = 'avc1.' + Buffer.from([sps[1], sps[2], sps[3]]).toString('hex');
const w = Number(width), h = Number(height);

function muxWithMp4Muxer(fastStart, out) {
  const { Muxer, ArrayBufferTarget } = need('mp4-muxer');
  const target = new ArrayBufferTarget();
  const muxer = new Muxer({ target, video: { codec: 'avc', width: w, height: h }, fastStart,
                            firstTimestampBehavior: 'offset' });
  frames.forEach((f, i) => {
    const meta = i === 0 ? { decoderConfig: { codec, codedWidth: w, codedHeight: h, description: avcC } } : undefined;
    muxer.addVideoChunkRaw(lengthPrefixed(f.nals), f.key ? 'key' : 'delta', i * 40000, 40000, meta);
  });
  muxer.finalize();
  fs.writeFileSync(out, Buffer.from(target.buffer));
}

function muxWithMp4Box(out) {
  const MP4Box = need('mp4box');
  const file = MP4Box.createFile();
  const config = new Uint8Array(avcC).buffer;
  const track = file.addTrack({ timescale: 90000, width: w, height: h, avcDecoderConfigRecord: config });
  frames.forEach((f, i) => {
    file.addSample(track, new Uint8Array(lengthPrefixed(f.nals)),
                   { duration: 3600, dts: i * 3600, cts: i * 3600, is_sync: f.key });
  });
  fs.writeFileSync(out, Buffer.from(file.getBuffer()));
}

muxWithMp4Muxer('in-memory', prefix + '_mp4_muxer.mp4');
muxWithMp4Muxer('fragmented', prefix + '_mp4_muxer_frag.mp4');
muxWithMp4Box(prefix + '_mp4box.mp4');
