// The selection as the page shows it while paths are handed over from outside (as a second
// process of the program does): the page follows every change by itself, says so while a
// change is being checked, and what the service receives is exactly what the page showed
// when start was pressed. Paths handed over after a start are the next share, on every
// screen.

import assert from "node:assert/strict";
import crypto from "node:crypto";
import { test } from "node:test";

import { countRequests, startSession, visible, waitFor, waitText } from "./harness.mjs";

const FIRST = "first.pdf";
const LATER = "later.pdf";
const BOTH = "first 외 1개 항목";
const CHECKING = "선택한 항목을 확인하는 중입니다...";
const CHANGED = "⚠️ 선택한 항목이 바뀌었습니다. 바뀐 선택을 확인한 뒤 다시 시작해 주세요.";
const NOT_READY = "⚠️ 선택한 항목을 확인하는 중입니다. 잠시 후 다시 시작해 주세요.";
const CLIP = "clip.mp4";
const FILES = { [FIRST]: "%PDF-1.4 first ".padEnd(3000, "f"), [LATER]: "%PDF-1.4 later ".padEnd(5000, "l"),
  [CLIP]: "clip ".padEnd(7000, "c") };
const LINK = "https://share.vano.example/sel";
const SCRIPT = { "POST /api/upload-document": { json: { short_code: "sel", short_url: LINK } } };
const NEXT = "📥 새로 받은 항목: " + CLIP;

const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");
// What the service should receive for each selection the page can show.
const SENT_FOR = {
  [FIRST]: { name: FIRST, sha256: sha256(FILES[FIRST]) },
  [BOTH]: { name: "first_외_1건.zip", entries: [[FIRST, sha256(FILES[FIRST])], [LATER, sha256(FILES[LATER])]] },
};

// The file an upload carried: its name, and its digest or, for an archive, its entries.
function sent(upload) {
  const file = upload.multipart.parts.at(-1);
  if (file.zip) return { name: file.filename, entries: file.zip.entries.map((e) => [e.name, e.sha256]).sort() };
  return { name: file.filename, sha256: file.sha256 };
}

const uploads = (s) => s.service.requests("POST /api/upload-document");
// Every upload, to either route, as [route, what it carried].
const everyUpload = (s) => s.service.requests().filter((r) => r.path.startsWith("/api/upload-"))
  .map((r) => [r.path, sent(r)]);
const startDisabled = (page) => page.$eval("#start-upload-btn", (b) => b.disabled);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitStartable(page, name) {
  await waitText(page, "#target-name", name);
  await waitFor(`the start button for ${name}`, async () => !(await startDisabled(page)));
}

// Presses start in one step of the page's script, so that what it showed at the press is
// exactly what the press saw.
const press = (page) => page.evaluate(() => {
  const button = document.querySelector("#start-upload-btn");
  const shown = { name: document.querySelector("#target-name").textContent, disabled: button.disabled };
  button.click();
  return shown;
});

// Presses start on `name` and waits for the job's end: the one upload it made.
async function startAndUpload(s, name) {
  const before = uploads(s).length;
  await waitStartable(s.page, name);
  assert.deepEqual(await press(s.page), { name, disabled: false });
  await s.page.locator("#done-view").waitFor({ state: "visible" });
  const made = uploads(s).slice(before);
  assert.equal(made.length, 1);
  return made[0];
}

test("paths handed over while the page is open show within two seconds, and both are sent", async (t) => {
  const s = await startSession(t, { config: { api_key: "page-key", username: "qa" }, files: FILES, paths: [FIRST],
    script: SCRIPT });
  const { page } = s;
  await waitStartable(page, FIRST);

  const from = Date.now();
  assert.deepEqual(await s.program.handOver([s.file(LATER)]), { success: true });
  // The two seconds are the behaviour under test.
  await waitFor("both files on the page", async () => (await page.textContent("#target-name")) === BOTH, 2000);
  assert.equal(await page.textContent("#target-sub"), "총 2개 파일 (7.8 KB) 자동 ZIP 압축 · 최대 500MB");
  // The page learnt of it without polling the state route.
  assert.ok(countRequests(s, "/api/local/state", from) <= 2, "the state route is polled");

  assert.deepEqual(sent(await startAndUpload(s, BOTH)), SENT_FOR[BOTH]);
});

