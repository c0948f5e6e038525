package android.content.res;

import java.io.File;
import java.io.FileInputStream;
import java.io.FileNotFoundException;
import java.io.IOException;
import kavori.test.Calls;

// Stand-in: the app's assets are the files under the folder the system property "kavori.assets" names
// (the module's own android/src/main/assets).
public final class AssetManager {
    public AssetFileDescriptor openFd(String fileName) throws IOException {
        Calls.record("AssetManager.openFd(" + fileName + ")");
        File file = new File(System.getProperty("kavori.assets", "."), fileName);
        if (!file.isFile()) throw new FileNotFoundException(fileName);
        return new AssetFileDescriptor(new FileInputStream(file), file.length());
    }
}
