// The extension's background: the one connection to morvanty-host, the
// badge, the one writer of the settings, and the choice of language each
// time a field gets focus.
//
// Runs as Chromium's service worker and as Firefox's background script; both
// browsers stop it when it has been idle for a while and start it again for
// the next event. Chromium keeps it alive while its native port is open, so
// a connected host holds it; everything that must outlive a stop lives in
// storage (the focused field, the language we started from) or in an alarm
// (the next attempt to reach the host).
'use strict';

const api = globalThis.browser ?? globalThis.chrome;

const HOST_NAME = 'com.morvanty.host';
const FIRST_RETRY_MS = 500;
const LAST_RETRY_MS = 30000;
// Wakes a stopped background to try the host again: browsers stop an idle
// background after about 30 s, and with it any timer of its own.
const RETRY_ALARM = 'reconnect';

// What a page can make us send: a few switches at once, then one a second.
// Focus that moves faster than that is followed by the latest wanted
// language only.
const SWITCH_BURST = 4;
const SWITCH_EVERY_MS = 1000;
// A change the host reports this soon after answering one of our requests
// may still be that request's doing: it is not learned as the user's.
const QUIET_AFTER_REPLY_MS = 500;

// Runs steps one at a time in the order given. A step that fails is logged
// and the next one runs all the same.
function serialQueue(what) {
  let tail = Promise.resolve();
  return (step) => {
    const result = tail.then(step);
    tail = result.catch((error) => console.error(`morvanty: ${what}:`, error));
    return result;
  };
}

// What the host said is taken in order, including the parts that wait for
// storage; every write of the settings goes through the other queue.
const inHostOrder = serialQueue('host message');
const inSettingsOrder = serialQueue('settings');

// What the host told us last. `lang` is "ko", "en", "other" or null before
// the first answer. `trouble` is null while all is well, "missing" when the
// browser cannot start the host (not installed, or its manifest does not
// allow us), "crashed" when it started and ended before answering.
const host = {
  port: null,
  lang: null,
  trouble: null,
  // What the browser said when the host went, for diagnosis.
  goneBecause: null,
  ready: false,
  everAnswered: false,
  retryMs: FIRST_RETRY_MS,
  retryTimer: null,
  nextId: 1,
  requested: null,
};

// Our "set" requests: one at a time, the latest wanted language waiting
// behind it, and a budget that refills over time.
const switching = {
  wanted: null,
  inFlight: false,
  answeredAt: 0,
  tokens: SWITCH_BURST,
  refilledAt: Date.now(),
  timer: null,
};

// Kept in storage.session, so that a background the browser stopped and
// started again finds them:
// `focused`: the field that has focus now, as the content script described
// it, or null. `userChose` turns true when the user switches while it has
// focus: from then on the extension leaves the language alone until focus
// leaves it.
// `startLang`: the language current when the host first answered: the
// user's choice until they make one while we watch.
const memory = { focused: null, startLang: null };
const sessionStore = api.storage.session;
const restored = (async () => {
  try {
    Object.assign(memory, await sessionStore.get(['focused', 'startLang']));
  } catch {}
})();

function remember(changes) {
  Object.assign(memory, changes);
  sessionStore.set(changes).catch(() => {});
}

// What the last focus report led to, for the popup and for diagnosis:
// { seq, site, kind, lang } with lang null when nothing was switched.
let lastDecision = { seq: 0 };
// How many user choices have been taken in (learned or not), for the same.
let choicesSeen = 0;

// ---- storage: per-site settings and what was learned ----
//
// "userLang": the language the user chose last ("ko" or "en").
// "sites": { <host name>: { off: bool, langs: { <field kind>: lang },
//                           englishSelectors: [css selector, ...] } }
// "hostAnswered": true once morvanty-host has answered in this browser.
// Only this file writes them, through inSettingsOrder, so that no change
// is computed from what another change is about to replace.

async function loadSettings() {
  const stored = await api.storage.local.get(['userLang', 'sites']);
  return { userLang: stored.userLang ?? null, sites: stored.sites ?? {} };
}

function changeSettings(change) {
  return inSettingsOrder(async () => {
    const settings = await loadSettings();
    change(settings);
    await api.storage.local.set(settings);
  });
}

