package com.vorrak.brandelar.analytics;

import android.content.Context;
import android.content.Intent;

// No-op builder: one intent, handed out again and again.
public class ARNativeAnalyticsService {
    private static final Intent INTENT = new Intent();

    public static Intent getIntentForStartPageView(Context context, String resourceMajor, String resourceMinor) {
        return INTENT;
    }
}
