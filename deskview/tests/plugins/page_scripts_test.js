// Runs the plugins' page scripts in node's engine against a small stand-in
// of the window and the document, and checks which clicks reach the bridge.
//   node page_scripts_test.js PAGE_SCRIPTS_DUMP
'use strict';
const assert = require('assert');
const vm = require('vm');
const { execFileSync } = require('child_process');

const scripts = JSON.parse(execFileSync(process.argv[2], { encoding: 'utf8' }));
let failures = 0;
function check(name, fn) {
  try {
    fn();
  } catch (e) {
    failures++;
    console.error(`FAIL ${name}: ${e.message}`);
  }
}

// Elements know their attributes, their parent and closest('a').
function element(tag, attrs = {}, parent = null) {
  return {
    tagName: tag.toUpperCase(),
    parent,
    attrs,
    getAttribute(n) { return Object.prototype.hasOwnProperty.call(this.attrs, n) ? this.attrs[n] : null; },
    get target() { return this.attrs.target || ''; },
    get href() {
      const h = this.getAttribute('href');
      if (h === null) return '';
      try { return new URL(h, 'https://chat.zelmo-apps.example/app/').href; } catch (e) { return h; }
    },
    closest(sel) {
      for (let e = this; e; e = e.parent) if (e.tagName.toLowerCase() === sel) return e;
      return null;
    },
  };
}

function page({ base = null, bridge = true, body = true } = {}) {
  const listeners = { window: {}, document: {}, body: {} };
  const add = (where) => (type, fn) => { (listeners[where][type] = listeners[where][type] || []).push(fn); };
  const calls = [];
  const bodyEl = { addEventListener: add('body') };
  const document = {
    body: body ? bodyEl : null,
    addEventListener: add('document'),
    querySelector(sel) { return sel === 'base' ? base : null; },
  };
  const ctx = { document, URL, EventTarget, console };
  ctx.window = ctx;
  ctx.addEventListener = add('window');
  if (bridge) {
    ctx.__DESKVIEW__ = { invoke(cmd, args) { calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) }); return Promise.resolve(null); } };
  }
  vm.createContext(ctx);
  return {
    ctx, calls, listeners, bodyEl,
    run(source) { vm.runInContext(source, ctx); },
    ready() { document.body = bodyEl; (listeners.document.DOMContentLoaded || []).forEach((f) => f({})); },
    // Bubbles from the body to the window, as a click on a link would.
    click(target, opts = {}) {
      const ev = Object.assign({ button: 0, metaKey: false, altKey: false, ctrlKey: false, shiftKey: false,
        defaultPrevented: false, target }, opts);
      ev.preventDefault = function () { this.defaultPrevented = true; };
      for (const where of ['body', 'document', 'window']) (listeners[where].click || []).forEach((f) => f(ev));
      return ev;
    },
  };
}

const opener = scripts.opener.join('\n');
const shell = scripts.shell.join('\n');

// ---- opener: links that would open a new window go to the desktop.
const openerCases = [
  // [what, link attrs, event options, page options, taken]
  ['_blank https link', { href: 'https://example.com/a', target: '_blank' }, {}, {}, true],
  ['_blank http link', { href: 'http://example.com/', target: '_blank' }, {}, {}, true],
  ['_blank mailto link', { href: 'mailto:a@example.com', target: '_blank' }, {}, {}, true],
  ['_blank tel link', { href: 'tel:+15551234', target: '_blank' }, {}, {}, true],
  ['relative _blank link resolves to https', { href: '/other', target: '_blank' }, {}, {}, true],
  ['plain link', { href: 'https://example.com/' }, {}, {}, false],
  ['plain link with ctrl', { href: 'https://example.com/' }, { ctrlKey: true }, {}, true],
  ['plain link with shift', { href: 'https://example.com/' }, { shiftKey: true }, {}, true],
  ['_blank with meta', { href: 'https://example.com/', target: '_blank' }, { metaKey: true }, {}, false],
  ['_blank with alt', { href: 'https://example.com/', target: '_blank' }, { altKey: true }, {}, false],
  ['_blank middle button', { href: 'https://example.com/', target: '_blank' }, { button: 1 }, {}, false],
  ['_blank already prevented', { href: 'https://example.com/', target: '_blank' }, { defaultPrevented: true }, {}, false],
  ['_blank without href', { target: '_blank' }, {}, {}, false],
  ['_blank empty href', { href: '', target: '_blank' }, {}, {}, false],
  ['_blank javascript:', { href: 'javascript:alert(1)', target: '_blank' }, {}, {}, false],
  ['_blank file:', { href: 'file:///etc/passwd', target: '_blank' }, {}, {}, false],
  ['_blank custom scheme', { href: 'zelmo://x', target: '_blank' }, {}, {}, false],
  ['base target _blank', { href: 'https://example.com/' }, {}, { base: element('base', { target: '_blank' }) }, true],
  ['own _self beats base _blank', { href: 'https://example.com/', target: '_self' }, {}, { base: element('base', { target: '_blank' }) }, false],
  ['no bridge', { href: 'https://example.com/', target: '_blank' }, {}, { bridge: false }, false],
];
for (const [what, attrs, ev, opts, taken] of openerCases) {
  check(`opener: ${what}`, () => {
    const p = page(opts);
    p.run(opener);
    const a = element('a', attrs);
    const e = p.click(element('span', {}, a), ev);
    if (taken) {
      assert.deepStrictEqual(p.calls, [{ cmd: 'plugin:opener|open_url', args: { url: a.href } }]);
      assert.strictEqual(e.defaultPrevented, true);
    } else {
      assert.deepStrictEqual(p.calls, []);
      assert.strictEqual(e.defaultPrevented, !!ev.defaultPrevented);
    }
  });
}
check('opener: a click outside any link', () => {
  const p = page();
  p.run(opener);
  const e = p.click(element('div'), { ctrlKey: true });
  assert.deepStrictEqual(p.calls, []);
  assert.strictEqual(e.defaultPrevented, false);
});
check('opener: leaves nothing global', () => {
  const p = page();
  const before = Object.keys(p.ctx).sort();
  p.run(opener);
  assert.deepStrictEqual(Object.keys(p.ctx).sort(), before);
});

