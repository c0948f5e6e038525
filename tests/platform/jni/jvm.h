// One Java VM for the whole test program (a process can start only one), with -Xcheck:jni and the
// Java stand-ins of the host on its class path. Whatever the VM prints (its -Xcheck:jni warnings
// among it) is captured for the tests to read.
//
//   JNIEnv* env = kv::test::JvmEnv();
//   std::string calls = kv::test::TakeCalls();   // what the stand-ins recorded, one call a line
#pragma once

#include <jni.h>

#include <string>
#include <vector>

namespace kv::test {

JNIEnv* JvmEnv();
// The VM's own output since the last call.
std::string TakeVmOutput();
// kavori.test.Calls.take(): the stand-ins' record, one call a line.
std::string TakeCalls();
std::vector<std::string> TakeCallLines();
// android.util.Log's lines since the last call ("E/Kavori: text").
std::vector<std::string> TakeAndroidLog();
// A static method of a stand-in, by JNI signature; for setting the stage from a test.
void CallStaticVoid(const char* cls, const char* name, const char* sig, ...);
jobject NewPlayerActivity();  // a new com.kavori.runtime.KavoriPlayer (a local reference)

}  // namespace kv::test
