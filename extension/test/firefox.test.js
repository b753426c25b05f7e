'use strict';
require('./scenarios').defineSuite('firefox');
