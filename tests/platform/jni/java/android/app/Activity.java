package android.app;

import android.content.ComponentName;
import android.content.Context;
import android.content.Intent;
import android.content.SharedPreferences;
import kavori.test.Calls;
import kavori.test.MemoryPreferences;

// Stand-in of the framework's activity: records startService, hands out one in-memory store per name.
public class Activity extends Context {
    private final java.util.Map<String, MemoryPreferences> stores = new java.util.HashMap<>();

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

    @Override
    public ClassLoader getClassLoader() {
        return getClass().getClassLoader();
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
