/*
 * Supplies the JavaScript through which a page reaches the native side, published as one frozen
 * object on window. Calls travel as POST requests whose replies `answer` turns into resolved or
 * rejected promises, and events arrive over one EventSource shared by the listeners. The setup
 * takes effect once per page: when window.__ZEMBRANE__ is already there, the script returns before
 * adding its key and wheel handlers again.
 */
#include "shell/host_script.hpp"

namespace quillmost::shell {

// The script is a constant in static storage, so the returned view stays valid for the whole run
// and callers need no copy.
std::string_view host_script() {
  // A 200 reply resolves to an ArrayBuffer for octet-stream and to parsed JSON otherwise; a JSON
  // refusal is thrown as its parsed value, another refusal as an Error with the status.
  // invoke("shift") without arguments posts "{}" to /ipc/shift, while binary arguments go as raw
  // bytes. listen() waits for the stream to open before adding its handler, and the frame's event
  // name selects the handlers that run. When the page's own fullscreen request is refused,
  // setFullscreen still resolves if the native side answered true. The wheel listener is
  // non-passive because preventDefault has no effect in a passive one.
  static constexpr std::string_view script = R"JS((function () {
  "use strict";
  if (window.__ZEMBRANE__) return;

  async function answer(response) {
    const type = response.headers.get("content-type") || "";
    if (response.status === 200) {
      if (type.startsWith("application/octet-stream")) return await response.arrayBuffer();
      return await response.json();
    }
    if (type.startsWith("application/json")) throw await response.json();
    throw new Error("the application refused the call (" + response.status + ")");
  }

  function post(path, body, headers) {
    return fetch(path, { method: "POST", body: body, headers: headers, credentials: "same-origin", cache: "no-store" });
  }

  function invoke(name, args, options) {
    const path = "/ipc/" + encodeURIComponent(name);
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const headers = Object.assign({ "content-type": "application/octet-stream" }, (options && options.headers) || {});
      return post(path, args, headers).then(answer);
    }
    const body = args === undefined ? "{}" : JSON.stringify(args);
    return post(path, body, { "content-type": "application/json" }).then(answer);
  }

  let source = null;
  let opened = null;
  function events() {
    if (!source) {
      source = new EventSource("/events");
      opened = new Promise(function (resolve) {
        if (source.readyState === EventSource.OPEN) resolve();
        source.addEventListener("open", function () { resolve(); });
      });
    }
    return opened;
  }

  function listen(event, handler) {
    const wrapped = function (message) {
      let payload = null;
      try { payload = JSON.parse(message.data); } catch (e) { return; }
      handler({ event: event, payload: payload });
    };
    return events().then(function () {
      source.addEventListener(event, wrapped);
      return function unlisten() { source.removeEventListener(event, wrapped); };
    });
  }

  const current = {
    // The native side keeps the setting for the next start (the window then
    // opens full screen) and asks the window manager where it can; the
    // page's own request needs a gesture of the rider.
    setFullscreen: function (on) {
      const kept = post("/shell/window:set_fullscreen", JSON.stringify({ on: !!on }), { "content-type": "application/json" })
        .then(answer).catch(function () { return false; });
      const done = on ? document.documentElement.requestFullscreen() : (document.fullscreenElement ? document.exitFullscreen() : Promise.resolve());
      return done.then(function () { return undefined; }, function (refused) {
        return kept.then(function (asked) { if (asked !== true) throw refused; });
      });
    },
    isFullscreen: function () {
      return Promise.resolve(document.fullscreenElement != null || window.matchMedia("(display-mode: fullscreen)").matches);
    },
    close: function () { return post("/shell/window:close", "{}", { "content-type": "application/json" }).then(answer); },
  };

  // The window's zoom keys and Ctrl + wheel do nothing: the interface lays
  // itself out for the window's size.
  window.addEventListener("keydown", function (e) {
    if ((e.ctrlKey || e.metaKey) && ["+", "=", "-", "_", "0"].indexOf(e.key) >= 0) e.preventDefault();
  }, true);
  window.addEventListener("wheel", function (e) {
    if (e.ctrlKey) e.preventDefault();
  }, { capture: true, passive: false });

  Object.defineProperty(window, "__ZEMBRANE__", {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen }),
      window: Object.freeze({ getCurrentWindow: function () { return current; } }),
      app: Object.freeze({ onBackButtonPress: function () { return Promise.resolve(function () {}); } }),
      dialog: Object.freeze({
        open: function (options) {
          return post("/shell/dialog:open", JSON.stringify(options || {}), { "content-type": "application/json" }).then(answer);
        },
      }),
    }),
  });
})();
)JS";
  return script;
}

}  // namespace quillmost::shell
