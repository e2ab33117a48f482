"""The orlix interface against a real orlix-sim process."""

import random
import select
import signal
import subprocess
import threading
import time
import zlib
from collections import defaultdict

import can
import pytest

from conftest import status_sequence
from orlix_can import OrlixBus

# Bounds that only a hung call reaches.
WAIT_SECONDS = 20


def open_bus(**kwargs) -> can.BusABC:
    return can.Bus(interface="orlix", channel="localhost", **kwargs)


def receive(bus: can.BusABC, count: int):
    messages = []
    deadline = time.monotonic() + WAIT_SECONDS
    while len(messages) < count:
        assert time.monotonic() < deadline, f"{len(messages)} of {count} frames came"
        message = bus.recv(1)
        if message is not None:
            messages.append(message)
    return messages


def test_interface_name_finds_the_bus():
    assert can.interface._get_class_for_interface("orlix") is OrlixBus


def test_every_status_frame_arrives_as_a_message(simulator):
    sim = simulator("-r", "100")
    devices = {device.status_id: device for device in sim.devices()}
    with open_bus() as bus:
        assert bus.channel_info == "OrlixCore bridge at localhost:7244"
        messages = receive(bus, 200)
        clock_ms = int(time.monotonic() * 1000) % (1 << 32)

    by_id = defaultdict(list)
    for message in messages:
        assert message.arbitration_id in devices, hex(message.arbitration_id)
        assert message.is_extended_id and message.is_rx
        assert not message.is_remote_frame and not message.is_error_frame
        assert message.dlc == len(message.data) == 8
        assert message.channel == 0
        by_id[message.arbitration_id].append(message)
    assert set(by_id) == set(devices)
    for status_id, frames in by_id.items():
        # Byte 7 is the update protocol the device speaks.
        assert {frame.data[7] for frame in frames} == {devices[status_id].protocol}
        numbers = [status_sequence(frame.data) for frame in frames]
        assert numbers == [(numbers[0] + i) % 65536 for i in range(len(numbers))]
        stamps = [frame.timestamp for frame in frames]
        assert stamps == sorted(stamps)
    # Seconds of the simulated bus's millisecond clock, which is the
    # machine's monotonic clock: a wrong unit would be far off.
    assert abs(messages[-1].timestamp - clock_ms / 1000) < 60


@pytest.mark.parametrize(
    "command_id, data, reply_id, reply_starts",
    [
        # The version query of protocol 2 (eight zero bytes) to device 1,
        # which answers "version reply, protocol 2".
        (0x020E0281, bytes(8), 0x020E0241, b"\x00\x02"),
        # A frame without data to device 2 (protocol 1), which answers
        # anything it does not know with a status reply.
        (0x020E0282, b"", 0x020E0242, b""),
    ],
)
def test_sent_frames_reach_the_devices(simulator, command_id, data, reply_id, reply_starts):
    simulator()
    only_replies = [{"can_id": reply_id, "can_mask": 0x1FFFFFFF, "extended": True}]
    with open_bus(can_filters=only_replies) as bus:
        bus.send(can.Message(arbitration_id=command_id, data=data))
        reply = bus.recv(WAIT_SECONDS)
    assert reply is not None, "no reply from the device"
    assert reply.arbitration_id == reply_id
    assert bytes(reply.data).startswith(reply_starts)


@pytest.mark.parametrize(
    "can_filters, expected_ids",
    [
        (None, {0x020E0141, 0x020E0142}),
        ([{"can_id": 0x020E0141, "can_mask": 0x1FFFFFFF}], {0x020E0141}),
        # Any device's status frame: the device number is masked off.
        ([{"can_id": 0x020E0140, "can_mask": 0x1FFFFFC0}], {0x020E0141, 0x020E0142}),
        (
            [
                {"can_id": 0x020E0142, "can_mask": 0x1FFFFFFF, "extended": True},
                {"can_id": 0x020E0141, "can_mask": 0x1FFFFFFF, "extended": False},
            ],
            {0x020E0142},
        ),
    ],
)
def test_filters_pick_frames_as_python_can_documents(simulator, can_filters, expected_ids):
    simulator("-r", "100")
    with open_bus(can_filters=can_filters) as bus:
        received = {message.arbitration_id for message in receive(bus, 60)}
    assert received == expected_ids


