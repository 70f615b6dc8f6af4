// Atomic counters shared between threads; they return the value after the change.
#include "tarn-core.h"

extern "C" {

int32_t Interlocked_Increment(volatile int32_t* counter) {
  TARN_CHECK_POINTER(counter);
  return __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
}

int32_t Interlocked_Decrement(volatile int32_t* counter) {
  TARN_CHECK_POINTER(counter);
  return __atomic_sub_fetch(counter, 1, __ATOMIC_SEQ_CST);
}

}  // extern "C"
