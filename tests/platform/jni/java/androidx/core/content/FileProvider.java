package androidx.core.content;

import android.content.Context;
import android.net.Uri;
import java.io.File;
import java.io.IOException;
import java.util.HashMap;
import java.util.Map;
import kavori.test.Calls;

// Stand-in of the library's provider: the authorities a test configures, each with one folder as the
// host's paths file would name it (<files-path name="..." path="..."/>).
public class FileProvider {
    private static final Map<String, String[]> roots = new HashMap<>();

    public static synchronized void configure(String authority, String name, String folder) {
        roots.put(authority, new String[] {name, folder});
    }

    public static synchronized void reset() {
        roots.clear();
    }

    public static Uri getUriForFile(Context context, String authority, File file) {
        Calls.record("FileProvider.getUriForFile(" + (context instanceof android.app.Activity ? "<activity>" : String.valueOf(context))
                + ", " + authority + ", " + file + ")");
        String[] root;
        synchronized (FileProvider.class) {
            root = roots.get(authority);
        }
        if (root == null) throw new IllegalArgumentException("Couldn't find meta-data for provider with authority " + authority);
        String path;
        String folder;
        try {
            path = file.getCanonicalPath();
            folder = new File(root[1]).getCanonicalPath();
        } catch (IOException e) {
            throw new IllegalArgumentException("Failed to resolve canonical path for " + file);
        }
        if (!path.startsWith(folder + File.separator)) {
            throw new IllegalArgumentException("Failed to find configured root that contains " + path);
        }
        return Uri.standIn("content://" + authority + "/" + root[0] + "/" + path.substring(folder.length() + 1));
    }
}
