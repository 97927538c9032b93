"""cartrw gui in a real browser: Debian's chromium, headless, driven through
chromedriver by python3-selenium. Helpers for the end-to-end scenarios that
open the page: one browser for a group of cases, the page's elements read as
a user reads them, a screenshot of each step.

The page's own scripts are the only ones meant to run: every call of alert,
confirm or prompt is recorded before the page loads, so that a scenario can
see that no text from a cartridge ever ran as a script.
"""
import os
import shutil
import time

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

# Headless, and nothing the browser would fetch for itself: the page must be
# all there is on the wire.
FLAGS = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
         "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--disable-quic",
         "--disable-features=Translate,MediaRouter,OptimizationHints",
         "--window-size=1280,1100"]

RECORD_DIALOGS = """
window.__dialogs = [];
for (const name of ["alert", "confirm", "prompt"])
  window[name] = (text) => { window.__dialogs.push(name + ": " + String(text)); };
"""


class BrowserFailure(Exception):
    pass


def missing():
    """What this machine lacks to run the browser cases, or None."""
    for path, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.path.exists(path):
            return "%s (Debian's %s)" % (path, package)
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "the selenium module (Debian's python3-selenium)"
    if not os.path.exists(AXE):
        return "axe-core (npm ci --prefix tests/e2e; scripts/install-deps runs it)"
    return None


# axe-core's rules, from the npm registry (tests/e2e/package.json).
AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "node_modules", "axe-core",
                   "axe.min.js")
AXE_RUN = """
const done = arguments[arguments.length - 1];
axe.run(document, { runOnly: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"] })
  .then((r) => done(r.violations.map((v) => [v.id, v.impact,
                                             v.nodes.map((n) => n.target.join(" "))])))
  .catch((e) => done([["axe failed", String(e), []]]));
"""


class Browser:
    """One headless chromium. `work`: its profile and downloads; `shots`:
    where each step's screenshot goes."""

    def __init__(self, work, shots):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.profile = os.path.join(work, "chromium-profile")
        self.downloads = os.path.join(work, "downloads")
        self.shots = shots
        os.makedirs(self.downloads, exist_ok=True)
        os.makedirs(self.shots, exist_ok=True)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in FLAGS + ["--user-data-dir=" + self.profile]:
            options.add_argument(flag)
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.driver.set_page_load_timeout(60)
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                    {"source": RECORD_DIALOGS})
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": self.downloads})

    def quit(self):
        if self.driver is not None:
            self.driver.quit()
            self.driver = None
        shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, address):
        self.driver.get(address)

    def script(self, code, *args):
        return self.driver.execute_script(code, *args)

    def element(self, element_id):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.ID, element_id)

    def click(self, element_id):
        self.element(element_id).click()

    def choose_file(self, element_id, path):
        self.element(element_id).send_keys(path)

    def text(self, element_id):
        """What the user sees in an element ("" when it is hidden)."""
        return self.script(
            "const e = document.getElementById(arguments[0]);"
            "return e && e.offsetParent !== null ? e.textContent : '';", element_id)

    def shown(self, element_id):
        return self.script("const e = document.getElementById(arguments[0]);"
                           "return !!e && e.offsetParent !== null;", element_id)

    def rows(self, table_id):
        """A table's body as lists of cell texts."""
        return self.script(
            "const t = document.getElementById(arguments[0]);"
            "return Array.from(t.tBodies[0].rows, r => Array.from(r.cells, c => c.textContent));",
            table_id)

    def row_value(self, table_id, key):
        for row in self.rows(table_id):
            if len(row) >= 2 and row[0] == key:
                return row[1]
        return None

    def fact(self, list_id, key):
        """The value after the term `key` in a description list, or None."""
        return self.script(
            "for (const dt of document.getElementById(arguments[0]).querySelectorAll('dt'))"
            "  if (dt.textContent === arguments[1]) return dt.nextElementSibling.textContent;"
            "return null;", list_id, key)

    def dialogs(self):
        return self.script("return window.__dialogs || [];")

    def count(self, selector):
        return self.script("return document.querySelectorAll(arguments[0]).length;", selector)

    def requested(self):
        """Every address the page loaded: itself and each resource."""
        return self.script(
            "return [location.href].concat("
            "performance.getEntriesByType('resource').map(e => e.name));")

    def wait(self, what, condition, timeout=30):
        """Polls `condition` until it is true; fails naming `what`, with a
        screenshot of the page as it was."""
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                self.shot("timeout")
                raise BrowserFailure("the page did not show %s within %d s (error line: %r)"
                                     % (what, timeout, self.text("error")))
            time.sleep(0.1)

    def accessibility(self):
        """axe-core's WCAG 2.1 A and AA violations, and its best practices, on the page now:
        [rule, impact, [elements]]."""
        if not self.script("return typeof axe !== 'undefined';"):
            with open(AXE) as f:
                self.script(f.read())
        self.driver.set_script_timeout(60)
        return self.driver.execute_async_script(AXE_RUN)

    def tab_walk(self, limit=200):
        """The ids (or tag and text) of the elements Tab reaches, in order,
        from the top of the page until focus comes round again."""
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        self.script("document.activeElement && document.activeElement.blur();"
                    "window.scrollTo(0, 0);")
        reached = []
        for _ in range(limit):
            ActionChains(self.driver).send_keys(Keys.TAB).perform()
            here = self.script(
                "const e = document.activeElement;"
                "return !e || e === document.body ? null :"
                "  (e.id || e.tagName.toLowerCase() + ':' + e.textContent.trim().slice(0, 40));")
            if here is None or (reached and here == reached[0]):
                break
            reached.append(here)
        return reached

    def page_width(self, width):
        """Sets the window's inner width; returns how wide the page's content is."""
        self.driver.set_window_size(width + 16, 900)
        inner = self.script("return window.innerWidth;")
        self.driver.set_window_size(width + 16 + (width - inner), 900)
        return self.script("return document.documentElement.scrollWidth;"), \
            self.script("return window.innerWidth;")

    def shot(self, name):
        self.driver.save_screenshot(os.path.join(self.shots, name + ".png"))
