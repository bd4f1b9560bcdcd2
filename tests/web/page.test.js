// The published demo page played in headless Chromium, the system's own
// browser driven by puppeteer-core: winning, saves in the browser, resuming
// after a reload, restarting, a phone-sized screen, what a screen reader is
// given, play by keyboard alone. Run by tests/web/run.sh with
//   VQ_WEBDIR   the published folder (build/web)
//   VQ_ARTEFACTS where screenshots, downloads and the measured figures go
//   VQ_TESTGAMES the assembled test games (build/tests/games)
//   VQ_CHROMIUM the browser (default: chromium on PATH)
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const os = require('node:os');
const zlib = require('node:zlib');
const puppeteer = require('puppeteer-core');

const webdir = process.env.VQ_WEBDIR;
const artefacts = process.env.VQ_ARTEFACTS || fs.mkdtempSync(path.join(os.tmpdir(), 'vqweb-'));
fs.mkdirSync(artefacts, { recursive: true });
const WAIT = { timeout: 30000 };
const WIN = ['w', 'hang cloak on hook', 'e', 's', 'read message'];

let server, base, browser, profile;
const commandTimes = [];
const firstTexts = [];

function chromium() {
  if (process.env.VQ_CHROMIUM) return process.env.VQ_CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim();
}

before(async () => {
  assert.ok(webdir && fs.existsSync(path.join(webdir, 'index.html')), 'VQ_WEBDIR names the published page');
  // A port of the system's choosing, read from the server's first line.
  server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', webdir],
                 { stdio: ['ignore', 'pipe', 'pipe'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = /port (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    server.on('exit', (code) => reject(new Error('the web server ended with status ' + code)));
  });
  base = 'http://127.0.0.1:' + port + '/';
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vqweb-profile-'));
  browser = await puppeteer.launch({ executablePath: chromium(), headless: true, args: args, userDataDir: profile });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.kill();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
  const sorted = commandTimes.slice().sort((a, b) => a - b);
  const pct = (p) => sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : null;
  const sizes = {};
  let total = 0, gz = 0;
  for (const f of ['index.html', 'vq.css', 'page.js', 'vq.js', 'game.js']) {
    const b = fs.readFileSync(path.join(webdir, f));
    sizes[f] = b.length;
    total += b.length;
    gz += zlib.gzipSync(b, { level: 9 }).length;
  }
  const single = fs.readFileSync(path.join(webdir, 'demo.html'));
  const figures = {
    pageBytes: total, pageBytesGzip: gz, singleFileBytes: single.length,
    singleFileBytesGzip: zlib.gzipSync(single, { level: 9 }).length, files: sizes,
    firstTextMs: firstTexts, commands: sorted.length, commandP50Ms: pct(0.5), commandP95Ms: pct(0.95),
  };
  fs.writeFileSync(path.join(artefacts, 'measures.json'), JSON.stringify(figures, null, 2) + '\n');
  console.log('measures: ' + JSON.stringify(figures));
});

// A page in a context of its own (its own storage), with every script error
// and console error collected for the test to check.
async function open(opts = {}) {
  const context = opts.context || await browser.createBrowserContext();
  const page = await context.newPage();
  if (opts.viewport) await page.setViewport(opts.viewport);
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push('script error: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') page.errors.push('console error: ' + m.text()); });
  await page.goto(opts.url || base + (opts.file || 'index.html'));
  await ready(page);
  const t = await page.evaluate(() => window.vqmetrics.firstText);
  if (t !== null) firstTexts.push(t);
  page.context = context;
  return page;
}

// The page waits for a command: the field takes typing again.
async function ready(page) {
  await page.waitForFunction(() => {
    const c = document.getElementById('cmd');
    return !c.readOnly || c.disabled || document.querySelector('dialog[open]');
  }, WAIT);
}

async function command(page, text) {
  await page.focus('#cmd');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
  await ready(page);
}

async function play(page, cmds) {
  for (const c of cmds) await command(page, c);
  const times = await page.evaluate(() => window.vqmetrics.commands);
  commandTimes.push(...times.slice(-cmds.length));
}

