"""The assistant chat of the built-in web app, end to end, against the test
suite's own loopback model server (model_server.py): streamed replies, a whole
computer-use loop on the session's real X server, Stop, the step limit,
malformed tool calls, markup from the model, where the key is kept, a
failing or silent server, a damaged or full conversation store, and quick
chat."""

import base64
import json
import os
import re
import struct
import subprocess
import threading
import time
import unittest
import zlib

from model_server import ModelServer, error, hang, text, tool_call, tool_calls
from vesk_e2e import VeskTestCase, wait_until

# A 2 x 2 PNG and a 1 x 1 GIF, real images the engine decodes.
PNG = base64.b64encode(
    b"\x89PNG\r\n\x1a\n" + b"".join(
        struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        for kind, data in ((b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0)),
                           (b"IDAT", zlib.compress(b"\x00\xff\x00\x00\x00\xff\x00" * 2)),
                           (b"IEND", b"")))).decode()
GIF = "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="

READY = "document.readyState === 'complete' && location.href.startsWith('vesk://app/') && window.VeskWorkspace"
SHOTS = os.environ.get("VESK_CHAT_SHOTS")  # a folder to keep screenshots in, for looking at them

# Every stored value of localStorage, sessionStorage and IndexedDB, as one text.
DUMP_STORAGE = r"""
const done = arguments[arguments.length - 1];
(async () => {
  const parts = [];
  for (const store of [localStorage, sessionStorage]) {
    for (let i = 0; i < store.length; i++) { const k = store.key(i); parts.push(k, store.getItem(k)); }
  }
  const dbs = indexedDB.databases ? await indexedDB.databases() : [];
  for (const info of dbs) {
    const db = await new Promise((ok, fail) => { const r = indexedDB.open(info.name); r.onsuccess = () => ok(r.result); r.onerror = fail; });
    for (const name of db.objectStoreNames) {
      const rows = await new Promise((ok) => { const r = db.transaction(name).objectStore(name).getAll(); r.onsuccess = () => ok(r.result); });
      parts.push(info.name, name, JSON.stringify(rows));
    }
    db.close();
  }
  done(parts.join('\n'));
})().catch((e) => done('ERROR ' + e));
"""


