// Drives the bridge the way the client does and reports through the page title, which the
// shell logs in its test mode. Titles are shown one at a time, spaced, so none is missed, and
// the report goes out one entry a title ("r:{key}:{json}", then "r:done"), as titles are cut short.
"use strict";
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
      (error) => ({ err: typeof error === "string" ? error : "non-text rejection: " + String(error) }),
    );
  const raw = (win, message) => {
    try {
      return outcome(Promise.resolve(win.webkit.messageHandlers.parlette.postMessage(message)).then((r) => JSON.parse(r)));
    } catch (e) {
      return Promise.resolve({ err: "throws: " + e });
    }
  };

  const links = [];
  const report = { hasBridge: Object.prototype.hasOwnProperty.call(window, "__PARLETTE_SHELL__") };

  const publish = () => {
    for (const [key, value] of Object.entries(report)) show("r:" + key + ":" + JSON.stringify(value));
    show("r:done");
  };
  const run = async () => {
    const shell = window.__PARLETTE_SHELL__;
    if (!shell) {
      publish();
      return;
    }
    const unlisten = await shell.listen("shell://link", (payload) => {
      links.push(payload.url);
      show("links:" + JSON.stringify(links));
    });
    report.unlistenIsFunction = typeof unlisten === "function";
    report.config = await outcome(shell.invoke("shell_config"));
    report.ready = await outcome(shell.invoke("shell_ready"));
    // Titles are cut short, so only the head of each stack is reported.
    const crashes = (result) =>
      result.ok
        ? { ok: result.ok.map((c) => ({ name: c.name, message: c.message, stack: c.stack.slice(0, 120), atMs: typeof c.atMs })) }
        : result;
    report.crash = crashes(await outcome(shell.invoke("crash_take")));
    report.crashAgain = crashes(await outcome(shell.invoke("crash_take")));
    report.configAgain = await outcome(shell.invoke("shell_config"));
    report.readyAgain = await outcome(shell.invoke("shell_ready"));
    report.linksAtReady = links.slice();

    const calls = {
      badgeNegative: ["badge_set", { count: -1 }],
      badgeFraction: ["badge_set", { count: 1.5 }],
      badgeTooLarge: ["badge_set", { count: 4294967296 }],
      badgeText: ["badge_set", { count: "3" }],
      badgeValid: ["badge_set", { count: 3 }],
      secretSetMissing: ["secret_set", {}],
      secretSet: ["secret_set", { value: "token" }],
      secretGet: ["secret_get"],
      notifyWrongType: ["notify_show", { title: 1, body: "b" }],
      notifyValid: ["notify_show", { title: "t", body: "b", link: null, tag: null }],
      openExternal: ["open_external", { url: "https://example.com/" }],
      updateApply: ["update_apply"],
      unknown: ["window_close"],
      argsNotObject: ["badge_set", [1]],
    };
    for (const [key, [command, args]] of Object.entries(calls)) {
      report["call_" + key] = await outcome(shell.invoke(command, args));
    }
    // The same message without the runtime's token, straight from the top frame.
    report.rawTop = await raw(window, JSON.stringify({ command: "shell_config", args: {} }));
    // An iframe of the app page: no runtime, and its messages are refused.
    const frame = document.createElement("iframe");
    document.body.appendChild(frame);
    await new Promise((resolve) => setTimeout(resolve, 50));
    report.frameHasBridge = Object.prototype.hasOwnProperty.call(frame.contentWindow, "__PARLETTE_SHELL__");
    report.frameRaw = await raw(frame.contentWindow, JSON.stringify({ command: "shell_config", args: {} }));
    // The app scheme: security policy header, client routes, 404.
    const probe = async (path) => {
      try {
        const r = await fetch(path);
        const text = await r.text();
        return { status: r.status, csp: r.headers.get("content-security-policy"), harness: text.includes("harness.js") };
      } catch (e) {
        return { err: String(e) };
      }
    };
    report.fetchRoot = await probe("/");
    report.fetchRoute = await probe("/c/w1/c2");
    report.fetchMissing = await probe("/missing.js");
    publish();
  };
  run().catch((e) => {
    report.failed = String(e);
    publish();
  });
})();
