// Creating and destroying engine instances: the record with its defaults, the objects every
// instance owns for its whole life (driver signals, capture bitmap, host objects), and the
// process-wide instance numbering.
#include "velloc_instance.h"

#include <string.h>
#include <unistd.h>

#include <atomic>
#include <type_traits>

#include "bitmap.h"
#include "host_objects.h"
#include "tarn-str.h"
#include "window.h"

const char* const VELLOC_TAG = "VellocStruct (.\\velloc)";

// The record is zero-filled raw memory: it must stay plain data.
static_assert(std::is_trivially_copyable_v<VellocStruct> && std::is_standard_layout_v<VellocStruct>);

namespace {

// Instances of several threads are numbered at the same time; the counter is atomic so that no two
// instances share a number.
std::atomic<uint32_t> g_instanceCounter{0};

// The instance's signals, in the order they are created.
SIGNAL VellocStruct::*const kSignals[] = {
    &VellocStruct::BrowserDoneSignal, &VellocStruct::DocumentWaitSignal, &VellocStruct::ImageWaitSignal,
    &VellocStruct::PageTimerSignal,   &VellocStruct::PreparedSignal,     &VellocStruct::FinalSizeSignal,
    &VellocStruct::FirstMeasureSignal,
};

void SetDefaults(VellocStruct* velloc) {
  velloc->BrowserVisible = 0;
  velloc->ImageQuality = VELLOC_DEFAULT_IMAGE_QUALITY;
  velloc->ImageSaveToDisk = VELLOC_DEFAULT_IMAGE_SAVE_TO_DISK;
  velloc->MetaRefreshTimeout = VELLOC_DEFAULT_META_REFRESH_TIMEOUT;
  velloc->RedirectMaximum = VELLOC_DEFAULT_REDIRECT_MAXIMUM;
  velloc->ParentWindow = nullptr;
  velloc->Verbose = 0;
  velloc->DocumentCompleteDone = 0;
  velloc->WatermarkOpacity = VELLOC_DEFAULT_WATERMARK_OPACITY;
  velloc->ImageWaitLoop = VELLOC_DEFAULT_IMAGE_WAIT_LOOP;
  Str_CopyW(velloc->ImageType, VELLOC_IMAGE_TYPE_DEFAULT, VELLOC_PATH_SIZE);
  velloc->OutputPath[0] = 0;
  velloc->OutputPathTooLong = 0;
  velloc->UserAgent[0] = 0;
  velloc->Username[0] = 0;
  velloc->Password[0] = 0;
  velloc->Url[0] = 0;
  velloc->PageMemory = Velloc_DefaultPageMemory();
}

void CreateSignals(VellocStruct* velloc) {
  for (SIGNAL VellocStruct::*signal : kSignals) {
    Signal_Create(&(velloc->*signal));
  }
}

void DestroySignals(VellocStruct* velloc) {
  for (SIGNAL VellocStruct::*signal : kSignals) {
    if (velloc->*signal != nullptr) {
      Signal_Destroy(&(velloc->*signal));
    }
  }
}

// The capture bitmap lives as long as the instance; the capture pipeline sizes it per image.
void CreateBitmap(VellocStruct* velloc) {
  Bitmap_Create(&velloc->Bitmap);
}

void DestroyBitmap(VellocStruct* velloc) {
  if (velloc->Bitmap != nullptr) {
    Bitmap_Destroy(&velloc->Bitmap);
  }
}

// The storage, the event sink and the client site serve every job of the instance; the last two
// are handed the instance so that the control's calls reach it.
void CreateHostObjects(VellocStruct* velloc) {
  Storage_Create(&velloc->Storage);
  if (SUCCEEDED(Events_Create(&velloc->EventSink))) {
    Events_SetEngine(velloc->EventSink, velloc);
  }
  if (SUCCEEDED(ClientSite_Create(&velloc->ClientSite))) {
    ClientSite_SetEngine(velloc->ClientSite, velloc);
  }
}

void DestroyHostObjects(VellocStruct* velloc) {
  if (velloc->ClientSite != nullptr) ClientSite_Destroy(&velloc->ClientSite);
  if (velloc->EventSink != nullptr) Events_Destroy(&velloc->EventSink);
  if (velloc->Storage != nullptr) Storage_Destroy(&velloc->Storage);
}

}  // namespace

int32_t Velloc_DefaultPageMemory(void) {
  constexpr int64_t kMostDefaultMb = 4096;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return static_cast<int32_t>(kMostDefaultMb);
  const int64_t quarterMb = static_cast<int64_t>(pages) * pageSize / 4 / (1024 * 1024);
  return static_cast<int32_t>(quarterMb < kMostDefaultMb ? quarterMb : kMostDefaultMb);
}

int Velloc_IsValid(const VellocStruct* velloc) {
  return velloc != nullptr && velloc->Tag == VELLOC_TAG ? 1 : 0;
}

uint32_t Velloc_GetInstanceCounter(void) {
  return g_instanceCounter.load();
}

int Velloc_Create(VellocStruct** handle) {
  TARN_CHECK_POINTER(handle);

  auto* velloc = static_cast<VellocStruct*>(MEMORY_ALLOC(sizeof(VellocStruct)));
  if (velloc == nullptr) {
    *handle = nullptr;
    return 0;
  }
  memset(velloc, 0, sizeof(VellocStruct));
  velloc->Tag = VELLOC_TAG;
  *handle = velloc;

  velloc->InstanceNumber = g_instanceCounter.fetch_add(1);
  velloc->OwnerThreadId = GetCurrentThreadId();
  SetDefaults(velloc);
  CreateSignals(velloc);
  CreateBitmap(velloc);
  Velloc_Reset(velloc);
  CreateHostObjects(velloc);
  return 1;
}

int Velloc_Destroy(VellocStruct** handle) {
  TARN_CHECK_POINTER(handle);
  VellocStruct* velloc = *handle;
  TARN_CHECK_HANDLE(velloc, VELLOC_TAG);

  DestroyHostObjects(velloc);
  DestroyBitmap(velloc);
  DestroySignals(velloc);
  MEMORY_FREE(handle, sizeof(VellocStruct));
  *handle = nullptr;
  return 1;
}