function changeSite(site, change) {
  return changeSettings(({ sites }) => {
    const entry = sites[site] ?? { off: false, langs: {} };
    change(entry);
    sites[site] = entry;
  });
}

// What the popup may change, by name.
const SITE_CHANGES = {
  off: (entry, value) => (entry.off = !!value),
  englishSelectors: (entry, value) => (entry.englishSelectors = value.filter((s) => typeof s === 'string')),
  forget: (entry) => (entry.langs = {}),
};

function forgetEverything() {
  return inSettingsOrder(() => api.storage.local.clear());
}

// ---- the badge ----

const BADGE = new Map([
  ['ko', { text: '한', color: '#1a73e8' }],
  ['en', { text: 'EN', color: '#5f6368' }],
  ['other', { text: '•', color: '#9334e6' }],
  ['trouble', { text: '!', color: '#d93025' }],
]);

function showBadge() {
  let badge = null;
  if (host.trouble) badge = BADGE.get('trouble');
  else if (host.lang) badge = BADGE.get(host.lang) ?? BADGE.get('other');
  api.action.setBadgeText({ text: badge ? badge.text : '' });
  if (badge) api.action.setBadgeBackgroundColor({ color: badge.color });
  const title = {
    missing: 'badgeMissing',
    crashed: 'badgeCrashed',
  }[host.trouble] ?? 'extensionName';
  api.action.setTitle({ title: api.i18n.getMessage(title) });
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
  if (host.port) return;
  clearTimeout(host.retryTimer);
  host.retryTimer = null;
  let port;
  try {
    port = api.runtime.connectNative(HOST_NAME);
  } catch (error) {
    hostGone(null, error?.message);
    return;
  }
  host.port = port;
  host.ready = false;
  host.requested = null;
  switching.inFlight = false;
  port.onMessage.addListener((message) => onHostMessage(port, message));
  port.onDisconnect.addListener(() => hostGone(port, (port.error ?? api.runtime.lastError)?.message));
  // "hello" names the sources; "get" is the state the host sees now, which
  // may have changed while we were disconnected.
  post({ cmd: 'hello' });
  post({ cmd: 'get', id: host.nextId++ });
}

// What the browser says when it cannot start the host at all: no manifest
// for it, or one that does not allow this extension, or no program where
// the manifest points. Anything else is a host that started and ended.
const NOT_INSTALLED = [
  /not found/i, // Chromium: "Specified native messaging host not found."
  /forbidden/i, // Chromium: "Access to the specified native messaging host is forbidden."
  /failed to start/i, // Chromium: "Failed to start native messaging host."
  /no such native application/i, // Firefox, for a single message
];
const isNotInstalled = (reason) => NOT_INSTALLED.some((pattern) => pattern.test(reason ?? ''));

// Firefox says only "An unexpected error occurred", for a missing host and a
// crashed one alike. There, a host that has answered in this browser before
// is taken as installed, one that never has as missing.
const answeredHereBefore = (async () => {
  try {
    return (await api.storage.local.get('hostAnswered')).hostAnswered === true;
  } catch {
    return false;
  }
})();

function noteHostAnswered() {
  answeredHereBefore.then((before) => {
    if (!before) inSettingsOrder(() => api.storage.local.set({ hostAnswered: true }));
  });
}

async function troubleFrom(reason) {
  if (isNotInstalled(reason)) return 'missing';
  if (/unexpected error/i.test(reason ?? '') && !host.everAnswered && !(await answeredHereBefore)) return 'missing';
  return 'crashed';
}

// The host exited, could not be started, or is not installed. A port that
// never answered is trouble the badge shows and the popup explains; which
// trouble, the browser's message tells. Either way we try again, ever more
// slowly, so that an install or a restarted host is picked up.
async function hostGone(port, reason) {
  if (port && port !== host.port) return;
  const neverAnswered = !host.ready;
  host.port = null;
  host.ready = false;
  switching.inFlight = false;
  scheduleReconnect();
  if (!neverAnswered) return;
  host.goneBecause = reason ?? null;
  const trouble = await troubleFrom(reason);
  // A host found meanwhile has answered: nothing to show.
  if (host.ready) return;
  host.trouble = trouble;
  showBadge();
}

