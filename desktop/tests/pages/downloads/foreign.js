// A page of another origin (in the second window) offers a file it made itself: a blob of its
// own origin, which the download guard must refuse.
'use strict';
(() => {
  const a = document.createElement('a');
  a.href = window.URL.createObjectURL(
    new window.Blob(['not from the app\n'], { type: 'text/plain' }),
  );
  a.setAttribute('download', 'foreign.txt');
  document.body.appendChild(a);
  a.click();
  document.title = 'clicked';
})();
