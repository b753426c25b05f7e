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
const { Browser, Home, serve, waitFor, missingBrowser, BIN_DIR, KOREAN, ENGLISH } = require('./harness');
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

const OTHER_SITE = 'localhost';

function skipReason(kind) {
  const missing = missingBrowser(kind);
  if (missing) return missing;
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

    // The user's switch, once the extension listens, and its learning.
    async function userChooses(id, lang, what) {
      await browser.waitUntilListening(what);
      home.select(id);
      await waitFor(async () => (await browser.settings()).userLang === lang, `${what}: ${lang} learned`);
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
    // current, and runs zorvel when it is not and the user has not switched
    // since; a request for English calls that check off. The user's switches
    // below come after a request for English, so that no check is pending.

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
      // The host logs a request once it has switched.
      await waitFor(() => home.requests().length > requestsBefore, "the host's log of the request");
      const requests = home.requests().slice(requestsBefore);
      assert.equal(requests.length, 1, requests.join('\n'));
      assert.match(requests[0], /요청 ko: 전환 함/);
      const { sites } = await browser.inExtension(() => (globalThis.browser ?? chrome).storage.local.get('sites'));
      assert.equal(sites[SITE].langs?.password, undefined);
    });

    it("keeps the user's switch in a field, for that kind of field on that site", async () => {
      await focus('url');
      await home.waitForSource(ENGLISH, 'url');
      await browser.waitUntilListening('url');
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

    // A reload leaves the field where the user chose without a blur; the
    // new page's first field is another field, not that one.
    it('keeps no choice of a field for the field first focused after a reload', async () => {
      await page.reload();
      await focus('inputmode-numeric');
      await home.waitForSource(ENGLISH, 'inputmode-numeric, first after a reload');
      await browser.waitUntilListening('inputmode-numeric');
      home.select(KOREAN);
      await browser.waitForBadge('한', "the user's switch in the inputmode-numeric field");
      await page.reload();
      const decision = await focus('email');
      assert.equal(decision.lang, 'en');
      await home.waitForSource(ENGLISH, 'email, first after the reload');
    });

    // A composition of the input method, as the browser makes it (Chromium
    // only: WebDriver BiDi has no input method). Chromium ends it before
    // focus moves on; the switch follows that end.
    it('switches after the end of a composition', { skip: kind !== 'chromium' && 'no input method composition through WebDriver BiDi' }, async () => {
      await focus('text');
      await home.waitForSource(KOREAN, 'text');
      const before = (await browser.status()).lastDecision.seq;
      const session = await page.createCDPSession();
      await session.send('Input.imeSetComposition', { text: 'ㅎ', selectionStart: 1, selectionEnd: 1 });
      await page.evaluate(() => window.focusField('email'));
      await home.waitForSource(ENGLISH, 'email after the composition');
      const { lastDecision } = await browser.status();
      assert.equal(lastDecision.seq, before + 1);
      assert.equal(lastDecision.kind, 'email');
      await session.detach();
    });

    it('goes on after a composition whose field was removed', { skip: kind !== 'chromium' && 'no input method composition through WebDriver BiDi' }, async () => {
      await page.evaluate(() => {
        const field = document.createElement('input');
        field.id = 'gone';
        document.body.append(field);
        field.focus();
      });
      const session = await page.createCDPSession();
      await session.send('Input.imeSetComposition', { text: 'ㅎ', selectionStart: 1, selectionEnd: 1 });
      // The field goes with its composition: no compositionend comes.
      await page.evaluate(() => document.getElementById('gone').remove());
      await session.detach();
      await focus('textarea');
      await home.waitForSource(KOREAN, 'textarea');
      await focus('email');
      await home.waitForSource(ENGLISH, 'email after the removed composition');
    });

    it("ignores the page's own focus and composition events", async () => {
      await focus('text');
      await home.waitForSource(KOREAN, 'text');
      const before = (await browser.status()).lastDecision.seq;
      // A focusin the page made up for an e-mail field that has no focus,
      // and a composition it made up: neither is the user's.
      await page.evaluate(() => {
        document.getElementById('email').dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
        document.getElementById('text').dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
      });
      const decision = await focus('tel');
      assert.equal(decision.seq, before + 1, 'one decision, for the tel field');
      assert.equal(decision.kind, 'tel');
      await home.waitForSource(ENGLISH, 'tel despite the made-up composition');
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

    it('keeps both of two changes of the settings made at once', async () => {
      // The popup saves this site's rules at the very moment the extension
      // writes the user's choice for the field.
      await focus('inputmode-url');
      await browser.waitUntilListening('inputmode-url');
      const tabs = await browser.inExtension(() => (globalThis.browser ?? chrome).tabs.query({}));
      const tab = tabs.find((t) => t.url?.startsWith(server.url));
      const want = home.currentSource() === KOREAN ? ENGLISH : KOREAN;
      const wantLang = want === KOREAN ? 'ko' : 'en';
      await browser.inExtension(async (tab) => {
        const api = globalThis.browser ?? chrome;
        await showTab(tab);
        const onChanged = () => {
          api.storage.onChanged.removeListener(onChanged);
          document.getElementById('selectors').value = '.site-english\n.also-english';
          document.getElementById('saveSelectors').click();
        };
        api.storage.onChanged.addListener(onChanged);
      }, tab);
      home.select(want);
      await waitFor(async () => {
        const { sites } = await browser.settings();
        return sites?.[SITE]?.langs?.['inputmode-url'] === wantLang && sites[SITE].englishSelectors?.length === 2;
      }, `both the choice ${wantLang} and the rules kept (now ${JSON.stringify((await browser.settings()).sites?.[SITE])})`);
    });

    it('keeps the last of two quick choices in a field', async (t) => {
      await focus('textarea');
      let both = 0;
      for (let trial = 0; trial < 20; trial++) {
        await browser.waitUntilListening(`trial ${trial}`);
        // From A, the user chooses B and at once A again.
        const last = home.currentSource();
        const first = last === KOREAN ? ENGLISH : KOREAN;
        const lastLang = last === KOREAN ? 'ko' : 'en';
        const seen = (await browser.status()).choicesSeen;
        const linesBefore = home.userSwitches().length;
        home.select(first);
        home.select(last);
        // What the host reported, as it logs it; it may have seen only the
        // end, or nothing, when the two came faster than it looked.
        const reported = await waitFor(() => {
          const lines = home.userSwitches().slice(linesBefore);
          return lines.length > 0 && lines.at(-1).endsWith(lastLang) && lines;
        }, `trial ${trial}: the host's report of ${lastLang}`, 5000).catch(() => []);
        await waitFor(async () => (await browser.status()).choicesSeen >= seen + reported.length, `trial ${trial}: both reports taken`);
        if (reported.length < 2) continue;
        both += 1;
        const { sites, userLang } = await browser.settings();
        assert.equal(sites[SITE].langs.textarea, lastLang, `trial ${trial}`);
        assert.equal(userLang, lastLang, `trial ${trial}`);
      }
      t.diagnostic(`${both} of 20 trials had both choices reported`);
      // The user's last choice is Korean again, as the later tests expect.
      if (home.currentSource() === KOREAN) await userChooses(ENGLISH, 'en', 'after the trials');
      await userChooses(KOREAN, 'ko', 'after the trials');
    });

    it('gives a page that flips focus no say in what is remembered', async () => {
      await focus('text');
      await home.waitForSource(KOREAN, 'text');
      const flipping = await browser.newPage(`${server.url}/flipping.html`);
      const before = await browser.settings();
      const requestsBefore = home.requests().length;
      const zorvelBefore = home.zorvelRuns().length;
      assert.equal(await flipping.evaluate(() => window.flip()), 'done');
      // The last focus of the flipping is followed once the budget allows.
      await flipping.evaluate(() => document.activeElement.blur());
      await browser.waitUntilListening('after the flipping');
      const requests = home.requests().slice(requestsBefore);
      // A burst of 4, then one a second for 5 s, and the last one.
      assert.ok(requests.length <= 10, `${requests.length} requests:\n${requests.join('\n')}`);
      assert.deepEqual(home.zorvelRuns().slice(zorvelBefore), []);
      assert.deepEqual(await browser.settings(), before);
      await flipping.close();
      await page.bringToFront();
    });

    it("applies the site's rules to a field focused as the page loads", async () => {
      await focus('text');
      await home.waitForSource(KOREAN, 'text');
      const before = (await browser.status()).lastDecision.seq;
      const loaded = await browser.newPage(`${server.url}/autofocus.html`);
      const decision = await browser.decisionAfter(before, 'the autofocus field');
      assert.equal(decision.kind, 'site-rule');
      await home.waitForSource(ENGLISH, 'the autofocus field');
      await loaded.close();
      await page.bringToFront();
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

    it('remembers the focused field when the browser restarts its background', {
      skip: kind !== 'chromium' && 'only Chromium lets a test stop the background',
    }, async () => {
      await focus('number');
      await home.waitForSource(ENGLISH, 'number');
      await browser.waitUntilListening('number');
      const hosts = home.hostPidsSoFar().length;
      await browser.stopServiceWorker();
      // Woken by the popup's question, it starts a new host.
      await waitFor(async () => (await browser.status()).connected && home.hostPidsSoFar().length > hosts, 'the background and a host again');
      home.select(KOREAN);
      await waitFor(async () => (await browser.settings()).sites?.[SITE]?.langs?.number === 'ko', 'the choice learned for the number field');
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

    it('keeps what a frame of another site learns under that site, as the popup shows', async () => {
      const frame = await waitFor(
        () => page.frames().find((f) => f.url().startsWith(server.otherOrigin)),
        'the frame of another site',
      );
      const before = (await browser.status()).lastDecision.seq;
      await frame.evaluate(() => window.focusField('by-rule'));
      const decision = await browser.decisionAfter(before, 'the frame\'s field');
      // The top site's rule does not reach into another site's document.
      assert.equal(decision.site, OTHER_SITE);
      assert.equal(decision.kind, 'text');
      await browser.waitUntilListening('the frame\'s field');
      const want = home.currentSource() === KOREAN ? ENGLISH : KOREAN;
      const wantLang = want === KOREAN ? 'ko' : 'en';
      const topBefore = (await browser.settings()).sites[SITE];
      home.select(want);
      await waitFor(async () => (await browser.settings()).sites?.[OTHER_SITE]?.langs?.text === wantLang, 'learned in the frame');
      assert.deepEqual((await browser.settings()).sites[SITE], topBefore);
      // The popup for this tab offers both sites and shows the frame's.
      const tabs = await browser.inExtension(() => (globalThis.browser ?? chrome).tabs.query({}));
      const tab = tabs.find((t) => t.url?.startsWith(server.url));
      const shown = await browser.inExtension(async (tab, site) => {
        await showTab(tab);
        const choice = document.getElementById('siteChoice');
        const offered = [...choice.options].map((o) => o.value);
        choice.value = site;
        await render();
        return { offered, remembered: document.getElementById('remembered').textContent };
      }, tab, OTHER_SITE);
      assert.deepEqual(shown.offered, [SITE, OTHER_SITE]);
      assert.match(shown.remembered, wantLang === 'ko' ? /Korean|한글/ : /English|영문/);
      // Korean again, as the next test expects. (Not necessarily learned: the
      // host may take a switch to Korean this soon after its own request for
      // Korean as its own.)
      home.select(KOREAN);
      await browser.waitForBadge('한', 'Korean again');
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
  const skip = missingBrowser(kind);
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
      const shown = await page.evaluate(async () => {
        await render();
        const visible = (id) => !document.getElementById(id).hidden && document.getElementById(id).textContent;
        return { missing: visible('missing'), crashed: visible('crashed') };
      });
      const { goneBecause } = await browser.status();
      assert.match(shown.missing, /morvanty-host/, goneBecause);
      assert.equal(shown.crashed, false, goneBecause);
    });

    // Chromium stops a service worker that nothing holds after about 30 s,
    // and with it every timer of its own; only an alarm wakes it again. The
    // test stops it as Chromium does, rather than wait for the moment.
    it('connects to a host installed after the background stopped, with no page doing anything', {
      skip: kind !== 'chromium' && 'only Chromium lets a test stop the background',
    }, async () => {
      await browser.waitForBadge('!', 'no host');
      await browser.stopServiceWorker();
      browser.installHost();
      // The badge is read without waking the worker.
      await waitFor(async () => ['EN', '한', '•'].includes(await browser.badge()), 'the host connected by itself', 60000);
    });
  });
}

function defineCrashedHostSuite(kind) {
  describe(`the extension in ${kind} with a host that crashes`, { skip: skipReason(kind) }, () => {
    let home;
    let browser;

    before(async () => {
      home = new Home();
      home.select(ENGLISH);
      home.makeHostCrash();
      browser = await new Browser(kind, home).start();
    });

    after(async () => {
      await browser?.stop();
      home?.remove();
    });

    async function shown() {
      const page = await browser.extensionPage();
      return page.evaluate(async () => {
        await render();
        const visible = (id) => !document.getElementById(id).hidden && document.getElementById(id).textContent;
        const api = globalThis.browser ?? chrome;
        return { missing: visible('missing'), crashed: visible('crashed'), title: await api.action.getTitle({}) };
      });
    }

    async function expectCrashed(what) {
      await browser.waitForBadge('!', what);
      const { missing, crashed, title } = await shown();
      const { goneBecause } = await browser.status();
      assert.equal(missing, false, goneBecause);
      assert.match(crashed, /morvanty-host/);
      assert.match(title, /before answering|응답하기 전에/);
      // It keeps trying.
      const started = home.hostPidsSoFar().length;
      await waitFor(() => home.hostPidsSoFar().length > started, `${what}: another attempt`, 40000);
    }

    // Firefox says the same of a host that is missing and one that ended:
    // only a host that has answered before is known to be installed there.
    it('tells a host that ends before it ever answered from a missing one', {
      skip: kind !== 'chromium' && 'Firefox does not tell these apart',
    }, async () => {
      await expectCrashed('a host that never answered');
    });

    it('tells a host that answered before and now ends at once from a missing one', async () => {
      home.makeHostWork();
      await waitFor(async () => (await browser.badge()) === 'EN', 'the host answering', 40000);
      home.makeHostCrash();
      process.kill(home.hostPidsSoFar().at(-1), 'SIGKILL');
      await expectCrashed('a host that answered before');
    });
  });
}

// Chromium sets a quota on storage.local (10 MB); Firefox sets none, so a
// write of the settings cannot fail there for that reason.
function defineFullStorageSuite(kind) {
  const skip = skipReason(kind) || (kind !== 'chromium' && 'no storage quota in Firefox');
  describe(`the extension in ${kind} with its storage full`, { skip }, () => {
    let home;
    let server;
    let browser;

    before(async () => {
      home = new Home();
      server = await serve(pages);
      home.select(ENGLISH);
      browser = await new Browser(kind, home).start();
      await browser.waitForBadge('EN', 'the host connected');
    });

    after(async () => {
      await browser?.stop();
      server?.close();
      home?.remove();
    });

    it('goes on after a write of the settings failed', async () => {
      const page = await browser.newPage(`${server.url}/`);
      await browser.focusAndDecide(page, 'text');
      await browser.waitUntilListening('text');
      // Filled to the last bytes: the next write of the settings fails.
      await browser.inExtension(async () => {
        const api = globalThis.browser ?? chrome;
        await api.storage.local.set({ filler: 'x'.repeat(api.storage.local.QUOTA_BYTES - 40) });
      });
      home.select(KOREAN);
      await browser.waitForBadge('한', 'the choice whose learning failed');
      assert.equal((await browser.settings()).sites, undefined);
      // Room again: "Forget everything" goes through the same queue, and
      // the next choice is learned and shown.
      await browser.inExtension(() => (globalThis.browser ?? chrome).runtime.sendMessage({ type: 'forgetEverything' }));
      await browser.waitUntilListening('after forgetting');
      home.select(ENGLISH);
      await browser.waitForBadge('EN', 'the next choice');
      await waitFor(async () => (await browser.settings()).sites?.[SITE]?.langs?.text === 'en', 'the next choice learned');
    });
  });
}

function defineInstallSuite(kind) {
  describe(`the extension in ${kind}, installed while a page is open`, { skip: skipReason(kind) }, () => {
    let home;
    let server;
    let browser;
    let openPage;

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
      openPage = page;
    });

    // An update cuts the open tabs' copies of the content script off from
    // the extension; the new copies take their place.
    it('keeps working in the tabs that were open when it was updated', async () => {
      const page = openPage;
      // Chromium updates an unpacked extension when it is loaded again from
      // its folder; Firefox reloads a temporary add-on.
      if (kind === 'chromium') await browser.installExtension();
      else await browser.inExtension(() => browser.runtime.reload()).catch(() => {});
      browser.extPage = null;
      await waitFor(async () => (await browser.badge().catch(() => '')) === '한', 'the host connected after the update');
      await page.bringToFront();
      await page.evaluate(() => window.focusField('email'));
      await home.waitForSource(ENGLISH, 'email in the tab open at the update');
      await page.evaluate(() => window.focusField('frame:textarea'));
      await home.waitForSource(KOREAN, 'a text area of its frame');
    });
  });
}

module.exports = { defineSuite, defineMissingHostSuite, defineCrashedHostSuite, defineFullStorageSuite, defineInstallSuite };
