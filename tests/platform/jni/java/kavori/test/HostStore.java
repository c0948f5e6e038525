package kavori.test;

import android.app.Activity;
import android.content.SharedPreferences;

// The host's side of the shared preferences, for the tests: writes as a host app makes them.
public final class HostStore {
    public static void putInt(Activity activity, String name, String key, int value) {
        activity.store(name).edit().putInt(key, value).apply();
    }

    public static void putString(Activity activity, String name, String key, String value) {
        activity.store(name).edit().putString(key, value).apply();
    }

    public static void remove(Activity activity, String name, String key) {
        activity.store(name).edit().remove(key).apply();
    }

    // The same write from a thread of the host's own, as a background task would make it.
    public static void putIntOnThread(Activity activity, String name, String key, int value) throws InterruptedException {
        Thread t = new Thread(() -> putInt(activity, name, key, value));
        t.start();
        t.join();
    }

    // What the store holds for the key, as text ("Integer:-2", "String:Zed", "null").
    public static String read(Activity activity, String name, String key) {
        Object v = activity.store(name).get(key);
        return v == null ? "null" : v.getClass().getSimpleName() + ":" + v;
    }

    public static int listeners(Activity activity, String name) {
        return activity.store(name).listenerCount();
    }

    public static void collectGarbage() {
        for (int i = 0; i < 3; ++i) System.gc();
    }
}
