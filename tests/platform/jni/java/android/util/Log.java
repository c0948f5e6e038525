package android.util;

import java.util.ArrayList;
import java.util.List;

// Stand-in of the system log: keeps the lines ("D/Kavori: text") apart from the other calls, which
// they would only crowd.
public final class Log {
    private static final List<String> lines = new ArrayList<>();
    private static boolean failing = false;

    // While set, every line throws, as a log that cannot be written would.
    public static synchronized void setFailing(boolean value) {
        failing = value;
    }

    private static synchronized int write(String level, String tag, String msg) {
        if (failing) throw new IllegalStateException("the log is gone");
        lines.add(level + "/" + tag + ": " + msg);
        return msg == null ? 0 : msg.length();
    }

    public static int d(String tag, String msg) {
        return write("D", tag, msg);
    }

    public static int i(String tag, String msg) {
        return write("I", tag, msg);
    }

    public static int w(String tag, String msg) {
        return write("W", tag, msg);
    }

    public static int e(String tag, String msg) {
        return write("E", tag, msg);
    }

    // The lines since the last take, one per line.
    public static synchronized String take() {
        String out = String.join("\n", lines);
        lines.clear();
        return out;
    }
}
