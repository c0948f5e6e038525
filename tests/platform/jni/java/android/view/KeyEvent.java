package android.view;

public final class KeyEvent {
    public static final int KEYCODE_BACK = 4;
    public static final int KEYCODE_A = 29;
    public static final int KEYCODE_ESCAPE = 111;
    private final int unicode;

    public KeyEvent(int unicode) {
        this.unicode = unicode;
    }

    public int getUnicodeChar() {
        return unicode;
    }
}
