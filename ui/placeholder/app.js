// Shows whether the page runs inside the window shell and that the bridge answers.
(function () {
  const status = document.getElementById("bridge-status");
  const bridge = window.__LUMETRA__;
  if (!status) return;
  if (!bridge || !bridge.inShell) {
    status.textContent = "Outside the application window.";
    return;
  }
  status.textContent = "Window " + bridge.label + ".";
})();
