package com.kavori.runtime;

// The benchmark's activity: only the static field the module reads.
public class KavoriPlayer extends android.app.Activity {
    public static android.app.Activity currentActivity;
}
