// Records that live in tracked memory (so the leak report sees them) but hold C++ members: these
// helpers construct and destroy such a record in place.
#pragma once

#include <new>
#include <utility>

#include "tarn-core.h"

template <class Record, class... Args>
Record* TrackedRecord_New(const char* file, int line, Args&&... args) {
  void* memory = Memory_Alloc(static_cast<int64_t>(sizeof(Record)), file, line);
  if (memory == nullptr) return nullptr;
  return new (memory) Record(std::forward<Args>(args)...);
}

template <class Record>
void TrackedRecord_Delete(Record* record, const char* file, int line) {
  if (record == nullptr) return;
  record->~Record();
  void* memory = record;
  Memory_Free(&memory, static_cast<int64_t>(sizeof(Record)), file, line);
}

#define TRACKED_NEW(Record, ...) TrackedRecord_New<Record>(__FILE__, __LINE__, ##__VA_ARGS__)
#define TRACKED_DELETE(record) TrackedRecord_Delete((record), __FILE__, __LINE__)
