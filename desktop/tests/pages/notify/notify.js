// Runs the steps of window.PLAN (written next to this page by the test) one after the other and
// reports each outcome at once through the page title, which the shell logs in its test mode:
// "r:{key}:{json}" per call, "r:done" at the end, "links:{json}" whenever a "shell://link"
// arrives. A step {gate: name} waits until the test has written "/{name}.txt" into the page
// folder, so that the test can look at the bus between two calls.
'use strict';
(() => {
  const titles = [];
  let showing = false;
  // Titles are shown one at a time, spaced, so that none is missed.
  const show = (text) => {
    titles.push(text);
    if (showing) return;
    showing = true;
    const next = () => {
      if (titles.length === 0) {
        showing = false;
        return;
      }
      document.title = titles.shift();
      setTimeout(next, 60);
    };
    next();
  };
  const outcome = (promise) =>
    promise.then(
      (value) => ({ ok: value === undefined ? null : value }),
      (error) => ({
        err: typeof error === 'string' ? error : 'non-text rejection: ' + String(error),
      }),
    );
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const gate = async (name) => {
    for (;;) {
      try {
        const r = await fetch('/' + name + '.txt', { cache: 'no-store' });
        if (r.ok) return;
      } catch {
        // not there yet
      }
      await sleep(100);
    }
  };

  const run = async () => {
    const shell = window.__PARLETTE_SHELL__;
    if (!shell) throw new Error('no shell bridge');
    const links = [];
    await shell.listen('shell://link', (payload) => {
      links.push(payload.url);
      show('links:' + JSON.stringify(links));
    });
    for (const step of window.PLAN || []) {
      if (step.gate) {
        await gate(step.gate);
        continue;
      }
      const result = await outcome(shell.invoke(step.command, step.args));
      show('r:' + step.key + ':' + JSON.stringify(result));
    }
    show('r:done');
  };
  run().catch((e) => show('r:failed:' + JSON.stringify(String(e))));
})();
