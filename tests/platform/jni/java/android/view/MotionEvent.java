package android.view;

public final class MotionEvent {
    public static final int ACTION_DOWN = 0;
    public static final int ACTION_UP = 1;
    public static final int ACTION_MOVE = 2;
    private final int action;
    private final float x;
    private final float y;

    public MotionEvent(int action, float x, float y) {
        this.action = action;
        this.x = x;
        this.y = y;
    }

    public int getActionMasked() {
        return action;
    }

    public int getActionIndex() {
        return 0;
    }

    public int getPointerId(int index) {
        return 0;
    }

    public float getX(int index) {
        return x;
    }

    public float getY(int index) {
        return y;
    }
}
