'use strict';
require('./scenarios').defineSuite('chromium');
