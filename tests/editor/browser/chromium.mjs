// Starts the headless chromium every driver uses; says "NO-BROWSER: why" and gives null when it cannot.
import { chromium } from "playwright-core";

export const say = (line) => process.stdout.write(line + "\n");

export async function launchChromium() {
  try {
    return await chromium.launch({
      executablePath: process.env.SULVO_CHROMIUM || "/usr/bin/chromium",
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
    });
  } catch (error) {
    say(`NO-BROWSER: ${String(error.message).split("\n")[0]}`);
    return null;
  }
}

/** Opens the start address and waits until the page has told the editor it is ready. */
export async function openReadyPage(browser, startAddress) {
  const page = await browser.newPage();
  page.on("pageerror", (error) => say(`PAGE-ERROR ${error.message}`));
  await page.goto(startAddress);
  await page.waitForFunction(() => document.getElementById("state").textContent === "ready", null, { timeout: 30000 });
  say("READY");
  return page;
}

/** Prints the pages' texts after a failure, for the test's message. */
export async function reportFailure(browser, error) {
  say(`FAILED ${error.message}`);
  for (const p of browser.contexts().flatMap((c) => c.pages())) say(`PAGE ${p.url()} ${await p.textContent("body").catch(() => "?")}`);
  process.exitCode = 1;
}
