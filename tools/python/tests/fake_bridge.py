"""A stand-in for the bridge that sends chosen WebSocket messages: frames the
library cannot make on demand (timestamps across the 32-bit wrap, ids with
flag bits) and messages it never sends. Listens on a free loopback port."""

import base64
import hashlib
import socket
import struct
import threading
from typing import List, Optional, Tuple

_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
OPCODE_TEXT, OPCODE_BINARY, OPCODE_CLOSE = 1, 2, 8


def _frame(opcode: int, payload: bytes) -> bytes:
    # Server frames are not masked; the payloads here stay under 126 bytes.
    return bytes([0x80 | opcode, len(payload)]) + payload


class FakeBridge:
    """Accepts one client, answers its handshake, sends messages (opcode,
    payload), then closes with close_status (a close frame) or, when that is
    None, by closing the socket. Given stall, it reads nothing more from the
    client until stall is set, as a bridge whose bus takes no frames."""

    def __init__(self, messages: List[Tuple[int, bytes]], close_status: Optional[int] = None,
                 close_reason: bytes = b"", stall: Optional[threading.Event] = None) -> None:
        self._listener = socket.create_server(("127.0.0.1", 0))
        if stall is not None:
            # A small window, so that a client that sends fills it soon.
            self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.port = self._listener.getsockname()[1]
        self._messages = messages
        self._close = None if close_status is None else struct.pack("!H", close_status) + close_reason
        self._stall = stall
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self) -> None:
        client, _ = self._listener.accept()
        with client:
            request = b""
            while b"\r\n\r\n" not in request:
                request += client.recv(4096)
            key = next(line.split(b":", 1)[1].strip() for line in request.split(b"\r\n")
                       if line.lower().startswith(b"sec-websocket-key:"))
            accept = base64.b64encode(hashlib.sha1(key + _GUID).digest())
            client.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                           b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            for opcode, payload in self._messages:
                client.sendall(_frame(opcode, payload))
            if self._stall is not None:
                self._stall.wait()
            if self._close is not None:
                client.sendall(_frame(OPCODE_CLOSE, self._close))
                client.recv(4096)  # the client's answering close

    def close(self) -> None:
        self._thread.join(10)
        self._listener.close()
