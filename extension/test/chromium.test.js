'use strict';
const { defineSuite, defineMissingHostSuite, defineInstallSuite } = require('./scenarios');

defineSuite('chromium');
defineMissingHostSuite('chromium');
defineInstallSuite('chromium');
