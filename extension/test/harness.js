// What the end-to-end tests share: a private home with its own stand-in
// desktop, the real morvanty-host behind a native-messaging manifest of the
// browser's own profile, headless Chromium and Firefox with the extension,
// and a small web server for the test pages.
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const ROOT = path.resolve(__dirname, '../..');
const EXTENSION_DIR = path.join(ROOT, 'extension');
const BIN_DIR = path.resolve(process.env.MORVANTY_BIN_DIR ?? path.join(__dirname, '../../build/bin'));
const HOST_NAME = 'com.morvanty.host';
const manifest = JSON.parse(fs.readFileSync(path.join(EXTENSION_DIR, 'manifest.json'), 'utf8'));
const FIREFOX_ID = manifest.browser_specific_settings.gecko.id;
const CHROMIUM_ID = chromiumIdOf(manifest.key);

// Firefox gives each installed extension a random internal UUID for its
// pages; the tests fix it so that they can open the extension's own page.
const FIREFOX_UUID = '6d0f3b7e-4c1a-4f25-9e8b-2a7d5c9e1f03';

// The desktop whose input sources the host drives: the stand-in desktop of
// the default build, or (MORVANTY_DESKTOP=ibus, inside scripts/im-session)
// the private IBus session of the linux build, shared by every test.
const DESKTOP = process.env.MORVANTY_DESKTOP ?? 'sim';
const SOURCES = {
  sim: { ko: 'com.apple.inputmethod.Korean.2SetKorean', en: 'com.apple.keylayout.ABC' },
  ibus: { ko: 'hangul', en: 'xkb:us::eng' },
}[DESKTOP];
const KOREAN = SOURCES.ko;
const ENGLISH = SOURCES.en;

const BROWSERS = {
  chromium: process.env.MORVANTY_CHROMIUM ?? '/usr/bin/chromium',
  firefox: process.env.MORVANTY_FIREFOX ?? '/usr/bin/firefox-esr',
};

// Chromium derives an unpacked extension's id from the manifest's key: the
// first 128 bits of the SHA-256 of the public key, written with a to p.
function chromiumIdOf(key) {
  const digest = require('node:crypto').createHash('sha256').update(Buffer.from(key, 'base64')).digest('hex');
  return [...digest.slice(0, 32)].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join('');
}

// The ids CMake writes into the host's manifests when none are given.
function cmakeDefaultIds(browser) {
  const text = fs.readFileSync(path.join(ROOT, 'host/native_messaging_manifests.cmake'), 'utf8');
  const name = browser === 'chromium' ? 'MORVANTY_CHROMIUM_EXTENSION_IDS' : 'MORVANTY_FIREFOX_EXTENSION_IDS';
  return text.match(new RegExp(`set\\(${name} "([^"]*)" CACHE`))[1];
}

