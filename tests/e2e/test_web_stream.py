"""A broken or hostile model server against the built-in web app, end to end:
the test suite's loopback model server (model_server.py, its block of hostile
answers) sends a reply too long to render at once, a tool call numbered far
out of range, a line that never ends, a trickle that never finishes, a reply
past the size limit, a web page or a bare JSON document instead of a stream,
and a stream cut before its end marker. The page must stay responsive, end
each bad stream with an error that says what happened, accept a whole answer
sent as one JSON document, and show a cut-off answer as interrupted with a
way to try again."""

import json
import time
import unittest

from model_server import (ModelServer, cut_stream, json_completion, login_page, paced_text, raw_answer, text,
                          tool_index, trickle, endless_line)
from vesk_e2e import VeskTestCase

READY = "document.readyState === 'complete' && location.href.startsWith('vesk://app/') && window.VeskWorkspace"
LAST_NOTICE = "(() => { const n = [...document.querySelectorAll('#chat-log .notice')].pop(); return n ? n.textContent : ''; })()"
REPLY = "[...document.querySelectorAll('#chat-log .msg.assistant .md')].pop()"


def markdown(size: int) -> str:
    """A reply of about `size` characters with every kind of block."""
    parts = []
    i = 0
    while sum(map(len, parts)) < size:
        parts.append(
            f"## Section {i}\n\nSome **bold** text, `code` and a [link](https://example.com/{i}), on and on so that the"
            f" paragraph wraps.\n\n- a point\n- another point\n  - nested\n\n1. first\n\n2. second, loose\n\n"
            f"```python\ndef step_{i}(x):\n    return x\n\n# a blank line above, inside the code\n```\n\n"
            f"> A quote\n> on two lines\n\n| name | value |\n|------|-------|\n| {i} | {i * 2} |\n\n")
        i += 1
    return "".join(parts)[:size]


# Streams `doc` through VeskRender.streamer in uneven pieces over frames and
# compares the result with one render of the whole text.
STREAM_VS_WHOLE = r"""
const [doc, done] = arguments;
const box = document.createElement('div');
const s = VeskRender.streamer(box, null);
let seed = 7; const rnd = (n) => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % n; };
const norm = (h) => h.replace(/\s+/g, ' ').replace(/> </g, '><').trim();
let i = 0;
const step = () => {
  for (let k = 0; k < 3 && i < doc.length; k++) { i = Math.min(doc.length, i + 1 + rnd(120)); s.update(doc.slice(0, i)); }
  if (i < doc.length) { requestAnimationFrame(step); return; }
  s.finish(doc);
  const settle = () => {
    if (box.getAttribute('aria-busy') === 'true') { requestAnimationFrame(settle); return; }
    const whole = document.createElement('div');
    whole.append(DOMPurify.sanitize(new marked.Marked({ gfm: true, breaks: true }).parse(doc), { RETURN_DOM_FRAGMENT: true }));
    done([norm(box.innerHTML) === norm(whole.innerHTML), norm(box.innerHTML).slice(0, 300), norm(whole.innerHTML).slice(0, 300)]);
  };
  settle();
};
step();
"""

# The largest lateness of a 20 ms timer since it was started: how long the
# page's thread was held at once (a click on Stop waits that long).
HEARTBEAT = r"""
clearInterval(window.__beat);
window.__pause = 0;
let last = performance.now();
window.__beat = setInterval(() => { const now = performance.now(); window.__pause = Math.max(window.__pause, now - last - 20); last = now; }, 20);
"""


