'use strict';
const { defineSuite, defineMissingHostSuite } = require('./scenarios');

defineSuite('firefox');
defineMissingHostSuite('firefox');
