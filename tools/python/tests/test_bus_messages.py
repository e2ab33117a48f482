"""What the bus makes of messages the library cannot be made to send on
demand, from a stand-in bridge."""

import threading

import can
import pytest

from fake_bridge import OPCODE_BINARY, OPCODE_TEXT, FakeBridge


def mirror(timestamp: int, can_id: int, data: bytes = b"") -> tuple:
    return OPCODE_BINARY, timestamp.to_bytes(4, "little") + can_id.to_bytes(4, "little") + data


def received_until_error(bridge: FakeBridge):
    messages = []
    with can.Bus(interface="orlix", channel=f"127.0.0.1:{bridge.port}") as bus:
        with pytest.raises(can.CanOperationError) as error:
            for _ in range(100):
                message = bus.recv(10)
                assert message is not None, "the bus waited for a message that never came"
                messages.append(message)
    bridge.close()
    return messages, str(error.value)


def test_timestamps_count_on_past_the_wrap_and_ids_lose_flag_bits():
    bridge = FakeBridge(
        [
            mirror(0xFFFFFFF0, 0x020E0141, b"\x01"),
            mirror(0x00000010, 0x8A0E1234, bytes(8)),  # bit 31: a flag of the HAL
            mirror(0x00000011, 0x1FFFFFFF),
        ],
        close_status=1000,
    )
    messages, _ = received_until_error(bridge)
    assert [(m.timestamp, m.arbitration_id, bytes(m.data)) for m in messages] == [
        (0xFFFFFFF0 / 1000, 0x020E0141, b"\x01"),
        (((1 << 32) + 0x10) / 1000, 0x0A0E1234, bytes(8)),
        (((1 << 32) + 0x11) / 1000, 0x1FFFFFFF, b""),
    ]


@pytest.mark.parametrize(
    "messages, close, reason",
    [
        ([(OPCODE_BINARY, bytes(7))], None, "sent a 7-byte binary message; a frame mirror message is binary, 8 to 16 bytes"),
        ([(OPCODE_BINARY, bytes(17))], None, "sent a 17-byte binary message"),
        ([(OPCODE_TEXT, b"12345678")], None, "sent a 8-byte text message"),
        ([], (1000, b"bye"), 'closed the connection: status 1000 (normal closure), reason "bye"'),
        ([], (4000, b""), "closed the connection: status 4000"),
        ([], None, "lost the connection to the bridge at 127.0.0.1:"),
    ],
)
def test_what_is_no_frame_ends_the_bus_with_the_reason(messages, close, reason):
    status, text = close if close else (None, b"")
    bridge = FakeBridge(messages, close_status=status, close_reason=text)
    received, error = received_until_error(bridge)
    assert received == []
    assert reason in error, error


def test_a_send_the_bridge_cannot_take_in_time_raises_can_timeout_error():
    """A bridge that reads nothing (its bus takes no frames, and TCP holds
    the sender back): once the socket's buffers are full, send(timeout=...)
    gives up with CanTimeoutError after that time, and the frames sent
    before it went out whole."""
    stall = threading.Event()
    bridge = FakeBridge([], stall=stall)
    try:
        with can.Bus(interface="orlix", channel=f"127.0.0.1:{bridge.port}") as bus:
            frame = can.Message(arbitration_id=0x020E0281, data=bytes(8))
            sent = 0
            with pytest.raises(can.CanTimeoutError, match="took no data for 0.2 s"):
                # The kernel's buffers take a few megabytes at most.
                for sent in range(10_000_000):
                    bus.send(frame, timeout=0.2)
            assert sent > 1000
    finally:
        stall.set()
        bridge.close()
