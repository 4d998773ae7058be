// The page's one resource from elsewhere, the web-font style sheet, whatever its host
// does: answered, refused, or never answered (a firewall that drops the packets). The
// first screen comes, the script runs and the instance hears the heartbeat alike. The
// routing answers every request off 127.0.0.1 itself: nothing reaches the network.

import assert from "node:assert/strict";
import { test } from "node:test";

import { startSession, waitFor, waitHeartbeats } from "./harness.mjs";

// A stand-in for the host's style sheet: a marker that shows whether it applies to the
// screen, and a face whose font file never comes.
const SHEET = `:root { --font-sheet: applied; }
@font-face { font-family: "Pretendard"; font-display: swap; src: url("Pretendard-Regular.woff2") format("woff2"); }
`;

const hosts = [
  { name: "never answers", answer: () => {}, applied: false },
  { name: "refuses the connection", answer: (route) => route.abort("connectionrefused"), applied: false },
  { name: "serves the style sheet but not its font", applied: true,
    answer: (route, url) => {
      if (url.pathname.endsWith(".css")) return route.fulfill({ status: 200, contentType: "text/css", body: SHEET });
    } },
];

for (const host of hosts) {
  test(`a font host that ${host.name} holds up neither the screen nor the heartbeat`, async (t) => {
    const s = await startSession(t, { config: { api_key: "page-key", username: "qa" }, answerOutside: host.answer });
    const { page } = s;
    let answered = 0;
    page.on("response", (r) => {
      if (new URL(r.url()).pathname === "/api/local/heartbeat" && r.status() === 200) answered += 1;
    });

    // Drawn, and filled in by the script from the instance's state.
    await page.locator("#duvid-view").waitFor({ state: "visible" });
    await waitFor("the menu's state", async () => (await page.textContent("#menu-status-text")) !== "우클릭 메뉴 상태 확인 중...");
    await waitFor("the first paint", () => page.evaluate(() => performance.getEntriesByName("first-contentful-paint").length > 0));
    await waitHeartbeats(s, 2, s.navigatedAt);
    await waitFor("two heartbeats answered by the instance", () => answered >= 2);

    // A sheet that arrives still styles the screen.
    if (host.applied) {
      await waitFor("the served style sheet on the screen", () => page.evaluate(() =>
        getComputedStyle(document.documentElement).getPropertyValue("--font-sheet").trim() === "applied"));
    }
    // Only the font host was asked, for the style sheet first.
    assert.match(s.outside[0], /^https:\/\/[^/]+\/.*pretendard.*\.css$/i);
    const fontHost = new URL(s.outside[0]).host;
    assert.deepEqual(s.outside.filter((u) => new URL(u).host !== fontHost), []);
    assert.deepEqual(s.consoleErrors, []);
  });
}
