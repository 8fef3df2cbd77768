// The splash's one decision, made while the page is parsed: a rider who has
// finished the first set-up sees the wordmark; a first launch stays black.
(function () {
  try {
    var boot = document.getElementById("boot");
    if (!boot) return;
    boot.setAttribute("data-at", String(performance.now()));
    var stored = window.localStorage.getItem("quillmost:settings");
    if (stored === null) return;
    var settings = JSON.parse(stored);
    if (settings === null) return;
    if (typeof settings === "object" && settings.setupDone === false) return;
    boot.classList.add("welcome");
  } catch (e) {
    // Unreadable storage or settings: the interface decides once it runs.
  }
})();
