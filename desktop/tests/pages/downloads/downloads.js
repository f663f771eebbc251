// Follows the download links of window.PLAN (written next to the page by the test) as the
// client's download buttons do: an anchor with a download attribute, clicked. Each step is
// {path, origin: "server" | "other", name} for a file of the chat server (or of another origin:
// the server's host spelled "localhost") or {blob, name} for a file the page makes itself. After
// each click the page waits until the test has written "/gate-{n}.txt" into the page folder, so
// the test can look at the Downloads folder and the log in between. Reports whether the page
// stayed where it was.
'use strict';
window.scenario(async (shell, report, { gate }) => {
  const start = location.href;
  // Gone if the page were reloaded or replaced.
  window.stillHere = true;
  const server = (await shell.invoke('shell_config')).serverOrigin;
  const other = server.replace('//127.0.0.1:', '//localhost:');
  for (const [n, step] of window.PLAN.entries()) {
    const a = document.createElement('a');
    if (step.blob !== undefined) {
      a.href = window.URL.createObjectURL(new window.Blob([step.blob], { type: 'text/plain' }));
    } else {
      a.href = (step.origin === 'other' ? other : server) + step.path;
    }
    a.setAttribute('download', step.name);
    a.textContent = 'Download';
    document.body.appendChild(a);
    a.click();
    await gate('gate-' + n);
  }
  report.stayed = location.href === start && window.stillHere === true;
});
