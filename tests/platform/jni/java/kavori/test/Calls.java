package kavori.test;

import java.util.ArrayList;
import java.util.List;

// What the host stand-ins were asked, in order, for the tests to read back.
public final class Calls {
    private static final List<String> log = new ArrayList<>();
    private static final List<Thread> threads = new ArrayList<>();

    private static boolean enabled = true;

    // Off for loops of many calls, which would only fill the record.
    public static synchronized void setEnabled(boolean value) {
        enabled = value;
    }

    public static synchronized void record(String call) {
        if (!enabled) return;
        log.add(call);
        threads.add(Thread.currentThread());
    }

    // The calls since the last take, one per line.
    public static synchronized String take() {
        String out = String.join("\n", log);
        log.clear();
        return out;
    }

    // Whether any thread that made a recorded call is still alive (attached threads that were never
    // detached stay alive for the VM); forgets them.
    public static synchronized boolean callerThreadsAlive() {
        boolean alive = false;
        for (Thread t : threads) alive |= t.isAlive() && t != Thread.currentThread();
        threads.clear();
        return alive;
    }
}
