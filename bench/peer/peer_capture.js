// The peer of the capture benchmark: Playwright's full-page screenshot of each URL, one after the
// other in one browser (the machine's chromium-headless-shell), in a 1280 x 768 view, as PNG files
// named 0.png, 1.png, ... in the output folder.
//   node peer_capture.js <output folder> <url>...
const { chromium } = require('playwright-core');
const path = require('path');

(async () => {
  const [folder, ...urls] = process.argv.slice(2);
  const browser = await chromium.launch({
    executablePath: process.env.VELLOC_BROWSER || '/usr/bin/chromium-headless-shell',
    args: ['--no-sandbox'],
  });
  const page = await browser.newPage({ viewport: { width: 1280, height: 768 } });
  let failed = 0;
  for (const [i, url] of urls.entries()) {
    try {
      await page.goto(url, { waitUntil: 'load', timeout: 60000 });
      await page.screenshot({ fullPage: true, path: path.join(folder, `${i}.png`), timeout: 120000 });
    } catch (e) {
      failed++;
      console.error(`peer: ${url}: ${e.message}`);
    }
  }
  await browser.close();
  process.exit(failed ? 1 : 0);
})();
