// The test pages' one reporting helper. A page's script calls
//   window.scenario(async (shell, report, { outcome, show, sleep, gate }) => { ... })
// and fills `report`, or shows titles of its own with `show` as it goes; when the body ends (or
// throws: report.failed), each entry goes out as its own page title "r:{key}:{json}", then
// "r:done". The shell logs titles in its test mode; they are cut short, hence one entry a title,
// and shown one at a time, spaced, so none is missed.
'use strict';
(() => {
  const titles = [];
  let showing = false;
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
  // A bridge call's settled value, as the report shows it: {ok: value} or {err: text}.
  const outcome = (promise) =>
    promise.then(
      (value) => ({ ok: value === undefined ? null : value }),
      (error) => ({
        err: typeof error === 'string' ? error : 'non-text rejection: ' + String(error),
      }),
    );
  const publish = (report) => {
    for (const [key, value] of Object.entries(report))
      show('r:' + key + ':' + JSON.stringify(value));
    show('r:done');
  };
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Waits until the test has written "/{name}.txt" into the page folder: the test looks at the
  // shell's effects between two steps and then lets the page go on.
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
  window.scenario = (body) => {
    const report = {};
    Promise.resolve()
      .then(() => body(window.__PARLETTE_SHELL__, report, { outcome, show, sleep, gate }))
      .catch((e) => {
        report.failed = String(e);
      })
      .then(() => publish(report));
  };
})();