def test_filters_that_match_nothing_let_recv_time_out(simulator):
    simulator("-r", "100")
    standard_only = [{"can_id": 0, "can_mask": 0, "extended": False}]
    with open_bus(can_filters=standard_only) as bus:
        assert bus.recv(0.3) is None
        # Filters set later apply to the frames after them.
        bus.set_filters(None)
        assert bus.recv(WAIT_SECONDS) is not None


@pytest.mark.parametrize(
    "stop_signal, reason",
    [
        # orlix-sim stops the library, which closes every client.
        (
            signal.SIGTERM,
            'the bridge at localhost:7244 closed the connection: status 1001 (going away), '
            'reason "Server Shutdown."',
        ),
        # The process dies; the system closes its sockets.
        (signal.SIGKILL, "lost the connection to the bridge at localhost:7244: "),
    ],
)
def test_a_bridge_that_goes_away_raises_with_the_reason(simulator, stop_signal, reason):
    sim = simulator("-r", "100")
    bus = open_bus()
    try:
        assert bus.recv(WAIT_SECONDS) is not None
        sim.stop(stop_signal)
        with pytest.raises(can.CanOperationError) as raised:
            deadline = time.monotonic() + WAIT_SECONDS
            while time.monotonic() < deadline:
                bus.recv(1)
        assert str(raised.value).startswith(reason), str(raised.value)
        # The bus stays broken, with the same reason, for every later call.
        for call in (lambda: bus.recv(0), lambda: bus.send(can.Message(arbitration_id=1))):
            with pytest.raises(can.CanOperationError) as again:
                call()
            assert str(again.value) == str(raised.value)
    finally:
        bus.shutdown()


@pytest.mark.parametrize("channel", [None, "localhost", "127.0.0.1:7244", "[::1]:7244"])
def test_channels_reach_the_bridge(simulator, channel):
    simulator()
    with can.Bus(interface="orlix", channel=channel) as bus:
        assert bus.recv(WAIT_SECONDS) is not None


def test_python_cans_player_sends_through_the_bridge(simulator, python, tmp_path):
    """can.player sends a recorded version query to device 1, which answers."""
    simulator()
    recorded = tmp_path / "query.log"
    recorded.write_text("(0.000000) can0 020E0281#0000000000000000 T\n")
    only_replies = [{"can_id": 0x020E0241, "can_mask": 0x1FFFFFFF}]
    with open_bus(can_filters=only_replies) as bus:
        played = subprocess.run(
            [python, "-m", "can.player", "-i", "orlix", "-c", "localhost", str(recorded)],
            capture_output=True, text=True, timeout=WAIT_SECONDS,
        )
        assert played.returncode == 0, played.stderr
        reply = bus.recv(WAIT_SECONDS)
    assert reply is not None, "no reply from the device"
    assert bytes(reply.data).startswith(b"\x00\x02")


# Update protocol 1, as the simulated devices speak it: one-byte commands on
# the command id, the image in eight-byte frames on the data id; each frame is
# answered from the reply id with a status and the image bytes held so far.
V1_START, V1_ADVANCE = b"\x01", b"\x02"
V1_ACKNOWLEDGED, V1_REBOOTED_OK = 2, 1


