import com.zezedoridozav.zelkin.OrlixJNI;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.FutureTask;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * The Java binding in a real JVM over the simulated CAN bus. Prints one line per failed
 * check and closes with "N passed, N failed"; exits 0 only when nothing failed.
 *
 * <p>The checks run in order through one library life: first those that need no running
 * library, then start, receiving, and stop.
 */
public final class OrlixJniTest {
  private static final int RECORD_SIZE = 24;
  private static final int VERSION_2024_3_0 = 132645632;
  private static final int BAD_BUFFER = -3;
  private static final int REFUSED = -1;
  private static final int HAL_INVALID_BUFFER = -44086;
  private static final int HAL_TX_FULL = -35007;
  /** How long a call that should return may take before it counts as hanging. */
  private static final long PATIENCE_SECONDS = 60;
  /** Buffers are filled with this first, to see which bytes the binding wrote. */
  private static final byte UNTOUCHED = (byte) 0x5A;
  private static final int SEND_ID = 0x020E0283;

  /** A frame that arrives from the bus. */
  private record Arriving(int id, byte[] data, int timeStamp) {}

  private int passed;
  private int failed;

  public static void main(String[] args) {
    OrlixJniTest test = new OrlixJniTest();
    test.section("constants", test::constants);
    test.section("refused buffers", test::refusedBuffers);
    test.section("enqueueCANMessageAsLong", test::enqueueAsLong);
    test.section("enqueueCANMessage", test::enqueueArray);
    test.section("batchEnqueueCANMessages", test::batchEnqueue);
    test.section("receiving", test::receiving);
    test.section("stopping", test::stopping);
    System.out.println(test.passed + " passed, " + test.failed + " failed");
    System.exit(test.failed == 0 ? 0 : 1);
  }

  private void constants() {
    expect("initialize", 0, OrlixJNI.initialize());
    expect("getDriverVersion", VERSION_2024_3_0, OrlixJNI.getDriverVersion());
    expect("sizeofOrlixCoreCANMessage", RECORD_SIZE, OrlixJNI.sizeofOrlixCoreCANMessage());
  }

  /** The library is not started here: a wait that got past the buffer check would hang. */
  private void refusedBuffers() {
    record Case(String name, Callable<Integer> call) {}
    ByteBuffer tenRecords = recordsBuffer(10 * RECORD_SIZE);
    for (int i = 0; i < 10; ++i) putRecord(tenRecords, i, SEND_ID + i, 0, new byte[] {(byte) i}, 0);
    List<Case> cases = List.of(
        new Case("waitForCANMessage, 23-byte direct buffer",
            () -> OrlixJNI.waitForCANMessage(ByteBuffer.allocateDirect(RECORD_SIZE - 1))),
        new Case("waitForCANMessage, heap buffer",
            () -> OrlixJNI.waitForCANMessage(ByteBuffer.allocate(RECORD_SIZE))),
        new Case("waitForCANMessage, null buffer", () -> OrlixJNI.waitForCANMessage(null)),
        new Case("batchWaitForCANMessage, 240-byte buffer, count 11",
            () -> OrlixJNI.batchWaitForCANMessage(recordsBuffer(240), 11)),
        new Case("batchWaitForCANMessage, count -1",
            () -> OrlixJNI.batchWaitForCANMessage(recordsBuffer(240), -1)),
        new Case("batchWaitForCANMessage, heap buffer",
            () -> OrlixJNI.batchWaitForCANMessage(ByteBuffer.allocate(240), 1)),
        new Case("batchWaitForCANMessage, null buffer",
            () -> OrlixJNI.batchWaitForCANMessage(null, 0)),
        new Case("batchEnqueueCANMessages, 240-byte buffer, count 11",
            () -> OrlixJNI.batchEnqueueCANMessages(tenRecords, 11)),
        new Case("batchEnqueueCANMessages, count -1",
            () -> OrlixJNI.batchEnqueueCANMessages(tenRecords, -1)),
        new Case("batchEnqueueCANMessages, most negative count",
            () -> OrlixJNI.batchEnqueueCANMessages(tenRecords, Integer.MIN_VALUE)),
        new Case("batchEnqueueCANMessages, heap buffer",
            () -> OrlixJNI.batchEnqueueCANMessages(ByteBuffer.allocate(240), 1)),
        new Case("batchEnqueueCANMessages, null buffer",
            () -> OrlixJNI.batchEnqueueCANMessages(null, 0)));
    SimulatedBus.startRecording();
    for (Case c : cases) expect(c.name(), BAD_BUFFER, within(c.name(), c.call()));
    expect("frames sent for refused buffers", 0, SimulatedBus.sentFrames().size());
  }

