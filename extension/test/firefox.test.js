'use strict';
const {
  defineSuite,
  defineMissingHostSuite,
  defineCrashedHostSuite,
  defineFullStorageSuite,
  defineInstallSuite,
} = require('./scenarios');

defineSuite('firefox');
defineMissingHostSuite('firefox');
defineCrashedHostSuite('firefox');
defineFullStorageSuite('firefox');
defineInstallSuite('firefox');
