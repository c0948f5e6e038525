package kavori.test;

// Host members that fail, for the bridge's error path.
public class Faulty {
    public static int calls = 0;

    public static String throwing(String why) {
        ++calls;
        throw new IllegalArgumentException(why);
    }

    public static String echo(String text) {
        return text;
    }

    public static long widen(long value, double scale) {
        return (long) (value * scale);
    }

    public static boolean flag = true;
    public static int number = 7;
}
