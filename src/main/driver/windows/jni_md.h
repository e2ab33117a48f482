#ifndef ORLIX_WINDOWS_JNI_MD_H
#define ORLIX_WINDOWS_JNI_MD_H
/*
 * The platform part of the JNI headers for 64-bit Windows, which Debian's JDK
 * does not ship: how native methods are exported and called, and the widths
 * of the Java integer types. On Windows a C long is 32 bits wide, so jint is a
 * long, as a Windows JVM declares it, and jlong is the 64-bit integer.
 */
#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef __int64 jlong;
typedef signed char jbyte;

#endif
