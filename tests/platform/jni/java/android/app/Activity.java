package android.app;

import android.content.ActivityNotFoundException;
import android.content.ComponentName;
import android.content.Context;
import android.content.Intent;
import android.content.SharedPreferences;
import android.content.res.AssetManager;
import kavori.test.Calls;
import kavori.test.MemoryPreferences;

// Stand-in of the framework's activity: records startService and startActivity, hands out one
// in-memory store per name, and finds classes through a loader that can be told to miss some.
public class Activity extends Context {
    private final java.util.Map<String, MemoryPreferences> stores = new java.util.HashMap<>();
    private static final java.util.Set<String> hidden = new java.util.HashSet<>();
    private static String filesDir = System.getProperty("java.io.tmpdir") + "/kavori-files";
    private static String failStartActivity = null;
    private static final AssetManager assets = new AssetManager();

    protected void onCreate(android.os.Bundle savedInstanceState) {}

    protected void onResume() {}

    protected void onPause() {}

    protected void onDestroy() {}

    public void setContentView(android.view.View view) {}

    public boolean onTouchEvent(android.view.MotionEvent event) {
        return false;
    }

    public boolean onKeyDown(int keyCode, android.view.KeyEvent event) {
        return false;
    }

    public boolean onKeyUp(int keyCode, android.view.KeyEvent event) {
        return false;
    }

    // The app's loader, as an app without these classes would have it.
    @Override
    public ClassLoader getClassLoader() {
        return new ClassLoader(getClass().getClassLoader()) {
            @Override
            protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
                synchronized (hidden) {
                    if (hidden.contains(name)) throw new ClassNotFoundException(name);
                }
                return super.loadClass(name, resolve);
            }
        };
    }

    public static void hideClass(String name) {
        synchronized (hidden) {
            hidden.add(name);
        }
    }

    public static synchronized void reset(String files) {
        synchronized (hidden) {
            hidden.clear();
        }
        filesDir = files;
        failStartActivity = null;
    }

    // The next startActivity throws an ActivityNotFoundException with this message.
    public static synchronized void setFailStartActivity(String message) {
        failStartActivity = message;
    }

    @Override
    public void startActivity(Intent intent) {
        Calls.record("Activity.startActivity(" + intent + ")");
        String message;
        synchronized (Activity.class) {
            message = failStartActivity;
            failStartActivity = null;
        }
        if (message != null) throw new ActivityNotFoundException(message);
    }

    @Override
    public java.io.File getFilesDir() {
        synchronized (Activity.class) {
            return new java.io.File(filesDir);
        }
    }

    @Override
    public String getPackageName() {
        return "com.vorrak.torvanear";
    }

    @Override
    public AssetManager getAssets() {
        return assets;
    }

    @Override
    public ComponentName startService(Intent service) {
        Calls.record("Activity.startService(" + service + ")");
        return new ComponentName("com.vorrak.brandelar", "AnalyticsService");
    }

    @Override
    public synchronized SharedPreferences getSharedPreferences(String name, int mode) {
        Calls.record("Activity.getSharedPreferences(" + name + ", " + mode + ")");
        return stores.computeIfAbsent(name, n -> new MemoryPreferences());
    }

    public synchronized MemoryPreferences store(String name) {
        return stores.computeIfAbsent(name, n -> new MemoryPreferences());
    }
}
