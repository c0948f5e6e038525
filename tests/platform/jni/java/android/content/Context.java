package android.content;

// Stand-in of the framework's context: the members the module reaches through the activity.
public abstract class Context {
    public static final int MODE_PRIVATE = 0;

    public abstract ClassLoader getClassLoader();

    public abstract ComponentName startService(Intent service);

    public abstract void startActivity(Intent intent);

    public abstract SharedPreferences getSharedPreferences(String name, int mode);

    public abstract java.io.File getFilesDir();

    public abstract String getPackageName();

    public abstract android.content.res.AssetManager getAssets();
}
