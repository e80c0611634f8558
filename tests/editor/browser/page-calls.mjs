// Watches the natives the page calls: every call of the page's app object goes into
// window.pageCalls with its answer once it came, so a step can wait for the page's own call.
export async function recordPageCalls(page) {
  await page.evaluate(() => {
    const app = window.sulvo;
    const call = app.call.bind(app);
    window.pageCalls = [];
    app.call = (name, ...args) => {
      const entry = { name, args, done: false };
      window.pageCalls.push(entry);
      return call(name, ...args).then((answer) => Object.assign(entry, { answer, done: true }).answer);
    };
  });
}

/** Waits until the page's last call of the native has been answered, and gives the answer. */
export async function answerOf(page, name) {
  const handle = await page.waitForFunction((name) => {
    const calls = window.pageCalls.filter((c) => c.name === name);
    return calls.length && calls[calls.length - 1].done ? { answer: calls[calls.length - 1].answer } : null;
  }, name, { timeout: 30000 });
  return (await handle.jsonValue()).answer;
}
