// How the texts of the admin page read, measured in the page from the computed styles (no
// screenshot): every text drawn stands at least 3:1 against what it is drawn on, the stops of a
// background gradient and the opacities on the way included; and every text its box cuts gives
// its whole text as the title when the pointer comes over it.
'use strict';

// Runs in the page: the faults within the first shown element that `rootSelector` matches (the
// whole page when it is null).
function pageFaults(rootSelector) {
  const wanted = 3;
  const root = rootSelector
    ? [...document.querySelectorAll(rootSelector)].find((e) => e.getClientRects().length)
    : document.body;
  if (!root) throw new Error('nothing shown matches ' + rootSelector);
  const none = { r: 0, g: 0, b: 0, a: 0 };
  const parse = (text) => {
    const p = text.match(/[\d.]+/g).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const over = (top, below) => {
    const a = top.a + below.a * (1 - top.a);
    if (!a) return none;
    const mix = (k) => (top[k] * top.a + below[k] * below.a * (1 - top.a)) / a;
    return { r: mix('r'), g: mix('g'), b: mix('b'), a };
  };
  const luminance = (c) => {
    const lin = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
  };
  const ratio = (x, y) => {
    const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
    return (hi + 0.05) / (lo + 0.05);
  };
  // What an element and its ancestors paint under its text: for each, the background colour, or
  // each stop of a gradient over it, and the element's opacity.
  const layers = (el) => {
    const chain = [];
    for (let n = el; n; n = n.parentElement) chain.unshift(n);
    return chain.map((n) => {
      const s = getComputedStyle(n);
      const colour = parse(s.backgroundColor);
      const stops = (s.backgroundImage.match(/rgba?\([^)]*\)/g) || []).map((c) => over(parse(c), colour));
      return { choices: stops.length ? stops : [colour], opacity: +s.opacity };
    });
  };
  // The least contrast of `colour` over the element's layers, each gradient at its worst stop;
  // null when the text is not seen at all.
  const contrast = (el, colour) => {
    const ls = layers(el);
    if (colour.a === 0 || ls.some((l) => l.opacity === 0)) return null;
    let least = Infinity;
    const pick = (i, chosen) => {
      if (i < ls.length) { for (const c of ls[i].choices) pick(i + 1, [...chosen, c]); return; }
      // Each element is painted over its parent as a group, at its opacity.
      const paint = (top) => {
        let c = top;
        for (let k = ls.length - 1; k >= 0; k--) {
          c = over(c, chosen[k]);
          c = { ...c, a: c.a * ls[k].opacity };
        }
        return over(c, { r: 255, g: 255, b: 255, a: 1 });
      };
      least = Math.min(least, ratio(paint(colour), paint(none)));
    };
    pick(0, []);
    return least;
  };
  // The text an element draws itself, and in which colour.
  const drawn = (el) => {
    const s = getComputedStyle(el);
    if (el.tagName === 'SELECT') {
      const row = el.options[el.selectedIndex];
      return row && row.text.trim() ? { text: row.text, colour: s.color } : null;
    }
    if (el.tagName === 'INPUT' && el.type === 'file') return { text: 'the file chooser', colour: s.color };
    if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') {
      if (['checkbox', 'radio', 'range', 'hidden'].includes(el.type)) return null;
      if (el.value) return { text: el.value, colour: s.color };
      return el.placeholder ? { text: el.placeholder, colour: getComputedStyle(el, '::placeholder').color } : null;
    }
    if (['SCRIPT', 'STYLE', 'OPTION'].includes(el.tagName)) return null;
    const text = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
    return text ? { text, colour: s.color } : null;
  };
  // The whole text when the element's box cuts it, else ''.
  const naturalWidth = (select, text) => {
    const probe = document.createElement('select');
    probe.className = select.className;
    probe.style.cssText = 'left:0;top:0;width:auto;visibility:hidden';
    probe.add(new Option(text));
    select.after(probe);
    const width = probe.offsetWidth;
    probe.remove();
    return width;
  };
  const cut = (el, text) => {
    if (!el.closest('.lv')) return '';
    if (el.tagName === 'SELECT') return naturalWidth(el, text) > el.offsetWidth ? text : '';
    if (el.tagName === 'INPUT') return el.type !== 'password' && el.type !== 'file' && el.scrollWidth > el.clientWidth ? text : '';
    if (getComputedStyle(el).overflow === 'visible') return '';
    return el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight ? el.textContent : '';
  };

  const faults = { contrast: [], cut: [], cutSeen: [], styles: [] };
  const styles = new Set();
  for (const el of root.querySelectorAll('*')) {
    if (!el.getClientRects().length || getComputedStyle(el).visibility !== 'visible') continue;
    const d = drawn(el);
    if (!d) continue;
    const c = contrast(el, parse(d.colour));
    if (c === null) continue;
    const named = [];
    for (let n = el; n; n = n.parentElement) {
      named.push(...[...n.classList].filter((k) => !/^(lv|leaflet)/.test(k)));
      if (n.matches('.lv')) break;
    }
    named.forEach((k) => styles.add(k));
    const what = d.text.slice(0, 40) + ' (' + (el.id || el.className || el.tagName) + ' ' + named.join(' ') + ')';
    if (c < wanted) faults.contrast.push(what + ' ' + c.toFixed(2) + ':1');
    const whole = cut(el, d.text);
    if (!whole) continue;
    faults.cutSeen.push(whole);
    el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    const titled = el.closest('[title]');
    if (!titled || !titled.title.includes(whole)) faults.cut.push(what + ' titled ' + JSON.stringify(titled && titled.title));
  }
  faults.styles = [...styles];
  return faults;
}

// The faults of the page, or of the shown element `rootSelector` matches (a dialog, a message box).
function readFaults(page, rootSelector = null) {
  return page.evaluate(pageFaults, rootSelector);
}

module.exports = { readFaults };
