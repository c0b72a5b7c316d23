"""A loopback model server for the chat tests: it speaks the OpenAI-compatible
chat-completions streaming protocol (server-sent events of
"chat.completion.chunk" objects, tool calls as "tool_calls" deltas) and, at
the path ".../messages", the Anthropic messages streaming protocol, and plays
a script of answers, one per request, that each test sets.

    server = ModelServer(); server.start()
    server.play([text("Hello"), tool_call("mac_apps"), error(500), hang(10)])
    ... server.requests  # the parsed JSON bodies, with their headers

Hostile and broken answers (the block at the end: a stream cut short, an
endless line, a trickle, a web page instead of a stream, ...) are turns too.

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
                    if isinstance(turn, Hostile):
                        turn.respond(self, server)
                    elif self.path.endswith("/messages"):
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


# -- hostile and broken answers --------------------------------------------------
# What a broken or hostile server answers, for the tests of the page's stream
# reader (test_web_stream.py). Each is a turn that writes its whole HTTP answer
# itself, in either protocol (the request's path tells which); each sends a
# bounded amount, then stops by itself, when the page goes away, or at shutdown.

HOLD_SECONDS = 60.0  # the longest a hostile answer keeps its connection open


class Hostile(Turn):
    """A turn that answers by itself: respond(handler, server)."""

    def respond(self, h: BaseHTTPRequestHandler, server: ModelServer) -> None:
        raise NotImplementedError


def _head(h: BaseHTTPRequestHandler, content_type: str | None, length: int | None = None, status: int = 200) -> None:
    h.send_response(status)
    h.cors()  # type: ignore[attr-defined]
    if content_type is not None:
        h.send_header("Content-Type", content_type)
    if length is not None:
        h.send_header("Content-Length", str(length))
    h.end_headers()


def _send(h: BaseHTTPRequestHandler, data: bytes) -> None:
    h.wfile.write(data)
    h.wfile.flush()


def _openai_chunk(delta: dict[str, Any], finish: str | None = None) -> bytes:
    event = {"id": "chatcmpl-test", "object": "chat.completion.chunk", "created": int(time.time()),
             "model": "test-model", "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
    return b"data: " + json.dumps(event).encode() + b"\n\n"


def _anthropic_event(kind: str, data: dict[str, Any]) -> bytes:
    data = dict(data, type=kind)
    return f"event: {kind}\ndata: {json.dumps(data)}\n\n".encode()


class _Raw(Hostile):
    def __init__(self, content_type: str | None, body: bytes, status: int = 200):
        super().__init__()
        self.content_type, self.body, self.status = content_type, body, status

    def respond(self, h, server):
        _head(h, self.content_type, len(self.body), self.status)
        _send(h, self.body)


def raw_answer(content_type: str | None, body: str | bytes, status: int = 200) -> Turn:
    """Any body with any content type (None: no Content-Type header)."""
    return _Raw(content_type, body.encode() if isinstance(body, str) else body, status)


LOGIN_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Sign in \u2013 Example Gateway</title>
<style>body { font-family: sans-serif; }</style><script>window.secret = 1;</script></head>
<body><form action="/login"><h1>Please sign in</h1><input name="user"><input type="password" name="pw"></form></body></html>
"""


def login_page() -> Turn:
    """A proxy's HTML login page, answered with 200."""
    return raw_answer("text/html; charset=utf-8", LOGIN_PAGE)


class _Completion(Hostile):
    def __init__(self, content: str, calls: list[dict[str, Any]]):
        super().__init__()
        self.content, self.calls = content, calls

    def respond(self, h, server):
        if h.path.endswith("/messages"):
            blocks: list[dict[str, Any]] = [{"type": "text", "text": self.content}] if self.content else []
            blocks += [{"type": "tool_use", "id": f"toolu_json_{i}", "name": c["name"], "input": json.loads(c["arguments"])}
                       for i, c in enumerate(self.calls)]
            body = {"id": "msg_test", "type": "message", "role": "assistant", "model": "test-model", "content": blocks,
                    "stop_reason": "tool_use" if self.calls else "end_turn", "usage": {"input_tokens": 1, "output_tokens": 1}}
        else:
            message: dict[str, Any] = {"role": "assistant", "content": self.content or None}
            if self.calls:
                message["tool_calls"] = [{"id": f"call_json_{i}", "type": "function",
                                          "function": {"name": c["name"], "arguments": c["arguments"]}}
                                         for i, c in enumerate(self.calls)]
            body = {"id": "chatcmpl-test", "object": "chat.completion", "created": int(time.time()), "model": "test-model",
                    "choices": [{"index": 0, "message": message, "finish_reason": "tool_calls" if self.calls else "stop"}]}
        data = json.dumps(body).encode()
        _head(h, "application/json", len(data))
        _send(h, data)


def json_completion(content: str = "", *calls: tuple[str, Any]) -> Turn:
    """The whole answer as one JSON document, as a server that ignores
    stream:true sends it (a chat completion, or an Anthropic message)."""
    return _Completion(content, [{"name": n, "arguments": json.dumps(a if a is not None else {})} for n, a in calls])


