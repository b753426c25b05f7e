// The extension in one real browser against the real morvanty-host of the
// stand-in build: `sim-desktop select` plays the user, the stand-in's
// current source is the truth. Each browser runs in a home of its own, so
// the two browsers' suites run side by side. Inside a private IBus session
// (MORVANTY_DESKTOP=ibus) `ibus engine` does both, and the suites take turns.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Browser, Home, serve, waitFor, BIN_DIR, BROWSERS, KOREAN, ENGLISH } = require('./harness');
const { pages } = require('./pages');

const SITE = '127.0.0.1';

// Field → the language it gets when the user's own language is Korean.
const FIELDS = [
  ['text', KOREAN],
  ['textarea', KOREAN],
  ['editable', KOREAN],
  ['email', ENGLISH],
  ['url', ENGLISH],
  ['number', ENGLISH],
  ['tel', ENGLISH],
  ['inputmode-email', ENGLISH],
  ['inputmode-url', ENGLISH],
  ['inputmode-numeric', ENGLISH],
  ['codemirror', ENGLISH],
  ['codemirror5', ENGLISH],
  ['monaco', ENGLISH],
  ['ace', ENGLISH],
  ['editcontext', ENGLISH, { needs: 'EditContext' }],
  ['by-rule', ENGLISH],
  ['open:text', KOREAN],
  ['open:email', ENGLISH],
  ['open:codemirror', ENGLISH],
  ['closed:text', KOREAN],
  ['closed:inputmode-numeric', ENGLISH],
  ['closed:editable', KOREAN],
  ['frame:text', KOREAN],
  ['frame:tel', ENGLISH],
  ['srcdoc:textarea', KOREAN],
  ['srcdoc:url', ENGLISH],
];

function skipReason(kind) {
  if (!fs.existsSync(BROWSERS[kind])) return `${BROWSERS[kind]} is not installed`;
  if (!fs.existsSync(path.join(BIN_DIR, 'morvanty-host'))) return `no morvanty-host in ${BIN_DIR}`;
  return false;
}

function defineSuite(kind) {
  const skip = skipReason(kind);
  describe(`the extension in ${kind}`, { skip }, () => {
    let home;
    let server;
    let browser;
    let page;

    async function openFields() {
      page = await browser.newPage(`${server.url}/`);
    }

    async function focus(name) {
      return browser.focusAndDecide(page, name);
    }

    async function blur() {
      await page.evaluate(() => window.blurAll());
    }

    // The user's own switch, made while nothing of the page has focus; it is
    // learned once the badge shows it.
    async function userSelects(id, badge) {
      home.select(id);
      await browser.waitForBadge(badge, `the user's switch to ${id}`);
    }

    before(async () => {
      home = new Home();
      server = await serve(pages);
      home.select(ENGLISH);
      browser = await new Browser(kind, home).start();
      // The host is started with the browser and says what is current.
      await browser.waitForBadge('EN', 'the host connected');
      await browser.setSite(SITE, { englishSelectors: ['.site-english'] });
      await openFields();
      await blur();
      await userSelects(KOREAN, '한');
    });

    after(async () => {
      await browser?.stop();
      server?.close();
      home?.remove();
    });

    it('switches by the kind of field that gets focus', async (t) => {
      const hasEditContext = await page.evaluate(() => 'EditContext' in window);
      for (const [field, expected, options] of FIELDS) {
        if (options?.needs === 'EditContext' && !hasEditContext) {
          t.diagnostic(`${field}: no EditContext in ${kind}`);
          continue;
        }
        // From a field of the other language, so that every row is a switch.
        const opposite = expected === KOREAN ? 'email' : 'text';
        await focus(opposite);
        await home.waitForSource(expected === KOREAN ? ENGLISH : KOREAN, `${opposite} before ${field}`);
        await focus(field);
        await home.waitForSource(expected, field);
      }
    });

    it('gives Korean back after an English field', async () => {
      await focus('textarea');
      await home.waitForSource(KOREAN, 'textarea');
      await focus('email');
      await home.waitForSource(ENGLISH, 'email');
      await focus('textarea');
      await home.waitForSource(KOREAN, 'textarea again');
    });

    // The host checks 0.25 s after a request for Korean that Korean is
    // current, and runs zorvel when it is not, even when the user has switched
    // away in that time; a request for English calls that check off. So the
    // user's switches below come after a request for English.

    it('sends nothing for a password field and learns nothing there', async () => {
      await focus('email');
      await home.waitForSource(ENGLISH, 'email');
      const requestsBefore = home.requests().length;
      const decision = await focus('password');
      assert.equal(decision.kind, 'password');
      assert.equal(decision.lang, null);
      // The user's switches inside the password field are no choice to keep.
      home.select(KOREAN);
      await browser.waitForBadge('한', 'the switch to Korean in the password field');
      home.select(ENGLISH);
      await browser.waitForBadge('EN', 'the switch to English in the password field');
      await focus('text');
      await home.waitForSource(KOREAN, 'text after the password field');
      const requests = home.requests().slice(requestsBefore);
      assert.equal(requests.length, 1, requests.join('\n'));
      assert.match(requests[0], /요청 ko: 전환 함/);
      const { sites } = await browser.inExtension(() => (globalThis.browser ?? chrome).storage.local.get('sites'));
      assert.equal(sites[SITE].langs?.password, undefined);
    });

    it("keeps the user's switch in a field, for that kind of field on that site", async () => {
      await focus('url');
      await home.waitForSource(ENGLISH, 'url');
      home.select(KOREAN);
      await browser.waitForBadge('한', "the user's switch in the url field");
      await focus('email');
      await home.waitForSource(ENGLISH, 'email, which learned nothing');
      await focus('url');
      await home.waitForSource(KOREAN, 'url again');

      await page.reload();
      await focus('email');
      await home.waitForSource(ENGLISH, 'email after a reload');
      await focus('url');
      await home.waitForSource(KOREAN, 'url after a reload');
      const { sites } = await browser.inExtension(() => (globalThis.browser ?? chrome).storage.local.get('sites'));
      assert.equal(sites[SITE].langs.url, 'ko');
    });

    it('waits for the end of a composition before it switches', async () => {
      await focus('text');
      await home.waitForSource(KOREAN, 'text');
      const before = (await browser.status()).lastDecision.seq;
      // An input method's composition is under way when focus moves.
      await page.evaluate(() => {
        document.getElementById('text').dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
        window.focusField('email');
      });
      // The focus report waits for the composition's end and is made then:
      // one decision, for the email field, after the end.
      assert.equal((await browser.status()).lastDecision.seq, before);
      assert.equal(home.currentSource(), KOREAN);
      await page.evaluate(() =>
        document.getElementById('email').dispatchEvent(new CompositionEvent('compositionend', { bubbles: true })),
      );
      await home.waitForSource(ENGLISH, 'email after the composition');
      const { lastDecision } = await browser.status();
      assert.equal(lastDecision.seq, before + 1);
      assert.equal(lastDecision.kind, 'email');
    });

    it('follows the site switch that turns it off', async () => {
      await focus('text');
      await home.waitForSource(KOREAN, 'text');
      await browser.setSite(SITE, { off: true });
      const decision = await focus('email');
      assert.equal(decision.lang, null);
      assert.equal(home.currentSource(), KOREAN);
      await browser.setSite(SITE, { off: false });
      await focus('tel');
      await home.waitForSource(ENGLISH, 'tel with the site on again');
    });

    it('reconnects when the host dies, and asks what changed meanwhile', async () => {
      await focus('text');
      await home.waitForSource(KOREAN, 'text');
      await blur();
      const hosts = home.hostPidsSoFar();
      process.kill(hosts.at(-1), 'SIGKILL');
      // Changed while no host listens: only the "get" after reconnecting
      // tells the extension.
      home.select(ENGLISH);
      await waitFor(() => home.hostPidsSoFar().length > hosts.length, 'a new host');
      await browser.waitForBadge('EN', 'the state after reconnecting');
      await focus('text');
      await home.waitForSource(KOREAN, 'text after reconnecting');
    });

    it("shows the user's switch on the badge after the browser idled", async () => {
      await blur();
      // Long enough for Chromium to stop an idle service worker that nothing
      // holds (30 s); the open port to the host must hold it.
      await new Promise((resolve) => setTimeout(resolve, 35000));
      home.select(ENGLISH);
      await browser.waitForBadge('EN', 'the switch after idling');
      home.select(KOREAN);
      await browser.waitForBadge('한', 'the switch back after idling');
    });

    it("remembers the user's choice across a browser restart", async () => {
      await browser.restart();
      await browser.waitForBadge('한', 'the host connected again');
      await openFields();
      await focus('email');
      await home.waitForSource(ENGLISH, 'email after a restart');
      await focus('url');
      await home.waitForSource(KOREAN, 'url after a restart');
    });
  });
}

