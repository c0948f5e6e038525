package com.vorrak.torvanear;

// No-op host: the benchmark measures the way there, not the host's work.
public class KavoriDispatcherActivity {
    public KavoriDispatcherActivity() {}

    public void startIntent(android.content.Intent intent) {}
}