class _Cut(Hostile):
    def __init__(self, content: str, pieces: int):
        super().__init__()
        self.content, self.pieces = content, pieces

    def respond(self, h, server):
        _head(h, "text/event-stream")
        size = max(1, -(-len(self.content) // max(1, self.pieces)))
        parts = [self.content[i:i + size] for i in range(0, len(self.content), size)]
        if h.path.endswith("/messages"):
            _send(h, _anthropic_event("message_start", {"message": {"id": "msg_test", "role": "assistant", "content": []}}))
            _send(h, _anthropic_event("content_block_start", {"index": 0, "content_block": {"type": "text", "text": ""}}))
            for part in parts:
                _send(h, _anthropic_event("content_block_delta", {"index": 0, "delta": {"type": "text_delta", "text": part}}))
        else:
            _send(h, _openai_chunk({"role": "assistant", "content": ""}))
            for part in parts:
                _send(h, _openai_chunk({"content": part}))
        # The connection closes here: no finish reason, no [DONE], no message_stop.


def cut_stream(content: str, pieces: int = 4) -> Turn:
    """A stream that ends (the connection closes) before its end marker."""
    return _Cut(content, pieces)


class _ToolIndex(Hostile):
    def __init__(self, index: Any):
        super().__init__()
        self.index = index

    def respond(self, h, server):
        _head(h, "text/event-stream")
        _send(h, _openai_chunk({"role": "assistant", "content": "Calling a tool."}))
        _send(h, _openai_chunk({"tool_calls": [{"index": self.index, "id": "call_far", "type": "function",
                                                "function": {"name": "mac_apps", "arguments": "{}"}}]}))
        _send(h, _openai_chunk({}, "tool_calls"))
        _send(h, b"data: [DONE]\n\n")


def tool_index(index: Any = 4294967294) -> Turn:
    """A tool call numbered far beyond any real answer (OpenAI protocol)."""
    return _ToolIndex(index)


class _EndlessLine(Hostile):
    def __init__(self, limit: int):
        super().__init__()
        self.limit = limit

    def respond(self, h, server):
        _head(h, "text/event-stream")
        _send(h, _openai_chunk({"role": "assistant", "content": ""}))
        _send(h, b'data: {"choices": [{"index": 0, "delta": {"content": "')
        piece = b"a" * 65536
        sent = 0
        while sent < self.limit and not server.release.is_set():
            _send(h, piece)
            sent += len(piece)
        # Then silence, with the line still open.
        server.release.wait(HOLD_SECONDS)


def endless_line(limit: int = 256 * 1024 * 1024) -> Turn:
    """One server-sent line that never ends: `limit` bytes without a line
    break, then the connection held open."""
    return _EndlessLine(limit)


class _Trickle(Hostile):
    def __init__(self, kind: str, interval: float, seconds: float):
        super().__init__()
        self.kind, self.interval, self.seconds = kind, interval, seconds

    def respond(self, h, server):
        _head(h, "text/event-stream")
        _send(h, _openai_chunk({"role": "assistant", "content": ""}))
        if self.kind == "content":
            _send(h, _openai_chunk({"content": "Slowly"}))
        end = time.monotonic() + self.seconds
        n = 0
        while time.monotonic() < end and not server.release.wait(self.interval):
            n += 1
            if self.kind == "comment":
                _send(h, b": still here\n")
            elif self.kind == "bytes":
                _send(h, b"data: {" if n == 1 else b" ")
            elif self.kind == "empty":
                _send(h, _openai_chunk({}))
            elif self.kind == "content":
                _send(h, _openai_chunk({"content": "."}))


def trickle(kind: str, interval: float = 0.3, seconds: float = HOLD_SECONDS) -> Turn:
    """A stream kept open by a trickle, for `seconds`: "comment" (keep-alive
    comments), "bytes" (a line that grows a byte at a time), "empty" (complete
    events that carry nothing) or "content" (one character at a time)."""
    return _Trickle(kind, interval, seconds)


class _Paced(Hostile):
    def __init__(self, content: str, pieces: int, seconds: float):
        super().__init__()
        self.content, self.pieces, self.seconds = content, pieces, seconds

    def respond(self, h, server):
        _head(h, "text/event-stream")
        _send(h, _openai_chunk({"role": "assistant", "content": ""}))
        size = max(1, -(-len(self.content) // max(1, self.pieces)))
        start = time.monotonic()
        count = -(-len(self.content) // size)
        for n, i in enumerate(range(0, len(self.content), size)):
            due = start + self.seconds * n / count
            if server.release.wait(max(0.0, due - time.monotonic())):
                return
            _send(h, _openai_chunk({"content": self.content[i:i + size]}))
        _send(h, _openai_chunk({}, "stop"))
        _send(h, b"data: [DONE]\n\n")


def paced_text(content: str, pieces: int, seconds: float) -> Turn:
    """A whole answer whose pieces are spread evenly over `seconds` (OpenAI protocol)."""
    return _Paced(content, pieces, seconds)
