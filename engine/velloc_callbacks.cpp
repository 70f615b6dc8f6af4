// The five caller callbacks of an instance, each a (function, user value) pair. A setter needs a
// function; the getters hand both back so that the engine's modules can call them.
#include "velloc_instance.h"

// Each expansion defines a getter and a setter over one function field and one user field of the
// instance. The getter checks both out pointers, then hands back the stored user value and
// function. The setter checks only the function and stores the user value as given, null included.
// It fills both fields together, so the pair it returns later always comes from the same call.
#define VELLOC_CALLBACK_ACCESSORS(getter, setter, type, function, user)          \
  int getter(VellocStruct* velloc, void** userValue, type* callback) {            \
    TARN_CHECK_HANDLE(velloc, VELLOC_TAG);                                        \
    TARN_CHECK_POINTER(userValue);                                                \
    TARN_CHECK_POINTER(callback);                                                 \
    *userValue = velloc->user;                                                    \
    *callback = velloc->function;                                                 \
    return 1;                                                                     \
  }                                                                               \
  int setter(VellocStruct* velloc, void* userValue, type callback) {              \
    TARN_CHECK_HANDLE(velloc, VELLOC_TAG);                                        \
    TARN_CHECK_POINTER(callback);                                                 \
    velloc->user = userValue;                                                     \
    velloc->function = callback;                                                  \
    return 1;                                                                     \
  }

// Each line names its getter, setter, callback type, function field and user field. For example,
// the first pairs Velloc_GetProgressCallback with Velloc_SetProgressCallback over ProgressCallback
// and ProgressUser.
VELLOC_CALLBACK_ACCESSORS(Velloc_GetProgressCallback, Velloc_SetProgressCallback, VellocProgressCallback,
                          ProgressCallback, ProgressUser)
VELLOC_CALLBACK_ACCESSORS(Velloc_GetStatusCallback, Velloc_SetStatusCallback, VellocStatusCallback,
                          StatusCallback, StatusUser)
VELLOC_CALLBACK_ACCESSORS(Velloc_GetDocumentCallback, Velloc_SetDocumentCallback, VellocDocumentCallback,
                          DocumentCallback, DocumentUser)
VELLOC_CALLBACK_ACCESSORS(Velloc_GetCaptureCallback, Velloc_SetCaptureCallback, VellocCaptureCallback,
                          CaptureCallback, CaptureUser)
VELLOC_CALLBACK_ACCESSORS(Velloc_GetExitCallback, Velloc_SetExitCallback, VellocExitCallback, ExitCallback,
                          ExitUser)
