// First run for a server: nothing stored, so store a token. A later run: read it, delete it.
'use strict';
window.scenario(async (shell, report, { outcome }) => {
  report.downEvents = 0;
  await shell.listen('shell://secret-down', () => {
    report.downEvents += 1;
  });
  const config = await shell.invoke('shell_config');
  const token = 'token for ' + config.serverOrigin;
  // The token itself is never reported: titles reach the log.
  const hide = (r) =>
    'ok' in r && r.ok !== null ? { ok: r.ok === token ? '<token>' : '<other>' } : r;
  report.before = hide(await outcome(shell.invoke('secret_get')));
  if (report.before.ok === null) {
    report.set = await outcome(shell.invoke('secret_set', { value: token }));
  } else {
    report.deleted = await outcome(shell.invoke('secret_delete'));
    report.deletedAgain = await outcome(shell.invoke('secret_delete'));
  }
  report.after = hide(await outcome(shell.invoke('secret_get')));
});
