package android.view;

import android.content.Context;

// Stand-in: one surface, and the callback the activity adds, for a test to drive.
public class SurfaceView extends View {
    public static SurfaceHolder.Callback lastCallback;
    private final Surface surface = new Surface();

    public SurfaceView(Context context) {
        super(context);
    }

    public SurfaceHolder getHolder() {
        return new SurfaceHolder() {
            public void addCallback(Callback callback) {
                lastCallback = callback;
            }

            public Surface getSurface() {
                return surface;
            }
        };
    }
}