const storyText = (page) => page.$eval('#story', (e) => e.innerText);
const statusText = (page) => page.$eval('#status', (e) => e.textContent);
// The score and the turns: the last two numbers on the status line, in
// whatever words the game's library puts around them.
function scoreOf(status) {
  const m = /(\d+)\D+(\d+)\D*$/.exec(status);
  return m ? [Number(m[1]), Number(m[2])] : null;
}
async function where(page, room, score) {
  const status = await statusText(page);
  assert.match(status, room);
  assert.deepEqual(scoreOf(status), score, status);
}

async function done(page) {
  assert.deepEqual(page.errors, []);
  await page.context.close();
}

test('the demo is played to its win, from the folder and from the single file, served and from the disk', async (t) => {
  const disk = 'file://' + path.resolve(webdir) + '/';
  for (const url of [base + 'index.html', base + 'demo.html', disk + 'index.html', disk + 'demo.html']) {
    await t.test(url.replace(/^(\w+):.*\//, '$1 '), async () => {
      const page = await open({ url: url, viewport: { width: 1280, height: 800 } });
      assert.match(await storyText(page), /Foyer of the Opera House/);
      assert.equal(await page.title(), 'Cloak of Darkness');
      await play(page, WIN);
      const text = await storyText(page);
      assert.match(text, /\*\*\* You have won \*\*\*/);
      assert.match(text, /You have scored 3 out of a possible 4, in 4 turns\./);
      await where(page, /Foyer Bar/, [3, 4]);
      if (url === base + 'index.html') await page.screenshot({ path: path.join(artefacts, 'desktop.png') });
      await done(page);
    });
  }
});

test('a save is made, listed, restored, downloaded and deleted in the page', async () => {
  const page = await open();
  await command(page, 'w');
  // The game asks for a file: the page's dialog asks for a name.
  await page.focus('#cmd');
  await page.keyboard.type('save');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#d-saves[open]', WAIT);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'd-saves-name');
  await page.keyboard.type('in the cloakroom');
  await page.keyboard.press('Enter');
  await ready(page);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cmd');
  await play(page, ['e']);
  assert.match(await statusText(page), /Foyer of the Opera House/);

  // Back to the save: the list names it with its date.
  await command(page, 'restore');
  await page.waitForSelector('#d-saves[open]', WAIT);
  const listed = await page.$$eval('#d-saves-list li', (l) => l.map((li) => li.innerText));
  assert.equal(listed.length, 1);
  assert.match(listed[0], /in the cloakroom/);
  assert.ok(await page.$eval('#d-saves-list time', (t) => !Number.isNaN(Date.parse(t.dateTime))));
  // Restoring asks for no new name.
  assert.equal(await page.$eval('#d-saves-new', (e) => getComputedStyle(e).display), 'none');
  await page.click('#d-saves-list button[aria-label="Restore in the cloakroom"]');
  await ready(page);
  assert.match(await statusText(page), /Cloakroom/);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cmd');

  // Downloaded as a file with the save's bytes.
  const downloads = fs.mkdtempSync(path.join(artefacts, 'downloads-'));
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads,
                                                  browserContextId: page.context.id });
  await page.click('#b-saves');
  await page.waitForSelector('#d-saves[open]', WAIT);
  await page.click('#d-saves-list button[aria-label="Download in the cloakroom"]');
  const saved = path.join(downloads, 'in the cloakroom.sav');
  await waitFor(() => fs.existsSync(saved) && fs.statSync(saved).size > 0);
  const stored = await page.evaluate(() => new Promise((resolve) => {
    const rq = indexedDB.open('vq');
    rq.onsuccess = () => {
      const g = rq.result.transaction('files').objectStore('files').getAll();
      g.onsuccess = () => resolve(Array.from(g.result[0].data));
    };
  }));
  assert.deepEqual(Array.from(fs.readFileSync(saved)), stored);

  // The transcript downloads the story as it stands, the commands with it.
  await page.keyboard.press('Escape');
  await page.click('#b-transcript');
  const transcript = path.join(downloads, 'demo-transcript.txt');
  await waitFor(() => fs.existsSync(transcript) && /Cloakroom/.test(fs.readFileSync(transcript, 'utf8')));
  const said = fs.readFileSync(transcript, 'utf8');
  assert.match(said, /^>w\nCloakroom$/m);
  assert.match(said, /^>restore$/m);
  await page.click('#b-saves');
  await page.waitForSelector('#d-saves[open]', WAIT);

  // Deleted: the list is empty, the dialog closes back to the command.
  await page.click('#d-saves-list button[aria-label="Delete in the cloakroom"]');
  await page.waitForFunction(() => !document.querySelector('#d-saves-list button[aria-label^="Delete"]'), WAIT);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cmd');

  // An uploaded save is listed and restores.
  await page.click('#b-saves');
  await page.waitForSelector('#d-saves[open]', WAIT);
  const upload = await page.$('#d-saves-upload');
  await upload.uploadFile(saved);
  await page.waitForSelector('#d-saves-list button[aria-label="Delete in the cloakroom"]', WAIT);
  await page.keyboard.press('Escape');
  await play(page, ['e']);
  await command(page, 'restore');
  await page.waitForSelector('#d-saves[open]', WAIT);
  await page.click('#d-saves-list button[aria-label="Restore in the cloakroom"]');
  await ready(page);
  assert.match(await statusText(page), /Cloakroom/);
  await done(page);
});

