// The browser side of the widget toolkit: posts each event in order, one at a time, with the
// values of the inputs that changed, and applies the server's changes by element id.
//
// Each post is numbered; a post whose answer does not come is sent again with its number until
// the server answers (the server answers a repeat with its stored answer, so nothing runs twice).
// Only the server's "gone" answer ends the page.
(function () {
  'use strict';
  const body = document.body;
  const token = body.dataset.token;
  const queue = [];          // events waiting to be sent, in the order they happened
  const known = new Map();   // widget id -> the value the server knows
  const edited = new Map();  // widget id -> the edit clock at the person's last edit in it
  const pendingTicks = new Set();
  const timers = new Map();
  const maps = new Map();
  const chosen = new Map();  // uploader id -> Map(key -> File)
  const throttled = new Map();
  const messages = [];
  const dialogHolders = new Map();  // dialog element lifted to the body -> the element that held it
  let sending = null, gone = false, pressed = null, fileSeq = 0, seq = 0, editClock = 0;
  let failures = 0, busyTimer = 0, shownOrder = 0, modalTop = null, returnFocus = null;
  let restoringFocus = false;
  let pointerOn = null;   // the control the last mouse press went to, until a key is pressed
  let startPoint = null;  // where the last mouse press landed: Tab goes on from there
  let leaflet = null;

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // Reads an answer to its end: one left unread never finishes, and is later counted as aborted.
  const drain = (r) => r.arrayBuffer().catch(() => {});
  const byId = (id) => document.getElementById(id);
  const widgetOf = (el) => (el && el.closest ? el.closest('.lv') : null);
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
  // A popup that shares the rows of an earlier one gets a copy of them, with its own selection.
  function copyRows(el) {
    const source = el.dataset.rowsOf && el.options.length === 0 ? byId(el.dataset.rowsOf) : null;
    if (!source) return;
    el.innerHTML = source.innerHTML;
    for (const o of el.querySelectorAll('option[selected]')) o.removeAttribute('selected');
    const selected = el.options[+el.dataset.sel];
    if (selected) selected.setAttribute('selected', '');
  }
  function writeValue(el, v) {
    const i = inputOf(el);
    if (!i) return;
    if (i.type === 'checkbox') i.checked = v === '1';
    else if (i.tagName === 'SELECT') i.selectedIndex = +v;
    else i.value = v;
  }
  // `keep`: the id of a control whose value stays for a later event.
  function changedValues(keep) {
    const out = {};
    document.querySelectorAll('[data-v]').forEach((el) => {
      if (el.id === keep) return;
      const v = readValue(el);
      if (v !== null && known.get(el.id) !== v) { out[el.id] = v; known.set(el.id, v); }
    });
    return out;
  }

  // --- the event queue ---
  // A second click on a control whose click is still waiting or running is the same request: a
  // double click runs its action once. A press is a click once its release is pending too.
  const repeatable = new Set(['ac', 'cell', 'seg']);
  const same = (a, b) => a.id === b.id && a.type === b.type && a.row === b.row && a.col === b.col;
  function pending(ev) {
    return (sending && sending.evs.some((e) => same(e, ev))) || queue.some((q) => same(q.ev, ev));
  }
  let repeatedPress = null;
  function repeated(ev) {
    if (repeatable.has(ev.type)) return pending(ev);
    if (ev.type === 'md') {
      repeatedPress = pending({ id: ev.id, type: 'mu' }) ? ev.id : null;
      return repeatedPress !== null;
    }
    if (ev.type === 'mu' && repeatedPress === ev.id) { repeatedPress = null; return true; }
    return false;
  }

  // A key press keeps its place in the queue, but its values are read once the key has reached
  // the field (the browser changes the field after the keydown), so the handler sees the text
  // with the key in it. Any later event reads them first.
  function readPendingValues() {
    for (const q of queue) if (!q.values) { q.values = changedValues(); q.clock = editClock; }
  }
  // `keep`: a press the keyboard made for a change of that control, which its change event
  // carries after it; each such press counts, however fast they come.
  function enqueue(ev, form, keep) {
    if (gone) return;
    if (ev.type === 'tick') {
      if (pendingTicks.has(ev.id)) return;  // never queue a tick behind a pending one
      pendingTicks.add(ev.id);
    }
    if (!keep && repeated(ev)) return;
    readPendingValues();
    if (ev.type === 'key') {
      queue.push({ ev, values: null, form, clock: editClock });
      setTimeout(() => { readPendingValues(); pump(); }, 0);
      return;
    }
    const values = changedValues(keep);
    if (ev.type === 'ch' && !Object.keys(values).length) return;
    queue.push({ ev, values, form, clock: editClock });
    pump();
  }

  function busy(on) {
    // Marked at once, unlike the visible busy state: scripts that drive the page wait for it.
    body.classList.toggle('lv-sending', on);
    clearTimeout(busyTimer);
    if (on) busyTimer = setTimeout(() => body.classList.add('lv-busy'), 300);
    else body.classList.remove('lv-busy');
  }

  function offline(on) {
    const o = byId('lv-offline');
    if (o) o.hidden = !on || gone;
  }
  function contact(ok) {
    failures = ok ? 0 : failures + 1;
    offline(failures >= 2);  // one lost request passes unseen
  }

  // Sends one numbered message until the server answers; null when the page has ended.
  async function deliver(message, form) {
    let init;
    if (form) {
      form.append('event', message);
      init = { method: 'POST', body: form, credentials: 'same-origin', headers: { 'X-LV-Token': token } };
    } else {
      init = { method: 'POST', body: message, credentials: 'same-origin',
               headers: { 'Content-Type': 'application/json', 'X-LV-Token': token } };
    }
    for (let attempt = 0; !gone; attempt++) {
      try {
        const r = await fetch('/ui/event', init);
        if (r.ok) {
          const answer = await r.json();
          contact(true);
          return answer;
        }
        await drain(r);
        // A refusal is final: sent again, the same post would be refused again.
        if (r.status >= 400 && r.status < 500 && r.status !== 408 && r.status !== 429) { contact(true); return { gone: true }; }
      } catch (e) { /* lost on the way: sent again below */ }
      contact(false);
      await sleep(Math.min(5000, 200 * 2 ** attempt) + Math.random() * 100);
    }
    return null;
  }

  async function pump() {
    if (sending || gone || !queue.length || !queue[0].values) return;
    const item = queue.shift();
    // Shown events of one render travel together, in order.
    const evs = [item.ev];
    while (item.ev.type === 'sh' && queue.length && queue[0].ev.type === 'sh' &&
           !Object.keys(queue[0].values).length && evs.length < 500) evs.push(queue.shift().ev);
    sending = { evs };
    busy(true);
    const message = JSON.stringify(evs.length > 1 ? { seq: ++seq, evs, values: item.values }
      : { seq: ++seq, ev: item.ev, values: item.values });
    const answer = await deliver(message, item.form);
    if (item.ev.type === 'tick') pendingTicks.delete(item.ev.id);
    sending = null;
    if (answer && answer.gone) showGone();
    else if (answer) apply(answer, item.clock);
    if (!queue.length) {
      busy(false);
      const launch = byId('lv-launch');
      if (launch) launch.hidden = true;
    }
    pump();
  }

  // --- applying the server's changes ---
  // `clock`: the edit clock when the event's values were read. A value for a control the
  // person edited after that is stale: the person's text stays and goes with the next event.
  function apply(answer, clock) {
    for (const op of answer.ops || []) {
      if (op.rm) { const el = byId(op.rm); if (el) { stopWidgets(el); el.remove(); dropDialogs(); } continue; }
      if (op.add) {
        const parent = byId(op.add);
        if (!parent) continue;
        const holder = parent.querySelector(':scope > [data-kids]') || parent;
        const last = holder.lastElementChild;  // the markup may hold several controls, in order
        holder.insertAdjacentHTML('beforeend', op.html);
        const added = [];  // taken first: a dialog among them leaves the holder as it starts
        for (let el = last ? last.nextElementSibling : holder.firstElementChild; el; el = el.nextElementSibling) added.push(el);
        added.forEach(init);
        continue;
      }
      const el = byId(op.id);
      if (!el) continue;
      if ('css' in op) look(el, op);
      if ('rows' in op) setRows(el, op.rows);
      if ('html' in op) {
        stopWidgets(el, true);
        dropDialogs(el);
        el.innerHTML = op.html;
        if (el.tagName === 'SELECT') copyRows(el);
        if (el.tagName === 'SELECT' && known.has(el.id)) writeValue(el, known.get(el.id));
        initEach([...el.querySelectorAll('.lv')]);
        disableInner(el);
      }
      if ('val' in op) {
        known.set(el.id, op.val);
        if (clock === undefined || (edited.get(el.id) || 0) <= clock) writeValue(el, op.val);
      }
    }
    for (const c of answer.cmds || []) command(c);
    updateModal();
  }

  // Rows of a list box, each replacing the row of its index or, when new, added at the end.
  function setRows(el, rows) {
    const tbody = el.querySelector('tbody');
    if (!tbody) return;
    for (const [index, html] of rows) {
      const tr = tbody.rows[index];
      if (tr && +tr.dataset.row === index) tr.outerHTML = html;
      else tbody.insertAdjacentHTML('beforeend', html);
    }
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
    tabStop(el);
    // Each showing of a dialog raises its Shown, then that of every control in it.
    if (wasHidden && el.style.display !== 'none') {
      body.appendChild(el);  // over the dialogs shown before
      el.dataset.shown = ++shownOrder;
      shownEvents([el, ...el.querySelectorAll('.lv')]);
    }
  }

  // Controls that answer a press but are no button get the keyboard too (Tab, Enter, Space),
  // unless a box or slider inside takes it (its change from the keyboard is the press); so do a
  // list and a tab bar (one Tab stop each, their keys below) unless disabled.
  const focusable = 'button,input,select,textarea,a[href]';
  const picker = (el) => el.classList.contains('lv-listbox') || el.classList.contains('lv-segmented');
  const pressable = (el) => (has(el, 'md') || has(el, 'mu')) && !el.matches('.lv-checkbox,.lv-slider');
  function tabStop(el) {
    if (el.matches(focusable) || el.classList.contains('lv-page')) return;
    if (picker(el) ? !el.classList.contains('lv-disabled') : pressable(el)) el.tabIndex = 0;
    else if (el.hasAttribute('tabindex') && !el.classList.contains('lv-dialog')) el.removeAttribute('tabindex');
  }

  // --- dialogs: lifted out of their containers ---
  // A dialog is drawn above everything on the page, which no z-index can promise inside a
  // container that has its own stacking order (a logo above the content pane). So each dialog
  // lives at the end of the body, and goes when the element that held it goes.
  function lift(el) {
    if (el.parentElement === body) return;
    dialogHolders.set(el, el.parentElement);
    body.appendChild(el);
  }
  // Removes lifted dialogs whose holder is gone, or is `within` or inside it.
  function dropDialogs(within) {
    for (let again = true; again;) {
      again = false;
      for (const [dialog, holder] of dialogHolders) {
        if (dialog.isConnected && holder.isConnected && !(within && within.contains(holder))) continue;
        dialogHolders.delete(dialog);
        if (dialog.isConnected) { stopWidgets(dialog); dialog.remove(); }
        again = true;  // dialogs held inside this one go too
      }
    }
  }

  // --- modal layers: a message box, else the dialog shown last ---
  function topLayer() {
    const box = document.querySelector('.lv-msgbox');
    if (box) return box;
    let top = null;
    for (const d of document.querySelectorAll('.lv-dialog')) {
      if (d.style.display === 'none' || !d.getClientRects().length) continue;
      if (!top || +(d.dataset.shown || 0) > +(top.dataset.shown || 0)) top = d;
    }
    return top;
  }
  const sheetOf = (layer) => layer.querySelector(':scope > .lv-sheet, .lv-msgpanel') || layer;
  function tabbables(root) {
    return [...root.querySelectorAll(focusable + ',[tabindex]')].filter((e) =>
      e.tabIndex >= 0 && !e.disabled && e.getClientRects().length && !e.closest('[inert]'));
  }
  // A layer's first focus goes where Enter changes nothing: its first field, else its cancel
  // button, else the sheet itself.
  function focusInto(layer) {
    const sheet = sheetOf(layer);
    const list = inReadingOrder(tabbables(sheet), sheet);
    const first = list.find((e) => e.matches('input,select,textarea,.lv-listbox')) ||
      list.find((e) => e.matches('button[data-cancel]'));
    if (first) { first.focus(); return; }
    sheet.tabIndex = -1;
    sheet.focus();
  }

  // --- the keyboard's order: a view's rows, left to right within a row, then down ---
  // A view makes its controls in any order (a column of boxes, then one of sliders); Tab follows
  // where they stand. A control joins the row above it when its top lies less than half the lower
  // height below the top of that row's first control; a container's controls come at its place.
  function rowRanks(widgets) {
    const boxes = widgets.map((el) => ({ el, r: el.getBoundingClientRect() }))
      .sort((a, b) => a.r.top - b.r.top || a.r.left - b.r.left);
    const rows = [];
    for (const b of boxes) {
      const row = rows[rows.length - 1];
      const first = row && row[0].r;
      if (row && b.r.top - first.top < Math.max(1, Math.min(first.height, b.r.height) / 2)) row.push(b);
      else rows.push([b]);
    }
    const ranks = new Map();
    for (const row of rows) {
      row.sort((a, b) => a.r.left - b.r.left || a.r.top - b.r.top);
      for (const b of row) ranks.set(b.el, ranks.size);
    }
    return ranks;
  }
  // The widgets from `root` down to the one that holds `el`, outermost first.
  function chainOf(el, root) {
    const chain = [];
    for (let w = widgetOf(el); w && w !== root && root.contains(w); w = widgetOf(w.parentElement)) chain.unshift(w);
    return chain;
  }
  // Only the widgets that hold the elements are placed: a backdrop that covers a whole view must
  // not join every row of it.
  function inReadingOrder(els, root) {
    const chains = new Map(els.map((el) => [el, chainOf(el, root)]));
    const kids = new Map();  // container (the root for the outermost) -> its widgets on the chains
    for (const chain of chains.values()) {
      chain.forEach((w, i) => {
        const parent = i ? chain[i - 1] : root;
        if (!kids.has(parent)) kids.set(parent, new Set());
        kids.get(parent).add(w);
      });
    }
    const ranks = new Map([...kids].map(([parent, set]) => [parent, rowRanks([...set])]));
    return [...els].sort((a, b) => {
      if (a === b) return 0;
      const ca = chains.get(a), cb = chains.get(b);
      for (let i = 0; i < ca.length && i < cb.length; i++) {
        if (ca[i] !== cb[i]) { const r = ranks.get(i ? ca[i - 1] : root); return r.get(ca[i]) - r.get(cb[i]); }
      }
      if (ca.length !== cb.length) return ca.length - cb.length;  // a container before its controls
      return a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1;
    });
  }
  // Tab and Shift+Tab, within the top layer and round: on from the focus, or from where the
  // mouse last pressed when nothing has it.
  function moveFocus(back) {
    const top = topLayer();
    const root = top ? sheetOf(top) : document.querySelector('body > .lv');
    if (!root) return;
    const list = tabbables(root);
    if (!list.length) return;
    const active = document.activeElement;
    const from = [active, startPoint].find((el) => el && el !== body && el.isConnected && root.contains(el));
    const order = inReadingOrder(from && !list.includes(from) ? [...list, from] : list, root);
    const at = from ? order.indexOf(from) : -1;
    const next = back ? order[at <= 0 ? order.length - 1 : at - 1] : order[at < 0 || at === order.length - 1 ? 0 : at + 1];
    next.focus();
  }
  // Everything but the top layer is inert: no focus, no clicks, no keys reach it.
  function updateModal() {
    const top = topLayer();
    for (const el of document.querySelectorAll('[data-lv-inert]')) {
      el.inert = false;
      el.removeAttribute('data-lv-inert');
    }
    if (top) {
      for (let n = top; n.parentElement && n !== body; n = n.parentElement)
        for (const s of n.parentElement.children) {
          if (s === n || s.inert || s.classList.contains('lv-notice') || s.tagName === 'SCRIPT') continue;
          s.inert = true;
          s.setAttribute('data-lv-inert', '');
        }
    }
    if (top === modalTop) return;
    if (top && !modalTop) returnFocus = document.activeElement;
    modalTop = top;
    if (top) { if (!top.contains(document.activeElement)) focusInto(top); return; }
    if (returnFocus && returnFocus.isConnected && !returnFocus.closest('[inert]')) {
      // Focus handed back by a closing layer is no new focus: a focus handler that opens a box
      // would otherwise open it again at each close.
      restoringFocus = true;
      try { returnFocus.focus(); } finally { restoringFocus = false; }
    }
    returnFocus = null;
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
    initEach(root.matches('.lv') ? [root, ...root.querySelectorAll('.lv')] : [...root.querySelectorAll('.lv')]);
  }
  // Each element once: a nested widget must not raise its Shown twice.
  function initEach(all) {
    for (const el of all) {
      if (el.classList.contains('lv-dialog')) lift(el);
      if (el.tagName === 'SELECT') copyRows(el);
      if (el.tagName === 'SELECT' && !el.querySelector('option[selected]')) el.selectedIndex = -1;
      if (el.hasAttribute('data-v')) known.set(el.id, readValue(el));
      if (el.classList.contains('lv-timer')) setupTimer(el);
      if (el.classList.contains('lv-map')) setupMap(el);
      tabStop(el);
    }
    shownEvents(all);
  }

  function stopWidgets(root, inner) {
    const all = [...root.querySelectorAll('.lv')];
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
    if (!messages.length) { updateModal(); return; }
    const box = document.createElement('div');
    box.className = 'lv-msgbox';
    box.innerHTML = '<div class="lv-msgpanel" role="alertdialog"><div class="lv-msgtext"></div><button type="button" data-cancel>OK</button></div>';
    box.querySelector('.lv-msgtext').textContent = messages[0];
    const ok = box.querySelector('button');
    ok.addEventListener('click', () => { box.remove(); messages.shift(); nextMessage(); });
    document.body.appendChild(box);
    updateModal();
    ok.focus();
  }

  function showGone() {
    if (gone) return;
    gone = true;
    busy(false);
    offline(false);
    stopWidgets(document.body, true);
    for (const id of ['lv-launch']) { const n = byId(id); if (n) n.hidden = true; }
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
  // The map library is fetched when the first map needs it.
  function loadLeaflet() {
    if (!leaflet) {
      leaflet = new Promise((resolve, reject) => {
        const css = document.createElement('link');
        css.rel = 'stylesheet';
        css.href = '/ui/leaflet/leaflet.css';
        document.head.appendChild(css);
        const script = document.createElement('script');
        script.src = '/ui/leaflet/leaflet.js';
        script.onload = resolve;
        script.onerror = () => { leaflet = null; script.remove(); reject(new Error('map library')); };
        document.head.appendChild(script);
      });
    }
    return leaflet;
  }
  function setupMap(el) {
    if (!window.L) {
      loadLeaflet().then(() => { if (el.isConnected) setupMap(el); }, () => {});
      return;
    }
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

  // --- presses from the keyboard ---
  // The keyboard presses a control as the mouse would, down and then up, for the views that act on
  // presses (a tab bar closes its tab on the press; a popup stores a choice only after a press).
  // `keep`: the control whose change the press comes before, whose new value waits for it.
  const centre = (el) => ({ x: (el.offsetWidth / 2) | 0, y: (el.offsetHeight / 2) | 0 });
  function press(w, at, keep) {
    if (!handlerFor(w, 'md') && !handlerFor(w, 'mu')) return;
    enqueue({ id: w.id, type: 'md', ...at }, undefined, keep);
    if (handlerFor(w, 'mu')) enqueue({ id: w.id, type: 'mu', ...at }, undefined, keep);
  }
  const plainKey = (e) => !e.ctrlKey && !e.altKey && !e.metaKey;
  // A row or tab chosen, by click or key, shows chosen at once: a key pressed before the answer
  // goes on from it. The server's answer then draws it as the view leaves it.
  function showRow(w, row) {
    if (w.classList.contains('lv-disabled')) return;
    for (const r of w.querySelectorAll('tr.lv-selected')) if (r !== row) r.classList.remove('lv-selected');
    row.classList.add('lv-selected');
  }
  function showTab(w, seg) {
    const old = w.querySelector('[data-seg].lv-selected');
    if (w.classList.contains('lv-disabled') || old === seg) return;
    const chosen = old ? old.className : 'lv-segment lv-selected';
    if (old) old.className = 'lv-segment';
    seg.className = chosen;
  }

  // A list: the arrows, Home, End and the page keys choose a row as a click would, Space clicks
  // the chosen row (its first cell).
  function listKey(w, e) {
    const tbody = w.querySelector('tbody');
    const rows = tbody ? [...tbody.rows] : [];
    const at = rows.findIndex((r) => r.classList.contains('lv-selected'));
    if (e.key === ' ') {
      e.preventDefault();
      if (at >= 0) {
        press(w, centre(rows[at]));
        enqueue({ id: w.id, type: 'cell', row: +rows[at].dataset.row, col: 0 });
      }
      return true;
    }
    const page = Math.max(1, Math.floor(w.clientHeight / ((rows[0] && rows[0].offsetHeight) || 1)) - 1);
    const last = rows.length - 1;
    const to = {
      ArrowDown: at < 0 ? 0 : Math.min(last, at + 1), ArrowUp: at < 0 ? last : Math.max(0, at - 1),
      Home: 0, End: last, PageDown: Math.min(last, Math.max(at, 0) + page), PageUp: Math.max(0, at - page),
    }[e.key];
    if (to === undefined) return false;
    e.preventDefault();
    if (!rows.length || to === at) return true;
    showRow(w, rows[to]);
    rows[to].scrollIntoView({ block: 'nearest' });
    press(w, centre(rows[to]));
    enqueue({ id: w.id, type: 'sel', row: +rows[to].dataset.row });
    return true;
  }
  // A tab bar: ArrowLeft and ArrowRight, Home and End choose a tab as a click would; Enter and
  // Space click the chosen tab (the first when none is).
  function barKey(w, e) {
    const segs = [...w.querySelectorAll('[data-seg]')];
    const at = segs.findIndex((s) => s.classList.contains('lv-selected'));
    const last = segs.length - 1;
    const to = {
      ArrowRight: at < 0 ? 0 : Math.min(last, at + 1), ArrowLeft: at < 0 ? 0 : Math.max(0, at - 1),
      Home: 0, End: last, Enter: Math.max(at, 0), ' ': Math.max(at, 0),
    }[e.key];
    if (to === undefined) return false;
    e.preventDefault();
    if (!segs.length || (to === at && e.key.startsWith('Arrow'))) return true;
    showTab(w, segs[to]);
    press(w, { x: (segs[to].offsetLeft + segs[to].offsetWidth / 2) | 0, y: (w.offsetHeight / 2) | 0 });
    enqueue({ id: w.id, type: 'seg', row: +segs[to].dataset.seg });
    return true;
  }
  // Enter and Space press a control that takes presses but is no button: a label or picture that
  // has a Tab stop for it, or a field shown read-only (disabled) that a press unlocks.
  function pressKey(w, e) {
    if (e.key !== 'Enter' && e.key !== ' ') return false;
    const own = w === e.target && w.tabIndex >= 0 && !w.matches(focusable) && !picker(w);
    const locked = e.target.matches('input,textarea') && e.target.readOnly && (handlerFor(w, 'md') || handlerFor(w, 'mu'));
    if (!own && !locked) return false;
    e.preventDefault();
    press(w, centre(w));
    return true;
  }

  // --- browser events ---
  document.addEventListener('mousedown', (e) => {
    const w = widgetOf(e.target);
    pressed = w;
    pointerOn = w;
    startPoint = e.target;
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
    if (w.classList.contains('lv-button')) {
      // A button pressed from the keyboard had no mouse-down and -up of its own.
      if (e.detail === 0) press(w, centre(w));
      if (has(w, 'ac')) enqueue({ id: w.id, type: 'ac' });
      return;
    }
    const seg = e.target.closest('[data-seg]');
    if (seg && w.classList.contains('lv-segmented')) {
      showTab(w, seg);
      enqueue({ id: w.id, type: 'seg', row: +seg.dataset.seg });
      return;
    }
    const cell = e.target.closest('td[data-col]');
    if (cell && w.classList.contains('lv-listbox')) {
      showRow(w, cell.parentElement);
      enqueue({ id: w.id, type: 'cell', row: +cell.parentElement.dataset.row, col: +cell.dataset.col });
    }
  });
  document.addEventListener('input', (e) => {
    const w = widgetOf(e.target);
    if (w) edited.set(w.id, ++editClock);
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
    // A popup, box or slider the keyboard changed: its press first, as the mouse makes one.
    if (pointerOn !== w) press(w, centre(w), w.id);
    pointerOn = null;
    enqueue({ id: w.id, type: 'ch' });
  });
  document.addEventListener('focusin', (e) => {
    if (restoringFocus) return;
    const w = widgetOf(e.target);
    // A control that takes presses is focused by each press too: only the keyboard's focus counts.
    if (w && has(w, 'gf') && e.target.matches(':focus-visible')) enqueue({ id: w.id, type: 'gf' });
  });
  document.addEventListener('keydown', (e) => {
    pointerOn = null;
    if (e.key === 'Escape' && escapeLayer()) { e.preventDefault(); return; }
    if (e.key === 'Tab' && plainKey(e)) {
      e.preventDefault();
      moveFocus(e.shiftKey);
    }
    const w = widgetOf(e.target);
    if (w && w === e.target && picker(w) && plainKey(e) && (w.classList.contains('lv-listbox') ? listKey : barKey)(w, e)) return;
    if (w && pressKey(w, e)) return;
    if (!w || !has(w, 'key')) return;
    const code = e.key === 'Enter' ? 13 : (e.keyCode || 0);
    enqueue({ id: w.id, type: 'key', key: code });
  });
  // Escape presses the top layer's cancel button (OK of a message box).
  function escapeLayer() {
    const top = topLayer();
    if (!top) return false;
    const cancel = [...top.querySelectorAll('button[data-cancel]')].find((b) => !b.disabled && b.getClientRects().length);
    if (!cancel) return false;
    cancel.click();
    return true;
  }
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

  // --- a text its box cuts is shown whole on hover ---
  // As the pointer comes over a label, list cell, popup or field whose box cuts its text, the
  // title shows the whole text, above the server's help tag when there is one; measured at each
  // hover, as texts, rows and the window's size change. A password is never shown.
  const cutKinds = '.lv-listbox td,.lv-label,.lv-popup,.lv-textfield';
  function naturalWidth(select, text) {
    const probe = document.createElement('select');
    probe.className = select.className;
    probe.style.cssText = 'left:0;top:0;width:auto;visibility:hidden';
    probe.add(new Option(text));
    select.after(probe);
    const width = probe.offsetWidth;
    probe.remove();
    return width;
  }
  function cutText(el) {
    if (el.tagName === 'SELECT') {
      const row = el.options[el.selectedIndex];
      return row && naturalWidth(el, row.text) > el.offsetWidth ? row.text : '';
    }
    if (el.tagName === 'INPUT') return el.type !== 'password' && el.scrollWidth > el.clientWidth ? el.value : '';
    const clipped = getComputedStyle(el).overflow !== 'visible';
    return clipped && (el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight) ? el.textContent : '';
  }
  document.addEventListener('mouseover', (e) => {
    const el = e.target.closest(cutKinds);
    if (!el) return;
    const title = el.getAttribute('title') || '';
    // A title this set itself holds the help tag it found there.
    const help = title && title === el.dataset.lvTitle ? el.dataset.lvHelp : title;
    const whole = cutText(el);
    const shown = whole && help ? whole + '\n\n' + help : whole || help;
    if (shown === title) return;
    if (shown) el.setAttribute('title', shown); else el.removeAttribute('title');
    el.dataset.lvTitle = shown;
    el.dataset.lvHelp = help;
  });

  // --- start: the page, the commands of the session's opening, the heartbeat ---
  const page = document.querySelector('body > .lv');
  const boot = byId('lv-boot');
  init(page);
  if (boot) apply(JSON.parse(boot.textContent));
  if (!queue.length && !sending) { const launch = byId('lv-launch'); if (launch) launch.hidden = true; }
  // The heartbeat; out of contact it asks more often, so the page recovers soon after the server.
  const beat = +body.dataset.heartbeat || 20000;
  async function heartbeat() {
    if (gone) return;
    try {
      const r = await fetch('/ui/ping', { method: 'POST', credentials: 'same-origin',
        headers: { 'X-LV-Token': token } });
      await drain(r);
      if (r.status === 410 || r.status === 403) showGone();
      contact(r.ok || r.status === 410 || r.status === 403);
    } catch (e) {
      contact(false);
    }
    setTimeout(heartbeat, failures ? Math.min(beat, 2000) : beat);
  }
  setTimeout(heartbeat, beat);
})();
