// The default test page: drives the bridge the way the client does (config, ready, crash
// reports, every command with good and bad arguments, messages without the runtime's token, the
// app scheme) and reports through harness.js.
'use strict';
window.scenario(async (shell, report, { outcome, show }) => {
  const raw = (win, message) => {
    try {
      return outcome(
        Promise.resolve(win.webkit.messageHandlers.parlette.postMessage(message)).then((r) =>
          JSON.parse(r),
        ),
      );
    } catch (e) {
      return Promise.resolve({ err: 'throws: ' + e });
    }
  };

  report.hasBridge = Object.prototype.hasOwnProperty.call(window, '__PARLETTE_SHELL__');
  if (!shell) return;
  const links = [];
  const unlisten = await shell.listen('shell://link', (payload) => {
    links.push(payload.url);
    show('links:' + JSON.stringify(links));
  });
  report.unlistenIsFunction = typeof unlisten === 'function';
  report.config = await outcome(shell.invoke('shell_config'));
  report.ready = await outcome(shell.invoke('shell_ready'));
  // Titles are cut short, so only the head of each stack is reported.
  const crashes = (result) =>
    result.ok
      ? {
          ok: result.ok.map((c) => ({
            name: c.name,
            message: c.message,
            stack: c.stack.slice(0, 120),
            atMs: typeof c.atMs,
          })),
        }
      : result;
  report.crash = crashes(await outcome(shell.invoke('crash_take')));
  report.crashAgain = crashes(await outcome(shell.invoke('crash_take')));
  report.configAgain = await outcome(shell.invoke('shell_config'));
  report.readyAgain = await outcome(shell.invoke('shell_ready'));
  report.linksAtReady = links.slice();

  const calls = {
    badgeNegative: ['badge_set', { count: -1 }],
    badgeFraction: ['badge_set', { count: 1.5 }],
    badgeTooLarge: ['badge_set', { count: 4294967296 }],
    badgeText: ['badge_set', { count: '3' }],
    badgeValid: ['badge_set', { count: 3 }],
    secretSetMissing: ['secret_set', {}],
    secretSet: ['secret_set', { value: 'token' }],
    secretGet: ['secret_get'],
    notifyWrongType: ['notify_show', { title: 1, body: 'b' }],
    notifyValid: ['notify_show', { title: 't', body: 'b', link: null, tag: null }],
    openExternal: ['open_external', { url: 'https://example.com/' }],
    updateApply: ['update_apply'],
    unknown: ['window_close'],
    argsNotObject: ['badge_set', [1]],
  };
  for (const [key, [command, args]] of Object.entries(calls)) {
    report['call_' + key] = await outcome(shell.invoke(command, args));
  }
  // The same message without the runtime's token, straight from the top frame.
  report.rawTop = await raw(window, JSON.stringify({ command: 'shell_config', args: {} }));
  // An iframe of the app page: no runtime, and its messages are refused.
  const frame = document.createElement('iframe');
  document.body.appendChild(frame);
  await new Promise((resolve) => setTimeout(resolve, 50));
  report.frameHasBridge = Object.prototype.hasOwnProperty.call(
    frame.contentWindow,
    '__PARLETTE_SHELL__',
  );
  report.frameRaw = await raw(
    frame.contentWindow,
    JSON.stringify({ command: 'shell_config', args: {} }),
  );
  // The app scheme: security policy header, client routes, 404.
  const probe = async (path) => {
    try {
      const r = await fetch(path);
      const text = await r.text();
      return {
        status: r.status,
        csp: r.headers.get('content-security-policy'),
        harness: text.includes('harness.js'),
      };
    } catch (e) {
      return { err: String(e) };
    }
  };
  report.fetchRoot = await probe('/');
  report.fetchRoute = await probe('/c/w1/c2');
  report.fetchMissing = await probe('/missing.js');
});
