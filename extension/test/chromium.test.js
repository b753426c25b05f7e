'use strict';
const {
  defineSuite,
  defineMissingHostSuite,
  defineCrashedHostSuite,
  defineFullStorageSuite,
  defineInstallSuite,
} = require('./scenarios');

defineSuite('chromium');
defineMissingHostSuite('chromium');
defineCrashedHostSuite('chromium');
defineFullStorageSuite('chromium');
defineInstallSuite('chromium');
