// chromium.test.mjs -- the page's tests (page.mjs) in Debian's chromium.
import {suite} from './page.mjs';

suite('chromium');
