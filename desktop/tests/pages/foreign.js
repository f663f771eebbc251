// A page of another origin in another window: it must see no bridge and be refused.
"use strict";
(async () => {
  const result = { hasBridge: Object.prototype.hasOwnProperty.call(window, "__PARLETTE_SHELL__") };
  try {
    const reply = await window.webkit.messageHandlers.parlette.postMessage(JSON.stringify({ command: "shell_config", args: {} }));
    result.raw = JSON.parse(reply);
  } catch (e) {
    result.raw = { thrown: String(e) };
  }
  document.title = "foreign:" + JSON.stringify(result);
})();
