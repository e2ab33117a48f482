import com.zezedoridozav.zelkin.OrlixJNI;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.List;

/**
 * A robot program's Java side, compiled against the jar a Maven build resolved
 * and run with the native libraries unpacked from the platform zip: the binding
 * takes a frame the simulated bus (standing in for the platform's HAL) delivers
 * and sends one. Prints "exchanged frames with OrlixCore YEAR.MAJOR.MINOR".
 */
public final class RobotLoad {
  private static final int RECEIVED_ID = 0x020E0241;
  private static final int SENT_ID = 0x020E0281;

  private static void check(boolean condition, String what) {
    if (!condition) throw new AssertionError(what);
  }

  public static void main(String[] args) {
    int version = OrlixJNI.getDriverVersion();
    check(OrlixJNI.initServer() == 0, "initServer");
    SimulatedBus.startRecording();

    byte[] received = {0x11, 0x22, 0x33};
    check(SimulatedBus.inject(RECEIVED_ID, received, 7) == 1,
        "the library's stream session did not take the injected frame");
    int size = OrlixJNI.sizeofOrlixCoreCANMessage();
    check(size == 24, "record size " + size);
    ByteBuffer record = ByteBuffer.allocateDirect(size).order(ByteOrder.nativeOrder());
    check(OrlixJNI.waitForCANMessage(record) == 0, "waitForCANMessage");
    byte[] data = new byte[record.get(5)];
    record.get(16, data);
    check(record.getInt(0) == RECEIVED_ID && java.util.Arrays.equals(data, received),
        "the received record differs from the injected frame");

    byte[] sent = {(byte) 0xA0, (byte) 0xB1, (byte) 0xC2, (byte) 0xD3};
    check(OrlixJNI.enqueueCANMessage((byte) 0, SENT_ID, sent) == 0, "enqueueCANMessage");
    List<SimulatedBus.Frame> frames = SimulatedBus.sentFrames();
    SimulatedBus.stopRecording();
    check(frames.size() == 1 && frames.get(0).is(SENT_ID, sent),
        "the bus carried " + frames + " instead of the sent frame once");

    check(OrlixJNI.stopServer() == 0, "stopServer");
    System.out.printf("exchanged frames with OrlixCore %d.%d.%d%n",
        version >> 16, (version >> 8) & 0xFF, version & 0xFF);
  }
}
