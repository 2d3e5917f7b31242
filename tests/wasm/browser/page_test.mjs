// The page in a real browser: Debian's chromium, headless, driven by
// playwright-core, the page served by web/serve.mjs on the loopback address.
// The page must load without a console error and draw the example; the
// samples it renders (the box's output beside the burst that went in) are
// written to float WAVs and checked by wavcheck against the model of each
// setting, bit for bit: the defaults, then fb, mix and delay changed through
// the controls, then active off. The screenshot of the first render is kept.
//
//   node page_test.mjs WEB_DIR NODE_MODULES WAVCHECK_JS CASES_DIR WORK_DIR
//
// The chromium is the first one on PATH (or OMBRA_CHROMIUM). It runs with a
// fresh profile and without the network services it would otherwise start.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";
import { serve } from "../../../web/serve.mjs";

const [webDir, nodeModules, wavcheck, casesDir, workDir] = process.argv.slice(2);
if (!workDir) {
  console.error("usage: node page_test.mjs WEB_DIR NODE_MODULES WAVCHECK_JS CASES_DIR WORK_DIR");
  process.exit(2);
}
const { chromium } = createRequire(join(nodeModules, "noop.js"))("playwright-core");

function findChromium() {
  if (process.env.OMBRA_CHROMIUM) return process.env.OMBRA_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    const candidate = join(dir, "chromium");
    if (dir && existsSync(candidate)) return candidate;
  }
  throw new Error("no chromium on PATH (Debian package chromium)");
}

// A float WAV of these channels, as Pd's soundfiler writes one with -bytes 4.
function writeWav(file, channels) {
  const frames = channels[0].length, n = channels.length;
  const data = Buffer.alloc(frames * n * 4);
  for (let f = 0; f < frames; ++f)
    for (let c = 0; c < n; ++c) data.writeFloatLE(channels[c][f], 4 * (f * n + c));
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(3, 20); // IEEE float
  header.writeUInt16LE(n, 22);
  header.writeUInt32LE(44100, 24);
  header.writeUInt32LE(44100 * 4 * n, 28);
  header.writeUInt16LE(4 * n, 32);
  header.writeUInt16LE(32, 34);
  header.write("data", 36);
  header.writeUInt32LE(data.length, 40);
  writeFileSync(file, Buffer.concat([header, data]));
}

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures += 1;
}

// The last render, its settings as the page used them, against CASE.audio.
async function checkRender(page, name, settings) {
  const last = await page.evaluate(() => {
    const r = window.ombraPage.last;
    return { settings: r.settings, output: Array.from(r.output), input: Array.from(r.input) };
  });
  check(JSON.stringify(last.settings) === JSON.stringify(settings),
    `${name}: rendered with ${JSON.stringify(last.settings)}`);
  writeWav(join(workDir, `${name}.wav`), [last.input, last.output]);
  try {
    process.stdout.write(execFileSync(process.execPath,
      ["--no-experimental-fetch", wavcheck, join(casesDir, `${name}.audio`), workDir]));
    check(true, `${name}: samples as the model gives them`);
  } catch (e) {
    process.stdout.write(e.stdout || "");
    check(false, `${name}: samples as the model gives them`);
  }
}

// A control changed as a person changes it, then the render that follows.
async function change(page, action) {
  const before = await page.evaluate(() => window.ombraPage.renders);
  await action();
  await page.waitForFunction((n) => window.ombraPage.renders > n, before);
}

rmSync(workDir, { recursive: true, force: true });
mkdirSync(workDir, { recursive: true });
const profile = mkdtempSync(join(tmpdir(), "ombra-chromium-"));
const server = await serve(webDir, 0);
const url = `http://127.0.0.1:${server.address().port}/`;
const root = process.getuid && process.getuid() === 0;
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    // Chromium's sandbox cannot run as root; for anyone else it stays on.
    chromiumSandbox: !root,
    args: ["--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--no-first-run", "--disable-gpu"],
    viewport: { width: 1180, height: 620 },
  });
  const page = context.pages()[0] || (await context.newPage());
  const errors = [];
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("requestfailed", (r) => errors.push(`request failed: ${r.url()}`));
  page.on("response", (r) => { if (r.status() >= 400) errors.push(`${r.status()}: ${r.url()}`); });

  await page.goto(url);
  await page.waitForFunction(() => window.ombraPage && window.ombraPage.renders >= 1);
  const drawn = await page.evaluate(() => {
    const canvas = document.getElementById("echoes");
    const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let dark = 0;
    for (let i = 0; i < pixels.length; i += 4) dark += pixels[i] < 100;
    return dark;
  });
  check(drawn > 500, `the echo train is drawn (${drawn} dark pixels)`);
  await page.screenshot({ path: join(workDir, "page.png") });
  await checkRender(page, "page-default", { fb: 0.7, mix: 0.5, delay: 4410, active: true });

  await change(page, () => page.locator("#fb").fill("0.3"));
  await change(page, async () => {
    await page.locator("#delay").fill("2000");
    await page.locator("#delay").press("Tab");
  });
  await change(page, async () => {
    await page.locator("#mix").fill("1");
    await page.locator("#mix").press("Tab");
  });
  await checkRender(page, "page-changed", { fb: 0.3, mix: 1, delay: 2000, active: true });

  await change(page, () => page.locator("#fb").fill("0"));
  await change(page, () => page.locator("#active").uncheck());
  await checkRender(page, "page-inactive", { fb: 0, mix: 1, delay: 2000, active: false });

  // The click renders a new burst and plays it through Web Audio.
  await change(page, () => page.locator("#click").click());
  const played = await page.evaluate(() => typeof context !== "undefined" && context !== null &&
    context.sampleRate === 44100);
  check(played, "the click plays the render through an AudioContext at 44100 Hz");
  check(errors.length === 0, `no console error${errors.length ? ": " + errors.join(" | ") : ""}`);
} finally {
  if (context) await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(failures ? `${failures} check(s) failed` : "every check of the page held");
process.exit(failures ? 1 : 0);