  private void enqueueAsLong() {
    record Case(String name, byte bus, long data, int length, int status, byte[] sent) {}
    long bytes01To08 = 0x0807060504030201L;
    byte[] all = bytes(1, 2, 3, 4, 5, 6, 7, 8);
    List<Case> cases = List.of(
        new Case("length 3", (byte) 0, bytes01To08, 3, 0, bytes(1, 2, 3)),
        new Case("length 8", (byte) 0, bytes01To08, 8, 0, all),
        new Case("length 12 is cut to 8", (byte) 0, bytes01To08, 12, 0, all),
        new Case("length 0", (byte) 0, bytes01To08, 0, 0, bytes()),
        new Case("length -5 sends no data", (byte) 0, bytes01To08, -5, 0, bytes()),
        new Case("bytes with the top bit set", (byte) 0, 0x8090A0B0C0D0E0F0L, 8, 0,
            bytes(0xF0, 0xE0, 0xD0, 0xC0, 0xB0, 0xA0, 0x90, 0x80)),
        new Case("bus 1", (byte) 1, bytes01To08, 8, REFUSED, null));
    for (Case c : cases) {
      SimulatedBus.startRecording();
      int status = OrlixJNI.enqueueCANMessageAsLong(c.bus(), SEND_ID, c.data(), c.length());
      expectSingleSend("enqueueCANMessageAsLong, " + c.name(), c.status(), status, c.sent());
    }
  }

  private void enqueueArray() {
    record Case(String name, byte bus, byte[] data, int status, byte[] sent) {}
    byte[] eight = bytes(1, 2, 3, 4, 5, 6, 7, 8);
    List<Case> cases = List.of(
        new Case("three bytes", (byte) 0, bytes(1, 2, 3), 0, bytes(1, 2, 3)),
        new Case("eight bytes", (byte) 0, eight, 0, eight),
        new Case("empty array", (byte) 0, bytes(), 0, bytes()),
        new Case("nine bytes, refused by the HAL", (byte) 0, bytes(1, 2, 3, 4, 5, 6, 7, 8, 9),
            HAL_INVALID_BUFFER, null),
        new Case("256 bytes, refused rather than sent empty", (byte) 0, new byte[256],
            HAL_INVALID_BUFFER, null),
        new Case("bus 2", (byte) 2, bytes(1, 2), REFUSED, null),
        new Case("bus 0x80", (byte) 0x80, bytes(1, 2), REFUSED, null),
        new Case("null array", (byte) 0, null, REFUSED, null));
    for (Case c : cases) {
      SimulatedBus.startRecording();
      int status = OrlixJNI.enqueueCANMessage(c.bus(), SEND_ID, c.data());
      expectSingleSend("enqueueCANMessage, " + c.name(), c.status(), status, c.sent());
    }
  }

  /** Five records, the second on bus 1; bus and timestamp must not matter for sending. */
  private void batchEnqueue() {
    byte[][] data = {bytes(), bytes(0x11), bytes(0x21, 0x22, 0x23), bytes(1, 2, 3, 4, 5, 6, 7, 8),
        bytes(0x51, 0x52)};
    int[] ids = {0x0A0E0101, 0x0A0E0102, 0x0A0E0103, 0x0A0E0104, 0x0A0E0105};
    ByteBuffer buffer = recordsBuffer(5 * RECORD_SIZE);
    for (int i = 0; i < 5; ++i) putRecord(buffer, i, ids[i], i == 1 ? 1 : 0, data[i], -1L);

    // attempted: frames handed to the bus, the refused one included.
    record Case(String name, int count, int refusedId, int refusalStatus, int result,
        int attempted) {}
    List<Case> cases = List.of(
        new Case("all five", 5, 0, 0, 5, 5),
        new Case("the first two of five", 2, 0, 0, 2, 2),
        new Case("count 0", 0, 0, 0, 0, 0),
        new Case("HAL refuses the third", 5, ids[2], HAL_TX_FULL, HAL_TX_FULL, 3),
        new Case("HAL gives a positive status for the third", 5, ids[2], 7, 2, 3));
    for (Case c : cases) {
      String name = "batchEnqueueCANMessages, " + c.name();
      SimulatedBus.startRecording(c.refusedId(), c.refusalStatus());
      expect(name, c.result(), OrlixJNI.batchEnqueueCANMessages(buffer, c.count()));
      List<SimulatedBus.Frame> sent = SimulatedBus.sentFrames();
      boolean asRecorded = sent.size() == c.attempted();
      for (int i = 0; asRecorded && i < sent.size(); ++i) {
        asRecorded = sent.get(i).is(ids[i], data[i]);
      }
      check(name + ": frames on the bus", asRecorded, "sent " + sent);
    }
    SimulatedBus.stopRecording();
  }

