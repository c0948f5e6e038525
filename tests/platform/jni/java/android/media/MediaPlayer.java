package android.media;

import java.io.FileDescriptor;
import java.io.IOException;
import kavori.test.Calls;

// Stand-in of the framework's player, numbered so a test sees which one is called; it keeps the
// framework's order of states (a source before prepare, prepare before start, nothing after release).
public class MediaPlayer {
    private static int made = 0;
    private static String failPrepare = null;
    private final int id;
    private boolean hasSource, prepared, released;

    public MediaPlayer() {
        synchronized (MediaPlayer.class) {
            id = ++made;
        }
        Calls.record("new MediaPlayer#" + id);
    }

    public static synchronized void reset() {
        made = 0;
        failPrepare = null;
    }

    // The next prepare throws an IOException with this message.
    public static synchronized void setFailPrepare(String message) {
        failPrepare = message;
    }

    private void record(String call) {
        Calls.record("MediaPlayer#" + id + "." + call);
        if (released) throw new IllegalStateException("released");
    }

    public void setDataSource(FileDescriptor fd, long offset, long length) throws IOException {
        record("setDataSource(" + (fd != null && fd.valid() ? "<fd>" : "<invalid fd>") + ", " + offset + ", " + length + ")");
        hasSource = true;
    }

    public void prepare() throws IOException {
        record("prepare()");
        String message;
        synchronized (MediaPlayer.class) {
            message = failPrepare;
            failPrepare = null;
        }
        if (message != null) throw new IOException(message);
        if (!hasSource) throw new IllegalStateException("no data source");
        prepared = true;
    }

    public void start() {
        record("start()");
        if (!prepared) throw new IllegalStateException("not prepared");
    }

    public void seekTo(int msec) {
        record("seekTo(" + msec + ")");
        if (!prepared) throw new IllegalStateException("not prepared");
    }

    public void release() {
        record("release()");
        released = true;
    }
}
