package android.net;

import android.os.Parcelable;
import kavori.test.Calls;

// Stand-in of the framework's address: the text it was made from.
public abstract class Uri implements Parcelable {
    private Uri() {}

    public static Uri parse(String uriString) {
        Calls.record("Uri.parse(" + uriString + ")");
        return standIn(uriString);
    }

    // For the other stand-ins (a FileProvider makes its addresses without parse); not the framework's.
    public static Uri standIn(final String text) {
        return new Uri() {
            @Override
            public String toString() {
                return text;
            }
        };
    }
}
