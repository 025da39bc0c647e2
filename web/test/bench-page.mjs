// Runs the page's benchmark (bench.js) in headless chromium on the files
// named, and prints its results as JSON: bench/web.sh compares them with
// the native module.
//   node web/test/bench-page.mjs FILE...
import { launchBrowser, startServer, stopServer } from './browser.js';

const files = process.argv.slice(2);
let server = null;
let browser = null;
try {
  server = await startServer();
  browser = await launchBrowser();
  const page = await browser.context.newPage();
  await page.goto(server.url);
  await page.setInputFiles('#bench-files', files);
  await page.locator('#bench').click();
  await page.waitForFunction(() => window.sunrasBenchResults, null, { timeout: 600000 });
  const results = await page.evaluate(() => window.sunrasBenchResults);
  if (process.env.SUNRAS_BENCH_SCREENSHOT)
    await page.screenshot({ path: process.env.SUNRAS_BENCH_SCREENSHOT, fullPage: true });
  console.log(JSON.stringify(results));
} finally {
  if (browser) await browser.close();
  stopServer(server);
}
