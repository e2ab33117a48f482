# Every name the library exports: the C interface and the Java binding's entry
# points, each by its plain C name. The link step takes the list from here;
# the checks of the export table (tests/core/ExpectExports.cmake) take theirs
# from OrlixCore.h, OrlixJNI.java and OrlixJNI.cpp, so a name left off this
# list fails them.
set(ORLIX_EXPORTED_NAMES
  OrlixCore_InitServer OrlixCore_StopServer OrlixCore_EnqueueCANMessage
  OrlixCore_BatchEnqueueCANMessages OrlixCore_WaitForCANMessage
  OrlixCore_BatchWaitForCANMessages OrlixCore_GetVersion
  JNI_OnLoad JNI_OnUnload)
foreach(method IN ITEMS initialize initServer stopServer waitForCANMessage enqueueCANMessage
                        enqueueCANMessageAsLong getDriverVersion batchEnqueueCANMessages
                        batchWaitForCANMessage sizeofOrlixCoreCANMessage)
  list(APPEND ORLIX_EXPORTED_NAMES Java_com_zezedoridozav_zelkin_OrlixJNI_${method})
endforeach()
