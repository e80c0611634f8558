// What a tour step gets besides the page: its reports, named parts, the drawers and waiting for text.
// tour.mjs and the drivers that run one helper's steps on their own share it.

/** say(line) prints a report; fixture holds what the test host prepared; waitMs bounds every wait. */
export function makeTour(page, { say, fixture = {}, waitMs = 30000 }) {
  return {
    fixture,
    say,
    waitMs,
    /** Runs one named part of a step; a failure names the part. */
    async step(name, run) {
      say(`STEP ${name}`);
      try {
        return await run();
      } catch (error) {
        throw new Error(`${name}: ${error.message}`);
      }
    },
    /** Opens a drawer tab (a second click would close it, so only a closed drawer is clicked). */
    async openDrawer(id) {
      if (!(await page.locator(`[data-test="drawer-${id}"]`).isVisible().catch(() => false)))
        await page.click(`[data-test="drawer-tab-${id}"]`);
      await page.waitForSelector(`[data-test="drawer-${id}"]`, { state: "visible", timeout: waitMs });
      return page.locator(`[data-test="drawer-${id}"]`);
    },
    /** Waits until the element's text matches the pattern; answers the text. */
    async waitForText(selector, pattern) {
      try {
        await page.waitForFunction(([s, source, flags]) => {
          const node = document.querySelector(s);
          return !!node && new RegExp(source, flags).test(node.textContent);
        }, [selector, pattern.source, pattern.flags], { timeout: waitMs });
      } catch {
        const shown = await page.textContent(selector, { timeout: 1000 }).catch(() => "(missing)");
        throw new Error(`${selector} never showed ${pattern}; it shows "${shown}"`);
      }
      return page.textContent(selector);
    },
  };
}
