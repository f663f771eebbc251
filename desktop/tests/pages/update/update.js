// Listens for the update events as the client does and reports through the page title (the shell
// logs each title in its test mode): "early:{outcome}" for an update_apply before any offer,
// then "listening"; each event as "update:{payload}" / "update-error:{payload}"; and for the
// first offer, update_apply twice: "apply:{outcome}", "apply-again:{outcome}".
'use strict';
window.scenario(async (shell, report, { outcome, show }) => {
  if (!shell) {
    show('no bridge');
    return;
  }
  let offered = false;
  await shell.listen('shell://update-error', (payload) => {
    show('update-error:' + JSON.stringify(payload));
  });
  await shell.listen('shell://update', async (payload) => {
    show('update:' + JSON.stringify(payload));
    if (offered) return;
    offered = true;
    show('apply:' + JSON.stringify(await outcome(shell.invoke('update_apply'))));
    show('apply-again:' + JSON.stringify(await outcome(shell.invoke('update_apply'))));
  });
  show('early:' + JSON.stringify(await outcome(shell.invoke('update_apply'))));
  show('listening');
});
