package android.content.res;

import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.IOException;
import kavori.test.Calls;

// Stand-in: an open asset file, as the framework hands one out for an uncompressed asset.
public final class AssetFileDescriptor implements java.io.Closeable {
    private final FileInputStream in;
    private final long length;

    AssetFileDescriptor(FileInputStream in, long length) {
        this.in = in;
        this.length = length;
    }

    public FileDescriptor getFileDescriptor() {
        try {
            return in.getFD();
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
    }

    public long getStartOffset() {
        return 0;
    }

    public long getLength() {
        return length;
    }

    @Override
    public void close() throws IOException {
        Calls.record("AssetFileDescriptor.close()");
        in.close();
    }
}
