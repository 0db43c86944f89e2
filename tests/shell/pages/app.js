// Shows whether the page runs inside the window shell and that the bridge answers; the quick
// page counts in its title how often its window was shown.
(function () {
  const status = document.getElementById("bridge-status");
  const bridge = window.__LUMETRA__;
  if (bridge && bridge.inShell && bridge.label === "quick") {
    let shown = 0;
    bridge.listen("quick-search-shown", () => {
      shown += 1;
      document.title = "Quick search, shown " + shown;
    });
  }
  if (!status) return;
  if (!bridge || !bridge.inShell) {
    status.textContent = "Outside the application window.";
    return;
  }
  status.textContent = "Window " + bridge.label + ".";
})();
