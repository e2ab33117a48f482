import com.zezedoridozav.zelkin.OrlixJNI;
import java.nio.ByteBuffer;

/**
 * A robot program that ends while the library runs and a reader thread waits for frames:
 * by System.exit (argument "exit") or by returning from main ("return"). The JVM must still
 * exit with status 0.
 */
public final class ExitWhileStarted {
  public static void main(String[] args) {
    if (OrlixJNI.initServer() != 0) {
      System.out.println("initServer failed");
      System.exit(1);
    }
    Thread reader = new Thread(() -> OrlixJNI.waitForCANMessage(ByteBuffer.allocateDirect(24)));
    reader.setDaemon(true);
    reader.start();
    switch (args[0]) {
      case "exit" -> System.exit(0);
      case "return" -> { }
      default -> throw new IllegalArgumentException("exit or return, not " + args[0]);
    }
  }
}
