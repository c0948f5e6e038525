package android.view;

// Stand-in: frame callbacks wait until a test runs them.
public final class Choreographer {
    public interface FrameCallback {
        void doFrame(long frameTimeNanos);
    }

    private static final Choreographer instance = new Choreographer();
    private final java.util.List<FrameCallback> pending = new java.util.ArrayList<>();

    public static Choreographer getInstance() {
        return instance;
    }

    public synchronized void postFrameCallback(FrameCallback callback) {
        pending.add(callback);
    }

    public synchronized void removeFrameCallback(FrameCallback callback) {
        pending.remove(callback);
    }

    // Runs the callbacks posted before this frame.
    public void runFrame(long frameTimeNanos) {
        java.util.List<FrameCallback> now;
        synchronized (this) {
            now = new java.util.ArrayList<>(pending);
            pending.clear();
        }
        for (FrameCallback c : now) c.doFrame(frameTimeNanos);
    }
}
