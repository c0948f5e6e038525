package android.os;

// Stand-in: what may travel in an intent's extras.
public interface Parcelable {}
