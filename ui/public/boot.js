// The splash's one decision, made while the page is parsed: a rider who has
// finished the first set-up sees the wordmark; a first launch stays black.
// In the program the page's storage is kept by the native side (the page's
// own origin changes with every start), so the stored settings come from its
// first read, which the interface then takes over instead of asking again;
// the letters' animations run from the page's start either way, so a
// wordmark shown a moment later stands where it would have been.
(function () {
  var KEY = "quillmost:settings";
  var boot = document.getElementById("boot");
  if (!boot) return;
  function decide(stored) {
    try {
      if (typeof stored !== "string") return;
      var settings = JSON.parse(stored);
      if (settings === null) return;
      if (typeof settings === "object" && settings.setupDone === false) return;
      boot.classList.add("welcome");
    } catch (e) {
      // Settings that are not JSON: the interface decides once it runs.
    }
  }
  try {
    boot.setAttribute("data-at", String(performance.now()));
    var host = window.__ZEMBRANE__;
    if (host && host.core && typeof host.core.invoke === "function") {
      var read = host.core.invoke("page_storage_read", {});
      window.__zembraneFirstRead = read;
      read.then(function (answer) {
        var entries = answer && answer.entries;
        if (entries && typeof entries === "object") decide(entries[KEY]);
      }, function () {});
      return;
    }
    decide(window.localStorage.getItem(KEY));
  } catch (e) {
    // Unreadable storage: the interface decides once it runs.
  }
})();
