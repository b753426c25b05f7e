'use strict';
const { defineSuite, defineMissingHostSuite } = require('./scenarios');

defineSuite('chromium');
defineMissingHostSuite('chromium');
