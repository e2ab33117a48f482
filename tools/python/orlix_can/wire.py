"""The two WebSocket messages of the bridge on port 7244, and its clock.

The library's own header WireProtocol.h is where these facts live; this module
is the Python copy, and the package's tests check it against that header.

Frame mirror message, bridge to client, one binary message per received frame:
    bytes 0-3  the frame's timestamp, milliseconds, unsigned 32-bit little-endian
    bytes 4-7  the CAN id, unsigned 32-bit little-endian
    bytes 8-   the frame's 0 to 8 data bytes
Send request, client to bridge, one binary message per frame to send:
    bytes 0-3  the CAN id, unsigned 32-bit little-endian
    bytes 4-   the frame's 0 to 8 data bytes
The timestamp comes first in the one and is absent from the other.
"""

import struct
from typing import NamedTuple, Optional

PORT = 7244

MIRROR_TIMESTAMP_OFFSET = 0
MIRROR_ID_OFFSET = 4
MIRROR_DATA_OFFSET = 8
MIRROR_MIN_SIZE = MIRROR_DATA_OFFSET
MIRROR_MAX_SIZE = MIRROR_DATA_OFFSET + 8

SEND_ID_OFFSET = 0
SEND_DATA_OFFSET = 4
SEND_MIN_SIZE = SEND_DATA_OFFSET
SEND_MAX_SIZE = SEND_DATA_OFFSET + 8

MAX_DATA_SIZE = 8
# A CAN id has 29 bits; the HAL may carry flags in the three bits above them.
EXTENDED_ID_MASK = 0x1FFFFFFF

_U32 = struct.Struct("<I")


class MirroredFrame(NamedTuple):
    timestamp_ms: int  # the library's 32-bit millisecond clock, as sent
    arbitration_id: int
    data: bytes


def decode_mirror(payload: bytes) -> Optional[MirroredFrame]:
    """The frame a mirror message carries, or None when it is not one."""
    if not MIRROR_MIN_SIZE <= len(payload) <= MIRROR_MAX_SIZE:
        return None
    (timestamp,) = _U32.unpack_from(payload, MIRROR_TIMESTAMP_OFFSET)
    (can_id,) = _U32.unpack_from(payload, MIRROR_ID_OFFSET)
    return MirroredFrame(timestamp, can_id, bytes(payload[MIRROR_DATA_OFFSET:]))


def encode_send_request(arbitration_id: int, data: bytes) -> bytes:
    """The send request for one frame. Raises ValueError for an id that does
    not fit 32 bits or more than 8 data bytes."""
    if not 0 <= arbitration_id <= 0xFFFFFFFF:
        raise ValueError(f"CAN id 0x{arbitration_id:X} does not fit 32 bits")
    if len(data) > MAX_DATA_SIZE:
        raise ValueError(f"{len(data)} data bytes: a frame carries at most {MAX_DATA_SIZE}")
    return _U32.pack(arbitration_id) + bytes(data)


class TimestampUnwrapper:
    """Turns the library's 32-bit millisecond timestamps into a count that
    keeps growing past the wrap, about every 49.7 days.

    Consecutive stamps are taken to be less than half the clock's range
    (24.8 days) apart, so a stamp a little below the previous one is a frame
    stamped slightly earlier, not a wrap.
    """

    _RANGE = 1 << 32
    _HALF = 1 << 31

    def __init__(self) -> None:
        self._last_raw: Optional[int] = None
        self._last: int = 0

    def __call__(self, raw_ms: int) -> int:
        if self._last_raw is None:
            self._last = raw_ms
        else:
            step = (raw_ms - self._last_raw + self._HALF) % self._RANGE - self._HALF
            self._last += step
        self._last_raw = raw_ms
        return self._last
