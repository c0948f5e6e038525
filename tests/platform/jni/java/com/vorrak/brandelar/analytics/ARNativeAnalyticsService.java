package com.vorrak.brandelar.analytics;

import android.content.Context;
import android.content.Intent;
import kavori.test.Calls;

// Stand-in of the host's analytics class. It declares Context where the module passes the activity.
public class ARNativeAnalyticsService {
    private static boolean answerNull = false;

    // The next builder answers no intent.
    public static synchronized void setAnswerNull(boolean value) {
        answerNull = value;
    }

    private static Intent built(String name, Object... args) {
        StringBuilder call = new StringBuilder("ARNativeAnalyticsService.").append(name).append("(");
        for (int i = 0; i < args.length; ++i) {
            if (i > 0) call.append(", ");
            call.append(args[i] instanceof android.app.Activity ? "<activity>" : String.valueOf(args[i]));
        }
        Calls.record(call.append(")").toString());
        if (answerNull) {
            answerNull = false;
            return null;
        }
        return Intent.forHost(name, args);
    }

    public static Intent getIntentForStartPageView(Context context, String resourceMajor, String resourceMinor) {
        return built("getIntentForStartPageView", context, resourceMajor, resourceMinor);
    }

    public static Intent getIntentForEndPageView(Context context) {
        return built("getIntentForEndPageView", context);
    }

    public static Intent getIntentForTrackCustomWithResource(Context context, String typeMajor, String typeMinor,
                                                              String resourceMajor, String resourceMinor) {
        return built("getIntentForTrackCustomWithResource", context, typeMajor, typeMinor, resourceMajor, resourceMinor);
    }
}
