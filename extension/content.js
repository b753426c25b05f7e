// Runs in every frame (about:blank and srcdoc frames included) and tells the
// background which kind of field has focus. The background chooses the
// language; this script only looks at the page. It listens only to what the
// user and the browser do: events that page script makes (`isTrusted`
// false) are ignored.
'use strict';

(() => {
  const api = globalThis.browser ?? globalThis.chrome;

  // Injected a second time into a tab that was open at install: one copy is
  // enough.
  if (globalThis.__morvantyContent) return;

  // Fields whose text is code, addresses or numbers: Korean is never wanted.
  const ENGLISH_INPUT_TYPES = new Set(['email', 'url', 'number', 'tel']);
  const ENGLISH_INPUT_MODES = new Set(['email', 'url', 'numeric']);
  const TEXT_INPUT_TYPES = new Set(['text', 'search']);
  const CODE_EDITORS = '.cm-editor, .CodeMirror, .monaco-editor, .ace_editor';

  // The site this frame's fields belong to: the site of its own document.
  // about:blank and srcdoc frames have no address of their own and belong to
  // the document that made them, whose origin they carry.
  function siteOfFrame() {
    let url = null;
    try {
      url = /^(https?|file):$/.test(location.protocol) ? new URL(location.href) : new URL(self.origin);
    } catch {
      return '';
    }
    return url.hostname || url.protocol.replace(':', '');
  }
  const site = siteOfFrame();

  let englishSelectors = [];
  let composingIn = null; // the element of an IME composition under way
  let pendingFocus = null;
  let current = null; // { element, fieldId }
  // Field ids name this document's fields: a reload or a navigation in the
  // same frame starts a new document, whose first field must not pass for
  // the old one's (and inherit a choice the user made there).
  const documentTag = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join('');
  let nextFieldId = 1;
  const fieldIds = new WeakMap();

  function send(message) {
    try {
      const sent = api.runtime.sendMessage(message);
      sent?.catch?.(() => {});
    } catch {
      // The extension was reloaded or removed: this copy is orphaned.
    }
  }

  // The fields this site always wants in English, read from the settings;
  // a field is classified only once they are known.
  function selectorsIn(sites) {
    const selectors = sites?.[site]?.englishSelectors;
    return Array.isArray(selectors) ? selectors : [];
  }

  const rulesKnown = (async () => {
    try {
      englishSelectors = selectorsIn((await api.storage.local.get('sites')).sites);
    } catch {}
  })();

  // Only a change of this site's rules concerns this frame; it carries them.
  function onSettingsChanged(changes, area) {
    if (area !== 'local' || !changes.sites) return;
    englishSelectors = selectorsIn(changes.sites.newValue);
  }

  function shadowRootOf(element) {
    if (element.shadowRoot) return element.shadowRoot;
    // Closed roots are hidden from pages but not from extensions.
    if (api.dom?.openOrClosedShadowRoot) return api.dom.openOrClosedShadowRoot(element);
    return element.openOrClosedShadowRoot ?? null;
  }

  // The element that really has focus, through open and closed shadow roots.
  function deepActiveElement(start) {
    let element = start;
    for (;;) {
      const root = element && shadowRootOf(element);
      const inner = root?.activeElement;
      if (!inner || inner === element) return element;
      element = inner;
    }
  }

  // Like Element.closest, climbing out of shadow roots too.
  function closestAcrossShadows(element, selector) {
    for (let node = element; node; ) {
      const found = node.closest?.(selector);
      if (found) return found;
      const root = node.getRootNode?.();
      node = root instanceof ShadowRoot ? root.host : null;
    }
    return null;
  }

  function matchesSiteRule(element) {
    return englishSelectors.some((selector) => {
      try {
        return !!closestAcrossShadows(element, selector);
      } catch {
        return false; // a malformed selector marks nothing
      }
    });
  }

  // Returns { kind, english } for a field the user types in, or null.
  // `kind` is what settings are remembered by; `english` says that Korean is
  // never wanted there unless the user has chosen otherwise.
  function classify(element) {
    if (!(element instanceof Element)) return null;
    const tag = element.localName;
    // The type as the browser reads it: missing or unknown types are "text".
    const type = tag === 'input' ? element.type : null;
    if (type === 'password') return { kind: 'password', english: false };
    // Nobody types into a read-only field: its language is left alone.
    if (element.readOnly) return null;
    if (closestAcrossShadows(element, CODE_EDITORS) || element.editContext) {
      return { kind: 'code', english: true };
    }
    if (matchesSiteRule(element)) return { kind: 'site-rule', english: true };
    if (ENGLISH_INPUT_TYPES.has(type)) return { kind: type, english: true };
    const typesText = TEXT_INPUT_TYPES.has(type) || tag === 'textarea' || element.isContentEditable;
    if (!typesText) return null;
    const inputMode = (element.getAttribute('inputmode') ?? '').toLowerCase();
    if (ENGLISH_INPUT_MODES.has(inputMode)) return { kind: `inputmode-${inputMode}`, english: true };
    if (element.isContentEditable) return { kind: 'editable', english: false };
    return { kind: tag === 'textarea' ? 'textarea' : 'text', english: false };
  }

  function fieldIdOf(element) {
    let id = fieldIds.get(element);
    if (!id) {
      id = `${documentTag}-${nextFieldId++}`;
      fieldIds.set(element, id);
    }
    return id;
  }

  // The element that has focus in this frame, through shadow roots.
  function focusedElement() {
    return deepActiveElement(document.activeElement);
  }

  // A composition whose element left the document never ends with an event
  // of its own: it is over.
  function composing() {
    if (composingIn && !composingIn.isConnected) composingIn = null;
    return !!composingIn;
  }

  async function reportFocus(element) {
    await rulesKnown;
    // Focus moved on while the rules were read: the newer focus reports.
    if (element !== focusedElement()) return;
    const field = classify(element);
    if (!field) {
      leave();
      return;
    }
    const fieldId = fieldIdOf(element);
    current = { element, fieldId };
    send({ type: 'focus', fieldId, kind: field.kind, english: field.english, site });
  }

  function leave() {
    if (!current) return;
    send({ type: 'blur', fieldId: current.fieldId });
    current = null;
  }

  function onFocusIn(event) {
    if (!event.isTrusted) return;
    // The element that really has focus, wherever the event came from:
    // closed shadow roots show only their host, which the walk opens.
    const element = focusedElement();
    // Never switch in the middle of a composition: the switch would commit
    // or break the syllable being typed. It waits for the composition's end.
    if (composing()) {
      pendingFocus = element;
      return;
    }
    reportFocus(element);
  }

  function onFocusOut(event) {
    if (!event.isTrusted) return;
    // Moving to another field reports that field next; only a real departure
    // (to nothing, or out of this frame) ends the field here.
    if (event.relatedTarget) return;
    pendingFocus = null;
    leave();
  }

  function onCompositionStart(event) {
    if (event.isTrusted) composingIn = focusedElement() ?? event.target;
  }

  // Any end counts, a page's own included: Chromium itself ends a
  // composition with an untrusted event when focus moves on, and an end
  // only lets us switch sooner.
  function onCompositionEnd() {
    composingIn = null;
    const element = pendingFocus;
    pendingFocus = null;
    if (element && element === focusedElement()) reportFocus(element);
  }

  const listeners = [
    ['focusin', onFocusIn],
    ['focusout', onFocusOut],
    ['compositionstart', onCompositionStart],
    ['compositionend', onCompositionEnd],
  ];
  for (const [type, listener] of listeners) addEventListener(type, listener, true);
  api.storage?.onChanged?.addListener(onSettingsChanged);

  // `site` tells the popup which sites the frames of a tab belong to.
  globalThis.__morvantyContent = { site };

  // Injected into a page whose field already has focus: report it now.
  if (document.hasFocus?.() && document.activeElement && document.activeElement !== document.body) {
    reportFocus(focusedElement());
  }
})();
