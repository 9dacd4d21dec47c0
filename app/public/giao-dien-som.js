// Applies the stored light or dark theme before the first paint; anything else follows the system.
(function () {
  try {
    var theme = window.localStorage.getItem("kavrel.theme");
    if (theme === "light" || theme === "dark") document.documentElement.setAttribute("data-theme", theme);
  } catch (e) {
    // Storage locked or unavailable: the style sheet follows the system colour scheme.
  }
})();
