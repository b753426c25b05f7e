// The ids the extension is known by, as CMake writes them into the host's
// manifests by default, and the store packages.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { CHROMIUM_ID, FIREFOX_ID, cmakeDefaultIds } = require('./harness');

const ROOT = path.resolve(__dirname, '../..');

test('the host manifests allow the extension by default', () => {
  assert.equal(cmakeDefaultIds('chromium'), CHROMIUM_ID);
  assert.equal(cmakeDefaultIds('firefox'), FIREFOX_ID);
});

test('every text of the extension exists in Korean and English', () => {
  const read = (locale) =>
    JSON.parse(fs.readFileSync(path.join(ROOT, `extension/_locales/${locale}/messages.json`), 'utf8'));
  const english = Object.keys(read('en')).sort();
  assert.deepEqual(Object.keys(read('ko')).sort(), english);
  const sources = ['manifest.json', 'popup.html', 'popup.js', 'background.js']
    .map((file) => fs.readFileSync(path.join(ROOT, 'extension', file), 'utf8'))
    .join('\n');
  const used = new Set();
  for (const match of sources.matchAll(/__MSG_(\w+)__|data-i18n="(\w+)"|getMessage\('(\w+)'\)|text\('(\w+)'\)/g)) {
    used.add(match[1] ?? match[2] ?? match[3] ?? match[4]);
  }
  for (const name of used) assert.ok(english.includes(name), `message ${name} is missing`);
});

test('the store packages hold each browser its own manifest', { skip: !fs.existsSync('/usr/bin/zip') && 'no zip' }, () => {
  const out = execFileSync(path.join(ROOT, 'scripts/package-extension'), { encoding: 'utf8' }).trim().split('\n');
  assert.equal(out.length, 2);
  for (const [zip, browser] of [[out[0], 'chromium'], [out[1], 'firefox']]) {
    const manifest = JSON.parse(execFileSync('unzip', ['-p', zip, 'manifest.json'], { encoding: 'utf8' }));
    assert.equal(manifest.key, undefined, `${browser}: no development key`);
    if (browser === 'chromium') assert.deepEqual(manifest.background, { service_worker: 'background.js' });
    else {
      assert.deepEqual(manifest.background, { scripts: ['background.js'] });
      assert.equal(manifest.browser_specific_settings.gecko.id, FIREFOX_ID);
    }
    const files = execFileSync('unzip', ['-Z1', zip], { encoding: 'utf8' }).split('\n');
    for (const file of ['content.js', 'popup.html', '_locales/ko/messages.json', 'icons/icon128.png']) {
      assert.ok(files.includes(file), `${browser}: ${file}`);
    }
  }
});
