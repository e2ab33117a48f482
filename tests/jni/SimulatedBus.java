import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/** The simulated CAN bus under the library, as the Java tests see it. */
final class SimulatedBus {
  static {
    System.loadLibrary("OrlixJniSimBus");
  }

  /** One frame that was sent on the bus. */
  record Frame(int id, byte[] data) {
    boolean is(int otherId, byte[] otherData) {
      return id == otherId && Arrays.equals(data, otherData);
    }

    @Override
    public String toString() {
      return String.format("0x%08X %s", id, Arrays.toString(data));
    }
  }

  private SimulatedBus() {}

  /** A frame arrives from the bus; returns how many stream sessions took it. */
  static native int inject(int messageID, byte[] data, int timeStamp);

  static native int openSessionCount();

  /** Records every frame sent from now on; a send with refusedId reports refusalStatus. */
  static native void startRecording(int refusedId, int refusalStatus);

  static void startRecording() {
    startRecording(0, 0);
  }

  static native void stopRecording();

  private static native int[] sentIds();

  private static native byte[] sentData(int index);

  /** Every frame sent since recording started, accepted or refused, in sending order. */
  static List<Frame> sentFrames() {
    int[] ids = sentIds();
    List<Frame> frames = new ArrayList<>();
    for (int i = 0; i < ids.length; ++i) frames.add(new Frame(ids[i], sentData(i)));
    return frames;
  }
}
