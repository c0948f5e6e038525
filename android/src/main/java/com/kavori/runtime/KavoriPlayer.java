package com.kavori.runtime;

import android.app.Activity;
import android.os.Bundle;
import android.view.Choreographer;
import android.view.KeyEvent;
import android.view.MotionEvent;
import android.view.SurfaceHolder;
import android.view.SurfaceView;

// The activity that hosts the Kavori module. The host starts it after writing "scene_id" into the
// shared preferences; the module hands control back through the host's quitKavoriActivity.
//
// Everything the module does happens in libkavori.so: this class only forwards the activity's life,
// its window surface, its frames and its input. Frames come from the Choreographer on the main thread,
// so the module's components, the surface callbacks and the preference listener share one thread.
public class KavoriPlayer extends Activity implements SurfaceHolder.Callback, Choreographer.FrameCallback {
    // The running activity, read by the module (the context its analytics intents are built with).
    public static Activity currentActivity;

    static {
        System.loadLibrary("kavori");
    }

    private long nativeHandle;  // the module instance nativeCreate made; 0 once destroyed
    private boolean resumed;

    @Override
    protected void onCreate(Bundle savedInstanceState) {
        super.onCreate(savedInstanceState);
        currentActivity = this;
        SurfaceView view = new SurfaceView(this);
        view.getHolder().addCallback(this);
        view.setFocusable(true);
        view.setFocusableInTouchMode(true);
        setContentView(view);
        nativeHandle = nativeCreate(this);
    }

    @Override
    protected void onResume() {
        super.onResume();
        resumed = true;
        if (nativeHandle != 0) nativeResume(nativeHandle);
        Choreographer.getInstance().postFrameCallback(this);
    }

    @Override
    protected void onPause() {
        resumed = false;
        Choreographer.getInstance().removeFrameCallback(this);
        if (nativeHandle != 0) nativePause(nativeHandle);
        super.onPause();
    }

    @Override
    protected void onDestroy() {
        if (nativeHandle != 0) nativeDestroy(nativeHandle);
        nativeHandle = 0;
        if (currentActivity == this) currentActivity = null;
        super.onDestroy();
    }

    @Override
    public void doFrame(long frameTimeNanos) {
        if (!resumed || nativeHandle == 0) return;
        nativeFrame(nativeHandle, frameTimeNanos);
        Choreographer.getInstance().postFrameCallback(this);
    }

    @Override
    public void surfaceCreated(SurfaceHolder holder) {
        if (nativeHandle != 0) nativeSurfaceCreated(nativeHandle, holder.getSurface());
    }

    @Override
    public void surfaceChanged(SurfaceHolder holder, int format, int width, int height) {
        if (nativeHandle != 0) nativeSurfaceChanged(nativeHandle, holder.getSurface(), width, height);
    }

    @Override
    public void surfaceDestroyed(SurfaceHolder holder) {
        if (nativeHandle != 0) nativeSurfaceDestroyed(nativeHandle);
    }

    @Override
    public boolean onTouchEvent(MotionEvent event) {
        if (nativeHandle == 0) return false;
        int index = event.getActionIndex();
        nativePointer(nativeHandle, event.getActionMasked(), event.getPointerId(index), event.getX(index), event.getY(index));
        return true;
    }

    @Override
    public boolean onKeyDown(int keyCode, KeyEvent event) {
        if (nativeHandle == 0) return super.onKeyDown(keyCode, event);
        nativeKey(nativeHandle, keyCode, true);
        int c = event.getUnicodeChar();
        if (c != 0) nativeTextInput(nativeHandle, new String(Character.toChars(c)));
        return true;
    }

    @Override
    public boolean onKeyUp(int keyCode, KeyEvent event) {
        if (nativeHandle == 0) return super.onKeyUp(keyCode, event);
        nativeKey(nativeHandle, keyCode, false);
        return true;
    }

    // The entry points of libkavori.so, registered by its JNI_OnLoad.
    private static native long nativeCreate(Activity activity);
    private static native void nativeSurfaceCreated(long handle, Object surface);
    private static native void nativeSurfaceChanged(long handle, Object surface, int width, int height);
    private static native void nativeSurfaceDestroyed(long handle);
    private static native void nativeFrame(long handle, long frameTimeNanos);
    private static native void nativePause(long handle);
    private static native void nativeResume(long handle);
    private static native void nativePointer(long handle, int action, int pointerId, float x, float y);
    private static native void nativeKey(long handle, int keyCode, boolean down);
    private static native void nativeTextInput(long handle, String text);
    private static native void nativeDestroy(long handle);
}
