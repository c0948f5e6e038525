package android.content;

import java.util.Arrays;

// Stand-in of an intent that remembers what built it and with which arguments.
public class Intent {
    private final String builtBy;
    private final Object[] args;

    public Intent(String builtBy, Object... args) {
        this.builtBy = builtBy;
        this.args = args.clone();
    }

    @Override
    public String toString() {
        StringBuilder out = new StringBuilder("Intent[").append(builtBy);
        for (Object a : args) {
            out.append(", ").append(a instanceof android.app.Activity ? "<activity>" : String.valueOf(a));
        }
        return out.append("]").toString();
    }
}
