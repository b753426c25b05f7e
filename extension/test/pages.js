// The test pages: every kind of field, also inside open and closed shadow
// roots, same-origin and srcdoc iframes and a frame of another site
// (localhost beside 127.0.0.1, whose fields are focused from that frame). `focusField(name)` in the page
// focuses one by name ("text", "open:email", "srcdoc:text", ...), whichever
// root or frame it lives in; `blurAll()` moves focus to a plain button.
'use strict';

const FIELDS = `
  <input id="text">
  <textarea id="textarea"></textarea>
  <div id="editable" contenteditable="true">편집</div>
  <input id="email" type="email">
  <input id="url" type="url">
  <input id="number" type="number">
  <input id="tel" type="tel">
  <input id="inputmode-email" inputmode="email">
  <input id="inputmode-url" inputmode="url">
  <input id="inputmode-numeric" inputmode="numeric">
  <input id="password" type="password">
  <input id="checkbox" type="checkbox">
  <div class="cm-editor"><div class="cm-content" id="codemirror" contenteditable="true"></div></div>
  <div class="CodeMirror"><div><textarea id="codemirror5"></textarea></div></div>
  <div class="monaco-editor"><textarea id="monaco" class="inputarea"></textarea></div>
  <div class="ace_editor"><textarea id="ace" class="ace_text-input"></textarea></div>
  <div id="editcontext" tabindex="0"></div>
  <div class="site-english"><input id="by-rule"></div>
`;

const FRAME_SCRIPT = `
  if ('EditContext' in window) document.getElementById('editcontext').editContext = new EditContext();
`;

const MAIN = `<!doctype html>
<meta charset="utf-8">
<title>fields</title>
<body>
<button id="plain">plain</button>
${FIELDS}
<div id="open-host"></div>
<div id="closed-host"></div>
<iframe id="frame" src="/frame.html"></iframe>
<iframe id="cross" src="__OTHER_ORIGIN__/frame.html"></iframe>
<iframe id="srcdoc" srcdoc="<!doctype html><body>${FIELDS.replaceAll('"', '&quot;')}"></iframe>
<script>
${FRAME_SCRIPT}
const roots = {
  open: document.getElementById('open-host').attachShadow({ mode: 'open' }),
  closed: document.getElementById('closed-host').attachShadow({ mode: 'closed' }),
};
roots.open.innerHTML = roots.closed.innerHTML = ${JSON.stringify(FIELDS)};

function scopeOf(where) {
  if (!where) return document;
  if (roots[where]) return roots[where];
  return document.getElementById(where).contentDocument;
}

window.focusField = (name) => {
  const [where, id] = name.includes(':') ? name.split(':') : [null, name];
  const element = scopeOf(where).getElementById(id);
  // Focusing the focused element again does nothing: leave it first.
  if (element.matches(':focus')) document.getElementById('plain').focus();
  element.focus();
  return !!element;
};

// Focus moves to a button: no field has it any more.
window.blurAll = () => window.focusField('plain');
</script>
`;

const FRAME = `<!doctype html><meta charset="utf-8"><body><button id="plain">plain</button>${FIELDS}<script>${FRAME_SCRIPT}
window.focusField = (id) => {
  const element = document.getElementById(id);
  if (element.matches(':focus')) document.getElementById('plain').focus();
  element.focus();
  return !!element;
};
</script>`;

// A field that has focus as the page loads, inside a site's always-English
// rule.
const AUTOFOCUS = `<!doctype html><meta charset="utf-8"><title>autofocus</title>
<body><div class="site-english"><input id="first" autofocus></div><input id="text">`;

// A page that moves focus between an e-mail and a text field every 10 ms
// for 5 s once started, then says "done".
const FLIPPING = `<!doctype html><meta charset="utf-8"><title>flipping</title>
<body><input id="email" type="email"><input id="text"><script>
window.flip = () => new Promise((resolve) => {
  const fields = [document.getElementById('email'), document.getElementById('text')];
  let n = 0;
  const timer = setInterval(() => fields[n++ % 2].focus(), 10);
  setTimeout(() => { clearInterval(timer); resolve('done'); }, 5000);
});
</script>`;

module.exports = { pages: { '/': MAIN, '/frame.html': FRAME, '/autofocus.html': AUTOFOCUS, '/flipping.html': FLIPPING } };
