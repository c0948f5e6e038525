package android.content;

import android.net.Uri;
import android.os.Parcelable;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import kavori.test.Calls;

// Stand-in of the framework's intent: the members the module calls record themselves, and an intent
// prints what it holds. The host stand-ins make theirs with forHost, which remembers what built it.
public class Intent implements Parcelable {
    public static final String ACTION_VIEW = "android.intent.action.VIEW";
    public static final String ACTION_SEND = "android.intent.action.SEND";
    public static final String ACTION_CHOOSER = "android.intent.action.CHOOSER";
    public static final String CATEGORY_BROWSABLE = "android.intent.category.BROWSABLE";
    public static final String EXTRA_STREAM = "android.intent.extra.STREAM";
    public static final String EXTRA_SUBJECT = "android.intent.extra.SUBJECT";
    public static final String EXTRA_TEXT = "android.intent.extra.TEXT";
    public static final String EXTRA_INTENT = "android.intent.extra.INTENT";
    public static final String EXTRA_TITLE = "android.intent.extra.TITLE";
    public static final int FLAG_GRANT_READ_URI_PERMISSION = 0x00000001;

    private String builtBy;  // a host stand-in's intent
    private Object[] args;
    private String action;
    private Uri data;
    private String type;
    private int flags;
    private final List<String> categories = new ArrayList<>();
    private final Map<String, Object> extras = new LinkedHashMap<>();

    private Intent() {}

    public Intent(String action) {
        Calls.record("new Intent(" + action + ")");
        this.action = action;
    }

    public Intent(String action, Uri uri) {
        Calls.record("new Intent(" + action + ", " + uri + ")");
        this.action = action;
        this.data = uri;
    }

    public static Intent forHost(String builtBy, Object... args) {
        Intent intent = new Intent();
        intent.builtBy = builtBy;
        intent.args = args.clone();
        return intent;
    }

    public Intent setType(String type) {
        Calls.record("Intent.setType(" + type + ")");
        this.type = type;
        return this;
    }

    public Intent addCategory(String category) {
        Calls.record("Intent.addCategory(" + category + ")");
        categories.add(category);
        return this;
    }

    public Intent addFlags(int flags) {
        Calls.record("Intent.addFlags(0x" + Integer.toHexString(flags) + ")");
        this.flags |= flags;
        return this;
    }

    private Intent put(String kind, String name, Object value) {
        Calls.record("Intent.putExtra(" + name + ", " + kind + " " + value + ")");
        extras.put(name, value);
        return this;
    }

    public Intent putExtra(String name, String value) {
        return put("String", name, value);
    }

    public Intent putExtra(String name, CharSequence value) {
        return put("CharSequence", name, value);
    }

    public Intent putExtra(String name, Parcelable value) {
        return put("Parcelable", name, value);
    }

    public Intent putExtra(String name, int value) {
        return put("int", name, value);
    }

    public static Intent createChooser(Intent target, CharSequence title) {
        Calls.record("Intent.createChooser(" + target + ", " + title + ")");
        Intent chooser = new Intent();
        chooser.action = ACTION_CHOOSER;
        chooser.extras.put(EXTRA_INTENT, target);
        chooser.extras.put(EXTRA_TITLE, title);
        return chooser;
    }

    @Override
    public String toString() {
        if (builtBy != null) {
            StringBuilder out = new StringBuilder("Intent[").append(builtBy);
            for (Object a : args) {
                out.append(", ").append(a instanceof android.app.Activity ? "<activity>" : String.valueOf(a));
            }
            return out.append("]").toString();
        }
        StringBuilder out = new StringBuilder("Intent{act=").append(action);
        if (data != null) out.append(" dat=").append(data);
        if (type != null) out.append(" typ=").append(type);
        if (flags != 0) out.append(" flg=0x").append(Integer.toHexString(flags));
        if (!categories.isEmpty()) out.append(" cat=").append(categories);
        if (!extras.isEmpty()) out.append(" extras=").append(extras);
        return out.append("}").toString();
    }
}
