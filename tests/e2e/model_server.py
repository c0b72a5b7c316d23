"""A loopback model server for the chat tests: it speaks the OpenAI-compatible
chat-completions streaming protocol (server-sent events of
"chat.completion.chunk" objects, tool calls as "tool_calls" deltas) and, at
the path ".../messages", the Anthropic messages streaming protocol, and plays
a script of answers, one per request, that each test sets.

    server = ModelServer(); server.start()
    server.play([text("Hello"), tool_call("mac_apps"), error(500), hang(10)])
    ... server.requests  # the parsed JSON bodies, with their headers

It answers CORS preflights, since the page posts from the vesk://app origin.
"""

from __future__ import annotations

import json
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Any


@dataclass
class Turn:
    """One scripted answer."""
    text: str = ""
    calls: list[dict[str, Any]] = field(default_factory=list)
    status: int = 200
    error_body: str = ""
    hang: float = 0.0           # seconds to stay silent before anything is sent
    gate: threading.Event | None = None  # after the first text piece, wait for this
    pieces: int = 4             # how many deltas the text is cut into


def text(content: str, *, pieces: int = 4, gate: threading.Event | None = None) -> Turn:
    return Turn(text=content, pieces=pieces, gate=gate)


def tool_call(name: str, arguments: Any = None, *, raw: str | None = None, call_id: str | None = None) -> Turn:
    """A turn asking for one tool; `raw` sends the arguments text as it is."""
    args = raw if raw is not None else json.dumps(arguments if arguments is not None else {})
    return Turn(calls=[{"name": name, "arguments": args, "id": call_id}])


def tool_calls(*calls: tuple[str, Any]) -> Turn:
    return Turn(calls=[{"name": n, "arguments": json.dumps(a if a is not None else {}), "id": None} for n, a in calls])


def error(status: int, body: str = '{"error": {"message": "scripted failure"}}') -> Turn:
    return Turn(status=status, error_body=body)


def hang(seconds: float) -> Turn:
    return Turn(hang=seconds, text="too late")


# What llama.cpp's server answers a request with an image for a model without vision.
IMAGE_REFUSAL = json.dumps({"error": {"code": 400, "type": "invalid_request_error",
                                      "message": "image input is not supported by this model"}})


def carries_image(body: Any) -> bool:
    """Whether a request body holds an image part, in either protocol."""
    if isinstance(body, dict):
        if body.get("type") in ("image_url", "image"):
            return True
        return any(carries_image(v) for v in body.values())
    if isinstance(body, list):
        return any(carries_image(v) for v in body)
    return False


@dataclass
class Request:
    path: str
    headers: dict[str, str]
    body: dict[str, Any]