// ---- shell: _blank links with a web, mail or phone address.
const shellCases = [
  ['https _blank', { href: 'https://example.com/a', target: '_blank' }, true],
  ['http _blank', { href: 'http://example.com/', target: '_blank' }, true],
  ['mailto _blank', { href: 'mailto:a@example.com', target: '_blank' }, true],
  ['tel _blank', { href: 'tel:+1555', target: '_blank' }, true],
  ['no target', { href: 'https://example.com/' }, false],
  ['_self', { href: 'https://example.com/', target: '_self' }, false],
  ['_BLANK is not exactly _blank', { href: 'https://example.com/', target: '_BLANK' }, false],
  ['relative', { href: '/page', target: '_blank' }, false],
  ['upper-case scheme', { href: 'HTTPS://example.com/', target: '_blank' }, false],
  ['javascript', { href: 'javascript:alert(1)', target: '_blank' }, false],
  ['empty', { href: '', target: '_blank' }, false],
];
for (const [what, attrs, taken] of shellCases) {
  check(`shell: ${what}`, () => {
    const p = page({ body: false });
    p.run(shell);
    assert.deepStrictEqual(p.listeners.body, {}, 'no listener before the body exists');
    p.ready();
    const a = element('a', attrs);
    const e = p.click(element('b', {}, a));
    if (taken) {
      assert.deepStrictEqual(p.calls, [{ cmd: 'plugin:shell|open', args: { path: attrs.href } }]);
      assert.strictEqual(e.defaultPrevented, true);
    } else {
      assert.deepStrictEqual(p.calls, []);
      assert.strictEqual(e.defaultPrevented, false);
    }
  });
}
check('shell and opener together open a link once', () => {
  const p = page();
  p.run(shell);
  p.run(opener);
  p.click(element('a', { href: 'https://example.com/', target: '_blank' }));
  assert.deepStrictEqual(p.calls.map((c) => c.cmd), ['plugin:shell|open']);
});

// ---- notification: the page's Notification object.
function notificationPage(onWindows) {
  const p = page();
  const tpl = scripts.notification_template;
  assert.strictEqual(tpl.split(scripts.placeholder).length, 2, 'one placeholder');
  p.run(tpl.replace(scripts.placeholder, onWindows ? 'true' : 'false'));
  return p;
}
(async () => {
  const asyncChecks = [
    ['notification: granted without asking, and notify hands the texts over', async () => {
      const p = notificationPage(true);
      const N = p.ctx.Notification;
      assert.strictEqual(N.permission, 'granted');
      assert.strictEqual(await N.requestPermission(), 'granted');
      let viaCallback = null;
      await N.requestPermission((s) => { viaCallback = s; });
      await Promise.resolve();
      assert.strictEqual(viaCallback, 'granted');
      const n = new N('New message', { body: 'Ana: hi' });
      new N('Title only');
      assert.strictEqual(n.title, 'New message');
      assert.strictEqual(n.body, 'Ana: hi');
      assert.deepStrictEqual(p.calls, [
        { cmd: 'plugin:notification|notify', args: { options: { title: 'New message', body: 'Ana: hi' } } },
        { cmd: 'plugin:notification|notify', args: { options: { title: 'Title only', body: '' } } },
      ]);
    }],
    ['notification: elsewhere the plugin is asked', async () => {
      const p = notificationPage(false);
      assert.deepStrictEqual(p.calls.map((c) => c.cmd), ['plugin:notification|is_permission_granted']);
      await p.ctx.Notification.requestPermission();
      assert.deepStrictEqual(p.calls.map((c) => c.cmd),
        ['plugin:notification|is_permission_granted', 'plugin:notification|request_permission']);
    }],
    ['notification: a failing bridge does not reach the page', async () => {
      const p = notificationPage(true);
      p.ctx.__DESKVIEW__.invoke = () => { throw new Error('bridge down'); };
      const n = new p.ctx.Notification('x');
      assert.strictEqual(n.title, 'x');
    }],
  ];
  for (const [name, fn] of asyncChecks) {
    try { await fn(); } catch (e) { failures++; console.error(`FAIL ${name}: ${e.message}`); }
  }
  if (failures) {
    console.error(`${failures} check(s) failed`);
    process.exit(1);
  }
  console.log('page scripts: all checks passed');
})();
