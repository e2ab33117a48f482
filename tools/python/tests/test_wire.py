"""The byte layouts, the clock and the channel names, without a bridge."""

import re
from pathlib import Path

import pytest

from orlix_can import wire
from orlix_can.channel import Endpoint, parse_channel


@pytest.mark.parametrize(
    "payload, expected",
    [
        # Timestamp first, then id, both least significant byte first.
        (
            bytes.fromhex("04030201 34120E0A"),
            wire.MirroredFrame(0x01020304, 0x0A0E1234, b""),
        ),
        (
            bytes.fromhex("FFFFFFFF 41010E02 0001020304050607"),
            wire.MirroredFrame(0xFFFFFFFF, 0x020E0141, bytes(range(8))),
        ),
        (bytes.fromhex("00000000 41010E02 AA"), wire.MirroredFrame(0, 0x020E0141, b"\xAA")),
        # Shorter than a timestamp and an id, or more than 8 data bytes.
        (bytes(7), None),
        (bytes(17), None),
        (b"", None),
    ],
)
def test_mirror_messages_decode(payload, expected):
    assert wire.decode_mirror(payload) == expected


@pytest.mark.parametrize(
    "can_id, data, expected",
    [
        (0x12345678, b"\xAA\xBB", bytes.fromhex("78563412 AABB")),
        (0x020E0281, bytes(8), bytes.fromhex("81020E02 0000000000000000")),
        (0x020E0282, b"", bytes.fromhex("82020E02")),
        # The bridge hands the id to the HAL unchanged, upper bits included.
        (0x80000000, b"", bytes.fromhex("00000080")),
    ],
)
def test_send_requests_encode(can_id, data, expected):
    assert wire.encode_send_request(can_id, data) == expected


@pytest.mark.parametrize(
    "can_id, data, complaint",
    [(0x1_0000_0000, b"", "32 bits"), (-1, b"", "32 bits"), (1, bytes(9), "at most 8")],
)
def test_send_requests_refuse_what_a_frame_cannot_hold(can_id, data, complaint):
    with pytest.raises(ValueError, match=complaint):
        wire.encode_send_request(can_id, data)


@pytest.mark.parametrize(
    "stamps, expected",
    [
        ([5, 10, 1000], [5, 10, 1000]),
        # Across the 32-bit wrap the count goes on.
        ([0xFFFFFFF0, 0xFFFFFFFF, 0, 0x10], [0xFFFFFFF0, 0xFFFFFFFF, 1 << 32, (1 << 32) + 0x10]),
        # Twice round.
        (
            [0xFFFFFFFF, 5, 0x80000000, 0xFFFFFFFF, 3],
            [0xFFFFFFFF, (1 << 32) + 5, (1 << 32) + 0x80000000, (2 << 32) - 1, (2 << 32) + 3],
        ),
        # A frame stamped a little earlier than the one before is no wrap.
        ([1000, 998, 1001], [1000, 998, 1001]),
        ([2, 0xFFFFFFFE, 4], [2, -2, 4]),
    ],
)
def test_timestamps_unwrap(stamps, expected):
    unwrap = wire.TimestampUnwrapper()
    assert [unwrap(stamp) for stamp in stamps] == expected


@pytest.mark.parametrize(
    "channel, expected",
    [
        (None, Endpoint("localhost", 7244)),
        ("", Endpoint("localhost", 7244)),
        ("localhost", Endpoint("localhost", 7244)),
        ("127.0.0.1:7300", Endpoint("127.0.0.1", 7300)),
        ("robot.local:1", Endpoint("robot.local", 1)),
        ("[::1]", Endpoint("::1", 7244)),
        ("[::1]:8000", Endpoint("::1", 8000)),
        # As the web console shows the bridge.
        ("ws://localhost:7244/", Endpoint("localhost", 7244)),
        ("ws://robot.local", Endpoint("robot.local", 7244)),
        ("WS://[::1]:8000/", Endpoint("::1", 8000)),
    ],
)
def test_channels_name_the_bridge(channel, expected):
    assert parse_channel(channel) == expected


@pytest.mark.parametrize(
    "channel, complaint",
    [
        ("localhost:", "port must be"),
        ("localhost:0", "port must be"),
        ("localhost:65536", "port must be"),
        ("localhost:http", "port must be"),
        (":7244", "no host"),
        ("::1", r"\[ADDRESS\]:PORT"),
        ("[::1", "without"),
        ("[::1]7244", "expected ':PORT'"),
        ("ws://localhost:7244/ota", "no path but /"),
        ("wss://localhost:7244/", "speaks ws://, not wss://"),
        ("ws://", "no host"),
    ],
)
def test_bad_channels_are_refused(channel, complaint):
    with pytest.raises(ValueError, match=complaint):
        parse_channel(channel)


def test_urls_bracket_ipv6_hosts():
    assert Endpoint("::1", 7244).url() == "ws://[::1]:7244/"
    assert Endpoint("localhost", 7244).url() == "ws://localhost:7244/"


HEADER = Path(__file__).resolve().parents[3] / "src/main/driver/include/WireProtocol.h"
# The facts this package copies, by their names in the library's header.
HEADER_NAMES = {
    "kPort": wire.PORT,
    "kMirrorTimestampOffset": wire.MIRROR_TIMESTAMP_OFFSET,
    "kMirrorIdOffset": wire.MIRROR_ID_OFFSET,
    "kMirrorDataOffset": wire.MIRROR_DATA_OFFSET,
    "kMirrorMinSize": wire.MIRROR_MIN_SIZE,
    "kMirrorMaxSize": wire.MIRROR_MAX_SIZE,
    "kSendIdOffset": wire.SEND_ID_OFFSET,
    "kSendDataOffset": wire.SEND_DATA_OFFSET,
    "kSendMinSize": wire.SEND_MIN_SIZE,
    "kSendMaxSize": wire.SEND_MAX_SIZE,
}


def header_constants(text: str) -> dict:
    """The integer constants of the header whose values are literals or sums
    of constants defined before them."""
    values = {}
    for name, expression in re.findall(r"constexpr\s+\w+\s+(k\w+)\s*=\s*([^;]+);", text):
        terms = [term.strip() for term in expression.split("+")]
        try:
            values[name] = sum(values[t] if t in values else int(t, 0) for t in terms)
        except (KeyError, ValueError):
            continue
    return values


def test_wire_facts_match_the_librarys_header():
    assert HEADER.exists(), f"{HEADER} is gone: the wire facts here are checked against it"
    constants = header_constants(HEADER.read_text())
    assert {name: constants.get(name) for name in HEADER_NAMES} == HEADER_NAMES
