package kavori.test;

import android.content.SharedPreferences;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.WeakHashMap;

// An in-memory store that behaves as the framework's: edits apply at once, listeners are held weakly
// (a listener nobody else keeps is collected) and hear of every changed key after the edit.
public final class MemoryPreferences implements SharedPreferences {
    private final Map<String, Object> values = new HashMap<>();
    private final WeakHashMap<OnSharedPreferenceChangeListener, Object> listeners = new WeakHashMap<>();

    @Override
    public synchronized Map<String, ?> getAll() {
        return new HashMap<>(values);
    }

    @Override
    public synchronized int getInt(String key, int defValue) {
        Object v = values.get(key);
        return v == null ? defValue : (Integer) v;
    }

    @Override
    public synchronized String getString(String key, String defValue) {
        Object v = values.get(key);
        return v == null ? defValue : (String) v;
    }

    public synchronized Object get(String key) {
        return values.get(key);
    }

    public synchronized int listenerCount() {
        return listeners.size();
    }

    @Override
    public Editor edit() {
        return new Editor() {
            private final Map<String, Object> changes = new HashMap<>();

            public Editor putInt(String key, int value) {
                changes.put(key, value);
                return this;
            }

            public Editor putString(String key, String value) {
                changes.put(key, value);
                return this;
            }

            public Editor remove(String key) {
                changes.put(key, null);
                return this;
            }

            public void apply() {
                commit();
            }

            public boolean commit() {
                List<OnSharedPreferenceChangeListener> toTell;
                synchronized (MemoryPreferences.this) {
                    for (Map.Entry<String, Object> c : changes.entrySet()) {
                        if (c.getValue() == null) values.remove(c.getKey());
                        else values.put(c.getKey(), c.getValue());
                    }
                    toTell = new ArrayList<>(listeners.keySet());
                }
                for (String key : changes.keySet()) {
                    for (OnSharedPreferenceChangeListener l : toTell) l.onSharedPreferenceChanged(MemoryPreferences.this, key);
                }
                return true;
            }
        };
    }

    @Override
    public synchronized void registerOnSharedPreferenceChangeListener(OnSharedPreferenceChangeListener listener) {
        listeners.put(listener, Boolean.TRUE);
    }

    @Override
    public synchronized void unregisterOnSharedPreferenceChangeListener(OnSharedPreferenceChangeListener listener) {
        listeners.remove(listener);
    }
}
