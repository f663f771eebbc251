// The page of the start-up benchmark: one bridge call, as the floor's page makes one.
"use strict";
window.__PARLETTE_SHELL__.invoke("shell_ready").then((r) => {
  document.title = "ready " + r.pendingLinks;
});
