// Benchmark: the page's handling of one progress event with 100 catalogue entries, in headless
// Chromium, against a no-op window.receive. Run by hand: npm run bench (in tests/page).
// The target is a median under 2 ms, so that 100 events a second never cost a frame.
'use strict';

const h = require('./harness');

const EVENTS = 400;
const WARM_UP = 50;

function catalog() {
  const entries = [];
  for (let id = 1; id <= 100; id++) entries.push({ id: id, name: 'Biblioteca ' + id, version: '1.0.' + id });
  return entries;
}

// Runs inside the page: delivers the events one by one and times each delivery up to the end of
// its microtasks (the localisation observer runs there); with layout, also the style and layout
// the change needs.
async function measure(settings) {
  const count = settings.count;
  const warmUp = settings.warmUp;
  const layout = settings.layout;
  const times = [];
  for (let i = 0; i < count + warmUp; i++) {
    const event = { type: 'progress', id: 1 + (i % 3), percent: (i % 1000) / 10, phase: 'download',
      message: 'Baixando arquivos', file: 'Samples/parte-' + i + '.nkx', bytes: i * 1048576,
      total: 2000 * 1048576, speed: 3 * 1048576, eta: 600 - (i % 600) };
    const start = performance.now();
    window.receive(event);
    await Promise.resolve();
    if (layout) void document.body.offsetHeight;
    const took = performance.now() - start;
    if (i >= warmUp) times.push(took);
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return { median: at(0.5), p90: at(0.9), max: times[times.length - 1] };
}

function format(result) {
  return 'median ' + result.median.toFixed(3) + ' ms, p90 ' + result.p90.toFixed(3) + ' ms, max ' + result.max.toFixed(3) + ' ms';
}

async function main() {
  if (h.skipReason) {
    console.log(h.skipReason);
    return;
  }
  const browser = await h.launch();
  try {
    for (const language of ['pt', 'en']) {
      const page = await h.open(browser, { language: language });
      await h.signIn(page, { catalog: catalog(), owned: [1, 2, 3, 10, 20, 30, 40, 50] });
      const handled = await page.evaluate(measure, { count: EVENTS, warmUp: WARM_UP, layout: false });
      const withLayout = await page.evaluate(measure, { count: EVENTS, warmUp: WARM_UP, layout: true });
      await page.evaluate(() => {
        window.receive = function () {};
      });
      const noop = await page.evaluate(measure, { count: EVENTS, warmUp: WARM_UP, layout: false });
      console.log(language + ': progress event, 100 entries: ' + format(handled));
      console.log(language + ': the same with style and layout: ' + format(withLayout));
      console.log(language + ': no-op receive: ' + format(noop));
      await page.close();
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
