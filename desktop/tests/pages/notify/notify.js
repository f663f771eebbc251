// Runs the steps of window.PLAN (written next to this page by the test) one after the other and
// reports each outcome at once through the page title, which the shell logs in its test mode:
// "r:{key}:{json}" per call, "r:done" at the end, "links:{json}" whenever a "shell://link"
// arrives. A step {gate: name} waits until the test has written "/{name}.txt" into the page
// folder, so that the test can look at the bus between two calls.
'use strict';
window.scenario(async (shell, report, { outcome, show, gate }) => {
  if (!shell) throw new Error('no shell bridge');
  const links = [];
  await shell.listen('shell://link', (payload) => {
    links.push(payload.url);
    show('links:' + JSON.stringify(links));
  });
  // Each outcome goes out as soon as it is known: the test may hold the page at the next gate.
  for (const step of window.PLAN || []) {
    if (step.gate) {
      await gate(step.gate);
      continue;
    }
    const result = await outcome(shell.invoke(step.command, step.args));
    show('r:' + step.key + ':' + JSON.stringify(result));
  }
});
