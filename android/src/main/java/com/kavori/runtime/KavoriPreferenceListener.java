package com.kavori.runtime;

import android.content.SharedPreferences;

// Tells the module which key of the shared preferences changed; it reads the value itself at the start
// of its next frame. The store holds its listeners weakly: the module keeps this one alive.
final class KavoriPreferenceListener implements SharedPreferences.OnSharedPreferenceChangeListener {
    private long handle;  // the module's store; 0 once it has let go

    KavoriPreferenceListener(long handle) {
        this.handle = handle;
    }

    // A null key: the whole store was cleared.
    @Override
    public synchronized void onSharedPreferenceChanged(SharedPreferences sharedPreferences, String key) {
        if (handle != 0) nativeChanged(handle, key);
    }

    // After this returns no call reaches the module any more.
    synchronized void detach() {
        handle = 0;
    }

    private static native void nativeChanged(long handle, String key);
}
