package android.app;

public class Activity extends android.content.Context {
    @Override
    public ClassLoader getClassLoader() {
        return getClass().getClassLoader();
    }
}