test('a transcript the game writes is kept in the browser as it grows', async () => {
  const page = await open();
  await command(page, 'script');
  await page.waitForSelector('#d-saves[open]', WAIT);
  await page.keyboard.type('my log');
  await page.keyboard.press('Enter');
  await ready(page);
  await play(page, ['w', 'e']);
  const kept = () => page.evaluate(() => new Promise((resolve) => {
    const rq = indexedDB.open('vq');
    rq.onsuccess = () => {
      const g = rq.result.transaction('files').objectStore('files').getAll();
      g.onsuccess = () => resolve(g.result.map((r) => [r.name, r.kind, new TextDecoder().decode(r.data)]));
    };
  }));
  let files = await kept();
  for (let i = 0; i < 50 && !(files.length === 1 && /Cloakroom[^]*Foyer/.test(files[0][2])); i++) files = await kept();
  assert.equal(files.length, 1);
  assert.deepEqual(files[0].slice(0, 2), ['my log', 'transcript']);
  assert.match(files[0][2], /Cloakroom[^]*Foyer of the Opera House/);
  await done(page);
});

async function waitFor(fn) {
  const end = Date.now() + WAIT.timeout;
  while (!fn()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setImmediate(r));
  }
}

test('a reload resumes where the player was, and restart starts afresh', async () => {
  const context = await browser.createBrowserContext();
  let page = await open({ context: context });
  await play(page, ['w', 'hang cloak on hook']);
  await page.close();
  page = await open({ context: context });
  await where(page, /Cloakroom/, [1, 2]);
  const text = await storyText(page);
  assert.match(text, /You hang the velvet cloak on the hook\./);
  // The story is shown once, not replayed over the kept one.
  assert.equal(text.split('You hang the velvet cloak on the hook.').length, 2);
  await play(page, ['e', 's', 'read message']);
  assert.match(await storyText(page), /You have won/);
  page.errors.length = 0;

  // Restart: the story and the score start again.
  await page.click('#b-restart');
  await page.waitForSelector('#d-restart[open]', WAIT);
  await page.click('#d-restart-yes');
  await ready(page);
  await page.waitForFunction(() => /Foyer of the Opera House/.test(document.getElementById('status').textContent), WAIT);
  assert.doesNotMatch(await storyText(page), /velvet cloak on the hook/);
  await where(page, /Foyer of the Opera House/, [0, 0]);
  await play(page, ['w']);
  await page.close();
  // A reload after the restart resumes the new story.
  page = await open({ context: context });
  await where(page, /Cloakroom/, [0, 1]);
  await done(page);
});

