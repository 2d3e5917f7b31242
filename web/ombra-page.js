// The page around the module (ombra_web.c): the controls, the drawing of the
// echo train and playback. Every render is one click of the help's example,
// computed block by block by the module into a buffer; playback copies it into
// a Web Audio AudioBuffer, so what is heard is exactly what is drawn.
"use strict";

const SECOND = 44100; // what the help's array shows: one second after a click
let context = null; // the AudioContext, made at the first click (browsers ask for a gesture)

// What the page rendered last, for whoever looks: its controls, the box's
// output and the burst that went in, and how many renders there were.
const ombraPage = { renders: 0, last: null };
window.ombraPage = ombraPage;

const controls = () => ({
  fb: Number(document.getElementById("fb").value),
  mix: Number(document.getElementById("mix").value),
  delay: Number(document.getElementById("delay").value),
  active: document.getElementById("active").checked,
});

// One click of the example through the module: whole blocks covering a second.
function render(settings) {
  const block = Module.ccall("ombra_web_block", "number", [], []);
  const frames = Math.ceil(SECOND / block) * block;
  const failed = Module.ccall("ombra_web_render", "number",
    ["number", "number", "number", "number", "number"],
    [frames, settings.fb, settings.mix, settings.delay, settings.active ? 1 : 0]);
  if (failed) throw new Error("the module could not render the example");
  const at = Module.ccall("ombra_web_samples", "number", [], []) / 4;
  const interleaved = Module.HEAPF32.subarray(at, at + 2 * frames);
  const output = new Float32Array(frames), input = new Float32Array(frames);
  for (let i = 0; i < frames; ++i) {
    output[i] = interleaved[2 * i];
    input[i] = interleaved[2 * i + 1];
  }
  return { settings, frames, output, input };
}

// The output as Pd draws an array of more points than pixels: for each pixel
// column the range of its samples, in -1 to 1.
function draw(output) {
  const canvas = document.getElementById("echoes");
  const g = canvas.getContext("2d");
  const w = canvas.width, h = canvas.height;
  g.fillStyle = "#fff";
  g.fillRect(0, 0, w, h);
  g.strokeStyle = "#d8d8d8";
  g.beginPath();
  g.moveTo(0, h / 2);
  g.lineTo(w, h / 2);
  g.stroke();
  const y = (v) => (1 - Math.max(-1, Math.min(1, v))) * (h - 1) / 2;
  g.strokeStyle = "#000";
  g.beginPath();
  for (let x = 0; x < w; ++x) {
    const first = Math.floor(x * SECOND / w), last = Math.floor((x + 1) * SECOND / w);
    let low = output[first], high = output[first];
    for (let i = first + 1; i < last; ++i) {
      low = Math.min(low, output[i]);
      high = Math.max(high, output[i]);
    }
    g.moveTo(x + 0.5, y(high));
    g.lineTo(x + 0.5, y(low) + 1);
  }
  g.stroke();
}

function show(result, millis) {
  let peak = 0;
  for (const v of result.output) peak = Math.max(peak, Math.abs(v));
  const s = result.settings;
  document.getElementById("status").textContent =
    `fb ${s.fb}, mix ${s.mix}, delay ${s.delay}, active ${s.active ? 1 : 0}: ` +
    `${result.frames} samples at ${SECOND} Hz, peak ${peak.toFixed(3)}` +
    (millis === undefined ? "" : `, rendered in ${millis.toFixed(0)} ms`);
}

function update() {
  const started = performance.now();
  const result = render(controls());
  draw(result.output);
  show(result, performance.now() - started);
  ombraPage.last = result;
  ombraPage.renders += 1;
  document.body.dataset.renders = String(ombraPage.renders);
  return result;
}

function play(result) {
  if (!context) context = new AudioContext({ sampleRate: SECOND });
  const buffer = context.createBuffer(1, result.frames, SECOND);
  buffer.copyToChannel(result.output, 0);
  const source = context.createBufferSource();
  source.buffer = buffer;
  source.connect(context.destination);
  source.start();
}

function wire() {
  const fb = document.getElementById("fb");
  fb.addEventListener("input", () => { document.getElementById("fb-value").textContent = fb.value; });
  for (const id of ["fb", "mix", "delay", "active"])
    document.getElementById(id).addEventListener("change", update);
  for (const button of document.querySelectorAll("button[data-mix]"))
    button.addEventListener("click", () => {
      document.getElementById("mix").value = button.dataset.mix;
      update();
    });
  const click = document.getElementById("click");
  click.addEventListener("click", () => play(update()));
  click.disabled = false;
}

var Module = {
  onRuntimeInitialized() {
    if (Module.ccall("ombra_web_start", "number", [], [])) {
      console.error("ombra_delay~: Pd did not start");
      return;
    }
    wire();
    update();
  },
};
