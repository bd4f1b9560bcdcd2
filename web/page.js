// The page: a client of vq's remote display protocol. The engine (vq.js, vq
// in WebAssembly) is handed input events as JSON text and gives back
// updates; this file draws them (the status line, the story as paragraphs,
// the command field), keeps the player's files in IndexedDB, and resumes
// where the player left off by replaying vq's own command record.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  const story = $('story'), statusEl = $('status'), cmd = $('cmd'), cmdform = $('cmdform');
  const STATUS_WIN = 1, STORY_WIN = 2;
  // The story kept for a resume and the transcript, in paragraphs.
  const KEEP_PARAS = 2000;

  // Figures the browser tests read: when the first story text was drawn
  // (ms since navigation start) and how long each command took to answer.
  const metrics = { firstText: null, commands: [] };
  window.vqmetrics = metrics;

  let game = null;        // { name, title, bytes, key }
  let engine = null;      // the running instance's state
  const history = [];
  let histPos = 0;
  let arrangePending = false;

  // ---- settings: theme and text size, remembered --------------------------
  const root = document.documentElement;
  function setTheme(dark) {
    root.classList.toggle('dark', dark);
    $('b-theme').setAttribute('aria-pressed', String(dark));
    localStorage.setItem('vq:theme', dark ? 'dark' : 'light');
  }
  function setSize(pct) {
    pct = Math.max(70, Math.min(200, pct));
    root.style.setProperty('--size', pct + '%');
    localStorage.setItem('vq:size', String(pct));
    scheduleArrange();
  }
  const savedTheme = localStorage.getItem('vq:theme');
  setTheme(savedTheme ? savedTheme === 'dark' : matchMedia('(prefers-color-scheme: dark)').matches);
  setSize(Number(localStorage.getItem('vq:size')) || 100);
  $('b-theme').addEventListener('click', () => setTheme(!root.classList.contains('dark')));
  $('b-smaller').addEventListener('click', () => setSize((Number(localStorage.getItem('vq:size')) || 100) - 10));
  $('b-larger').addEventListener('click', () => setSize((Number(localStorage.getItem('vq:size')) || 100) + 10));

  // ---- files in IndexedDB ---------------------------------------------------
  // One store of records { id, game, name, kind, path, date, data }, id being
  // the game's key and the file's path in the engine's file system.
  let dbp = null;
  function db() {
    if (!dbp)
      dbp = new Promise((resolve, reject) => {
        const rq = indexedDB.open('vq', 1);
        rq.onupgradeneeded = () => rq.result.createObjectStore('files', { keyPath: 'id' }).createIndex('game', 'game');
        rq.onsuccess = () => resolve(rq.result);
        rq.onerror = () => reject(rq.error);
      });
    return dbp;
  }
  function idb(mode, fn) {
    return db().then((d) => new Promise((resolve, reject) => {
      const tx = d.transaction('files', mode);
      const r = fn(tx.objectStore('files'));
      tx.oncomplete = () => resolve(r && r.result);
      tx.onerror = () => reject(tx.error);
    }));
  }
  const filesOf = (key) => idb('readonly', (s) => s.index('game').getAll(key))
    .then((l) => l.sort((a, b) => b.date - a.date));
  const putFile = (rec) => idb('readwrite', (s) => s.put(rec));
  const deleteFile = (id) => idb('readwrite', (s) => s.delete(id));

  // A file name of the player's as a name in the engine's file system.
  function safeName(name) {
    const s = String(name).replace(/[^A-Za-z0-9 _.-]/g, '_').replace(/^[.\s]+/, '').trim().slice(0, 40);
    return s || 'save';
  }
  const EXT = { save: '.sav', transcript: '.txt', command: '.rec', data: '.dat' };

  function download(name, bytes, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type: type || 'application/octet-stream' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }

  // ---- the story ------------------------------------------------------------
  const storeKey = (what) => game.key + ':' + what;
  function runsOf(content) {
    // Runs as objects, or the older form of style and text as two items.
    const out = [];
    if (!Array.isArray(content)) return out;
    for (let i = 0; i < content.length; i++) {
      const c = content[i];
      if (typeof c === 'string') { out.push({ style: c, text: String(content[i + 1] || '') }); i++; }
      else if (c && typeof c === 'object') out.push({ style: c.style || 'normal', text: String(c.text || '') });
    }
    return out;
  }
  function addRuns(p, runs) {
    for (const r of runs) {
      const span = document.createElement('span');
      span.className = 's-' + r.style.replace(/[^a-z0-9]/g, '');
      span.textContent = r.text;
      // The player's own command is shown, but a screen reader has just
      // heard it typed: it is left out of what the live region announces.
      if (r.style === 'input') span.setAttribute('aria-hidden', 'true');
      p.appendChild(span);
    }
  }
  function lastPara() {
    const ps = story.getElementsByTagName('p');
    return ps.length ? ps[ps.length - 1] : null;
  }
  function trimStory() {
    const ps = story.getElementsByTagName('p');
    let extra = ps.length - KEEP_PARAS;
    while (extra-- > 0) {
      const p = ps[0], parent = p.parentNode;
      p.remove();
      if (parent !== story && !parent.firstChild) parent.remove();
    }
  }
  // The story is kept as data (passages of paragraphs of styled runs) and
  // drawn again through text nodes, never as markup: what storage hands back
  // is not trusted to be what this page wrote.
  function keepStory() {
    const passages = [];
    for (const d of story.children) {
      const paras = [];
      for (const p of d.children) {
        const runs = p.children.length
          ? Array.from(p.children, (sp) => [sp.className, sp.textContent, sp.getAttribute('aria-hidden') === 'true'])
          : p.textContent;
        paras.push([p.className, p.getAttribute('aria-hidden') === 'true', runs]);
      }
      passages.push([d.className, paras]);
    }
    try { localStorage.setItem(storeKey('story'), JSON.stringify(passages)); } catch (e) { /* full: the story starts short */ }
  }
  function redrawStory(kept) {
    story.textContent = '';
    let passages;
    try { passages = JSON.parse(kept || '[]'); } catch (e) { passages = []; }
    if (!Array.isArray(passages)) return;
    const str = (v) => (typeof v === 'string' ? v : '');
    for (const d of passages) {
      if (!Array.isArray(d) || !Array.isArray(d[1])) continue;
      const passage = document.createElement('div');
      passage.className = str(d[0]);
      for (const q of d[1]) {
        if (!Array.isArray(q)) continue;
        const p = document.createElement('p');
        p.className = str(q[0]);
        if (q[1] === true) p.setAttribute('aria-hidden', 'true');
        if (Array.isArray(q[2])) {
          for (const r of q[2]) {
            if (!Array.isArray(r)) continue;
            const span = document.createElement('span');
            span.className = str(r[0]);
            span.textContent = str(r[1]);
            if (r[2] === true) span.setAttribute('aria-hidden', 'true');
            p.appendChild(span);
          }
        } else {
          p.textContent = str(q[2]);
        }
        passage.appendChild(p);
      }
      story.appendChild(passage);
    }
  }
  function drawStory(text, passage) {
    for (const para of text) {
      const runs = runsOf(para.content);
      const last = lastPara();
      if (para.append && last) { addRuns(last, runs); continue; }
      const p = document.createElement('p');
      addRuns(p, runs);
      // The bare prompt would be read out as a symbol after every answer.
      if (p.textContent.trim() === '>') p.setAttribute('aria-hidden', 'true');
      passage.appendChild(p);
    }
  }
  function note(text, cls) {
    const passage = document.createElement('div');
    passage.className = 'passage';
    const p = document.createElement('p');
    p.className = cls || 'ended';
    p.textContent = text;
    passage.appendChild(p);
    story.appendChild(passage);
    story.scrollTop = story.scrollHeight;
  }

  // ---- the engine -----------------------------------------------------------
  function gameKey(name, bytes) {
    let h = 0x811c9dc5;
    for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
    return 'vq:' + name + ':' + bytes.length + ':' + h.toString(16);
  }

  async function start(g, fresh) {
    game = g;
    game.key = gameKey(g.name, g.bytes);
    document.title = g.title;
    if (fresh) {
      localStorage.removeItem(storeKey('record'));
      localStorage.removeItem(storeKey('story'));
    }
    const record = localStorage.getItem(storeKey('record'));
    const kept = record ? localStorage.getItem(storeKey('story')) : null;
    redrawStory(kept);
    statusEl.textContent = '';
    setInput(null);
    story.scrollTop = story.scrollHeight;

    const e = { gen: 0, inq: [], wake: null, want: null, ended: false, skipText: !!record,
                pendingFile: null, liveFiles: [], sentAt: 0, cols: 0, rows: 0 };
    engine = e;
    const mod = await vqweb({
      vqwebread: (n) => readFor(e, n),
      vqwebupdate: (s) => { if (engine === e) onUpdate(e, s); },
      vqwebcomplain: (s) => console.warn('vq: ' + s),
      print: (s) => console.log(s),
      printErr: (s) => console.warn(s),
      onAbort: (what) => { if (engine === e) note('The story stopped: ' + what, 's-alert'); },
    });
    if (engine !== e) return;
    e.mod = mod;
    const FS = mod.FS;
    FS.mkdir('/saves');
    FS.mkdir('/rec');
    FS.writeFile('/game.gam', g.bytes);
    for (const f of await filesOf(game.key)) FS.writeFile(f.path, f.data);
    const args = ['-o', '/rec/out.rec'];
    if (record) {
      FS.writeFile('/rec/in.rec', record);
      args.push('-i', '/rec/in.rec');
    }
    args.push('/game.gam');
    measure(e);
    send(e, { type: 'init', gen: 0, metrics: { width: e.cols, height: e.rows }, support: [] });
    mod.callMain(args);
  }

  // The engine's read: what the page has queued, or a wait for it. Each read
  // comes after vq has flushed its files, so what the turn wrote is taken
  // into the browser's storage first.
  async function readFor(e, n) {
    afterTurn(e);
    while (!e.inq.length) await new Promise((r) => { e.wake = r; });
    const head = e.inq[0];
    if (head.length <= n) { e.inq.shift(); return head; }
    e.inq[0] = head.subarray(n);
    return head.subarray(0, n);
  }
  function send(e, ev) {
    e.inq.push(new TextEncoder().encode(JSON.stringify(ev) + '\n'));
    // A command's time runs from the player's line or key to the answer.
    if (ev.type === 'line' || ev.type === 'char') e.sentAt = performance.now();
    if (e.wake) { const w = e.wake; e.wake = null; w(); }
  }

  function afterTurn(e) {
    if (engine !== e || !e.mod) return;
    const FS = e.mod.FS;
    if (!e.ended) {
      try { localStorage.setItem(storeKey('record'), FS.readFile('/rec/out.rec', { encoding: 'utf8' })); } catch (x) { /* not yet written */ }
    }
    // A saved game is written once; a transcript goes on growing while the
    // game writes it, so it is taken again after every turn.
    if (e.pendingFile) {
      e.liveFiles = e.liveFiles.filter((f) => f.path !== e.pendingFile.path);
      if (e.pendingFile.kind !== 'save') e.liveFiles.push(e.pendingFile);
    }
    const taken = e.pendingFile ? [e.pendingFile] : [];
    e.pendingFile = null;
    for (const f of taken.concat(e.liveFiles.filter((l) => !taken.includes(l)))) {
      let data = null;
      // The run-time makes its files for its own use alone (no read
      // permission for others), which the page's file system holds it to.
      try { FS.chmod(f.path, 0o600); data = FS.readFile(f.path); } catch (x) { /* the game wrote nothing */ }
      if (data) putFile({ id: game.key + f.path, game: game.key, name: f.name, kind: f.kind,
                          path: f.path, date: Date.now(), data: data }).catch((x) => console.warn(x));
    }
  }

  function onUpdate(e, text) {
    let u;
    try { u = JSON.parse(text); } catch (x) { console.warn('vq: an update that is not JSON'); return; }
    if (u.type === 'error') { note('The story stopped: ' + u.message, 's-alert'); end(e); return; }
    if (u.type !== 'update') return;
    e.gen = u.gen;
    // An update that lays the windows out answers the last size sent; one
    // that comes of a newer generation without them makes that size stale
    // (the engine ignores it), so it goes again at this generation.
    if (u.windows) e.arrangeAt = null;
    else if (e.arrangeAt != null && e.arrangeAt !== u.gen && !u.exit) {
      e.arrangeAt = u.gen;
      send(e, { type: 'arrange', gen: u.gen, metrics: { width: e.cols, height: e.rows } });
    }
    for (const c of u.content || []) {
      if (c.id === STATUS_WIN && c.lines) {
        const line = c.lines.find((l) => l.line === 0);
        if (line) statusEl.textContent = runsOf(line.content).map((r) => r.text).join('');
      } else if (c.id === STORY_WIN) {
        if (c.clear) story.textContent = '';
        if (c.text && !e.skipText) {
          const passage = document.createElement('div');
          passage.className = 'passage';
          drawStory(c.text, passage);
          if (passage.firstChild) {
            story.appendChild(passage);
            if (metrics.firstText === null) {
              metrics.firstText = performance.now();
              // The game's first heading is its title.
              const h = passage.querySelector('.s-subheader');
              if (h && game.title === game.name) document.title = h.textContent.trim();
            }
            if (passage.offsetHeight > story.clientHeight) story.scrollTop = passage.offsetTop - story.offsetTop;
            else story.scrollTop = story.scrollHeight;
          }
          trimStory();
        }
      }
    }
    // On a resume the replay is silent: its first update has only the
    // banner and the prompt, which the kept story already ends with.
    if (e.skipText && u.input) e.skipText = false;
    if (e.sentAt && u.input) { metrics.commands.push(performance.now() - e.sentAt); e.sentAt = 0; }
    const sp = u.specialinput;
    if (sp && sp.type === 'fileref_prompt') { setInput(null); openFiles(sp.filemode, sp.filetype || 'save'); }
    else if (u.input) setInput(u.input.find((r) => r.id === STORY_WIN) || null);
    if (!e.ended) keepStory();
    if (u.exit) end(e);
  }

  function end(e) {
    e.ended = true;
    setInput(null);
    note('The story has ended. Restart to play again.');
    localStorage.removeItem(storeKey('record'));
    localStorage.removeItem(storeKey('story'));
  }

  // ---- the command field ----------------------------------------------------
  function setInput(req) {
    if (engine) engine.want = req;
    cmd.readOnly = !req;
    cmd.setAttribute('aria-busy', String(!req));
    cmd.disabled = !!(engine && engine.ended);
    if (!req) return;
    cmd.placeholder = req.type === 'char' ? 'Press a key' : '';
    $('cmdlabel').textContent = req.type === 'char' ? 'Key' : 'Command';
    if (req.type === 'line' && typeof req.initial === 'string' && req.initial) cmd.value = req.initial;
    if (!document.querySelector('dialog[open]')) cmd.focus();
  }
  cmdform.addEventListener('submit', (ev) => {
    ev.preventDefault();
    const e = engine;
    if (!e || !e.want || e.want.type !== 'line') return;
    const value = cmd.value;
    cmd.value = '';
    if (value.trim() && history[history.length - 1] !== value) history.push(value);
    histPos = history.length;
    setInput(null);
    send(e, { type: 'line', gen: e.gen, window: STORY_WIN, value: value });
  });
  const KEYS = { Enter: 'return', Escape: 'escape', Tab: 'tab', Backspace: 'delete', Delete: 'delete',
                 ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'up', ArrowDown: 'down', PageUp: 'pageup',
                 PageDown: 'pagedown', Home: 'home', End: 'end' };
  for (let i = 1; i <= 12; i++) KEYS['F' + i] = 'func' + i;
  cmd.addEventListener('keydown', (ev) => {
    const e = engine;
    if (!e || !e.want) return;
    if (e.want.type === 'char') {
      const v = ev.key.length === 1 ? ev.key : KEYS[ev.key];
      if (!v || ev.ctrlKey || ev.metaKey || ev.altKey || (ev.key === 'Tab')) return;
      ev.preventDefault();
      setInput(null);
      send(e, { type: 'char', gen: e.gen, window: STORY_WIN, value: v });
      return;
    }
    if (ev.key === 'ArrowUp' && histPos > 0) {
      ev.preventDefault();
      cmd.value = history[--histPos];
    } else if (ev.key === 'ArrowDown' && histPos < history.length) {
      ev.preventDefault();
      cmd.value = ++histPos < history.length ? history[histPos] : '';
    }
  });

  // ---- layout: the status line's width in characters ------------------------
  function measure(e) {
    const probe = document.createElement('span');
    probe.textContent = '0000000000';
    probe.style.visibility = 'hidden';
    statusEl.appendChild(probe);
    const cw = probe.getBoundingClientRect().width / 10 || 8;
    probe.remove();
    const cs = getComputedStyle(statusEl);
    const inner = statusEl.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    e.cols = Math.max(20, Math.floor(inner / cw));
    e.rows = Math.max(10, Math.floor(story.clientHeight / (cw * 2)));
  }
  function scheduleArrange() {
    if (arrangePending) return;
    arrangePending = true;
    requestAnimationFrame(() => {
      arrangePending = false;
      const e = engine;
      if (!e || !e.mod || e.ended) return;
      const cols = e.cols, rows = e.rows;
      measure(e);
      if (cols !== e.cols || rows !== e.rows) {
        e.arrangeAt = e.gen;
        send(e, { type: 'arrange', gen: e.gen, metrics: { width: e.cols, height: e.rows } });
      }
    });
  }
  // The on-screen keyboard of a phone shrinks the visual viewport: the page
  // follows it, so that the command field stays in sight.
  function fitViewport() {
    const vv = window.visualViewport;
    if (vv) root.style.setProperty('--vh', vv.height + 'px');
    story.scrollTop = story.scrollHeight;
    scheduleArrange();
  }
  window.addEventListener('resize', fitViewport);
  if (window.visualViewport) window.visualViewport.addEventListener('resize', fitViewport);

  // ---- dialogs --------------------------------------------------------------
  const dsaves = $('d-saves');
  let filesMode = null;   // { mode: 'manage' | 'read' | 'write', kind }
  function closeDialog(d) {
    if (d.open) d.close();
    cmd.focus();
  }
  async function listFiles() {
    const ul = $('d-saves-list');
    ul.textContent = '';
    const files = await filesOf(game.key);
    const m = filesMode;
    if (!files.length) {
      const li = document.createElement('li');
      li.textContent = 'No saved games yet.';
      ul.appendChild(li);
    }
    for (const f of files) {
      const li = document.createElement('li');
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = f.name + (f.kind && f.kind !== 'save' ? ' (' + f.kind + ')' : '');
      li.appendChild(name);
      const when = document.createElement('time');
      when.dateTime = new Date(f.date).toISOString();
      when.textContent = new Date(f.date).toLocaleString();
      const button = (label, aria, fn) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = label;
        b.setAttribute('aria-label', aria + ' ' + f.name);
        b.addEventListener('click', fn);
        li.appendChild(b);
      };
      if (m.mode === 'read') button('Restore', 'Restore', () => answerFile(f.name, f));
      if (m.mode === 'write') button('Replace', 'Replace', () => answerFile(f.name, null));
      button('Download', 'Download', () => download(f.name + (EXT[f.kind] || '.sav'), f.data));
      button('Delete', 'Delete', async () => { await deleteFile(f.id); await listFiles(); $('d-saves-cancel').focus(); });
      li.appendChild(when);
      ul.appendChild(li);
    }
  }
  async function openFiles(mode, kind) {
    filesMode = { mode: mode === 'read' ? 'read' : mode === 'manage' ? 'manage' : 'write', kind: kind };
    const m = filesMode;
    $('d-saves-title').textContent = m.mode === 'read' ? 'Restore a saved game' :
      m.mode === 'write' ? (kind === 'save' ? 'Save the game' : 'Choose a file to write') : 'Saved games';
    $('d-saves-hint').textContent = m.mode === 'read' ? 'Choose the game to go back to.' :
      m.mode === 'write' ? 'Give it a name, or replace one below.' : 'Saves are kept in this browser.';
    $('d-saves-new').hidden = m.mode !== 'write';
    $('d-saves-cancel').textContent = m.mode === 'manage' ? 'Close' : 'Cancel';
    $('d-saves-name').value = '';
    await listFiles();
    if (!dsaves.open) dsaves.showModal();
    if (m.mode === 'write') $('d-saves-name').focus();
    else (dsaves.querySelector('#d-saves-list button') || $('d-saves-cancel')).focus();
  }
  // The player's answer to the game's question for a file: the chosen name,
  // or null when cancelled.
  function answerFile(name, rec) {
    const e = engine, m = filesMode;
    filesMode = null;
    closeDialog(dsaves);
    if (!e || !m || m.mode === 'manage') return;
    if (name === null) {
      send(e, { type: 'specialresponse', gen: e.gen, response: 'fileref_prompt', value: null });
      return;
    }
    const safe = safeName(name);
    const path = '/saves/' + safe + (EXT[m.kind] || '.dat');
    if (rec) e.mod.FS.writeFile(path, rec.data);
    else e.pendingFile = { path: path, name: safe, kind: m.kind };
    send(e, { type: 'specialresponse', gen: e.gen, response: 'fileref_prompt', value: path });
  }
  $('d-saves-write').addEventListener('click', () => answerFile($('d-saves-name').value, null));
  $('d-saves-name').addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') { ev.preventDefault(); answerFile($('d-saves-name').value, null); }
  });
  // Closing the dialog answers the game's question, when it asked one.
  function closeFiles() {
    if (filesMode && filesMode.mode !== 'manage') { answerFile(null); return; }
    filesMode = null;
    closeDialog(dsaves);
  }
  $('d-saves-cancel').addEventListener('click', closeFiles);
  dsaves.addEventListener('cancel', (ev) => { ev.preventDefault(); closeFiles(); });
  $('d-saves-upload').addEventListener('change', async (ev) => {
    const file = ev.target.files[0];
    ev.target.value = '';
    if (!file) return;
    const name = safeName(file.name.replace(/\.[^.]*$/, ''));
    const data = new Uint8Array(await file.arrayBuffer());
    const path = '/saves/' + name + '.sav';
    await putFile({ id: game.key + path, game: game.key, name: name, kind: 'save', path: path,
                    date: Date.now(), data: data });
    if (engine && engine.mod) engine.mod.FS.writeFile(path, data);
    await listFiles();
    $('d-saves-cancel').focus();
  });
  $('b-saves').addEventListener('click', () => { if (!filesMode) openFiles('manage', 'save'); });

  const drestart = $('d-restart');
  $('b-restart').addEventListener('click', () => { drestart.showModal(); $('d-restart-no').focus(); });
  $('d-restart-no').addEventListener('click', () => closeDialog(drestart));
  drestart.addEventListener('cancel', (ev) => { ev.preventDefault(); closeDialog(drestart); });
  $('d-restart-yes').addEventListener('click', () => {
    closeDialog(drestart);
    start(game, true).then(() => cmd.focus());
  });

  $('b-transcript').addEventListener('click', () => {
    const lines = Array.from(story.getElementsByTagName('p'), (p) => p.textContent);
    download(game.name + '-transcript.txt', lines.join('\n') + '\n', 'text/plain;charset=utf-8');
    cmd.focus();
  });

  // A game the player chose from the disk is kept in the browser (the
  // record 'picked', of no game's files) and played again after a reload,
  // until the player goes back to the game that came with the page.
  const PICKED = 'picked';
  function play(g) {
    $('b-bundled').hidden = !g.picked;
    return start(g, false).catch((x) => note('The story could not start: ' + x, 's-alert'));
  }
  $('b-open').addEventListener('click', () => $('f-game').click());
  $('f-game').addEventListener('change', async (ev) => {
    const file = ev.target.files[0];
    ev.target.value = '';
    if (!file) return;
    const name = file.name.replace(/\.[^.]*$/, '') || 'game';
    const data = new Uint8Array(await file.arrayBuffer());
    await putFile({ id: PICKED, game: '', name: name, kind: 'game', path: '', date: Date.now(), data: data });
    await play({ name: name, title: name, bytes: data, picked: true });
    cmd.focus();
  });
  $('b-bundled').addEventListener('click', async () => {
    await deleteFile(PICKED);
    await play(bundled());
    cmd.focus();
  });

  // The bundled game comes with the page, as base64 in game.js (a script
  // loads from file:// too, where a fetch would be refused).
  function bundled() {
    const g = window.vqgame;
    const raw = atob(g.data);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return { name: g.name, title: g.title, bytes: bytes };
  }
  idb('readonly', (st) => st.get(PICKED)).catch(() => null).then((p) =>
    play(p ? { name: p.name, title: p.name, bytes: p.data, picked: true } : bundled()));
})();
