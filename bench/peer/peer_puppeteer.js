// The fastest peer of the capture benchmark: Puppeteer's full-page screenshot with optimizeForSpeed,
// in one browser (the machine's chromium-headless-shell), in a 1280 x 768 view, as PNG files named
// 0.png, 1.png, ... in the output folder. With a count above 1 that many pages work at once over the
// same browser, each taking the next URL when it is done.
//   node peer_puppeteer.js <output folder> <pages at once> <url>...
const puppeteer = require('puppeteer-core');
const path = require('path');

(async () => {
  const [folder, atOnceText, ...urls] = process.argv.slice(2);
  const atOnce = Math.max(1, parseInt(atOnceText, 10) || 1);
  const browser = await puppeteer.launch({
    executablePath: process.env.VELLOC_BROWSER || '/usr/bin/chromium-headless-shell',
    headless: 'shell',
    args: ['--no-sandbox'],
  });
  let next = 0;
  let failed = 0;
  const worker = async () => {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 768 });
    while (next < urls.length) {
      const i = next++;
      try {
        await page.goto(urls[i], { waitUntil: 'load', timeout: 60000 });
        await page.screenshot({ fullPage: true, optimizeForSpeed: true, path: path.join(folder, `${i}.png`) });
      } catch (e) {
        failed++;
        console.error(`peer: ${urls[i]}: ${e.message}`);
      }
    }
    await page.close();
  };
  await Promise.all(Array.from({ length: atOnce }, worker));
  await browser.close();
  process.exit(failed ? 1 : 0);
})();
