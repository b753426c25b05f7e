// The extension's background: the one connection to morvanty-host, the
// badge, and the choice of language each time a field gets focus.
//
// Runs as Chromium's service worker and as Firefox's background script.
// Chromium keeps a service worker alive while its native port is open, so
// the connection (and with it what the host tells us) survives idle pages.
'use strict';

const api = globalThis.browser ?? globalThis.chrome;

const HOST_NAME = 'com.morvanty.host';
const FIRST_RETRY_MS = 500;
const LAST_RETRY_MS = 30000;

// What the host told us last. `lang` is "ko", "en", "other" or null before
// the first answer; `missing` is true while the host cannot be started.
const host = {
  port: null,
  lang: null,
  missing: false,
  ready: false,
  retryMs: FIRST_RETRY_MS,
  retryTimer: null,
  nextId: 1,
  requested: null,
  // What the host said is taken in order, including the parts that wait
  // for storage.
  queue: Promise.resolve(),
};

// The field that has focus now, as the content script described it, or null.
// `userChose` turns true when the user switches while it has focus: from then
// on the extension leaves the language alone until focus leaves it.
let focused = null;

// The language current when the host first answered: the user's choice until
// they make one while we watch.
let startLang = null;

// What the last focus report led to, for the popup and for diagnosis:
// { seq, site, kind, lang } with lang null when nothing was switched.
let lastDecision = { seq: 0 };

// ---- storage: per-site settings and what was learned ----
//
// "userLang": the language the user chose last ("ko" or "en").
// "sites": { <host name>: { off: bool, langs: { <field kind>: lang },
//                           englishSelectors: [css selector, ...] } }

async function loadSettings() {
  const stored = await api.storage.local.get(['userLang', 'sites']);
  return { userLang: stored.userLang ?? null, sites: stored.sites ?? {} };
}

async function updateSite(site, change) {
  const { sites } = await loadSettings();
  const entry = sites[site] ?? { off: false, langs: {} };
  change(entry);
  sites[site] = entry;
  await api.storage.local.set({ sites });
}

// ---- the badge ----

const BADGE = {
  ko: { text: '한', color: '#1a73e8' },
  en: { text: 'EN', color: '#5f6368' },
  other: { text: '•', color: '#9334e6' },
  missing: { text: '!', color: '#d93025' },
};

function showBadge() {
  let badge = null;
  if (host.missing) badge = BADGE.missing;
  else if (host.lang) badge = BADGE[host.lang] ?? BADGE.other;
  api.action.setBadgeText({ text: badge ? badge.text : '' });
  if (badge) api.action.setBadgeBackgroundColor({ color: badge.color });
  const title = host.missing ? api.i18n.getMessage('badgeMissing') : api.i18n.getMessage('extensionName');
  api.action.setTitle({ title });
}

// ---- the connection to morvanty-host ----

function post(message) {
  if (!host.port) return false;
  try {
    host.port.postMessage(message);
    return true;
  } catch {
    return false;
  }
}

function connect() {
  host.retryTimer = null;
  let port;
  try {
    port = api.runtime.connectNative(HOST_NAME);
  } catch {
    hostGone(null);
    return;
  }
  host.port = port;
  host.ready = false;
  host.requested = null;
  port.onMessage.addListener((message) => onHostMessage(port, message));
  port.onDisconnect.addListener(() => hostGone(port));
  // "hello" names the sources; "get" is the state the host sees now, which
  // may have changed while we were disconnected.
  post({ cmd: 'hello' });
  post({ cmd: 'get', id: host.nextId++ });
}

// The host exited, could not be started, or is not installed. A port that
// never answered means the browser found no host to start: the badge says so
// and the popup tells how to install it. Either way we try again, ever more
// slowly, so that an install or a restarted host is picked up.
function hostGone(port) {
  if (port && port !== host.port) return;
  const neverAnswered = !host.ready;
  host.port = null;
  host.ready = false;
  if (neverAnswered) host.missing = true;
  showBadge();
  scheduleReconnect();
}

function scheduleReconnect() {
  if (host.retryTimer) return;
  const delay = host.retryMs;
  host.retryMs = Math.min(host.retryMs * 2, LAST_RETRY_MS);
  host.retryTimer = setTimeout(connect, delay);
}

