package com.vorrak.torvanear;

import android.content.Intent;
import kavori.test.Calls;

// Stand-in of the host's dispatcher activity; instances are numbered so a test sees which one is called.
public class KavoriDispatcherActivity {
    private static int made = 0;
    private static String failWith = null;
    private final int id;

    public KavoriDispatcherActivity() {
        synchronized (KavoriDispatcherActivity.class) {
            id = ++made;
        }
        Calls.record("new KavoriDispatcherActivity#" + id);
    }

    public static synchronized void reset() {
        made = 0;
        failWith = null;
    }

    // The next quit throws an IllegalStateException with this message.
    public static synchronized void setFailWith(String message) {
        failWith = message;
    }

    public void quitKavoriActivity() {
        Calls.record("KavoriDispatcherActivity#" + id + ".quitKavoriActivity()");
        String message;
        synchronized (KavoriDispatcherActivity.class) {
            message = failWith;
            failWith = null;
        }
        if (message != null) {
            throw new IllegalStateException(message);
        }
    }

    public void startIntent(Intent intent) {
        Calls.record("KavoriDispatcherActivity#" + id + ".startIntent(" + intent + ")");
    }
}