// A timer for the quick retries while we run, and an alarm that survives a
// stop of the background: it starts the background again, which connects
// as soon as it starts.
function scheduleReconnect() {
  api.alarms.create(RETRY_ALARM, { delayInMinutes: LAST_RETRY_MS / 60000, periodInMinutes: LAST_RETRY_MS / 60000 });
  if (host.retryTimer) return;
  const delay = host.retryMs;
  host.retryMs = Math.min(host.retryMs * 2, LAST_RETRY_MS);
  host.retryTimer = setTimeout(connect, delay);
}

api.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === RETRY_ALARM) connect();
});

function onHostMessage(port, message) {
  if (port !== host.port || !message || typeof message !== 'object') return;
  if (!host.ready) {
    host.ready = true;
    host.trouble = null;
    host.retryMs = FIRST_RETRY_MS;
    api.alarms.clear(RETRY_ALARM);
    host.everAnswered = true;
    noteHostAnswered();
  }
  switch (message.type) {
    case 'hello':
    case 'state':
      inHostOrder(async () => {
        await restored;
        // Until the user switches, the language they had when we started
        // is the one they want back after an English field.
        if (memory.startLang === null && (message.lang === 'ko' || message.lang === 'en')) {
          remember({ startLang: message.lang });
        }
        noteLang(message.lang);
      });
      break;
    case 'changed': {
      // Taken where it arrives: which field had focus and whether a request
      // of ours was near belong to this moment, not to when the queue
      // reaches the message.
      const learnable = message.byUser === true && message.browserFront !== false && !ownRequestNear();
      const fieldThen = restored.then(() => memory.focused);
      // Learned before the badge shows it, so that what the badge shows has
      // been taken into account; shown even when learning failed.
      if (learnable) inHostOrder(async () => learnUserChoice(message.lang, await fieldThen));
      inHostOrder(() => {
        if (message.byUser === true) choicesSeen += 1;
        noteLang(message.lang);
      });
      break;
    }
    case 'set':
      // The reply carries the requested language, not the outcome: the
      // outcome arrives as "changed".
      switching.inFlight = false;
      switching.answeredAt = Date.now();
      sendWanted();
      break;
    default:
      // Errors need nothing from us.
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
async function learnUserChoice(lang, field) {
  if (lang !== 'ko' && lang !== 'en') return;
  if (field?.kind === 'password') return;
  if (field && sameField(field, memory.focused)) remember({ focused: { ...memory.focused, userChose: true } });
  await changeSettings((settings) => {
    settings.userLang = lang;
    if (!field?.site) return;
    const entry = settings.sites[field.site] ?? { off: false, langs: {} };
    entry.langs = { ...entry.langs, [field.kind]: lang };
    settings.sites[field.site] = entry;
  });
}

// ---- our requests to switch ----

// A request of ours on its way, waiting, or answered a moment ago: a change
// the host reports now may be its doing (or a page's, steering focus), so it
// is not taken as the user's choice.
function ownRequestNear() {
  return switching.inFlight || switching.wanted !== null || Date.now() - switching.answeredAt < QUIET_AFTER_REPLY_MS;
}

function switchTo(lang) {
  switching.wanted = lang;
  sendWanted();
}

// Sends the wanted language when nothing of ours is on its way and the
// budget allows, else waits for the reply or the budget.
function sendWanted() {
  const lang = switching.wanted;
  if (lang === null || switching.inFlight || switching.timer) return;
  // Asks only when something may change: the keyboard is known to be in
  // another language, or our last request asked for another one.
  if (lang === host.lang && lang === host.requested) {
    switching.wanted = null;
    return;
  }
  const now = Date.now();
  const earned = Math.floor((now - switching.refilledAt) / SWITCH_EVERY_MS);
  if (earned > 0) {
    switching.tokens = Math.min(SWITCH_BURST, switching.tokens + earned);
    switching.refilledAt += earned * SWITCH_EVERY_MS;
  }
  if (switching.tokens < 1) {
    switching.timer = setTimeout(() => {
      switching.timer = null;
      sendWanted();
    }, switching.refilledAt + SWITCH_EVERY_MS - now);
    return;
  }
  if (!post({ cmd: 'set', lang, id: host.nextId++ })) {
    switching.wanted = null;
    return;
  }
  if (switching.tokens === SWITCH_BURST) switching.refilledAt = now;
  switching.tokens -= 1;
  switching.wanted = null;
  switching.inFlight = true;
  host.requested = lang;
}

// ---- focus reports from the content scripts ----

// Each frame's field belongs to the site of the frame's own document, which
// the content script names: a third-party frame keeps its own memory and
// rules, whatever page embeds it.
function fieldOf(report, sender) {
  return {
    tabId: sender.tab?.id ?? -1,
    frameId: sender.frameId ?? 0,
    fieldId: report.fieldId,
    kind: report.kind,
    site: typeof report.site === 'string' ? report.site : '',
    userChose: false,
  };
}

function sameField(a, b) {
  return a && b && a.tabId === b.tabId && a.frameId === b.frameId && a.fieldId === b.fieldId;
}

async function onFocus(report, sender) {
  await restored;
  const field = fieldOf(report, sender);
  // Focus coming back to the field whose language the user chose keeps that
  // choice standing (a window or tab switch moves focus out and back).
  const keepChoice = sameField(field, memory.focused) && memory.focused.userChose;
  if (!keepChoice) remember({ focused: field });
  const lang = keepChoice ? null : await languageFor(field, report.english);
  if (lang && memory.focused === field) switchTo(lang);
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
  return remembered ?? (english ? 'en' : userLang ?? memory.startLang);
}

async function onBlur(report, sender) {
  await restored;
  const field = { tabId: sender.tab?.id ?? -1, frameId: sender.frameId ?? 0, fieldId: report.fieldId };
  if (sameField(field, memory.focused)) remember({ focused: null });
}

// ---- messages from the content scripts and the popup ----

function fromOurPage(sender) {
  return sender.id === api.runtime.id && (sender.url ?? '').startsWith(api.runtime.getURL(''));
}

function onPopupMessage(message, sendResponse) {
  let done;
  if (message.type === 'forgetEverything') done = forgetEverything();
  else {
    const apply = SITE_CHANGES[message.change];
    if (!apply || typeof message.site !== 'string') return false;
    if (message.change === 'englishSelectors' && !Array.isArray(message.value)) return false;
    done = changeSite(message.site, (entry) => apply(entry, message.value));
  }
  done.then(
    () => sendResponse({ ok: true }),
    (error) => sendResponse({ ok: false, error: String(error) }),
  );
  return true;
}

api.runtime.onMessage.addListener((message, sender, sendResponse) => {
  switch (message?.type) {
    case 'focus':
      onFocus(message, sender);
      return false;
    case 'blur':
      onBlur(message, sender);
      return false;
    case 'changeSite':
    case 'forgetEverything':
      if (!fromOurPage(sender)) return false;
      return onPopupMessage(message, sendResponse);
    case 'status':
      sendResponse({
        lang: host.lang,
        trouble: host.trouble,
        goneBecause: host.goneBecause,
        connected: !!host.port && host.ready,
        learning: !ownRequestNear(),
        choicesSeen,
        lastDecision,
      });
      return false;
    default:
      return false;
  }
});

// Tabs that were open before the extension was installed or updated have no
// working content script: Chromium injects none into them, and after an
// update the old copies are cut off from us. Firefox does this by itself; a
// live copy ignores the second one. A browser's own update changes nothing
// for us.
async function addToOpenTabs() {
  if (!api.scripting) return;
  const tabs = await api.tabs.query({ discarded: false });
  for (const tab of tabs) {
    if (!tab.id || !/^(https?|file):/.test(tab.url ?? '')) continue;
    api.scripting
      .executeScript({ target: { tabId: tab.id, allFrames: true }, files: ['content.js'] })
      .catch(() => {});
  }
}

api.runtime.onInstalled.addListener(({ reason }) => {
  if (reason === 'install' || reason === 'update') addToOpenTabs();
});

showBadge();
connect();
