'use strict';
const { defineSuite, defineMissingHostSuite, defineInstallSuite } = require('./scenarios');

defineSuite('firefox');
defineMissingHostSuite('firefox');
defineInstallSuite('firefox');
