import com.zezedoridozav.zelkin.OrlixJNI;

/** A Java program run against the installed jar: starts the library, reads its version, stops it. */
public final class Consumer {
  public static void main(String[] args) {
    if (OrlixJNI.initServer() != 0) throw new IllegalStateException("initServer failed");
    int version = OrlixJNI.getDriverVersion();
    if (OrlixJNI.stopServer() != 0) throw new IllegalStateException("stopServer failed");
    System.out.printf("%d.%d.%d%n", version >> 16, (version >> 8) & 0xFF, version & 0xFF);
  }
}
