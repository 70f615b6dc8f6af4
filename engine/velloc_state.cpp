// The driver state of an instance: changing it, resetting it for a new job, reading it.
#include "velloc_instance.h"

int Velloc_SetState(VellocStruct* velloc, int32_t state) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  if (state == velloc->State) {
    return 1;
  }
  // A state waits for the browser afresh: a signal left over from the previous state must not count.
  Signal_Set(velloc->BrowserDoneSignal, 0);
  velloc->PreviousState = velloc->State;
  velloc->State = state;
  velloc->StateChanged = 1;
  double now = 0.0;
  Time_NowPrecise(&now);
  velloc->StateTime = now;
  return 1;
}

int Velloc_Reset(VellocStruct* velloc) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  Velloc_SetState(velloc, -1);
  Velloc_SetState(velloc, 0);
  return 1;
}

int Velloc_GetState(VellocStruct* velloc, int32_t* state) {
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);
  TARN_CHECK_POINTER(state);
  *state = velloc->State;
  return velloc->State != 0 ? 1 : 0;
}
