"""OrlixBus: a python-can bus on the WebSocket bridge of OrlixCore.

Every frame the library receives comes in as a can.Message; bus.send() puts
a frame on the robot's bus through the bridge. Any program written for
python-can works with it, its logger, viewer and player included:

    bus = can.Bus(interface="orlix", channel="localhost:7244")

Threads: recv() and send() may run on different threads (a can.Notifier
receives while the program sends); the WebSocket connection keeps one lock
for reading and one for writing. shutdown() may come from any thread: it
wakes a recv() that waits, which then raises CanOperationError.

With receive_own_messages=True, as python-can's interfaces take it, recv()
also returns each frame this bus sent (is_rx False), since the bridge
mirrors only what the library receives.
"""

import collections
import select
import socket
import struct
import threading
import time
from typing import Any, Optional, Tuple

import can
import websocket
from can.exceptions import (
    CanInitializationError,
    CanOperationError,
    CanTimeoutError,
)

from . import wire
from .channel import parse_channel

# How long one read or write of the socket may stall once it has begun, when
# the bridge stops reading or stops in the middle of a message. A read that
# stalls gives up for this call only (the part read is kept); a write that
# stalls leaves a broken message on the connection, which ends the bus.
STALL_SECONDS = 10.0
# How long opening the connection may take.
CONNECT_SECONDS = 5.0

_CLOSE_MEANINGS = {
    1000: "normal closure",
    1001: "going away",
    1002: "protocol error",
    1003: "unsupported data",
    1006: "closed without a close frame",
    1009: "message too big",
    1011: "internal error",
}


def _describe_close(payload: bytes) -> str:
    if len(payload) < 2:
        return "no status"
    (code,) = struct.unpack_from("!H", payload)
    text = f"status {code}"
    if code in _CLOSE_MEANINGS:
        text += f" ({_CLOSE_MEANINGS[code]})"
    reason = payload[2:].decode("utf-8", "replace")
    return f'{text}, reason "{reason}"' if reason else text


