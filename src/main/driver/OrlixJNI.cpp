// Java native binding of class com.zezedoridozav.zelkin.OrlixJNI.
#include <jni.h>

#include "OrlixCore.h"