  private void receiving() {
    expect("initServer", 0, OrlixJNI.initServer());
    expect("initServer while started", REFUSED, OrlixJNI.initServer());

    Arriving frame = new Arriving(0x0A0E1234, bytes(0xDE, 0xAD, 0xBE), 0xFEDCBA98);
    arrive(frame);
    ByteBuffer one = recordsBuffer(RECORD_SIZE);
    expect("waitForCANMessage", 0, within("waitForCANMessage", () -> OrlixJNI.waitForCANMessage(one)));
    expectRecord("waitForCANMessage", one, 0, frame);

    batchWaitTakesAll("batchWaitForCANMessage, count 10", 10, List.of(
        new Arriving(0x0A0E2001, bytes(), 1),
        new Arriving(0x0A0E2002, bytes(1, 2, 3, 4, 5, 6, 7, 8), 2),
        new Arriving(0x0A0E2003, bytes(0x80, 0xFF), 3)));
    batchWaitTakesAll("batchWaitForCANMessage, count 2", 2, List.of(
        new Arriving(0x0A0E3001, bytes(1), 10),
        new Arriving(0x0A0E3002, bytes(2, 2), 20),
        new Arriving(0x0A0E3003, bytes(3, 3, 3), 30),
        new Arriving(0x0A0E3004, bytes(4, 4, 4, 4), 40),
        new Arriving(0x0A0E3005, bytes(5, 5, 5, 5, 5), 50)));

    Arriving kept = new Arriving(0x0A0E4001, bytes(0x44), 0x7FFFFFFF);
    arrive(kept);
    ByteBuffer none = recordsBuffer(RECORD_SIZE);
    expect("batchWaitForCANMessage, count 0", 0,
        within("batchWaitForCANMessage, count 0", () -> OrlixJNI.batchWaitForCANMessage(none, 0)));
    expectUntouched("batchWaitForCANMessage, count 0", none, 0);
    expect("waitForCANMessage after a count-0 batch wait", 0,
        within("waitForCANMessage", () -> OrlixJNI.waitForCANMessage(one)));
    expectRecord("frame left queued by a count-0 batch wait", one, 0, kept);
  }

  /**
   * Frames may reach the host queue over several reads of the bus, so one call may see only
   * some of them: takes them all, checking every call's records and that nothing past them
   * was written.
   */
  private void batchWaitTakesAll(String name, int count, List<Arriving> frames) {
    frames.forEach(this::arrive);
    ByteBuffer buffer = recordsBuffer(count * RECORD_SIZE);
    int taken = 0;
    while (taken < frames.size()) {
      fill(buffer);
      Integer received = within(name, () -> OrlixJNI.batchWaitForCANMessage(buffer, count));
      if (received == null) return;
      int most = Math.min(count, frames.size() - taken);
      if (!check(name + ": records received", received >= 1 && received <= most,
          "got " + received + ", expected 1 to " + most)) {
        return;
      }
      for (int i = 0; i < received; ++i) {
        expectRecord(name + ", record " + (taken + i), buffer, i, frames.get(taken + i));
      }
      expectUntouched(name, buffer, received * RECORD_SIZE);
      taken += received;
    }
  }