test("start pressed in the same moment as a hand-off sends what the page showed at the press", async (t) => {
  const s = await startSession(t, { config: { api_key: "page-key", username: "qa" }, files: FILES, paths: [FIRST],
    script: SCRIPT });
  const { page } = s;
  // The hand-off's moment against the press's, in ms: before it (negative) and after it.
  const offsets = [-400, -150, -60, -20, 0, 0, 10, 40, 120, 300];
  const outcomes = [];
  for (const offset of offsets) {
    const round = `hand-off at ${offset} ms from the press`;
    await waitStartable(page, FIRST);
    const before = uploads(s).length;
    await page.evaluate(() => {
      window.progressShown = false;
      const view = document.querySelector("#progress-view");
      new MutationObserver(() => {
        if (!view.classList.contains("hidden")) window.progressShown = true;
      }).observe(view, { attributes: true });
    });
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/local/start-upload");
    let shown;
    const pressNow = async () => { shown = await press(page); };
    const handOff = async () => assert.deepEqual(await s.program.handOver([s.file(LATER)]), { success: true }, round);
    if (offset >= 0) await Promise.all([pressNow(), sleep(offset).then(handOff)]);
    else await Promise.all([handOff(), sleep(-offset).then(pressNow)]);

    let outcome = "not pressable";
    if (!shown.disabled) {
      const reply = await answered;
      outcome = reply.status() === 200 ? "started" : "refused";
      if (outcome === "refused") {
        assert.equal(reply.status(), 400, round);
        await waitFor(`${round}: the refusal shown`, () => visible(page, "#duvid-err"));
        const message = await page.textContent("#duvid-err");
        assert.ok([CHANGED, NOT_READY].includes(message), `${round}: ${message}`);
      }
    } else {
      assert.equal(shown.name, CHECKING, round);
    }
    outcomes.push(`${offset}: ${outcome} (${shown.name})`);
    if (outcome === "started") {
      await waitFor(`${round}: the upload`, () => uploads(s).length > before);
      const made = uploads(s).slice(before);
      assert.equal(made.length, 1, round);
      assert.deepEqual(sent(made[0]), SENT_FOR[shown.name], `${round}: the page showed ${shown.name}`);
      // The link, or the share screen when the hand-off came after the job and cleared it.
      await waitFor(`${round}: the job's end on the page`, async () => (await page.evaluate(() => window.progressShown))
        && ((await visible(page, "#done-view")) || (await visible(page, "#duvid-view"))));
    } else {
      // Nothing went out; the page goes on to show both, whose start sends both.
      assert.equal(uploads(s).length, before, round);
      assert.deepEqual(sent(await startAndUpload(s, BOTH)), SENT_FOR[BOTH], round);
    }
    // The next round starts again from the first file alone, picked through the API: the
    // page may be leaving the done screen for a hand-off that came after it.
    s.shell.answerPick(false, [s.file(FIRST)]);
    assert.equal((await s.program.api("POST", "/api/local/pick", { folder: false }))?.success, true, round);
    await page.locator("#duvid-view").waitFor({ state: "visible" });
  }
  t.diagnostic(outcomes.join("; "));
});

test("a start of a selection that changed unseen is refused and the new one shows at once", async (t) => {
  const s = await startSession(t, { config: { api_key: "page-key", username: "qa" }, files: FILES, paths: [FIRST],
    script: SCRIPT });
  const { page } = s;
  await waitStartable(page, FIRST);
  // The page cannot learn of the hand-off by itself.
  await page.route((url) => url.pathname === "/api/local/selection-version", (r) => r.abort());
  assert.deepEqual(await s.program.handOver([s.file(LATER)]), { success: true });
  await waitFor("the hand-off analysed", async () => {
    const v = await s.program.api("GET", "/api/local/selection-version");
    return v && v.selection_version > 1 && v.selection_ready === true;
  });
  assert.equal(await page.textContent("#target-name"), FIRST);

  assert.deepEqual(await press(page), { name: FIRST, disabled: false });
  await waitText(page, "#duvid-err", CHANGED);
  await waitStartable(page, BOTH);
  assert.equal(await visible(page, "#duvid-err"), true, "the refusal's message went with the new selection");
  assert.equal(await page.textContent("#duvid-err"), CHANGED);
  assert.equal(uploads(s).length, 0);

  assert.deepEqual(sent(await startAndUpload(s, BOTH)), SENT_FOR[BOTH]);
});

test("while the selection is being checked the page says so and nothing can be started", async (t) => {
  const s = await startSession(t, { config: { api_key: "page-key", username: "qa" }, files: FILES, paths: [FIRST],
    script: SCRIPT });
  const { page } = s;
  await waitStartable(page, FIRST);

  // The server's own replies, told as not ready while `checking` holds: an analysis that
  // takes as long as the test needs.
  let checking = true;
  const notReady = async (route) => {
    const response = await route.fetch();
    const json = await response.json();
    if (checking) json.selection_ready = false;
    await route.fulfill({ response, json });
  };
  await page.route((url) => ["/api/local/state", "/api/local/selection-version"].includes(url.pathname), notReady);
  assert.deepEqual(await s.program.handOver([s.file(LATER)]), { success: true });
  await waitText(page, "#target-name", CHECKING);
  assert.equal(await page.textContent("#target-icon"), "⏳");
  assert.equal(await startDisabled(page), true);
  // It stays so over several rounds of the watch, and a press sends nothing.
  const from = Date.now();
  await waitFor("three checks of the selection", () => countRequests(s, "/api/local/selection-version", from) >= 3);
  assert.equal(await page.textContent("#target-name"), CHECKING);
  assert.equal(await startDisabled(page), true);
  await page.click("#start-upload-btn", { force: true });
  assert.equal(countRequests(s, "/api/local/start-upload"), 0);

  checking = false;
  assert.deepEqual(sent(await startAndUpload(s, BOTH)), SENT_FOR[BOTH]);
});