// Waits for a condition, not for a time: polls until `check` returns a truthy
// value. The deadline only keeps a broken run from hanging.
async function waitFor(check, what, deadlineMs = 20000) {
  const end = Date.now() + deadlineMs;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A home of the test's own: the stand-in desktop lives in it, the host logs
// into it, and the browsers keep their profiles and host manifests there.
class Home {
  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'morvanty-ext-'));
    fs.mkdirSync(path.join(this.dir, 'Library/Logs'), { recursive: true });
    // The host logs where its desktop keeps logs: the Library on the
    // stand-in, the XDG state folder on Linux.
    const stateHome = path.join(this.dir, '.local/state');
    this.logPath = DESKTOP === 'ibus'
      ? path.join(stateHome, 'morvanty/MorvantyAuto.log')
      : path.join(this.dir, 'Library/Logs/MorvantyAuto.log');
    this.env = { ...process.env, HOME: this.dir, XDG_STATE_HOME: stateHome };
    // The browser starts this wrapper, which notes the host's process id for
    // the tests that end the host, then becomes the real host.
    this.hostPids = path.join(this.dir, 'host.pids');
    this.hostPath = path.join(this.dir, 'morvanty-host-wrapper');
    this.makeHostWork();
  }

  makeHostWork() {
    fs.writeFileSync(
      this.hostPath,
      `#!/bin/sh\necho $$ >> '${this.hostPids}'\nexec '${path.join(BIN_DIR, 'morvanty-host')}' "$@"\n`,
      { mode: 0o755 },
    );
  }

  sim(...args) {
    return execFileSync(path.join(BIN_DIR, 'sim-desktop'), args, { env: this.env, encoding: 'utf8' });
  }

  // What the user does: selects a source.
  select(id) {
    // Through IBus's own bus, as a desktop's switcher does: `ibus engine ID`
    // also runs setxkbmap, which fails without an X display.
    if (DESKTOP === 'ibus') {
      const address = execFileSync('ibus', ['address'], { encoding: 'utf8' }).trim();
      execFileSync('gdbus', ['call', '--address', address, '--dest', 'org.freedesktop.IBus',
        '--object-path', '/org/freedesktop/IBus', '--method', 'org.freedesktop.IBus.SetGlobalEngine', id]);
      if (id === 'hangul') this.pressHangulKey(address);
    }
    else this.sim('select', id);
  }

  // ibus-hangul starts every activation in its Latin mode: a user who picks
  // Korean then presses the Hangul key, which toggles the engine's InputMode
  // property as IBus's panel does. The engine object serving now is the
  // newest of the engine's process.
  pressHangulKey(address) {
    const name = 'org.freedesktop.IBus.Hangul';
    const folder = '/org/freedesktop/IBus/Engine';
    const listing = execFileSync('gdbus', ['introspect', '--address', address, '--dest', name,
      '--object-path', folder], { encoding: 'utf8' });
    const numbers = [...listing.matchAll(/^\s*node (\d+) \{/gm)].map(match => Number(match[1]));
    if (numbers.length === 0) throw new Error(`no engine object of ${name}:\n${listing}`);
    execFileSync('gdbus', ['call', '--address', address, '--dest', name,
      '--object-path', `${folder}/${Math.max(...numbers)}`,
      '--method', 'org.freedesktop.IBus.Engine.PropertyActivate', 'InputMode', '1']);
  }

  // The truth the tests check: the source current on the desktop.
  currentSource() {
    if (DESKTOP === 'ibus') return execFileSync('ibus', ['engine'], { encoding: 'utf8' }).trim();
    return JSON.parse(this.sim('state')).currentId;
  }

  async waitForSource(id, what) {
    await waitFor(() => this.currentSource() === id, `${what}: ${id} current (now ${this.currentSource()})`);
  }

  // The host's log lines for the extension's "set" requests.
  requests() {
    if (!fs.existsSync(this.logPath)) return [];
    return fs.readFileSync(this.logPath, 'utf8').split('\n').filter((line) => line.includes('요청 '));
  }

  // Lines of the host's log for changes it reported as the user's.
  userSwitches() {
    if (!fs.existsSync(this.logPath)) return [];
    return fs.readFileSync(this.logPath, 'utf8').split('\n').filter((line) => line.includes('사용자가 직접 바꿈'));
  }

  // Lines of the host's log that tell of a zorvel it started.
  zorvelRuns() {
    if (!fs.existsSync(this.logPath)) return [];
    return fs.readFileSync(this.logPath, 'utf8').split('\n').filter((line) => line.includes('zorvel'));
  }

  // From now on the browser starts a host that ends before it answers.
  makeHostCrash() {
    fs.writeFileSync(this.hostPath, `#!/bin/sh\necho $$ >> '${this.hostPids}'\nexit 3\n`, { mode: 0o755 });
  }

  hostPidsSoFar() {
    if (!fs.existsSync(this.hostPids)) return [];
    return fs.readFileSync(this.hostPids, 'utf8').split('\n').filter(Boolean).map(Number);
  }

  // Written as `cmake --install` writes it: the project's template and
  // writer, with the extension ids CMake allows by default, so the tests
  // also show that an install lets this extension start the host.
  writeHostManifest(dir, browser) {
    fs.mkdirSync(dir, { recursive: true });
    execFileSync('cmake', [
      `-DTEMPLATE=${path.join(ROOT, 'host/morvanty_host_manifest.json.in')}`,
      `-DOUTPUT=${path.join(dir, `${HOST_NAME}.json`)}`,
      `-DHOST_NAME=${HOST_NAME}`,
      `-DHOST_PATH=${this.hostPath}`,
      `-DBROWSER=${browser}`,
      `-DEXTENSION_IDS=${cmakeDefaultIds(browser)}`,
      '-P',
      path.join(ROOT, 'host/write_manifest.cmake'),
    ]);
  }

  remove() {
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// One browser with the extension, started in a home; `restart` keeps the
// profile (and so the extension's storage).
class Browser {
  // withHost: false starts the browser with no host manifest; installLater:
  // true starts it without the extension, which installExtension() adds.
  constructor(kind, home, { withHost = true, installLater = false } = {}) {
    this.kind = kind;
    this.home = home;
    this.withHost = withHost;
    this.installLater = installLater;
    this.profile = path.join(home.dir, `${kind}-profile`);
    this.browser = null;
  }

  async start() {
    if (this.kind === 'chromium') await this.startChromium();
    else await this.startFirefox();
    return this;
  }

  async startChromium() {
    // Chromium reads per-profile host manifests from the user-data directory.
    if (this.withHost) this.home.writeHostManifest(path.join(this.profile, 'NativeMessagingHosts'), 'chromium');
    this.browser = await puppeteer.launch({
      executablePath: BROWSERS.chromium,
      headless: true,
      userDataDir: this.profile,
      env: this.home.env,
      pipe: true,
      // DevTools attached to the service worker would keep it alive; the
      // tests see the extension as a user would, through its pages.
      targetFilter: (target) => target.type() !== 'service_worker',
      ignoreDefaultArgs: ['--disable-extensions'],
      args: [
        ...(this.installLater
          ? ['--enable-unsafe-extension-debugging']
          : [`--load-extension=${EXTENSION_DIR}`, `--disable-extensions-except=${EXTENSION_DIR}`]),
        '--no-sandbox',
        '--no-first-run',
      ],
    });
  }

  async installExtension() {
    await this.browser.installExtension(this.kind === 'chromium' ? EXTENSION_DIR : this.firefoxCopy());
  }

  async startFirefox() {
    if (this.withHost) this.home.writeHostManifest(path.join(this.home.dir, '.mozilla/native-messaging-hosts'), 'firefox');
    fs.mkdirSync(this.profile, { recursive: true });
    this.browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath: BROWSERS.firefox,
      headless: true,
      userDataDir: this.profile,
      env: this.home.env,
      extraPrefsFirefox: {
        'extensions.webextensions.uuids': JSON.stringify({ [FIREFOX_ID]: FIREFOX_UUID }),
        // A temporary add-on is removed when Firefox closes; its storage must
        // outlive that for the restart test, as an installed one's does.
        'extensions.webextensions.keepStorageOnUninstall': true,
      },
    });
    if (!this.installLater) await this.installExtension();
  }

  // WebDriver BiDi in Firefox opens no extension page itself. The copy that
  // Firefox gets differs from the extension only in letting a web page open
  // the popup's page, which the tests then use as the popup would.
  firefoxCopy() {
    const copy = path.join(this.home.dir, 'extension-for-firefox');
    fs.rmSync(copy, { recursive: true, force: true });
    fs.cpSync(EXTENSION_DIR, copy, { recursive: true, filter: (source) => !source.startsWith(__dirname) });
    const copied = { ...manifest, web_accessible_resources: [{ resources: ['popup.html'], matches: ['<all_urls>'] }] };
    fs.writeFileSync(path.join(copy, 'manifest.json'), JSON.stringify(copied, null, 2));
    return copy;
  }

  extensionUrl(file) {
    if (this.kind === 'chromium') return `chrome-extension://${CHROMIUM_ID}/${file}`;
    return `moz-extension://${FIREFOX_UUID}/${file}`;
  }

  // Starts the host only after the browser, as an install does: the next
  // attempt to reach it must find it.
  installHost() {
    if (this.kind === 'chromium') this.home.writeHostManifest(path.join(this.profile, 'NativeMessagingHosts'), 'chromium');
    else this.home.writeHostManifest(path.join(this.home.dir, '.mozilla/native-messaging-hosts'), 'firefox');
  }

  // Chromium's own view of the extension's service worker, without
  // attaching to it (attaching would keep it running).
  async serviceWorkerRunning() {
    const session = await this.browser.target().createCDPSession();
    const { targetInfos } = await session.send('Target.getTargets');
    await session.detach();
    return targetInfos.some((t) => t.type === 'service_worker' && t.url.startsWith(`chrome-extension://${CHROMIUM_ID}/`));
  }

  // Stops the extension's service worker, as Chromium does when it idles.
  async stopServiceWorker() {
    const page = await this.extensionPage();
    const session = await page.createCDPSession();
    await session.send('ServiceWorker.enable');
    await session.send('ServiceWorker.stopAllWorkers');
    await session.detach();
    await waitFor(async () => !(await this.serviceWorkerRunning()), 'the service worker stopped');
  }

  // A tab with one of the extension's pages, to ask the background and read
  // the badge and storage as the popup does.
  async extensionPage() {
    if (!this.extPage) {
      const page = await this.browser.newPage();
      const url = this.extensionUrl('popup.html');
      if (this.kind === 'chromium') {
        await page.goto(url);
      } else {
        await page.goto('about:blank');
        await page.evaluate((url) => (location.href = url), url);
        const loaded = () => location.protocol === 'moz-extension:' && document.readyState === 'complete';
        await waitFor(() => page.evaluate(loaded).catch(() => false), 'the extension page');
      }
      this.extPage = page;
    }
    return this.extPage;
  }

  async inExtension(fn, ...args) {
    const page = await this.extensionPage();
    return page.evaluate(fn, ...args);
  }

  status() {
    return this.inExtension(() => (globalThis.browser ?? chrome).runtime.sendMessage({ type: 'status' }));
  }

  badge() {
    return this.inExtension(() => (globalThis.browser ?? chrome).action.getBadgeText({}));
  }

  async waitForBadge(text, what) {
    await waitFor(async () => (await this.badge()) === text, `${what}: badge ${text}`);
  }

  // Changes a site's settings as the popup does, through the background.
  setSite(site, entry) {
    return this.inExtension(
      async (site, entry) => {
        const api = globalThis.browser ?? chrome;
        for (const [change, value] of Object.entries(entry)) {
          await api.runtime.sendMessage({ type: 'changeSite', site, change, value });
        }
      },
      site,
      entry,
    );
  }

  async settings() {
    return this.inExtension(() => (globalThis.browser ?? chrome).storage.local.get(null));
  }

  // Waits until a switch the user makes now is taken as the user's choice:
  // no request of the extension's own is on its way or just answered.
  async waitUntilListening(what) {
    await waitFor(async () => (await this.status()).learning, `${what}: the extension listening`);
  }

  // Runs `focus()` in the page and waits until the background has decided
  // what that focus means; returns the decision.
  async focusAndDecide(page, name) {
    const before = (await this.status()).lastDecision.seq;
    await page.evaluate((name) => window.focusField(name), name);
    return this.decisionAfter(before, name);
  }

  // The first decision after the one numbered `before`.
  async decisionAfter(before, name) {
    return waitFor(async () => {
      const { lastDecision } = await this.status();
      return lastDecision.seq > before && lastDecision;
    }, `the decision for ${name}`);
  }

  async newPage(url) {
    const page = await this.browser.newPage();
    await page.goto(url);
    await page.bringToFront();
    return page;
  }

  async stop() {
    this.extPage = null;
    if (this.browser) await this.browser.close().catch(() => {});
    this.browser = null;
  }

  async restart() {
    await this.stop();
    return this.start();
  }
}

