// Plays MP4 files in one headless Chromium, all at once (one page each), and
// prints per file, on one line, what the <video> element made of it:
//   file=NAME load=ok|error:CODE duration=S width=W height=H frames=N
//   audio_bytes=N heard=T,T,... seek_to=S seek_picture=HEX heard_after_seek=T,...
// frames: pictures decoded while playing it from the start to its end.
// seek_picture: a digest of the picture shown after a seek to SEEK_TO seconds.
// heard*: media times at which the audio (a tone switched on and off) was
// heard to change, playing from the start and from SEEK_TO.
// step=WHAT: the element got stuck at WHAT (loading, playing or seeking).
//   node chromium_judge.js MODULES CHROMIUM SEEK_TO FILE...
'use strict';
const path = require('path');
const http = require('http');
const fs = require('fs');

const [modules, chromium, seekArg, ...files] = process.argv.slice(2);
const { chromium: browserType } = require(path.join(modules, 'playwright-core'));

const page_html = `<!doctype html><body><script>
function once(el, name) { return new Promise(r => el.addEventListener(name, r, { once: true })); }

// The changes of the tone's level while the element plays, in media time.
// Each change is found at a count of samples since the play began; its media
// time is that count's time plus the offset of the element's clock from it,
// the median of the offsets read within half a second (the clock, read on the
// page's thread, jitters by buffers; a buffer lost under load moves the count).
function listener(v) {
  // few samples, large buffers: little work on the page's thread
  const ctx = new AudioContext({ sampleRate: 16000 });
  const proc = ctx.createScriptProcessor(1024, 1, 1);
  const rate = ctx.sampleRate;
  const block = Math.round(rate / 500);  // 2 ms
  const l = { ctx };
  l.reset = () => Object.assign(l, { at: [], offsets: [], count: 0, last: null });
  l.reset();
  proc.onaudioprocess = e => {
    const d = e.inputBuffer.getChannelData(0);
    const t = v.currentTime;
    if (v.paused || v.seeking || v.ended) return;
    l.offsets.push([l.count, t - l.count / rate]);
    for (let b = 0; b + block <= d.length; b += block) {
      let s = 0;
      for (let i = b; i < b + block; ++i) s += d[i] * d[i];
      const on = Math.sqrt(s / block) > 0.05;
      if (l.last !== null && on !== l.last) l.at.push(l.count + b);
      l.last = on;
    }
    l.count += d.length;
  };
  // the first 0.25 s of a play starts up; a level flickering about the
  // threshold changes once
  l.changes = from => {
    const out = [];
    for (const n of l.at) {
      const near = l.offsets.filter(([c]) => Math.abs(c - n) < rate / 2).map(([, o]) => o).sort((x, y) => x - y);
      const t = n / rate + near[near.length >> 1];
      if (t >= from + 0.25 && !(t - out[out.length - 1] < 0.1)) out.push(t);
    }
    return out;
  };
  ctx.createMediaElementSource(v).connect(proc);
  proc.connect(ctx.destination);
  return l;
}

// A digest of the picture the element shows; 0 without one.
function picture(v) {
  if (v.videoWidth === 0) return 0;
  const c = document.createElement('canvas');
  c.width = v.videoWidth;
  c.height = v.videoHeight;
  const g = c.getContext('2d');
  g.drawImage(v, 0, 0);
  let h = 0;
  for (const b of g.getImageData(0, 0, c.width, c.height).data) h = (Math.imul(h, 31) + b) | 0;
  return (h >>> 0).toString(16);
}

async function playToEnd(v, l) {
  l.reset();
  const from = v.currentTime;
  const ended = once(v, 'ended');
  await v.play();
  await ended;
  return l.changes(from).map(t => t.toFixed(4)).join(',');
}

// What was seen so far; its step names what is awaited.
const r = {};
async function judge(url, seek) {
  const v = document.createElement('video');
  document.body.appendChild(v);
  r.step = 'load';
  const failed = new Promise(res => v.addEventListener('error', () => res('error:' + v.error.code)));
  // a blob is seekable whatever the server
  v.src = URL.createObjectURL(await (await fetch(url)).blob());
  r.load = await Promise.race([once(v, 'loadeddata').then(() => 'ok'), failed]);
  if (r.load !== 'ok') return r;
  r.duration = v.duration.toFixed(4);
  r.width = v.videoWidth;
  r.height = v.videoHeight;
  r.step = 'play';
  const l = listener(v);
  r.heard = await playToEnd(v, l);
  r.frames = v.getVideoPlaybackQuality().totalVideoFrames;
  r.audio_bytes = v.webkitAudioDecodedByteCount;
  r.step = 'seek';
  const last = picture(v);
  v.currentTime = seek;
  await once(v, 'seeked');
  r.seek_to = v.currentTime.toFixed(4);
  // the picture reaches the element a little after 'seeked' (later under load)
  for (let i = 0; v.videoWidth > 0 && i < 100 && picture(v) === last; ++i) await new Promise(res => setTimeout(res, 20));
  await new Promise(res => setTimeout(res, 100));
  r.seek_picture = picture(v);
  r.step = 'play_after_seek';
  r.heard_after_seek = await playToEnd(v, l);
  await l.ctx.close();
  delete r.step;
  return r;
}
</script>`;

const server = http.createServer((req, res) => {
  if (req.url === '/') {
    res.writeHead(200, { 'content-type': 'text/html' });
    return res.end(page_html);
  }
  const name = decodeURIComponent(req.url.slice(1));
  if (!files.includes(name)) {
    res.writeHead(404);
    return res.end();
  }
  res.writeHead(200, { 'content-type': 'video/mp4' });
  fs.createReadStream(name).pipe(res);
});

(async () => {
  await new Promise(r => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}/`;
  const browser = await browserType.launch({
    executablePath: chromium,
    args: ['--autoplay-policy=no-user-gesture-required', '--no-sandbox'],
  });
  try {
    const results = await Promise.all(files.map(async f => {
      const page = await browser.newPage();
      await page.goto(base);
      const judged = page.evaluate(([u, s]) => judge(u, s), [base + encodeURIComponent(f), Number(seekArg)]);
      // a file the element never gets through: what it did up to there
      judged.catch(() => {});
      let timer;
      const stuck = new Promise(res => { timer = setTimeout(res, 30000); }).then(() => page.evaluate(() => r));
      const seen = await Promise.race([judged, stuck]);
      clearTimeout(timer);
      return seen;
    }));
    files.forEach((f, i) => {
      console.log(['file=' + f, ...Object.entries(results[i]).map(([k, v]) => k + '=' + v)].join(' '));
    });
  } finally {
    await browser.close();
    server.close();
  }
})().catch(e => {
  console.error(String(e));
  process.exit(1);
});
