// firefox.test.mjs -- the page's tests (page.mjs) in Debian's firefox-esr.
import {suite} from './page.mjs';

suite('firefox');