function onHostMessage(port, message) {
  if (port !== host.port || !message || typeof message !== 'object') return;
  if (!host.ready) {
    host.ready = true;
    host.missing = false;
    host.retryMs = FIRST_RETRY_MS;
  }
  switch (message.type) {
    case 'hello':
    case 'state':
      host.queue = host.queue.then(() => noteLang(message.lang));
      // Until the user switches, the language they had when we started is
      // the one they want back after an English field.
      if (startLang === null && (message.lang === 'ko' || message.lang === 'en')) startLang = message.lang;
      break;
    case 'changed':
      // Learned before the badge shows it, so that what the badge shows has
      // been taken into account; the queue keeps later messages behind it.
      if (message.byUser) {
        const learned = learnUserChoice(message.lang, message.browserFront !== false);
        host.queue = host.queue.then(() => learned.catch(() => {}));
      }
      host.queue = host.queue.then(() => noteLang(message.lang));
      return;
    default:
      // "set" replies carry the requested language, not the outcome: the
      // outcome arrives as "changed". Errors need nothing from us.
      break;
  }
}

function noteLang(lang) {
  if (typeof lang !== 'string') return;
  host.lang = lang;
  showBadge();
}

// A switch the user made. Made in another application, it says nothing about
// the page; made while a field of ours has focus, it is the user's choice
// for that kind of field on that site, and we stop steering that field.
async function learnUserChoice(lang, browserFront) {
  if (!browserFront || (lang !== 'ko' && lang !== 'en')) return;
  const field = focused;
  if (field?.kind === 'password') return;
  await api.storage.local.set({ userLang: lang });
  if (!field) return;
  field.userChose = true;
  await updateSite(field.site, (entry) => {
    entry.langs = entry.langs ?? {};
    entry.langs[field.kind] = lang;
  });
}

// Asks only when something may change: the keyboard is known to be in
// another language, or our last request, perhaps still on its way, asked for
// another one.
function switchTo(lang) {
  if (lang === host.lang && lang === host.requested) return;
  if (post({ cmd: 'set', lang, id: host.nextId++ })) host.requested = lang;
}

// ---- focus reports from the content scripts ----

function siteOf(sender) {
  const url = sender.tab?.url || sender.url || '';
  try {
    const parsed = new URL(url);
    return parsed.hostname || parsed.protocol.replace(':', '');
  } catch {
    return '';
  }
}

function sameField(a, b) {
  return a && b && a.tabId === b.tabId && a.frameId === b.frameId && a.fieldId === b.fieldId;
}

async function onFocus(report, sender) {
  const field = {
    tabId: sender.tab?.id ?? -1,
    frameId: sender.frameId ?? 0,
    fieldId: report.fieldId,
    kind: report.kind,
    site: siteOf(sender),
    userChose: false,
  };
  // Focus coming back to the field whose language the user chose keeps that
  // choice standing (a window or tab switch moves focus out and back).
  const keepChoice = sameField(field, focused) && focused.userChose;
  if (!keepChoice) focused = field;
  const lang = keepChoice ? null : await languageFor(field, report.english);
  if (lang && focused === field) switchTo(lang);
  lastDecision = { seq: lastDecision.seq + 1, site: field.site, kind: field.kind, lang: lang ?? null };
}

// The language a field should get, or null to leave the keyboard alone.
// Password fields get nothing: the browsers already give them Latin input.
async function languageFor(field, english) {
  if (field.kind === 'password') return null;
  const { userLang, sites } = await loadSettings();
  const entry = sites[field.site] ?? {};
  if (entry.off) return null;
  const remembered = entry.langs?.[field.kind];
  return remembered ?? (english ? 'en' : userLang ?? startLang);
}

function onBlur(report, sender) {
  const field = { tabId: sender.tab?.id ?? -1, frameId: sender.frameId ?? 0, fieldId: report.fieldId };
  if (sameField(field, focused)) focused = null;
}

async function englishSelectorsFor(sender) {
  const { sites } = await loadSettings();
  return sites[siteOf(sender)]?.englishSelectors ?? [];
}

// ---- messages from the content scripts and the popup ----

api.runtime.onMessage.addListener((message, sender, sendResponse) => {
  switch (message?.type) {
    case 'focus':
      onFocus(message, sender);
      return false;
    case 'blur':
      onBlur(message, sender);
      return false;
    case 'rules':
      englishSelectorsFor(sender).then((selectors) => sendResponse({ selectors }));
      return true;
    case 'status':
      sendResponse({
        lang: host.lang,
        missing: host.missing,
        connected: !!host.port && host.ready,
        lastDecision,
      });
      return false;
    default:
      return false;
  }
});

// Tabs that were open before the extension was installed have no content
// script yet; Firefox adds them by itself, Chromium needs this. A script that
// is already there ignores the second copy.
async function addToOpenTabs() {
  if (!api.scripting) return;
  const tabs = await api.tabs.query({});
  for (const tab of tabs) {
    if (!tab.id || !/^(https?|file):/.test(tab.url ?? '')) continue;
    api.scripting
      .executeScript({ target: { tabId: tab.id, allFrames: true }, files: ['content.js'] })
      .catch(() => {});
  }
}

api.runtime.onInstalled.addListener(() => addToOpenTabs());

showBadge();
connect();