  private void stopping() {
    ByteBuffer single = recordsBuffer(RECORD_SIZE);
    ByteBuffer batch = recordsBuffer(10 * RECORD_SIZE);
    FutureTask<Integer> waiting = start("orlix-waiter", () -> OrlixJNI.waitForCANMessage(single));
    FutureTask<Integer> batchWaiting =
        start("orlix-batch", () -> OrlixJNI.batchWaitForCANMessage(batch, 10));
    // Each waiter must be asleep in its wait when the stop comes: one that had not
    // got there yet would find the library stopped and pass without being woken.
    expectBlocked("waitForCANMessage before stop", "orlix-waiter", waiting);
    expectBlocked("batchWaitForCANMessage before stop", "orlix-batch", batchWaiting);
    expect("stopServer", 0, within("stopServer", OrlixJNI::stopServer));
    expect("waitForCANMessage waiting at stop", REFUSED, result("waitForCANMessage", waiting));
    expect("batchWaitForCANMessage waiting at stop", REFUSED,
        result("batchWaitForCANMessage", batchWaiting));
    expect("stopServer while stopped", REFUSED, OrlixJNI.stopServer());

    expect("waitForCANMessage after stop", REFUSED,
        within("waitForCANMessage", () -> OrlixJNI.waitForCANMessage(single)));
    expect("batchWaitForCANMessage after stop", REFUSED,
        within("batchWaitForCANMessage", () -> OrlixJNI.batchWaitForCANMessage(batch, 10)));
    expect("batchWaitForCANMessage, count 0, after stop", REFUSED,
        within("batchWaitForCANMessage", () -> OrlixJNI.batchWaitForCANMessage(batch, 0)));
  }

  // --- frames and records

  private void arrive(Arriving frame) {
    int sessions = SimulatedBus.inject(frame.id(), frame.data(), frame.timeStamp());
    check(String.format("frame 0x%08X reaches the bus reader", frame.id()), sessions == 1,
        "taken by " + sessions + " stream sessions");
  }

  private static ByteBuffer recordsBuffer(int capacity) {
    return fill(ByteBuffer.allocateDirect(capacity).order(ByteOrder.nativeOrder()));
  }

  private static ByteBuffer fill(ByteBuffer buffer) {
    for (int i = 0; i < buffer.capacity(); ++i) buffer.put(i, UNTOUCHED);
    return buffer;
  }

  private static void putRecord(ByteBuffer buffer, int index, int id, int bus, byte[] data,
      long timestamp) {
    int at = index * RECORD_SIZE;
    buffer.putInt(at, id);
    buffer.put(at + 4, (byte) bus);
    buffer.put(at + 5, (byte) data.length);
    buffer.putLong(at + 8, timestamp);
    buffer.put(at + 16, data);
  }

  /** A received record carries the frame's id and data, bus 0 and its timestamp unsigned. */
  private void expectRecord(String name, ByteBuffer buffer, int index, Arriving frame) {
    int at = index * RECORD_SIZE;
    int dataSize = buffer.get(at + 5);
    byte[] data = new byte[Math.max(0, Math.min(dataSize, 8))];
    buffer.get(at + 16, data);
    String expected = describe(frame.id(), 0, frame.data().length,
        Integer.toUnsignedLong(frame.timeStamp()), frame.data());
    String actual = describe(buffer.getInt(at), buffer.get(at + 4), dataSize,
        buffer.getLong(at + 8), data);
    check(name, expected.equals(actual), "expected " + expected + ", got " + actual);
  }

  private static String describe(int id, int bus, int dataSize, long timestamp, byte[] data) {
    return String.format("{id 0x%08X, bus %d, dataSize %d, timestamp 0x%X, data %s}", id, bus,
        dataSize, timestamp, Arrays.toString(data));
  }

  private void expectUntouched(String name, ByteBuffer buffer, int from) {
    int written = -1;
    for (int i = from; i < buffer.capacity() && written < 0; ++i) {
      if (buffer.get(i) != UNTOUCHED) written = i;
    }
    check(name + ": buffer past the records untouched", written < 0,
        "byte " + written + " was written");
  }

  private static byte[] bytes(int... values) {
    byte[] result = new byte[values.length];
    for (int i = 0; i < values.length; ++i) result[i] = (byte) values[i];
    return result;
  }

