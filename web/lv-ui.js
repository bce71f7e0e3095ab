// The browser side of the widget toolkit: posts each event in order, one at a time, with the
// values of the inputs that changed, and applies the server's changes by element id.
(function () {
  'use strict';
  const body = document.body;
  const token = body.dataset.token;
  const queue = [];          // events waiting to be sent, in the order they happened
  const known = new Map();   // widget id -> the value the server knows
  const pendingTicks = new Set();
  const timers = new Map();
  const maps = new Map();
  const chosen = new Map();  // uploader id -> Map(key -> File)
  const throttled = new Map();
  const messages = [];
  let busy = false, gone = false, pressed = null, fileSeq = 0;

  const byId = (id) => document.getElementById(id);
  const widgetOf = (el) => (el && el.closest ? el.closest('[data-w]') : null);
  const has = (el, code) => (el.getAttribute('data-ev') || '').split(' ').includes(code);
  function handlerFor(el, code) {
    for (let w = widgetOf(el); w; w = widgetOf(w.parentElement)) if (has(w, code)) return w;
    return null;
  }
  const inputOf = (el) => (el.matches('input,select,textarea') ? el : el.querySelector('input,select,textarea'));
  function readValue(el) {
    const i = inputOf(el);
    if (!i) return null;
    if (i.type === 'checkbox') return i.checked ? '1' : '0';
    if (i.tagName === 'SELECT') return String(i.selectedIndex);
    return i.value;
  }
  function writeValue(el, v) {
    const i = inputOf(el);
    if (!i) return;
    if (i.type === 'checkbox') i.checked = v === '1';
    else if (i.tagName === 'SELECT') i.selectedIndex = +v;
    else i.value = v;
  }
  function changedValues() {
    const out = {};
    document.querySelectorAll('[data-v]').forEach((el) => {
      const v = readValue(el);
      if (v !== null && known.get(el.id) !== v) { out[el.id] = v; known.set(el.id, v); }
    });
    return out;
  }

  // --- the event queue ---
  function enqueue(ev, form) {
    if (gone) return;
    if (ev.type === 'tick') {
      if (pendingTicks.has(ev.id)) return;  // never queue a tick behind a pending one
      pendingTicks.add(ev.id);
    }
    const values = changedValues();
    if (ev.type === 'ch' && !Object.keys(values).length) return;
    queue.push({ ev, values, form });
    pump();
  }

  async function pump() {
    if (busy || gone || !queue.length) return;
    busy = true;
    const item = queue.shift();
    // Shown events of one render travel together, in order.
    const shown = [item.ev];
    while (item.ev.type === 'sh' && queue.length && queue[0].ev.type === 'sh' &&
           !Object.keys(queue[0].values).length && shown.length < 500) shown.push(queue.shift().ev);
    try {
      const message = JSON.stringify(shown.length > 1 ? { token, evs: shown, values: item.values }
        : { token, ev: item.ev, values: item.values });
      let init;
      if (item.form) {
        item.form.append('event', message);
        init = { method: 'POST', body: item.form, credentials: 'same-origin' };
      } else {
        init = { method: 'POST', body: message, credentials: 'same-origin',
                 headers: { 'Content-Type': 'application/json' } };
      }
      const r = await fetch('/ui/event', init);
      const answer = await r.json().catch(() => ({ gone: true }));
      if (!r.ok || answer.gone) showGone(); else apply(answer);
    } catch (e) {
      showGone();
    } finally {
      if (item.ev.type === 'tick') pendingTicks.delete(item.ev.id);
      busy = false;
    }
    pump();
  }

  // --- applying the server's changes ---
  function apply(answer) {
    for (const op of answer.ops || []) {
      if (op.rm) { const el = byId(op.rm); if (el) { stopWidgets(el); el.remove(); } continue; }
      if (op.add) {
        const parent = byId(op.add);
        if (!parent) continue;
        const holder = parent.querySelector(':scope > [data-kids]') || parent;
        holder.insertAdjacentHTML('beforeend', op.html);
        init(holder.lastElementChild);
        continue;
      }
      const el = byId(op.id);
      if (!el) continue;
      if ('css' in op) look(el, op);
      if ('html' in op) {
        stopWidgets(el, true);
        el.innerHTML = op.html;
        if (el.tagName === 'SELECT' && known.has(el.id)) writeValue(el, known.get(el.id));
        initEach([...el.querySelectorAll('[data-w]')]);
        disableInner(el);
      }
      if ('val' in op) { writeValue(el, op.val); known.set(el.id, op.val); }
    }
    for (const c of answer.cmds || []) command(c);
  }

  const hiddenDialog = (el) => { const d = el.closest('.lv-dialog'); return d && d.style.display === 'none'; };
  function shownEvents(list) {
    for (const el of list) if (has(el, 'sh') && !hiddenDialog(el)) enqueue({ id: el.id, type: 'sh' });
  }

  function look(el, op) {
    const wasHidden = el.classList.contains('lv-dialog') && el.style.display === 'none';
    el.setAttribute('style', op.css);
    const keep = [...el.classList].filter((c) => c.startsWith('leaflet-'));
    el.className = op.cls + (keep.length ? ' ' + keep.join(' ') : '');
    for (const [k, v] of Object.entries(op.attrs || {})) {
      if (v === null) el.removeAttribute(k); else el.setAttribute(k, v);
    }
    disableInner(el);
    if (el.classList.contains('lv-slider')) {
      const r = inputOf(el);
      r.min = el.dataset.min; r.max = el.dataset.max;
    }
    if (el.classList.contains('lv-timer')) setupTimer(el);
    if (el.classList.contains('lv-map')) setupMap(el);
    // Each showing of a dialog raises its Shown, then that of every control in it.
    if (wasHidden && el.style.display !== 'none') shownEvents([el, ...el.querySelectorAll('[data-w]')]);
  }

  function disableInner(el) {
    if (el.matches('input,select,textarea,button')) return;
    const off = el.classList.contains('lv-disabled');
    el.querySelectorAll('input').forEach((i) => { i.disabled = off; });
  }

  function command(c) {
    if ('msg' in c) showMessage(c.msg);
    else if ('url' in c) window.location.assign(c.url);
    else if ('js' in c) { try { (new Function(c.js))(); } catch (e) { console.error(e); } }
    else if ('focus' in c) { const el = byId(c.focus); if (el) (inputOf(el) || el).focus(); }
    else if ('title' in c) document.title = c.title;
    else if ('upload' in c) upload(c.upload);
    else if ('locate' in c) locate(c);
  }

  function init(root) {
    if (!root) return;
    initEach(root.matches('[data-w]') ? [root, ...root.querySelectorAll('[data-w]')] : [...root.querySelectorAll('[data-w]')]);
  }
  // Each element once: a nested widget must not raise its Shown twice.
  function initEach(all) {
    for (const el of all) {
      if (el.tagName === 'SELECT' && !el.querySelector('option[selected]')) el.selectedIndex = -1;
      if (el.hasAttribute('data-v')) known.set(el.id, readValue(el));
      if (el.classList.contains('lv-timer')) setupTimer(el);
      if (el.classList.contains('lv-map')) setupMap(el);
    }
    shownEvents(all);
  }

  function stopWidgets(root, inner) {
    const all = [...root.querySelectorAll('[data-w]')];
    if (!inner) all.push(root);
    for (const el of all) {
      const t = timers.get(el.id);
      if (t) { clearTimeout(t.handle); clearInterval(t.handle); timers.delete(el.id); }
      const m = maps.get(el.id);
      if (m) { m.map.remove(); maps.delete(el.id); }
    }
  }

  // --- message boxes, one at a time, in order ---
  function showMessage(text) {
    messages.push(text);
    if (messages.length === 1) nextMessage();
  }
  function nextMessage() {
    if (!messages.length) return;
    const box = document.createElement('div');
    box.className = 'lv-msgbox';
    box.innerHTML = '<div class="lv-msgpanel"><div class="lv-msgtext"></div><button type="button">OK</button></div>';
    box.querySelector('.lv-msgtext').textContent = messages[0];
    const ok = box.querySelector('button');
    ok.addEventListener('click', () => { box.remove(); messages.shift(); nextMessage(); });
    document.body.appendChild(box);
    ok.focus();
  }

  function showGone() {
    if (gone) return;
    gone = true;
    stopWidgets(document.body, true);
    const d = byId('lv-disconnect');
    if (d) d.hidden = false;
  }

  // --- timers: a countdown restarts when mode, period or generation change ---
  function setupTimer(el) {
    const mode = +el.dataset.mode, period = +el.dataset.period, gen = el.dataset.gen;
    const t = timers.get(el.id);
    if (t && t.mode === mode && t.period === period && t.gen === gen) return;
    if (t) { clearTimeout(t.handle); clearInterval(t.handle); }
    const state = { mode, period, gen, handle: 0 };
    timers.set(el.id, state);
    if (!mode) return;
    const tick = () => {
      if (!el.isConnected) return;
      if (has(el, 'tick')) enqueue({ id: el.id, type: 'tick' });
    };
    state.handle = mode === 2 ? setInterval(tick, period) : setTimeout(tick, period);
  }

  // --- map ---
  function setupMap(el) {
    if (!window.L) return;
    const s = JSON.parse(el.dataset.map || '{}');
    let m = maps.get(el.id);
    if (!m) {
      L.Icon.Default.imagePath = '/ui/leaflet/images/';
      const map = L.map(el, { attributionControl: false });
      if (body.dataset.tiles) L.tileLayer(body.dataset.tiles, { maxZoom: 19 }).addTo(map);
      m = { map, markers: L.layerGroup().addTo(map) };
      map.on('click', (e) => {
        if (!has(el, 'mapclick')) return;
        const ll = e.latlng.wrap();
        enqueue({ id: el.id, type: 'mapclick', lat: ll.lat, lon: ll.lng });
      });
      maps.set(el.id, m);
    }
    m.map.setView([s.lat || 0, s.lon || 0], s.zoom || 1, { animate: false });
    m.markers.clearLayers();
    for (const k of s.markers || []) L.marker([k.lat, k.lon], { title: k.title }).addTo(m.markers);
  }

  function locate(c) {
    const ok = (p) => enqueue({ id: c.locate, type: 'loc', lat: p.coords.latitude, lon: p.coords.longitude, acc: p.coords.accuracy });
    const fail = (e) => enqueue({ id: c.locate, type: 'locfail', key: e.code || 0, text: e.message || '' });
    if (!navigator.geolocation) { fail({ code: 2, message: 'unavailable' }); return; }
    navigator.geolocation.getCurrentPosition(ok, fail,
      { timeout: c.timeout, maximumAge: c.maximumAge, enableHighAccuracy: c.highAccuracy });
  }

  // --- uploads: files are held here until the server asks for them ---
  function upload(id) {
    const el = byId(id);
    const files = chosen.get(id) || new Map();
    const form = new FormData();
    if (el) for (const row of el.querySelectorAll('.lv-file[data-key]')) {
      const f = files.get(row.dataset.key);
      if (f) form.append(row.dataset.key, f, f.name);
    }
    chosen.delete(id);
    enqueue({ id, type: 'upload' }, form);
  }

  // --- browser events ---
  document.addEventListener('mousedown', (e) => {
    const w = widgetOf(e.target);
    pressed = w;
    if (w && (handlerFor(w, 'md') || handlerFor(w, 'mu'))) enqueue({ id: w.id, type: 'md', x: e.offsetX | 0, y: e.offsetY | 0 });
  });
  document.addEventListener('mouseup', (e) => {
    const w = widgetOf(e.target), p = pressed;
    pressed = null;
    if (!w || w !== p || !w.isConnected) return;  // released elsewhere: no release
    if (handlerFor(w, 'mu')) enqueue({ id: w.id, type: 'mu', x: e.offsetX | 0, y: e.offsetY | 0 });
  });
  document.addEventListener('click', (e) => {
    const w = widgetOf(e.target);
    if (!w) return;
    if (w.classList.contains('lv-button') && has(w, 'ac')) { enqueue({ id: w.id, type: 'ac' }); return; }
    const seg = e.target.closest('[data-seg]');
    if (seg && w.classList.contains('lv-segmented')) { enqueue({ id: w.id, type: 'seg', row: +seg.dataset.seg }); return; }
    const cell = e.target.closest('td[data-col]');
    if (cell && w.classList.contains('lv-listbox')) {
      enqueue({ id: w.id, type: 'cell', row: +cell.parentElement.dataset.row, col: +cell.dataset.col });
    }
  });
  document.addEventListener('input', (e) => {
    const w = widgetOf(e.target);
    if (!w || !has(w, 'ch')) return;
    if (!w.classList.contains('lv-slider')) { if (!w.classList.contains('lv-checkbox') && !w.classList.contains('lv-popup')) enqueue({ id: w.id, type: 'ch' }); return; }
    if (!w.hasAttribute('data-live') || throttled.has(w.id)) return;
    // A live slider reports at most every 50 ms; its release always sends the last value.
    throttled.set(w.id, setTimeout(() => { throttled.delete(w.id); enqueue({ id: w.id, type: 'ch' }); }, 50));
  });
  document.addEventListener('change', (e) => {
    const w = widgetOf(e.target);
    if (!w) return;
    if (w.classList.contains('lv-uploader') && e.target.type === 'file') {
      const files = chosen.get(w.id) || new Map();
      chosen.set(w.id, files);
      for (const f of e.target.files) {
        const key = 'f' + (++fileSeq);
        files.set(key, f);
        enqueue({ id: w.id, type: 'file', fkey: key, text: f.name, size: f.size });
      }
      e.target.value = '';
      return;
    }
    if (!has(w, 'ch') || w.classList.contains('lv-textfield') || w.classList.contains('lv-textarea')) return;
    if (throttled.has(w.id)) { clearTimeout(throttled.get(w.id)); throttled.delete(w.id); }
    enqueue({ id: w.id, type: 'ch' });
  });
  document.addEventListener('focusin', (e) => {
    const w = widgetOf(e.target);
    if (w && has(w, 'gf')) enqueue({ id: w.id, type: 'gf' });
  });
  document.addEventListener('keydown', (e) => {
    const w = widgetOf(e.target);
    if (!w || !has(w, 'key')) return;
    const code = e.key === 'Enter' ? 13 : (e.keyCode || 0);
    enqueue({ id: w.id, type: 'key', key: code });
  });
  document.addEventListener('dragstart', (e) => {
    const w = widgetOf(e.target);
    if (!w || w.getAttribute('draggable') !== 'true') return;
    e.dataTransfer.setData('application/x-lv-widget', w.id);
    e.dataTransfer.setData('text/plain', w.id);
    e.dataTransfer.effectAllowed = 'copyMove';
  });
  document.addEventListener('dragover', (e) => {
    if (handlerFor(e.target, 'dr') && e.dataTransfer.types.includes('application/x-lv-widget')) e.preventDefault();
  });
  document.addEventListener('drop', (e) => {
    const t = handlerFor(e.target, 'dr');
    if (!t) return;
    e.preventDefault();
    enqueue({ id: t.id, type: 'dr', src: e.dataTransfer.getData('application/x-lv-widget') });
  });

  // --- start: the page, the commands of the session's opening, the heartbeat ---
  const page = document.querySelector('body > [data-w]');
  const boot = byId('lv-boot');
  init(page);
  if (boot) apply(JSON.parse(boot.textContent));
  const beat = +body.dataset.heartbeat || 20000;
  setInterval(() => {
    if (gone) return;
    fetch('/ui/ping', { method: 'POST', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: 'token=' + encodeURIComponent(token) })
      .then((r) => { if (r.status === 410 || r.status === 403) showGone(); })
      .catch(() => {});
  }, beat);
})();
