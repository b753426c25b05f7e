// The popup: the language now, and the settings of the tab's site (off
// switch, what was learned, fields that are always English), with resets.
// Frames of other sites in the tab keep settings of their own, under their
// own site; the popup offers them too. The background writes every change.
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

function siteOfUrl(address) {
  try {
    const url = new URL(address ?? '');
    if (!/^(https?|file):$/.test(url.protocol)) return null;
    return url.hostname || url.protocol.replace(':', '');
  } catch {
    return null;
  }
}

// The sites a tab's fields belong to: the tab's own first, then those of
// its frames of other sites, as each frame's content script names them.
async function sitesOfTab(tab) {
  const top = siteOfUrl(tab?.url);
  if (!top) return [];
  const sites = [top];
  try {
    const frames = await api.scripting.executeScript({
      target: { tabId: tab.id, allFrames: true },
      func: () => globalThis.__morvantyContent?.site,
    });
    for (const { result } of frames) {
      if (typeof result === 'string' && result && !sites.includes(result)) sites.push(result);
    }
  } catch {
    // A page extensions may not touch: its own site is all we know.
  }
  return sites;
}

async function activeTab() {
  const [tab] = await api.tabs.query({ active: true, currentWindow: true });
  return tab;
}

async function readSites() {
  return (await api.storage.local.get('sites')).sites ?? {};
}

let sites = [];
const chosenSite = () => $('siteChoice').value;

async function changeSite(change, value) {
  await api.runtime.sendMessage({ type: 'changeSite', site: chosenSite(), change, value });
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

function showSiteChoice() {
  const choice = $('siteChoice');
  const before = choice.value;
  choice.replaceChildren(
    ...sites.map((site) => {
      const option = document.createElement('option');
      option.value = option.textContent = site;
      return option;
    }),
  );
  choice.value = sites.includes(before) ? before : sites[0];
  choice.disabled = sites.length < 2;
  $('frameSites').hidden = sites.length < 2;
}

async function render() {
  const status = await api.runtime.sendMessage({ type: 'status' });
  $('missing').hidden = status?.trouble !== 'missing';
  $('crashed').hidden = status?.trouble !== 'crashed';
  $('lang').textContent = langName(status?.lang);
  $('site').hidden = sites.length === 0;
  $('noSite').hidden = sites.length > 0;
  if (sites.length === 0) return;
  showSiteChoice();
  const entry = (await readSites())[chosenSite()] ?? {};
  $('off').checked = !!entry.off;
  showRemembered(entry.langs);
  if (document.activeElement !== $('selectors')) {
    $('selectors').value = (entry.englishSelectors ?? []).join('\n');
  }
}

// Shows the sites of `tab` (the active tab, unless another is given).
async function showTab(tab) {
  sites = await sitesOfTab(tab ?? (await activeTab()));
  $('siteChoice').value = '';
  await render();
}

async function main() {
  for (const element of document.querySelectorAll('[data-i18n]')) {
    element.textContent = text(element.dataset.i18n);
  }
  document.documentElement.lang = api.i18n.getUILanguage();
  $('siteChoice').addEventListener('change', () => render());
  $('off').addEventListener('change', (event) => changeSite('off', event.target.checked));
  $('saveSelectors').addEventListener('click', () => {
    const selectors = $('selectors')
      .value.split('\n')
      .map((line) => line.trim())
      .filter(Boolean);
    changeSite('englishSelectors', selectors);
  });
  $('resetSite').addEventListener('click', () => changeSite('forget'));
  $('resetAll').addEventListener('click', async () => {
    await api.runtime.sendMessage({ type: 'forgetEverything' });
    await render();
  });
  await showTab();
}

main();
