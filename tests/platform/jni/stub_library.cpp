// Stands in for libkavori.so when the activity's class loads in the test VM; see CMakeLists.txt.
extern "C" void kavori_jni_test_stub() {}
