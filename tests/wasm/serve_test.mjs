// web/serve.mjs, the page's file server: on the loopback address only, the
// files of its folder with the types a browser needs (a module is compiled
// while it downloads only as application/wasm), nothing outside the folder,
// and only GET and HEAD.
import assert from "node:assert/strict";
import { request } from "node:http";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { serve } from "../../web/serve.mjs";

let top, server;

// The raw request, its path sent as written (no normalisation by a URL class).
function fetchRaw(path, method = "GET") {
  return new Promise((done, failed) => {
    const r = request({ host: "127.0.0.1", port: server.address().port, path, method }, (res) => {
      let body = "";
      res.on("data", (chunk) => { body += chunk; });
      res.on("end", () => done({ status: res.statusCode, type: res.headers["content-type"], body }));
    });
    r.on("error", failed);
    r.end();
  });
}

before(async () => {
  top = mkdtempSync(join(tmpdir(), "ombra-serve-"));
  mkdirSync(join(top, "web"));
  writeFileSync(join(top, "web", "index.html"), "<p>page</p>");
  writeFileSync(join(top, "web", "m.wasm"), "\0asm");
  writeFileSync(join(top, "secret.txt"), "outside");
  server = await serve(join(top, "web"), 0);
});

after(() => {
  server.close();
  rmSync(top, { recursive: true, force: true });
});

test("listens on the loopback address only", () => {
  assert.equal(server.address().address, "127.0.0.1");
});

test("serves the folder's files with their types", async () => {
  const page = await fetchRaw("/");
  assert.equal(page.status, 200);
  assert.equal(page.type, "text/html; charset=utf-8");
  assert.equal(page.body, "<p>page</p>");
  assert.equal((await fetchRaw("/m.wasm")).type, "application/wasm");
  assert.equal((await fetchRaw("/missing.js")).status, 404);
});

test("never a file outside the folder", async () => {
  for (const path of ["/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt", "//../secret.txt"]) {
    const answer = await fetchRaw(path);
    assert.equal(answer.status, 404, path);
    assert.notEqual(answer.body, "outside", path);
  }
});

test("only GET and HEAD", async () => {
  assert.equal((await fetchRaw("/", "HEAD")).status, 200);
  assert.equal((await fetchRaw("/", "POST")).status, 405);
});
