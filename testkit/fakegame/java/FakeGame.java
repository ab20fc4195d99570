// The stand-in game: runs its arguments as steps, in order, then exits with 0.
//
//   record PATH          argv, environment, working folder and pid as JSON to PATH
//   out TEXT / err TEXT  one line on standard output / error
//   burst N GAP_MS       N numbered lines on standard output, GAP_MS apart
//   big BYTES            one write of BYTES "x" and a line break on standard output
//   invalid              a line with bytes that are not UTF-8 on both outputs
//   exception            a Java exception trace on standard error
//   crash-report NAME    crash-reports/NAME in the working folder, Minecraft's layout
//   grandchild SECS PIDFILE  a "sleep SECS" that keeps both output pipes open
//   ignore-term          SIGTERM does nothing from now on
//   sleep MS | hang | exit CODE
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

public final class FakeGame {
  public static void main(String[] args) throws Exception {
    FileOutputStream rawOut = new FileOutputStream(FileDescriptor.out);
    FileOutputStream rawErr = new FileOutputStream(FileDescriptor.err);
    for (int i = 0; i < args.length; ++i) {
      switch (args[i]) {
        case "record": record(args[++i]); break;
        case "out": rawOut.write((args[++i] + "\n").getBytes(StandardCharsets.UTF_8)); break;
        case "err": rawErr.write((args[++i] + "\n").getBytes(StandardCharsets.UTF_8)); break;
        case "burst": {
          int n = Integer.parseInt(args[++i]);
          long gap = Long.parseLong(args[++i]);
          for (int k = 1; k <= n; ++k) {
            rawOut.write(("burst " + k + "\n").getBytes(StandardCharsets.UTF_8));
            if (gap > 0 && k < n) Thread.sleep(gap);
          }
          break;
        }
        case "big": {
          int n = Integer.parseInt(args[++i]);
          byte[] b = new byte[n + 1];
          java.util.Arrays.fill(b, (byte) 'x');
          b[n] = '\n';
          rawOut.write(b);
          break;
        }
        case "invalid": {
          byte[] b = {'b', 'a', 'd', ' ', (byte) 0xff, (byte) 0xfe, ' ', 'e', 'n', 'd', '\n'};
          rawOut.write(b);
          rawErr.write(b);
          break;
        }
        case "exception":
          rawErr.write(("Exception in thread \"main\" java.lang.IllegalStateException: boom\n"
              + "\tat FakeGame.main(FakeGame.java:1)\n"
              + "Caused by: java.io.IOException: disk\n").getBytes(StandardCharsets.UTF_8));
          break;
        case "crash-report": {
          Path dir = Paths.get("crash-reports");
          Files.createDirectories(dir);
          Files.write(dir.resolve(args[++i]), ("---- Minecraft Crash Report ----\n// Oops.\n\n"
              + "Description: Rendering overlay\n\n-- Head --\nThread: Render thread\n").getBytes(StandardCharsets.UTF_8));
          break;
        }
        case "grandchild": {
          String secs = args[++i];
          String pidFile = args[++i];
          ProcessBuilder pb = new ProcessBuilder("/bin/sleep", secs);
          pb.redirectOutput(ProcessBuilder.Redirect.INHERIT);
          pb.redirectError(ProcessBuilder.Redirect.INHERIT);
          Process p = pb.start();
          Files.write(Paths.get(pidFile), Long.toString(p.pid()).getBytes(StandardCharsets.UTF_8));
          break;
        }
        case "ignore-term":
          sun.misc.Signal.handle(new sun.misc.Signal("TERM"), s -> {});
          break;
        case "sleep": Thread.sleep(Long.parseLong(args[++i])); break;
        case "hang": Thread.sleep(Long.MAX_VALUE); break;
        case "exit": rawOut.flush(); Runtime.getRuntime().halt(Integer.parseInt(args[++i])); break;
        default: throw new IllegalArgumentException("unknown step " + args[i]);
      }
    }
  }

  private static List<String> nulSeparated(byte[] bytes) {
    List<String> out = new ArrayList<>();
    int start = 0;
    for (int i = 0; i < bytes.length; ++i) {
      if (bytes[i] == 0) {
        out.add(new String(bytes, start, i - start, StandardCharsets.UTF_8));
        start = i + 1;
      }
    }
    return out;
  }

  private static String quoted(String s) {
    StringBuilder b = new StringBuilder("\"");
    for (int i = 0; i < s.length(); ++i) {
      char c = s.charAt(i);
      if (c == '"' || c == '\\') b.append('\\').append(c);
      else if (c < 0x20 || c > 0x7e) b.append(String.format("\\u%04x", (int) c));
      else b.append(c);
    }
    return b.append('"').toString();
  }

  private static String array(List<String> items) {
    StringBuilder b = new StringBuilder("[");
    for (int i = 0; i < items.size(); ++i) b.append(i == 0 ? "" : ",").append(quoted(items.get(i)));
    return b.append(']').toString();
  }

  private static void record(String path) throws IOException {
    String json = "{\"argv\":" + array(nulSeparated(Files.readAllBytes(Paths.get("/proc/self/cmdline"))))
        + ",\"env\":" + array(nulSeparated(Files.readAllBytes(Paths.get("/proc/self/environ"))))
        + ",\"cwd\":" + quoted(Files.readSymbolicLink(Paths.get("/proc/self/cwd")).toString())
        + ",\"pid\":" + ProcessHandle.current().pid()
        + ",\"ppid\":" + ProcessHandle.current().parent().map(ProcessHandle::pid).orElse(0L)
        + ",\"sid\":0,\"pgid\":0}";
    Path target = Paths.get(path);
    Path tmp = Paths.get(path + ".tmp");
    Files.write(tmp, json.getBytes(StandardCharsets.UTF_8));
    Files.move(tmp, target, java.nio.file.StandardCopyOption.ATOMIC_MOVE);
  }
}