test("a hand-off on the done screen leaves it for the next share, which sends the new file alone", async (t) => {
  const s = await startSession(t, { config: { api_key: "page-key", username: "qa" }, files: FILES, paths: [FIRST],
    script: SCRIPT });
  const { page } = s;
  assert.deepEqual(sent(await startAndUpload(s, FIRST)), SENT_FOR[FIRST]);
  await waitText(page, "#done-url", LINK);
  await waitFor("the link on the clipboard", () => s.shell.clipboard() === LINK);

  assert.deepEqual(await s.program.handOver([s.file(CLIP)]), { success: true });
  const from = Date.now();
  // The page checks the selection every 500 ms on this screen too, and asks again only once
  // a check and the refresh it led to are over: by its second check after the hand-off,
  // the new file shows, whatever the machine's load makes of the half seconds.
  await waitFor("two checks of the selection", () => countRequests(s, "/api/local/selection-version", from) >= 2);
  assert.equal(await visible(page, "#duvid-view"), true);
  assert.equal(await page.textContent("#target-name"), CLIP);
  assert.equal(await visible(page, "#done-view"), false);
  t.diagnostic(`the new file showed by the page's second check, ${Date.now() - from} ms after the hand-off`);
  assert.equal(s.shell.clipboard(), LINK, "the last link stays on the clipboard");

  await waitStartable(page, CLIP);
  await press(page);
  await page.locator("#done-view").waitFor({ state: "visible" });
  assert.deepEqual(everyUpload(s), [["/api/upload-document", SENT_FOR[FIRST]],
    ["/api/upload-video", { name: CLIP, sha256: sha256(FILES[CLIP]) }]]);
});

test("a hand-off during an upload shows there, then after the running share, and is shared alone", async (t) => {
  const outcomes = [
    { name: "the running share ends with its link", reply: { json: { short_code: "sel", short_url: LINK } } },
    { name: "the running share fails", reply: { status: 500, json: { detail: "저장 공간이 부족합니다." } } },
  ];
  for (const c of outcomes) {
    const s = await startSession(t, { config: { api_key: "page-key", username: "qa" }, files: FILES, paths: [FIRST],
      script: { "POST /api/upload-document": { hold_until_file: "go", ...c.reply } } });
    const { page } = s;
    await waitStartable(page, FIRST);
    await press(page);
    await page.locator("#progress-view").waitFor({ state: "visible" });
    await waitFor(`${c.name}: the upload`, () => uploads(s).length === 1);

    assert.deepEqual(await s.program.handOver([s.file(CLIP)]), { success: true });
    const from = Date.now();
    // The progress screen's own state poll (220 ms) brings it; the running share keeps its screen.
    await waitFor(`${c.name}: the new file on the progress screen`, async () =>
      (await page.textContent("#prog-next")) === NEXT + " · 이 공유가 끝나면 이어서 공유할 수 있습니다."
      && (await visible(page, "#prog-next")));
    assert.equal(await visible(page, "#progress-view"), true, c.name);
    t.diagnostic(`${c.name}: the new file showed on the progress screen within ${Date.now() - from} ms`);

    s.service.release("go");
    if (c.reply.status) {
      // The share screen of the new file, with the failure told as the last share's.
      await waitText(page, "#duvid-err", "⚠️ 이전 공유가 실패했습니다: 저장 공간이 부족합니다.");
      await waitStartable(page, CLIP);
    } else {
      await page.locator("#done-view").waitFor({ state: "visible" });
      await waitText(page, "#done-url", LINK);
      await waitText(page, "#done-next-text", NEXT);
      assert.equal(await visible(page, "#done-next"), true, c.name);
      // It stays so: the link is not taken away by the waiting file.
      const from = Date.now();
      await waitFor("three checks of the selection", () => countRequests(s, "/api/local/selection-version", from) >= 3);
      assert.equal(await visible(page, "#done-view"), true, c.name);

      await page.click("#next-share-btn");
      await page.locator("#duvid-view").waitFor({ state: "visible" });
      await waitStartable(page, CLIP);
      assert.equal(s.shell.clipboard(), LINK, "the last link stays on the clipboard");
    }
    await press(page);
    await page.locator("#done-view").waitFor({ state: "visible" });
    assert.equal(await visible(page, "#done-next"), false, c.name);
    assert.deepEqual(everyUpload(s), [["/api/upload-document", SENT_FOR[FIRST]],
      ["/api/upload-video", { name: CLIP, sha256: sha256(FILES[CLIP]) }]], c.name);
  }
});