test('a story kept in storage is drawn again as text, whatever storage holds', async () => {
  const context = await browser.createBrowserContext();
  let page = await open({ context: context });
  await play(page, ['w']);
  const planted = '<img src=x onerror="window.pwned = 1">';
  await page.evaluate((text) => {
    const k = Object.keys(localStorage).find((n) => n.endsWith(':story'));
    localStorage.setItem(k, JSON.stringify([['passage', [['', false, [['s-normal', text, false]]]]]]));
  }, planted);
  await page.close();
  page = await open({ context: context });
  assert.ok((await storyText(page)).includes(planted));
  assert.equal(await page.evaluate(() => document.querySelectorAll('#story img').length), 0);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  await where(page, /Cloakroom/, [0, 1]);
  // Markup where the kept story should be is not read as a story at all.
  await page.evaluate((text) => {
    const k = Object.keys(localStorage).find((n) => n.endsWith(':story'));
    localStorage.setItem(k, '<p>' + text + '</p>');
  }, planted);
  await page.close();
  page = await open({ context: context });
  assert.equal(await page.evaluate(() => document.querySelectorAll('#story img').length), 0);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  await where(page, /Cloakroom/, [0, 1]);
  await done(page);
});

test('a game chosen from the disk is played, and again after a reload, until the bundled one is chosen', async () => {
  const context = await browser.createBrowserContext();
  let page = await open({ context: context });
  await (await page.$('#f-game')).uploadFile(path.join(process.env.VQ_TESTGAMES, 'hello.gam'));
  await page.waitForFunction(() => /Hello from the start function\./.test(document.getElementById('story').innerText), WAIT);
  await ready(page);
  assert.doesNotMatch(await storyText(page), /Opera House/);
  await play(page, ['xyzzy']);
  assert.match(await storyText(page), /I don't know the word "xyzzy"\./);
  await page.close();
  page = await open({ context: context });
  await page.waitForFunction(() => /xyzzy/.test(document.getElementById('story').innerText), WAIT);
  assert.doesNotMatch(await storyText(page), /Opera House/);
  await page.click('#b-bundled');
  await page.waitForFunction(() => /Opera House/.test(document.getElementById('story').innerText), WAIT);
  await ready(page);
  assert.equal(await page.$eval('#b-bundled', (b) => getComputedStyle(b).display), 'none');
  await page.close();
  page = await open({ context: context });
  assert.match(await storyText(page), /Opera House/);
  await done(page);
});

test('on a phone-sized screen nothing scrolls sideways and the command field is in sight', async () => {
  const page = await open({ viewport: { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 } });
  await play(page, WIN.slice(0, 3));
  const m = await page.evaluate(() => {
    const c = document.getElementById('cmd').getBoundingClientRect();
    return { scroll: document.documentElement.scrollWidth, body: document.body.scrollWidth, inner: innerWidth,
             story: document.getElementById('story').scrollWidth, storyw: document.getElementById('story').clientWidth,
             cmdBottom: c.bottom, cmdRight: c.right, height: innerHeight,
             status: document.getElementById('status').textContent };
  });
  assert.equal(m.inner, 390);
  assert.ok(m.scroll <= 390 && m.body <= 390, 'no sideways scroll: ' + JSON.stringify(m));
  assert.ok(m.story <= m.storyw, 'the story wraps: ' + JSON.stringify(m));
  assert.ok(m.cmdBottom <= m.height && m.cmdRight <= 390, 'the command field is in sight: ' + JSON.stringify(m));
  // The status line is laid out for the narrow width: the score stays in sight.
  assert.deepEqual(scoreOf(m.status), [1, 3], m.status);
  await page.screenshot({ path: path.join(artefacts, 'phone.png') });
  // A shorter screen (the on-screen keyboard up) keeps the field in sight.
  await page.setViewport({ width: 390, height: 400, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
  await page.waitForFunction(() => document.getElementById('cmd').getBoundingClientRect().bottom <= innerHeight, WAIT);
  await done(page);
});

// The accessibility tree's text under a node, with the nodes' roles.
function flatten(node, out = []) {
  if (!node) return out;
  out.push(node);
  for (const c of node.children || []) flatten(c, out);
  return out;
}

test('a screen reader hears each passage and not the echo of its own command', async () => {
  const page = await open();
  await play(page, ['w', 'hang cloak on hook']);
  const story = await page.$('#story');
  const attrs = await story.evaluate((e) => ({ live: e.getAttribute('aria-live'), role: e.getAttribute('role'),
                                               relevant: e.getAttribute('aria-relevant') }));
  assert.deepEqual(attrs, { live: 'polite', role: 'log', relevant: 'additions' });
  const tree = await page.accessibility.snapshot({ root: story, interestingOnly: false });
  assert.equal(tree.role, 'log');
  assert.equal(tree.name, 'Story');
  const text = flatten(tree).map((n) => n.name || '').join('\n');
  assert.match(text, /Cloakroom/);
  assert.match(text, /You hang/);
  assert.doesNotMatch(text, /hang cloak on hook/);
  // Nor the bare prompt after every answer.
  assert.doesNotMatch(text, /^>$/m);
  // The echo is on the screen all the same.
  assert.match(await storyText(page), /hang cloak on hook/);
  // Each turn is one addition to the log: one passage per answer.
  assert.ok(await page.$$eval('#story > .passage', (l) => l.length) >= 3);

  // Every control has a name.
  const all = flatten(await page.accessibility.snapshot({ interestingOnly: true }));
  const controls = all.filter((n) => ['button', 'textbox'].includes(n.role));
  assert.ok(controls.length >= 7);
  for (const c of controls) assert.ok(c.name && c.name.trim(), 'a control without a name: ' + JSON.stringify(c));
  // The status line is a named region of its own, outside the live story.
  const status = flatten(await page.accessibility.snapshot({ interestingOnly: false }))
    .find((n) => n.role === 'region' && n.name === 'Status line');
  assert.ok(status, 'no status line region');
  assert.match(flatten(status).map((n) => n.name || '').join(' '), /Cloakroom/);
  await done(page);
});

test('the whole game and the dialogs are played by keyboard alone', async () => {
  const page = await open();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cmd');
  for (const c of WIN.slice(0, 2)) {
    await page.keyboard.type(c);
    await page.keyboard.press('Enter');
    await ready(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'cmd');
  }
  // History on Up and Down.
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.$eval('#cmd', (c) => c.value), 'hang cloak on hook');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.$eval('#cmd', (c) => c.value), 'w');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.$eval('#cmd', (c) => c.value), '');

  // Shift+Tab reaches the controls; the saves dialog opens and closes from
  // the keyboard, and the focus comes back to the command field.
  let reached = null;
  for (let i = 0; i < 12 && reached !== 'b-saves'; i++) {
    await page.keyboard.down('Shift');
    await page.keyboard.press('Tab');
    await page.keyboard.up('Shift');
    reached = await page.evaluate(() => document.activeElement.id);
  }
  assert.equal(reached, 'b-saves');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#d-saves[open]', WAIT);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('dialog[open]'), WAIT);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cmd');

  // A question of the game is answered inline, in the same field.
  await page.keyboard.type('quit');
  await page.keyboard.press('Enter');
  await ready(page);
  assert.match(await storyText(page), /\?/);
  await page.keyboard.type('n');
  await page.keyboard.press('Enter');
  await ready(page);
  for (const c of WIN.slice(2)) {
    await page.keyboard.type(c);
    await page.keyboard.press('Enter');
    await ready(page);
  }
  assert.match(await storyText(page), /You have won/);

  // The theme and the text size are buttons too, and are remembered.
  await page.click('#b-theme');
  await page.click('#b-larger');
  await page.reload();
  await ready(page);
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains('dark')));
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--size')), '110%');
  await done(page);
});