  /** expectedData null: nothing may reach the bus. */
  private void expectSingleSend(String name, int expectedStatus, int status, byte[] expectedData) {
    expect(name, expectedStatus, status);
    List<SimulatedBus.Frame> sent = SimulatedBus.sentFrames();
    boolean asExpected = expectedData == null
        ? sent.isEmpty()
        : sent.size() == 1 && sent.get(0).is(SEND_ID, expectedData);
    check(name + ": frames on the bus", asExpected, "sent " + sent + ", expected "
        + (expectedData == null ? "none" : Arrays.toString(expectedData)));
  }

  // --- checks and calls that may hang

  private void section(String name, Runnable body) {
    try {
      body.run();
    } catch (RuntimeException | Error e) {
      check(name, false, "threw " + e);
    }
  }

  private boolean check(String name, boolean ok, String detail) {
    if (ok) {
      ++passed;
    } else {
      ++failed;
      System.out.println("FAILED " + name + ": " + detail);
    }
    return ok;
  }

  private void expect(String name, Object expected, Object actual) {
    check(name, expected.equals(actual), "expected " + expected + ", got " + actual);
  }

  private static FutureTask<Integer> start(Callable<Integer> call) {
    return start("orlix-call", call);
  }

  /** threadName: up to 15 characters, as the JVM names the thread for the system too. */
  private static FutureTask<Integer> start(String threadName, Callable<Integer> call) {
    FutureTask<Integer> task = new FutureTask<>(call);
    Thread thread = new Thread(task, threadName);
    // A call that never returns must not keep the JVM alive.
    thread.setDaemon(true);
    thread.start();
    return task;
  }

  /** A thread's state as the kernel sees it: asleep, and the times it gave up the processor. */
  private record Sleep(boolean asleep, long wakeUps) {}

  private static Sleep sleep(Path task) throws IOException {
    String stat = Files.readString(task.resolve("stat"));
    int nameEnd = stat.lastIndexOf(')');
    boolean asleep = nameEnd > 0 && stat.length() > nameEnd + 2 && stat.charAt(nameEnd + 2) == 'S';
    long wakeUps = -1;
    for (String line : Files.readAllLines(task.resolve("status"))) {
      if (line.startsWith("voluntary_ctxt_switches:")) {
        wakeUps = Long.parseLong(line.substring(line.indexOf(':') + 1).trim());
      }
    }
    return new Sleep(asleep && wakeUps >= 0, wakeUps);
  }

  /**
   * The thread named threadName has slept in the kernel without waking between two looks,
   * its call still pending: blocked in the call, not on its way into it. Found through
   * /proc, where the JVM gives a thread its Java name; without it the check fails, saying so.
   */
  private void expectBlocked(String name, String threadName, FutureTask<Integer> call) {
    try {
      Path task = null;
      long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(PATIENCE_SECONDS);
      Sleep before = null;
      while (System.nanoTime() < deadline) {
        if (call.isDone()) {
          check(name, false, "the call returned " + call.get() + " instead of waiting");
          return;
        }
        if (task == null) {
          try (var tasks = Files.list(Path.of("/proc/self/task"))) {
            task = tasks.filter(t -> comm(t).equals(threadName)).findFirst().orElse(null);
          }
        }
        if (task != null) {
          Sleep now = sleep(task);
          if (before != null && now.asleep() && before.asleep() && now.wakeUps() == before.wakeUps()) {
            ++passed;
            return;
          }
          before = now;
        }
        Thread.sleep(20);
      }
      check(name, false, task == null
          ? "no thread named " + threadName + " in /proc/self/task: cannot tell whether it waits"
          : "not asleep in its wait within " + PATIENCE_SECONDS + " s");
    } catch (Exception e) {
      check(name, false, "cannot read the thread's state: " + e);
    }
  }

  private static String comm(Path task) {
    try {
      return Files.readString(task.resolve("comm")).trim();
    } catch (IOException e) {
      return "";
    }
  }

  /** The call's result, or null (a failed check) when it did not return in time. */
  private Integer result(String name, FutureTask<Integer> task) {
    try {
      return task.get(PATIENCE_SECONDS, TimeUnit.SECONDS);
    } catch (TimeoutException e) {
      check(name, false, "did not return within " + PATIENCE_SECONDS + " s");
    } catch (Exception e) {
      check(name, false, "threw " + e);
    }
    return null;
  }

  private Integer within(String name, Callable<Integer> call) {
    return result(name, start(call));
  }
}