// Serves `pages` (path → HTML) on 127.0.0.1 at a free port. The same
// server is another site as localhost: __OTHER_ORIGIN__ in a page names it.
async function serve(pages) {
  let otherOrigin;
  const server = http.createServer((request, response) => {
    const page = pages[new URL(request.url, 'http://localhost').pathname];
    response.writeHead(page ? 200 : 404, { 'content-type': 'text/html; charset=utf-8' });
    response.end(page?.replaceAll('__OTHER_ORIGIN__', otherOrigin) ?? 'not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  otherOrigin = `http://localhost:${port}`;
  return { url: `http://127.0.0.1:${port}`, otherOrigin, close: () => server.close() };
}

// Why the tests of a browser cannot run here, or false. A browser that is
// not installed skips its tests, except under CI, where it is a failure.
function missingBrowser(kind) {
  if (fs.existsSync(BROWSERS[kind])) return false;
  const reason = `${BROWSERS[kind]} is not installed`;
  if (process.env.CI === 'true') throw new Error(`${reason} (CI=true: the browsers must be there)`);
  return reason;
}

module.exports = {
  DESKTOP,
  cmakeDefaultIds,
  Browser,
  Home,
  serve,
  waitFor,
  missingBrowser,
  BROWSERS,
  BIN_DIR,
  CHROMIUM_ID,
  FIREFOX_ID,
  KOREAN,
  ENGLISH,
};
