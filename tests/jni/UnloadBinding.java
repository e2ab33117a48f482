import java.io.IOException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * Loads the binding class in a class loader of its own, drops the loader and waits until
 * the JVM has unloaded the native library with it, calling JNI_OnUnload on the way.
 *
 * <p>Arguments: the directory of the binding's classes; "started" (start the library first:
 * unloading must stop it) or "unstarted" (unloading must do nothing); the file the JVM logs
 * its native library events to (-Xlog:library=info:file=...). The library file stays mapped
 * after the unload (the dynamic loader keeps a library with unique C++ symbols), so the JVM's
 * log is what tells that the unload has run. Exits 0 when all went as expected.
 */
public final class UnloadBinding {
  private static final String BINDING = "com.zezedoridozav.zelkin.OrlixJNI";
  // The JVM logs the real file: the versioned name that libOrlixCore.so links to.
  private static final Pattern LOADED =
      Pattern.compile("Loaded library \\S*/libOrlixCore\\.so[.0-9]*, handle (0x[0-9a-f]+)");
  private static final long PATIENCE_NANOS = TimeUnit.SECONDS.toNanos(60);

  public static void main(String[] args) throws Exception {
    boolean start = args[1].equals("started");
    Path log = Path.of(args[2]);
    useBinding(Path.of(args[0]), start);
    String unloaded = "Unloaded library with handle " + libraryHandle(log);
    long deadline = System.nanoTime() + PATIENCE_NANOS;
    while (!logged(log, unloaded)) {
      if (System.nanoTime() > deadline) fail("the JVM did not unload the library");
      System.gc();
      Thread.sleep(20);
    }
    if (start && SimulatedBus.openSessionCount() != 0) fail("the bus reader still runs");
    System.out.println("unloaded");
  }

  /** Leaves nothing that reaches the loader behind. */
  private static void useBinding(Path classes, boolean start) throws Exception {
    try (URLClassLoader loader = new URLClassLoader(new URL[] {classes.toUri().toURL()},
        ClassLoader.getPlatformClassLoader())) {
      Class<?> binding = Class.forName(BINDING, true, loader);
      if ((int) binding.getMethod("getDriverVersion").invoke(null) != 132645632) {
        fail("getDriverVersion");
      }
      if (start) {
        if ((int) binding.getMethod("initServer").invoke(null) != 0) fail("initServer");
        if (SimulatedBus.openSessionCount() != 1) fail("the bus reader did not start");
      }
    }
  }

  private static String libraryHandle(Path log) throws IOException {
    try (Stream<String> lines = Files.lines(log)) {
      return lines.map(LOADED::matcher).filter(Matcher::find).map(m -> m.group(1)).findFirst()
          .orElseThrow(() -> new IllegalStateException("libOrlixCore.so not in the JVM's log"));
    }
  }

  private static boolean logged(Path log, String event) throws IOException {
    try (Stream<String> lines = Files.lines(log)) {
      return lines.anyMatch(line -> line.contains(event));
    }
  }

  private static void fail(String why) {
    System.out.println("FAILED " + why);
    System.exit(1);
  }
}
