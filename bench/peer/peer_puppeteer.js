// The fastest peer of the capture benchmark: Puppeteer's full-page screenshot with optimizeForSpeed,
// in one browser (the machine's chromium-headless-shell), in a 1280 x 768 view, as PNG files named
// 0.png, 1.png, ... in the output folder. With a count above 1 that many pages work at once over the
// same browser, each taking the next URL when it is done. With --new-page-per-url every URL gets a
// page of its own, closed when it is done, so that no renderer serves two URLs (as Velloc's jobs).
//   node peer_puppeteer.js <output folder> <pages at once> [--new-page-per-url] <url>...
const puppeteer = require('puppeteer-core');
const path = require('path');

(async () => {
  const [folder, atOnceText, ...rest] = process.argv.slice(2);
  const newPagePerUrl = rest[0] === '--new-page-per-url';
  const urls = newPagePerUrl ? rest.slice(1) : rest;
  const atOnce = Math.max(1, parseInt(atOnceText, 10) || 1);
  const browser = await puppeteer.launch({
    executablePath: process.env.VELLOC_BROWSER || '/usr/bin/chromium-headless-shell',
    headless: 'shell',
    args: ['--no-sandbox'],
  });
  let next = 0;
  let failed = 0;
  const openPage = async () => {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 768 });
    return page;
  };
  const worker = async () => {
    let page = newPagePerUrl ? null : await openPage();
    while (next < urls.length) {
      const i = next++;
      if (newPagePerUrl) page = await openPage();
      try {
        await page.goto(urls[i], { waitUntil: 'load', timeout: 60000 });
        await page.screenshot({ fullPage: true, optimizeForSpeed: true, path: path.join(folder, `${i}.png`) });
      } catch (e) {
        failed++;
        console.error(`peer: ${urls[i]}: ${e.message}`);
      }
      if (newPagePerUrl) await page.close();
    }
    if (!newPagePerUrl) await page.close();
  };
  await Promise.all(Array.from({ length: atOnce }, worker));
  await browser.close();
  process.exit(failed ? 1 : 0);
})();