def v1_update_recording(devices, frames_each: int, spacing: float, seed: int):
    """A recording of one protocol-1 update of each device, their data frames
    mixed in a shuffled order: each device's start command, then all the data
    frames, then three advances each (complete, commit, reboot). Every data
    frame is unique: device number, frame number, then random bytes. Returns
    the messages and, per device, its image and the replies it gives."""
    rng = random.Random(seed)
    messages = []

    def add(can_id: int, data: bytes) -> None:
        messages.append(can.Message(timestamp=len(messages) * spacing, arbitration_id=can_id,
                                    is_extended_id=True, data=data))

    images = {device: b"" for device in devices}
    for device in devices:
        add(device | 0x280, V1_START)
    order = [device for device in devices for _ in range(frames_each)]
    rng.shuffle(order)
    for device in order:
        number = len(images[device]) // 8
        data = bytes([device & 0xFF, number & 0xFF, number >> 8]) + rng.randbytes(5)
        images[device] += data
        add(device | 0x200, data)
    for device in devices:
        for _ in range(3):
            add(device | 0x280, V1_ADVANCE)
    replies = {
        device: [(V1_ACKNOWLEDGED, 0)]
        + [(V1_ACKNOWLEDGED, 8 * n) for n in range(1, frames_each + 1)]
        + [(V1_ACKNOWLEDGED, 8 * frames_each)] * 3
        + [(V1_REBOOTED_OK, 0)]
        for device in devices
    }
    return messages, images, replies


@pytest.mark.parametrize(
    "fmt, pace",
    [("log", []), ("asc", ["--ignore-timestamps"])],
    ids=["log-at-its-own-pace", "asc-as-fast-as-the-player-sends"],
)
def test_python_cans_player_plays_a_long_recording_whole_and_in_order(
    simulator, python, tmp_path, fmt, pace
):
    """can.player plays a recording of 462 frames to three devices of
    protocol 1: each device takes its image whole and in order, as orlix-sim
    shows (its size and CRC-32 in the status line), and a second client sees
    each device answer every frame it was sent, in the recorded order."""
    devices = [0x020E0001, 0x020E0002, 0x020E0003]
    sim = simulator("-d", "1:1", "-d", "1:2", "-d", "1:3")
    messages, images, expected = v1_update_recording(devices, 150, 0.001, seed=33)
    recorded = tmp_path / f"update.{fmt}"
    with can.Logger(str(recorded)) as writer:
        for message in messages:
            writer(message)

    replies_only = [{"can_id": 0x020E0240, "can_mask": 0x1FFFFFC0}]
    replies = defaultdict(list)
    with open_bus(can_filters=replies_only) as bus:
        played = subprocess.run(
            [python, "-m", "can.player", "-i", "orlix", "-c", "localhost", *pace, str(recorded)],
            capture_output=True, text=True, timeout=WAIT_SECONDS,
        )
        assert played.returncode == 0, played.stderr
        # Until every reply is in, or none comes for a while.
        while sum(map(len, replies.values())) < sum(map(len, expected.values())):
            reply = bus.recv(2)
            if reply is None:
                break
            device = reply.arbitration_id & ~0x240
            replies[device].append((reply.data[0], int.from_bytes(reply.data[1:5], "little")))
    # The devices are done with the last reply; the next status line shows them.
    shown = len(sim.lines)
    deadline = time.monotonic() + WAIT_SECONDS
    while not any("frames/s" in line for line in sim.lines[shown:]):
        assert time.monotonic() < deadline, sim.output()
        time.sleep(0.1)
    status_line = next(line for line in sim.lines[shown:] if "frames/s" in line)
    for device in devices:
        image = images[device]
        assert (f"0x{device:08X} updated 1x, {len(image)} bytes, "
                f"crc32 0x{zlib.crc32(image):08X}") in status_line, status_line
    assert dict(replies) == expected


@pytest.mark.parametrize("channel", ["localhost", "127.0.0.1:7299", "[::1]"])
def test_no_bridge_fails_to_open(channel):
    with pytest.raises(can.CanInitializationError, match="cannot connect to the bridge at .*refused"):
        can.Bus(interface="orlix", channel=channel)


def test_bad_channel_fails_to_open():
    with pytest.raises(ValueError, match="port must be 1 to 65535"):
        can.Bus(interface="orlix", channel="localhost:99999")


def test_frames_the_bridge_cannot_carry_are_refused(simulator):
    simulator()
    with open_bus() as bus:
        for message in (
            can.Message(arbitration_id=0x020E0281, is_remote_frame=True),
            can.Message(arbitration_id=0x020E0281, is_fd=True, data=bytes(12)),
            can.Message(arbitration_id=0x020E0281, is_error_frame=True),
        ):
            with pytest.raises(ValueError, match="classic CAN data frames"):
                bus.send(message)