class WebStreamTest(VeskTestCase):
    server: ModelServer
    workspace = None

    @classmethod
    def setUpClass(cls):
        cls.server = ModelServer().start()
        cls.addClassCleanup(cls.server.stop)
        super().setUpClass()

    def setUp(self):
        if WebStreamTest.workspace is None:
            WebStreamTest.workspace = self.wd.window_handle()
        self.wd.switch_to_window(self.workspace)
        self.wait_for(READY, timeout=30)
        self.wait_for("!VeskWorkspace.running()", timeout=30)
        self.configure()
        self.js("VeskWorkspace.newChat()")

    # -- helpers ---------------------------------------------------------------

    def configure(self, **changes):
        config = {"kind": "openai", "baseUrl": self.server.base_url, "model": "test-model",
                  "timeoutSeconds": 20, "maxSteps": 20}
        config.update(changes)
        self.js("localStorage.setItem('vesk.chat.provider', arguments[0])", json.dumps(config))

    def anthropic(self):
        self.configure(kind="anthropic", baseUrl=self.server.base_url.removesuffix("/v1"))

    def limit(self, name, value):
        """Lowers one of the stream reader's bounds for this test."""
        self.assertTrue(self.js("return !!(window.VeskProviderClient && VeskProviderClient.LIMITS)"),
                        "the stream reader has no bounds")
        before = self.js("return VeskProviderClient.LIMITS[arguments[0]]", name)
        self.js("VeskProviderClient.LIMITS[arguments[0]] = arguments[1]", name, value)
        self.addCleanup(self.js, "VeskProviderClient.LIMITS[arguments[0]] = arguments[1]", name, before)

    def send(self, message: str):
        self.js("document.getElementById('chat-input').value = arguments[0]", message)
        self.wd.click(self.wd.find_element("#chat-send"))

    def wait_idle(self, timeout=30):
        self.wait_for("!VeskWorkspace.running()", timeout=timeout)

    def wait_rendered(self, timeout=30):
        self.wait_for(f"{REPLY} && {REPLY}.getAttribute('aria-busy') !== 'true'", timeout=timeout)

    def stored(self):
        return self.js("const c = VeskWorkspace.current(); return c && JSON.parse(localStorage.getItem('vesk.chat.c.' + c.id))")

    def ask_and_fail(self, message, timeout=20):
        """Sends, waits for the answer to end, and returns the last notice."""
        self.send(message)
        self.wait_idle(timeout=timeout)
        return self.js(f"return {LAST_NOTICE}")

    # -- a reply too long to render at once (rendering) ---------------------------

    def test_a_long_reply_renders_what_changed_and_the_page_stays_responsive(self):
        # Streamed in pieces, Markdown renders as the whole text does (links
        # left out: the app's own rules turn them into more than Markdown does).
        doc = markdown(20_000).replace("[link](https://example.com/", "(see example.com/")
        same, streamed, whole = self.js_async(STREAM_VS_WHOLE, doc, timeout=60)
        self.assertTrue(same, f"streamed: {streamed}\nwhole: {whole}")

        # 2 MB at once: the first part as Markdown, the rest as plain text,
        # and the page's thread never held for long.
        doc = markdown(2_000_000)
        self.server.play(text(doc, pieces=len(doc) // 100))
        self.js(HEARTBEAT)
        self.send("A very long answer, please")
        self.wait_idle(timeout=60)
        self.wait_rendered(timeout=60)
        pause = self.js("clearInterval(window.__beat); return window.__pause")
        self.assertLess(pause, 2000, "the page's thread was held this long (ms) while the reply rendered")
        self.assertEqual(self.js(f"return {REPLY}.querySelector('h2').textContent"), "Section 0")
        self.assertTrue(self.js(f"return !!{REPLY}.querySelector('strong') && !!{REPLY}.querySelector('pre code')"
                                f" && !!{REPLY}.querySelector('table')"))
        plain = self.js(f"return [...{REPLY}.querySelectorAll('.md-plain')].map(e => e.textContent).join('')")
        self.assertGreater(len(plain), 1_000_000)
        self.assertTrue(doc.endswith(plain), "the plain text is not the reply's end")
        self.assertEqual(self.stored()["messages"][-1]["text"], doc)

        # Stop while a long reply streams ends it at once.
        self.js("VeskWorkspace.newChat()")
        self.server.play(paced_text(doc, pieces=4000, seconds=20))
        self.send("Another very long answer")
        self.wait_for(f"{REPLY} && {REPLY}.textContent.includes('Section 3')", timeout=20)
        time.sleep(1.5)
        started = time.monotonic()
        self.wd.click(self.wd.find_element("#chat-stop"))
        self.wait_idle(timeout=20)
        self.assertLess(time.monotonic() - started, 3.0, "Stop took this long (s) to end the answer")
        self.assertIn("Stopped.", self.js(f"return {LAST_NOTICE}"))

    # -- the stream reader's bounds ---------------------------------------------------

    def test_a_tool_call_numbered_out_of_range_ends_the_stream_with_an_error(self):
        for index in (4294967294, -1):
            with self.subTest(index=index):
                self.js("VeskWorkspace.newChat()")
                self.server.play(tool_index(index))
                notice = self.ask_and_fail("Use a tool", timeout=15)
                self.assertIn(f"numbered a tool call {index}", notice)
                self.assertIn("Calling a tool.", self.js(f"return {REPLY}.textContent"))
                self.assertFalse(self.js("return !!document.querySelector('#chat-log .step')"))

    def test_a_line_that_never_ends_is_cut_at_its_limit(self):
        self.server.play(endless_line())
        notice = self.ask_and_fail("Say something", timeout=30)
        self.assertIn("a line longer than 1 MB", notice)
        self.assertEqual([m["role"] for m in self.stored()["messages"]], ["user", "notice"])

    def test_a_trickle_does_not_keep_a_stalled_stream_open(self):
        self.configure(timeoutSeconds=2)
        for kind in ("comment", "bytes", "empty"):
            with self.subTest(kind=kind):
                self.server.play(trickle(kind))
                started = time.monotonic()
                notice = self.ask_and_fail("Anyone there?", timeout=15)
                self.assertIn("did not answer within 2 seconds", notice)
                self.assertLess(time.monotonic() - started, 10)
        # Real text at a trickle is progress, but one answer has an overall bound.
        self.limit("answerSeconds", 3)
        self.server.play(trickle("content", interval=0.3))
        notice = self.ask_and_fail("Take your time", timeout=15)
        self.assertIn("took longer than 3 seconds", notice)
        kept = self.stored()["messages"][-2]
        self.assertEqual(kept["role"], "assistant")
        self.assertTrue(kept["text"].startswith("Slowly."), kept["text"])

    def test_a_reply_past_the_size_limit_ends_with_an_error_and_keeps_what_arrived(self):
        self.limit("reply", 256 * 1024)
        doc = markdown(400_000)
        self.server.play(text(doc, pieces=400))
        notice = self.ask_and_fail("Go on and on")
        self.assertIn("grew past 256 KB", notice)
        kept = self.stored()["messages"][-2]
        self.assertTrue(kept["partial"])
        self.assertTrue(doc.startswith(kept["text"]))
        self.assertLessEqual(len(kept["text"]), 256 * 1024)
        self.assertGreater(len(kept["text"]), 200_000)

    # -- answers that are no streams ---------------------------------------------------

    def test_an_answer_that_is_not_a_stream_is_an_error_naming_what_came_back(self):
        cases = [
            (login_page(), ["text/html", "Sign in \u2013 Example Gateway"]),
            (raw_answer("application/json", '{"status": "ok", "items": []}'), ["application/json", '{"status": "ok"']),
            (raw_answer("text/plain", "Bad gateway:\x07 try\u202e later\n"), ["text/plain", "Bad gateway: try later"]),
            (raw_answer(None, b""), ["nothing", "no content type"]),
        ]
        for turn, words in cases:
            with self.subTest(words=words[0]):
                self.js("VeskWorkspace.newChat()")
                self.server.play(turn)
                notice = self.ask_and_fail("Hello?")
                for w in words:
                    self.assertIn(w, notice)
                self.assertNotIn("<", notice)
                self.assertNotIn("secret", notice)
                self.assertNotIn("\u202e", notice)
                self.assertNotIn("\x07", notice)
                self.assertEqual(self.js("return document.querySelectorAll('#chat-log .msg.assistant').length"), 1)
                self.assertEqual([m["role"] for m in self.stored()["messages"]], ["user", "notice"])

    def test_a_whole_answer_sent_as_one_json_document_is_accepted_in_both_protocols(self):
        for protocol in ("openai", "anthropic"):
            with self.subTest(protocol=protocol):
                if protocol == "anthropic":
                    self.anthropic()
                self.js("VeskWorkspace.newChat()")
                self.server.play(json_completion("Hello from **one document**."))
                self.send("Answer without streaming")
                self.wait_idle()
                self.wait_rendered()
                self.assertEqual(self.js(f"return {REPLY}.querySelector('strong').textContent"), "one document")
                stored = self.stored()["messages"]
                self.assertEqual([m["role"] for m in stored], ["user", "assistant"])
                self.assertEqual(stored[-1]["text"], "Hello from **one document**.")
                self.assertNotIn("partial", stored[-1])
        # Its tool calls run like streamed ones.
        self.configure()
        self.call("veskComputer", {"operation": "enable", "value": "true"})
        self.addCleanup(self.call, "veskComputer", {"operation": "enable", "value": "false"})
        self.js("VeskWorkspace.newChat()")
        self.server.play(json_completion("", ("mac_apps", {})), json_completion("Listed."))
        self.send("What is open?")
        self.wait_idle(timeout=40)
        self.assertEqual(self.js("return [...document.querySelectorAll('#chat-log .step')].map(s => s.dataset.state)"), ["done"])
        second = self.server.wait_for_requests(2)[1].body["messages"]
        self.assertEqual(second[-1]["role"], "tool")
        self.assertEqual(second[-2]["tool_calls"][0]["function"]["name"], "mac_apps")

    # -- a stream cut before its end -------------------------------------------------------

    def test_a_stream_cut_before_its_end_shows_as_interrupted_and_can_be_tried_again(self):
        for protocol in ("openai", "anthropic"):
            with self.subTest(protocol=protocol):
                if protocol == "anthropic":
                    self.anthropic()
                self.js("VeskWorkspace.newChat()")
                self.server.play(cut_stream("The first half of an answer that", pieces=3))
                notice = self.ask_and_fail("Tell me everything")
                self.assertIn("cut off", notice)
                self.assertIn("The first half of an answer that", self.js(f"return {REPLY}.textContent"))
                self.assertTrue(self.js("return document.querySelector('#chat-log .msg.assistant').classList.contains('interrupted')"))
                stored = self.stored()
                self.assertEqual([m["role"] for m in stored["messages"]], ["user", "assistant", "notice"])
                self.assertTrue(stored["messages"][1]["partial"])
                self.assertTrue(stored["messages"][1]["interrupted"])
                # Offered again when the conversation is opened again.
                self.js("VeskWorkspace.newChat()")
                self.js("VeskWorkspace.open(arguments[0])", stored["id"])
                retry = self.wait_for("document.querySelector('#chat-log .notice.interrupted .retry')")
                self.server.play(text("The whole answer, this time."))
                self.wd.click(retry)
                self.wait_idle()
                self.wait_rendered()
                self.assertEqual(self.js(f"return {REPLY}.textContent").strip(), "The whole answer, this time.")
                self.assertFalse(self.js("return !!document.querySelector('#chat-log .notice.interrupted')"))
                stored = self.stored()["messages"]
                self.assertEqual([m["role"] for m in stored], ["user", "assistant"])
                self.assertNotIn("partial", stored[-1])
                # The model was asked again from the question, without the cut-off part.
                asked = self.server.wait_for_requests(1)[0].body["messages"]
                self.assertEqual(asked[-1]["role"], "user")
                self.configure()


if __name__ == "__main__":
    unittest.main()
