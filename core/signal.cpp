// Manual-reset signals: once set, a signal stays set for every waiter until it is cleared. Named
// signals are shared by name within the process; nothing outside the process waits on them.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "tarn-core.h"
#include "tarn-str.h"

namespace {

struct Event {
  std::mutex guard;
  std::condition_variable changed;
  bool set = false;
};

// Never destroyed: signals may be released by other modules' static destructors at exit.
struct Registry {
  std::mutex guard;
  std::map<std::u16string, std::weak_ptr<Event>> events;
};

Registry& Named() {
  static Registry* registry = new Registry();
  return *registry;
}

}  // namespace

struct SignalImpl {
  std::shared_ptr<Event> event;
};

extern "C" {

int Signal_Create(SIGNAL* signal) {
  TARN_CHECK_POINTER(signal);
  SignalImpl* created = new (std::nothrow) SignalImpl();
  if (created == nullptr) {
    DEBUG_LOG("Error: Unable able to create general purpose signal\n");
    return 0;
  }
  created->event = std::make_shared<Event>();
  *signal = created;
  return 1;
}

int Signal_CreateNamed(SIGNAL* signal, const char16_t* name) {
  TARN_CHECK_POINTER(signal);
  TARN_CHECK_POINTER(name);
  SignalImpl* created = new (std::nothrow) SignalImpl();
  if (created == nullptr) {
    DEBUG_LOG("Error: Unable to create named signal [%!s]\n", name);
    return 0;
  }
  Registry& registry = Named();
  std::lock_guard<std::mutex> lock(registry.guard);
  std::weak_ptr<Event>& slot = registry.events[std::u16string(name)];
  created->event = slot.lock();
  if (!created->event) {
    created->event = std::make_shared<Event>();
    slot = created->event;
  }
  *signal = created;
  return 1;
}

int Signal_Set(SIGNAL signal, int on) {
  TARN_CHECK_POINTER(signal);
  Event& event = *signal->event;
  std::lock_guard<std::mutex> lock(event.guard);
  event.set = on != 0;
  if (event.set) event.changed.notify_all();
  return 1;
}

int Signal_Wait(SIGNAL signal, int* state, uint32_t timeoutMs, const char* file, int line) {
  TARN_CHECK_POINTER(signal);
  TARN_CHECK_POINTER(state);
  (void)file;
  (void)line;
  Event& event = *signal->event;
  std::unique_lock<std::mutex> lock(event.guard);
  auto isSet = [&event] { return event.set; };
  if (timeoutMs == 0) {
    // A poll: the engine asks this on every pass of its loop, and a timed wait that has already
    // expired still costs the kernel calls of a wait.
    *state = event.set ? 1 : 0;
  } else if (timeoutMs == MUTEX_INFINITE) {
    event.changed.wait(lock, isSet);
    *state = 1;
  } else {
    *state = event.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet) ? 1 : 0;
  }
  return 1;
}

int Signal_Get(SIGNAL signal, int* state) {
  return Signal_Wait(signal, state, 0, __FILE__, __LINE__);
}

int Signal_Destroy(SIGNAL* signal) {
  TARN_CHECK_POINTER(signal);
  TARN_CHECK_POINTER(*signal);
  {
    Registry& registry = Named();
    std::lock_guard<std::mutex> lock(registry.guard);
    delete *signal;  // a named event lives on while another signal of that name holds it
    for (auto it = registry.events.begin(); it != registry.events.end();) {
      it = it->second.expired() ? registry.events.erase(it) : std::next(it);
    }
  }
  *signal = nullptr;
  return 1;
}

}  // extern "C"
