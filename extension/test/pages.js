// The test pages: every kind of field, also inside open and closed shadow
// roots and same-origin and srcdoc iframes. `focusField(name)` in the page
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

const FRAME = `<!doctype html><meta charset="utf-8"><body>${FIELDS}<script>${FRAME_SCRIPT}</script>`;

module.exports = { pages: { '/': MAIN, '/frame.html': FRAME } };
