// Plays MP4 files in headless Chromium and reports the media times at which
// their audio is heard to change (a tone switched on and off every whole
// second), once played from the start and once after a seek.
//   node chromium_audio_sync.js MODULES CHROMIUM SEEK_S FILE...
// Prints one JSON object per file: {"file", "start": [times], "seek": [times]}.
'use strict';
const path = require('path');
const http = require('http');
const fs = require('fs');

const [modules, chromium, seekArg, ...files] = process.argv.slice(2);
const { chromium: browserType } = require(path.join(modules, 'playwright-core'));
const seek = Number(seekArg);

const page_html = `<!doctype html><script>
// Per audio buffer: the element's media time then, and for each 2 ms block
// whether the tone sounds; the change times are derived from them.
async function listen(url, from, until) {
  const blob = await (await fetch(url)).blob();
  const v = document.createElement('video');
  document.body.appendChild(v);
  v.src = URL.createObjectURL(blob);
  await new Promise(r => v.addEventListener('loadedmetadata', r, { once: true }));
  const ctx = new AudioContext();
  const src = ctx.createMediaElementSource(v);
  const proc = ctx.createScriptProcessor(256, 1, 1);
  const block = Math.round(ctx.sampleRate / 500);
  const changes = [];
  let last = null;
  proc.onaudioprocess = e => {
    const d = e.inputBuffer.getChannelData(0);
    const t = v.currentTime;
    if (v.paused || v.seeking) return;
    for (let b = 0; b + block <= d.length; b += block) {
      let s = 0;
      for (let i = b; i < b + block; ++i) s += d[i] * d[i];
      const on = Math.sqrt(s / block) > 0.05;
      if (last !== null && on !== last) changes.push(t + b / ctx.sampleRate);
      last = on;
    }
  };
  src.connect(proc);
  proc.connect(ctx.destination);
  if (from > 0) {
    v.currentTime = from;
    await new Promise(r => v.addEventListener('seeked', r, { once: true }));
  }
  await v.play();
  await new Promise(r => {
    const id = setInterval(() => { if (v.currentTime >= until || v.ended) { clearInterval(id); r(); } }, 20);
  });
  v.pause();
  await ctx.close();
  v.remove();
  return changes;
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
    const page = await browser.newPage();
    await page.goto(base);
    for (const f of files) {
      const url = base + encodeURIComponent(f);
      const start = await page.evaluate(([u, until]) => listen(u, 0, until), [url, 9.5]);
      const after = await page.evaluate(([u, from, until]) => listen(u, from, until), [url, seek, 9.5]);
      console.log(JSON.stringify({ file: path.basename(f), start, seek: after }));
    }
  } finally {
    await browser.close();
    server.close();
  }
})().catch(e => {
  console.error(e);
  process.exit(1);
});