function defineMissingHostSuite(kind) {
  const skip = fs.existsSync(BROWSERS[kind]) ? false : `${BROWSERS[kind]} is not installed`;
  describe(`the extension in ${kind} without the host`, { skip }, () => {
    let home;
    let browser;

    before(async () => {
      home = new Home();
      browser = await new Browser(kind, home, { withHost: false }).start();
    });

    after(async () => {
      await browser?.stop();
      home?.remove();
    });

    it('marks the badge and tells in the popup how to install the host', async () => {
      await browser.waitForBadge('!', 'no host');
      // The popup's page was opened before the host was found missing: it
      // shows what it finds when it is drawn again, as when opened anew.
      const page = await browser.extensionPage();
      const missing = await page.evaluate(async () => {
        await render();
        const section = document.getElementById('missing');
        return !section.hidden && section.textContent;
      });
      assert.match(missing, /morvanty-host/);
    });
  });
}

function defineInstallSuite(kind) {
  describe(`the extension in ${kind}, installed while a page is open`, { skip: skipReason(kind) }, () => {
    let home;
    let server;
    let browser;

    before(async () => {
      home = new Home();
      server = await serve(pages);
      browser = await new Browser(kind, home, { installLater: true }).start();
    });

    after(async () => {
      await browser?.stop();
      server?.close();
      home?.remove();
    });

    it('handles the tab that was open before, on its next focus', async () => {
      home.select(KOREAN);
      const page = await browser.newPage(`${server.url}/`);
      await page.evaluate(() => window.focusField('text'));
      await browser.installExtension();
      await browser.waitForBadge('한', 'the host connected');
      await page.bringToFront();
      await page.evaluate(() => window.focusField('email'));
      await home.waitForSource(ENGLISH, 'email in the tab opened before the install');
      await page.evaluate(() => window.focusField('srcdoc:textarea'));
      await home.waitForSource(KOREAN, 'a text area of its srcdoc frame');
    });
  });
}

module.exports = { defineSuite, defineMissingHostSuite, defineInstallSuite };
