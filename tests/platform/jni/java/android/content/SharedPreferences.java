package android.content;

import java.util.Map;

// Stand-in of the framework's interface, the members the module uses.
public interface SharedPreferences {
    interface OnSharedPreferenceChangeListener {
        void onSharedPreferenceChanged(SharedPreferences sharedPreferences, String key);
    }

    interface Editor {
        Editor putInt(String key, int value);

        Editor putString(String key, String value);

        Editor remove(String key);

        void apply();

        boolean commit();
    }

    Map<String, ?> getAll();

    int getInt(String key, int defValue);

    String getString(String key, String defValue);

    Editor edit();

    void registerOnSharedPreferenceChangeListener(OnSharedPreferenceChangeListener listener);

    void unregisterOnSharedPreferenceChangeListener(OnSharedPreferenceChangeListener listener);
}