class ModelServer:
    def __init__(self) -> None:
        self.script: list[Turn] = []
        self.requests: list[Request] = []
        self.lock = threading.Lock()
        self.arrived = threading.Condition(self.lock)
        self.httpd: ThreadingHTTPServer | None = None
        self.thread: threading.Thread | None = None
        self.release = threading.Event()  # ends every hang and gate at shutdown
        # As a server whose model reads no images: a request carrying one is
        # refused with 400 and uses up no scripted answer.
        self.text_only = False

    @property
    def base_url(self) -> str:
        assert self.httpd is not None
        return f"http://127.0.0.1:{self.httpd.server_address[1]}/v1"

    def start(self) -> "ModelServer":
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *_args) -> None:
                pass

            def cors(self) -> None:
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Methods", "POST, OPTIONS")
                asked = self.headers.get("Access-Control-Request-Headers")
                self.send_header("Access-Control-Allow-Headers", asked or "content-type, authorization")
                self.send_header("Access-Control-Max-Age", "600")

            def do_OPTIONS(self) -> None:  # noqa: N802
                self.send_response(204)
                self.cors()
                self.end_headers()

            def do_POST(self) -> None:  # noqa: N802
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length)
                try:
                    body = json.loads(raw or b"{}")
                except ValueError:
                    body = {"unparsable": raw.decode("utf-8", "replace")}
                refused = server.text_only and carries_image(body)
                with server.lock:
                    server.requests.append(Request(self.path, {k.lower(): v for k, v in self.headers.items()}, body))
                    if refused:
                        turn = Turn(status=400, error_body=IMAGE_REFUSAL)
                    else:
                        turn = server.script.pop(0) if server.script else Turn(text="(no more scripted answers)")
                    server.arrived.notify_all()
                try:
                    if self.path.endswith("/messages"):
                        server.answer_anthropic(self, turn)
                    else:
                        server.answer(self, turn)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        return self

    def stop(self) -> None:
        self.release.set()
        if self.httpd:
            self.httpd.shutdown()
            self.httpd.server_close()
            self.httpd = None

    def play(self, *turns: Turn) -> None:
        """Replaces the script and forgets earlier requests."""
        with self.lock:
            self.script = list(turns)
            self.requests = []

    def wait_for_requests(self, count: int, timeout: float = 20.0) -> list[Request]:
        end = time.monotonic() + timeout
        with self.lock:
            while len(self.requests) < count:
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{len(self.requests)} request(s) reached the model server, wanted {count}")
                self.arrived.wait(left)
            return list(self.requests)

    # -- answering ---------------------------------------------------------

    def answer(self, h: BaseHTTPRequestHandler, turn: Turn) -> None:
        if turn.hang and self.release.wait(turn.hang):
            return
        if turn.status != 200:
            data = turn.error_body.encode()
            h.send_response(turn.status)
            h.cors()  # type: ignore[attr-defined]
            h.send_header("Content-Type", "application/json")
            h.send_header("Content-Length", str(len(data)))
            h.end_headers()
            h.wfile.write(data)
            return
        h.send_response(200)
        h.cors()  # type: ignore[attr-defined]
        h.send_header("Content-Type", "text/event-stream")
        h.send_header("Cache-Control", "no-cache")
        h.end_headers()

        def chunk(delta: dict[str, Any], finish: str | None = None) -> None:
            event = {"id": "chatcmpl-test", "object": "chat.completion.chunk", "created": int(time.time()),
                     "model": "test-model", "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
            h.wfile.write(b"data: " + json.dumps(event).encode() + b"\n\n")
            h.wfile.flush()

        chunk({"role": "assistant", "content": ""})
        if turn.text:
            n = max(1, turn.pieces)
            size = max(1, -(-len(turn.text) // n))
            parts = [turn.text[i:i + size] for i in range(0, len(turn.text), size)]
            for i, part in enumerate(parts):
                chunk({"content": part})
                if i == 0 and turn.gate is not None:
                    turn.gate.wait(30)
                    if self.release.is_set():
                        return
        for index, call in enumerate(turn.calls):
            call_id = call.get("id") or f"call_{index}_{len(self.requests)}"
            chunk({"tool_calls": [{"index": index, "id": call_id, "type": "function",
                                   "function": {"name": call["name"], "arguments": ""}}]})
            args = call["arguments"]
            # Arguments arrive in pieces, as real servers send them.
            for i in range(0, len(args), 7):
                chunk({"tool_calls": [{"index": index, "function": {"arguments": args[i:i + 7]}}]})
        chunk({}, "tool_calls" if turn.calls else "stop")
        h.wfile.write(b"data: [DONE]\n\n")
        h.wfile.flush()

    def answer_anthropic(self, h: BaseHTTPRequestHandler, turn: Turn) -> None:
        if turn.hang and self.release.wait(turn.hang):
            return
        if turn.status != 200:
            self.answer(h, turn)
            return
        h.send_response(200)
        h.cors()  # type: ignore[attr-defined]
        h.send_header("Content-Type", "text/event-stream")
        h.end_headers()

        def event(kind: str, data: dict[str, Any]) -> None:
            data["type"] = kind
            h.wfile.write(f"event: {kind}\ndata: {json.dumps(data)}\n\n".encode())
            h.wfile.flush()

        event("message_start", {"message": {"id": "msg_test", "role": "assistant", "content": []}})
        index = 0
        if turn.text:
            event("content_block_start", {"index": index, "content_block": {"type": "text", "text": ""}})
            size = max(1, -(-len(turn.text) // max(1, turn.pieces)))
            for i in range(0, len(turn.text), size):
                event("content_block_delta", {"index": index, "delta": {"type": "text_delta", "text": turn.text[i:i + size]}})
            event("content_block_stop", {"index": index})
            index += 1
        for n, call in enumerate(turn.calls):
            call_id = call.get("id") or f"toolu_{n}_{len(self.requests)}"
            event("content_block_start", {"index": index, "content_block": {"type": "tool_use", "id": call_id,
                                                                            "name": call["name"], "input": {}}})
            args = call["arguments"]
            for i in range(0, len(args), 7):
                event("content_block_delta", {"index": index, "delta": {"type": "input_json_delta",
                                                                        "partial_json": args[i:i + 7]}})
            event("content_block_stop", {"index": index})
            index += 1
        event("message_delta", {"delta": {"stop_reason": "tool_use" if turn.calls else "end_turn"}})
        event("message_stop", {})
