// Runs in every frame (about:blank and srcdoc frames included) and tells the
// background which kind of field has focus. The background chooses the
// language; this script only looks at the page.
'use strict';

(() => {
  // Injected a second time into a tab that was open at install: one copy is
  // enough.
  if (globalThis.__morvantyContent) return;
  globalThis.__morvantyContent = true;

  const api = globalThis.browser ?? globalThis.chrome;

  // Fields whose text is code, addresses or numbers: Korean is never wanted.
  const ENGLISH_INPUT_TYPES = new Set(['email', 'url', 'number', 'tel']);
  const ENGLISH_INPUT_MODES = new Set(['email', 'url', 'numeric']);
  const TEXT_INPUT_TYPES = new Set(['text', 'search']);
  const CODE_EDITORS = '.cm-editor, .CodeMirror, .monaco-editor, .ace_editor';

  let englishSelectors = [];
  let composing = false;
  let pendingFocus = null;
  let current = null; // { element, fieldId }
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

  function loadRules() {
    try {
      api.runtime.sendMessage({ type: 'rules' }).then(
        (reply) => (englishSelectors = reply?.selectors ?? []),
        () => {},
      );
    } catch {}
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
      id = nextFieldId++;
      fieldIds.set(element, id);
    }
    return id;
  }

  function reportFocus(element) {
    const field = classify(element);
    if (!field) {
      leave();
      return;
    }
    const fieldId = fieldIdOf(element);
    current = { element, fieldId };
    send({ type: 'focus', fieldId, kind: field.kind, english: field.english });
  }

  function leave() {
    if (!current) return;
    send({ type: 'blur', fieldId: current.fieldId });
    current = null;
  }

  function onFocusIn(event) {
    // The first entry of the path is the focused element when its shadow
    // roots are open; closed ones stop at their host, which the walk opens.
    const target = event.composedPath()[0] ?? event.target;
    const element = deepActiveElement(target instanceof Element ? target : document.activeElement);
    // Never switch in the middle of a composition: the switch would commit
    // or break the syllable being typed. It waits for the composition's end.
    if (composing) {
      pendingFocus = element;
      return;
    }
    reportFocus(element);
  }

  function onFocusOut(event) {
    // Moving to another field reports that field next; only a real departure
    // (to nothing, or out of this frame) ends the field here.
    if (event.relatedTarget) return;
    pendingFocus = null;
    leave();
  }

  addEventListener('focusin', onFocusIn, true);
  addEventListener('focusout', onFocusOut, true);
  addEventListener('compositionstart', () => (composing = true), true);
  addEventListener(
    'compositionend',
    () => {
      composing = false;
      const element = pendingFocus;
      pendingFocus = null;
      if (element && element === deepActiveElement(document.activeElement)) reportFocus(element);
    },
    true,
  );
  api.storage?.onChanged?.addListener((changes) => {
    if (changes.sites) loadRules();
  });
  loadRules();

  // Injected into a page whose field already has focus: report it now.
  if (document.hasFocus?.() && document.activeElement && document.activeElement !== document.body) {
    reportFocus(deepActiveElement(document.activeElement));
  }
})();