def test_shutdown_wakes_a_waiting_recv_and_leaves_the_bridge_serving(
    simulator, tmp_path, monkeypatch
):
    # A bus with no frames for the library (one of manufacturer 5, which it
    # never receives): nothing but shutdown() can end the wait.
    quiet = tmp_path / "quiet.log"
    quiet.write_text("(0.000000) can0 05050001#00\n")
    simulator("--replay", str(quiet))
    bus = open_bus()
    outcome = []
    # recv() without a time-out waits in select() without one.
    waiting = threading.Event()
    real_select = select.select

    def watched_select(readers, writers, errors, timeout=None):
        if timeout is None:
            waiting.set()
        return real_select(readers, writers, errors, timeout)

    monkeypatch.setattr(select, "select", watched_select)

    def wait_for_ever():
        try:
            outcome.append(bus.recv())
        except can.CanOperationError as e:
            outcome.append(e)

    waiter = threading.Thread(target=wait_for_ever)
    waiter.start()
    assert waiting.wait(WAIT_SECONDS), "recv() never began to wait"
    bus.shutdown()
    waiter.join(WAIT_SECONDS)
    assert not waiter.is_alive(), "recv() still waits after shutdown()"
    assert isinstance(outcome[0], can.CanOperationError)
    assert "was shut down" in str(outcome[0])
    bus.shutdown()  # a second time does nothing
    with pytest.raises(can.CanOperationError, match="was shut down"):
        bus.send(can.Message(arbitration_id=1))
    # The bridge took the close as a normal one and serves the next client.
    with open_bus() as again:
        again.send(can.Message(arbitration_id=0x020E0281, data=b"\x01"))


def test_a_notifier_receives_every_frame_in_order_while_another_thread_sends(simulator):
    """One thread reading (a can.Notifier) and one writing, as the interface
    allows: the devices' numbered status frames all arrive, in order, while
    thousands of frames go out, and no send fails."""
    simulator("-r", "500")
    received = can.BufferedReader()
    with open_bus() as bus:
        notifier = can.Notifier(bus, [received], timeout=0.1)
        try:
            sent = 0
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline:
                # Manufacturer 5: the library sends it on, nothing answers.
                bus.send(can.Message(arbitration_id=0x05050001, data=sent.to_bytes(8, "little")))
                sent += 1
        finally:
            notifier.stop()
    assert notifier.exception is None
    by_device = defaultdict(list)
    while (message := received.get_message(0)) is not None:
        by_device[message.arbitration_id].append(status_sequence(bytes(message.data)))
    assert sent > 1000
    assert len(by_device) == 2
    for can_id, numbers in by_device.items():
        assert len(numbers) > 500, hex(can_id)
        assert numbers == [(numbers[0] + i) % 65536 for i in range(len(numbers))], hex(can_id)


def test_own_messages_come_back_when_asked_for_and_only_then(simulator):
    """receive_own_messages=True, as python-can's interfaces take it: each
    frame sent comes back once, marked sent, in order and on the library's
    clock; without it none does."""
    simulator("-r", "50")
    sent = [can.Message(arbitration_id=0x020E0281, data=bytes([i])) for i in range(3)]
    status = [{"can_id": 0x020E0141, "can_mask": 0x1FFFFFFF}]
    own = [{"can_id": 0x020E0281, "can_mask": 0x1FFFFFFF}]
    with open_bus(receive_own_messages=True, can_filters=status + own) as bus:
        received = bus.recv(WAIT_SECONDS)
        for message in sent:
            bus.send(message)
        back = [bus.recv(WAIT_SECONDS) for _ in sent]
    assert [(m.arbitration_id, bytes(m.data), m.is_rx) for m in back] == [
        (0x020E0281, bytes([i]), False) for i in range(3)
    ]
    assert all(received.timestamp <= m.timestamp < received.timestamp + WAIT_SECONDS for m in back)
    with open_bus(can_filters=own) as bus:
        bus.send(sent[0])
        assert bus.recv(0.5) is None