class OrlixBus(can.BusABC):
    """The frames of an OrlixCore library, through its bridge on port 7244.

    :param channel: HOST[:PORT] of the bridge, "[IPV6]:PORT" for an IPv6
        address; default localhost:7244.
    :param can_filters: applied to received frames as python-can documents
        for every bus (see can.BusABC.set_filters).
    :param receive_own_messages: if True, recv() also returns the frames
        this bus sent, stamped with the library's clock as last seen,
        moved on by the time since (0 before the first frame came).
    :raises ValueError: if the channel is not HOST[:PORT].
    :raises can.CanInitializationError: if the bridge cannot be reached.
    """

    def __init__(
        self,
        channel: Optional[str] = None,
        can_filters: Optional[can.typechecking.CanFilters] = None,
        **kwargs: Any,
    ) -> None:
        self._endpoint = parse_channel(channel)
        self.channel_info = f"OrlixCore bridge at {self._endpoint}"
        self._unwrap = wire.TimestampUnwrapper()
        self._failure: Optional[str] = None
        self._closed = False
        self._close_lock = threading.Lock()
        # Held by send() from the write to the bridge until its own frame is
        # queued, so that recv() never returns a device's answer before the
        # frame it answers.
        self._send_lock = threading.Lock()
        self._receive_own = bool(kwargs.get("receive_own_messages", False))
        self._own: "collections.deque[can.Message]" = collections.deque()
        # The library's clock at the last frame received, and this host's then.
        self._clock_seen = (0.0, time.monotonic())
        try:
            self._ws = websocket.create_connection(
                self._endpoint.url(), timeout=CONNECT_SECONDS, enable_multithread=True
            )
        except (websocket.WebSocketException, OSError) as e:
            raise CanInitializationError(
                f"cannot connect to the bridge at {self._endpoint}: {e}"
            ) from e
        self._ws.settimeout(STALL_SECONDS)
        # Written by shutdown() and by a send of a frame recv() is to return,
        # to wake a recv() that waits in select().
        self._wake_reader, self._wake_writer = socket.socketpair()
        # A full pair already wakes the reader: a write never waits.
        self._wake_writer.setblocking(False)
        try:
            super().__init__(channel=str(self._endpoint), can_filters=can_filters, **kwargs)
        except BaseException:
            self.shutdown()
            raise

    # -- receiving ---------------------------------------------------------

    def _recv_internal(self, timeout: Optional[float]) -> Tuple[Optional[can.Message], bool]:
        sock = self._usable_socket()
        if self._own:
            return self._own.popleft(), False
        ready, _, _ = select.select(
            [sock, self._wake_reader], [], [], None if timeout is None else max(timeout, 0)
        )
        if self._closed:
            raise CanOperationError(f"the bus on the bridge at {self._endpoint} was shut down")
        if self._wake_reader in ready:
            # A frame of our own was sent (shutdown wakes it too, handled above).
            self._wake_reader.recv(4096)
            if self._own:
                return self._own.popleft(), False
        if sock not in ready:
            return None, False
        if self._receive_own:
            # A send under way queues its own frame first: it comes before
            # whatever arrived in answer to it.
            with self._send_lock:
                pass
            if self._own:
                return self._own.popleft(), False
        try:
            opcode, payload = self._ws.recv_data()
        except websocket.WebSocketTimeoutException:
            # The rest of a message is late; what came of it is kept for the next call.
            return None, False
        except (websocket.WebSocketException, OSError) as e:
            self._fail(f"lost the connection to the bridge at {self._endpoint}: {e or type(e).__name__}")
        if opcode == websocket.ABNF.OPCODE_CLOSE:
            self._fail(
                f"the bridge at {self._endpoint} closed the connection: {_describe_close(payload)}"
            )
        frame = wire.decode_mirror(payload) if opcode == websocket.ABNF.OPCODE_BINARY else None
        if frame is None:
            kind = "binary" if opcode == websocket.ABNF.OPCODE_BINARY else "text"
            self._fail(
                f"the bridge at {self._endpoint} sent a {len(payload)}-byte {kind} message; "
                f"a frame mirror message is binary, {wire.MIRROR_MIN_SIZE} to "
                f"{wire.MIRROR_MAX_SIZE} bytes"
            )
        timestamp = self._unwrap(frame.timestamp_ms) / 1000.0
        self._clock_seen = (timestamp, time.monotonic())
        message = can.Message(
            timestamp=timestamp,
            arbitration_id=frame.arbitration_id & wire.EXTENDED_ID_MASK,
            is_extended_id=True,
            dlc=len(frame.data),
            data=frame.data,
            is_rx=True,
            # The library serves one bus, bus 0 of its records: python-can's
            # writers name it can0 (candump log) or channel 1 (ASC, BLF).
            channel=0,
        )
        return message, False

    # -- sending -----------------------------------------------------------

    def send(self, msg: can.Message, timeout: Optional[float] = None) -> None:
        """Puts msg on the robot's bus through the bridge, which answers
        nothing: a frame the HAL refuses is not reported.

        :raises ValueError: for a frame the bridge cannot carry (remote,
            error or CAN FD frames, more than 8 data bytes).
        :raises can.CanTimeoutError: if the bridge takes no data for timeout
            seconds, or stalls during the write (which ends the bus).
        :raises can.CanOperationError: if the connection is gone.
        """
        if msg.is_remote_frame or msg.is_error_frame or msg.is_fd:
            raise ValueError("the bridge carries classic CAN data frames only")
        payload = wire.encode_send_request(msg.arbitration_id, bytes(msg.data or b""))
        sock = self._usable_socket()
        _, writable, _ = select.select([], [sock], [], timeout)
        if not writable:
            raise CanTimeoutError(
                f"the bridge at {self._endpoint} took no data for {timeout} s"
            )
        with self._send_lock:
            self._write_and_queue_own(payload, msg)

    def _write_and_queue_own(self, payload: bytes, msg: can.Message) -> None:
        try:
            self._ws.send_binary(payload)
        except websocket.WebSocketTimeoutException as e:
            self._fail(f"a send to the bridge at {self._endpoint} stalled: {e}", CanTimeoutError)
        except (websocket.WebSocketException, OSError) as e:
            self._fail(f"lost the connection to the bridge at {self._endpoint}: {e or type(e).__name__}")
        if self._receive_own:
            library_time, seen_at = self._clock_seen
            self._own.append(
                can.Message(
                    timestamp=library_time + (time.monotonic() - seen_at),
                    arbitration_id=msg.arbitration_id,
                    is_extended_id=msg.is_extended_id,
                    dlc=len(msg.data or b""),
                    data=bytes(msg.data or b""),
                    is_rx=False,
                    channel=0,
                )
            )
            try:
                self._wake_writer.send(b"\1")
            except OSError:
                pass

    # -- ending ------------------------------------------------------------

    def shutdown(self) -> None:
        """Closes the connection with a normal close; safe to call more than
        once and from any thread."""
        with self._close_lock:
            if self._closed:
                return
            self._closed = True
        try:
            self._wake_writer.send(b"\0")
        except OSError:
            pass
        if self._failure is None:
            try:
                self._ws.close(status=websocket.STATUS_NORMAL, timeout=1.0)
            except (websocket.WebSocketException, OSError):
                pass
        self._ws.shutdown()
        self._wake_reader.close()
        self._wake_writer.close()
        super().shutdown()

    def _usable_socket(self) -> socket.socket:
        """The connection's socket; raises CanOperationError when the bus was
        shut down or its connection failed."""
        if self._failure is not None:
            raise CanOperationError(self._failure)
        sock = self._ws.sock
        if self._closed or sock is None:
            raise CanOperationError(f"the bus on the bridge at {self._endpoint} was shut down")
        return sock

    def _fail(self, reason: str, error: type = CanOperationError) -> None:
        """Ends the connection and raises error with reason; later calls
        raise CanOperationError with the same reason."""
        self._failure = reason
        try:
            self._ws.shutdown()
        except OSError:
            pass
        raise error(reason)
