// Shared by the scenario pages: reports through the page title like harness.js ("r:{key}:{json}"
// titles, then "r:done"), one title at a time so the shell logs each.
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
  window.scenario = (body) => {
    const report = {};
    body(window.__PARLETTE_SHELL__, report, { outcome, show, sleep })
      .catch((e) => {
        report.failed = String(e);
      })
      .then(() => publish(report));
  };
})();
