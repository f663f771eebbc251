// Link clicks, new windows and open_external, against the guard of the main window.
'use strict';
window.scenario(async (shell, report, { outcome, sleep }) => {
  const start = location.href;
  const click = (href, attrs = {}) => {
    const a = document.createElement('a');
    a.href = href;
    a.textContent = href;
    for (const [k, v] of Object.entries(attrs)) a.setAttribute(k, v);
    document.body.appendChild(a);
    a.click();
  };
  click('https://example.com/from-link');
  click('http://example.com/insecure');
  click('https://example.com/from-blank', { target: '_blank' });
  report.windowOpen = window.open('https://example.com/from-script') === null;
  report.openHttps = await outcome(
    shell.invoke('open_external', { url: 'https://example.com/cmd' }),
  );
  report.openHttp = await outcome(shell.invoke('open_external', { url: 'http://example.com/cmd' }));
  await sleep(500);
  report.stayed = location.href === start;
});
