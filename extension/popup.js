// The popup: the language now, and this site's settings (off switch, what
// was learned, fields that are always English), with resets.
'use strict';

const api = globalThis.browser ?? globalThis.chrome;
const text = (name) => api.i18n.getMessage(name) || name;
const $ = (id) => document.getElementById(id);

function langName(lang) {
  if (lang === 'ko') return text('langKo');
  if (lang === 'en') return text('langEn');
  if (lang) return text('langOther');
  return text('langUnknown');
}

async function currentSite() {
  const [tab] = await api.tabs.query({ active: true, currentWindow: true });
  try {
    const url = new URL(tab?.url ?? '');
    if (!/^(https?|file):$/.test(url.protocol)) return null;
    return url.hostname || url.protocol.replace(':', '');
  } catch {
    return null;
  }
}

async function readSites() {
  return (await api.storage.local.get('sites')).sites ?? {};
}

async function changeSite(site, change) {
  const sites = await readSites();
  const entry = sites[site] ?? { off: false, langs: {} };
  change(entry);
  sites[site] = entry;
  await api.storage.local.set({ sites });
  await render();
}

function showRemembered(langs) {
  const list = $('remembered');
  list.replaceChildren();
  const kinds = Object.keys(langs ?? {});
  $('nothingRemembered').hidden = kinds.length > 0;
  for (const kind of kinds) {
    const item = document.createElement('li');
    const kindName = text(`kind_${kind.replaceAll('-', '_')}`);
    item.textContent = `${kindName}: ${langName(langs[kind])}`;
    list.append(item);
  }
}

async function render() {
  const status = await api.runtime.sendMessage({ type: 'status' });
  $('missing').hidden = !status?.missing;
  $('lang').textContent = langName(status?.lang);
  const site = await currentSite();
  $('site').hidden = !site;
  $('noSite').hidden = !!site;
  if (!site) return;
  const entry = (await readSites())[site] ?? {};
  $('siteName').textContent = site;
  $('off').checked = !!entry.off;
  showRemembered(entry.langs);
  if (document.activeElement !== $('selectors')) {
    $('selectors').value = (entry.englishSelectors ?? []).join('\n');
  }
}

async function main() {
  for (const element of document.querySelectorAll('[data-i18n]')) {
    element.textContent = text(element.dataset.i18n);
  }
  document.documentElement.lang = api.i18n.getUILanguage();
  const site = await currentSite();
  $('off').addEventListener('change', (event) =>
    changeSite(site, (entry) => (entry.off = event.target.checked)),
  );
  $('saveSelectors').addEventListener('click', () => {
    const selectors = $('selectors')
      .value.split('\n')
      .map((line) => line.trim())
      .filter(Boolean);
    changeSite(site, (entry) => (entry.englishSelectors = selectors));
  });
  $('resetSite').addEventListener('click', () => changeSite(site, (entry) => (entry.langs = {})));
  $('resetAll').addEventListener('click', async () => {
    await api.storage.local.clear();
    await render();
  });
  await render();
}

main();