class WebChatTest(VeskTestCase):
    server: ModelServer
    workspace = None

    @classmethod
    def setUpClass(cls):
        cls.server = ModelServer().start()
        cls.addClassCleanup(cls.server.stop)
        super().setUpClass()

    def setUp(self):
        if WebChatTest.workspace is None:
            WebChatTest.workspace = self.wd.window_handle()
        self.wd.switch_to_window(self.workspace)
        self.wait_for(READY, timeout=30)
        self.wait_for("!VeskWorkspace.running()", timeout=20)
        self.configure()
        self.js("VeskWorkspace.newChat()")

    def tearDown(self):
        self.wd.switch_to_window(self.workspace)

    # -- helpers ---------------------------------------------------------------

    def configure(self, **changes):
        config = {"kind": "openai", "baseUrl": self.server.base_url, "model": "test-model",
                  "timeoutSeconds": 20, "maxSteps": 20}
        config.update(changes)
        self.js("localStorage.setItem('vesk.chat.provider', arguments[0])", json.dumps(config))

    def send(self, message: str):
        box = self.wd.find_element("#chat-input")
        self.wd.send_keys(box, message)
        self.wd.click(self.wd.find_element("#chat-send"))

    def wait_idle(self, timeout=30):
        self.wait_for("!VeskWorkspace.running()", timeout=timeout)

    def log_text(self) -> str:
        # textContent: messages scrolled out of view are not rendered, so innerText leaves them out.
        return self.js("return [...document.getElementById('chat-log').children].map(e => e.textContent).join('\\n')")

    def stored_current(self):
        return self.js("const c = VeskWorkspace.current(); return c && JSON.parse(localStorage.getItem('vesk.chat.c.' + c.id))")

    def computer(self, body):
        kind, value = self.call("veskComputer", body)
        self.assertEqual(kind, "value", value)
        return value

    def shot(self, name):
        """Keeps a picture of the whole screen, as a person sees it, when
        VESK_CHAT_SHOTS names a folder (needs ImageMagick's import)."""
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            subprocess.run(["import", "-window", "root", os.path.join(SHOTS, name + ".png")], timeout=30, check=False)

    # -- tests -----------------------------------------------------------------

    def test_a_reply_streams_in_as_markdown_and_stays_in_the_conversation(self):
        self.server.play(text("Hello **there**, here is a list:\n\n- one\n- two\n", pieces=6))
        self.send("Say hello")
        self.wait_idle()
        self.wait_for("document.querySelector('#chat-log .msg.assistant .md strong')")
        self.assertEqual(self.js("return document.querySelector('#chat-log .msg.assistant .md strong').textContent"), "there")
        self.assertEqual(self.js("return document.querySelectorAll('#chat-log .msg.assistant .md li').length"), 2)
        request = self.server.requests[0]
        self.assertEqual(request.path, "/v1/chat/completions")
        self.assertIs(request.body["stream"], True)
        self.assertEqual(request.body["model"], "test-model")
        self.assertEqual(request.body["messages"][-1], {"role": "user", "content": "Say hello"})
        stored = self.stored_current()
        self.assertEqual([m["role"] for m in stored["messages"]], ["user", "assistant"])
        self.assertEqual(stored["title"], "Say hello")
        # The conversation is listed and opens again from storage.
        conv_id = stored["id"]
        self.js("VeskWorkspace.newChat()")
        self.js("VeskWorkspace.open(arguments[0])", conv_id)
        self.assertIn("Hello there", self.log_text())
        self.shot("chat-reply")

    def test_computer_use_loop_runs_each_tool_shows_it_and_gets_the_final_answer(self):
        self.computer({"operation": "enable", "value": "true"})
        self.computer({"operation": "policy", "value": "ask"})
        self.addCleanup(self.computer, {"operation": "enable", "value": "false"})
        self.server.play(
            tool_call("mac_apps"),
            tool_call("mac_screenshot"),
            tool_call("mac_action", {"action": "click", "x": 5, "y": 5}),
            text("I clicked the top left corner. All done."))
        self.send("Click the corner of my screen")
        # The click waits for the person, as the policy "ask" says.
        allow = self.wait_for("document.querySelector('#chat-log .step[data-tool=\"mac_action\"] .step-allow')", timeout=40)
        self.shot("chat-ask")
        self.wd.click(allow)
        self.wait_idle(timeout=60)

        requests = self.server.wait_for_requests(4)
        offered = {t["function"]["name"]: t["function"] for t in requests[0].body["tools"]}
        self.assertTrue({"mac_screenshot", "mac_action", "mac_apps", "mac_open"} <= set(offered))
        self.assertEqual(offered["mac_action"]["parameters"]["required"], ["action"])
        self.assertIn("click", offered["mac_action"]["parameters"]["properties"]["action"]["enum"])

        def tool_results(req):
            return [m for m in req.body["messages"] if m["role"] == "tool"]

        apps = json.loads(tool_results(requests[1])[-1]["content"])
        self.assertIs(apps["ok"], True)
        self.assertIn("apps", apps)
        shot = json.loads(tool_results(requests[2])[-1]["content"])
        self.assertIs(shot["ok"], True, shot)
        self.assertGreater(shot["width"], 0)
        # The screenshot itself reaches the model as an image part.
        images = [p for m in requests[2].body["messages"] if isinstance(m.get("content"), list)
                  for p in m["content"] if p.get("type") == "image_url"]
        self.assertEqual(len(images), 1)
        self.assertTrue(images[0]["image_url"]["url"].startswith("data:image/jpeg;base64,/9j/"))
        click = json.loads(tool_results(requests[3])[-1]["content"])
        self.assertEqual(click.get("action"), "click", click)
        self.assertIs(click["ok"], True)
        # Each assistant turn's tool call is answered with its own id.
        calls = [m for m in requests[3].body["messages"] if m["role"] == "assistant" and m.get("tool_calls")]
        answered = [m["tool_call_id"] for m in tool_results(requests[3])]
        self.assertEqual([m["tool_calls"][0]["id"] for m in calls], answered)

        states = self.js("return [...document.querySelectorAll('#chat-log .step')].map(s => [s.dataset.tool, s.dataset.state])")
        self.assertEqual(states, [["mac_apps", "done"], ["mac_screenshot", "done"], ["mac_action", "done"]])
        self.assertEqual(self.js("return document.querySelectorAll('#chat-log .step-shot').length"), 2)
        self.assertIn("All done.", self.log_text())
        self.shot("chat-computer-use")
        # Saved without the images, with every step's result.
        stored = self.stored_current()
        self.assertEqual([m["role"] for m in stored["messages"]],
                         ["user", "assistant", "tool", "assistant", "tool", "assistant", "tool", "assistant"])
        self.assertFalse(any("image" in m for m in stored["messages"]))

    def test_policy_never_and_a_declined_action_run_nothing(self):
        self.computer({"operation": "enable", "value": "true"})
        self.addCleanup(self.computer, {"operation": "policy", "value": "ask"})
        self.addCleanup(self.computer, {"operation": "enable", "value": "false"})
        for policy, decline in (("deny", False), ("ask", True)):
            with self.subTest(policy=policy):
                self.computer({"operation": "policy", "value": policy})
                self.js("VeskWorkspace.newChat()")
                self.server.play(tool_call("mac_open", {"target": "https://example.com"}), text("Understood."))
                self.send("Open example.com")
                if decline:
                    self.wd.click(self.wait_for("document.querySelector('#chat-log .step-deny')", timeout=30))
                self.wait_idle()
                result = json.loads([m for m in self.server.wait_for_requests(2)[1].body["messages"]
                                     if m["role"] == "tool"][-1]["content"])
                self.assertIs(result["ok"], False)
                self.assertIn("declined" if decline else "does not allow", result["error"])
                state = self.js("return document.querySelector('#chat-log .step').dataset.state")
                self.assertEqual(state, "declined" if decline else "denied")

    def test_stop_in_the_middle_of_a_tool_loop_ends_it_at_once(self):
        self.computer({"operation": "enable", "value": "true"})
        self.addCleanup(self.computer, {"operation": "enable", "value": "false"})
        gate = threading.Event()
        self.addCleanup(gate.set)
        self.server.play(tool_call("mac_apps"), tool_call("mac_apps"),
                         text("Still looking and never finishing", gate=gate), text("must never be asked"))
        self.send("Keep looking at my apps")
        self.wait_for("document.querySelectorAll('#chat-log .step[data-state=\"done\"]').length === 2", timeout=30)
        self.wait_for("document.querySelector('#chat-log .msg.streaming .md').textContent.includes('Still')", timeout=20)
        self.wd.click(self.wd.find_element("#chat-stop"))
        self.wait_idle(timeout=5)
        self.assertEqual(len(self.server.requests), 3)
        self.assertIn("Stopped.", self.log_text())
        self.assertFalse(self.js("return document.getElementById('chat-stop').hidden === false"))
        # What came before Stop is kept, with the partial reply.
        stored = self.stored_current()
        self.assertEqual([m["role"] for m in stored["messages"]],
                         ["user", "assistant", "tool", "assistant", "tool", "assistant"])
        self.assertTrue(stored["messages"][-1].get("partial"))
        gate.set()
        time.sleep(0.5)
        self.assertEqual(len(self.server.requests), 3)

    def test_a_looping_model_stops_at_the_step_limit_and_malformed_calls_never_run(self):
        self.computer({"operation": "enable", "value": "true"})
        self.addCleanup(self.computer, {"operation": "enable", "value": "false"})
        self.configure(maxSteps=2)
        self.server.play(
            tool_call("mac_apps", raw='{"oops": '),             # not JSON
            tool_call("mac_delete_everything"),                 # no such tool
            tool_call("mac_action", {"action": "click", "x": "left"}),  # wrong type
            tool_calls(("mac_apps", {}), ("mac_apps", {}), ("mac_apps", {})),
            text("should not be needed"))
        self.send("Loop forever")
        self.wait_idle(timeout=40)
        requests = self.server.wait_for_requests(4)
        time.sleep(0.5)
        self.assertEqual(len(self.server.requests), 4)

        def last_result(req):
            return json.loads([m for m in req.body["messages"] if m["role"] == "tool"][-1]["content"])

        cases = [(1, "not valid JSON"), (2, 'no tool named "mac_delete_everything"'), (3, '"x" of mac_action must be a number')]
        for index, words in cases:
            with self.subTest(words=words):
                result = last_result(requests[index])
                self.assertIs(result["ok"], False)
                self.assertIn(words, result["error"])
        states = self.js("return [...document.querySelectorAll('#chat-log .step')].map(s => s.dataset.state)")
        self.assertEqual(states, ["malformed", "malformed", "malformed", "done", "done", "limit"])
        notice = self.js("return document.querySelector('#chat-log .notice.limit').textContent")
        self.assertIn("2", notice)
        # The step limit is the person's setting, shown where it stopped.
        self.assertIn("limit", notice)

    def test_the_anthropic_protocol_streams_text_and_tool_use_with_the_screenshot_as_an_image(self):
        self.computer({"operation": "enable", "value": "true"})
        self.addCleanup(self.computer, {"operation": "enable", "value": "false"})
        self.configure(kind="anthropic", baseUrl=self.server.base_url.removesuffix("/v1"))
        self.server.play(tool_call("mac_screenshot"), text("I can see *your* screen."))
        self.send("Look at my screen")
        self.wait_idle(timeout=40)
        first, second = self.server.wait_for_requests(2)
        self.assertEqual(first.path, "/v1/messages")
        self.assertEqual(first.headers.get("anthropic-version"), "2023-06-01")
        self.assertIn("mac_screenshot", [t["name"] for t in first.body["tools"]])
        self.assertEqual(first.body["messages"], [{"role": "user", "content": [{"type": "text", "text": "Look at my screen"}]}])
        assistant, results = second.body["messages"][1:]
        self.assertEqual(assistant["content"][0]["type"], "tool_use")
        block = results["content"][0]
        self.assertEqual(block["type"], "tool_result")
        self.assertEqual(block["tool_use_id"], assistant["content"][0]["id"])
        self.assertEqual([c["type"] for c in block["content"]], ["text", "image"])
        self.assertEqual(block["content"][1]["source"]["media_type"], "image/jpeg")
        self.assertEqual(self.js("return document.querySelector('#chat-log .msg.assistant:last-child .md em').textContent"), "your")

    def test_page_events_put_drafts_files_and_commands_where_a_person_expects(self):
        self.js("window.dispatchEvent(new CustomEvent('vesk-draft', {detail: 'Line one \"quoted\"\\nline two'}))")
        self.assertEqual(self.js("return document.getElementById('chat-input').value"), 'Line one "quoted"\nline two')
        self.assertEqual(self.js("return document.activeElement.id"), "chat-input")
        self.js("document.getElementById('chat-input').value = ''")
        notes = "bm90ZXMgZm9yIHRoZSBtb2RlbA=="  # "notes for the model"
        self.js("window.dispatchEvent(new CustomEvent('vesk-dropped-files', {detail: arguments[0]}))",
                [{"name": "notes.txt", "type": "text/plain", "data": notes},
                 {"name": "photo.png", "type": "image/png", "data": "iVBORw0KGgo="}])  # a PNG signature, no image
        self.wait_for("document.querySelector('#chat-composer .error-line')")
        self.assertEqual(self.js("return [...document.querySelectorAll('#chat-attachments .chip-name')].map(c => c.textContent)"),
                         ["notes.txt"])
        self.assertIn("photo.png", self.js("return document.querySelector('#chat-composer .error-line').textContent"))
        self.server.play(text("Read it."))
        self.send("Here is a file")
        self.wait_idle()
        sent = self.server.requests[0].body["messages"][-1]["content"]
        self.assertTrue(sent.startswith("Here is a file"))
        self.assertIn("notes for the model", sent)
        conv = self.js("return VeskWorkspace.current().id")
        self.js("window.dispatchEvent(new CustomEvent('vesk-command', {detail: 'new-chat'}))")
        self.assertIsNone(self.js("return VeskWorkspace.current()"))
        self.js("window.dispatchEvent(new CustomEvent('vesk-command', {detail: 'search'}))")
        self.assertEqual(self.js("return document.activeElement.id"), "chat-search")
        self.js("window.dispatchEvent(new CustomEvent('vesk-command', {detail: 'main-chat'}))")
        self.assertEqual(self.js("return VeskWorkspace.current().id"), conv)

    def drop(self, files):
        """Dispatches "vesk-dropped-files" as the shell does."""
        self.js("window.dispatchEvent(new CustomEvent('vesk-dropped-files', {detail: arguments[0]}))", files)

    def chips(self):
        return self.js("return [...document.querySelectorAll('#chat-attachments .chip')].map(c => [c.dataset.kind, c.querySelector('.chip-name').textContent])")

    def test_dropped_images_reach_the_model_as_images_in_each_protocol_and_are_not_kept(self):
        notes = base64.b64encode(b"the notes").decode()
        self.drop([{"name": "pixel.png", "type": "image/png", "data": PNG},
                   {"name": "archive.zip", "type": "application/zip", "data": base64.b64encode(b"PK\x03\x04 zip").decode()},
                   {"name": "notes.txt", "type": "text/plain", "data": notes}])
        self.wait_for("document.querySelectorAll('#chat-attachments .chip').length === 2")
        self.assertEqual(self.chips(), [["image", "pixel.png"], ["text", "notes.txt"]])
        refusal = self.wait_for("document.querySelector('#chat-composer .error-line').textContent")
        self.assertIn("archive.zip", refusal)
        self.assertNotIn("pixel.png", refusal)
        # An image over the limit is refused by name, never silently dropped.
        self.js("""const big = btoa('\\x89PNG\\r\\n\\x1a\\n' + '\\0'.repeat(5 * 1024 * 1024));
                   window.dispatchEvent(new CustomEvent('vesk-dropped-files', {detail: [{name: 'huge.png', type: 'image/png', data: big}]}))""")
        self.assertIn("huge.png", self.wait_for(
            "document.querySelector('#chat-composer .error-line').textContent.includes('huge.png') && "
            "document.querySelector('#chat-composer .error-line').textContent"))
        self.assertEqual(len(self.chips()), 2)
        self.shot("chat-image-attached")

        self.server.play(text("A single pixel."))
        self.send("What is in this picture?")
        self.wait_idle()
        content = self.server.requests[0].body["messages"][-1]["content"]
        self.assertEqual(content[0], {"type": "image_url", "image_url": {"url": "data:image/png;base64," + PNG}})
        self.assertEqual([p["type"] for p in content], ["image_url", "text"])
        self.assertTrue(content[1]["text"].startswith("What is in this picture?"))
        self.assertIn("the notes", content[1]["text"])
        self.assertEqual(self.js("return document.querySelectorAll('#chat-log .msg.user img.msg-image').length"), 1)
        self.assertEqual(self.chips(), [])
        # Saved with the image's name and type only, so the store stays small.
        conv = self.js("return VeskWorkspace.current().id")
        raw = self.js("return localStorage.getItem('vesk.chat.c.' + arguments[0])", conv)
        self.assertNotIn(PNG, raw)
        self.assertEqual(json.loads(raw)["messages"][0]["images"], [{"name": "pixel.png", "type": "image/png"}])
        # An export names the image where it was sent.
        self.assertIn("**You:** [image pixel.png] What is in this picture?",
                      self.js("return VeskChatExport.asMarkdown(VeskWorkspace.current())"))

        # The Anthropic protocol, with the type taken from the bytes, not from the drop.
        self.configure(kind="anthropic", baseUrl=self.server.base_url.removesuffix("/v1"))
        self.js("VeskWorkspace.newChat()")
        self.drop([{"name": "anim.GIF", "type": "", "data": GIF}])
        self.wait_for("document.querySelectorAll('#chat-attachments .chip').length === 1")
        self.server.play(text("A tiny GIF."))
        self.send("And this one?")
        self.wait_idle()
        self.assertEqual(self.server.requests[0].body["messages"][-1]["content"], [
            {"type": "image", "source": {"type": "base64", "media_type": "image/gif", "data": GIF}},
            {"type": "text", "text": "And this one?"}])

        # Opened again after a reload, the conversation says the image is not kept
        # and the model is told so, with no image part.
        self.configure()
        self.js("location.reload()")
        self.wait_for(READY, timeout=30)
        self.js("VeskWorkspace.open(arguments[0])", conv)
        self.assertIn("pixel.png (sent, not kept)", self.log_text())
        self.server.play(text("It was a pixel."))
        self.send("Do you still see it?")
        self.wait_idle()
        first = self.server.requests[0].body["messages"][1]
        self.assertEqual(first["role"], "user")
        self.assertIsInstance(first["content"], str)
        self.assertTrue(first["content"].startswith("What is in this picture?"))
        self.assertIn("[The image pixel.png was attached here; it is no longer available.]", first["content"])
        self.assertIn("It was a pixel.", self.log_text())

    def record_window_posts(self):
        """From now on keeps every "veskWindow" post of the page in window.__posts
        (the shell still gets each one)."""
        # The page holds the handler's object, so the engine keeps giving out this
        # same object with its replaced method rather than a fresh one.
        self.js("""if (!window.__veskWindowHandler) {
                     const h = window.__veskWindowHandler = window.webkit.messageHandlers.veskWindow;
                     const original = h.postMessage.bind(h);
                     h.postMessage = (body) => { window.__posts.push(JSON.parse(JSON.stringify(body))); return original(body); };
                   }
                   window.__posts = [];""")

    def window_posts(self, name):
        return self.js("return window.__posts.filter((p) => p.name === arguments[0])", name)

    def workspace_window(self):
        """The X window of the workspace (the widest visible window of the app)."""
        pid = self.wd.app_pids()[0]
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                             capture_output=True, text=True, timeout=20).stdout.split()
        width = lambda w: int(dict(line.split("=", 1) for line in subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", w], capture_output=True, text=True, timeout=20).stdout.split())["WIDTH"])
        return max(out, key=width)

    def test_the_floating_button_shows_the_work_and_unread_answers_set_the_badge(self):
        ws = self.workspace_window()
        subprocess.run(["xdotool", "windowactivate", "--sync", ws], timeout=20)
        self.wait_for("document.visibilityState === 'visible' && document.hasFocus()")
        # Answers of earlier tests that arrived while the window had no focus count as read.
        self.js("""for (const x of VeskChatStore.list()) {
                     if (x.unread && !x.damaged) { const c = VeskChatStore.get(x.id); c.unread = false; VeskChatStore.save(c); }
                   }""")
        # The launcher badge the shell sends on the session bus.
        monitor = subprocess.Popen(["dbus-monitor", "--session",
                                    "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'"],
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(monitor.stdout.close)
        self.addCleanup(monitor.wait, 10)
        self.addCleanup(monitor.terminate)
        bus = []
        threading.Thread(target=lambda: bus.extend(iter(monitor.stdout.readline, "")), daemon=True).start()
        signals = lambda: "".join(bus).split("signal time=")[1:]
        visible_count = lambda n: any(re.search(r'"count"\s+variant\s+int64 %d\b' % n, b) and
                                      re.search(r'"count-visible"\s+variant\s+boolean true', b) for b in signals())
        time.sleep(0.5)  # the monitor is listening

        companion_thinking = {"name": "companion", "value": "Vesk", "state": "thinking"}
        companion_cleared = {"name": "companion", "value": "Vesk"}
        # An answer read as it arrives leaves no unread mark.
        self.record_window_posts()
        self.server.play(text("Answered while you watch."))
        self.send("Watching")
        self.wait_idle()
        self.assertEqual(self.window_posts("companion"), [companion_thinking, companion_cleared])
        self.assertEqual(self.window_posts("badge")[-1], {"name": "badge", "value": ""})

        # One that arrives while the workspace is minimised sets the badge, and
        # coming back clears it.
        gate = threading.Event()
        self.addCleanup(gate.set)
        self.record_window_posts()
        self.server.play(text("Answered while you were away.", gate=gate))
        self.send("Going away")
        self.wait_for("document.querySelector('#chat-log .msg.streaming')")
        self.assertEqual(self.window_posts("companion"), [companion_thinking])
        subprocess.run(["xdotool", "windowminimize", "--sync", ws], timeout=20)
        self.wait_for("!document.hasFocus() || document.visibilityState === 'hidden'")
        gate.set()
        self.wait_idle()
        self.assertEqual(self.window_posts("companion"), [companion_thinking, companion_cleared])
        self.assertEqual(self.window_posts("badge")[-1], {"name": "badge", "value": "1"})
        self.assertTrue(self.js("return VeskWorkspace.current().unread"))
        self.assertTrue(wait_until(lambda: visible_count(1)), f"no launcher badge of 1 on the bus: {signals()}")
        # The list marks the conversation as unread too.
        self.assertTrue(self.js("return !!document.querySelector('#chat-list .conv-open[aria-current=\"true\"] .dot')"))

        subprocess.run(["xdotool", "windowactivate", "--sync", ws], timeout=20)
        self.wait_for("window.__posts.filter((p) => p.name === 'badge').pop().value === ''")
        self.assertFalse(self.js("return VeskWorkspace.current().unread"))
        self.assertFalse(self.stored_current()["unread"])
        self.assertFalse(self.js("return !!document.querySelector('#chat-list .conv-open[aria-current=\"true\"] .dot')"))
        self.assertTrue(wait_until(lambda: re.search(r'"count-visible"\s+variant\s+boolean false', signals()[-1])),
                        f"the launcher badge was not cleared: {signals()[-1:]}")

    def test_only_the_newest_attached_images_go_along_again_and_the_rest_are_named(self):
        # Five images over three messages: the newest four are sent as images, the
        # oldest is named in its message's text; an image-only message has no empty text.
        messages = [
            {"role": "user", "text": "first", "images": [{"name": "a.png", "type": "image/png", "data": "AAAA"}]},
            {"role": "assistant", "text": "ok", "calls": []},
            {"role": "user", "text": "second", "images": [{"name": "b.png", "type": "image/png", "data": "BBBB"},
                                                         {"name": "c.gif", "type": "image/gif", "data": "CCCC"}]},
            {"role": "assistant", "text": "ok", "calls": []},
            {"role": "user", "text": "", "images": [{"name": "d.webp", "type": "image/webp", "data": "DDDD"},
                                                   {"name": "e.jpg", "type": "image/jpeg", "data": "EEEE"}]},
        ]
        openai = self.js("return VeskProvider.wire.openaiMessages('system', arguments[0])", messages)
        self.assertEqual(openai[1], {"role": "user", "content":
                                     "first\n\n[The image a.png was attached here; it is no longer available.]"})
        self.assertEqual(openai[3]["content"], [
            {"type": "image_url", "image_url": {"url": "data:image/png;base64,BBBB"}},
            {"type": "image_url", "image_url": {"url": "data:image/gif;base64,CCCC"}},
            {"type": "text", "text": "second"}])
        self.assertEqual([p["image_url"]["url"] for p in openai[5]["content"]],
                         ["data:image/webp;base64,DDDD", "data:image/jpeg;base64,EEEE"])
        anthropic = self.js("return VeskProvider.wire.anthropicMessages(arguments[0])", messages)
        self.assertEqual(anthropic[0]["content"], [
            {"type": "text", "text": "first\n\n[The image a.png was attached here; it is no longer available.]"}])
        self.assertEqual(anthropic[4]["content"], [
            {"type": "image", "source": {"type": "base64", "media_type": "image/webp", "data": "DDDD"}},
            {"type": "image", "source": {"type": "base64", "media_type": "image/jpeg", "data": "EEEE"}}])

    def test_a_model_that_refuses_images_is_told_of_them_in_words_from_then_on(self):
        from model_server import carries_image
        self.addCleanup(setattr, self.server, "text_only", False)
        withheld = "[The image {} was attached here; it was left out because the model did not accept it.]"

        def sent(prompt, *turns):
            self.server.play(*turns)
            self.send(prompt)
            self.wait_idle()
            return self.server.requests

        def notices(kind):
            return self.js("return [...document.querySelectorAll('#chat-log .notice')].filter((n) => n.dataset.kind === arguments[0])"
                           ".map((n) => n.textContent)", kind)

        # A model that reads images gets the image again with each request, and a
        # failure that says nothing about images (a refused key) keeps it.
        self.drop([{"name": "pixel.png", "type": "image/png", "data": PNG}])
        self.wait_for("document.querySelectorAll('#chat-attachments .chip').length === 1")
        for prompt, turn in (("What is in this picture?", text("A pixel.")), ("Look again.", text("Still a pixel.")),
                             ("And now?", error(401, '{"error": {"message": "bad key"}}'))):
            with self.subTest(prompt=prompt):
                self.assertTrue(carries_image(sent(prompt, turn)[0].body))
        self.assertEqual(notices("images"), [])

        # The person switches to a model without vision: the request with the image
        # is refused, the person is told why once, and the conversation goes on.
        self.server.text_only = True
        refused = sent("Once more?", text("never played"))
        self.assertEqual(len(refused), 1)
        self.assertTrue(carries_image(refused[0].body))
        self.assertIn("HTTP 400", notices("error")[-1])
        self.assertIn("image input is not supported", notices("error")[-1])
        told = notices("images")
        self.assertEqual(len(told), 1)
        self.assertIn("pixel.png", told[0])
        self.shot("chat-images-refused")
        for prompt, answer in (("Tell me a joke then.", "Why did the pixel blush?"), ("Another one.", "It saw the RGB.")):
            with self.subTest(prompt=prompt):
                requests = sent(prompt, text(answer))
                self.assertEqual(len(requests), 1)
                body = requests[0].body
                self.assertFalse(carries_image(body))
                users = [m["content"] for m in body["messages"] if m["role"] == "user"]
                self.assertEqual(users[0], "What is in this picture?\n\n" + withheld.format("pixel.png"))
                self.assertEqual(users[-1], prompt)
                self.assertIn(answer, self.log_text())
        self.assertEqual(len(notices("images")), 1)
        # Nothing said is lost: every question, both notices, and the image's name.
        stored = self.stored_current()["messages"]
        self.assertEqual([m["text"] for m in stored if m["role"] == "user"],
                         ["What is in this picture?", "Look again.", "And now?", "Once more?",
                          "Tell me a joke then.", "Another one."])
        self.assertEqual([m["kind"] for m in stored if m["role"] == "notice"], ["error", "error", "images"])
        self.assertEqual(stored[0]["images"], [{"name": "pixel.png", "type": "image/png"}])
        self.assertEqual(self.js("return document.querySelectorAll('#chat-log .msg.user img.msg-image').length"), 1)

        # The same through the Anthropic protocol, from the first request on.
        self.configure(kind="anthropic", baseUrl=self.server.base_url.removesuffix("/v1"))
        self.js("VeskWorkspace.newChat()")
        self.drop([{"name": "anim.gif", "type": "image/gif", "data": GIF}])
        self.wait_for("document.querySelectorAll('#chat-attachments .chip').length === 1")
        self.assertTrue(carries_image(sent("And this one?", text("never played"))[0].body))
        self.assertIn("anim.gif", notices("images")[0])
        body = sent("Say hello.", text("Hello."))[0].body
        self.assertFalse(carries_image(body))
        self.assertEqual(body["messages"][0]["content"], [
            {"type": "text", "text": "And this one?\n\n" + withheld.format("anim.gif")},
            {"type": "text", "text": "Say hello."}])
        self.assertIn("Hello.", self.log_text())

    def test_a_screenshot_the_model_refuses_goes_as_its_text_result_from_then_on(self):
        from model_server import carries_image
        self.computer({"operation": "enable", "value": "true"})
        self.addCleanup(self.computer, {"operation": "enable", "value": "false"})
        self.addCleanup(setattr, self.server, "text_only", False)
        self.server.text_only = True
        self.server.play(tool_call("mac_screenshot"), text("never played"))
        self.send("Look at my screen")
        self.wait_idle(timeout=40)
        asked, refused = self.server.wait_for_requests(2)
        self.assertFalse(carries_image(asked.body))
        self.assertTrue(carries_image(refused.body))
        told = self.js("return [...document.querySelectorAll('#chat-log .notice[data-kind=\"images\"]')].map((n) => n.textContent)")
        self.assertEqual(len(told), 1)
        self.assertIn("the latest screenshots", told[0])
        self.server.play(text("Then I will ask you what it shows."))
        self.send("Go on without it.")
        self.wait_idle()
        body = self.server.wait_for_requests(1)[0].body
        self.assertFalse(carries_image(body))
        result = json.loads([m for m in body["messages"] if m["role"] == "tool"][0]["content"])
        self.assertIs(result["ok"], True)
        self.assertEqual(body["messages"][-1], {"role": "user", "content": "Go on without it."})
        self.assertIn("Then I will ask you what it shows.", self.log_text())
        self.assertEqual(self.js("return document.querySelectorAll('#chat-log .notice[data-kind=\"images\"]').length"), 1)

    def test_search_finds_what_was_said_not_only_titles(self):
        make = """const [title, texts] = arguments; const c = VeskChatStore.create('workspace'); c.title = title;
                  texts.forEach((text, i) => c.messages.push({role: i % 2 ? 'assistant' : 'user', text, calls: [], at: 1}));
                  VeskChatStore.save(c); return c.id;"""
        trip = self.js(make, "Trip plans", ["Where should we go?", "Consider the Lighthouse museum by the harbour, then lunch."])
        food = self.js(make, "Groceries", ["Milk and bread, please.", "Noted."])
        photos = self.js(make, "Lighthouse photos", ["Sort them by date."])
        self.addCleanup(lambda: self.js("[...arguments].forEach((id) => VeskChatStore.remove(id))", trip, food, photos))
        self.js("VeskWorkspace.newChat()")
        search = self.wd.find_element("#chat-search")
        listed = "[...document.querySelectorAll('#chat-list li.conv')].map((li) => li.dataset.id)"

        def find(words):
            self.js("arguments[0].value = ''", search)
            self.wd.send_keys(search, words)
            # The list follows once typing pauses.
            self.wait_for(f"document.getElementById('chat-list').dataset.query === {json.dumps(words)}")
            return self.js(f"return {listed}")

        cases = [
            ("LIGHTHOUSE", [trip, photos]),    # a title and a reply, whatever the case
            ("bread", [food]),                 # only what the person said
            ("museum by the", [trip]),         # words across spaces
            ("zebra", []),
        ]
        for words, wanted in cases:
            with self.subTest(words=words):
                self.assertEqual(sorted(find(words)), sorted(wanted))
        self.assertEqual(self.js("return document.querySelector('#chat-list .empty').textContent"), "No conversation matches.")
        # A match in what was said shows those words; a title match needs none.
        find("lighthouse")
        self.assertEqual(self.js("return document.querySelector(`#chat-list li[data-id='${arguments[0]}'] .conv-snippet mark`).textContent", trip),
                         "Lighthouse")
        self.assertIn("museum", self.js("return document.querySelector(`#chat-list li[data-id='${arguments[0]}'] .conv-snippet`).textContent", trip))
        self.assertFalse(self.js("return !!document.querySelector(`#chat-list li[data-id='${arguments[0]}'] .conv-snippet`)", photos))
        self.shot("chat-search")
        # What is said later is found too.
        find("bread")
        self.wd.click(self.wd.find_element(f"#chat-list li[data-id='{food}'] .conv-open"))
        self.server.play(text("A zebra crossing is near the shop."))
        self.send("Anything else?")
        self.wait_idle()
        self.assertEqual(find("ZEBRA crossing"), [food])

        # More matches than one page: the first 50 are shown, the rest one page
        # at a time from a button the keyboard reaches, and a new search starts over.
        many = self.js("""const ids = [];
            for (let i = 0; i < 60; i++) {
              const c = VeskChatStore.create('workspace'); c.title = 'Airship ' + i;
              c.messages.push({role: 'user', text: 'Tell me about the zeppelin number ' + i, at: 1});
              VeskChatStore.save(c); ids.push(c.id);
            }
            return ids;""")
        self.addCleanup(lambda: self.js("arguments[0].forEach((id) => VeskChatStore.remove(id))", many))
        more = "document.querySelector('#chat-list .more-results')"
        self.assertEqual(len(find("zeppelin")), 50)
        self.assertEqual(self.js(f"return {more}.textContent"), "Show more results (10 more)")
        self.js(f"{more}.scrollIntoView()")
        self.shot("chat-search-more")
        self.js(f"{more}.focus()")
        self.wd.send_keys(self.wd.find_element("#chat-list .more-results"), "\ue007")
        self.wait_for(f"{listed}.length === 60")
        self.assertEqual(sorted(self.js(f"return {listed}")), sorted(many))
        self.assertFalse(self.js(f"return !!{more}"))
        self.assertEqual(self.js("return document.activeElement.closest('li.conv').dataset.id"),
                         self.js(f"return {listed}[50]"))
        self.assertEqual(len(find("bread")), 1)
        self.assertEqual(len(find("zeppelin")), 50)
        self.assertEqual(len(find("zeppelin number 1")), 11)  # one page: no button
        self.assertFalse(self.js(f"return !!{more}"))
        # Escape empties the search and lists every conversation again.
        self.wd.send_keys(search, "\ue00c")
        self.wait_for(f"{listed}.length >= 63")

    def test_earlier_messages_show_a_page_at_a_time_from_the_keyboard(self):
        # 30 rounds of a question, a tool step, its result and an answer: the
        # last page would begin at a step result, so it begins at its step.
        conv = self.js("""const c = VeskChatStore.create('workspace'); c.title = 'Long';
            for (let i = 0; i < 30; i++) {
              c.messages.push({role: 'user', text: 'Question ' + i, at: 1});
              c.messages.push({role: 'assistant', text: '', calls: [{id: 'c' + i, name: 'mac_apps', arguments: '{}'}], at: 1});
              c.messages.push({role: 'tool', callId: 'c' + i, name: 'mac_apps', text: '{"apps":[],"ok":true}', ok: true, at: 1});
              c.messages.push({role: 'assistant', text: 'Answer ' + i, calls: [], at: 1});
            }
            VeskChatStore.save(c); return c.id;""")
        self.addCleanup(lambda: self.js("VeskChatStore.remove(arguments[0])", conv))
        self.js("VeskWorkspace.open(arguments[0])", conv)
        questions = "[...document.querySelectorAll('#chat-log .msg.user')].map((m) => m.textContent.replace(/\\d\\d:\\d\\d.*$/, ''))"
        earlier = "document.querySelector('#chat-log .show-earlier')"
        self.assertEqual(self.js(f"return {earlier}.textContent"), "Show earlier messages (69)")
        self.assertEqual(self.js(f"return {questions}"), [f"Question {i}" for i in range(18, 30)])
        for label in ("Show earlier messages (19)", None):
            self.js(f"{earlier}.focus()")
            self.wd.send_keys(self.wd.find_element("#chat-log .show-earlier"), "\ue007")
            if label:
                self.wait_for(f"{earlier}.textContent === {json.dumps(label)}")
                self.assertEqual(self.js("return document.activeElement.className"), "link-button show-earlier")
            else:
                self.wait_for(f"!{earlier}")
                self.assertEqual(self.js("return document.activeElement.id"), "chat-log")
        # Every message once, in order, each step with its result.
        self.assertEqual(self.js(f"return {questions}"), [f"Question {i}" for i in range(30)])
        self.assertEqual(self.js("return [...document.querySelectorAll('#chat-log .step')].map((s) => s.dataset.state)"), ["done"] * 30)
        self.assertEqual(self.js("return [...document.querySelectorAll('#chat-log .msg.assistant .md')].filter((m) => !m.hidden).length"), 30)

    def test_a_conversation_is_renamed_and_deleted_from_the_list_with_the_keyboard(self):
        self.server.play(text("Fine."))
        self.send("Old title")
        self.wait_idle()
        conv = self.js("return VeskWorkspace.current().id")
        item = f"#chat-list li[data-id='{conv}']"
        # The actions show once the item has the keyboard focus.
        self.js(f"document.querySelector(\"{item} .conv-open\").focus()")
        self.wd.click(self.wd.find_element(item + " .conv-rename"))
        field = self.wd.find_element(item + " .conv-rename-field")
        self.js("arguments[0].value = ''", field)
        self.wd.send_keys(field, "New title\ue007")
        self.wait_for(f"document.querySelector(\"{item} .conv-title\").textContent === 'New title'")
        self.assertEqual(self.js("return document.getElementById('chat-title').textContent"), "New title")
        self.assertEqual(self.stored_current()["title"], "New title")
        self.assertEqual(self.js("return document.activeElement.className"), "conv-open")
        # Escape keeps the conversation; confirming deletes it and what was saved.
        for confirm in (False, True):
            self.js(f"document.querySelector(\"{item} .conv-open\").focus()")
            self.wd.click(self.wd.find_element(item + " .conv-delete"))
            yes = self.wd.find_element(item + " .conv-delete-yes")
            self.assertEqual(self.js("return document.activeElement.className"), "danger conv-delete-yes")
            if confirm:
                self.wd.click(yes)
            else:
                self.wd.send_keys(yes, "\ue00c")
            self.wait_for(f"!document.querySelector(\"{item} .conv-delete-yes\")")
            self.assertEqual(self.js(f"return !!document.querySelector(\"{item}\")"), not confirm)
            self.assertEqual(self.js("return localStorage.getItem('vesk.chat.c.' + arguments[0]) !== null", conv), not confirm)
        self.assertIsNone(self.js("return VeskWorkspace.current()"))

    def test_a_conversation_exports_as_markdown_through_the_save_panel(self):
        self.server.play(text("An answer worth **keeping**."))
        self.send("Export me")
        self.wait_idle()
        conv = self.js("return VeskWorkspace.current().id")
        target = os.path.join(self.dirs.root, "exported.md")
        windows = lambda: set(subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                                             capture_output=True, text=True).stdout.split())
        before = windows()
        item = f"#chat-list li[data-id='{conv}']"
        self.wd.click(self.wd.find_element(item + " .conv-open"))
        self.wd.click(self.wd.find_element(item + " .conv-export"))
        self.assertTrue(wait_until(lambda: windows() - before, 20), "no save panel appeared")
        panel = (windows() - before).pop()
        time.sleep(0.5)
        subprocess.run(["xdotool", "windowactivate", "--sync", panel], timeout=20)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], timeout=20)
        subprocess.run(["xdotool", "type", "--delay", "20", target], timeout=60)
        subprocess.run(["xdotool", "key", "Return"], timeout=20)
        self.wait_for("[...document.querySelectorAll('#chat-log .notice.ok')].some(n => n.textContent.includes('Exported to'))", timeout=20)
        with open(target, encoding="utf-8") as f:
            saved = f.read()
        self.assertTrue(saved.startswith("# Export me\n"))
        self.assertIn("**You:** Export me", saved)
        self.assertIn("**Vesk:** An answer worth **keeping**.", saved)

    def test_markup_from_the_model_renders_as_text_and_runs_no_script(self):
        self.js("delete window.__pwned")
        self.server.play(text('Look: <script>window.__pwned = 1</script><img src=x onerror="window.__pwned = 2">'
                              '<b onclick="window.__pwned = 3">bold?</b> [link](javascript:window.__pwned=4) **real bold**'))
        self.send("Show me some HTML")
        self.wait_idle()
        time.sleep(0.3)
        self.assertIsNone(self.js("return window.__pwned === undefined ? null : window.__pwned"))
        md = "document.querySelector('#chat-log .msg.assistant .md')"
        self.assertEqual(self.js(f"return {md}.querySelectorAll('script, img, b, [onclick], [onerror]').length"), 0)
        shown = self.js(f"return {md}.textContent")
        self.assertIn("<script>window.__pwned = 1</script>", shown)
        self.assertIn('<b onclick="window.__pwned = 3">', shown)
        self.assertEqual(self.js(f"return {md}.querySelector('strong').textContent"), "real bold")
        self.assertFalse(self.js(f"return [...{md}.querySelectorAll('a')].some(a => (a.getAttribute('href') || '').startsWith('javascript'))"))

    def test_the_key_is_sent_to_the_provider_but_never_kept_in_page_storage(self):
        key = "sk-test-" + os.urandom(8).hex()
        self.js("const f = VeskProvider.renderSettings(); f.id = 'test-provider'; document.body.append(f);")
        self.addCleanup(lambda: self.js("const f = document.getElementById('test-provider'); if (f) f.remove();"))
        # An address that is not a http(s) URL is refused with a clear message.
        address = self.wd.find_element("#test-provider #provider-address")
        self.js("arguments[0].value = ''", address)
        self.wd.send_keys(address, "ftp://example.com")
        self.wd.click(self.wd.find_element("#test-provider #provider-save"))
        refusal = self.wait_for("document.querySelector('#test-provider .error-line').textContent")
        self.assertIn("http://", refusal)
        self.js("arguments[0].value = ''", address)
        self.wd.send_keys(address, self.server.base_url)
        self.wd.send_keys(self.wd.find_element("#test-provider #provider-key"), key)
        self.wd.click(self.wd.find_element("#test-provider #provider-save"))
        self.wait_for("document.querySelector('#test-provider #provider-status').textContent === 'Saved.'")
        self.wait_for("document.querySelector('#test-provider #provider-key-state').textContent === 'A key is saved.'")
        self.assertEqual(self.js("return document.querySelector('#test-provider #provider-key').value"), "")

        self.server.play(text("Authorised."))
        self.send("Use my key")
        self.wait_idle()
        self.assertEqual(self.server.requests[0].headers.get("authorization"), "Bearer " + key)
        dump = self.js_async(DUMP_STORAGE)
        self.assertFalse(dump.startswith("ERROR"), dump)
        self.assertIn("vesk.chat.provider", dump)
        self.assertNotIn(key, dump)
        # The key is kept through "veskCredentials".
        kind, slot = self.call("veskCredentials", {"operation": "read"})
        self.assertEqual(json.loads(slot)["providerKey"], key)
        done = self.js_async("const d = arguments[0]; VeskProvider.writeKey('').then(() => VeskProvider.readKey()).then((k) => d('key=' + k), (e) => d('ERROR ' + e))")
        self.assertEqual(done, "key=")
        self.assertEqual(self.call("veskCredentials", {"operation": "read"}), ("value", ""))

    def test_a_failing_or_silent_server_shows_an_error_and_keeps_the_conversation(self):
        self.configure(timeoutSeconds=2)
        self.server.play(text("First answer."))
        self.send("First question")
        self.wait_idle()
        cases = [
            (error(500), "HTTP 500"),
            (hang(8), "did not answer within 2 seconds"),
            (error(401, '{"error": {"message": "bad key"}}'), "refused the key"),
        ]
        for turn, words in cases:
            with self.subTest(words=words):
                self.server.play(turn)
                self.send("Question while it fails")
                self.wait_idle(timeout=20)
                notice = self.js("const n = [...document.querySelectorAll('#chat-log .notice.error')].pop(); return n && n.textContent")
                self.assertIn(words, notice or "")
        self.shot("chat-errors")
        self.server.play(text("Back again."))
        self.send("Are you back?")
        self.wait_idle()
        # Every question and the answers around the failures are still there, and
        # the model sees the whole conversation again.
        messages = self.server.requests[0].body["messages"]
        self.assertEqual([m["content"] for m in messages if m["role"] == "user"],
                         ["First question"] + ["Question while it fails"] * 3 + ["Are you back?"])
        self.assertIn("First answer.", self.log_text())
        self.assertIn("Back again.", self.log_text())
        roles = [m["role"] for m in self.stored_current()["messages"]]
        self.assertEqual(roles.count("notice"), 3)

    def test_a_bad_address_is_shown_in_the_conversation(self):
        self.configure(baseUrl="not a url")
        self.send("Hello?")
        notice = self.wait_for("document.querySelector('#chat-log .notice.error')")
        self.assertIn("http://", self.wd.element_text(notice))
        self.assertEqual(self.js("return document.getElementById('chat-input').value"), "Hello?")
        self.configure(baseUrl="http://127.0.0.1:9/v1")  # nothing listens there
        self.js("document.getElementById('chat-input').value = ''")
        self.send("Anyone?")
        self.wait_idle()
        self.assertIn("Could not reach", self.log_text())

    def test_a_damaged_store_is_reported_and_left_as_it_was(self):
        good = self.js("""
            const c = VeskChatStore.create('workspace'); c.title = 'Kept safe';
            c.messages.push({role: 'user', text: 'keep me', at: 1});
            VeskChatStore.save(c); return c.id;""")
        self.js("localStorage.setItem('vesk.chat.c.broken', '{not json'); localStorage.setItem('vesk.chat.index', '[oops');")
        self.addCleanup(lambda: self.js("localStorage.removeItem('vesk.chat.c.broken')"))
        self.js("location.reload()")
        self.wait_for(READY, timeout=30)
        titles = self.js("return [...document.querySelectorAll('#chat-list .conv-title')].map(e => e.textContent)")
        self.assertIn("Kept safe", titles)
        self.assertIn("Damaged conversation", titles)
        self.assertIn("rebuilt", self.js("return document.getElementById('chat-store-problem').textContent"))
        self.js("VeskWorkspace.open('broken')")
        self.assertIn("damaged", self.log_text())
        self.assertEqual(self.js("return localStorage.getItem('vesk.chat.c.broken')"), "{not json")
        self.js("VeskWorkspace.open(arguments[0])", good)
        self.assertIn("keep me", self.log_text())

    def test_a_full_store_says_so_and_loses_nothing_saved(self):
        self.server.play(text("Saved answer."))
        self.send("Before the store fills")
        self.wait_idle()
        before = self.stored_current()
        # Fills the page's storage to the last few bytes, in ever smaller pieces.
        filled = self.js("""
            let n = 0, total = 0;
            for (const size of [262144, 16384, 1024, 64, 1]) {
              try { for (;;) { localStorage.setItem('vesk.test.' + n, 'x'.repeat(size)); n++; total += size; if (total > 1e8) return -1; } } catch (e) {}
            }
            return total;""")
        self.addCleanup(lambda: self.js(
            "Object.keys(localStorage).filter(k => k.startsWith('vesk.test.')).forEach(k => localStorage.removeItem(k))"))
        self.assertGreater(filled, 0, "the page's storage never filled")
        self.server.play(text("An answer that cannot be saved. " * 20))
        self.send("After the store is full")
        self.wait_idle()
        problem = self.js("return document.getElementById('chat-store-problem').textContent")
        self.assertIn("full", problem)
        self.assertIn("An answer that cannot be saved.", self.log_text())
        self.assertEqual(self.stored_current(), before)

    def test_a_reply_is_read_aloud_and_the_microphone_shows_only_with_dictation(self):
        self.server.play(text("A reply long enough to be read aloud for a little while, sentence after sentence. " * 3))
        self.send("Read to me")
        self.wait_idle()
        read = self.wait_for("document.querySelector('#chat-log .msg.assistant .read-aloud:not([hidden])')")
        speech = self.events("vesk-speech")
        self.wd.click(read)
        self.wait_for("document.querySelector('#chat-log .read-aloud').getAttribute('aria-pressed') === 'true'")
        self.wait_for("document.querySelector('#chat-log .read-aloud').textContent === 'Stop reading'")
        self.wd.click(read)
        ended = speech.wait_for_count(1)
        self.assertIs(ended[0]["finished"], False)
        self.wait_for("document.querySelector('#chat-log .read-aloud').getAttribute('aria-pressed') === 'false'")
        # The microphone is offered exactly when this build answers for dictation.
        kind, reply = self.call("veskDictation", {"operation": "status"})
        installed = not (kind == "error" and "is not available" in reply)
        self.js("return VeskVoice.canDictate()")
        shown = self.js_async("VeskVoice.canDictate().then(() => arguments[0](!document.querySelector('#chat-composer .mic').hidden))")
        self.assertEqual(shown, installed)

    def test_quick_chat_answers_in_its_panel_and_tells_the_workspace(self):
        # Long enough that the panel must grow past its smallest height.
        self.server.play(text("Quick answer.\n\n" + "\n\n".join(f"Point {i} of the answer." for i in range(1, 9))))
        kind, state = self.call("veskShortcut", {"operation": "write", "code": "49", "modifiers": "6144"})
        self.addCleanup(self.call, "veskShortcut", {"operation": "reset"})
        changed = self.events("vesk-conversations-changed")
        before = set(self.wd.window_handles())
        subprocess.run(["xdotool", "key", "ctrl+alt+space"], check=True, timeout=20)
        self.assertTrue(wait_until(lambda: set(self.wd.window_handles()) - before, 20), "no quick chat panel")
        quick = (set(self.wd.window_handles()) - before).pop()
        self.wd.switch_to_window(quick)
        self.wait_for("document.readyState === 'complete' && location.hash === '#/quick' && document.getElementById('quick-input')", timeout=30)
        self.configure()
        self.wait_for("document.visibilityState === 'visible'")
        small = self.js("return window.innerHeight")
        self.wd.send_keys(self.wd.find_element("#quick-input"), "Quick question\ue007")
        self.wait_for("document.querySelector('#quick-answer .md') && document.querySelector('#quick-answer .md').textContent.includes('Quick answer.')", timeout=20)
        self.assertEqual(self.js("return document.getElementById('quick-question').textContent"), "Quick question")
        self.shot("quick-chat")
        self.assertEqual(self.server.requests[0].body.get("tools"), None)
        # The panel grew with the answer ("quick-size"), and Escape hides it ("quick-close").
        self.wait_for(f"window.innerHeight > {small}")
        self.wd.send_keys(self.wd.find_element("#quick-input"), "\ue00c")
        self.wait_for("document.visibilityState === 'hidden'")
        self.wd.switch_to_window(self.workspace)
        changed.wait_for_count(1)
        self.wait_for("[...document.querySelectorAll('#chat-list .conv-title')].some(e => e.textContent === 'Quick question')")


if __name__ == "__main__":
    unittest.main()
