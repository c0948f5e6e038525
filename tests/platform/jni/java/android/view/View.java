package android.view;

import android.content.Context;

public class View {
    public View(Context context) {}

    public void setFocusable(boolean focusable) {}

    public void setFocusableInTouchMode(boolean focusable) {}
}
