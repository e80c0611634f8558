// What the browser test drivers share: their one-line output and a headless chromium. A driver
// that cannot start chromium says "NO-BROWSER: why" and ends without failing.
import { chromium } from "playwright-core";

export const say = (line) => process.stdout.write(line + "\n");

export async function launchOrExplain() {
  try {
    return await chromium.launch({
      executablePath: process.env.SULVO_CHROMIUM || "/usr/bin/chromium",
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
    });
  } catch (error) {
    say(`NO-BROWSER: ${String(error.message).split("\n")[0]}`);
    process.exit(0);
  }
}

/** Opens the start address and waits until the test page says it is ready. */
export async function openReadyPage(browser, startAddress) {
  const page = await browser.newPage();
  page.on("pageerror", (error) => say(`PAGE-ERROR ${error.message}`));
  await page.goto(startAddress);
  await page.waitForFunction(() => document.getElementById("state").textContent === "ready", null, { timeout: 30000 });
  say("READY");
  return page;
}

/** Opens the editor page at the start address and waits until it has drawn itself from the engine. */
export async function openEditorPage(browser, startAddress, viewport = { width: 1320, height: 840 }) {
  const page = await browser.newPage(viewport ? { viewport } : {});
  page.on("pageerror", (error) => say(`PAGE-ERROR ${error.message}`));
  await page.goto(startAddress);
  await page.waitForFunction(() => document.documentElement.getAttribute("data-ready") === "true", null, { timeout: 30000 });
  return page;
}

/** Reports a failed step with what every open page shows, and fails the driver. */
export async function reportFailure(browser, error) {
  say(`FAILED ${error.message}`);
  for (const p of browser.contexts().flatMap((c) => c.pages()))
    say(`PAGE ${p.url()} ${await p.textContent("body").catch(() => "?")}`);
  process.exitCode = 1;
}
